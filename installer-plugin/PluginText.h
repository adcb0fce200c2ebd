#pragma once
// Text helpers of the installer plug-in. Its texts are UTF-16 (char16_t), as the installer's are; the
// Windows part hands them to the system as wchar_t, which is the same 16-bit unit there.
#include <cstdint>
#include <string>
#include <string_view>

namespace instrel {

// ASCII text as UTF-16.
std::u16string Widen(std::string_view ascii);
// UTF-16 as UTF-8 (for test messages and traces); a lone surrogate becomes U+FFFD.
std::string Narrow(std::u16string_view text);
// "%d" of a number.
std::u16string DecimalText(long long value);
// Equal when they differ only in the case of ASCII letters.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
// The whole text as a decimal integer: blanks, an optional sign, then the leading digits; no digits give 0,
// and a value beyond int's range stops at its end.
int ParseNumber(std::u16string_view text);
// `format` with its first "%s" replaced by `value`.
std::u16string FillPlaceholder(std::u16string_view format, std::u16string_view value);

// A byte count as "%.2f %s": divided by 1024 while above 1024, in units from "B" to "PB"; beyond petabytes
// the value stays in "PB".
std::u16string FormatDiskSize(std::uint64_t bytes);

// A GUID's fields, as the system makes them.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0, data3 = 0;
    std::uint8_t data4[8] = {};
};
// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
std::u16string GuidText(const Guid& guid);

}  // namespace instrel
