/*
 * Implements the comparing, searching and editing behind CString over one std::u16string.
 * Substring and edit methods clamp int positions and counts to the string instead of failing,
 * while searches answer -1. Null text acts as empty text or an empty set, except in Find, where it
 * is never found. The Make and Trim families change the string in place and return it, so calls
 * can be chained; Mid, Left, Right, the Span methods and Tokenize leave it alone and return new
 * strings.
 */
#include "base/CString.h"

#include <algorithm>

namespace {

// Covers the space and 0x09 to 0x0D only; other Unicode spaces, such as U+00A0, are not trimmed.
bool IsTrimSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool InSet(char16_t c, const char16_t* set) {
    if (!set) return false;
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

std::u16string_view SafeView(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

}  // namespace

// Maps one unit to one unit, so changing case never alters the length, and surrogates map to
// themselves.
char16_t ToLowerChar(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? c + 32 : c;
    // 0xD7 is the multiplication sign, which sits among the capitals without a lowercase partner.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A: pairs, with the i/dotless-i and the odd ranges around them
        if (c == 0x130) return u'i';
        // In these two runs the capitals are odd (0x139 becomes 0x13A); in the other pairs of the
        // block they are even (0x100 becomes 0x101).
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
        // This capital's partner lies outside the block, in Latin-1, so the parity rule cannot
        // reach it.
        if (c == 0x178) return 0xFF;
        if (c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) return (c & 1) ? c : c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 32;                 // Cyrillic
    // These capitals sit 80 below their small letters: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // full-width Latin
    return c;
}

// Not an exact inverse of ToLowerChar: 0x130 lowers to "i", which raises to "I".
char16_t ToUpperChar(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? c - 32 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x131) return u'I';
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
        if (c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) return (c & 1) ? c - 1 : c;
        return c;
    }
    // 0x3C2, the final sigma, stays as it is, because subtracting 32 would land on the unassigned
    // 0x3A2.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
    return c;
}

// Growing changes the length too: after GetBuffer(10) on "abc", GetLength() is 10 with zeros at
// the end until ReleaseBuffer() cuts it back. The pointer holds only until the string next changes
// size.
char16_t* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) m_s.resize(static_cast<std::size_t>(minLength));
    return m_s.data();
}

char16_t* CString::GetBufferSetLength(int length) {
    m_s.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return m_s.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        auto z = m_s.find(u'\0');
        if (z != std::u16string::npos) m_s.resize(z);
    } else if (static_cast<std::size_t>(newLength) <= m_s.size()) {
        // A length beyond the current size is ignored, so releasing can only shorten the string.
        m_s.resize(static_cast<std::size_t>(newLength));
    }
}

