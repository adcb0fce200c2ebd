/*
 * Formats printf-style text from an array of typed arguments, for UTF-16 and narrow output alike.
 * FormatWide and FormatNarrow both run FormatImpl, which copies plain text, reads each conversion
 * into a Spec and passes it with the next argument to the formatter for its kind. Each Arg carries
 * its own kind, so a specifier that does not fit its argument converts it or falls back to zero or
 * empty text instead of misreading memory. Integers, characters and strings get their padding from
 * Justify; floating-point values leave it to snprintf.
 */
#include "base/Format.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/text/Encoding.h"

namespace fmtdetail {
namespace {

// Widths beyond this are cut so a hostile format cannot ask for gigabytes.
constexpr int kMaxWidth = 100000;

// Widths as the length modifiers give them. The integer readers tell apart just Char, Short and
// the two 64-bit cases, and treat the others as 32 bits. Long is among those, as on Windows, so
// "%ld" shows 32 bits.
enum class Size { Default, Char, Short, Long, LongLong, Size64, Int32, Wide, Narrow, LongDouble };

// One parsed conversion. Width 0 means no minimum, and precision -1 means none was given, which
// differs from an explicit 0. `left` and `zero` may both be set; Justify then lets `left` win.
struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    Size size = Size::Default;
    char conv = 0;
};

// Text in the output's own width.
std::u16string ToOutWidth(const Arg& a, const char16_t*) {
    if (a.kind == Arg::Kind::WStr) {
        auto* p = static_cast<const char16_t*>(a.p);
        if (!p) return u"(null)";
        return a.len == std::u16string_view::npos ? std::u16string(p) : std::u16string(p, a.len);
    }
    auto* p = static_cast<const char*>(a.p);
    if (!p) return u"(null)";
    std::string_view v = a.len == std::string_view::npos ? std::string_view(p) : std::string_view(p, a.len);
    return encoding::AnsiToUtf16(v);
}

// The unnamed pointer just selects the overload by output type, and its value is not used. A
// length of npos means the text ends at a zero; with any other length, zeros inside the text are
// kept.
std::string ToOutWidth(const Arg& a, const char*) {
    if (a.kind == Arg::Kind::NStr) {
        auto* p = static_cast<const char*>(a.p);
        if (!p) return "(null)";
        return a.len == std::string_view::npos ? std::string(p) : std::string(p, a.len);
    }
    auto* p = static_cast<const char16_t*>(a.p);
    if (!p) return "(null)";
    std::u16string_view v = a.len == std::u16string_view::npos ? std::u16string_view(p) : std::u16string_view(p, a.len);
    return encoding::Utf16ToAnsi(v);
}

template <class C>
void Justify(std::basic_string<C>& out, const std::basic_string<C>& body, const Spec& sp, bool zeroAllowed,
             std::size_t signLen) {
    std::size_t w = sp.width > 0 ? static_cast<std::size_t>(sp.width) : 0;
    if (body.size() >= w) {
        out += body;
        return;
    }
    std::size_t pad = w - body.size();
    if (sp.left) {
        out += body;
        out.append(pad, C(' '));
    } else if (sp.zero && zeroAllowed) {
        // Zeros go between the sign or prefix and the digits. "%08d" of -42 has a body of 3 units
        // and a signLen of 1, so "-", five zeros and "42" make "-0000042".
        out.append(body, 0, signLen);
        out.append(pad, C('0'));
        out.append(body, signLen, std::basic_string<C>::npos);
    } else {
        out.append(pad, C(' '));
        out += body;
    }
}

// The value is gathered in 64 bits and then cut to the size asked for: 5000000000 under "%d"
// becomes 705032704, while "%lld" shows it whole. Kinds without a number give 0.
std::int64_t SignedValue(const Arg& a, Size size) {
    std::int64_t v = 0;
    switch (a.kind) {
        case Arg::Kind::Int: v = a.i; break;
        case Arg::Kind::UInt: v = static_cast<std::int64_t>(a.u); break;
        case Arg::Kind::Double: v = static_cast<std::int64_t>(a.d); break;
        case Arg::Kind::Ptr: return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(a.p));
        default: return 0;
    }
    switch (size) {
        case Size::Char: return static_cast<signed char>(v);
        case Size::Short: return static_cast<short>(v);
        case Size::LongLong:
        case Size::Size64: return v;
        default: return static_cast<std::int32_t>(v);
    }
}

