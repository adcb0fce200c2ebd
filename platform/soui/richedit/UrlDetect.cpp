/*
 * Finds web and mail addresses in UTF-16 text in one pass from left to right. At each position
 * that may begin an address a known prefix is looked for, the match runs on over URL characters,
 * and trailing punctuation is trimmed. The results are half-open pairs of code unit offsets, in
 * ascending order and without overlap.
 */
#include "platform/soui/richedit/UrlDetect.h"

#include <array>

namespace SOUI {
namespace {

bool IsAsciiAlnum(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); }

// What an address may hold: ASCII letters, digits and the characters URLs allow.
bool IsUrlChar(char16_t c) {
    if (IsAsciiAlnum(c)) return true;
    for (char16_t allowed : std::u16string_view(u"-._~:/?#[]@!$&'()*+,;=%")) if (c == allowed) return true;
    return false;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Only the text is lowered, so `prefix` must be lower case already. `at` must not exceed the
// text's size, or the unsigned subtraction wraps.
bool StartsWithNoCase(std::u16string_view text, std::size_t at, std::u16string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[at + i]) != prefix[i]) return false;
    return true;
}

// No entry begins another, so their order does not affect which one matches.
constexpr std::array<std::u16string_view, 5> kPrefixes = {u"http://", u"https://", u"ftp://", u"mailto:", u"www."};

}  // namespace

std::vector<std::pair<int, int>> FindUrls(std::u16string_view text) {
    std::vector<std::pair<int, int>> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // an address starts where no word or address goes on from the left
        bool boundary = i == 0 || !(IsAsciiAlnum(text[i - 1]) || text[i - 1] == u'.' || text[i - 1] == u'-' ||
                                    text[i - 1] == u'_' || text[i - 1] == u'@' || text[i - 1] == u'/');
        std::size_t prefix = 0;
        if (boundary)
            for (std::u16string_view p : kPrefixes)
                if (StartsWithNoCase(text, i, p)) {
                    prefix = p.size();
                    break;
                }
        if (prefix == 0) {
            ++i;
            continue;
        }
        std::size_t end = i + prefix;
        while (end < text.size() && IsUrlChar(text[end])) ++end;
        // closing punctuation after an address is the sentence's, and so are brackets it did not open
        for (;;) {
            if (end <= i + prefix) break;
            char16_t last = text[end - 1];
            if (std::u16string_view(u".,;:!?'").find(last) != std::u16string_view::npos) {
                --end;
                continue;
            }
            if (last == u')' || last == u']') {
                char16_t open = last == u')' ? u'(' : u'[';
                int depth = 0;
                for (std::size_t k = i; k < end; ++k) depth += text[k] == open ? 1 : text[k] == last ? -1 : 0;
                if (depth < 0) {
                    --end;
                    continue;
                }
            }
            break;
        }
        if (end > i + prefix) out.emplace_back(static_cast<int>(i), static_cast<int>(end));
        i = end > i ? end : i + 1;
    }
    return out;
}

}  // namespace SOUI
