#pragma once
// The chat message record: one value that the protocol module fills from a stanza, the chat window
// builds for sending, the controller routes, the store keeps as JSON and the lists read. A plain value:
// copies are deep (items are maps of texts) and hold no references to anything else.
#include <Poco/LocalDateTime.h>

#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/CString.h"
#include "base/TimeHelper.h"

// Values of an item's "Type".
namespace ImType {
inline constexpr char16_t kText[] = u"Text";
inline constexpr char16_t kImage[] = u"Image";
inline constexpr char16_t kEmoticon[] = u"Emoticon";
inline constexpr char16_t kShortVideo[] = u"shortvideo";
inline constexpr char16_t kVoice[] = u"Voice";
inline constexpr char16_t kFile[] = u"File";
inline constexpr char16_t kFolder[] = u"Folder";
inline constexpr char16_t kMsgFile[] = u"MsgFile";
inline constexpr char16_t kError[] = u"Error";
inline constexpr char16_t kFont[] = u"Font";
inline constexpr char16_t kLayout[] = u"Layout";
inline constexpr char16_t kNews[] = u"News";
inline constexpr char16_t kRedPacket[] = u"RedPacket";
inline constexpr char16_t kCustomMsgType[] = u"CustomMsgType";
inline constexpr char16_t kFunction[] = u"Function";
}  // namespace ImType

// Field names shared by the content dialects, the file parts and the windows.
namespace ImField {
inline constexpr char16_t kId[] = u"Id";
inline constexpr char16_t kType[] = u"Type";
inline constexpr char16_t kText[] = u"Text";
inline constexpr char16_t kTitle[] = u"Title";
inline constexpr char16_t kDesc[] = u"Desc";
inline constexpr char16_t kUrl[] = u"Url";
inline constexpr char16_t kPicUrl[] = u"PicUrl";
inline constexpr char16_t kName[] = u"Name";
inline constexpr char16_t kSize[] = u"Size";
inline constexpr char16_t kDigest[] = u"Digest";
inline constexpr char16_t kFileId[] = u"FileId";
inline constexpr char16_t kWidth[] = u"Width";
inline constexpr char16_t kHeight[] = u"Height";
inline constexpr char16_t kVoiceLength[] = u"VoiceLength";
inline constexpr char16_t kIsRead[] = u"IsRead";
inline constexpr char16_t kLocalPath[] = u"LocalPath";
inline constexpr char16_t kThumbnailPath[] = u"ThumbnailPath";
inline constexpr char16_t kIsOnline[] = u"IsOnline";
inline constexpr char16_t kIsRemote[] = u"IsRemote";
inline constexpr char16_t kPackageId[] = u"PackageId";
inline constexpr char16_t kContent[] = u"Content";
inline constexpr char16_t kIsHighQuality[] = u"IsHighQuality";
inline constexpr char16_t kFileType[] = u"FileType";
inline constexpr char16_t kCustomType[] = u"CustomType";
inline constexpr char16_t kCustomData[] = u"CustomData";
inline constexpr char16_t kTarget[] = u"Target";
inline constexpr char16_t kLayoutType[] = u"LayoutType";
inline constexpr char16_t kFontSize[] = u"FontSize";
inline constexpr char16_t kFontFace[] = u"FontFace";
inline constexpr char16_t kFontBold[] = u"FontBold";
inline constexpr char16_t kFontItalic[] = u"FontItalic";
inline constexpr char16_t kFontUnderline[] = u"FontUnderline";
inline constexpr char16_t kFontColor[] = u"FontColor";
}  // namespace ImField

// Flags inside items are texts.
inline constexpr char16_t kImTrue[] = u"True";
inline constexpr char16_t kImFalse[] = u"False";

// Orders field names by their UTF-16 code units; looks up plain literals without building a CString.
struct ImFieldLess {
    using is_transparent = void;
    static std::u16string_view View(const CString& s) { return s.View(); }
    static std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return View(a) < View(b);
    }
};

// One content or style item: field name → text. An absent field reads as the empty text and reading it
// never inserts it; the reference accessors (…Ref, operator[]) insert an empty field when it is absent.
class ImItem {
public:
    using Fields = std::map<CString, CString, ImFieldLess>;

    ImItem() = default;
    ImItem(std::initializer_list<Fields::value_type> fields) : m_fields(fields) {}

