/*
 * Turns a chat item into the XML that the rich edit control shows as one message, and into plain
 * text. Format builds the body and stores it with the id and side; GetLeftXml or GetRightXml then
 * wraps that body with avatar, bubble and marks, so Format has to run first. Building the body
 * also sets flags for file, voice and bubble that the wrapping reads. Format does not clear those
 * flags, so a formatter used again for another message needs Reset in between. The free functions
 * at the end derive a file's text, links and progress from the item's string fields.
 */
#include "View/ChatView/ImFormatter.h"

#include <algorithm>

#include "Module/Service/IConfig.h"
#include "UI/UIApplication.h"
#include "View/ExtendedControls/imre/RichEditElements.h"
#include "View/ExtendedControls/imre/RichEditObj.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"

namespace SOUI {
namespace {

constexpr const char* kFormatterTag = "ChatView";
constexpr const char16_t* kCtx = u"ChatViewCtx";

CString FmtTr(const char16_t* key) { return UIApplication::TranslateOrKey(key, kCtx); }
CString FmtEscape(const CString& text) { return XmlHelper::EscapeXml(text); }
const CString& F(const ImItem& item, const char16_t* name) { return item.GetField(name); }
bool Is(const ImItem& item, const char16_t* name, const char16_t* value) { return F(item, name) == value; }
// The size falls back to 10 both without a user configuration and as the default handed to GetInt.
int UserFontSize() {
    IniSettings* user = GetUserConfig();
    return user ? user->GetInt(u"Font_Style.Size", 10) : 10;
}

// maxSide: above 0 for an emoji, drawn at the text's size.
CString ImageElement(const ImItem& item, int maxSide = 0) {
    // An item without a path gets a skin name in place of the path: the error picture when its
    // state is Cancel, the loading picture in every other state, even Success. The placeholder
    // carries no package id, user data or text, and ignores maxSide.
    const CString& path = F(item, u"Path");
    if (!path.IsEmpty()) {
        return MakeImageXml(u"ImageOle", item.GetId(), F(item, u"PackageId"), item.GetType(), F(item, u"UserData"), path,
                            item.GetText(), maxSide);
    }
    const CString skin = GetFileResult(item) == 2 ? CString(u"image.error") : CString(u"image.loading");
    return MakeImageXml(u"ImageOle", item.GetId(), CString(), item.GetType(), skin, CString(), CString());
}

CString FileElement(const ImItem& item) {
    KLOG_INFO(kFormatterTag, u"attach im file, name:%s, icon:%s", F(item, u"Name"), F(item, u"Icon"));
    // Only the exact text "True" counts as offline here; an absent or different value passes 1.
    return MakeFileXml(F(item, u"Name"), F(item, u"Icon"), F(item, u"Size"), Is(item, u"IsOffline", u"True") ? 0 : 1,
                       GetFileResult(item), FormatFileDescription(item), GetFileLinks(item));
}

// True for a received online file that is not a folder. IsOffline must literally read "False", so
// an item lacking the field does not qualify. GetFileLinks uses this to offer the switch to
// offline.
bool OnlineReceipt(const ImItem& item) {
    return Is(item, u"Direct", u"In") && Is(item, u"IsOffline", u"False") && !Is(item, u"Icon", u"folder");
}

// How long the server keeps the file; nothing when the server did not say (no time, or 0).
CString StoredDays(const ImItem& item) {
    const std::int64_t days = StringHelper::CStringToInt64(F(item, u"ExpireTime").GetString());
    CString text;
    // The cap of 1 << 30 keeps a huge 64-bit value within int before the cast, since the text is
    // formatted from an int.
    if (days > 0) text.Format(FmtTr(u"storedDays").GetString(), static_cast<int>(std::min<std::int64_t>(days, 1 << 30)));
    return text;
}

}  // namespace

// Integer division drops the fraction: 1,999,999 microseconds give 1 second.
std::int64_t ChatItemSeconds(const ChatItem& item) { return item.dateTime.timestamp().epochMicroseconds() / 1000000; }

ImFormatter::ImFormatter(int scale) : m_scale(scale) {}

void ImFormatter::Reset() {
    // Assigning a fresh formatter returns the members of ImFormatter to their initial values, so a
    // member added later is covered too; the scale alone is carried over.
    const int scale = m_scale;
    *this = ImFormatter(scale);
}

void ImFormatter::Format(const ChatItem& item) {
    m_body = GetImBody(item);
    m_plainText = GetImPlainText(item);
    m_messageId = item.msgId;
    m_side = item.isReceived ? kLeft : kRight;
}

CString ImFormatter::GetImBody(const ChatItem& item) {
    // Read state and time are copied here because GetLeftXml and GetRightXml no longer see the
    // chat item.
    m_unreadVisible = item.showReadState;
    m_unreadCount = item.unreadCount;
    m_timestamp = ChatItemSeconds(item);
    CString body;
    for (const ImItem& i : item.items) {
        const CString& type = i.GetType();
        if (type == u"Text") {
            body += RichEditText::MakeTextElement(i.GetText(), UserFontSize());
        } else if (type == u"Smiley") {
            // The last argument tells EmojiSide whether the emoji is the message's only item, so
            // the size can differ from an emoji among text.
            body += ImageElement(i, EmojiSide(UserFontSize(), m_scale, item.items.size() == 1));
        } else if (type == u"Image") {
            body += ImageElement(i);
        } else if (type == u"Emoticon") {
            const CString& path = F(i, u"Path");
            // The picture is used only if its file is present and not occupied; otherwise the
            // item's text stands in for it. The bubble flag belongs to the whole message, so with
            // several emoticons the last one decides it.
            if (!path.IsEmpty() && !FileHelper::IsOccupiedOrMissing(path)) {
                m_showBubble = 0;
                body += ImageElement(i);
            } else {
                m_showBubble = 1;
                body += RichEditText::MakeTextElement(i.GetText(), UserFontSize());
            }
        } else if (type == u"File") {
            m_isFile = 1;
            body += FileElement(i);
        } else if (type == u"Function") {
            body += MakeExtMsgXml(F(i, u"Path"), F(i, u"Title"), F(i, u"Desc"), F(i, u"Name"));
        } else if (type == u"Voice") {
            m_isVoice = 1;
            // Only the exact text "False" marks the voice message as unread; a missing field
            // counts as read.
            body += MakeVoiceXml(static_cast<int>(StringHelper::CStringToInt64(F(i, u"VoiceLength").GetString())),
                                 Is(i, u"IsRead", u"False") ? 1 : 0);
        } else if (type == u"shortvideo") {
            body += MakeVideoXml(i.GetId(), F(i, u"downloadURL"), F(i, u"digest"), F(i, u"length"), F(i, u"thumbnailId"),
                                 F(i, u"previewpath"), F(i, u"thumbnailWidth"), F(i, u"thumbnailHeight"));
        } else {
            // A type not handled above still shows a line naming it, at the fixed size 10 instead
            // of the user's size.
            CString text;
            text.Format(FmtTr(u"unknownMsgType").GetString(), type);
            body += RichEditText::MakeTextElement(text, 10);
        }
    }
    return body;
}

CString ImFormatter::LeftBubble() const {
    // Empty for a message shown as a bare emoticon picture; the caller appends the result either
    // way.
    if (!m_showBubble) return CString();
    CString bubble;
    bubble.Format(u"<bubble left-bubble=\"skin.re.bk.def_left_bubble\"  pos-left=\"45,{-9,[%d,[%d\" />", BubbleA(), BubbleB());
    return bubble;
}

CString ImFormatter::GetLeftXml() const {
    CString xml;
    // Ids, type and version are escaped because they land in attributes. The body goes in as it
    // is: it is already markup, and escaping it would show the tags as text.
    xml.Format(u"<RichEditContent id=\"%s\" type=\"%s\" align=\"left\" timestamp=\"%I64d\"><para break=\"1\" align=\"left\" />"
               u"<avatar name=\"avatar\" version=\"%s\" pos-left=\"0,]-5,@40,@40\" interactive=\"%d\" cursor=\"hand\"/>"
               u"<para id =\"para_%s\" margin=\"60,0,30,0\" break=\"1\" >%s</para>",
               FmtEscape(m_messageId), FmtEscape(m_contentType), m_timestamp, FmtEscape(m_avatarVersion), m_avatarInteractive, FmtEscape(m_messageId), m_body);
    xml += LeftBubble();
    xml += u"</RichEditContent>";
    return xml;
}

CString ImFormatter::GetRightXml() const {
    const int s = m_scale;
    // Scales a length by percent and cuts towards zero: 25 at 150 gives 37, and -10 at 125 gives
    // -12.
    auto pct = [s](int x) { return x * s / 100; };
    CString xml;
    xml.Format(u"<RichEditContent id=\"%s\" type=\"%s\" align=\"right\" auto-layout=\"%d\" timestamp=\"%I64d\">"
               u"<para break=\"1\" align=\"left\" /><avatar name=\"avatar\" version=\"%s\" pos-left=\"0,]-5,@40,@40\" "
               u"pos-right=\"-40,]-5,@40,@40\" cursor=\"hand\" align=\"right\" />"
               u"<para id=\"para_%s\" margin=\"60,0,130,0\" break=\"1\" simulate-align=\"1\" align=\"right\" >%s</para>",
               FmtEscape(m_messageId), FmtEscape(m_contentType), m_autoLayout, m_timestamp, FmtEscape(m_avatarVersion), FmtEscape(m_messageId), m_body);
    if (m_showBubble) {
        // The sign shifts the bubble's left edge for voice messages the other way: at scale 150 it
        // is 15 for voice and -15 for the rest.
        const int c = m_isVoice ? 10 : -10;
        xml.AppendFormat(u"<bubble left-bubble=\"skin.re.bk.user_left_bubble\" right-bubble=\"skin.re.bk.def_right_bubble\" "
                         u"pos-left=\"45,{-9,[%d,[%d\" pos-right=\"{%d,{-9,-45,[%d\" align=\"right\" />",
                         pct(BubbleA()), pct(BubbleB()), pct(c), pct(BubbleB()));
    }
    // The colour holds red in its low byte, so the bytes are written lowest first: 0x112233
    // becomes #332211.
    const std::uint32_t color = GetUnreadTextColor();
    // The unread mark is written even when it is not to be seen; the visible attribute alone hides
    // it, so the element exists in each sent message.
    xml.AppendFormat(u"<bkele name=\"unread\" left-pos=\"[0,[-%d,@%d,@%d\" right-pos=\"{-%d,[-%d,@%d,@%d\" cursor=\"hand\" "
                     u"align=\"right\" text=\"%s\" text-color=\"#%02x%02x%02x\" text-format=\"8225\" visible=\"%d\" "
                     u"interactive=\"%d\"/>",
                     pct(25), pct(70), pct(20), pct(70), pct(30), pct(75), pct(20), FmtEscape(GetUnreadText()),
                     static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF),
                     m_unreadVisible, IsUnreadInteractive());
    xml.AppendFormat(u"<bkele name=\"btnresend\" elementtype=\"button\" right-pos=\"{-%d,[-%d,@%d,@%d\" "
                     u"left-pos=\"[%d,[-%d,@%d,@%d\" cursor=\"hand\" align=\"right\" skin=\"skin.re.msg.send.fail\" visible=\"%d\" />",
                     pct(20), pct(30), pct(16), pct(16), pct(10), pct(25), pct(16), pct(16), m_resendVisible);
    // Written hidden regardless of the formatter's state, unlike the resend button, whose
    // visibility comes from m_resendVisible.
    xml.AppendFormat(u"<bkele name=\"btnsending\" right-pos=\"{-%d,[-%d,@%d,@%d\" left-pos=\"[%d,[-%d,@%d,@%d\" align=\"right\" "
                     u"skin=\"skin.re.msg.send.sending\" visible=\"0\" />",
                     pct(20), pct(30), pct(16), pct(16), pct(10), pct(25), pct(16), pct(16));
    xml += u"</RichEditContent>";
    return xml;
}

