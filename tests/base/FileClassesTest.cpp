// XQ::FileFinder, XQ::StdioFile and XQ::WinFile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/FileFinder.h"
#include "base/StdioFile.h"
#include "base/StringHelper.h"
#include "base/WinFile.h"
#include "platform/win32/Thread.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// FindFile only starts a search; an entry becomes current with the first FindNextFile. The same
// finder takes several searches in turn, and a new FindFile replaces the one before.
TEST(FileFinderTest, VisitsEveryEntryOnceAndNamesItsPath) {
    TempDir dir;
    TempDir::Write(dir / "a.txt", "abc");
    std::filesystem::create_directory(dir / "sub");
    XQ::FileFinder finder;
    ASSERT_TRUE(finder.FindFile((W(dir.path()) + u"/*").GetString()));
    EXPECT_TRUE(finder.GetFileName().IsEmpty());  // nothing current before the first FindNextFile
    std::vector<std::string> seen;
    bool more;
    // FindNextFile returns whether another entry follows the one it has just made current. The
    // last entry therefore arrives together with false, and a plain while loop would lose it. The
    // continue for dot entries still evaluates the loop condition.
    do {
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        // The mask matches the directory and not the file; the added slash lets one comparison
        // check both path and kind.
        seen.push_back(StringHelper::CStringToUtf8(finder.GetFilePath()) + (finder.MatchesMask(0x10) ? "/" : ""));
    } while (more);
    EXPECT_EQ(seen, (std::vector<std::string>{dir / "a.txt", dir / "sub/"}));
    EXPECT_EQ(finder.GetRoot(), W(dir.path() + "/"));

    ASSERT_TRUE(finder.FindFile((W(dir.path()) + u"/a.txt").GetString()));
    finder.FindNextFile();
    EXPECT_EQ(finder.GetFileTitle(), u"a");
    EXPECT_EQ(finder.GetFileURL(), u"file://" + W(dir / "a.txt"));
    std::int64_t written = 0;
    EXPECT_TRUE(finder.GetLastWriteTime(written));
    EXPECT_NEAR(static_cast<double>(written), static_cast<double>(::time(nullptr)), 60.0);

    EXPECT_FALSE(finder.FindFile((W(dir.path()) + u"/*.none").GetString()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A pattern of 300 characters is refused as a bad argument, an error distinct from a search
    // that matches nothing.
    EXPECT_FALSE(finder.FindFile(CString(u'x', 300).GetString()));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
}

// The letter depends on creation and truncation: modeWrite alone gives "a", modeCreate gives "w",
// and modeNoTruncate turns that back into "a". Reading as well adds "+", and "t" ends the mode
// unless typeBinary asks for "b".
TEST(StdioFileTest, ModeLettersFollowTheOpenFlags) {
    struct Case {
        unsigned flags;
        const char16_t* mode;
    } cases[] = {
        {XQ::modeRead, u"rt"},
        {XQ::modeReadWrite, u"r+t"},
        {XQ::modeWrite, u"at"},
        {XQ::modeCreate | XQ::modeReadWrite, u"w+t"},
        {XQ::modeCreate | XQ::modeNoTruncate | XQ::modeReadWrite, u"a+t"},
        {XQ::modeCreate | XQ::modeWrite | XQ::typeBinary, u"wb"},
    };
    for (const auto& c : cases) EXPECT_EQ(XQ::StdioFile::ModeFor(c.flags), c.mode) << c.flags;
}

TEST(StdioFileTest, LinesReadBackWholeWhateverTheirLength) {
    TempDir dir;
    std::string line128(128, 'x');
    TempDir::Write(dir / "t.txt", "first\r\n\n" + line128 + "\n" + line128);
    XQ::StdioFile file;
    ASSERT_TRUE(file.Open(W(dir / "t.txt").GetString(), XQ::modeRead));
    CString line;
    std::vector<std::string> lines;
    while (file.ReadString(line)) lines.push_back(StringHelper::CStringToUtf8(line));
    // Both CR LF and a lone LF are stripped. The empty second line counts as a line, so only the
    // return value marks the end, not an empty string.
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", line128, line128}));
    EXPECT_FALSE(file.ReadString(line));
    // The length counts raw bytes: "first\r\n\n" is 5 + 2 + 1 = 8, the long line with its LF is
    // 129, and the last line has no LF.
    EXPECT_EQ(file.GetLength(), 8 + 129 + 128);
}

TEST(StdioFileTest, TextStreamsHoldAnsiAndReportFailedWrites) {
    TempDir dir;
    XQ::StdioFile file;
    ASSERT_TRUE(file.Open(W(dir / "c.txt").GetString(), XQ::modeCreate | XQ::modeWrite));
    EXPECT_TRUE(file.WriteString(u"中文\n"));
    file.Close();
    // Each Chinese character is stored as two bytes of the ANSI code page, not as UTF-16 or UTF-8.
    EXPECT_EQ(TempDir::Read(dir / "c.txt"), "\xD6\xD0\xCE\xC4\n");
    ASSERT_TRUE(file.Open(W(dir / "c.txt").GetString(), XQ::modeRead));
    char16_t buf[8];
    // The buffer overload keeps the line feed, unlike the CString one, and signals the end with a
    // null pointer.
    ASSERT_NE(file.ReadString(buf, 8), nullptr);
    EXPECT_EQ(std::u16string(buf), u"中文\n");
    EXPECT_EQ(file.ReadString(buf, 8), nullptr);
    EXPECT_FALSE(file.WriteString(u"read-only stream"));  // the write fails and says so
    EXPECT_FALSE(file.WriteString(nullptr));
}

TEST(WinFileTest, ReadsWritesAndResizes) {
    TempDir dir;
    XQ::WinFile file;
    ASSERT_TRUE(file.Open(W(dir / "w.bin").GetString(), XQ::modeCreate | XQ::modeReadWrite | XQ::shareDenyWrite));
    EXPECT_EQ(file.GetFileName(), u"w.bin");
    // Writing zero bytes succeeds, while reading zero bytes further down is reported as a failure.
    EXPECT_TRUE(file.Write("", 0));
    EXPECT_TRUE(file.Write("hello world", 11));
    EXPECT_TRUE(file.SetLength(5));
    std::uint64_t length = 0, position = 0;
    EXPECT_TRUE(file.GetLength(length));
    EXPECT_EQ(length, 5u);
    // SetLength has cut the file to "hello"; from offset 1 the read into 8 bytes finds 4. A short
    // read still succeeds, so the caller must use the count in done.
    EXPECT_EQ(file.Seek(1, XQ::begin), 1u);
    EXPECT_TRUE(file.GetPosition(position));
    EXPECT_EQ(position, 1u);
    char buf[8];
    unsigned done = 0;
    EXPECT_FALSE(file.Read(buf, 0, done));
    EXPECT_TRUE(file.Read(buf, sizeof buf, done));
    EXPECT_EQ(std::string(buf, done), "ello");

    XQ::WinFile other;  // denied: this one wants to write while writes are denied
    EXPECT_FALSE(other.Open(W(dir / "w.bin").GetString(), XQ::modeWrite | XQ::shareDenyNone));
    // The duplicate stays open after the original is closed and must be closed by itself. Its "J"
    // overwrites the first byte of "hello".
    auto copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    file.Close();
    EXPECT_TRUE(copy->Seek(0, XQ::begin) == 0 && copy->Write("J", 1));
    copy->Close();
    EXPECT_EQ(TempDir::Read(dir / "w.bin"), "Jello");

    XQ::FileStatus status;
    EXPECT_TRUE(file.GetStatus(status));  // closed: only the (empty) name
    EXPECT_EQ(status.size, 0u);
    ASSERT_TRUE(file.Open(W(dir / "w.bin").GetString(), XQ::modeRead | XQ::shareDenyNone));
    EXPECT_TRUE(file.GetStatus(status));
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(std::u16string(status.fullName), W(dir / "w.bin").Str());
    EXPECT_NE(status.creationTime, 0);
    EXPECT_FALSE(file.SetLength(0));  // a read-only handle cannot be cut, and says so
}

}  // namespace
