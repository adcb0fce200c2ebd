#include "base/xml/XmlHelper.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/StringHelper.h"
#include "xpath/xpath_processor.h"
#include "xpath/xpath_value.h"

namespace XmlHelper {

const std::array<const char*, 5> EntityNames = {"amp;", "lt;", "gt;", "apos;", "quot;"};

namespace {

constexpr char kEscapeSet[] = "&<>'\"";

const TiXmlElement* Child(const TiXmlNode* node, const char* name) {
    return node && name ? node->FirstChildElement(name) : nullptr;
}

// The element's text: its first child when that is a text node.
const char* TextOf(const TiXmlElement* element) {
    if (!element) return nullptr;
    const TiXmlNode* first = element->FirstChild();
    return first && first->Type() == TiXmlNode::TINYXML_TEXT ? first->Value() : nullptr;
}

// 1 for "true", 0 for "false", -1 for anything else or no text.
int ReadBool(const char* text) {
    if (!text) return -1;
    if (strcasecmp(text, "true") == 0) return 1;
    if (strcasecmp(text, "false") == 0) return 0;
    return -1;
}

// Over the children of that name: the first that has the attribute; null when none.
const char* FirstAttribute(const TiXmlNode* node, const char* childName, const char* attributeName) {
    if (!attributeName) return nullptr;
    for (const TiXmlElement* e = Child(node, childName); e; e = e->NextSiblingElement(childName)) {
        if (const char* v = e->Attribute(attributeName)) return v;
    }
    return nullptr;
}

}  // namespace

void XPathString(const TiXmlNode* node, const char* expression, CString& out) {
    if (!node) {
        out.Empty();
        return;
    }
    out = StringHelper::Utf8ToCString(xpath_to_string(node, expression).c_str());
}

int GetChildDownloadCount(const TiXmlNode* node) {
    if (!node) return 0;
    xpath_processor processor(node, "/downloadedChatRoomShared/chatRoomShared/@downloadCount");
    return processor.evaluate_int();
}

void GetChildText(const TiXmlNode* node, const char* childName, CString& out) {
    out = StringHelper::Utf8ToCString(TextOf(Child(node, childName)));
}

int GetChildInt(const TiXmlNode* node, const char* childName) {
    const char* text = TextOf(Child(node, childName));
    return text ? xpath_atoi(text) : 0;
}

bool GetChildBool(const TiXmlNode* node, const char* childName, bool defaultValue) {
    const int b = ReadBool(TextOf(Child(node, childName)));
    return b < 0 ? defaultValue : b == 1;
}

int GetChildBoolInt(const TiXmlNode* node, const char* childName, int defaultValue) {
    const int b = ReadBool(TextOf(Child(node, childName)));
    return b < 0 ? defaultValue : b;
}

void GetChildAttribute(const TiXmlNode* node, const char* childName, const char* attributeName, CString& out) {
    out.Empty();
    if (!attributeName) return;
    for (const TiXmlElement* e = Child(node, childName); e; e = e->NextSiblingElement(childName)) {
        const char* v = e->Attribute(attributeName);
        if (v && *v) {
            out = StringHelper::Utf8ToCString(v);
            return;
        }
    }
}

int GetChildAttributeInt(const TiXmlNode* node, const char* childName, const char* attributeName) {
    const char* v = FirstAttribute(node, childName, attributeName);
    return v ? xpath_atoi(v) : 0;
}

int FindChildAttributeInt(const TiXmlNode* node, const char* childName, const char* attributeName) {
    const char* v = FirstAttribute(node, childName, attributeName);
    return v ? xpath_atoi(v) : -1;
}

std::int64_t GetFileAttributeInt64(const TiXmlNode* node, const char* attributeName) {
    const char* v = FirstAttribute(node, "file", attributeName);
    if (!v) return 0;
    // strtoll saturates out-of-range values and gives 0 when no number starts the text.
    return std::strtoll(v, nullptr, 10);
}

bool GetFileAttributeBool(const TiXmlNode* node, const char* attributeName) {
    if (!attributeName) return false;
    for (const TiXmlElement* e = Child(node, "file"); e; e = e->NextSiblingElement("file")) {
        const int b = ReadBool(e->Attribute(attributeName));
        if (b >= 0) return b == 1;
    }
    return false;
}

void GetAttribute(const TiXmlElement* element, const char* attributeName, CString& out) {
    if (!element) return;
    out = StringHelper::Utf8ToCString(attributeName ? element->Attribute(attributeName) : nullptr);
}

bool GetAttributeBool(const TiXmlElement* element, const char* attributeName, bool defaultValue) {
    if (!element || !attributeName) return defaultValue;
    const int b = ReadBool(element->Attribute(attributeName));
    return b < 0 ? defaultValue : b == 1;
}

std::string EscapeXmlUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const char* hit = c ? std::strchr(kEscapeSet, c) : nullptr;
        if (!hit) {
            out += c;
            continue;
        }
        out += '&';
        out += EntityNames[static_cast<std::size_t>(hit - kEscapeSet)];
    }
    return out;
}

