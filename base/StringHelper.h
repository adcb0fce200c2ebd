#pragma once
// Conversions between wide text, UTF-8 and ANSI (code page 936), and hex text.
// Inputs are zero-terminated; a null input or a failed conversion gives an empty result.
#include <string>

#include "base/CString.h"

namespace StringHelper {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with);

std::u16string AnsiToWide(const char* ansi);
std::string WideToAnsi(const char16_t* wide);
std::u16string Utf8ToWide(const char* utf8);
std::string WideToUtf8(const char16_t* wide);

CString AnsiToCString(const char* ansi);
CString Utf8ToCString(const char* utf8);
std::string CStringToAnsi(const CString& text);
std::string CStringToUtf8(const CString& text);

// Upper-case hex, high nibble first; writes exactly `count` digits (no terminator).
void BytesToHex(char* out, const unsigned char* bytes, int count);
// Reads `count` digits; with an odd count the text is right-aligned (first digit = low nibble of byte 0).
void HexToBytes(unsigned char* out, const char* hex, int count);

}  // namespace StringHelper
