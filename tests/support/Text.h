#pragma once
// The tests' crossings between UTF-8 and the client's UTF-16 text.
#include <ostream>
#include <string>

#include "base/CString.h"
#include "base/StringHelper.h"

// UTF-8 of a wide text.
inline std::string U(const CString& text) { return StringHelper::CStringToUtf8(text); }
// GoogleTest shows a wide text as its UTF-8.
inline void PrintTo(const CString& text, std::ostream* os) { *os << '"' << StringHelper::CStringToUtf8(text) << '"'; }
// The wide text of UTF-8.
inline CString W(const std::string& utf8) { return StringHelper::Utf8ToCString(utf8.c_str()); }
// The bytes as lower-case hexadecimal digits, for texts in one-word answer lines.
inline std::string HexText(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