    CString& operator[](const CString& name) { return m_fields[name]; }
    CString& IdRef() { return Ref(ImField::kId); }
    CString& TypeRef() { return Ref(ImField::kType); }
    CString& TextRef() { return Ref(ImField::kText); }
    CString& TitleRef() { return Ref(ImField::kTitle); }
    CString& UrlRef() { return Ref(ImField::kUrl); }

    const CString& GetField(const char16_t* name) const;
    const CString& GetField(const CString& name) const { return GetField(name.GetString()); }
    const CString& GetId() const { return GetField(ImField::kId); }
    const CString& GetType() const { return GetField(ImField::kType); }
    const CString& GetText() const { return GetField(ImField::kText); }
    const CString& GetTitle() const { return GetField(ImField::kTitle); }
    const CString& GetDesc() const { return GetField(ImField::kDesc); }
    const CString& GetUrl() const { return GetField(ImField::kUrl); }
    bool HasField(const char16_t* name) const { return m_fields.find(name) != m_fields.end(); }

    const Fields& GetFields() const { return m_fields; }
    Fields& GetFields() { return m_fields; }
    bool operator==(const ImItem& o) const { return m_fields == o.m_fields; }

private:
    CString& Ref(const char16_t* name);

    Fields m_fields;
};

// One news group of the rich dialect: its articles are items of "Type" "News".
struct ImNews {
    CString Id;
    CString SType;
    std::vector<ImItem> Items;

    bool operator==(const ImNews& o) const { return Id == o.Id && SType == o.SType && Items == o.Items; }
};

struct ImMsg {
    static constexpr int kMsgOrdinary = 0;
    static constexpr int kMsgSystemNotify = 3;
    static constexpr int kMsgRecalled = 5;
    static constexpr int kReceived = 1;
    static constexpr int kSent = 2;

    CString Id;
    CString From;
    CString FromAs;  // the chat room or public account the sender speaks for
    CString FromRs;
    CString To;
    CString ToAs;  // the public account or chat room the receiver is reached through
    CString ToRs;
    CString SessionId;
    CString fromOri;  // the sender behind a corporate relay address
    int MsgType = kMsgOrdinary;
    int NeedAck = 1;
    int SetRead = 1;
    // In memory only (never stored).
    int SystemNotify = 0;
    int ShowInRecent = 1;
    int Resend = 0;
    Poco::LocalDateTime DateTime = TimeHelper::Now();  // now, at construction
    std::vector<ImItem> CItems;
    std::vector<ImItem> SItems;
    std::vector<ImNews> NewsItems;

    // Moved, not copied, when a vector of messages grows: Poco's date-time has no move of its own, which
    // would leave the message without a non-throwing move and have every reallocation copy each message
    // whole, items and all.
    ImMsg() = default;
    ImMsg(const ImMsg&) = default;
    ImMsg(ImMsg&&) noexcept = default;
    ImMsg& operator=(const ImMsg&) = default;
    ImMsg& operator=(ImMsg&&) noexcept = default;

    // kReceived or kSent, seen from the signed-in user (or from ownBareJid).
    int GetDirection() const;
    int GetDirection(const CString& ownBareJid) const;
    // The content item (or article, over all news groups) whose "Id" equals id; null when none. Items
    // visited without an "Id" get an empty one.
    ImItem* FindItem(const CString& id);
    ImItem* FindNewsItem(const CString& id);
    // The plain text: empty for system notifications and recalled messages; the article titles joined by
    // "\n" when there are news groups; else the "Text" of every content item.
    CString GetSummaryText() const;
    // "(Image)(Voice)(File)(MsgFile)(News)(Function)(Text)", each tag present when such an item is.
    CString GetItemTypeTags() const;
    // A "File", "MsgFile" or "Folder" content item.
    bool HasFileItem() const;
    // A notice without a sender or a red packet: content items, and an empty From or a first item of
    // "Type" "RedPacket".
    bool IsTipsMessage() const;
    // A chat-room message of someone else that mentions the signed-in user by name or everybody.
    // Defined with the presenter helpers, which know the user (Presenter/Base/MessageItems.cpp).
    bool IsAtMe() const;
};

// What the chat-history search shows of a message found by `keyword`, from its plain text
// (GetSummaryText): with news groups, the first non-empty line that holds the keyword (letter case
// aside; none gives the empty text); otherwise the whole text. Its hits are ordered by the keyword's
// place in it (ImSearchRank).
CString ImSearchMatchText(const CString& summaryText, bool hasNews, const CString& keyword);
// The keyword's place in the text (StringHelper::FindNoCase; -1 when absent, ordered first).
int ImSearchRank(const CString& matchText, const CString& keyword);
