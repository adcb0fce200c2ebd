/*
 * Checks the Triple-DES routine and the settings store that uses it, the latter against a real ini
 * file. A dotted name is split into section and key, and typed values are stored there as text in
 * whichever encoding the file already has. A saved password takes a longer way: it gets a marker,
 * is encrypted and becomes hex digits, and is then stored like any other string; reading goes back
 * the same way and needs the same key. A Batch holds its changes until Commit writes them
 * together.
 */
#include "base/IniSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/Des.h"
#include "base/StringHelper.h"
#include "tests/support/RenameCounter.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// HexToBytes writes into memory the caller provides, so the vector gets its size first, one byte
// for every two digits.
std::vector<unsigned char> Hex(const std::string& hex) {
    std::vector<unsigned char> out(hex.size() / 2);
    StringHelper::HexToBytes(out.data(), hex.c_str(), static_cast<int>(hex.size()));
    return out;
}

TEST(DesTest, KnownAnswerVectors) {
    CDes des;
    std::vector<unsigned char> out;
    // Single DES (K1 = K2), FIPS 81: "Now is t" under 0123456789ABCDEF.
    auto k = Hex("0123456789ABCDEF0123456789ABCDEF");
    const unsigned char plain[] = "Now is t";
    // The length leaves out the terminating zero of the array. With equal key halves, the
    // decrypting middle step cancels the first one, which is why a single DES answer applies.
    ASSERT_TRUE(des.EncryptEcb3(out, k.data(), plain, 8));
    ASSERT_EQ(out.size(), 16u);  // a whole block of padding follows a full block
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 8), Hex("3FA40E8A984D4815"));
    // Two-key Triple-DES.
    auto k2 = Hex("0123456789ABCDEFFEDCBA9876543210");
    auto p2 = Hex("0123456789ABCDE7");
    ASSERT_TRUE(des.EncryptEcb3(out, k2.data(), p2.data(), 8));
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 8), Hex("7F1D0A77826B8AFF"));
    std::vector<unsigned char> back;
    ASSERT_TRUE(des.DecryptEcb3(back, k2.data(), out.data(), out.size() + 3));  // stray bytes are dropped
    // Decryption does not remove the padding: the byte 0x80 and seven zeros are still there, and
    // the caller has to strip them.
    EXPECT_EQ(back, (std::vector<unsigned char>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xE7, 0x80, 0, 0, 0, 0, 0, 0, 0}));
}

class IniSettingsTest : public ::testing::Test {
protected:
    // Must stay before ini, whose path is built from it.
    TempDir dir;
    IniSettings ini{W(dir / "s.ini")};
};

TEST_F(IniSettingsTest, DottedNamesSplitAtTheFirstDot) {
    struct Case {
        const char16_t *name, *section, *key;
    } cases[] = {
        {u"User_Profile.ImTimestamp", u"User_Profile", u"ImTimestamp"},
        {u"a.b.c", u"a", u"b.c"},
        {u"Version", u"Default", u"Version"},
        {u".lead", u"Default", u".lead"},
        {u"trail.", u"Default", u"trail."},
        {u"", u"Default", u""},
    };
    // A dot counts only with text on both sides. With ".lead" and "trail." the whole name, dot
    // included, becomes a key in the Default section.
    for (const auto& c : cases) {
        CString section, key;
        IniSettings::SplitKey(c.name, section, key);
        EXPECT_EQ(section, c.section);
        EXPECT_EQ(key, c.key);
    }
}

TEST_F(IniSettingsTest, TypedValuesRoundTripInBothEncodings) {
    for (bool unicode : {false, true}) {
        // Each round starts from a fresh file. The two bytes FF FE written beforehand are all that
        // selects UTF-16; without them the store creates an ANSI file.
        std::filesystem::remove(dir / "s.ini");
        if (unicode) TempDir::Write(dir / "s.ini", std::string("\xFF\xFE", 2));
        EXPECT_TRUE(ini.SetString(u"User_Profile.Name", u"张三"));
        EXPECT_TRUE(ini.SetInt(u"Font_Style.Size", -12));
        EXPECT_TRUE(ini.SetInt64(u"User_Profile.ImTimestamp", 1700000000123456LL));
        EXPECT_TRUE(ini.SetString(u"Version", u"1.2"));
        EXPECT_EQ(ini.GetString(u"User_Profile.Name"), u"张三");
        EXPECT_EQ(ini.GetInt(u"Font_Style.Size", 0), -12);
        EXPECT_EQ(ini.GetInt64(u"User_Profile.ImTimestamp"), 1700000000123456LL);
        // A name without a section and the same name under "Default" reach one entry.
        EXPECT_EQ(ini.GetString(u"Default.Version"), u"1.2");
        EXPECT_EQ(ini.GetString(u"User_Profile.Missing", u"dflt"), u"dflt");
        EXPECT_EQ(ini.GetInt(u"User_Profile.Missing", 5), 5);
        std::string bytes = TempDir::Read(dir / "s.ini");
        // Writing must keep the encoding it found, so the mark is there in the second round only.
        EXPECT_EQ(bytes.rfind("\xFF\xFE", 0) == 0, unicode);
    }
}

