/*
 * Turns the typed "item" children of a rich "x" element into the content items, news groups and
 * style item of a message. Parse checks the namespace, then walks the items once and hands each to
 * the reader for its type, while a type without a reader is copied field by field. News goes
 * through ParseRichNews into a list of its own. The font settings of text items gather in one
 * shared item that is appended after the loop. An item left without an id gets one from its file
 * id, a new GUID or its position.
 */
#include "Module/Component/ImXqRichParser.h"

#include <tinyxml.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Module/Component/ImItems.h"
#include "Module/Component/ImXml.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

using XmlHelper::ChildText;

constexpr const char* kImXqRichParserTag = "RichParser";

CString NameOf(const TiXmlElement* e) { return StringHelper::Utf8ToCString(e->Value()); }

// Leading decimal number of the child's text, 0 when there is none; as decimal text.
CString Int64ChildText(const TiXmlElement* item, const char* name) {
    return StringHelper::Int64ToCString(StringHelper::CStringToInt64(ChildText(item, name)));
}

// Clamps to the int range but returns 64 bits: "3000000000" gives 2147483647, which ReadVoice can
// still multiply by 1000 without overflow.
std::int64_t IntChildValue(const TiXmlElement* item, const char* name) {
    const std::int64_t v = StringHelper::CStringToInt64(ChildText(item, name));
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v;
}

CString IntChild(const TiXmlElement* item, const char* name) {
    return StringHelper::Int64ToCString(IntChildValue(item, name));
}

// The font item is shared by the whole message: a style field in a later text replaces the earlier
// value, and a field the later text omits keeps it.
void ReadText(const TiXmlElement* item, ImItem& out, ImItem& font, const char* language) {
    out.TypeRef() = ImType::kText;
    for (const TiXmlElement* e = item->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string_view name = e->Value();
        if (name == "id") {
            out.IdRef() = ImXml::TextOf(e);
        } else if (name == "content") {
            // Only the value of the first attribute is compared, whatever its name. With "en-US"
            // as the language, a content marked "zh-CN" is passed over and one marked "en-US" is
            // taken; an unmarked content is taken in any language. When several match, the last
            // one wins.
            const TiXmlAttribute* first = e->FirstAttribute();
            if (!first || std::strcmp(first->Value(), language) == 0) out.TextRef() = ImXml::TextOf(e);
        } else if (name == "fontSize") {
            font[ImField::kFontSize] = ImXml::TextOf(e);
        } else if (name == "fontColor") {
            font[ImField::kFontColor] = ImXml::TextOf(e);
        } else if (name == "bold") {
            font[ImField::kFontBold] = ImXml::TextOf(e);
        } else if (name == "italic") {
            font[ImField::kFontItalic] = ImXml::TextOf(e);
        } else if (name == "underline") {
            font[ImField::kFontUnderline] = ImXml::TextOf(e);
        } else if (name == "face" || name == "fontFace") {
            // Both spellings have been written for the face.
            font[ImField::kFontFace] = ImXml::TextOf(e);
        } else {
            // Unknown children are kept under their own element name instead of being dropped.
            out[NameOf(e)] = ImXml::TextOf(e);
        }
    }
}

void ReadVoice(const TiXmlElement* item, ImItem& out) {
    out.TypeRef() = ImType::kVoice;
    // The wire's "id" names the file and its "winId" becomes the record's id; the rich serializer
    // writes the pair back the same way round.
    out[ImField::kFileId] = ChildText(item, "id");
    out.IdRef() = ChildText(item, "winId");
    out[ImField::kSize] = Int64ChildText(item, "size");
    out[ImField::kDigest] = ChildText(item, "digest");
    out.UrlRef() = ChildText(item, "downloadURL");
    // Seconds on the wire, milliseconds in the record (64-bit: a large length cannot overflow).
    out[ImField::kVoiceLength] = StringHelper::Int64ToCString(IntChildValue(item, "length") * 1000);
    out.TextRef() = ImItems::kVoicePlaceholder;
    out[ImField::kIsRead] = kImFalse;
    // Without a "winId" the file id serves as the record's id. If both are missing it stays empty
    // here, and Parse falls back on the position.
    if (out.GetId().IsEmpty()) out.IdRef() = out.GetField(ImField::kFileId);
}

