/*
 * Reduces both texts to their letters and digits and compares the reduced keys, so texts that
 * differ only in case, punctuation or other characters rank as equal.
 */
#include "base/SortKey.h"

#include <string>

namespace {

std::u16string Key(const CString& text) {
    std::u16string key;
    key.reserve(text.GetLength());
    for (int i = 0; i < text.GetLength(); ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) key.push_back(c);
    }
    return key;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

bool SortKeyLess(const CString& a, const CString& b) {
    const std::u16string x = Key(a);
    const std::u16string y = Key(b);
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (x[i] == y[i]) continue;
        // Character codes would put digits first, so this mixed case is decided apart: "AB" sorts
        // before "A1".
        if (IsDigit(x[i]) != IsDigit(y[i])) return !IsDigit(x[i]);
        return x[i] < y[i];
    }
    return x.size() < y.size();
}
