#pragma once
// The wide string of the service and UI layers: UTF-16 code units, with the operations the code
// needs of the Windows string class. Lengths, positions and ordinal comparisons are in UTF-16 units.
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/Format.h"

class CString {
public:
    using XCHAR = char16_t;

    CString() = default;
    CString(const char16_t* s) : m_s(s ? s : u"") {}
    CString(const char16_t* s, int len) : m_s(s && len > 0 ? std::u16string(s, static_cast<std::size_t>(len)) : std::u16string()) {}
    CString(char16_t ch, int repeat = 1) : m_s(repeat > 0 ? static_cast<std::size_t>(repeat) : 0, ch) {}
    CString(std::u16string s) : m_s(std::move(s)) {}
    explicit CString(std::u16string_view s) : m_s(s) {}

    // size and access
    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    const char16_t* GetString() const { return m_s.c_str(); }
    operator const char16_t*() const { return m_s.c_str(); }
    char16_t GetAt(int i) const { return m_s.at(static_cast<std::size_t>(i)); }
    void SetAt(int i, char16_t ch) { m_s.at(static_cast<std::size_t>(i)) = ch; }
    char16_t operator[](int i) const { return GetAt(i); }
    const std::u16string& Str() const { return m_s; }
    std::u16string_view View() const { return m_s; }

    // Raw buffer access: GetBuffer gives room for at least minLength units plus a terminator;
    // ReleaseBuffer(-1) cuts at the first zero unit.
    char16_t* GetBuffer(int minLength = 0);
    char16_t* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    // comparison
    int Compare(const char16_t* s) const;
    int CompareNoCase(const char16_t* s) const;
    bool operator==(const CString& o) const { return m_s == o.m_s; }
    bool operator==(const char16_t* s) const { return m_s == (s ? s : u""); }
    std::strong_ordering operator<=>(const CString& o) const { return m_s <=> o.m_s; }

    // substrings
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(const char16_t* set) const;
    CString SpanExcluding(const char16_t* set) const;
    CString Tokenize(const char16_t* tokens, int& start) const;

    // search: -1 when absent
    int Find(char16_t ch, int start = 0) const;
    int Find(const char16_t* sub, int start = 0) const;
    int ReverseFind(char16_t ch) const;
    int FindOneOf(const char16_t* set) const;

    // edits
    int Replace(char16_t oldCh, char16_t newCh);
    int Replace(const char16_t* oldText, const char16_t* newText);
    int Remove(char16_t ch);
    int Insert(int index, char16_t ch);
    int Insert(int index, const char16_t* s);
    int Delete(int index, int count = 1);
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim(char16_t ch);
    CString& TrimLeft(char16_t ch);
    CString& TrimRight(char16_t ch);
    CString& Trim(const char16_t* set);
    CString& TrimLeft(const char16_t* set);
    CString& TrimRight(const char16_t* set);

    // appending
    void Append(const char16_t* s) { m_s += s ? s : u""; }
    void Append(const char16_t* s, int len) {
        if (s && len > 0) m_s.append(s, static_cast<std::size_t>(len));
    }
    void AppendChar(char16_t ch) { m_s.push_back(ch); }
    CString& operator+=(const CString& s) {
        m_s += s.m_s;
        return *this;
    }
    CString& operator+=(const char16_t* s) {
        Append(s);
        return *this;
    }
    CString& operator+=(char16_t ch) {
        m_s.push_back(ch);
        return *this;
    }

    // printf-style, Windows conventions (see base/Format.h)
    template <class... A>
    void Format(const char16_t* fmt, const A&... args) {
        m_s = FormatW(fmt, args...);
    }
    template <class... A>
    void AppendFormat(const char16_t* fmt, const A&... args) {
        m_s += FormatW(fmt, args...);
    }

private:
    std::u16string m_s;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const char16_t* b);
CString operator+(const char16_t* a, const CString& b);
CString operator+(const CString& a, char16_t b);
CString operator+(char16_t a, const CString& b);

// Case mapping used by MakeUpper/MakeLower/CompareNoCase: ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic and full-width Latin letters; other characters map to themselves.
char16_t ToLowerChar(char16_t c);
char16_t ToUpperChar(char16_t c);

template <>
struct std::hash<CString> {
    std::size_t operator()(const CString& s) const noexcept { return std::hash<std::u16string>()(s.Str()); }
};