// Tells only read from unread; the count itself appears just in the group version.
CString ImFormatter::GetUnreadText() const { return FmtTr(m_unreadCount > 0 ? u"userUnRead" : u"userReaded"); }

// ---- group

void GroupImFormatter::Format(const ChatItem& item) {
    ImFormatter::Format(item);
    // Escaped once here, so GetLeftXml inserts the name unchanged; escaping it again there would
    // show "&" as "&amp;".
    m_senderName = FmtEscape(item.label);
}

CString GroupImFormatter::GetLeftXml() const {
    CString xml;
    // Differs from the base by a nickname paragraph above the body and by the avatar's vertical
    // offset, -20 instead of -5.
    xml.Format(u"<RichEditContent id=\"%s\" type=\"%s\" align=\"left\" timestamp=\"%I64d\">"
               u"<para name=\"para_nickname\" margin=\"45,10,100,4\" break=\"1\"><text name=\"nickname\" font-size=\"10\">%s</text></para>"
               u"<avatar name=\"avatar\" version=\"%s\" pos-left=\"0,]-20,@40,@40\"  cursor=\"hand\"/>"
               u"<para id =\"para_%s\" margin=\"60,0,30,0\" break=\"1\" >%s</para>",
               FmtEscape(m_messageId), FmtEscape(m_contentType), m_timestamp, m_senderName, FmtEscape(m_avatarVersion), FmtEscape(m_messageId), m_body);
    xml += LeftBubble();
    xml += u"</RichEditContent>";
    return xml;
}

