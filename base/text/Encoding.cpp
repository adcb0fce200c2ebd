/*
 * Converts text between UTF-8, UTF-16, UTF-32 and code page 936. The Unicode converters that read
 * UTF-16 go through NextCodePoint, and those that write it use AppendCodePoint for surrogate
 * pairs, so joining and splitting each have one place. The code page directions copy the leading
 * ASCII and leave the rest to iconv, through a descriptor that each thread opens once per
 * direction and resets before use. Faulty input costs a replacement character, and conversion goes
 * on behind it.
 */
#include "base/text/Encoding.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>

namespace encoding {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The code point at `i` (a surrogate pair joined, a lone surrogate replaced); moves `i` past it.
char32_t NextCodePoint(std::u16string_view in, std::size_t& i) {
    // `i` must be inside the text. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600 and moves
    // `i` by two; a lone surrogate moves it by one, so the unit behind it is judged on its own.
    char32_t cp = in[i++];
    if (cp >= 0xD800 && cp <= 0xDBFF && i < in.size() && in[i] >= 0xDC00 && in[i] <= 0xDFFF)
        return 0x10000 + ((cp - 0xD800) << 10) + (in[i++] - 0xDC00);
    return (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp;
}

// iconv descriptors are not thread-safe; each thread keeps its own pair.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }
    // Null arguments put the descriptor back into its initial state; to be called only when ok().
    void reset() { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t m_cd;
};

// The byte order is named because plain "UTF-16" lets iconv expect or write a byte order mark.
const char* HostUtf16() { return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE"; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t n = in.size(), i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        // The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and values above
        // 10FFFF (F4). With E0 80 80 nothing is accepted after E0, so it gives three replacements,
        // one for each byte.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Maximal-subpart substitution: one U+FFFD for the valid prefix of a broken sequence.
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < n) {
            unsigned char c = s[j];
            unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
            if (c < l || c > h) break;
            // Six bits per byte: for E2 82 AC the value goes from 2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
            ++j;
            ++got;
        }
        if (got == need) AppendCodePoint(out, cp);
        else out.push_back(kReplacement);
        // The byte that broke the sequence is not consumed: E2 82 41 gives one U+FFFD for the
        // first two bytes, then "A".
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size() * 3 / 2 + 1);
    for (std::size_t i = 0; i < in.size();) {
        char32_t cp = NextCodePoint(in, i);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // No surrogate can reach this branch, since NextCodePoint has replaced it; a lone one
            // is written as EF BF BD.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool IsValidUtf16(std::u16string_view in) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        // Fails on a low surrogate without a high one before it, a high one at the end and a high
        // one not followed by a low one; the end is tested before the next unit is read.
        if (c > 0xDBFF || i + 1 == in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
        ++i;
    }
    return true;
}

std::u16string ValidUtf16(std::u16string_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) AppendCodePoint(out, NextCodePoint(in, i));
    return out;
}

std::u32string Utf16ToUtf32(std::u16string_view in) {
    std::u32string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) out.push_back(NextCodePoint(in, i));
    return out;
}

std::u16string Utf32ToUtf16(std::u32string_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (char32_t cp : in) {
        // AppendCodePoint checks nothing, so what UTF-16 cannot express is replaced before the
        // call.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        AppendCodePoint(out, cp);
    }
    return out;
}

std::u16string AnsiToUtf16(std::string_view in) {
    std::u16string out;
    std::size_t i = 0;
    // ASCII needs no converter.
    while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) out.push_back(static_cast<char16_t>(in[i++]));
    if (i == in.size()) return out;

    // Opened at the thread's first text with a non-ASCII byte and kept until the thread ends; a
    // failed open is kept too, and such a thread stays with the "?" fallback.
    thread_local Converter conv(HostUtf16(), "CP936");
    if (!conv.ok()) {
        for (; i < in.size(); ++i) out.push_back(static_cast<unsigned char>(in[i]) < 0x80 ? in[i] : u'?');
        return out;
    }
    conv.reset();
    char* src = const_cast<char*>(in.data()) + i;
    std::size_t srcLeft = in.size() - i;
    char16_t buf[256];
    while (srcLeft > 0) {
        char* dst = reinterpret_cast<char*>(buf);
        std::size_t dstLeft = sizeof buf;
        std::size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
        // iconv hands over what it converted before it stopped, so the output is kept first,
        // whatever the result. With E2BIG the buffer was merely full and `src` has already moved
        // on.
        out.append(buf, (sizeof buf - dstLeft) / sizeof(char16_t));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // Invalid or truncated byte sequence: substitute one character and step over one byte.
            out.push_back(u'?');
            // One byte, not two, so a valid character right behind a bad lead byte survives.
            ++src;
            --srcLeft;
            conv.reset();
        }
    }
    return out;
}

std::string Utf16ToAnsi(std::u16string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size() && in[i] < 0x80) out.push_back(static_cast<char>(in[i++]));
    if (i == in.size()) return out;

    thread_local Converter conv("CP936", HostUtf16());
    if (!conv.ok()) {
        for (; i < in.size(); ++i) out.push_back(in[i] < 0x80 ? static_cast<char>(in[i]) : '?');
        return out;
    }
    conv.reset();
    char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data() + i));
    std::size_t srcLeft = (in.size() - i) * sizeof(char16_t);
    char buf[512];
    while (srcLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        std::size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, sizeof buf - dstLeft);
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // Unmappable character (or lone surrogate): one "?" per code point, as WideCharToMultiByte does.
            auto* unit = reinterpret_cast<const char16_t*>(src);
            std::size_t skip = 1;
            // Four bytes are the two units of a pair, stepped over together: an unmappable U+1F600
            // costs one "?", not two.
            if (srcLeft >= 4 && unit[0] >= 0xD800 && unit[0] <= 0xDBFF && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF) skip = 2;
            if (skip * sizeof(char16_t) > srcLeft) skip = srcLeft / sizeof(char16_t);
            if (skip == 0) break;
            out.push_back('?');
            src += skip * sizeof(char16_t);
            srcLeft -= skip * sizeof(char16_t);
            conv.reset();
        }
    }
    return out;
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // For 0x1F600 the rest is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
        // 0x200, give DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace encoding
