/*
 * Checks the plug-in's helpers for texts, paths and process names with tables of inputs and
 * results, without a window, disk or stack. The results in char16_t go through Narrow, which makes
 * failures readable, so the other tests rest on the Narrow test at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "installer-plugin/BrowserHosts.h"
#include "installer-plugin/DiskAndFolders.h"
#include "installer-plugin/PluginText.h"

using instrel::Narrow;

TEST(PluginTextTest, DiskSizesStepUpAUnitOnlyAbove1024AndStopAtPetabytes) {
    const std::uint64_t PB = 1ull << 50;
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 B"},
        {1024, "1024.00 B"},
        {1025, "1.00 KB"},
        {1536, "1.50 KB"},
        {200ull << 20, "200.00 MB"},
        {(5ull << 30) + (512ull << 20), "5.50 GB"},
        {1024 * PB, "1024.00 PB"},
        {2000 * PB, "2000.00 PB"},
        {UINT64_MAX, "16384.00 PB"},
    };
    // A value of exactly 1024 keeps its unit, while 1025 bytes become 1025 / 1024, written as 1.00
    // KB. Petabytes are the last unit, so the largest 64-bit number, just under 2^64, is written
    // as 16384.00 PB.
    for (const auto& c : cases) EXPECT_EQ(Narrow(instrel::FormatDiskSize(c.bytes)), c.text) << c.bytes;
}

TEST(PluginTextTest, AGuidIsWrittenInUpperCaseHexadecimalGroups) {
    // The fourth group is made of the first two bytes of the array, the fifth of the other six.
    // Leading zeros are kept, as in 00E5.
    const instrel::Guid guid{0x0A1B2C3D, 0x00E5, 0xF607, {0x08, 0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F}};
    EXPECT_EQ(Narrow(instrel::GuidText(guid)), "0A1B2C3D-00E5-F607-0819-2A3B4C5D6E7F");
}

TEST(PluginTextTest, ThePathRootIsItsDriveOrUncShare) {
    const struct {
        const char16_t* path;
        const char16_t* root;
    } cases[] = {
        {u"C:\\Program Files\\QRN", u"C:\\"},
        {u"d:", u"d:\\"},
        {u"E:QRN", u"E:\\"},
        {u"\\\\srv\\apps\\QRN", u"\\\\srv\\apps\\"},
        {u"\\\\srv\\apps", u"\\\\srv\\apps\\"},
        {u"\\\\srv", u""},
        {u"\\\\\\x", u""},
        {u"\\QRN", u""},
        {u"QRN", u""},
        {u"", u""},
        {u"1:\\x", u""},
    };
    // A root ends with a backslash even if the path has none there. A UNC path needs both server
    // and share, and a drive must be a letter.
    for (const auto& c : cases) EXPECT_EQ(Narrow(instrel::PathRoot(c.path)), Narrow(c.root)) << Narrow(c.path);
}

TEST(PluginTextTest, OnlyTheBrowserHostOfTheOwnSessionIsEnded) {
    const struct {
        const char16_t* name;
        std::uint32_t session;
        bool ended;
    } cases[] = {
        {u"tessiv.exe", 1, true},      {u"TESSIV.EXE", 1, true},   {u"Tessiv.exe", 1, true}, {u"tessiv.exe", 0, false},
        {u"tessiv.exe.bak", 1, false}, {u"xtessiv.exe", 1, false}, {u"tessiv", 1, false},    {u"kestrix.exe", 1, false},
    };
    // The last argument is the own session, 1 here. The name must match as a whole, in any case,
    // and the session must be the same.
    for (const auto& c : cases)
        EXPECT_EQ(instrel::IsOwnBrowserHost(c.name, c.session, 1), c.ended) << Narrow(c.name) << " " << c.session;
}

TEST(PluginTextTest, NarrowWritesUtf8AndReplacesLoneSurrogates) {
    EXPECT_EQ(Narrow(u"安装 ok"), "安装 ok");
    EXPECT_EQ(Narrow(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // The lone surrogate is built from its number because a literal cannot hold it. The expected
    // text is split before "a", which would otherwise be read as one more digit of the \xBD
    // escape.
    EXPECT_EQ(Narrow(std::u16string(1, char16_t(0xD800)) + u"a"),
              "\xEF\xBF\xBD"
              "a");
}