TEST_F(IniSettingsTest, ReadLimitsAndNumbers) {
    CString longValue(u'x', 1500);
    ini.SetString(u"S.long", longValue);
    // GetString cuts at 1022 characters without any error; longer values need GetLongString or
    // GetWholeString.
    EXPECT_EQ(ini.GetString(u"S.long").GetLength(), 1022);
    EXPECT_EQ(ini.GetLongString(u"S.long", u""), longValue);
    // the whole read, around the sizes where a read fills its buffer
    for (int length : {1022, 1023, 2047, 2048, 30000}) {
        CString value(u'y', length);
        // A different last character shows a value that lost its end or was filled up to the right
        // length.
        value.SetAt(length - 1, u'z');
        ini.SetString(u"S.whole", value);
        EXPECT_EQ(ini.GetWholeString(u"S.whole"), value) << length;
    }
    EXPECT_EQ(ini.GetWholeString(u"S.absent", u"dflt"), u"dflt");
    ini.SetString(u"S.text", u"abc");
    ini.SetString(u"S.neg", u"  -12xyz");
    EXPECT_EQ(ini.GetInt64(u"S.absent"), 0);
    EXPECT_EQ(ini.GetInt64(u"S.text"), 0);
    // Leading blanks are skipped and reading stops at the first character that is no digit; text
    // without a number gives 0.
    EXPECT_EQ(ini.GetInt64(u"S.neg"), -12);
}

TEST_F(IniSettingsTest, SavedPasswordsAreTripleDesHex) {
    EXPECT_TRUE(ini.SetEncryptedString(u"User_Profile.Password", u"Pass-word-1234"));
    // 14 + 18 marker bytes, one block of padding: 40 bytes, 80 digits (fixed by the stored format).
    EXPECT_EQ(ini.GetString(u"User_Profile.Password"),
              u"7ED4DEA20308E528403E855AE99656ED4E45605B58A43A7DED56AA4D9C168B1C238EF287349A3575");
    EXPECT_EQ(ini.GetEncryptedString(u"User_Profile.Password", u""), u"Pass-word-1234");
    ini.SetEncryptedString(u"User_Profile.Password", u"密码中文");
    // The password is encrypted as ANSI bytes: 4 characters make 8 bytes, the marker adds 18, and
    // padding takes 26 up to 32, hence 64 digits.
    EXPECT_EQ(ini.GetString(u"User_Profile.Password"), u"B8CB3711BAE03CF1DFB96DEC149F930F4802B78C65014A3E1CC3CFBE8AD98B9A");
    EXPECT_EQ(ini.GetEncryptedString(u"User_Profile.Password", u""), u"密码中文");
    ini.SetString(u"User_Profile.Lower", CString(ini.GetString(u"User_Profile.Password")).MakeLower());
    EXPECT_EQ(ini.GetEncryptedString(u"User_Profile.Lower", u""), u"密码中文");

    EXPECT_TRUE(ini.SetEncryptedString(u"User_Profile.Password", u""));
    // An empty password is stored as an empty value without encryption. The key exists, so the
    // default "absent" is not returned.
    EXPECT_TRUE(ini.GetString(u"User_Profile.Password", u"absent").IsEmpty());
    // For an empty value the default is used, and the marker is cut off the default as well,
    // leaving "d".
    EXPECT_EQ(ini.GetEncryptedString(u"User_Profile.Password", u"d[#~9753108?&*+=~#]"), u"d");

    IniSettings other(ini.GetPath());
    // A key of the wrong length is refused; 16 characters are accepted. The key belongs to this
    // object alone, so ini cannot read what other has encrypted in the same file.
    EXPECT_FALSE(other.SetCipherKey("short"));
    EXPECT_TRUE(other.SetCipherKey("0123456789abcdef"));
    other.SetEncryptedString(u"User_Profile.Other", u"x");
    EXPECT_EQ(other.GetEncryptedString(u"User_Profile.Other", u""), u"x");
    EXPECT_NE(ini.GetEncryptedString(u"User_Profile.Other", u""), u"x");
}

