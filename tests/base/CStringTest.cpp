/*
 * Pins down CString, a UTF-16 string class that follows its Windows namesake. Positions start at
 * zero and count code units, a failed search gives -1, and ranges outside the string are clamped
 * instead of raising an error. Several tests apply a chain of edits to one object, so their lines
 * depend on the order in which they stand.
 */
#include "base/CString.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

TEST(CStringTest, SubstringsClampLikeTheWindowsClass) {
    CString s(u"abcdef");
    EXPECT_EQ(s.Mid(2), CString(u"cdef"));
    EXPECT_EQ(s.Mid(2, 2), CString(u"cd"));
    // The negative start is raised to 0 before the count applies, so two characters come back and
    // not an empty string.
    EXPECT_EQ(s.Mid(-3, 2), CString(u"ab"));
    EXPECT_EQ(s.Mid(4, 100), CString(u"ef"));
    EXPECT_EQ(s.Mid(10), CString());
    EXPECT_EQ(s.Left(3), CString(u"abc"));
    EXPECT_EQ(s.Left(-1), CString());
    EXPECT_EQ(s.Right(2), CString(u"ef"));
    EXPECT_EQ(s.Right(50), s);
}

TEST(CStringTest, FindAndReplace) {
    CString s(u"a.b.c");
    EXPECT_EQ(s.Find(u'.'), 1);
    EXPECT_EQ(s.Find(u'.', 2), 3);
    EXPECT_EQ(s.Find(u'.', 99), -1);
    EXPECT_EQ(s.Find(u"b.c"), 2);
    EXPECT_EQ(s.Find(u"zz"), -1);
    EXPECT_EQ(s.ReverseFind(u'.'), 3);
    // The result is the earliest position in the string, whatever the order of the set: "b" at 2
    // comes before "c" at 4.
    EXPECT_EQ(s.FindOneOf(u"cb"), 2);
    EXPECT_EQ(s.Replace(u".", u"::"), 2);
    EXPECT_EQ(s, CString(u"a::b::c"));
    // Replace returns the number of replacements, and "a::b::c" holds four colons.
    EXPECT_EQ(s.Replace(u':', u'-'), 4);
    EXPECT_EQ(s.Remove(u'-'), 4);
    EXPECT_EQ(s, CString(u"abc"));
    // Insert and Delete return the new length: 3 + 2 = 5, then 5 - 2 = 3.
    EXPECT_EQ(s.Insert(1, u"XY"), 5);
    EXPECT_EQ(s.Delete(0, 2), 3);
    EXPECT_EQ(s, CString(u"Ybc"));
}

TEST(CStringTest, TrimAndCase) {
    CString s(u" \t hi there \r\n");
    s.Trim();
    EXPECT_EQ(s, CString(u"hi there"));
    CString q(u"xxhixx");
    q.TrimLeft(u'x');
    EXPECT_EQ(q, CString(u"hixx"));
    q.Trim(u"x");
    EXPECT_EQ(q, CString(u"hi"));
    CString mixed(u"Äbc\u0130Σ");
    mixed.MakeUpper();
    EXPECT_EQ(mixed, CString(u"ÄBC\u0130Σ"));
    mixed.MakeLower();
    // Lower case maps one unit to one unit: U+0130 becomes a plain "i" without a combining dot,
    // and the sigma at the end of the word does not take its final form.
    EXPECT_EQ(mixed, CString(u"äbciσ"));
}

TEST(CStringTest, ComparisonIsOrdinalOverUtf16Units) {
    CString a(u"Abc"), b(u"abc");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.CompareNoCase(u"aBC"), 0);
    EXPECT_LT(a.Compare(u"abc"), 0);
    EXPECT_GT(b.Compare(u"Abc"), 0);
    EXPECT_LT(CString(u"ab").CompareNoCase(u"ABC"), 0);
    // U+FF21 (full-width A) sorts after a surrogate unit by code unit, not by code point
    CString surrogate(u"\U0001F600");
    // The first unit of the emoji is 0xD83D, which is below 0xFF21.
    EXPECT_LT(surrogate.Compare(u"\uFF21"), 0);
    EXPECT_EQ(a.Compare(nullptr), 1);
}

TEST(CStringTest, TokenizeSkipsEmptyTokens) {
    CString s(u",a,,b,");
    int pos = 0;
    std::vector<CString> parts;
    // The end shows in pos, not in the token, so pos has to be tested after each call and before
    // the token is stored.
    for (CString t = s.Tokenize(u",", pos); pos != -1; t = s.Tokenize(u",", pos)) parts.push_back(t);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], CString(u"a"));
    EXPECT_EQ(parts[1], CString(u"b"));
}

TEST(CStringTest, FormatBuffersAndHashing) {
    CString s;
    s.Format(u"%s=%d", u"n", 3);
    s.AppendFormat(u";%s", CString(u"x"));
    EXPECT_EQ(s, CString(u"n=3;x"));
    char16_t* buf = s.GetBuffer(10);
    buf[0] = u'N';
    buf[1] = 0;
    // Without a length, ReleaseBuffer ends the string at the first zero unit, which was just
    // written at index 1.
    s.ReleaseBuffer();
    EXPECT_EQ(s, CString(u"N"));
    std::unordered_set<CString> set{CString(u"a"), CString(u"a"), CString(u"b")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(u"pre" + CString(u"x") + u'!', CString(u"prex!"));
}

}  // namespace
