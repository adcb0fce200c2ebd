#include "base/StringHelper.h"

#include "base/Encoding.h"

namespace StringHelper {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    std::size_t pos = text.find(what);
    while (pos != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos = text.find(what, pos + with.size());
    }
}

std::u16string AnsiToWide(const char* ansi) { return ansi ? encoding::AnsiToUtf16(ansi) : std::u16string(); }
std::string WideToAnsi(const char16_t* wide) { return wide ? encoding::Utf16ToAnsi(wide) : std::string(); }
std::u16string Utf8ToWide(const char* utf8) { return utf8 ? encoding::Utf8ToUtf16(utf8) : std::u16string(); }
std::string WideToUtf8(const char16_t* wide) { return wide ? encoding::Utf16ToUtf8(wide) : std::string(); }

CString AnsiToCString(const char* ansi) { return CString(AnsiToWide(ansi)); }
CString Utf8ToCString(const char* utf8) { return CString(Utf8ToWide(utf8)); }
// The CString may hold a zero unit in the middle; like the zero-terminated original, stop there.
std::string CStringToAnsi(const CString& text) { return WideToAnsi(text.GetString()); }
std::string CStringToUtf8(const CString& text) { return WideToUtf8(text.GetString()); }

void BytesToHex(char* out, const unsigned char* bytes, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        unsigned char b = bytes[i / 2];
        out[i] = kDigits[(i % 2 == 0) ? (b >> 4) : (b & 0x0F)];
    }
}

void HexToBytes(unsigned char* out, const char* hex, int count) {
    if (count <= 0) return;
    out[0] = 0;
    auto nibble = [](char c) -> unsigned char {
        if (c == ' ') return 0;
        unsigned char v = static_cast<unsigned char>(c) & 0x0F;
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) v += 9;
        return v & 0x0F;
    };
    // With an odd count the first digit stands alone as the low nibble of byte 0.
    int shift = count % 2;
    for (int i = 0; i < count; ++i) {
        int pos = i + shift;  // position in the right-aligned, even-length digit string
        unsigned char v = nibble(hex[i]);
        unsigned char& b = out[pos / 2];
        if (pos % 2 == 0) b = static_cast<unsigned char>(v << 4);
        else b = static_cast<unsigned char>(b | v);
    }
}

}  // namespace StringHelper