TEST_F(IniSettingsTest, ABatchWritesTheSameBytesInOneRename) {
    // UTF-16 and ANSI files, keys present, new in a present section and in a new section, matched without case.
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes, at which a plain literal would end when turned into a
    // string. The digit 1 is written \x31 because \0 followed by 1 would be read as one octal
    // escape.
    for (const std::string& start :
         {"\xFF\xFE[\0U\0]\0\r\0\n\0a\0=\0\x31\0\r\0\n\0"s, "; keep\r\n[u]\r\nA=1\r\n\r\n[v]\r\nz=0\r\n"s}) {
        SCOPED_TRACE(start.size());
        TempDir::Write(dir / "one.ini", start);
        // Separate calls on a second file supply the expected bytes. "U.a" and "u.a" are the same
        // key, so the order matters and the later value 4 must win in both files.
        IniSettings single(W(dir / "one.ini"));
        single.SetString(u"U.a", u"2");
        single.SetInt(u"u.b", -3);
        single.SetEncryptedString(u"W.p", u"Pass-word-1234");
        single.SetString(u"u.a", u"4");

        TempDir::Write(dir / "s.ini", start);
        RenameCounter renames(dir.path(), "s.ini");
        IniSettings::Batch batch(ini);
        batch.SetString(u"U.a", u"2");
        batch.SetInt(u"u.b", -3);
        EXPECT_TRUE(batch.SetEncryptedString(u"W.p", u"Pass-word-1234"));
        batch.SetString(u"u.a", u"4");
        // Nothing may reach the file before Commit, and all four changes then arrive in a single
        // rename, so a reader never sees half of them.
        EXPECT_EQ(renames.Count(), 0);
        EXPECT_TRUE(batch.Commit());
        EXPECT_EQ(renames.Count(), 1);
        EXPECT_EQ(TempDir::Read(dir / "s.ini"), TempDir::Read(dir / "one.ini"));
        EXPECT_EQ(ini.GetEncryptedString(u"W.p", u""), u"Pass-word-1234");
    }
    IniSettings missing(W(dir / "no/such.ini"));
    IniSettings::Batch failed(missing);
    failed.SetString(u"S.k", u"1");
    // Commit does not create the missing folder and reports the failure; the setters only collect.
    EXPECT_FALSE(failed.Commit());
}

TEST_F(IniSettingsTest, EnsureUnicodeConvertsAnsiOnceAndLeavesOthersAlone) {
    EXPECT_FALSE(ini.EnsureUnicode());  // missing: nothing created
    EXPECT_FALSE(std::filesystem::exists(dir / "s.ini"));
    TempDir::Write(dir / "s.ini", "[AppInfo]\r\nLanguage=\xD6\xD0\r\n");
    EXPECT_TRUE(ini.EnsureUnicode());
    std::string bytes = TempDir::Read(dir / "s.ini");
    // After the mark, each character takes two bytes, low byte first.
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFE[\0A\0", 6));
    EXPECT_EQ(ini.GetString(u"AppInfo.Language"), u"中");
    // A file that is Unicode already counts as success and stays as it is, byte for byte.
    EXPECT_TRUE(ini.EnsureUnicode());
    EXPECT_EQ(TempDir::Read(dir / "s.ini"), bytes);
    TempDir::Write(dir / "s.ini", "\xEF\xBB\xBF[AppInfo]\r\nLanguage=\xE4\xB8\xAD\r\n");  // UTF-8 with its mark
    EXPECT_TRUE(ini.EnsureUnicode());
    // The UTF-8 file holds the same text as the ANSI one, so converting it must give identical
    // bytes.
    EXPECT_EQ(TempDir::Read(dir / "s.ini"), bytes);
    TempDir::Write(dir / "s.ini", std::string("[\0A\0]\0", 6));  // UTF-16 without a mark: not ANSI
    // Zero bytes without a mark are refused and the file keeps its 6 bytes; treating them as ANSI
    // would garble the text.
    EXPECT_FALSE(ini.EnsureUnicode());
    EXPECT_EQ(TempDir::Read(dir / "s.ini").size(), 6u);
}

}  // namespace
