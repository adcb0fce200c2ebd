/*
 * Reads values out of TinyXML trees and screens text on its way into and out of XML. Most readers
 * share Child, TextOf, ReadBool and FirstAttribute, which pass a missing node on as null, so a
 * lookup that finds nothing ends in a default value and not in an error. WithinLimits and
 * HasOnlyXmlChars work on raw text and belong before the parser; the escape and strip functions
 * prepare text to be written. Characters are examined in UTF-8, and the CString versions convert
 * to it and back. No state is kept between calls.
 */
#include "base/xml/XmlHelper.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/StringHelper.h"
#include "xpath/xpath_processor.h"
#include "xpath/xpath_value.h"

namespace XmlHelper {

// Kept in the order of kEscapeSet, whose index picks the name; the "&" in front is added by
// EscapeXmlUtf8. Changing one list means changing both.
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
    // Only the first child counts: text behind a comment or a nested element is not found. The
    // pointer belongs to the tree and lasts no longer than the node.
    return first && first->Type() == TiXmlNode::TINYXML_TEXT ? first->Value() : nullptr;
}

// 1 for "true", 0 for "false", -1 for anything else or no text.
int ReadBool(const char* text) {
    if (!text) return -1;
    if (strcasecmp(text, "true") == 0) return 1;
    if (strcasecmp(text, "false") == 0) return 0;
    // "1", "yes" or "true" with blanks around it are not booleans here and are treated as if no
    // value were there.
    return -1;
}

// Over the children of that name: the first that has the attribute; null when none.
const char* FirstAttribute(const TiXmlNode* node, const char* childName, const char* attributeName) {
    if (!attributeName) return nullptr;
    for (const TiXmlElement* e = Child(node, childName); e; e = e->NextSiblingElement(childName)) {
        // An empty value counts as present here and ends the search, other than in
        // GetChildAttribute.
        if (const char* v = e->Attribute(attributeName)) return v;
    }
    return nullptr;
}

// U+FFFE or U+FFFF (EF BF BE, EF BF BF) starts at byte i.
bool IsNonCharacterAt(std::string_view text, std::size_t i) {
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
           static_cast<unsigned char>(text[i + 1]) == 0xBF && (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
}

// A character reference after its "&#": "x" and hex digits or decimal digits, then ";". False when it
// names a character XML 1.0 does not allow; a text that is no reference at all is not judged here.
bool IsAllowedReference(std::string_view text) {
    const bool hex = !text.empty() && text[0] == 'x';
    std::uint32_t value = 0;
    std::size_t i = hex ? 1 : 0;
    const std::size_t first = i;
    for (; i < text.size() && text[i] != ';'; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return true;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        // Testing after each digit also keeps `value` from overflowing: it enters the next step at
        // no more than 0x10FFFF, and sixteen times that fits 32 bits.
        if (value > 0x10FFFF) return false;
    }
    // No digits, or no ";", is no reference. Of complete ones, "0;" gives 0 and is refused, while
    // "x41;" gives 65 and passes.
    if (i == first || i == text.size()) return true;
    return value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
           (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
}

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF). TinyXML steps over a lead byte's
// whole sequence without looking, so a truncated sequence at the end makes it read past the text.
bool IsValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Comes before the reads of the following bytes: E4 B8 at the end needs two more bytes and
        // has one, so it is refused. The subtraction cannot wrap, as `i` is below `n`.
        if (n - i - 1 < need) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k <= need; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        }
        i += need + 1;
    }
    return true;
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
    // The default comes back as given and need not be 0 or 1, so a caller can pass -1 to recognise
    // a missing value.
    return b < 0 ? defaultValue : b;
}

void GetChildAttribute(const TiXmlNode* node, const char* childName, const char* attributeName, CString& out) {
    out.Empty();
    if (!attributeName) return;
    for (const TiXmlElement* e = Child(node, childName); e; e = e->NextSiblingElement(childName)) {
        const char* v = e->Attribute(attributeName);
        // Empty values are passed over: with an empty one in the first child and "a" in the
        // second, the result is "a".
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
    // -1 tells a missing attribute from a 0, which GetChildAttributeInt cannot; an attribute of -1
    // looks missing too.
    return v ? xpath_atoi(v) : -1;
}

// Reads the first "file" child that has the attribute. Base 10 is fixed, so a leading zero does
// not mean octal, and "12ab" gives 12.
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
        // An attribute that is neither "true" nor "false" does not decide; the next "file" element
        // is asked, so "x" followed by "true" gives true.
        if (b >= 0) return b == 1;
    }
    return false;
}

