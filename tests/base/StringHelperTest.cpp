/*
 * Checks conversions between UTF-16, UTF-8, UTF-32 and code page 936, then the helpers for
 * replacing, hex digits, numbers, lists and character classes. Faulty text is replaced, not
 * refused: by U+FFFD in the Unicode conversions and by a question mark where code page 936 is
 * involved. Conversions that take a C string stop at the first NUL and turn null into an empty
 * result, while the UTF-16 check works on whole strings with NULs inside.
 */
#include "base/StringHelper.h"

#include <gtest/gtest.h>

#include "base/text/Encoding.h"

namespace {

// One text in three encodings; each form must convert exactly into the others.
struct RoundTrip {
    const char* name;
    std::u16string wide;
    std::string utf8;
    std::string ansi;  // code page 936
};

// Literals such as "\xad" "b" are split because a hex escape takes every hex digit that follows,
// and b is one.
const RoundTrip kRoundTrips[] = {
    {"empty", u"", "", ""},
    {"ascii", u"Hello, world!", "Hello, world!", "Hello, world!"},
    {"latin1", u"caf\u00e9", "caf\xc3\xa9", "caf\xa8\xa6"},
    {"han", u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87", "\xd6\xd0\xce\xc4"},
    {"euro in cp936", u"\u20ac", "\xe2\x82\xac", "\x80"},
    {"mixed", u"a\u4e2db", "a\xe4\xb8\xad" "b", "a\xd6\xd0" "b"},
};

TEST(StringHelperTest, ConversionsRoundTripOnVectors) {
    for (const auto& v : kRoundTrips) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(StringHelper::WideToUtf8(v.wide.c_str()), v.utf8);
        EXPECT_EQ(StringHelper::Utf8ToWide(v.utf8.c_str()), v.wide);
        EXPECT_EQ(StringHelper::WideToAnsi(v.wide.c_str()), v.ansi);
        EXPECT_EQ(StringHelper::AnsiToWide(v.ansi.c_str()), v.wide);
        // The CString variants are checked by going there and back, so the result must equal the
        // input bytes.
        EXPECT_EQ(StringHelper::CStringToUtf8(StringHelper::Utf8ToCString(v.utf8.c_str())), v.utf8);
        EXPECT_EQ(StringHelper::CStringToAnsi(StringHelper::AnsiToCString(v.ansi.c_str())), v.ansi);
    }
}

TEST(StringHelperTest, NonBmpCharactersAreSurrogatePairs) {
    // U+1F600 (emoji) and U+20000 (CJK extension B)
    std::string utf8 = "\xf0\x9f\x98\x80\xf0\xa0\x80\x80";
    std::u16string wide = StringHelper::Utf8ToWide(utf8.c_str());
    // Two characters give four units, since each lies above U+FFFF and needs a surrogate pair.
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide, (std::u16string{0xD83D, 0xDE00, 0xD840, 0xDC00}));
    EXPECT_EQ(StringHelper::WideToUtf8(wide.c_str()), utf8);
    EXPECT_EQ(CString(wide).GetLength(), 4);
    // Code page 936 cannot hold the emoji: one "?" per character, not per unit.
    EXPECT_EQ(StringHelper::WideToAnsi(u"x\U0001F600y"), "x?y");
}

struct InvalidUtf8 {
    const char* name;
    std::string in;
    std::u16string out;
};

