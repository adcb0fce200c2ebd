/*
 * Turns messages into the display items of the chat view, the chat history, the message manager
 * and the multi-select window. A message is first sorted into a kind, then its content items are
 * built by shared converters, which look up the transfer record behind a picture, file or video to
 * give it a state, path or progress. The chat view tests for errors before tips; the lists share
 * ClassifyForList, which tests the other way round. Results are appended to the caller's item
 * without clearing it, so converting twice into the same item doubles its contents.
 */
#include "Presenter/Base/MessageItems.h"

#include <cstdint>

#include "Module/Emoticon/IEmoticonCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/ContentItems.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/FileEntries.h"
#include "Presenter/Base/LargeImages.h"
#include "Presenter/Base/MessageFiles.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/TimeTexts.h"
#include "Presenter/Base/UserTexts.h"
#include "UI/UIApplication.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"

namespace {

constexpr char16_t kState[] = u"State";
constexpr char16_t kPath[] = u"Path";
constexpr char16_t kUserData[] = u"UserData";
constexpr char16_t kSystemLabel[] = u"系统消息";
constexpr char16_t kNewsLabel[] = u"图文消息";

// False also when the Im module is not registered, so callers handle that case just like an id
// without a transfer record.
bool GetItemFileInfo(const CString& id, bool thumbnail, ImFileInfo& info) {
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    return im && im->GetFileInfo(id, thumbnail, info);
}

bool AllAsciiDigits(const CString& text) {
    // Empty text is not a number: without this test the loop would find no offending character and
    // return true.
    if (text.IsEmpty()) return false;
    for (char16_t c : text.View())
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Tells where an ASCII word ends after a mention; a Chinese character or punctuation counts as an
// end.
bool IsAsciiAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Characters other than a-z pass unchanged, so Chinese tokens are compared exactly.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The text at `at` begins with the token, ASCII letters compared without case.
bool StartsWithNoCase(std::u16string_view text, std::size_t at, std::u16string_view token) {
    // Needs at <= text.size(), or the unsigned subtraction wraps. IsAtMe passes the position after
    // an '@' it found, which is at most the size; an '@' at the very end leaves 0 characters and
    // no token matches. The empty token is refused so that a user without a name is not mentioned
    // by every '@'.
    if (token.empty() || text.size() - at < token.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i)
        if (AsciiUpper(text[at + i]) != AsciiUpper(token[i])) return false;
    return true;
}

// The picture of a news article or a link card: known by the transfer record of its id.
void SetPictureState(const CString& id, ImItem& out) {
    // Result counts only once State is 4. A finished transfer still has to have a readable file:
    // if the file has since gone, the state falls back to "Before", as if it had not been fetched,
    // and no path is given.
    ImFileInfo info;
    CString& state = out[kState];
    if (!GetItemFileInfo(id, false, info)) state = u"Before";
    else if (info.State != 4) state = u"Transfer";
    else if (info.Result != 0) state = u"Cancel";
    else if (CommonCall::IsFileReadable(info.Path)) {
        state = u"Success";
        out[kPath] = info.Path;
    } else state = u"Before";
}

ImItem NewsArticleItem(const ImItem& article) {
    ImItem out{{ImField::kType, ImType::kNews},
               {ImField::kId, article.GetId()},
               {ImField::kTitle, article.GetTitle()},
               {ImField::kDesc, article.GetDesc()}};
    // An article without a picture address gets both fields present but empty, and no transfer
    // record is looked up for it; an empty state is thus distinct from "Before".
    if (article.GetField(ImField::kPicUrl).IsEmpty()) {
        out[kState];
        out[kPath];
    } else SetPictureState(article.GetId(), out);
    return out;
}

void AppendNewsItems(const ImMsg& msg, std::vector<ImItem>& items) {
    // Takes the articles of the first news entry. NewsItems must not be empty, which callers
    // ensure by testing it themselves or through ClassifyForList.
    for (const ImItem& article : msg.NewsItems.front().Items) items.push_back(NewsArticleItem(article));
}

ImItem ResendItem(const ImItem& error) {
    // "Enable" is the opposite of the source's "Resend" field: "true" there gives kImFalse, and
    // anything else, an empty field included, gives kImTrue.
    return {{ImField::kType, u"Resend"},
            {ImField::kText, error.GetText()},
            {u"Enable", error.GetField(u"Resend") == u"true" ? kImFalse : kImTrue}};
}

// A "Font" item per font style item with a size: the size without its unit ("14px" → "14"); what is
// not a number after that gives an empty size.
void AppendFontItems(const ImMsg& msg, std::vector<ImItem>& formatItems) {
    for (const ImItem& style : msg.SItems) {
        if (style.GetType() != ImType::kFont) continue;
        const CString& fontSize = style.GetField(ImField::kFontSize);
        if (fontSize.IsEmpty()) continue;
        // The unit is taken to be two characters long, whatever it says. "1.5em" leaves "1.5",
        // whose point fails the digit test, so the item is still added but with an empty size.
        CString size = fontSize.Left(fontSize.GetLength() - 2);
        if (!AllAsciiDigits(size)) size.Empty();
        formatItems.push_back({{ImField::kType, ImType::kFont}, {ImField::kSize, size}});
    }
}

// Used for the file, message file and folder types alike; all three come out typed kFile, since
// FileItemToDisplay sets the type itself.
ImItem FileDisplayItem(const ImItem& item) {
    ImItem out;
    CommonCall::FileItemToDisplay(item, out);
    out[u"ExpireTime"] = CommonCall::GetOfflineExpireText();
    return out;
}

// Which conversion a list gives "Image" and "Emoticon" items; the rest is the same for every list.
struct ListRules {
    // Passed on to ImageItemToDisplay: true asks for the thumbnail's transfer record, false for
    // that of the full picture, whose path then goes through CompressLargeImage.
    bool imageThumbnail;
    bool emoticonAsEmoticon;  // else the default conversion (its text)
};

// The content items of an ordinary message in a list.
void AppendListItems(const ImMsg& msg, const ListRules& rules, std::vector<ImItem>& items) {
    for (const ImItem& item : msg.CItems) {
        const CString& type = item.GetType();
        ImItem out;
        if (type == ImType::kImage) CommonCall::ImageItemToDisplay(rules.imageThumbnail, item, out);
        else if (type == ImType::kVoice) CommonCall::VoiceItemToDisplay(out, msg, item);
        else if (type == ImType::kFile || type == ImType::kMsgFile || type == ImType::kFolder) out = FileDisplayItem(item);
        else if (type == ImType::kFunction) CommonCall::ConvertFunctionItem(item, out);
        else if (type == ImType::kShortVideo) CommonCall::VideoItemToDisplay(item, out);
        else if (type == ImType::kEmoticon && rules.emoticonAsEmoticon) CommonCall::EmoticonItemToDisplay(item, out);
        else {
            // the default conversion: the item's text, emoticon codes as pictures
            CommonCall::TextItemToDisplayItems(item, items);
            // The text conversion has already appended its own items, possibly several; going on
            // would add the still empty out after them.
            continue;
        }
        items.push_back(std::move(out));
    }
}

// The classification of the lists: news, tips, error, recalled, ordinary (tips tested before errors).
enum class ListKind { News, Tips, Error, Recalled, Ordinary };

// The order decides when a message fits several kinds: news articles win over everything, and a
// recalled message is reported as such only if it is neither tips nor an error. From Error on,
// CItems is known to hold at least one item.
ListKind ClassifyForList(const ImMsg& msg) {
    if (!msg.NewsItems.empty()) return ListKind::News;
    if (msg.IsTipsMessage()) return ListKind::Tips;
    if (!msg.CItems.empty() && msg.CItems.front().GetType() == ImType::kError) return ListKind::Error;
    if (msg.MsgType == ImMsg::kMsgRecalled) return ListKind::Recalled;
    return ListKind::Ordinary;
}

// The lists get one finished sentence, the sender's name followed by the translated phrase; the
// chat view gets the bare name instead, see RecalledImToChatItem.
CString RecalledListText(const ImMsg& msg) {
    CString text;
    text.Format(u"%s %s", CommonCall::GetUserName(msg.From),
                UIApplication::TranslateOrKey(u"cancelMsgPreview", u"ModuleCtx"));
    return text;
}

bool IsOwnMessage(const ImMsg& msg) { return msg.From == CommonCall::GetCurrentUserId(); }

// The percent of a running transfer; 0 while its size is unknown.
int TransferPercent(const ImFileInfo& info) {
    // Also catches a zero total, which would divide by zero below.
    if (info.TotalSize <= 0 || info.TransferSize <= 0) return 0;
    // The product is formed in 128 bits so that multiplying a very large byte count by 100 cannot
    // overflow. The division rounds down: 999 of 1000 bytes gives 99, so 100 appears only when the
    // whole size has been transferred.
    return static_cast<int>(static_cast<unsigned __int128>(info.TransferSize) * 100 /
                            static_cast<unsigned __int128>(info.TotalSize));
}

}  // namespace

// Looks for an '@' followed by the user's name or one of the words for everybody, in the text
// items of a group message. The user's own messages never count, even when they address everybody.
bool ImMsg::IsAtMe() const {
    if (CommonCall::GetSessionType(FromAs) != 1) return false;
    const CString me = CommonCall::GetCurrentUserId();
    if (From == me) return false;
    struct Token {
        CString text;
        bool wholeWord;  // a longer ASCII word that merely begins with it does not count
    };
    // The whole-word test applies only to a token ending in an ASCII letter or digit, so in
    // practice to "ALL"; the Chinese words match whatever follows them.
    const Token tokens[] = {{CommonCall::GetUserName(me), false}, {u"ALL", true}, {u"所有人", true}, {u"全体成员", true}};
    for (const ImItem& item : CItems) {
        if (item.GetType() != ImType::kText) continue;
        const std::u16string_view text = item.GetText().View();
        // Tries every '@' of the text, so an earlier one that leads nowhere, as in a mail address,
        // does not hide a later mention.
        for (std::size_t at = text.find(u'@'); at != std::u16string_view::npos; at = text.find(u'@', at + 1)) {
            for (const Token& token : tokens) {
                const std::u16string_view t = token.text.View();
                if (!StartsWithNoCase(text, at + 1, t)) continue;
                const std::size_t end = at + 1 + t.size();
                // For "@allen" the token "ALL" matches and end is 4, where 'e' continues the word,
                // so it is passed over and the next token tried. "@all" and "@all, hello" count.
                if (token.wholeWord && IsAsciiAlnum(t.back()) && end < text.size() && IsAsciiAlnum(text[end])) continue;
                return true;
            }
        }
    }
    return false;
}

namespace CommonCall {

// ---- the chat view

int ImToChatItem(const ImMsg& msg, ChatItem& item) {
    // Set here for every kind; the builders called below leave it alone, so calling one of them
    // directly gives an item without its time.
    item.dateTime = msg.DateTime;
    if (!msg.NewsItems.empty()) return NewsImToChatItem(msg, item);
    // Errors are tested before tips, the reverse of ClassifyForList: a message that is both shows
    // here as an error with its resend state, but in the lists as tips.
    if (!msg.CItems.empty() && msg.CItems.front().GetType() == ImType::kError) return ErrorImToChatItem(msg, item);
    if (msg.IsTipsMessage()) return TipsImToChatItem(msg, item);
    if (msg.MsgType == ImMsg::kMsgRecalled) return RecalledImToChatItem(msg, item);
    return NormalImToChatItem(msg, item);
}

int NewsImToChatItem(const ImMsg& msg, ChatItem& item) {
    // The one chat builder that can refuse: it returns 0 and leaves the item untouched when there
    // are no articles.
    if (msg.NewsItems.empty()) return 0;
    item.kind = ChatItem::kNews;
    item.msgId = msg.Id;
    AppendNewsItems(msg, item.items);
    return 1;
}

int ErrorImToChatItem(const ImMsg& msg, ChatItem& item) {
    item.kind = ChatItem::kError;
    item.msgId = msg.Id;
    if (!msg.CItems.empty()) item.items.push_back(ResendItem(msg.CItems.front()));
    return 1;
}

int TipsImToChatItem(const ImMsg& msg, ChatItem& item) {
    item.kind = ChatItem::kTips;
    item.msgId = msg.Id;
    const CString text = msg.CItems.empty() ? CString() : msg.CItems.front().GetText();
    item.items.push_back({{ImField::kType, u"Tips"}, {ImField::kText, text}});
    return 1;
}

int RecalledImToChatItem(const ImMsg& msg, ChatItem& item) {
    item.kind = ChatItem::kRecalled;
    item.msgId = msg.Id;
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    // Editing again is offered only while the Im module still holds a cached text for this message
    // id.
    const bool reedit = im && !im->GetCachedText(msg.Id).IsEmpty();
    // The text is just the sender's name, with "Reedit" beside it.
    item.items.push_back({{ImField::kType, u"Tips"}, {ImField::kText, GetUserName(msg.From)}, {u"Reedit", reedit ? kImTrue : kImFalse}});
    return 1;
}

// Builds the full chat entry: sender, mention, read state, font and content. The read state is
// worked out only for the user's own messages, so for received ones both read fields stay 0.
int NormalImToChatItem(const ImMsg& msg, ChatItem& item) {
    item.kind = ChatItem::kOrdinary;
    item.msgId = msg.Id;
    item.label = GetSessionName(msg.From);
    GetSessionAvatar(msg.From, item.avatar);
    item.isAtMe = msg.IsAtMe() ? 1 : 0;
    const bool own = IsOwnMessage(msg);
    item.isReceived = own ? 0 : 1;
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    item.flag = im ? im->GetSessionFlag(msg.Id) : 0;

    item.showReadState = 0;
    item.unreadCount = 0;
    const int sessionType = GetSessionType(msg.SessionId);
    // From equal to To is a message to oneself, which has no other reader to report on.
    if (im && msg.From != msg.To && own && (sessionType == 0 || sessionType == 1)) {
        MsgReadDetailView detail;
        im->GetMsgReadDetail(msg.Id, detail);
        item.showReadState = detail.Shown ? 1 : 0;
        item.unreadCount = detail.UnreadCount;
        // -1 means the count is not known yet, so everybody but the sender is taken as unread: a
        // group of 8 gives 7, a one-to-one conversation 1. If the group is not found, -1 stays.
        if (item.unreadCount == -1) {
            if (sessionType == 1) {
                IGroupCtrl* groups = GetModule<IGroupCtrl>();
                const GroupInfo* room = groups ? groups->FindGroup(msg.SessionId) : nullptr;
                item.unreadCount = room ? static_cast<int>(room->Users.size()) - 1 : -1;
            } else item.unreadCount = 1;
        }
    }

    AppendFontItems(msg, item.formatItems);
    for (const ImItem& content : msg.CItems) {
        const CString& type = content.GetType();
        // Text goes straight into item.items because one text item can become several display
        // items, such as text and emoticon pictures.
        if (type == ImType::kText) {
            TextItemToDisplayItems(content, item.items);
            continue;
        }
        // A type without a converter below keeps its place in the message as an item carrying
        // nothing but its type; the lists convert such an item as text instead.
        ImItem out;
        if (type == ImType::kImage) ImageItemToDisplay(true, content, out);
        else if (type == ImType::kEmoticon) EmoticonItemToDisplay(content, out);
        else if (type == ImType::kVoice) VoiceItemToDisplay(out, msg, content);
        else if (type == ImType::kFile || type == ImType::kMsgFile || type == ImType::kFolder) out = FileDisplayItem(content);
        else if (type == ImType::kShortVideo) VideoItemToDisplay(content, out);
        else if (type == ImType::kFunction) ConvertFunctionItem(content, out);
        else out.TypeRef() = type;
        item.items.push_back(std::move(out));
    }
    return 1;
}

bool HasAtMeIm(const std::vector<ImMsg>& msgs) {
    for (const ImMsg& msg : msgs)
        if (msg.IsAtMe()) return true;
    return false;
}

// ---- single content items

int ImageItemToDisplay(bool thumbnail, const ImItem& item, ImItem& out) {
    // With a transfer record, the record alone decides state and path; the item's own local path
    // is consulted only when there is none.
    out.TypeRef() = ImType::kImage;
    out.IdRef() = item.GetId();
    out[kUserData] = item.GetField(kUserData);
    out[ImField::kSize] = item.GetField(ImField::kSize);
    // This reference is still written to after out[kPath] may have added a field, so it relies on
    // ImItem leaving existing fields in place.
    CString& state = out[kState];
    ImFileInfo info;
    if (GetItemFileInfo(item.GetId(), thumbnail, info)) {
        const bool readable = IsFileReadable(info.Path);
        // A picture being uploaded gets its path whatever the state, so it can be shown while it
        // is still in transfer or after a cancel.
        if (info.IsUpload && readable) out[kPath] = info.Path;
        if (info.State != 4) state = u"Transfer";
        else if (info.Result != 0) state = u"Cancel";
        else if (readable) {
            state = u"Success";
            out[kPath] = thumbnail ? info.Path : CompressLargeImage(info.Path);
        } else state = u"Before";
        return 1;
    }
    state = u"Before";
    const CString& localPath = item.GetField(ImField::kLocalPath);
    // Without a record, a readable local file is enough for "Success"; it is used as it is, with
    // no compression even when the full picture was asked for.
    if (!localPath.IsEmpty() && IsFileReadable(localPath)) {
        state = u"Success";
        out[kPath] = localPath;
    }
    return 1;
}

int EmoticonItemToDisplay(const ImItem& item, ImItem& out) {
    out.TextRef() = item.GetText();
    out[kUserData] = item.GetField(kUserData);
    IEmoticonCtrl* emoticons = GetModule<IEmoticonCtrl>();
    const EmoticonItem* emoticon = emoticons ? emoticons->FindEmoticon(item.GetId()) : nullptr;
    // An emoticon that is not found, or a missing emoticon module, degrades to a text item; the
    // text was copied above for this case.
    if (!emoticon) {
        out.TypeRef() = ImType::kText;
        return 1;
    }
    out.TypeRef() = ImType::kEmoticon;
    out.IdRef() = emoticon->Id;
    out[ImField::kPackageId] = emoticon->PackageId;
    out[kPath] = emoticon->Src;
    return 1;
}

int VoiceItemToDisplay(ImItem& out, const ImMsg& msg, const ImItem& item) {
    out.TypeRef() = ImType::kVoice;
    out[ImField::kIsRead] = item.GetField(ImField::kIsRead);
    // milliseconds to whole seconds; what is not a number shows 0
    const CString& length = item.GetField(ImField::kVoiceLength);
    CString seconds = u"0";
    // Dropping the last three digits divides by 1000 and rounds down: "4500" gives "4". Up to
    // three digits, as in "999", is under a second and keeps "0".
    if (AllAsciiDigits(length) && length.GetLength() > 3) seconds = length.Left(length.GetLength() - 3);
    out[ImField::kVoiceLength] = seconds;
    AudioPlayInfo play;
    // Play state is kept per message id, not per item, so every voice item of one message shows
    // the same state.
    const bool playing = AudioPlayer::GetInstance()->GetPlayState(msg.Id, play) && play.state == AudioPlayInfo::kPlaying;
    out[kState] = playing ? u"Play" : u"Normal";
    return 1;
}

int VideoItemToDisplay(const ImItem& item, ImItem& out) {
    out.TypeRef() = ImType::kShortVideo;
    out.IdRef() = item.GetId();
    out[u"length"] = item.GetField(u"length");
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    ImFileInfo thumb;
    CString preview;
    // A thumbnail whose file is missing or empty is passed over in favour of the path derived from
    // the id.
    if (im && im->GetThumbnailInfo(item.GetId(), thumb) && FileHelper::GetFileSize(thumb.Path) > 0) preview = thumb.Path;
    else preview = GetVideoThumbnailPath(item.GetId());
    out[u"previewpath"] = preview;
    ImFileInfo info;
    if (GetItemFileInfo(item.GetId(), false, info)) {
        CString progress = u"100";
        // Only State 3 has a computed percentage; other states keep "100". Without a transfer
        // record the field is not set at all.
        if (info.State == 3) progress.Format(u"%d", TransferPercent(info));
        out[u"progress"] = progress;
    }
    return 1;
}

int FileItemToDisplay(const ImItem& item, ImItem& out) {
    out.TypeRef() = ImType::kFile;
    out[ImField::kName] = item.GetField(ImField::kName);
    out[ImField::kSize] = item.GetField(ImField::kSize);
    out[u"Icon"] = GetFileKindText(item);
    out[u"IsOnlinePreview"] = IsOnlinePreviewEnabled() ? kImTrue : kImFalse;
    ImFileInfo info;
    // No record means nothing has been transferred yet: the file is offered as an incoming offline
    // file at 0 bytes, and neither a rate nor a fail reason is set.
    if (!GetItemFileInfo(item.GetId(), false, info)) {
        out[u"Complete"] = u"0";
        out[u"IsOffline"] = kImTrue;
        out[u"Direct"] = u"In";
        out[u"Continue"] = kImTrue;
        out[kState] = u"Before";
        return 1;
    }
    CString text;
    text.Format(u"%I64d", info.TransferSize);
    out[u"Complete"] = text;
    text.Format(u"%d", static_cast<int>(info.Speed));
    out[u"Rate"] = text;
    out[u"IsOffline"] = info.IsOnline ? kImFalse : kImTrue;
    out[u"Direct"] = info.IsUpload ? u"Out" : u"In";
    const bool notFound = info.State == 4 && info.Result == 3;
    // Continuing is ruled out for an online or remote transfer, and for one that ended with Result
    // 3; another failure, say State 4 with Result 1, leaves it possible when neither flag is set.
    out[u"Continue"] = info.IsOnline || info.IsRemote || notFound ? kImFalse : kImTrue;
    CString& state = out[kState];
    // Must come first: a remote transfer in State 1, 2 or 3 would otherwise show as "Prepare" or
    // "Transfer". Once it reaches State 4 it falls through to "Success" or "Cancel" like the rest.
    if (info.IsRemote && info.State != 4) state = u"PeerSend";
    else if (info.State == 1 || info.State == 2) state = u"Prepare";
    else if (info.State == 3) state = u"Transfer";
    else if (info.State == 4 && info.Result == 0) state = u"Success";
    else if (info.State == 4) {
        state = u"Cancel";
        out[u"FailReason"] = GetFileFailReason(info);
    } else state = u"Before";
    return 1;
}

int ConvertFunctionItem(const ImItem& source, ImItem& target) {
    target.TypeRef() = ImType::kFunction;
    target[ImField::kName] = source.GetField(ImField::kName);
    target[ImField::kTitle] = source.GetTitle();
    target[ImField::kDesc] = source.GetDesc();
    // A card with a picture address follows the transfer record of its id; one without gets an
    // empty state and the fixed link avatar, so it still has a path to show.
    if (!source.GetField(ImField::kPicUrl).IsEmpty()) {
        SetPictureState(source.GetId(), target);
    } else {
        target[kState].Empty();
        CString path;
        CommonAvatar::GetFixedEntryAvatarPath(FixedEntry::Link, path);
        target[kPath] = path;
    }
    return 1;
}

// ---- the message lists

int ImToHistoryItem(const ImMsg& msg, HistoryItem& item) {
    item.msgId = msg.Id;
    item.time = FormatImTime(msg.DateTime, 0);
    switch (ClassifyForList(msg)) {
        case ListKind::News:
            item.kind = ListItemKind::kNews;
            item.label = kNewsLabel;
            item.isSelf = 0;
            AppendNewsItems(msg, item.items);
            break;
        case ListKind::Tips:
            item.kind = ListItemKind::kTips;
            item.label = kSystemLabel;
            item.isSelf = 0;
            item.items.push_back({{ImField::kType, u"Tips"}, {ImField::kText, msg.CItems.front().GetText()}});
            break;
        case ListKind::Error:
            item.kind = ListItemKind::kError;
            item.label = kSystemLabel;
            item.isSelf = IsOwnMessage(msg) ? 1 : 0;
            item.items.push_back(ResendItem(msg.CItems.front()));
            break;
        case ListKind::Recalled:
            // Recalled messages have no kind of their own in the history: they are stored as tips
            // and differ from them only in the text.
            item.kind = ListItemKind::kTips;
            item.label = kSystemLabel;
            item.isSelf = 0;
            item.items.push_back({{ImField::kType, u"Tips"}, {ImField::kText, RecalledListText(msg)}});
            break;
        case ListKind::Ordinary:
            item.kind = ListItemKind::kOrdinary;
            item.label = GetSessionName(msg.From);
            item.isSelf = IsOwnMessage(msg) ? 1 : 0;
            AppendFontItems(msg, item.formatItems);
            // Pictures as thumbnails, emoticons as their text.
            AppendListItems(msg, ListRules{true, false}, item.items);
            break;
    }
    return 1;
}

int ImToManagerItem(const ImMsg& msg, ManagerItem& item) {
    item.msgId = msg.Id;
    item.time = FormatImTime(msg.DateTime, 0);
    switch (ClassifyForList(msg)) {
        case ListKind::News:
            item.label = kNewsLabel;
            item.isSelf = 0;
            // News and system entries have no sender to show, so a fixed avatar stands in;
            // ordinary messages take that of the sender.
            CommonAvatar::GetFixedEntryAvatar(FixedEntry::GroupNotice, item.avatar.avatar);
            AppendNewsItems(msg, item.items);
            break;
        case ListKind::Tips:
            item.label = kSystemLabel;
            item.isSelf = 0;
            CommonAvatar::GetFixedEntryAvatar(FixedEntry::PublicAccounts, item.avatar.avatar);
            item.items.push_back({{ImField::kType, u"Tips"}, {ImField::kText, msg.CItems.front().GetText()}});
            break;
        case ListKind::Error:
            item.label = kSystemLabel;
            item.isSelf = IsOwnMessage(msg) ? 1 : 0;
            CommonAvatar::GetFixedEntryAvatar(FixedEntry::PublicAccounts, item.avatar.avatar);
            item.items.push_back(ResendItem(msg.CItems.front()));
            break;
        case ListKind::Recalled:
            item.label = kSystemLabel;
            item.isSelf = 0;
            CommonAvatar::GetFixedEntryAvatar(FixedEntry::PublicAccounts, item.avatar.avatar);
            item.items.push_back({{ImField::kType, u"Tips"}, {ImField::kText, RecalledListText(msg)}});
            break;
        case ListKind::Ordinary:
            item.label = GetSessionName(msg.From);
            item.isSelf = IsOwnMessage(msg) ? 1 : 0;
            GetSessionAvatar(msg.From, item.avatar);
            // The thumbnail is used when online preview is enabled, the full picture otherwise.
            AppendListItems(msg, ListRules{IsOnlinePreviewEnabled(), false}, item.items);
            break;
    }
    return 1;
}

// Returns 0 for tips, errors and recalled messages and leaves the item untouched, so the caller
// must check the result before using it.
int ImToSelectItem(const ImMsg& msg, SelectItem& item) {
    switch (ClassifyForList(msg)) {
        case ListKind::News:
            item.msgId = msg.Id;
            item.label = kNewsLabel;
            item.isSelf = 0;
            CommonAvatar::GetFixedEntryAvatar(FixedEntry::GroupNotice, item.avatar.avatar);
            AppendNewsItems(msg, item.items);
            return 1;
        case ListKind::Ordinary:
            item.msgId = msg.Id;
            item.label = GetSessionName(msg.From);
            item.isSelf = IsOwnMessage(msg) ? 1 : 0;
            GetSessionAvatar(msg.From, item.avatar);
            // The one list that keeps emoticons as emoticon items instead of turning them into
            // text.
            AppendListItems(msg, ListRules{true, true}, item.items);
            return 1;
        default: return 0;
    }
}

int ImToHistoryImageItems(const ImMsg& msg, std::vector<HistoryImageRecord>& images) {
    for (const ImItem& item : msg.CItems) {
        if (item.GetType() != ImType::kImage) continue;
        // Runs the normal picture conversion just to obtain the path. A picture without a usable
        // file still gets a record, with an empty path; other content is skipped, so a message may
        // add none or several.
        ImItem scratch;
        ImageItemToDisplay(true, item, scratch);
        images.push_back({msg.Id, scratch.GetId(), scratch.GetField(kPath)});
    }
    return 1;
}

}  // namespace CommonCall
