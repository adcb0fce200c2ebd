#pragma once
// Small readers of TinyXML replies and pushes, and the escaping of text placed into XML.
//
// Texts come out of the tree as UTF-8 and are handed out as CString. A "child" is the first child
// element with the given tag (exact, case-sensitive); its text is the value of its first child node when
// that node is a text node (CDATA included), and it has none otherwise. "true" and "false" are compared
// without regard to case. Numbers are read as C atoi reads them: a leading decimal number, the rest
// ignored, 0 when there is none. Nothing here throws or keeps state; a null node gives the empty text,
// 0, -1 or the default as each function says.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/CString.h"

class TiXmlElement;
class TiXmlNode;

namespace XmlHelper {

// visit(child) for each child element `name` of the element, in order; nothing for a null element.
template <class Element, class Visit>
void ForEachChild(const Element* element, const char* name, Visit&& visit) {
    for (const Element* c = element ? element->FirstChildElement(name) : nullptr; c; c = c->NextSiblingElement(name))
        visit(*c);
}

// The entity tails written for &, <, >, ' and " (in that order) after the ampersand.
extern const std::array<const char*, 5> EntityNames;

// The string form of the XPath expression evaluated on the node; a null node empties out.
void XPathString(const TiXmlNode* node, const char* expression, CString& out);
// "/downloadedChatRoomShared/chatRoomShared/@downloadCount" as an int; 0 for a null node.
int GetChildDownloadCount(const TiXmlNode* node);

void GetChildText(const TiXmlNode* node, const char* childName, CString& out);
int GetChildInt(const TiXmlNode* node, const char* childName);
bool GetChildBool(const TiXmlNode* node, const char* childName, bool defaultValue);
int GetChildBoolInt(const TiXmlNode* node, const char* childName, int defaultValue);

// Over the children of that name in order: the first non-empty value of the attribute (out is emptied
// first, and stays empty when none has one).
void GetChildAttribute(const TiXmlNode* node, const char* childName, const char* attributeName, CString& out);
// Over the children of that name in order: the attribute of the first child that has it, even empty;
// 0 (GetChildAttributeInt) or -1 (FindChildAttributeInt) when none has it.
int GetChildAttributeInt(const TiXmlNode* node, const char* childName, const char* attributeName);
int FindChildAttributeInt(const TiXmlNode* node, const char* childName, const char* attributeName);

// Over the "file" children in order: the attribute of the first that has it, as a signed 64-bit number
// (0 when none has it or it does not start with a number).
std::int64_t GetFileAttributeInt64(const TiXmlNode* node, const char* attributeName);
// Over the "file" children in order: the first whose attribute reads "true" or "false" decides; false
// when none does.
bool GetFileAttributeBool(const TiXmlNode* node, const char* attributeName);

// The attribute's value, empty when absent; a null element leaves out unchanged.
void GetAttribute(const TiXmlElement* element, const char* attributeName, CString& out);
bool GetAttributeBool(const TiXmlElement* element, const char* attributeName, bool defaultValue);
// The value forms of GetAttribute and GetChildText: empty for a null element or node too.
CString Attribute(const TiXmlElement* element, const char* attributeName);
CString ChildText(const TiXmlNode* node, const char* childName);

// &, <, >, ' and " written as entities, the characters XML cannot carry removed (StripControlChars);
// every other character unchanged. Escaping twice escapes the ampersands again.
CString EscapeXml(const CString& text);
std::string EscapeXmlUtf8(const std::string& text);

// Limits on an XML text from outside, checked before TinyXML parses it: TinyXML recurses once per level
// of element nesting, looks up every new attribute among those already read (quadratic time), and
// steps over a UTF-8 lead byte's whole sequence unchecked (reading past the end of a text that stops
// inside one), so each can be driven by a hostile text. Defaults for stanzas and fragments.
constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxBytes = 1 << 20;
constexpr std::size_t kMaxAttributes = 256;
// Linear passes without recursion: false when the text is longer than maxBytes, is not valid UTF-8,
// nests elements deeper than maxDepth (the root is level 1; an empty element is a level too), or gives
// an element more than maxAttributes attributes. Comments and CDATA end at
// their first terminator; declarations, processing instructions and other "<!" or "<?" nodes end at
// their first ">" (never later than a parser ends them, so what follows is counted, not skipped);
// quoted attribute values may hold ">" and "/". A "<" that cannot start a name opens no element, as in
// TinyXML. Malformed texts may pass: the count is an upper bound of what a parser would nest, and the
// parser reports their errors.
bool WithinLimits(std::string_view text, std::size_t maxDepth = kMaxDepth, std::size_t maxBytes = kMaxBytes,
                  std::size_t maxAttributes = kMaxAttributes);

// Removes the characters XML 1.0 cannot carry, which end an XMPP stream that holds them: the controls
// 00 to 08, 0B, 0C, 0E to 1F and the non-characters FFFE and FFFF (tab, line feed and carriage return
// stay). A lone surrogate of a wide text becomes U+FFFD on the way to UTF-8.
void StripControlChars(const CString& text, CString& out);
std::string StripControlCharsUtf8(std::string_view utf8);
// Whether a UTF-8 text holds only characters XML 1.0 allows, written out or as a character reference
// ("&#1;" and "&#xFFFE;" are refused as the characters themselves are). Other XML faults pass.
bool HasOnlyXmlChars(std::string_view utf8);

}  // namespace XmlHelper
