/*
 * Gathers stateless helpers for text, hex, number and list handling. The four basic conversions
 * turn a null pointer into an empty text and leave the encoding work to the encoding functions;
 * the CString versions are built on them and share that guard. The number readers clamp rather
 * than wrap. Join, Split and JoinQuoted append to the output they are given, so a caller wanting
 * only the new content must pass it in empty.
 */
#include "base/StringHelper.h"

#include <algorithm>
#include <climits>


#include "base/text/Encoding.h"

namespace StringHelper {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // An empty pattern is found at each position, so the loop below would not end.
    if (what.empty()) return;
    std::size_t pos = text.find(what);
    while (pos != std::string::npos) {
        text.replace(pos, what.size(), with);
        // The search resumes behind the inserted text, so replacing "a" with "aa" neither loops
        // nor replaces its own result.
        pos = text.find(what, pos + with.size());
    }
}

std::u16string AnsiToWide(const char* ansi) { return ansi ? encoding::AnsiToUtf16(ansi) : std::u16string(); }
std::string WideToAnsi(const char16_t* wide) { return wide ? encoding::Utf16ToAnsi(wide) : std::string(); }
std::u16string Utf8ToWide(const char* utf8) { return utf8 ? encoding::Utf8ToUtf16(utf8) : std::u16string(); }
std::string WideToUtf8(const char16_t* wide) { return wide ? encoding::Utf16ToUtf8(wide) : std::string(); }

CString AnsiToCString(const char* ansi) { return CString(AnsiToWide(ansi)); }
CString Utf8ToCString(const char* utf8) { return CString(Utf8ToWide(utf8)); }
// The CString may hold a zero unit in the middle; it is read as zero-terminated text, so conversion stops there.
std::string CStringToAnsi(const CString& text) { return WideToAnsi(text.GetString()); }
std::string CStringToUtf8(const CString& text) { return WideToUtf8(text.GetString()); }

// Here `count` is in digits, not bytes: 3F A0 with a count of 3 gives "3FA". The output needs room
// for `count` characters.
void BytesToHex(char* out, const unsigned char* bytes, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        unsigned char b = bytes[i / 2];
        out[i] = kDigits[(i % 2 == 0) ? (b >> 4) : (b & 0x0F)];
    }
}

int HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// "ABC" gives the bytes 0A BC, so `out` needs (count + 1) / 2 bytes.
void HexToBytes(unsigned char* out, const char* hex, int count) {
    if (count <= 0) return;
    // With an odd count byte 0 is only OR-ed into, never assigned, so it must start at zero.
    out[0] = 0;
    auto nibble = [](char c) -> unsigned char {
        if (c == ' ') return 0;
        // The low four bits of "0" to "9" are the digit itself; those of "A" and "a" are 1, so
        // adding 9 gives 10.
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
        // The high nibble assigns the whole byte and so clears what the buffer held; the low
        // nibble must come second.
        if (pos % 2 == 0) b = static_cast<unsigned char>(v << 4);
        else b = static_cast<unsigned char>(b | v);
    }
}

CString IntToCString(int value) { return CString(FormatW(u"%d", value)); }

CString Int64ToCString(std::int64_t value) { return CString(FormatW(u"%I64d", value)); }

CString BoolToCString(bool value) { return value ? CString(u"true") : CString(u"false"); }

bool CStringToBool(const char16_t* text) { return text && CString(text).CompareNoCase(u"true") == 0; }

std::int64_t CStringToInt64(const char16_t* text) {
    if (!text) return 0;
    const char16_t* p = text;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    // Accumulate as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    bool overflow = false;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        int digit = *p - u'0';
        // Tested before multiplying, because signed overflow is undefined. With
        // -922337203685477580 gathered, a digit 8 still fits and gives INT64_MIN, while a 9 sets
        // the flag.
        if (value < (INT64_MIN + digit) / 10) overflow = true;
        else value = value * 10 - digit;
    }
    if (overflow) return negative ? INT64_MIN : INT64_MAX;
    if (negative) return value;
    // The text 9223372036854775808 arrives here as INT64_MIN, which has no positive counterpart
    // and cannot be negated.
    return value == INT64_MIN ? INT64_MAX : -value;
}