std::uint64_t UnsignedValue(const Arg& a, Size size) {
    std::uint64_t v = 0;
    switch (a.kind) {
        case Arg::Kind::Int: v = static_cast<std::uint64_t>(a.i); break;
        case Arg::Kind::UInt: v = a.u; break;
        // Goes through the signed type because converting a negative double straight to unsigned
        // is undefined. -1.0 under "%u" becomes 4294967295.
        case Arg::Kind::Double: v = static_cast<std::uint64_t>(static_cast<std::int64_t>(a.d)); break;
        // Pointers keep their full width: "%08x" of a 64-bit address shows all of it, not the low half.
        case Arg::Kind::Ptr: return reinterpret_cast<std::uintptr_t>(a.p);
        default: return 0;
    }
    switch (size) {
        case Size::Char: return static_cast<unsigned char>(v);
        case Size::Short: return static_cast<unsigned short>(v);
        case Size::LongLong:
        case Size::Size64: return v;
        default: return static_cast<std::uint32_t>(v);
    }
}

template <class C>
void FormatInteger(std::basic_string<C>& out, const Spec& sp, const Arg& a) {
    bool isSigned = sp.conv == 'd' || sp.conv == 'i';
    bool negative = false;
    std::uint64_t mag;
    if (isSigned) {
        std::int64_t v = SignedValue(a, sp.size);
        negative = v < 0;
        // Negates in unsigned arithmetic, where the lowest 64-bit value has a magnitude; negating
        // it as signed would overflow.
        mag = negative ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
    } else {
        mag = UnsignedValue(a, sp.size);
    }
    unsigned base = 10;
    const char* digits = "0123456789abcdef";
    if (sp.conv == 'o') base = 8;
    if (sp.conv == 'x' || sp.conv == 'p') base = 16;
    if (sp.conv == 'X') {
        base = 16;
        digits = "0123456789ABCDEF";
    }
    // Digits are stored lowest first and read back in reverse. Base 8 needs the most, 22 for 64
    // bits, so the buffer is ample.
    char buf[72];
    int n = 0;
    std::uint64_t m = mag;
    while (m) {
        buf[n++] = digits[m % base];
        m /= base;
    }
    std::basic_string<C> num;
    // Precision is the least number of digits: "%.5d" of 42 gives "00042". Zero yields no digits
    // in the loop above, so the default of 1 supplies its "0", while "%.0d" of zero prints
    // nothing.
    int minDigits = sp.precision >= 0 ? sp.precision : 1;
    for (int k = n; k < minDigits; ++k) num.push_back(C('0'));
    for (int k = n - 1; k >= 0; --k) num.push_back(C(buf[k]));
    // A leading zero is added just when none is there: 8 under "%#o" goes from "10" to "010", and
    // "%#.3o" leaves its "010" as it is.
    if (sp.alt && sp.conv == 'o' && (num.empty() || num[0] != C('0'))) num.insert(num.begin(), C('0'));

    std::basic_string<C> prefix;
    if (isSigned) {
        if (negative) prefix.push_back(C('-'));
        else if (sp.plus) prefix.push_back(C('+'));
        else if (sp.space) prefix.push_back(C(' '));
    }
    if (sp.alt && mag != 0 && (sp.conv == 'x' || sp.conv == 'X')) {
        prefix.push_back(C('0'));
        prefix.push_back(C(sp.conv));
    }
    // A given precision turns zero padding off, as in C: "%08.3d" of 7 is "007" after five blanks.
    // The prefix length keeps the padding behind "0x", so "%#06x" of 255 gives "0x00ff".
    Justify(out, prefix + num, sp, sp.precision < 0, prefix.size());
}

template <class C>
void FormatFloat(std::basic_string<C>& out, const Spec& sp, const Arg& a) {
    double d = 0;
    if (a.kind == Arg::Kind::Double) d = a.d;
    else if (a.kind == Arg::Kind::Int) d = static_cast<double>(a.i);
    else if (a.kind == Arg::Kind::UInt) d = static_cast<double>(a.u);
    // Rebuilds a small format for snprintf. Width and precision are passed as "*" arguments, so
    // the text stays short however large the numbers are.
    char f[32];
    int k = 0;
    f[k++] = '%';
    if (sp.left) f[k++] = '-';
    if (sp.plus) f[k++] = '+';
    if (sp.space) f[k++] = ' ';
    if (sp.alt) f[k++] = '#';
    if (sp.zero) f[k++] = '0';
    f[k++] = '*';
    f[k++] = '.';
    f[k++] = '*';
    f[k++] = sp.conv;
    f[k] = 0;
    char buf[512];
    // No precision means 6, as in C. Both limits keep ordinary results within the buffer, but a
    // huge value can still exceed it: 1e300 under "%.300f" needs over 600 characters.
    int prec = sp.precision < 0 ? 6 : (sp.precision > 300 ? 300 : sp.precision);
    int width = sp.width > 400 ? 400 : sp.width;
    int len = std::snprintf(buf, sizeof buf, f, width, prec, d);
    if (len < 0) return;
    // snprintf returns the full length wanted, so a longer result is cut to the 511 characters
    // really stored.
    if (len >= static_cast<int>(sizeof buf)) len = sizeof buf - 1;
    for (int i = 0; i < len; ++i) out.push_back(C(static_cast<unsigned char>(buf[i])));
}

