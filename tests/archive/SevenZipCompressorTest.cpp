/*
 * Packs small trees with SevenZipCompressor and checks the result by unpacking it, listing its
 * items or reading its first bytes. Each test writes its input below the fixture's temporary
 * directory, selects a format, adds files and then calls DoCompress, which appends an extension to
 * the base path given at construction. Adding and packing are separate steps, so a test can change
 * the disk in between. The failure tests list the temporary directory afterwards to show that a
 * false result leaves no new file behind.
 */
#include "archive/SevenZipCompressor.h"

#include <gtest/gtest.h>

#include <functional>

#include "archive/ProgressCallback.h"
#include "tests/archive/ArchiveTestSupport.h"

namespace {

using namespace SevenZip;
using namespace archivetest;

// Repeatable pseudo-random content: one linear congruential step per byte, with unsigned
// wrap-around. The byte comes from bits 16 to 23, because the low bits of such a generator repeat
// with short periods. The same seed gives the same string, so trees can be compared after a round
// trip.
std::string Bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

class SevenZipCompressorTest : public EngineTest {
protected:
    std::string Src() { return m_dir / "src"; }
};

struct FormatCase {
    CompressionFormat format;
    const char* extension;
    bool keepsMode;  // the tar handler carries modes in a property of its own, which we do not pass
};

TEST_F(SevenZipCompressorTest, FolderRoundTripsThroughZip7zAndTar) {
    // The tree mixes an empty file, nested folders, a name with non-ASCII UTF-8 bytes, a space and
    // a quote, and content longer than 65536 bytes.
    const Tree tree = {{"a.txt", "alpha\n"},
                       {"sub/b.bin", Bytes(70000, 1)},
                       {"sub/deeper/empty.txt", ""},
                       {"\xe4\xb8\xad\xe6\x96\x87 name's.txt", "unicode\n"}};
    WriteTree(Src(), tree);
    ::chmod((Src() + "/a.txt").c_str(), 0750);
    SetMTime(Src() + "/a.txt", 1000000000);  // even seconds survive zip's 2-second clock

    for (FormatCase c : {FormatCase{CompressionFormat::Zip, ".zip", true},
                         FormatCase{CompressionFormat::SevenZip, ".7z", true},
                         FormatCase{CompressionFormat::Tar, ".tar", false}}) {
        SCOPED_TRACE(c.extension);
        SevenZipCompressor compressor(Engine(), W(m_dir / "out"));
        compressor.SetCompressionFormat(c.format);
        ASSERT_TRUE(compressor.AddAllFiles(W(Src()), true));
        ASSERT_TRUE(compressor.DoCompress());

        // The compressor was given "out" without an extension, so the rounds write out.zip, out.7z
        // and out.tar side by side and unpack into separate folders.
        std::string archive = m_dir / (std::string("out") + c.extension);
        std::string dest = m_dir / (std::string("dest") + c.extension);
        EXPECT_EQ(ExtractAll(archive, c.format, dest), tree);
        EXPECT_EQ(MTime(dest + "/a.txt"), 1000000000);
        if (c.keepsMode) {
            EXPECT_EQ(Mode(dest + "/a.txt"), 0750u);
        }
    }
}

TEST_F(SevenZipCompressorTest, ItemPathsFollowTheAdderAndNeverStartWithASeparator) {
    WriteTree(Src(), {{"top.txt", "t"}, {"sub/a.txt", "a"}, {"sub/b.log", "b"}});
    struct Case {
        const char* name;
        std::function<bool(SevenZipCompressor&)> add;
        std::vector<std::string> items;
    };
    // The stored path depends on the call. AddAllFiles stores paths relative to the folder, while
    // AddDirectory puts the folder's own name in front ("src/top.txt") unless the path ends in a
    // slash. AddFile keeps just the file name, and a memory item loses its leading separator. The
    // pattern ignores case: "*.TXT" matches top.txt.
    const Case cases[] = {
        {"all files", [&](auto& c) { return c.AddAllFiles(W(Src()), true); }, {"top.txt", "sub/a.txt", "sub/b.log"}},
        {"all files, trailing slash", [&](auto& c) { return c.AddAllFiles(W(Src() + "/"), true); },
         {"top.txt", "sub/a.txt", "sub/b.log"}},
        {"not recursive", [&](auto& c) { return c.AddAllFiles(W(Src()), false); }, {"top.txt"}},
        {"directory", [&](auto& c) { return c.AddDirectory(W(Src()), true); },
         {"src/top.txt", "src/sub/a.txt", "src/sub/b.log"}},
        {"directory, trailing slash", [&](auto& c) { return c.AddDirectory(W(Src() + "/"), true); },
         {"top.txt", "sub/a.txt", "sub/b.log"}},
        {"pattern", [&](auto& c) { return c.AddFiles(W(Src()), u"*.TXT", true); }, {"top.txt", "sub/a.txt"}},
        {"one file", [&](auto& c) { return c.AddFile(W(Src() + "/sub/b.log")); }, {"b.log"}},
        {"memory", [&](auto& c) { return c.AddMemory(u"/notes/m.txt", "mem", 3); }, {"notes/m.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = m_dir / ("case" + std::to_string(n++));
        SevenZipCompressor compressor(Engine(), W(base));
        compressor.SetCompressionFormat(CompressionFormat::Zip);
        ASSERT_TRUE(c.add(compressor));
        ASSERT_TRUE(compressor.DoCompress());
        // The order counts too: the files of a folder come before those of its subfolders, so
        // top.txt precedes sub/a.txt.
        EXPECT_EQ(ItemNames(base + ".zip", CompressionFormat::Zip), c.items);
    }
}

TEST_F(SevenZipCompressorTest, NothingToPackFailsAndWritesNothing) {
    // Folders without a file give nothing to pack, so adding this tree fails just as a missing
    // path does.
    std::filesystem::create_directories(Src() + "/only/empty/folders");
    SevenZipCompressor compressor(Engine(), W(m_dir / "out"));
    compressor.SetCompressionFormat(CompressionFormat::Zip);
    EXPECT_FALSE(compressor.AddAllFiles(W(Src()), true));
    EXPECT_FALSE(compressor.AddAllFiles(W(m_dir / "missing"), true));
    EXPECT_FALSE(compressor.AddFile(W(m_dir / "missing.txt")));
    EXPECT_FALSE(compressor.DoCompress());
    EXPECT_EQ(Listing(m_dir.path()), std::vector<std::string>{"src"});
}

TEST_F(SevenZipCompressorTest, SingleStreamFormatRefusesTwoFiles) {
    WriteTree(Src(), {{"a.txt", "a"}, {"b.txt", "b"}});
    SevenZipCompressor compressor(Engine(), W(m_dir / "out"));
    compressor.SetCompressionFormat(CompressionFormat::GZip);
    // Adding two files succeeds; the refusal comes from DoCompress, so callers must check that
    // result as well.
    ASSERT_TRUE(compressor.AddAllFiles(W(Src()), false));
    EXPECT_FALSE(compressor.DoCompress());
    EXPECT_EQ(Listing(m_dir.path()), std::vector<std::string>{"src"});
}

TEST_F(SevenZipCompressorTest, ExtensionIsAppendedOnEveryCallAndUnknownWrites7zUnderZip) {
    WriteTree(Src(), {{"a.txt", "a"}});
    SevenZipCompressor zip(Engine(), W(m_dir / "x"));
    zip.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(zip.AddAllFiles(W(Src()), true));
    EXPECT_TRUE(zip.DoCompress());
    // The object's base path grows with each run: the first call writes x.zip, the second starts
    // from that name and writes x.zip.zip.
    EXPECT_TRUE(zip.DoCompress());
    EXPECT_TRUE(Exists(m_dir / "x.zip"));
    EXPECT_TRUE(Exists(m_dir / "x.zip.zip"));

    SevenZipCompressor unknown(Engine(), W(m_dir / "u"));
    unknown.SetCompressionFormat(CompressionFormat::Unknown);
    ASSERT_TRUE(unknown.AddAllFiles(W(Src()), true));
    ASSERT_TRUE(unknown.DoCompress());
    // These six bytes are the 7z signature, so the content is 7z although the name ends in .zip.
    EXPECT_EQ(Head(m_dir / "u.zip", 6), std::string("7z\xBC\xAF\x27\x1C", 6));
}

// Asks for a stop after a given number of checks. The counter drops before it is tested, so
// BreakAfter(1) answers false to the first check (0 < 0) and true from the second on (-1 < 0).
class BreakAfter : public ProgressCallback {
public:
    explicit BreakAfter(int checks) : m_left(checks) {}
    bool OnCheckBreak() override { return --m_left < 0; }

private:
    int m_left;
};

TEST_F(SevenZipCompressorTest, FailedWriteKeepsTheArchiveThatWasThere) {
    WriteTree(Src(), {{"a.txt", "a"}, {"b.txt", Bytes(200000, 2)}});
    TempDir::Write(m_dir / "out.zip", "the old archive");

    SevenZipCompressor vanished(Engine(), W(m_dir / "out"));
    vanished.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(vanished.AddAllFiles(W(Src()), true));
    // The file is already on the compressor's list, so its loss shows up during DoCompress and not
    // while adding.
    std::filesystem::remove(Src() + "/b.txt");
    EXPECT_FALSE(vanished.DoCompress());

    TempDir::Write(Src() + "/b.txt", "back");
    SevenZipCompressor cancelled(Engine(), W(m_dir / "out"));
    cancelled.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(cancelled.AddAllFiles(W(Src()), true));
    BreakAfter stop(1);
    EXPECT_FALSE(cancelled.DoCompress(&stop));

    EXPECT_EQ(TempDir::Read(m_dir / "out.zip"), "the old archive");
    // Neither failed run leaves a temporary file beside the old archive.
    EXPECT_EQ(Listing(m_dir.path()), (std::vector<std::string>{"out.zip", "src"}));
}

}  // namespace
