#pragma once
// Conversions between wide text, UTF-8 and ANSI (code page 936), hex text, numbers and booleans, and a
// few text operations. Inputs are zero-terminated; a null input or a failed conversion gives an empty result.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/CString.h"

namespace StringHelper {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with);

std::u16string AnsiToWide(const char* ansi);
std::string WideToAnsi(const char16_t* wide);
std::u16string Utf8ToWide(const char* utf8);
inline std::u16string Utf8ToWide(const std::string& utf8) { return Utf8ToWide(utf8.c_str()); }
std::string WideToUtf8(const char16_t* wide);

CString AnsiToCString(const char* ansi);
CString Utf8ToCString(const char* utf8);
std::string CStringToAnsi(const CString& text);
std::string CStringToUtf8(const CString& text);

// Upper-case hex, high nibble first; writes exactly `count` digits (no terminator).
void BytesToHex(char* out, const unsigned char* bytes, int count);
// The value of one hexadecimal digit, -1 for any other character.
int HexDigitValue(char16_t c);
// Reads `count` digits; with an odd count the text is right-aligned (first digit = low nibble of byte 0).
void HexToBytes(unsigned char* out, const char* hex, int count);

CString IntToCString(int value);
CString Int64ToCString(std::int64_t value);
CString BoolToCString(bool value);
// "true" without regard to case; false for everything else.
bool CStringToBool(const char16_t* text);
// Leading white space and a sign, then digits up to the first other character; 0 for no digits.
// Values beyond 64 bits are clamped.
std::int64_t CStringToInt64(const char16_t* text);

// Reads "%d, %d, ..." as a scanner would: up to `count` numbers separated by commas (blanks around
// them skipped), stopping at the first text that does not fit; values clamped to int. Returns how many
// were read; the rest of `out` is left as it was.
int ScanCommaInts(const CString& text, int* out, int count);

// Appends the texts with the separator between two of them.
void Join(const CString& separator, const std::vector<CString>& texts, CString& output);
// Appends every maximal run of characters that are not separators (empty pieces never appear).
void Split(const CString& separators, const CString& text, std::vector<CString>& output);
// Like Join, each text as an SQL string literal in single quotes (quotes inside are doubled), for the
// value lists of IN clauses.
void JoinQuoted(const CString& separator, const std::list<CString>& texts, CString& output);
// 3 all digits, 2 all ASCII letters, 1 all in U+4E00..U+9FA5, 0 empty, 4 mixed or anything else.
int GetCharClass(const CString& text);
// Position of the pattern in the text, both lower-cased; -1 when absent.
int FindNoCase(const CString& text, const CString& pattern);
// Removes one "\n" at the end.
void TrimTrailingNewline(CString& text);
// Upper-cases, then letters become their telephone keypad digits (ITU-T E.161).
CString ToPhoneKeypadDigits(const CString& text);

}  // namespace StringHelper
