#pragma once
// Small readers shared by the message codecs (TinyXML elements, UTF-8 inside, CString outside).
#include <tinyxml.h>

#include <string>

#include "base/CString.h"
#include "base/StringHelper.h"
#include "common/Utility/VizDefine.h"

namespace ImXml {

// The element's text (its first child when that is a text node); empty otherwise.
inline CString TextOf(const TiXmlElement* element) {
    return element ? StringHelper::Utf8ToCString(element->GetText()) : CString();
}

// The attribute equals the UTF-8 text exactly; an absent attribute reads as empty.
inline bool AttributeIs(const TiXmlElement* element, const char* name, const std::string& value) {
    const char* v = element ? element->Attribute(name) : nullptr;
    return value == (v ? v : "");
}

// The first child element `name` whose xmlns is ns; null when none.
inline const TiXmlElement* ChildInNamespace(const TiXmlElement* parent, const char* name, const std::string& ns) {
    for (const TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr; e;
         e = e->NextSiblingElement(name)) {
        if (AttributeIs(e, "xmlns", ns)) return e;
    }
    return nullptr;
}

// The namespaces the codecs compare with, in UTF-8.
inline const std::string& NsPublic() {
    static const std::string ns = StringHelper::CStringToUtf8(VizDefine::kNsPublic);
    return ns;
}
inline const std::string& NsMessageState() {
    static const std::string ns = StringHelper::CStringToUtf8(VizDefine::kNsMessageState);
    return ns;
}
inline const std::string& NsXqIm() {
    static const std::string ns = StringHelper::CStringToUtf8(VizDefine::kNsXqIm);
    return ns;
}
inline const std::string& NsSystem() {
    static const std::string ns = StringHelper::CStringToUtf8(VizDefine::kNsIm);
    return ns;
}
inline const std::string& NsRichMsg() {
    static const std::string ns = StringHelper::CStringToUtf8(VizDefine::kNsRichMsg);
    return ns;
}
inline const std::string& NsCustomMsg() {
    static const std::string ns = StringHelper::CStringToUtf8(VizDefine::kNsCustomMsg);
    return ns;
}

}  // namespace ImXml
