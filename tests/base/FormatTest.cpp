/*
 * Pins down a printf-style formatter that takes its arguments with their types, in a wide form,
 * FormatW, and a narrow one, FormatA. The conversion decides width and appearance, while the
 * argument's own type decides how it is read, so a mismatch gives a defined text. Narrow and wide
 * text cross over through the ANSI code page.
 */
#include "base/Format.h"

#include <gtest/gtest.h>

#include <climits>

#include "base/CString.h"

namespace {

TEST(FormatTest, IntegersFollowWindowsWidths) {
    EXPECT_EQ(FormatW(u"%d|%5d|%-5d|%05d|%+d|% d", 42, 42, 42, -42, 42, 42), u"42|   42|42   |-0042|+42| 42");
    EXPECT_EQ(FormatW(u"%u", -1), u"4294967295");
    EXPECT_EQ(FormatW(u"%x %X %08x %#x", 255, 255, 0xbeef, 255), u"ff FF 0000beef 0xff");
    EXPECT_EQ(FormatW(u"%o %#o", 8, 8), u"10 010");
    // Precision sets the least number of digits, and zero with precision 0 prints nothing at all.
    EXPECT_EQ(FormatW(u"%.3d|%.0d", 7, 0), u"007|");
    // 32-bit unless told otherwise, 64-bit with I64 or ll
    long long big = 0x100000001LL;
    // Only the low 32 bits count: 0x100000001 leaves 1.
    EXPECT_EQ(FormatW(u"%d", big), u"1");
    EXPECT_EQ(FormatW(u"%I64d %lld %I64u", big, big, static_cast<unsigned long long>(ULLONG_MAX)),
              u"4294967297 4294967297 18446744073709551615");
    EXPECT_EQ(FormatW(u"%I64d", LLONG_MIN), u"-9223372036854775808");
    // Values wrap to the stated size: 70000 - 65536 = 4464 and 257 - 256 = 1.
    EXPECT_EQ(FormatW(u"%hd %hhu", 70000, 257), u"4464 1");
    EXPECT_EQ(FormatW(u"%*d|%-*d", 4, 1, 3, 2), u"   1|2  ");
}

TEST(FormatTest, WideFormatStringConversions) {
    CString cs(u"cs");
    std::u16string ws(u"ws");
    EXPECT_EQ(FormatW(u"%s-%s-%s", u"lit", cs, ws), u"lit-cs-ws");
    EXPECT_EQ(FormatW(u"%S|%hs", "narrow", std::string("std")), u"narrow|std");
    // narrow text crosses through code page 936
    EXPECT_EQ(FormatW(u"%S", "\xd6\xd0"), u"\u4e2d");
    EXPECT_EQ(FormatW(u"[%5s][%-5s][%.2s]", u"ab", u"ab", u"abcdef"), u"[   ab][ab   ][ab]");
    EXPECT_EQ(FormatW(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
    EXPECT_EQ(FormatW(u"%c%C", u'\u4e2d', 'x'), u"\u4e2dx");
}

TEST(FormatTest, NarrowFormat) {
    EXPECT_EQ(FormatA("%s%s.%04d%02d", "dir/", "kestrix.log", 2026, 3), "dir/kestrix.log.202603");
    EXPECT_EQ(FormatA("%S", u"\u4e2d"), "\xd6\xd0");
}

TEST(FormatTest, FloatsAndPointers) {
    EXPECT_EQ(FormatW(u"%.2f %f %g %e", 3.14159, 1.5, 0.0001, 12345.0), u"3.14 1.500000 0.0001 1.234500e+04");
    // 2.25 is exact in binary, so the tie goes to the even digit, 2.2.
    EXPECT_EQ(FormatW(u"%6.1f|%-6.1f|", 2.25, 2.25), u"   2.2|2.2   |");
    int x = 0;
    std::u16string p = FormatW(u"%p", &x);
    // Two digits for each byte, with leading zeros and no "0x".
    EXPECT_EQ(p.size(), sizeof(void*) * 2);
    // a pointer through "%08x" keeps every digit
    std::u16string h = FormatW(u"%08x", reinterpret_cast<void*>(0x123456789aULL));
    EXPECT_EQ(h, u"123456789a");
}

TEST(FormatTest, MalformedOrShortArgumentListsAreHarmless) {
    EXPECT_EQ(FormatW(u"100%%"), u"100%");
    // A missing argument leaves its place empty.
    EXPECT_EQ(FormatW(u"%d and %s", 5), u"5 and ");
    EXPECT_EQ(FormatW(u"%d", u"text"), u"0");
    EXPECT_EQ(FormatW(u"tail %"), u"tail %");
    EXPECT_EQ(FormatW(u"%y", 1), u"%y");
    // The width is capped at 100000, so a huge number in the format cannot ask for unlimited
    // memory.
    EXPECT_EQ(FormatW(u"%99999999999d", 1).size(), 100000u);
    EXPECT_EQ(FormatW(nullptr), u"");
}

}  // namespace