CString EscapeXml(const CString& text) {
    return StringHelper::Utf8ToCString(EscapeXmlUtf8(StringHelper::CStringToUtf8(text)).c_str());
}

void StripControlChars(const CString& text, CString& out) {
    std::string utf8 = StringHelper::CStringToUtf8(text);
    std::string kept;
    kept.reserve(utf8.size());
    for (char c : utf8) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
        kept += c;
    }
    out = StringHelper::Utf8ToCString(kept.c_str());
}

bool WithinLimits(const std::string& text, std::size_t maxDepth, std::size_t maxBytes) {
    if (text.size() > maxBytes) return false;
    const std::size_t n = text.size();
    std::size_t depth = 0;
    std::size_t i = 0;
    // Moves i past the next `end`; false when the text ends first (nothing after it can nest deeper).
    auto skipPast = [&](const char* end) {
        std::size_t at = text.find(end, i);
        if (at == std::string::npos) return false;
        i = at + std::strlen(end);
        return true;
    };
    // Moves i past the '>' that ends a tag or declaration: the first one outside quoted values (and, in
    // a declaration, outside its bracketed internal subset). The last character before it, 0 when the
    // text ends first.
    auto skipTag = [&](bool declaration) {
        char quote = 0;
        char last = 0;
        int brackets = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (declaration && c == '[') {
                ++brackets;
            } else if (declaration && c == ']') {
                if (brackets > 0) --brackets;
            } else if (c == '>' && brackets == 0) {
                ++i;
                return last;
            }
            last = c;
        }
        return '\0';
    };
    while (i < n) {
        std::size_t lt = text.find('<', i);
        if (lt == std::string::npos) break;
        i = lt + 1;
        // the end of a comment, CDATA section or processing instruction is looked for after its start
        if (text.compare(lt, 4, "<!--") == 0) {
            i = lt + 4;
            if (!skipPast("-->")) break;
        } else if (text.compare(lt, 9, "<![CDATA[") == 0) {
            i = lt + 9;
            if (!skipPast("]]>")) break;
        } else if (text.compare(lt, 2, "<?") == 0) {
            i = lt + 2;
            if (!skipPast("?>")) break;
        } else if (text.compare(lt, 2, "<!") == 0) {
            skipTag(true);
        } else if (text.compare(lt, 2, "</") == 0) {
            if (depth > 0) --depth;
            if (!skipPast(">")) break;
        } else {
            // a start tag closes itself when '/' precedes its '>'
            const char last = skipTag(false);
            if (last == '\0') break;
            if (++depth > maxDepth) return false;
            if (last == '/') --depth;
        }
    }
    return true;
}

}  // namespace XmlHelper