template <class C>
void FormatChar(std::basic_string<C>& out, const Spec& sp, const Arg& a, bool wideChar) {
    // An argument that is not an integer counts as 0 and produces a zero character.
    std::uint32_t v = a.kind == Arg::Kind::Int ? static_cast<std::uint32_t>(a.i)
                      : a.kind == Arg::Kind::UInt ? static_cast<std::uint32_t>(a.u)
                                                  : 0;
    std::basic_string<C> body;
    if constexpr (sizeof(C) == 2) {
        if (wideChar) {
            body.push_back(static_cast<C>(v & 0xFFFF));
        } else {
            char b = static_cast<char>(v & 0xFF);
            // A narrow character for wide output is decoded as one ANSI byte, so values above 0x7F
            // follow that encoding instead of being widened as they are.
            body = encoding::AnsiToUtf16(std::string_view(&b, 1));
        }
    } else {
        if (wideChar) {
            char16_t w = static_cast<char16_t>(v & 0xFFFF);
            body = encoding::Utf16ToAnsi(std::u16string_view(&w, 1));
        } else {
            body.push_back(static_cast<C>(v & 0xFF));
        }
    }
    Spec s = sp;
    s.zero = false;
    Justify(out, body, s, false, 0);
}

template <class C>
void FormatString(std::basic_string<C>& out, const Spec& sp, const Arg& a) {
    std::basic_string<C> body;
    // Other kinds of argument leave the body empty, so a number under "%s" prints just its
    // padding. A plain null pointer is shown as "(null)", like a null string.
    if (a.kind == Arg::Kind::WStr || a.kind == Arg::Kind::NStr) body = ToOutWidth(a, static_cast<const C*>(nullptr));
    else if (a.kind == Arg::Kind::Ptr && a.p == nullptr) body = ToOutWidth(WideArg(nullptr), static_cast<const C*>(nullptr));
    // Precision is applied after conversion and counts units of the output. It also cuts the null
    // text: "%.3s" of a null string gives "(nu".
    if (sp.precision >= 0 && body.size() > static_cast<std::size_t>(sp.precision)) body.resize(sp.precision);
    Justify(out, body, sp, true, 0);
}