void ReadImage(const TiXmlElement* item, ImItem& out) {
    out.TypeRef() = ImType::kImage;
    out[ImField::kFileId] = ChildText(item, "id");
    out.IdRef() = ChildText(item, "winId");
    out[ImField::kName] = ChildText(item, "name");
    out[ImField::kSize] = Int64ChildText(item, "size");
    out[ImField::kWidth] = IntChild(item, "width");
    out[ImField::kHeight] = IntChild(item, "height");
    out.UrlRef() = ChildText(item, "downloadURL");
    out[ImField::kDigest] = ChildText(item, "digest");
    out[ImField::kIsHighQuality] = XmlHelper::GetChildBool(item, "isHighQuality", false) ? kImTrue : kImFalse;
    out.TextRef() = ImItems::kImagePlaceholder;
    // Unlike voices and files, an image without a "winId" gets a fresh GUID, so parsing the same
    // stanza twice gives two different ids.
    if (out.GetId().IsEmpty()) out.IdRef() = Utility::NewGuidString();
}

void ReadEmoticon(const TiXmlElement* item, ImItem& out) {
    out.TypeRef() = ImType::kEmoticon;
    out.IdRef() = ChildText(item, "id");
    out[ImField::kPackageId] = ChildText(item, "pId");
    const CString content = ChildText(item, "content");
    out[ImField::kContent] = content;
    // A content of "smile" reads as "[smile]"; an empty one as "[]".
    out.TextRef() = u"[" + content + u"]";
}

void ReadSessionFile(const TiXmlElement* item, ImItem& out) {
    out.TypeRef() = ImType::kFile;
    out[ImField::kFileId] = ChildText(item, "id");
    out.IdRef() = ChildText(item, "winId");
    out[ImField::kName] = ChildText(item, "name");
    out[ImField::kSize] = Int64ChildText(item, "size");
    out.UrlRef() = ChildText(item, "downloadURL");
    out[ImField::kDigest] = ChildText(item, "digest");
    out.TextRef() = out.GetField(ImField::kName);
    if (out.GetId().IsEmpty()) out.IdRef() = out.GetField(ImField::kFileId);
}

void ReadFunction(const TiXmlElement* item, ImItem& out) {
    out.TypeRef() = ImType::kFunction;
    // No id is read for this type, so each parse makes a new one.
    out.IdRef() = Utility::NewGuidString();
    out[ImField::kName] = ChildText(item, "name");
    out.TitleRef() = ChildText(item, "title");
    out[ImField::kDesc] = ChildText(item, "desc");
    out.UrlRef() = ChildText(item, "url");
    out[ImField::kPicUrl] = ChildText(item, "picUrl");
    // Copies the title read above, so it has to come after it.
    out.TextRef() = out.GetTitle();
}

// Any other type ("shortvideo" included): one field per child element, named like it.
void ReadGeneric(const TiXmlElement* item, const char* type, ImItem& out) {
    out.TypeRef() = StringHelper::Utf8ToCString(type);
    for (const TiXmlElement* e = item->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const CString text = ImXml::TextOf(e);
        out[NameOf(e)] = text;
        const std::string_view name = e->Value();
        if (name == "id") out.IdRef() = text;
        if (name == "text") out.TextRef() = text;
    }
    out.IdRef() = Utility::NewGuidString();
}

}  // namespace

const char* ImXqRichParser::LanguageCode() const {
    // A locale without the callback counts as index 0, and an index other than 1 or 2 also gives
    // "zh-CN". The result is a string literal, so Parse can hold the pointer through its loop.
    const int language = m_locale.LanguageIndex ? m_locale.LanguageIndex() : 0;
    return language == 2 ? "en-US" : language == 1 ? "zh-TW" : "zh-CN";
}

CString ImXqRichParser::RedPacketPreview() const {
    static const CString kKey = u"redPacketMsgPreview";
    return m_locale.Translate ? m_locale.Translate(kKey, u"ModuleCtx") : kKey;
}