CString GroupImFormatter::GetUnreadText() const {
    // Zero and negative counts both read as read by the group, so the number is formatted only
    // when it is positive.
    if (m_unreadCount <= 0) return FmtTr(u"groupReaded");
    CString text;
    text.Format(FmtTr(u"groupUnRead").GetString(), m_unreadCount);
    return text;
}

// ---- item helpers

int GetFileResult(const ImItem& item) {
    // 1 is success and 2 is cancelled; 0 covers every other state, including a transfer under way
    // or a missing state. ImageElement relies on 2 to pick the error picture.
    if (Is(item, u"State", u"Success")) return 1;
    if (Is(item, u"State", u"Cancel")) return 2;
    return 0;
}

CString FormatFileDescription(const ImItem& item) {
    const CString& state = F(item, u"State");
    const bool online = Is(item, u"IsOffline", u"False");
    const bool out = Is(item, u"Direct", u"Out");
    const bool folder = Is(item, u"Icon", u"folder");
    if (state == u"Cancel") {
        // A known reason gives its own text; an unknown or missing one falls through to the
        // general failure text.
        if (Is(item, u"FailReason", u"FileRemoved")) return FmtTr(u"fileRemoved");
        if (Is(item, u"FailReason", u"FileNotFound")) return FmtTr(u"fileNotFound");
        return FmtTr(u"fileTransferFailed");
    }
    if (state == u"Success") {
        if (online && out) return FmtTr(folder ? u"uploadFolderSuccess" : u"uploadFileSuccess");
        if (online) return FmtTr(folder ? u"downloadFolderSuccess" : u"downloadFileSuccess");
        // A file sent offline shows how long it is kept instead of a success text, and nothing if
        // that time is unknown.
        if (out) return StoredDays(item);
        return FmtTr(u"downloadFileSuccess");
    }
    if (state == u"Transfer") {
        CString text;
        // The rate is read as bytes per second: 1536 becomes "1.50 KB/S".
        text.Format(u"%s/S", FormatFileSize(StringHelper::CStringToInt64(F(item, u"Rate").GetString())));
        return text;
    }
    if (state == u"Prepare") return FmtTr(out ? u"prepareToSendFile" : u"prepareToReceiveFile");
    if (state == u"Before" && Is(item, u"IsOffline", u"True")) return StoredDays(item);
    // Reached by PeerSend, by Before unless the file is offline, and by unknown states: the
    // description stays empty.
    return CString();
}

