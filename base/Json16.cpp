#include "base/Json16.h"

namespace Json16 {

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
