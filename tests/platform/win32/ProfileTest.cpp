#include "platform/win32/Profile.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/Encoding.h"
#include "tests/support/TempDir.h"

namespace {

std::u16string W(const std::string& s) { return encoding::Utf8ToUtf16(s); }

class ProfileTest : public ::testing::Test {
protected:
    std::u16string Get(const char16_t* section, const char16_t* key, const char16_t* def = u"", DWORD size = 256) {
        char16_t buf[256];
        DWORD n = GetPrivateProfileStringW(section, key, def, buf, size, file.c_str());
        EXPECT_EQ(n, std::char_traits<char16_t>::length(buf));
        return buf;
    }
    TempDir dir;
    std::u16string file = W(dir / "a.ini");
};

TEST_F(ProfileTest, ReadsTrimmedUnquotedValuesIgnoringCase) {
    TempDir::Write(dir / "a.ini", "[BasicInfo]\r\n  AutoRunRegKey =  Kx  \r\nquoted=\"  spaced \"\r\n[other]\nk=v\n");
    EXPECT_EQ(Get(u"basicinfo", u"AUTORUNREGKEY"), u"Kx");
    EXPECT_EQ(Get(u"BasicInfo", u"quoted"), u"  spaced ");
    EXPECT_EQ(Get(u"other", u"k"), u"v");
    EXPECT_EQ(Get(u"other", u"missing", u"dflt  "), u"dflt");
    EXPECT_EQ(Get(u"BasicInfo", u"AutoRunRegKey", u"", 2), u"K");  // size - 1 characters
    char16_t buf[8];
    EXPECT_EQ(GetPrivateProfileStringW(u"s", u"k", u"def", buf, 8, W(dir / "none.ini").c_str()), 3u);
}

TEST_F(ProfileTest, WritesReplaceInsertAndDeleteKeepingOtherLines) {
    TempDir::Write(dir / "a.ini", "; note\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"x", u"10", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"z", u"3", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(u"C", u"w", u"4", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(u"B", u"y", nullptr, file.c_str()));
    EXPECT_EQ(TempDir::Read(dir / "a.ini"), "; note\r\n[A]\r\nx=10\r\nz=3\r\n\r\n[B]\r\n[C]\r\nw=4\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(TempDir::Read(dir / "a.ini"), "; note\r\n[B]\r\n[C]\r\nw=4\r\n");
    EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"x", u"1", W(dir / "no/such.ini").c_str()));
}

TEST_F(ProfileTest, NonAsciiSurvivesOnlyInUtf16Files) {
    const char16_t* text = u"中文 한국어";
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", text, file.c_str()));
    EXPECT_EQ(Get(u"S", u"k"), u"中文 ???");  // ANSI is code page 936: Hangul is lost
    TempDir::Write(dir / "a.ini", std::string("\xFF\xFE", 2));
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", text, file.c_str()));
    EXPECT_EQ(Get(u"S", u"k"), text);
    std::string bytes = TempDir::Read(dir / "a.ini");
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE[\0", 4));
}

TEST_F(ProfileTest, IntegersParseLikeWindows) {
    TempDir::Write(dir / "a.ini", "[S]\na=42abc\nb=-12\nc=0x1F\nd=abc\ne=\n");
    struct Case {
        const char16_t* key;
        UINT expected;
    } cases[] = {{u"a", 42}, {u"b", static_cast<UINT>(-12)}, {u"c", 31}, {u"d", 0}, {u"e", 7}, {u"missing", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileIntW(u"S", c.key, 7, file.c_str()), c.expected) << encoding::Utf16ToUtf8(c.key);
}

}  // namespace