template <class C>
std::basic_string<C> FormatImpl(const C* fmt, const Arg* args, std::size_t count) {
    std::basic_string<C> out;
    if (!fmt) return out;
    std::size_t next = 0;
    // Hands out arguments in order. Past the end it returns an empty Arg, so a format with too
    // many conversions does not read beyond the array.
    auto take = [&]() -> const Arg& {
        static const Arg none;
        return next < count ? args[next++] : (next++, none);
    };
    auto takeInt = [&]() -> int {
        const Arg& a = take();
        if (a.kind == Arg::Kind::Int) return static_cast<int>(a.i);
        if (a.kind == Arg::Kind::UInt) return static_cast<int>(a.u);
        return 0;
    };
    const bool wideFormat = sizeof(C) == 2;
    for (const C* p = fmt; *p;) {
        if (*p != C('%')) {
            out.push_back(*p++);
            continue;
        }
        // Kept so that a conversion that is cut short or unknown can be copied to the output as
        // written.
        const C* start = p++;
        if (*p == C('%')) {
            out.push_back(C('%'));
            ++p;
            continue;
        }
        // The parts are read in the fixed order of printf: flags, width, precision, length,
        // conversion. A "*" takes its argument as it is met, so "%*.*f" uses up width, precision
        // and value in that order.
        Spec sp;
        // Flags may come in any order and repeat. A "0" here is a flag, not a digit of the width:
        // "%08d" sets `zero` and then reads width 8.
        for (;; ++p) {
            if (*p == C('-')) sp.left = true;
            else if (*p == C('+')) sp.plus = true;
            else if (*p == C(' ')) sp.space = true;
            else if (*p == C('#')) sp.alt = true;
            else if (*p == C('0')) sp.zero = true;
            else break;
        }
        if (*p == C('*')) {
            sp.width = takeInt();
            if (sp.width < 0) {
                sp.left = true;
                // A negative width means left alignment with its positive size. INT_MIN has no
                // positive counterpart in an int, so it takes the maximum instead.
                sp.width = sp.width == INT_MIN ? kMaxWidth : -sp.width;
            }
            sp.width = std::min(sp.width, kMaxWidth);
            ++p;
        } else {
            while (*p >= C('0') && *p <= C('9')) {
                // Capping after each digit keeps the next multiplication far from overflow,
                // however many digits the format has.
                sp.width = std::min(sp.width * 10 + (*p - C('0')), kMaxWidth);
                ++p;
            }
        }
        if (*p == C('.')) {
            ++p;
            // A dot without digits means precision 0, which is not the same as having no dot.
            sp.precision = 0;
            if (*p == C('*')) {
                sp.precision = takeInt();
                // A negative "*" precision counts as not given, so the defaults of each conversion
                // apply again.
                if (sp.precision < 0) sp.precision = -1;
                sp.precision = std::min(sp.precision, kMaxWidth);
                ++p;
            } else {
                while (*p >= C('0') && *p <= C('9')) {
                    sp.precision = std::min(sp.precision * 10 + (*p - C('0')), kMaxWidth);
                    ++p;
                }
            }
        }
        // length modifiers
        if (*p == C('h')) {
            ++p;
            sp.size = Size::Short;
            if (*p == C('h')) {
                ++p;
                sp.size = Size::Char;
            }
        } else if (*p == C('l')) {
            ++p;
            sp.size = Size::Long;
            if (*p == C('l')) {
                ++p;
                sp.size = Size::LongLong;
            }
        } else if (*p == C('w')) {
            ++p;
            sp.size = Size::Wide;
        } else if (*p == C('L')) {
            ++p;
            sp.size = Size::LongDouble;
        } else if (*p == C('q') || *p == C('j') || *p == C('z') || *p == C('t')) {
            ++p;
            sp.size = Size::Size64;
        } else if (*p == C('I')) {
            ++p;
            if (p[0] == C('6') && p[1] == C('4')) {
                p += 2;
                sp.size = Size::Size64;
            } else if (p[0] == C('3') && p[1] == C('2')) {
                p += 2;
                sp.size = Size::Int32;
            } else {
                sp.size = Size::Size64;  // pointer-sized
            }
        }
        // The text ended inside a conversion, so what was read is printed as it stands: "50%"
        // stays "50%".
        if (!*p) {
            out.append(start, p);
            break;
        }
        C conv = *p++;
        // Spec holds a plain char, but the switch tests the full unit. A wide character whose low
        // byte happens to equal a known letter therefore still reaches the default case.
        sp.conv = static_cast<char>(conv);
        switch (conv) {
            case C('d'):
            case C('i'):
            case C('u'):
            case C('o'):
            case C('x'):
            case C('X'):
                FormatInteger(out, sp, take());
                break;
            case C('p'): {
                Spec s = sp;
                s.conv = 'X';
                s.size = Size::Size64;
                // Two digits per byte of a pointer, so every address is padded to the same length.
                // Having a precision also makes the zero flag irrelevant here.
                s.precision = static_cast<int>(sizeof(void*) * 2);
                FormatInteger(out, s, take());
                break;
            }
            case C('e'):
            case C('E'):
            case C('f'):
            case C('F'):
            case C('g'):
            case C('G'):
            case C('a'):
            case C('A'):
                FormatFloat(out, sp, take());
                break;
            case C('c'):
            case C('C'): {
                // "c" means the format's own width and "C" the other one, so "%C" is narrow in a
                // wide format and wide in a narrow one. The h, l and w modifiers below override
                // this.
                bool wideChar = (conv == C('c')) == wideFormat;
                if (sp.size == Size::Short) wideChar = false;
                if (sp.size == Size::Long || sp.size == Size::Wide) wideChar = true;
                FormatChar(out, sp, take(), wideChar);
                break;
            }
            case C('s'):
            case C('S'):
            case C('Z'):
                // The argument's own type decides its decoding; the modifier only matters on Windows.
                FormatString(out, sp, take());
                break;
            case C('n'):
                // Uses up the argument to keep later ones in step, but stores no count through it,
                // unlike C.
                take();
                break;
            default:
                // An unknown conversion is copied unchanged and takes no value argument, so the
                // next conversion receives it.
                out.append(start, p);
                break;
        }
    }
    return out;
}

}  // namespace

std::u16string FormatWide(const char16_t* fmt, const Arg* args, std::size_t count) {
    return FormatImpl(fmt, args, count);
}

std::string FormatNarrow(const char* fmt, const Arg* args, std::size_t count) {
    return FormatImpl(fmt, args, count);
}

}  // namespace fmtdetail
