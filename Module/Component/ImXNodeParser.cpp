/*
 * Reads one attachment block into a single content item and picks the layout from that item's
 * type. The fields common to the kinds are set first; "mimeType" then decides the type, the
 * display text and the extra fields. The old content items go as soon as the namespace matches,
 * the old style items only after a new item is in place.
 */
#include "Module/Component/ImXNodeParser.h"

#include <tinyxml.h>

#include "Module/Component/ImItems.h"
#include "Module/Component/ImXml.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"

namespace {

using XmlHelper::ChildText;

constexpr char kNsNonText[] = "non-textmessage-temp:x:non-textmessage";

}  // namespace

int ImXNodeParser::Parse(ImMsg& msg, const TiXmlElement* message) {
    const TiXmlElement* x = message ? message->FirstChildElement("x") : nullptr;
    if (!x || !ImXml::AttributeIs(x, "xmlns", kNsNonText)) return 0;
    msg.CItems.clear();
    CString id = ChildText(x, "id");
    // The item needs an id that FindItem can look up, so a block without one gets "1".
    if (id.IsEmpty()) id = u"1";
    const CString mimeType = ChildText(x, "mimeType");
    const CString name = ChildText(x, "name");
    const CString addr = ChildText(x, "addr");
    ImItem item{{ImField::kId, id}, {ImField::kName, name}, {ImField::kUrl, addr}};
    if (mimeType == u"1") {
        item.TypeRef() = ImType::kImage;
        item.TextRef() = ImItems::kImagePlaceholder;
    } else if (mimeType == u"2") {
        item.TypeRef() = ImType::kVoice;
        item.TextRef() = ImItems::kVoicePlaceholder;
        item[ImField::kVoiceLength] = ChildText(x, "voiceLength");
        item[ImField::kIsRead] = kImFalse;
    } else if (!mimeType.IsEmpty()) {
        // Any other value means a file, so "3" and "abc" both end here.
        item.TypeRef() = ImType::kFile;
        item.TextRef() = name;
        item[ImField::kSize] = ChildText(x, "size");
        item[ImField::kDigest] = ChildText(x, "digest");
    } else {
        return 0;
    }
    msg.CItems.push_back(std::move(item));

    // Read back from the list because item was moved from. The reference holds as CItems does not
    // change below.
    const CString& firstType = msg.CItems.front().GetType();
    const char16_t* layout = firstType == ImType::kVoice  ? ImItems::kLayoutSpecialVoice
                             : firstType == ImType::kFile ? ImItems::kLayoutSpecialFile
                                                          : ImItems::kLayoutWarp;
    msg.SItems.clear();
    // CItems was emptied and got one item, so the id is "1".
    msg.SItems.push_back(ImItems::Layout(StringHelper::IntToCString(static_cast<int>(msg.CItems.size())), layout));
    return 1;
}