int ImXqRichParser::Parse(ImMsg& msg, const TiXmlElement* message) {
    const TiXmlElement* x = message ? message->FirstChildElement("x") : nullptr;
    // Nothing in msg has been touched yet, so a 0 returned here leaves it as it was.
    if (!x || !ImXml::AttributeIs(x, "xmlns", ImXml::NsRichMsg())) return 0;
    // SItems is not emptied: a message parsed twice holds two Font items, of which the rich
    // serializer uses the first.
    msg.CItems.clear();
    msg.NewsItems.clear();
    ImItem font{{ImField::kType, ImType::kFont}};
    const char* language = LanguageCode();
    // Counts every "item", news included: in text, news, text the last one has index 2.
    int index = 0;
    for (const TiXmlElement* item = x->FirstChildElement("item"); item;
         item = item->NextSiblingElement("item"), ++index) {
        const char* typeAttribute = item->Attribute("type");
        // A missing type becomes an empty one, which matches no name below and ends in
        // ReadGeneric.
        const std::string_view type = typeAttribute ? typeAttribute : "";
        if (type == "news") {
            ImNews news;
            // News ids count from 1, so a group at index 1 gets "2", while the fallback for
            // content items below uses the index itself.
            news.Id = StringHelper::IntToCString(index + 1);
            ParseRichNews(item, news);
            // The group is added even when no article was found, so code that reads it must allow
            // for empty Items.
            msg.NewsItems.push_back(std::move(news));
            continue;
        }
        ImItem out;
        if (type == "text") {
            ReadText(item, out, font, language);
        } else if (type == "voice") {
            ReadVoice(item, out);
        } else if (type == "image") {
            ReadImage(item, out);
        } else if (type == "emoticon") {
            ReadEmoticon(item, out);
        } else if (type == "sessionFile") {
            ReadSessionFile(item, out);
        } else if (type == "redPacket") {
            out.TypeRef() = ImType::kRedPacket;
            out[ImField::kContent] = ChildText(item, "content");
            out.TextRef() = RedPacketPreview();
            out.IdRef() = ChildText(item, "id");
        } else if (type == "function") {
            ReadFunction(item, out);
        } else {
            ReadGeneric(item, typeAttribute ? typeAttribute : "", out);
        }
        // Last resort for readers that found no id: the third item of the message gets "2".
        if (out.GetId().IsEmpty()) out.IdRef() = StringHelper::IntToCString(index);
        msg.CItems.push_back(std::move(out));
    }
    msg.SItems.push_back(std::move(font));
    // An "x" without items also returns 0, but by now the lists have been emptied and the Font
    // item appended.
    return !msg.CItems.empty() || !msg.NewsItems.empty() ? 1 : 0;
}

void ImXqRichParser::ParseRichNews(const TiXmlElement* item, ImNews& news) {
    // Set before the checks, so a group without articles still has its type.
    news.SType = ImType::kNews;
    const TiXmlElement* articles = item ? item->FirstChildElement("articles") : nullptr;
    if (!articles) {
        KLOG_WARN(kImXqRichParserTag, u"can not find 'articles' node");
        return;
    }
    const TiXmlElement* article = articles->FirstChildElement("article");
    if (!article) {
        KLOG_WARN(kImXqRichParserTag, u"can not find any articles");
        return;
    }
    for (; article; article = article->NextSiblingElement("article")) {
        ImItem out{{ImField::kId, Utility::NewGuidString()}, {ImField::kType, ImType::kNews}};
        // Children other than these four are ignored, whereas ReadText keeps the ones it does not
        // know.
        for (const TiXmlElement* e = article->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const std::string_view name = e->Value();
            if (name == "title") {
                out.TitleRef() = ImXml::TextOf(e);
            } else if (name == "desc") {
                out[ImField::kDesc] = ImXml::TextOf(e);
            } else if (name == "url") {
                CString url = ImXml::TextOf(e);
                out.UrlRef() = VizHelper::AdjustUrl(url);
            } else if (name == "picUrl") {
                out[ImField::kPicUrl] = ImXml::TextOf(e);
            }
        }
        news.Items.push_back(std::move(out));
    }
}