int CString::Compare(const char16_t* s) const {
    int r = std::u16string_view(m_s).compare(SafeView(s));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Folds to lowercase, so "_" (0x5F) sorts before "A" here but after it in Compare. When one string
// begins with the other, the shorter comes first.
int CString::CompareNoCase(const char16_t* s) const {
    std::u16string_view b = SafeView(s);
    std::size_t n = std::min(m_s.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = ToLowerChar(m_s[i]), y = ToLowerChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (m_s.size() == b.size()) return 0;
    return m_s.size() < b.size() ? -1 : 1;
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (first > GetLength()) return CString();
    // Tested by subtraction because first + count could overflow an int. Mid(3, 10) of "abcde"
    // cuts count to 2 and gives "de".
    if (count > GetLength() - first) count = GetLength() - first;
    return CString(m_s.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
    if (count < 0) count = 0;
    if (count > GetLength()) count = GetLength();
    return Mid(GetLength() - count, count);
}

CString CString::SpanIncluding(const char16_t* set) const {
    int i = 0;
    while (i < GetLength() && InSet(m_s[i], set)) ++i;
    return Left(i);
}

CString CString::SpanExcluding(const char16_t* set) const {
    int i = 0;
    while (i < GetLength() && !InSet(m_s[i], set)) ++i;
    return Left(i);
}

// Start at 0 and repeat until start is -1. Over "a,,b" with "," the calls give "a" (start 2), "b"
// (start 5), then an empty string with start -1. Runs of delimiters are skipped, so an empty
// result always means the end.
CString CString::Tokenize(const char16_t* tokens, int& start) const {
    if (start < 0 || start >= GetLength()) {
        start = -1;
        return CString();
    }
    int i = start;
    while (i < GetLength() && InSet(m_s[i], tokens)) ++i;
    if (i >= GetLength()) {
        start = -1;
        return CString();
    }
    int j = i;
    while (j < GetLength() && !InSet(m_s[j], tokens)) ++j;
    // This can be one past the length, which the range test of the next call turns into -1.
    start = j + 1;
    return Mid(i, j - i);
}

int CString::Find(char16_t ch, int start) const {
    if (start < 0 || start >= GetLength()) return -1;
    auto p = m_s.find(ch, static_cast<std::size_t>(start));
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char16_t* sub, int start) const {
    // Unlike in the character search, start may equal the length; an empty sub is still found
    // there.
    if (!sub || start < 0 || start > GetLength()) return -1;
    auto p = m_s.find(sub, static_cast<std::size_t>(start));
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char16_t ch) const {
    auto p = m_s.rfind(ch);
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char16_t* set) const {
    for (int i = 0; i < GetLength(); ++i)
        if (InSet(m_s[i], set)) return i;
    return -1;
}

int CString::Replace(char16_t oldCh, char16_t newCh) {
    int n = 0;
    for (auto& c : m_s)
        if (c == oldCh) {
            c = newCh;
            ++n;
        }
    return n;
}

int CString::Replace(const char16_t* oldText, const char16_t* newText) {
    std::u16string_view from = SafeView(oldText), to = SafeView(newText);
    // An empty pattern would match at the same position forever.
    if (from.empty()) return 0;
    int n = 0;
    std::u16string out;
    std::size_t pos = 0;
    // Matches are taken from the old text, so inserted text is not searched again: replacing "a"
    // by "aa" in "aa" gives "aaaa" and returns 2. m_s stays untouched until the swap, so both
    // arguments may point into this string.
    for (;;) {
        std::size_t hit = m_s.find(from, pos);
        if (hit == std::u16string::npos) break;
        out.append(m_s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
        ++n;
    }
    if (n) {
        out.append(m_s, pos, std::u16string::npos);
        m_s.swap(out);
    }
    return n;
}

int CString::Remove(char16_t ch) {
    auto before = m_s.size();
    m_s.erase(std::remove(m_s.begin(), m_s.end(), ch), m_s.end());
    return static_cast<int>(before - m_s.size());
}

int CString::Insert(int index, char16_t ch) {
    char16_t s[2] = {ch, 0};
    return Insert(index, s);
}

// An index outside the string goes to the nearer end. The result is the new length, not the
// position.
int CString::Insert(int index, const char16_t* s) {
    if (index < 0) index = 0;
    if (index > GetLength()) index = GetLength();
    m_s.insert(static_cast<std::size_t>(index), SafeView(s));
    return GetLength();
}

// Returns the length afterwards, not the number deleted; an index at or past the end removes
// nothing.
int CString::Delete(int index, int count) {
    if (index < 0) index = 0;
    if (count > 0 && index < GetLength()) {
        if (count > GetLength() - index) count = GetLength() - index;
        m_s.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
    }
    return GetLength();
}

CString& CString::MakeUpper() {
    for (auto& c : m_s) c = ToUpperChar(c);
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : m_s) c = ToLowerChar(c);
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

// The right end goes first so that TrimLeft has fewer units to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
    std::size_t i = 0;
    while (i < m_s.size() && IsTrimSpace(m_s[i])) ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    std::size_t n = m_s.size();
    while (n > 0 && IsTrimSpace(m_s[n - 1])) --n;
    m_s.resize(n);
    return *this;
}

CString& CString::Trim(char16_t ch) { return TrimRight(ch).TrimLeft(ch); }

CString& CString::TrimLeft(char16_t ch) {
    std::size_t i = 0;
    while (i < m_s.size() && m_s[i] == ch) ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimRight(char16_t ch) {
    std::size_t n = m_s.size();
    while (n > 0 && m_s[n - 1] == ch) --n;
    m_s.resize(n);
    return *this;
}

// With a null set InSet is never true, so nothing is trimmed.
CString& CString::Trim(const char16_t* set) { return TrimRight(set).TrimLeft(set); }

CString& CString::TrimLeft(const char16_t* set) {
    std::size_t i = 0;
    while (i < m_s.size() && InSet(m_s[i], set)) ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimRight(const char16_t* set) {
    std::size_t n = m_s.size();
    while (n > 0 && InSet(m_s[n - 1], set)) --n;
    m_s.resize(n);
    return *this;
}

CString operator+(const CString& a, const CString& b) { return CString(a.Str() + b.Str()); }
// Going through SafeView turns a null pointer into empty text, which std::u16string would not
// accept directly.
CString operator+(const CString& a, const char16_t* b) { return CString(a.Str() + std::u16string(SafeView(b))); }
CString operator+(const char16_t* a, const CString& b) { return CString(std::u16string(SafeView(a)) + b.Str()); }
CString operator+(const CString& a, char16_t b) { return CString(a.Str() + b); }
CString operator+(char16_t a, const CString& b) { return CString(a + b.Str()); }
