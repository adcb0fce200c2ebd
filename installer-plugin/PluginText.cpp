/*
 * Converts and compares the texts that pass between the script, the dialog and the system. Strings
 * are UTF-16 throughout; numbers, sizes and GUIDs are formatted with snprintf as ASCII and then
 * widened. The functions keep no state, so they can be called in any order.
 */
#include "installer-plugin/PluginText.h"

#include <climits>
#include <cstdio>

namespace instrel {

// Each byte becomes one UTF-16 unit without decoding, so UTF-8 beyond ASCII must not be passed
// here.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Narrow(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate pair becomes one code point, and `++i` consumes its second half: D83D DE00
        // gives 0x1F600, written as F0 9F 98 80. A half without its partner becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string DecimalText(long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", value);
    return Widen(buffer);
}

namespace {
char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
}  // namespace

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    // Equal lengths let the loop index both texts by `i`; only A to Z are folded, independent of
    // the locale.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

int ParseNumber(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Capping at INT_MAX + 1 on every digit keeps long input from overflowing, yet leaves room
        // for INT_MIN: "-9999999999" gives -2147483648, and without the sign 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::u16string FillPlaceholder(std::u16string_view format, std::u16string_view value) {
    std::u16string out(format);
    const std::size_t at = out.find(u"%s");
    // Only the first %s is replaced, and a %s inside `value` stays as it is.
    if (at != std::u16string::npos) out.replace(at, 2, value);
    return out;
}

std::u16string FormatDiskSize(std::uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    constexpr std::size_t kLastUnit = sizeof kUnits / sizeof kUnits[0] - 1;
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Exactly 1024 stays in its unit: 1024 gives "1024.00 B", 1536 gives "1.50 KB". Sizes beyond
    // the last unit stay in PB.
    while (value > 1024 && unit < kLastUnit) {
        value /= 1024;
        ++unit;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f %s", value, kUnits[unit]);
    return Widen(buffer);
}

std::u16string GuidText(const Guid& g) {
    char buffer[48];
    // Writes 36 characters in upper-case hex, without braces.
    std::snprintf(buffer, sizeof buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return Widen(buffer);
}

}  // namespace instrel
