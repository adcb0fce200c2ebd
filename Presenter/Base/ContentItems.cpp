/*
 * Splits typed text into text and smiley items, and gives named access to single attributes of an
 * item. Both public splitters share one routine that collects the matches, orders them by position
 * and walks the text once, differing only in whether overlaps leave empty text items. The
 * accessors work on the same attribute names that the splitter writes.
 */
#include "Presenter/Base/ContentItems.h"

#include <algorithm>

#include "Presenter/Base/EmoticonSet.h"

namespace CommonCall {

namespace {

// The runs of text between the emoticon codes and emoji of the text, each match a "Smiley" item. A
// match that begins inside the one before gives an empty run only when `emptyRuns` is set.
void AppendTextRuns(const CString& text, bool emptyRuns, std::vector<ImItem>& items) {
    std::vector<EmoticonMatch> matches;
    EmoticonSet::FindEmoticons(text, matches);
    EmoticonSet::FindEmojis(text, matches);
    // The two searches run one after the other, so their matches must be merged by position before
    // the walk; equal positions keep their earlier order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const EmoticonMatch& a, const EmoticonMatch& b) { return a.position < b.position; });
    // `next` is the end of the last match. For "ab[x]c" with a match at 2 of length 3, the walk
    // gives "ab", the smiley, then `next` = 5 and the rest "c". Adjacent matches have no text item
    // between them in either mode.
    int next = 0;
    for (const EmoticonMatch& match : matches) {
        if (match.position > next || (emptyRuns && match.position != next))
            items.push_back({{ImField::kType, ImType::kText}, {ImField::kText, text.Mid(next, match.position - next)}});
        // UserData repeats the name stored as Id, and any kind other than 0 is labelled an emoji.
        items.push_back({{ImField::kType, u"Smiley"},
                         {ImField::kId, match.name},
                         {ImField::kText, match.code},
                         {u"Path", match.path},
                         {u"UserData", match.name},
                         {u"SmileyType", match.kind == 0 ? u"BaseSmiley" : u"EmojiSmiley"}});
        next = match.position + match.length;
    }
    if (next < text.GetLength() || (emptyRuns && next != text.GetLength()))
        items.push_back({{ImField::kType, ImType::kText}, {ImField::kText, text.Mid(next)}});
}

}  // namespace

// Appends to `items`, and adds nothing for an empty text without matches.
int SplitTextToItems(const CString& text, std::vector<ImItem>& items) {
    AppendTextRuns(text, true, items);
    return 1;
}

// Only the item's text is carried over; its other attributes do not reach the new items.
int TextItemToDisplayItems(const ImItem& text, std::vector<ImItem>& items) {
    AppendTextRuns(text.GetText(), false, items);
    return 1;
}

}  // namespace CommonCall

CString& ItemTypeRef(ImItem& item) { return item[ImField::kType]; }
const CString& GetItemType(const ImItem& item) { return item.GetField(ImField::kType); }
CString& ItemTextRef(ImItem& item) { return item[ImField::kText]; }
const CString& GetItemText(const ImItem& item) { return item.GetField(ImField::kText); }
CString& ItemIdRef(ImItem& item) { return item[ImField::kId]; }
const CString& GetItemId(const ImItem& item) { return item.GetField(ImField::kId); }
// The literal must stay equal to the one AppendTextRuns writes, or smiley items would seem to have
// no path.
CString& ItemPathRef(ImItem& item) { return item[u"Path"]; }
const CString& GetItemPath(const ImItem& item) { return item.GetField(u"Path"); }
const CString& GetItemVoiceLength(const ImItem& item) { return item.GetField(ImField::kVoiceLength); }
const CString& GetItemName(const ImItem& item) { return item.GetField(ImField::kName); }
const CString& GetItemSize(const ImItem& item) { return item.GetField(ImField::kSize); }
// Needs a changeable item and may add the attribute; use GetItemState where merely reading must
// not alter the item.
CString& ItemStateRef(ImItem& item) { return item[u"State"]; }
const CString& GetItemState(const ImItem& item) { return item.GetField(u"State"); }
const CString& GetItemTitle(const ImItem& item) { return item.GetField(ImField::kTitle); }
const CString& GetItemDesc(const ImItem& item) { return item.GetField(ImField::kDesc); }
CString& ItemEnableRef(ImItem& item) { return item[u"Enable"]; }
