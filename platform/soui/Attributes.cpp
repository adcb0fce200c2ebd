/*
 * Turns attribute text into numbers, flags and lengths. The single-value readers trim blanks and
 * write `out` only on success, so a caller's default survives bad text. ParseIntList reads its
 * items through ParseLength and so takes the same units.
 */
#include "platform/soui/Attributes.h"

#include <cstdlib>

#include "base/StringHelper.h"

namespace SOUI {

bool ParseInt(const SStringW& text, int& out) {
    CString t = text;
    t.Trim();
    std::string s = StringHelper::CStringToUtf8(t);
    if (s.empty()) return false;
    char* end = nullptr;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // Read as 64 bits and allowed up to UINT32_MAX, so "0xFFFFFFFF" is taken and stored as -1.
    // Text left over, as in "12a", fails.
    long long v = hex ? std::strtoll(s.c_str() + 2, &end, 16) : std::strtoll(s.c_str(), &end, 10);
    if (!end || *end || (hex && end == s.c_str() + 2) || v < INT32_MIN || v > UINT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseBool(const SStringW& text, bool& out) {
    CString t = text;
    t.Trim();
    if (t == u"1" || t.CompareNoCase(u"true") == 0 || t.CompareNoCase(u"yes") == 0) {
        out = true;
        return true;
    }
    if (t == u"0" || t.CompareNoCase(u"false") == 0 || t.CompareNoCase(u"no") == 0) {
        out = false;
        return true;
    }
    return false;
}

bool ParseLength(const SStringW& text, SLength& out) {
    CString t = text;
    t.Trim();
    SLength l;
    if (t.Right(2).CompareNoCase(u"dp") == 0) {
        l.dp = true;
        t = t.Left(t.GetLength() - 2);
    } else if (t.Right(2).CompareNoCase(u"px") == 0) {
        t = t.Left(t.GetLength() - 2);
    }
    // Trims again for blanks before the unit, so "12 dp" reads as 12.
    t.Trim();
    std::string s = StringHelper::CStringToUtf8(t);
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (!end || *end || v < -1e6 || v > 1e6) return false;
    l.value = static_cast<float>(v);
    out = l;
    return true;
}

// Stops at the first item that is not a length: "4,x,6" returns 1. Fractions are cut, "2.9" giving
// 2.
int ParseIntList(const SStringW& text, int* out, int max, bool* dp) {
    int n = 0, start = 0;
    CString t = text;
    while (n < max) {
        CString part = t.Tokenize(u",", start);
        if (start < 0) break;
        SLength l;
        if (!ParseLength(part, l)) break;
        out[n] = static_cast<int>(l.value);
        if (dp) dp[n] = l.dp;
        ++n;
    }
    return n;
}

int ScaleValue(int value, int scale) {
    // The product is taken in 64 bits so it cannot overflow. Halves round away from zero: 3 at 150
    // gives (450 + 50) / 100 = 5, and -3 gives -5.
    long long v = static_cast<long long>(value) * scale;
    return static_cast<int>(v >= 0 ? (v + 50) / 100 : (v - 50) / 100);
}

}  // namespace SOUI
