// Pinyin spellings: the reading of the table file, the spellings of characters and texts with their
// order and cap, and the table the build makes from the Unicode Han database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Hz2Py.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

Strings Texts(const std::vector<CString>& list) {
    Strings out;
    for (const CString& s : list) out.push_back(U(s));
    return out;
}

// A table whose data lines fill the entries from U+4E00 on, after a header.
std::string Table(const std::vector<std::string>& lines) {
    std::string text = "header: not read\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class Hz2PyTest : public ::testing::Test {
protected:
    // A module over a table file holding `text`.
    CHz2Py& With(const std::string& text) {
        TempDir::Write(m_dir / "unicode.dat", text);
        m_hz = std::make_unique<CHz2Py>();
        m_hz->LoadFrom(W(m_dir / "unicode.dat"));
        return *m_hz;
    }
    Strings Readings(char16_t ch) const { return Texts(m_hz->Readings(ch)); }
    // "full | initials" of a text.
    std::string Spell(const char16_t* text) {
        std::vector<CString> full, initials;
        m_hz->GetStringSpellings(text, full, initials, IHz2Py::kDefaultOption);
        std::string out;
        for (const CString& s : full) out += (out.empty() ? "" : " ") + U(s);
        out += " |";
        for (const CString& s : initials) out += " " + U(s);
        return out;
    }

    TempDir m_dir;
    std::unique_ptr<CHz2Py> m_hz;
};

TEST_F(Hz2PyTest, DataLinesGiveTheirReadingsWithoutToneDigitsEachOnceInFileOrder) {
    struct Row {
        const char* line;
        Strings readings;
    } rows[] = {
        {"4E00 (le4,yue4)", {"le", "yue"}},
        {"4E01 (ma1,ma2)", {"ma"}},
        {"4E02 (Zhang3,zhang4)", {"Zhang", "zhang"}},  // exact comparison, no case change
        {"4E03 (shi2,ke)", {"shi"}},                   // no digit before ")": not a reading
        {"4E04 (a1) b2", {"a"}},                       // ")" ends the line
        {"4E05 (wu2,wu3", {"wu"}},                     // no ")": the line end ends it
        {"ABCDEFyi1", {"yi"}},                         // six characters skipped, whatever they are
        {"4E07 (x y1)", {"x y"}},                      // a blank is a letter like any other
    };
    std::vector<std::string> lines;
    for (const Row& row : rows) lines.push_back(row.line);
    With(Table(lines));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].line);
        EXPECT_EQ(Readings(static_cast<char16_t>(0x4E00 + i)), rows[i].readings);
    }
    EXPECT_TRUE(Readings(0x4E08).empty()) << "entries the file does not fill stay empty";
}

TEST_F(Hz2PyTest, ReadingStopsAtTheFirstEmptyLineAndNeverWritesBeyondTheTable) {
    With(Table({"4E00 (a1)", "", "4E02 (c1)"}));
    EXPECT_EQ(Readings(0x4E00), Strings{"a"});
    EXPECT_TRUE(Readings(0x4E02).empty());

    // One line more than the range: the last entry is the 20902nd line's, the extra one is dropped.
    std::vector<std::string> lines(CHz2Py::kEntries + 1, "XXXX (x1)");
    lines[CHz2Py::kEntries - 1] = "9FA5 (last1)";
    lines[CHz2Py::kEntries] = "9FA6 (beyond1)";
    With(Table(lines));
    EXPECT_EQ(Readings(0x9FA5), Strings{"last"});
    EXPECT_TRUE(Readings(0x9FA6).empty());

    With("only a header\n");
    EXPECT_TRUE(Readings(0x4E00).empty());
    With("");
    EXPECT_TRUE(Readings(0x4E00).empty());
}

TEST_F(Hz2PyTest, AMissingFileIsLoggedOnceAndChineseCharactersThenSpellNothing) {
    LogCapture log;
    m_hz = std::make_unique<CHz2Py>();
    const std::string path = m_dir / "UnicodeEnc/unicode.dat";
    m_hz->LoadFrom(W(path));
    const std::string text = log.Text();
    const std::string line = "Load Hz2Py Data Error : Path = " + path;
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
    EXPECT_EQ(Spell(u"a张1"), "a1 | a1");
}