void GetAttribute(const TiXmlElement* element, const char* attributeName, CString& out) {
    // A null element leaves `out` as it was, while a missing attribute does not stop the
    // assignment. Attribute below starts from a fresh string, so a null element gives an empty one
    // there.
    if (!element) return;
    out = StringHelper::Utf8ToCString(attributeName ? element->Attribute(attributeName) : nullptr);
}

CString Attribute(const TiXmlElement* element, const char* attributeName) {
    CString out;
    GetAttribute(element, attributeName, out);
    return out;
}

CString ChildText(const TiXmlNode* node, const char* childName) {
    CString out;
    GetChildText(node, childName, out);
    return out;
}

bool GetAttributeBool(const TiXmlElement* element, const char* attributeName, bool defaultValue) {
    if (!element || !attributeName) return defaultValue;
    const int b = ReadBool(element->Attribute(attributeName));
    return b < 0 ? defaultValue : b == 1;
}

std::string EscapeXmlUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : StripControlCharsUtf8(text)) {
        // strchr also finds the closing zero of kEscapeSet, at index 5, one past the names; hence
        // the test of `c`. An "&" is at index 0 and becomes "&amp;", also when it already starts
        // an entity, so text must be escaped once only.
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

bool WithinLimits(std::string_view text, std::size_t maxDepth, std::size_t maxBytes, std::size_t maxAttributes) {
    if (text.size() > maxBytes || !IsValidUtf8(text)) return false;
    constexpr std::size_t npos = std::string_view::npos;
    const std::size_t n = text.size();
    std::size_t depth = 0;
    std::size_t i = 0;
    // Skips past `terminator` searched from `from`; false when the text ends first (nothing after an
    // unterminated node can nest).
    auto skipTo = [&](std::size_t from, std::string_view terminator) {
        const std::size_t end = text.find(terminator, from);
        if (end == npos) return false;
        i = end + terminator.size();
        return true;
    };
    while ((i = text.find('<', i)) != npos) {
        const std::size_t lt = i++;
        if (text.compare(lt, 4, "<!--") == 0) {
            if (!skipTo(lt + 4, "-->")) return true;
            continue;
        }
        if (text.compare(lt, 9, "<![CDATA[") == 0) {
            if (!skipTo(lt + 9, "]]>")) return true;
            continue;
        }
        const unsigned char c = i < n ? static_cast<unsigned char>(text[i]) : 0;
        if (c == '/') {
            // Closing names are not compared with the opening ones; the test keeps surplus closing
            // tags from wrapping the unsigned depth.
            if (depth > 0) --depth;
            if (!skipTo(i, ">")) return true;
            continue;
        }
        // TinyXML's test for an element: an ASCII letter, "_" or any byte from 127 up.
        const bool element = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 127;
        if (!element) {
            if (!skipTo(i, ">")) return true;
            continue;
        }
        // A start tag: up to the ">" outside quotes; every attribute needs one "=" outside quotes.
        char quote = 0;
        std::size_t attributes = 0;
        std::size_t j = i;
        // A ">" or "=" inside quotes is part of a value: a="x>y=z" counts as one attribute and
        // does not end the tag.
        for (; j < n; ++j) {
            const char ch = text[j];
            if (quote) {
                if (ch == quote) quote = 0;
            } else if (ch == '\'' || ch == '"') {
                quote = ch;
            } else if (ch == '=') {
                if (++attributes > maxAttributes) return false;
            } else if (ch == '>') {
                break;
            }
        }
        // An unterminated start tag still becomes an element before the parser fails.
        if (j >= n) return depth + 1 <= maxDepth;
        i = j + 1;
        // Checked before the empty-element test, so with maxDepth 2 even an empty element inside
        // the second level is refused.
        if (depth + 1 > maxDepth) return false;
        if (text[j - 1] != '/') ++depth;  // an empty element ends here
    }
    return true;
}

void StripControlChars(const CString& text, CString& out) {
    out = StringHelper::Utf8ToCString(StripControlCharsUtf8(StringHelper::CStringToUtf8(text)).c_str());
}

std::string StripControlCharsUtf8(std::string_view utf8) {
    std::string kept;
    kept.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        // Bytes of multi-byte characters are 0x80 or above, so this byte test hits real control
        // characters only; 0x7F is kept.
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
        if (IsNonCharacterAt(utf8, i)) {
            i += 2;
            continue;
        }
        kept += utf8[i];
    }
    return kept;
}

bool HasOnlyXmlChars(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || IsNonCharacterAt(utf8, i)) return false;
        // A reference would bring in the forbidden character only after parsing, so it is looked
        // at here; StripControlCharsUtf8 leaves references alone. Text ending right at "&#" is not
        // judged.
        if (b == '&' && i + 2 < utf8.size() && utf8[i + 1] == '#' && !IsAllowedReference(utf8.substr(i + 2))) {
            return false;
        }
    }
    return true;
}

}  // namespace XmlHelper