TEST(StringHelperTest, InvalidUtf8IsSubstitutedNotRejected) {
    // A sequence cut short gives one U+FFFD for the bytes that were valid so far, as E4 B8 does.
    // Where the second byte is not allowed after the first, as in ED A0 80 or F4 90 80 80, each
    // byte gets its own, so three and four.
    const InvalidUtf8 cases[] = {
        {"lone continuation", "a\x80" "b", u"a\uFFFD" "b"},
        {"truncated sequence", "a\xe4\xb8", u"a\uFFFD"},
        {"overlong slash", "\xc0\xaf", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"bad byte then valid", "\xff\xe4\xb8\xad", u"\uFFFD\u4e2d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringHelper::Utf8ToWide(c.in.c_str()), c.out);
    }
}

TEST(StringHelperTest, LoneSurrogatesBecomeReplacementInUtf8) {
    // The first surrogate is followed by a letter and the second is a low one after a letter, so
    // neither forms a pair; EF BF BD is U+FFFD in UTF-8.
    std::u16string wide{u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(StringHelper::WideToUtf8(wide.c_str()), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(StringHelperTest, ValidUtf16ReplacesOnlyLoneSurrogates) {
    // The first case needs an explicit length of 5 because of its NUL. With two highs and a low,
    // only the first high is alone: the other two units pair up as U+10000.
    const struct {
        const char* name;
        std::u16string in, out;
    } cases[] = {
        {"valid, a pair and a NUL inside", std::u16string(u"a\U0001F600\0b", 5), std::u16string(u"a\U0001F600\0b", 5)},
        {"high at the end", std::u16string{u'a', 0xD800}, u"a\uFFFD"},
        {"high before a quote", std::u16string{0xD83D, u'"', u'x'}, u"\uFFFD\"x"},
        {"low alone", std::u16string{0xDC00, u'b'}, u"\uFFFDb"},
        {"two highs then a low", std::u16string{0xD800, 0xD800, 0xDC00}, u"\uFFFD\U00010000"},
        {"empty", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoding::ValidUtf16(c.in), c.out);
        // A string is valid exactly when the repair leaves it unchanged.
        EXPECT_EQ(encoding::IsValidUtf16(c.in), c.in == c.out);
        // The repaired text must itself be valid, so repairing it again would change nothing.
        EXPECT_TRUE(encoding::IsValidUtf16(c.out));
    }
}

TEST(StringHelperTest, Utf32CrossingJoinsPairsAndSubstitutesFaults) {
    EXPECT_EQ(encoding::Utf16ToUtf32(u"a\u4e2d\U0001F600"), (std::u32string{U'a', 0x4E2D, 0x1F600}));
    EXPECT_EQ(encoding::Utf32ToUtf16(std::u32string{U'a', 0x4E2D, 0x1F600}), u"a\u4e2d\U0001F600");
    EXPECT_EQ(encoding::Utf16ToUtf32(std::u16string{0xD800, u'x'}), (std::u32string{0xFFFD, U'x'}));
    // A surrogate value and a value past 10FFFF are no characters in UTF-32; each becomes one
    // U+FFFD.
    EXPECT_EQ(encoding::Utf32ToUtf16(std::u32string{0xDC00, 0x110000}), u"\uFFFD\uFFFD");
}

// The byte after a bad lead byte is kept: the blank in the first case survives behind the question
// mark.
TEST(StringHelperTest, InvalidAnsiIsSubstituted) {
    // 0x81 0x20: a lead byte with an invalid trail byte, and a lone lead byte at the end
    EXPECT_EQ(StringHelper::AnsiToWide("a\x81 b"), u"a? b");
    EXPECT_EQ(StringHelper::AnsiToWide("ab\x81"), u"ab?");
}

TEST(StringHelperTest, NullAndEmbeddedZero) {
    EXPECT_EQ(StringHelper::AnsiToWide(nullptr), u"");
    EXPECT_EQ(StringHelper::Utf8ToWide(nullptr), u"");
    EXPECT_EQ(StringHelper::WideToAnsi(nullptr), "");
    EXPECT_EQ(StringHelper::WideToUtf8(nullptr), "");
    // The array goes on after the NUL, but the conversion sees only "ab".
    const char text[] = "ab\0cd";
    EXPECT_EQ(StringHelper::Utf8ToCString(text), CString(u"ab"));
}

TEST(StringHelperTest, ReplaceAllDoesNotRescanReplacement) {
    std::string s = "aXbXc";
    // The replacement contains the text searched for, so the search must go on behind it; looking
    // at it again would never end.
    StringHelper::ReplaceAll(s, "X", "XX");
    EXPECT_EQ(s, "aXXbXXc");
    std::string t = "aaa";
    // With an empty replacement the search resumes at the same place, so adjacent matches are all
    // removed.
    StringHelper::ReplaceAll(t, "a", "");
    EXPECT_EQ(t, "");
}

TEST(StringHelperTest, HexDigits) {
    unsigned char bytes[] = {0x0A, 0x1B, 0xFF};
    // Six digits and a terminator; the zero fill makes the last character NUL for the string
    // comparison.
    char hex[7] = {};
    // The length counts hex digits, not bytes: 6 for three bytes.
    StringHelper::BytesToHex(hex, bytes, 6);
    EXPECT_STREQ(hex, "0A1BFF");

    // Filled with EE so that a byte left unwritten cannot pass for a result.
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    StringHelper::HexToBytes(out, "0A1b", 4);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);

    unsigned char odd[2] = {0xEE, 0xEE};
    // With an odd number of digits the first stands alone: "ABC" reads as 0A, BC.
    StringHelper::HexToBytes(odd, "ABC", 3);
    EXPECT_EQ(odd[0], 0x0A);
    EXPECT_EQ(odd[1], 0xBC);

    unsigned char spaced[1] = {0xEE};
    // The blank counts as a zero digit, so " 7" gives 07.
    StringHelper::HexToBytes(spaced, " 7", 2);
    EXPECT_EQ(spaced[0], 0x07);
}

}  // namespace

namespace {

TEST(StringHelperTest, NumbersAndBooleans) {
    EXPECT_EQ(StringHelper::IntToCString(-12), CString(u"-12"));
    EXPECT_EQ(StringHelper::Int64ToCString(1234567890123LL), CString(u"1234567890123"));
    EXPECT_EQ(StringHelper::BoolToCString(true), CString(u"true"));
    // The word is matched regardless of case; "1" and null both count as false.
    EXPECT_TRUE(StringHelper::CStringToBool(u"TRUE"));
    EXPECT_FALSE(StringHelper::CStringToBool(u"1"));
    EXPECT_FALSE(StringHelper::CStringToBool(nullptr));
    // Leading blanks and a sign are accepted, and reading stops at the first other character, so "
    // -42abc" gives -42. Without digits the result is 0, and values out of range stop at the
    // nearest limit instead of wrapping.
    struct Case {
        const char16_t* text;
        std::int64_t value;
    } cases[] = {
        {u"  -42abc", -42}, {u"+7", 7}, {u"x1", 0}, {u"", 0}, {nullptr, 0},
        {u"9223372036854775807", INT64_MAX}, {u"-9223372036854775808", INT64_MIN},
        {u"99999999999999999999", INT64_MAX}, {u"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(StringHelper::CStringToInt64(c.text), c.value);
}

TEST(StringHelperTest, JoinSplitAndQuotedLists) {
    std::vector<CString> parts;
    // Empty pieces are dropped, whether at the start, in the middle or at the end.
    StringHelper::Split(u",", u",a,,b,", parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], CString(u"a"));
    EXPECT_EQ(parts[1], CString(u"b"));
    StringHelper::Split(u";|", u"c|d;;e", parts);  // appends
    // The first argument is a set of separators, not one string: c, d and e join the two parts
    // already there.
    EXPECT_EQ(parts.size(), 5u);

    CString joined(u">");
    // Appends to the existing text, and puts no separator between that text and the first item.
    StringHelper::Join(u", ", {u"x", u"y", u"z"}, joined);
    EXPECT_EQ(joined, CString(u">x, y, z"));

    // values become SQL literals: a quote inside cannot end the literal early
    CString in;
    StringHelper::JoinQuoted(u",", {u"u1", u"o'brien"}, in);
    EXPECT_EQ(in, CString(u"'u1','o''brien'"));
}

TEST(StringHelperTest, CharClassesSearchAndKeypad) {
    // The classes seen here: 0 empty, 1 Han characters, 2 letters, 3 digits, 4 a mixture,
    // including letters with punctuation.
    EXPECT_EQ(StringHelper::GetCharClass(u"abc"), 2);
    EXPECT_EQ(StringHelper::GetCharClass(u"a1"), 4);
    EXPECT_EQ(StringHelper::GetCharClass(u"a-"), 4);
    EXPECT_EQ(StringHelper::GetCharClass(u"123"), 3);
    EXPECT_EQ(StringHelper::GetCharClass(u"\u5f20\u4e09"), 1);
    EXPECT_EQ(StringHelper::GetCharClass(u""), 0);
    // The result is a zero-based position, and -1 when nothing is found.
    EXPECT_EQ(StringHelper::FindNoCase(u"Hello World", u"WORLD"), 6);
    EXPECT_EQ(StringHelper::FindNoCase(u"Hello", u"xyz"), -1);
    CString line(u"text\n");
    StringHelper::TrimTrailingNewline(line);
    // The second call finds no newline and must leave the text alone.
    StringHelper::TrimTrailingNewline(line);
    EXPECT_EQ(line, CString(u"text"));
    // Letters map to their phone keys regardless of case, Z to 9, h to 4, a to 2, n to 6, g to 4,
    // and the digit 1 is kept.
    EXPECT_EQ(StringHelper::ToPhoneKeypadDigits(u"Zhang1"), CString(u"942641"));
}

}  // namespace