TEST_F(Hz2PyTest, SpellingsCombineOneReadingPerCharacterFirstCharacterFastest) {
    // 张 U+5F20, 三 U+4E09, 乐 U+4E50, 长 U+957F are given readings below; all else stays empty.
    std::vector<std::string> lines(0x957F - 0x4E00 + 1, "XXXX ()");
    lines[0x5F20 - 0x4E00] = "5F20 (zhang1)";
    lines[0x4E09 - 0x4E00] = "4E09 (san1)";
    lines[0x4E50 - 0x4E00] = "4E50 (le4,yue4)";
    lines[0x957F - 0x4E00] = "957F (zhang3,chang2,zhao4)";
    lines[0x4E00 - 0x4E00] = "4E00 (x1,y1)";
    lines[0x4E01 - 0x4E00] = "4E01 (p1,q1)";
    lines[0x4E02 - 0x4E00] = "4E02 (m1,n1)";
    lines[0x4E03 - 0x4E00] = "4E03 (u1,v1)";
    With(Table(lines));

    EXPECT_EQ(Spell(u"张三"), "ZhangSan | zs");
    // 2 × 3 readings: (r1s1, r2s1, r1s2, r2s2, r1s3, r2s3).
    EXPECT_EQ(Spell(u"乐长"), "LeZhang YueZhang LeChang YueChang LeZhao YueZhao | lz yz lc yc lz yz");
    // 2 × 2 × 2 = 8 spellings: from then on only each character's first reading.
    EXPECT_EQ(Spell(u"一丁丂七"), "XPMU YPMU XQMU YQMU XPNU YPNU XQNU YQNU | xpmu ypmu xqmu yqmu xpnu ypnu xqnu yqnu");
    std::vector<CString> full, initials;
    m_hz->GetStringSpellings(u"乐乐长", full, initials, 7);
    EXPECT_EQ(full.size(), 12u) << "the step that crosses the cap may multiply (4 × 3)";
    m_hz->GetStringSpellings(u"乐乐长乐", full, initials, 7);
    EXPECT_EQ(full.size(), 12u) << "after it no more";
    EXPECT_EQ(U(full[11]), "YueYueZhaoLe");
    // Letters and digits stand for themselves at their place; a character without readings adds nothing.
    EXPECT_EQ(Spell(u"a1长"), "a1Zhang a1Chang a1Zhao | a1z a1c a1z");
    EXPECT_EQ(Spell(u"丄张"), "Zhang | z");
    EXPECT_EQ(Spell(u"\u4DFF\u9FA6"), "\u4DFF\u9FA6 | \u4DFF\u9FA6") << "just outside the range";
}

TEST_F(Hz2PyTest, CharacterSpellingsAndEmptyTexts) {
    With(Table({"4E00 (yi1,a1)"}));
    std::vector<CString> full{u"old"}, initials{u"old"};
    EXPECT_EQ(m_hz->GetCharSpellings(0x4E00, full, initials, 0), 1);
    EXPECT_EQ(Texts(full), (Strings{"Yi", "A"}));
    EXPECT_EQ(Texts(initials), (Strings{"y", "a"}));
    EXPECT_EQ(m_hz->GetCharSpellings(u'Q', full, initials, 0), 1);
    EXPECT_EQ(Texts(full), Strings{"Q"});
    EXPECT_EQ(Texts(initials), Strings{"Q"});
    EXPECT_EQ(m_hz->GetCharSpellings(0x4E01, full, initials, 0), 1);
    EXPECT_TRUE(full.empty() && initials.empty());

    full = {u"old"};
    EXPECT_EQ(m_hz->GetStringSpellings(u"", full, initials, 7), 0);
    EXPECT_TRUE(full.empty());
    EXPECT_EQ(m_hz->GetStringSpellings(nullptr, full, initials, 7), 0);
    EXPECT_EQ(U(CHz2Py::Capitalize(u"")), "");
    EXPECT_EQ(U(CHz2Py::Capitalize(u"a")), "A");
}

// The table the build made, read through the module from the installation root.
TEST(Hz2PyTableTest, EveryCodePointOfTheRangeHasAReadingInTheInstalledTable) {
    AppEnvironment env;
    std::filesystem::create_directories(env.dir / "App/UnicodeEnc");
    std::filesystem::copy_file(KX_PINYIN_TABLE, env.dir / "App/UnicodeEnc/unicode.dat");
    RegisterModuleOf<IHz2Py, CHz2Py>();
    env.LoadModules<AppEnvironment::Threads::None>();
    CHz2Py* hz = ModuleSingleton<CHz2Py>::s_instance;

    int empty = 0;
    for (char16_t ch = CHz2Py::kFirst; ch <= CHz2Py::kLast; ++ch) {
        const std::vector<CString>& readings = hz->Readings(ch);
        if (readings.empty()) ++empty;
        for (const CString& r : readings)
            ASSERT_TRUE(r.GetLength() > 0 && r.SpanIncluding(u"abcdefghijklmnopqrstuvwxyz") == r)
                << std::hex << static_cast<int>(ch) << " " << U(r);
    }
    EXPECT_EQ(empty, 0);

    std::vector<CString> full, initials;
    IHz2Py* py = GetModule<IHz2Py>();
    py->GetStringSpellings(u"张三", full, initials, IHz2Py::kDefaultOption);
    EXPECT_EQ(Texts(full), Strings{"ZhangSan"});
    EXPECT_EQ(Texts(initials), Strings{"zs"});
    py->GetStringSpellings(u"乐", full, initials, IHz2Py::kDefaultOption);
    EXPECT_EQ(Texts(full), (Strings{"Le", "Yue"}));
    py->GetStringSpellings(u"女", full, initials, IHz2Py::kDefaultOption);
    EXPECT_EQ(Texts(full).front(), "Nv");
    py->GetStringSpellings(u"研发部", full, initials, IHz2Py::kDefaultOption);
    EXPECT_EQ(Texts(full).front(), "YanFaBu");
}

}  // namespace
