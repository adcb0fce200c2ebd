#include "base/Json16.h"

#include "base/StringHelper.h"

namespace Json16 {

namespace {

// The value of "\uXXXX" starting at i (the backslash), or -1.
int EscapedUnit(std::u16string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != u'\\' || text[i + 1] != u'u') return -1;
    int value = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = StringHelper::HexDigitValue(text[k]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// RapidJSON asserts (instead of failing) on an escaped low surrogate that no escaped high surrogate
// precedes; such a text is refused before it gets there.
bool HasLoneLowSurrogateEscape(std::u16string_view text) {
    bool inString = false;
    bool afterHigh = false;  // the previous token was an escaped high surrogate
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (!inString) {
            inString = c == u'"';
            continue;
        }
        if (c == u'"') {
            inString = false;
            afterHigh = false;
        } else if (c == u'\\') {
            const int unit = EscapedUnit(text, i);
            if (unit >= 0xDC00 && unit <= 0xDFFF && !afterHigh) return true;
            afterHigh = unit >= 0xD800 && unit <= 0xDBFF;
            i += unit >= 0 ? 5 : 1;
        } else {
            afterHigh = false;
        }
    }
    return false;
}

}  // namespace

bool WithinLimits(std::u16string_view text, std::size_t maxDepth, std::size_t maxChars) {
    if (text.size() > maxChars) return false;
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (inString) {
            if (c == u'\\') ++i;  // the escaped unit cannot end the string
            else if (c == u'"') inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            if (++depth > maxDepth) return false;
        } else if ((c == u']' || c == u'}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

int Parse(Document& doc, const CString& text) {
    if (!WithinLimits(text.View())) return rapidjson::kParseErrorTermination;
    // A zero unit would end the text early: JSON never holds one unescaped.
    if (text.View().find(u'\0') != std::u16string_view::npos) return rapidjson::kParseErrorUnspecificSyntaxError;
    if (HasLoneLowSurrogateEscape(text.View())) return rapidjson::kParseErrorStringUnicodeSurrogateInvalid;
    doc.Parse(text.GetString());
    return doc.HasParseError() ? static_cast<int>(doc.GetParseError()) : 0;
}

CString GetString(const Value& value) {
    if (!value.IsString()) return CString();
    return CString(value.GetString(), static_cast<int>(value.GetStringLength()));
}

CString ToCString(const Buffer& buffer) {
    return CString(buffer.GetString(), static_cast<int>(buffer.GetSize() / sizeof(Buffer::Ch)));
}

}  // namespace Json16
