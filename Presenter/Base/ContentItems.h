#pragma once
// Content items (ImItem: attribute name to text) as the presenters read and build them: a typed text
// split into "Text" and "Smiley" items, and accessors of one named attribute. A reference accessor
// inserts the attribute, empty, when it is absent; a value accessor gives the shared empty text and
// leaves the item as it is. Names compare exactly. User-interface thread.
#include <vector>

#include "Module/Component/ImMsg.h"

namespace CommonCall {

// Appends the items of the text: runs of text between the base emoticon codes and known emoji, each
// match a "Smiley" item (Id, Text = its code, Path, UserData, SmileyType "BaseSmiley" or
// "EmojiSmiley"). Overlapping matches give an empty "Text" item before the later one. Returns 1.
int SplitTextToItems(const CString& text, std::vector<ImItem>& items);

}  // namespace CommonCall

CString& ItemTypeRef(ImItem& item);
const CString& GetItemType(const ImItem& item);
CString& ItemTextRef(ImItem& item);
const CString& GetItemText(const ImItem& item);
CString& ItemIdRef(ImItem& item);
const CString& GetItemId(const ImItem& item);
CString& ItemPathRef(ImItem& item);
const CString& GetItemPath(const ImItem& item);
const CString& GetItemVoiceLength(const ImItem& item);
const CString& GetItemName(const ImItem& item);
const CString& GetItemSize(const ImItem& item);
CString& ItemStateRef(ImItem& item);
const CString& GetItemState(const ImItem& item);
const CString& GetItemTitle(const ImItem& item);
const CString& GetItemDesc(const ImItem& item);
CString& ItemEnableRef(ImItem& item);
