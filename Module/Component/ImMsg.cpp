/*
 * Answers questions about a message record from its own fields: who sent it, which item has an id,
 * what plain text and type tags describe it. Reads of item fields go through GetField, which falls
 * back to one shared empty text, while Ref inserts what is missing. The search functions at the
 * end work on the text that GetSummaryText produced, relying on its line breaks between article
 * titles.
 */
#include "Module/Component/ImMsg.h"

#include "Module/Service/IData_UserSession.h"
#include "base/StringHelper.h"
#include "common/Utility/VizDefine.h"

namespace {

// One lasting object, so GetField can return a reference even for an absent field.
const CString& EmptyText() {
    static const CString empty;
    return empty;
}

bool Contains(const CString& text, const CString& word) { return text.Find(word) >= 0; }

bool IsFileLike(const CString& type) {
    return type == ImType::kFile || type == ImType::kMsgFile || type == ImType::kFolder;
}

}  // namespace

// ---- ImItem

const CString& ImItem::GetField(const char16_t* name) const {
    auto it = m_fields.find(name);
    return it == m_fields.end() ? EmptyText() : it->second;
}

// The reference stays good while other fields are added, because std::map does not move its nodes;
// erasing the field ends it.
CString& ImItem::Ref(const char16_t* name) {
    auto it = m_fields.find(name);
    if (it == m_fields.end()) it = m_fields.emplace(CString(name), CString()).first;
    return it->second;
}

// ---- ImMsg

int ImMsg::GetDirection() const { return GetDirection(GetUserFolders().bareJid); }

// The order of the tests matters: the address pairs decide first, and the later lines apply only
// when From and To are both the user. With FromAs and ToAs empty, such a message counts as sent
// from the PC resource and as received from another one.
int ImMsg::GetDirection(const CString& own) const {
    if (From != own) return kReceived;
    if (To != From) return kSent;
    // Between the user's own clients.
    if (Contains(FromAs, VizDefine::kDomainChatRoom)) return kSent;
    if (Contains(ToAs, VizDefine::kDomainPublicAccount)) return kReceived;
    return FromRs != VizDefine::kResourcePc ? kReceived : kSent;
}

// The first match wins, and an empty id matches the first item without one. The pointer leads into
// the vector, so adding or removing items can invalidate it.
ImItem* ImMsg::FindItem(const CString& id) {
    for (ImItem& item : CItems) {
        if (item.IdRef() == id) return &item;
    }
    return nullptr;
}

ImItem* ImMsg::FindNewsItem(const CString& id) {
    for (ImNews& news : NewsItems) {
        for (ImItem& item : news.Items) {
            if (item.IdRef() == id) return &item;
        }
    }
    return nullptr;
}

CString ImMsg::GetSummaryText() const {
    CString text;
    if (MsgType == kMsgSystemNotify || MsgType == kMsgRecalled) return text;
    if (NewsItems.empty()) {
        for (const ImItem& item : CItems) text += item.GetText();
        return text;
    }
    for (const ImNews& news : NewsItems) {
        for (const ImItem& article : news.Items) {
            // The break depends on the text so far, not on the title: titles "", "A", "", "B" give
            // "A", an empty line, then "B".
            if (!text.IsEmpty()) text += u"\n";
            text += article.GetTitle();
        }
    }
    return text;
}

CString ImMsg::GetItemTypeTags() const {
    // In the order the tags are written.
    static constexpr const char16_t* kTags[] = {ImType::kImage, ImType::kVoice, ImType::kFile, ImType::kMsgFile,
                                                ImType::kNews,  ImType::kFunction, ImType::kText};
    constexpr int kCount = static_cast<int>(sizeof kTags / sizeof kTags[0]);
    // Index of kNews in kTags; it must follow when that array is reordered.
    constexpr int kNewsTag = 4;
    bool present[kCount] = {};
    for (const ImItem& item : CItems) {
        for (int i = 0; i < kCount; ++i) {
            if (item.GetType() == kTags[i]) present[i] = true;
        }
    }
    // News groups live outside CItems, so the loop above cannot see them.
    if (!NewsItems.empty()) present[kNewsTag] = true;
    CString tags;
    for (int i = 0; i < kCount; ++i) {
        if (present[i]) tags.AppendFormat(u"(%s)", kTags[i]);
    }
    return tags;
}

bool ImMsg::HasFileItem() const {
    for (const ImItem& item : CItems) {
        if (IsFileLike(item.GetType())) return true;
    }
    return false;
}

bool ImMsg::IsTipsMessage() const {
    // The emptiness test must come first, since front() needs an item. A red packet further back
    // in the list does not count.
    return !CItems.empty() && (From.IsEmpty() || CItems.front().GetType() == ImType::kRedPacket);
}

// ---- the chat-history search

CString ImSearchMatchText(const CString& summaryText, bool hasNews, const CString& keyword) {
    // Without news the whole text comes back, even if the keyword is not in it.
    if (!hasNews) return summaryText;
    std::vector<CString> lines;
    StringHelper::Split(u"\n", summaryText, lines);
    for (const CString& line : lines)
        if (StringHelper::FindNoCase(line, keyword) != -1) return line;
    return CString();
}

int ImSearchRank(const CString& matchText, const CString& keyword) { return StringHelper::FindNoCase(matchText, keyword); }