// "1, 2, x" with a count of 3 stores 1 and 2 and returns 2; "4 5" returns 1, since a comma must
// follow a number before the next is read.
int ScanCommaInts(const CString& text, int* out, int count) {
    const std::u16string& s = text.Str();
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    };
    for (int n = 0; n < count; ++n) {
        blanks();
        const bool negative = i < s.size() && s[i] == u'-';
        if (negative || (i < s.size() && s[i] == u'+')) ++i;
        if (i >= s.size() || s[i] < u'0' || s[i] > u'9') return n;
        // Capping at 2^31 on each digit keeps the product far from overflow however long the
        // number is. The cap is the magnitude of the lowest int, so a negative number can reach
        // it, while a positive one is cut to 2^31 - 1.
        long long value = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') value = std::min(value * 10 + (s[i++] - u'0'), 1LL << 31);
        out[n] = static_cast<int>(negative ? -value : std::min(value, (1LL << 31) - 1));
        blanks();
        if (i >= s.size() || s[i] != u',') return n + 1;
        ++i;
    }
    return count;
}

void Join(const CString& separator, const std::vector<CString>& texts, CString& output) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // No separator goes before the first text, even when the output already holds something.
        if (i) output += separator;
        output += texts[i];
    }
}

void Split(const CString& separators, const CString& text, std::vector<CString>& output) {
    int start = -1;
    // The loop runs one step past the last character so that the end of the text closes the last
    // run. Split at ",", the text ",a,,b" gives "a" and "b".
    for (int i = 0; i <= text.GetLength(); ++i) {
        bool sep = i == text.GetLength() || separators.Find(text[i]) >= 0;
        if (sep && start >= 0) {
            output.push_back(text.Mid(start, i - start));
            start = -1;
        } else if (!sep && start < 0) {
            start = i;
        }
    }
}

// With "," as separator, the texts a and b'c give 'a','b''c'. An empty list appends nothing, not
// even a pair of quotes.
void JoinQuoted(const CString& separator, const std::list<CString>& texts, CString& output) {
    bool first = true;
    for (const CString& t : texts) {
        if (!first) output += separator;
        first = false;
        CString escaped = t;
        escaped.Replace(u"'", u"''");  // a quote inside a value must not end the literal
        output += u'\'';
        output += escaped;
        output += u'\'';
    }
}

int GetCharClass(const CString& text) {
    auto classOf = [](char16_t c) {
        if (c >= u'0' && c <= u'9') return 3;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return 2;
        if (c >= 0x4E00 && c <= 0x9FA5) return 1;
        return 4;
    };
    if (text.IsEmpty()) return 0;
    int first = classOf(text[0]);
    // Class 4 is no uniform class: a text of nothing but punctuation is 4 as well, so the rest
    // need not be looked at.
    if (first == 4) return 4;
    for (int i = 1; i < text.GetLength(); ++i)
        if (classOf(text[i]) != first) return 4;
    return first;
}

int FindNoCase(const CString& text, const CString& pattern) {
    // MakeLower changes its object, so copies are lowered and the arguments stay as they are.
    CString t = text, p = pattern;
    return t.MakeLower().Find(p.MakeLower());
}

void TrimTrailingNewline(CString& text) {
    // A "\r" in front of the line feed stays.
    if (!text.IsEmpty() && text[text.GetLength() - 1] == u'\n') text.Delete(text.GetLength() - 1);
}

// "Call 1" gives "2255 1": characters outside A to Z after upper-casing keep their place, so the
// length suits a position-by-position match.
CString ToPhoneKeypadDigits(const CString& text) {
    static const char kKeys[] = "22233344455566677778889999";  // A..Z
    CString out = text;
    out.MakeUpper();
    for (int i = 0; i < out.GetLength(); ++i)
        if (out[i] >= u'A' && out[i] <= u'Z') out.SetAt(i, static_cast<char16_t>(kKeys[out[i] - u'A']));
    return out;
}

}  // namespace StringHelper
