/*
 * Builds a complete message stanza as one string: the envelope's head, an "x" with one "item" per
 * content item, then the tail and the closing tag. SerializeContent looks up the style item once
 * and passes it to AppendItem, which chooses the format for the item's type and fills it with
 * escaped fields. The formats are positional, so the arguments of each call must follow the order
 * of the "%s" marks in the format it uses.
 */
#include "Module/Component/ImXqRichSerializer.h"

#include "Module/Component/ImEnvelope.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"

namespace {

// The item forms; "\t" and the runs of spaces are part of what peers receive.
constexpr char16_t kTextItem[] =
    u"<item type='text'>\t\t\t\t\t\t\t   <content>%s</content>\t\t\t\t\t\t\t   <fontSize>%s</fontSize>"
    u"                               <fontColor>%s</fontColor>                               <face>%s</face>"
    u"                               <bold>%s</bold>                               <underline>%s</underline>"
    u"                               <italic>%s</italic>\t\t\t\t\t\t\t   </item>";
// "isHighQuality" is a constant here, so the value the parser stores in that field is not sent
// back out.
constexpr char16_t kImageItem[] =
    u"<item type='image'>\t\t\t\t\t\t\t   <id>%s</id>\t\t\t\t\t\t\t   <winId>%s</winId>\t\t\t\t\t\t\t   "
    u"<name>%s</name>\t\t\t\t\t\t\t   <size>%s</size>\t\t\t\t\t\t\t   <width>%s</width>\t\t\t\t\t\t\t   "
    u"<height>%s</height>\t\t\t\t\t\t\t   <downloadURL>%s</downloadURL>\t\t\t\t\t\t\t   <digest>%s</digest>"
    u"\t\t\t\t\t\t\t   <isHighQuality>false</isHighQuality></item>";
constexpr char16_t kShortVideoItem[] =
    u"<item type='shortvideo'>\t\t\t\t\t\t\t   <id>%s</id>\t\t\t\t\t\t\t   <size>%s</size>\t\t\t\t\t\t\t   "
    u"<downloadURL>%s</downloadURL>\t\t\t\t\t\t\t   <length>%s</length>\t\t\t\t\t\t\t   <digest>%s</digest>"
    u"\t\t\t\t\t\t\t   <thumbnailId>%s</thumbnailId>\t\t\t\t\t\t\t   <thumbnailWidth>%s</thumbnailWidth>"
    u"\t\t\t\t\t\t\t   <thumbnailHeight>%s</thumbnailHeight>\t\t\t\t\t\t\t   <thumbnailURL>%s</thumbnailURL>"
    u"\t\t\t\t\t\t\t   <thumbnailSize>%s</thumbnailSize></item>";
constexpr char16_t kEmoticonItem[] =
    u"<item type='emoticon'>                               <id>%s</id>                               "
    u"<pId>%s</pId>                               <content>%s</content>                               </item>";
// "length" is in whole seconds, while the record holds milliseconds; AppendItem converts it.
constexpr char16_t kVoiceItem[] =
    u"<item type='voice'>\t\t\t\t\t\t\t  <id>%s</id>\t\t\t\t\t\t\t  <winId>%s</winId>\t\t\t\t\t\t\t  "
    u"<size>%s</size>\t\t\t\t\t\t\t  <digest>%s</digest>\t\t\t\t\t\t\t  <downloadURL>%s</downloadURL>"
    u"\t\t\t\t\t\t\t  <length>%s</length></item>";
constexpr char16_t kFileItem[] =
    u"<item type='sessionFile'>\t\t\t\t\t\t\t   <id>%s</id>\t\t\t\t\t\t\t   <winId>%s</winId>\t\t\t\t\t\t\t   "
    u"<name>%s</name>\t\t\t\t\t\t\t   <size>%s</size>\t\t\t\t\t\t\t   <downloadURL>%s</downloadURL>"
    u"\t\t\t\t\t\t\t   <digest>%s</digest>\t\t\t\t\t\t\t   </item>";
// This form carries no id, which fits ReadFunction making a new one for each item it reads.
constexpr char16_t kFunctionItem[] =
    u"<item type='function'>\t\t\t\t\t\t\t    <name>%s</name>\t\t\t\t\t\t\t\t<title>%s</title>\t\t\t\t\t\t\t   "
    u"\t<desc>%s</desc>\t\t\t\t\t\t\t\t<url>%s</url>\t\t\t\t\t\t\t\t<picUrl>%s</picUrl>\t\t\t\t\t\t\t\t</item>";
// The fallback form: of the style, only the font size is sent.
constexpr char16_t kShortTextItem[] =
    u"<item type='text'>\t\t\t\t\t\t\t   <content>%s</content>\t\t\t\t\t\t\t   <fontSize>%s</fontSize>"
    u"\t\t\t\t\t\t\t   </item>";

// The pointer leads into msg.SItems and holds only while that list is unchanged. Null means that
// the message has no style item.
const ImItem* FindFont(const ImMsg& msg) {
    for (const ImItem& item : msg.SItems) {
        if (item.GetType() == ImType::kFont) return &item;
    }
    return nullptr;
}

// Milliseconds to whole seconds by cutting the last three digits.
CString Seconds(const CString& milliseconds) {
    // "2500" gives "2" and "1000" gives "1". Text of three characters or fewer, such as "999",
    // gives an empty string rather than "0"; the parser reads an empty length as 0.
    return milliseconds.GetLength() > 3 ? milliseconds.Left(milliseconds.GetLength() - 3) : CString();
}

void AppendItem(const ImItem& item, const ImItem* font, CString& out) {
    // Escapes each field as it is fetched, since a raw "<" or "&" in a name or text would break
    // the stanza's XML.
    auto f = [&item](const char16_t* name) { return XmlHelper::EscapeXml(item.GetField(name)); };
    const CString& type = item.GetType();
    if (type == ImType::kText) {
        // The fallback is used only when there is no Font item at all. If there is one, its field
        // is taken as it stands, even when empty.
        auto style = [font](const char16_t* name, const char16_t* fallback) {
            return XmlHelper::EscapeXml(font ? font->GetField(name) : CString(fallback));
        };
        // Underline comes before italic here, as in the format; swapping the two would still
        // compile but exchange the styles.
        out.AppendFormat(kTextItem, f(ImField::kText), style(ImField::kFontSize, u"10pt"),
                         style(ImField::kFontColor, u"0"), style(ImField::kFontFace, u"\u5fae\u8f6f\u96c5\u9ed1"),
                         style(ImField::kFontBold, u"0"), style(ImField::kFontUnderline, u"0"),
                         style(ImField::kFontItalic, u"0"));
    } else if (type == ImType::kImage) {
        // The file id goes to "id" and the record's own id to "winId".
        out.AppendFormat(kImageItem, f(ImField::kFileId), f(ImField::kId), f(ImField::kName), f(ImField::kSize),
                         f(ImField::kWidth), f(ImField::kHeight), f(ImField::kUrl), f(ImField::kDigest));
    } else if (type == ImType::kShortVideo) {
        // Read by the wire's element names, because ReadGeneric stores a received short video
        // under exactly these names. A received item can therefore be written out again without
        // any mapping.
        out.AppendFormat(kShortVideoItem, f(u"id"), f(u"size"), f(u"downloadURL"), f(u"length"), f(u"digest"),
                         f(u"thumbnailId"), f(u"thumbnailWidth"), f(u"thumbnailHeight"), f(u"thumbnailURL"),
                         f(u"thumbnailSize"));
    } else if (type == ImType::kEmoticon) {
        out.AppendFormat(kEmoticonItem, f(ImField::kId), f(ImField::kPackageId), f(ImField::kContent));
    } else if (type == ImType::kVoice) {
        // Seconds cuts the stored milliseconds down to what "length" carries: "61200" goes out as
        // "61".
        out.AppendFormat(kVoiceItem, f(ImField::kFileId), f(ImField::kId), f(ImField::kSize), f(ImField::kDigest),
                         f(ImField::kUrl), XmlHelper::EscapeXml(Seconds(item.GetField(ImField::kVoiceLength))));
    } else if (type == ImType::kMsgFile || type == ImType::kFile) {
        // Both types share the "sessionFile" form, so a kMsgFile item comes back from the parser
        // as kFile.
        out.AppendFormat(kFileItem, f(ImField::kFileId), f(ImField::kId), f(ImField::kName), f(ImField::kSize),
                         f(ImField::kUrl), f(ImField::kDigest));
    } else if (type == ImType::kFunction) {
        out.AppendFormat(kFunctionItem, f(ImField::kName), f(ImField::kTitle), f(ImField::kDesc), f(ImField::kUrl),
                         f(ImField::kPicUrl));
    } else {
        // Without a Font item the size stays empty here, unlike the "10pt" of a text item.
        out.AppendFormat(kShortTextItem, f(ImField::kText),
                         XmlHelper::EscapeXml(font ? font->GetField(u"fontSize") : CString()));
    }
}

}  // namespace

int ImXqRichSerializer::Serialize(const ImMsg&, CString&) { return 0; }

bool ImXqRichSerializer::SerializeContent(const ImMsg& msg, CString& out) {
    if (msg.CItems.empty()) return false;
    CString head, tail;
    // Write supplies what stands before and after the "x"; the closing message tag is not part of
    // the tail and is added below.
    ImEnvelope::Write(msg, head, tail);
    // Looked up once, so all text items of the message go out in the same style.
    const ImItem* font = FindFont(msg);
    CString stanza = head;
    stanza.AppendFormat(u"<x xmlns='%s'>", VizDefine::kNsRichMsg);
    for (const ImItem& item : msg.CItems) AppendItem(item, font, stanza);
    stanza += u"</x>";
    stanza += tail;
    stanza += u"</message>";
    out = std::move(stanza);
    return true;
}
