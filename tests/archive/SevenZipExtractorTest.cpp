#include "archive/SevenZipExtractor.h"

#include <gtest/gtest.h>

#include "archive/ProgressCallback.h"
#include "archive/SevenZipCompressor.h"
#include "tests/archive/ArchiveTestSupport.h"

namespace {

using namespace SevenZip;
using namespace archivetest;

class SevenZipExtractorTest : public EngineTest {
protected:
    // A zip of the tree, written with the wrapper.
    std::string MakeZip(const Tree& tree, time_t mtime = 0) {
        std::string src = m_dir / "src";
        WriteTree(src, tree);
        if (mtime)
            for (const auto& [path, content] : tree) SetMTime(src + "/" + path, mtime);
        SevenZipCompressor compressor(Engine(), W(m_dir / "made"));
        compressor.SetCompressionFormat(CompressionFormat::Zip);
        EXPECT_TRUE(compressor.AddAllFiles(W(src), true));
        EXPECT_TRUE(compressor.DoCompress());
        return m_dir / "made.zip";
    }
};

struct HostileCase {
    const char* fixture;
    CompressionFormat format;
};

// Zip-slip: the archive is refused before anything is written, inside the destination or outside it.
TEST_F(SevenZipExtractorTest, ItemClimbingOutOrAbsoluteIsRefusedAndNothingIsWritten) {
    const HostileCase cases[] = {
        {"slip-parent.zip", CompressionFormat::Zip},   {"slip-nested.zip", CompressionFormat::Zip},
        {"slip-absolute.zip", CompressionFormat::Zip}, {"slip-backslash.zip", CompressionFormat::Zip},
        {"slip-parent.tar", CompressionFormat::Tar},
    };
    std::filesystem::remove("/tmp/kestrix-zip-slip-evil.txt");
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string root = m_dir / c.fixture;  // dest sits two levels below root
        std::string dest = root + "/in/dest";
        std::filesystem::create_directories(dest);
        SevenZipExtractor extractor(Engine(), W(Fixture(c.fixture)));
        extractor.SetCompressionFormat(c.format);
        EXPECT_FALSE(extractor.ExtractArchive(W(dest)));
        EXPECT_EQ(ReadTree(root), Tree{});
        EXPECT_FALSE(Exists("/tmp/kestrix-zip-slip-evil.txt"));

        std::uint32_t first = 0;
        EXPECT_TRUE(extractor.ExtractFilesFromArchive(&first, 1, W(dest)));  // the harmless item alone
        EXPECT_EQ(ReadTree(root), (Tree{{"in/dest/ok.txt", "fine\n"}}));
    }
}

TEST_F(SevenZipExtractorTest, ForbiddenNameCharactersBecomeUnderscoresAndNamelessGzipIsContent) {
    SevenZipExtractor odd(Engine(), W(Fixture("odd-names.zip")));
    odd.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(odd.ExtractArchive(W(m_dir / "odd")));
    EXPECT_EQ(ReadTree(m_dir / "odd"), (Tree{{"dir/a_b_.txt", "odd\n"}}));

    SevenZipExtractor gz(Engine(), W(Fixture("noname.gz")));
    gz.SetCompressionFormat(CompressionFormat::GZip);
    ASSERT_TRUE(gz.ExtractArchive(W(m_dir / "gz")));
    EXPECT_EQ(ReadTree(m_dir / "gz"), (Tree{{"[Content]", "no name\n"}}));
}

TEST_F(SevenZipExtractorTest, ExistingFileIsReplacedWithStoredTime) {
    std::string zip = MakeZip({{"a.txt", "from archive"}}, 1200000000);
    std::string dest = m_dir / "dest";
    WriteTree(dest, {{"a.txt", "older and longer content"}});
    SevenZipExtractor extractor(Engine(), W(zip));
    extractor.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(extractor.ExtractArchive(W(dest)));
    EXPECT_EQ(TempDir::Read(dest + "/a.txt"), "from archive");
    EXPECT_EQ(MTime(dest + "/a.txt"), 1200000000);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"a.txt"});
}