// Returns link flags joined with |, or 0 for no links.
int GetFileLinks(const ImItem& item) {
    const CString& state = F(item, u"State");
    const bool preview = Is(item, u"IsOnlinePreview", u"True");
    if (state == u"Cancel") return Is(item, u"Continue", u"True") ? FileLink::kContinue : 0;
    if (state == u"PeerSend") return Is(item, u"Icon", u"folder") ? FileLink::kSave | FileLink::kSaveAs : FileLink::kToOnline;
    // Cancel is offered throughout a transfer; for a received online file, the switch to offline
    // joins it.
    if (state == u"Transfer") return FileLink::kCancel | (OnlineReceipt(item) ? FileLink::kToOffline : 0);
    if (state == u"Success") return preview ? FileLink::kPreview : FileLink::kOpen | FileLink::kOpenFolder;
    if (state == u"Prepare") return FileLink::kCancel;
    if (state == u"Before") {
        // Tested before preview, so a waiting online file offers the switch to offline even if it
        // could be previewed.
        if (OnlineReceipt(item)) return FileLink::kToOffline;
        return preview ? FileLink::kPreview : FileLink::kSave | FileLink::kSaveAs;
    }
    return 0;
}

std::int64_t GetFileProgress(const ImItem& item) {
    // The completed amount counts only during a transfer; a finished file reports 0 as well, so
    // use GetFileResult to tell it apart.
    return Is(item, u"State", u"Transfer") ? StringHelper::CStringToInt64(F(item, u"Complete").GetString()) : 0;
}

