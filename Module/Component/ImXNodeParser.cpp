#include "Module/Component/ImXNodeParser.h"

#include <tinyxml.h>

#include "Module/Component/ImItems.h"
#include "Module/Component/ImXml.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"

namespace {

constexpr char kNsNonText[] = "non-textmessage-temp:x:non-textmessage";

CString Child(const TiXmlElement* x, const char* name) {
    CString text;
    XmlHelper::GetChildText(x, name, text);
    return text;
}

}  // namespace

int ImXNodeParser::Parse(ImMsg& msg, const TiXmlElement* message) {
    const TiXmlElement* x = message ? message->FirstChildElement("x") : nullptr;
    if (!x || !ImXml::AttributeIs(x, "xmlns", kNsNonText)) return 0;
    msg.CItems.clear();
    CString id = Child(x, "id");
    if (id.IsEmpty()) id = u"1";
    const CString mimeType = Child(x, "mimeType");
    const CString name = Child(x, "name");
    const CString addr = Child(x, "addr");
    ImItem item{{ImField::kId, id}, {ImField::kName, name}, {ImField::kUrl, addr}};
    if (mimeType == u"1") {
        item.TypeRef() = ImType::kImage;
        item.TextRef() = ImItems::kImagePlaceholder;
    } else if (mimeType == u"2") {
        item.TypeRef() = ImType::kVoice;
        item.TextRef() = ImItems::kVoicePlaceholder;
        item[ImField::kVoiceLength] = Child(x, "voiceLength");
        item[ImField::kIsRead] = kImFalse;
    } else if (!mimeType.IsEmpty()) {
        item.TypeRef() = ImType::kFile;
        item.TextRef() = name;
        item[ImField::kSize] = Child(x, "size");
        item[ImField::kDigest] = Child(x, "digest");
    } else {
        return 0;
    }
    msg.CItems.push_back(std::move(item));

    const CString& firstType = msg.CItems.front().GetType();
    const char16_t* layout = firstType == ImType::kVoice  ? ImItems::kLayoutSpecialVoice
                             : firstType == ImType::kFile ? ImItems::kLayoutSpecialFile
                                                          : ImItems::kLayoutWarp;
    msg.SItems.clear();
    msg.SItems.push_back(ImItems::Layout(StringHelper::IntToCString(static_cast<int>(msg.CItems.size())), layout));
    return 1;
}