// damaged.zip: good.txt (item 0) is sound, bad.txt (item 1) fails its checksum.
TEST_F(SevenZipExtractorTest, DamagedItemFailsTheCallAndIsNotWritten) {
    std::string dest = m_dir / "dest";
    WriteTree(dest, {{"bad.txt", "the copy we had"}});
    SevenZipExtractor extractor(Engine(), W(Fixture("damaged.zip")));
    extractor.SetCompressionFormat(CompressionFormat::Zip);
    EXPECT_FALSE(extractor.ExtractArchive(W(dest)));
    EXPECT_EQ(ReadTree(dest), (Tree{{"good.txt", "good data\n"}, {"bad.txt", "the copy we had"}}));
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"bad.txt", "good.txt"}));

    std::vector<std::uint8_t> bytes = {'>'};
    EXPECT_FALSE(extractor.ExtractFileToMemory(1, bytes));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{'>'});
    EXPECT_TRUE(extractor.ExtractFileToMemory(0, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ">good data\n");
}

class Recorder : public ProgressCallback {
public:
    void OnFileDone(const CString& archive, const CString& file, std::uint64_t bytes) override {
        files.push_back(StringHelper::CStringToUtf8(file));
        total += bytes;
    }
    void OnDone(const CString& path) override { done.push_back(StringHelper::CStringToUtf8(path)); }
    bool OnCheckBreak() override { return ++checks > breakAfter; }

    std::vector<std::string> files;
    std::vector<std::string> done;
    std::uint64_t total = 0;
    int checks = 0;
    int breakAfter = 1 << 30;
};

TEST_F(SevenZipExtractorTest, ChosenItemsOnlyWithProgressAndCancel) {
    std::string zip = MakeZip({{"a.txt", "aaa"}, {"b.txt", "bbbb"}, {"c.txt", "c"}});
    SevenZipExtractor extractor(Engine(), W(zip));
    extractor.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_EQ(extractor.GetItemsNames(), (std::vector<CString>{u"a.txt", u"b.txt", u"c.txt"}));

    Recorder progress;
    const std::uint32_t chosen[] = {2, 1, 2};
    std::string dest = m_dir / "dest";
    ASSERT_TRUE(extractor.ExtractFilesFromArchive(chosen, 3, W(dest), &progress));
    EXPECT_EQ(ReadTree(dest), (Tree{{"b.txt", "bbbb"}, {"c.txt", "c"}}));
    EXPECT_EQ(progress.files, (std::vector<std::string>{dest + "/b.txt", dest + "/c.txt"}));
    EXPECT_EQ(progress.total, 5u);
    EXPECT_EQ(progress.done, std::vector<std::string>{zip});

    Recorder cancel;
    cancel.breakAfter = 0;
    EXPECT_FALSE(extractor.ExtractArchive(W(m_dir / "cancelled"), &cancel));
    EXPECT_EQ(ReadTree(m_dir / "cancelled"), Tree{});
}

TEST_F(SevenZipExtractorTest, MissingOrForeignArchiveFails) {
    SevenZipExtractor missing(Engine(), W(m_dir / "none.zip"));
    missing.SetCompressionFormat(CompressionFormat::Zip);
    EXPECT_FALSE(missing.ExtractArchive(W(m_dir / "dest")));

    std::string zip = MakeZip({{"a.txt", "a"}});
    SevenZipExtractor as7z(Engine(), W(zip));  // the format is not probed: 7z by default
    EXPECT_FALSE(as7z.ExtractArchive(W(m_dir / "dest")));
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(as7z.ExtractFileToMemory(0, bytes));
    EXPECT_FALSE(Exists(m_dir / "dest"));
}

}  // namespace