// Divides until the value fits its unit: 1025 gives "1.00 KB" and 1024 GB gives "1.00 TB". TB is
// the last unit, so larger sizes just grow in it, as in "2048.00 TB". A negative size is never
// divided and stays in B.
CString FormatFileSize(std::int64_t bytes) {
    static const char16_t* const kUnits[] = {u"B", u"KB", u"MB", u"GB", u"TB"};
    double x = static_cast<double>(bytes);
    size_t unit = 0;
    // 1024 of a unit stays in it ("1024.00 B"), except that 1024 GB and more read in TB
    while ((x > 1024 || (unit == 3 && x >= 1024)) && unit + 1 < std::size(kUnits)) {
        x /= 1024;
        ++unit;
    }
    CString text;
    text.Format(u"%.2f %s", x, kUnits[unit]);
    return text;
}

CString GetImPlainText(const ChatItem& item) {
    CString text;
    for (const ImItem& i : item.items) {
        const CString& type = i.GetType();
        if (type == u"Image") {
            text += FmtTr(u"imagePlainText");
        } else if (type == u"Smiley") {
            if (Is(i, u"SmileyType", u"BaseSmiley")) {
                CString code = i.GetText();
                // Every slash is removed and the code put in brackets: "/smile" becomes "[smile]".
                // Other smileys share one general text.
                code.Replace(u"/", u"");
                text += CString(u"[") + code + u"]";
            } else {
                text += FmtTr(u"emojiPlainText");
            }
        } else if (type == u"News") {
            text += FmtTr(u"newsPlainText");
        } else if (type == u"File") {
            text += FmtTr(u"filePlainText");
        } else if (type == u"Voice") {
            text += FmtTr(u"voicePlainText");
        } else if (type == u"shortvideo") {
            text += FmtTr(u"shortvideoPlainText");
        } else {
            // Text, emoticons, Function items and unknown types contribute their own text, which
            // may be empty.
            text += i.GetText();
        }
    }
    return text;
}

}  // namespace SOUI
