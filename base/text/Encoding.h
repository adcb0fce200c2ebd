#pragma once
// The one place where text changes encoding. Length-based, never fail: invalid input is substituted
// (U+FFFD for UTF-8/UTF-16 faults, "?" for what code page 936 cannot hold), as Windows' converters do.
#include <string>
#include <string_view>

namespace encoding {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Valid UTF-16: every surrogate in a pair. ValidUtf16 replaces each lone surrogate with U+FFFD and keeps
// everything else.
bool IsValidUtf16(std::u16string_view utf16);
std::u16string ValidUtf16(std::u16string_view utf16);

// Appends one code point (at most U+10FFFF, no surrogate), as a surrogate pair above U+FFFF.
void AppendCodePoint(std::u16string& out, char32_t cp);

// UTF-32 is the wide text of libraries built with a 4-byte wchar_t (the 7-Zip engine).
std::u32string Utf16ToUtf32(std::u16string_view utf16);
std::u16string Utf32ToUtf16(std::u32string_view utf32);

// "ANSI" is code page 936 (GBK).
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);

}  // namespace encoding
