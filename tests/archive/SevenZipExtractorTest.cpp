/*
 * Unpacks zip, gzip and tar archives with SevenZipExtractor and checks what reaches the disk, the
 * memory buffer and the progress callback. The archives are fixtures or are packed during the test
 * with SevenZipCompressor, so the two wrappers are also checked against each other. The format is
 * set by hand before extracting, and one extractor can serve several calls. A false result is
 * followed by a look at the destination, because the state left behind matters as much as the
 * return value.
 */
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
        // Source folder and archive name are fixed, so a second call within one test would reuse
        // both.
        std::string src = m_dir / "src";
        WriteTree(src, tree);
        // Zero means that the files keep the time at which they were written.
        if (mtime)
            for (const auto& [path, content] : tree) SetMTime(src + "/" + path, mtime);
        SevenZipCompressor compressor(Engine(), W(m_dir / "made"));
        compressor.SetCompressionFormat(CompressionFormat::Zip);
        // EXPECT is needed here: the ASSERT macros return without a value and do not compile in a
        // function that returns a string.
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
    // This path lies outside the temporary directory, so a file left there by an earlier run would
    // fail the Exists check below.
    std::filesystem::remove("/tmp/kestrix-zip-slip-evil.txt");
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string root = m_dir / c.fixture;  // dest sits two levels below root
        std::string dest = root + "/in/dest";
        std::filesystem::create_directories(dest);
        SevenZipExtractor extractor(Engine(), W(Fixture(c.fixture)));
        extractor.SetCompressionFormat(c.format);
        EXPECT_FALSE(extractor.ExtractArchive(W(dest)));
        // Reading from root instead of dest also catches an item that climbed one or two levels
        // up. Empty folders do not count, since in/dest exists here and the tree still equals
        // Tree{}.
        EXPECT_EQ(ReadTree(root), Tree{});
        EXPECT_FALSE(Exists("/tmp/kestrix-zip-slip-evil.txt"));

        // Item 0 is ok.txt. Choosing it by index works on the very archive that was just refused,
        // so the path check applies to the chosen items and not to the archive as a whole.
        std::uint32_t first = 0;
        EXPECT_TRUE(extractor.ExtractFilesFromArchive(&first, 1, W(dest)));  // the harmless item alone
        EXPECT_EQ(ReadTree(root), (Tree{{"in/dest/ok.txt", "fine\n"}}));
    }
}

TEST_F(SevenZipExtractorTest, ForbiddenNameCharactersBecomeUnderscoresAndNamelessGzipIsContent) {
    SevenZipExtractor odd(Engine(), W(Fixture("odd-names.zip")));
    odd.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(odd.ExtractArchive(W(m_dir / "odd")));
    // The folder "odd" did not exist before, so extraction creates the destination itself. A
    // forbidden character changes the name but does not fail the call, and the separator after
    // "dir" still makes a folder.
    EXPECT_EQ(ReadTree(m_dir / "odd"), (Tree{{"dir/a_b_.txt", "odd\n"}}));

    SevenZipExtractor gz(Engine(), W(Fixture("noname.gz")));
    gz.SetCompressionFormat(CompressionFormat::GZip);
    ASSERT_TRUE(gz.ExtractArchive(W(m_dir / "gz")));
    // The file name is an optional field of the gzip header. Without it the item is written as
    // "[Content]".
    EXPECT_EQ(ReadTree(m_dir / "gz"), (Tree{{"[Content]", "no name\n"}}));
}

TEST_F(SevenZipExtractorTest, ExistingFileIsReplacedWithStoredTime) {
    std::string zip = MakeZip({{"a.txt", "from archive"}}, 1200000000);
    std::string dest = m_dir / "dest";
    // The old content has 24 characters and the new one 12, so writing over it without truncating
    // would leave a tail.
    WriteTree(dest, {{"a.txt", "older and longer content"}});
    SevenZipExtractor extractor(Engine(), W(zip));
    extractor.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(extractor.ExtractArchive(W(dest)));
    EXPECT_EQ(TempDir::Read(dest + "/a.txt"), "from archive");
    EXPECT_EQ(MTime(dest + "/a.txt"), 1200000000);
    // A temporary file left beside the result would show up in this list.
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"a.txt"});
}

// damaged.zip: good.txt (item 0) is sound, bad.txt (item 1) fails its checksum.
TEST_F(SevenZipExtractorTest, DamagedItemFailsTheCallAndIsNotWritten) {
    std::string dest = m_dir / "dest";
    WriteTree(dest, {{"bad.txt", "the copy we had"}});
    SevenZipExtractor extractor(Engine(), W(Fixture("damaged.zip")));
    extractor.SetCompressionFormat(CompressionFormat::Zip);
    EXPECT_FALSE(extractor.ExtractArchive(W(dest)));
    // A false result does not mean an untouched destination: the sound item is written, while the
    // damaged one leaves the earlier bad.txt as it was.
    EXPECT_EQ(ReadTree(dest), (Tree{{"good.txt", "good data\n"}, {"bad.txt", "the copy we had"}}));
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"bad.txt", "good.txt"}));

    // The '>' marker shows two rules at once. A failed extraction leaves the vector as it was, and
    // a successful one appends to it, which gives ">good data\n"; a caller that reuses a vector
    // has to clear it first.
    std::vector<std::uint8_t> bytes = {'>'};
    EXPECT_FALSE(extractor.ExtractFileToMemory(1, bytes));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{'>'});
    EXPECT_TRUE(extractor.ExtractFileToMemory(0, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ">good data\n");
}

// One file packed alone, as `base` plus the format's extension.
std::string PackFile(const std::string& file, CompressionFormat format, const std::string& base) {
    SevenZipCompressor compressor(Engine(), W(base));
    compressor.SetCompressionFormat(format);
    EXPECT_TRUE(compressor.AddFile(W(file)));
    EXPECT_TRUE(compressor.DoCompress());
    // Each format but Zip is taken to be gzip here, so the helper serves just these two.
    return base + (format == CompressionFormat::Zip ? ".zip" : ".gz");
}

// Archives that unpack to far more than they weigh. Each is refused or stopped, the destination is
// left without a file (finished or partial), and the vector of a memory extraction is untouched.
TEST_F(SevenZipExtractorTest, ArchivesThatUnpackPastTheLimitsStopAndLeaveNothing) {
    WriteZeros(m_dir / "zeros", 16 << 20);  // about 20 KB packed: over 800 to 1
    std::string zip = PackFile(m_dir / "zeros", CompressionFormat::Zip, m_dir / "bomb");
    std::string gz = PackFile(m_dir / "zeros", CompressionFormat::GZip, m_dir / "bomb");
    TempDir::Write(m_dir / "one", "1");
    std::string small = PackFile(m_dir / "one", CompressionFormat::GZip, m_dir / "small");
    // Two gzip members: the size field at the end speaks of the last one only (1 byte).
    TempDir::Write(m_dir / "lying.gz", TempDir::Read(gz) + TempDir::Read(small));
    std::string varied;
    // The product stays within 32 bits: 299999 * 7919 is about 2.4 billion, below 4.29 billion.
    for (std::uint32_t i = 0; i < 300000; ++i) varied.push_back(static_cast<char>((i * 7919u + i / 13) % 251));
    std::string src = m_dir / "src";
    WriteTree(src, {{"a.bin", varied}, {"b.bin", varied + "b"}});
    SevenZipCompressor plain(Engine(), W(m_dir / "plain"));
    plain.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(plain.AddAllFiles(W(src), true));
    ASSERT_TRUE(plain.DoCompress());
    ExtractLimits smallTotal;
    // Each of the two files is larger than this on its own (300000 and 300001 bytes), so
    // extracting item 0 alone to memory goes past the total as well.
    smallTotal.maxTotalBytes = 250000;

    // Empty limits stand for the defaults of ExtractLimits, so the first three rows must stop
    // without any setting by the caller. In the lying.gz row the size field says 1 byte while
    // 16777217 would come out, so a check of the stated size alone would let it through.
    struct Case {
        const char* what;
        std::string archive;
        CompressionFormat format;
        ExtractLimits limits;
    } cases[] = {
        {"zip bomb, sizes stated", zip, CompressionFormat::Zip, {}},
        {"gzip bomb, size stated", gz, CompressionFormat::GZip, {}},
        {"gzip bomb, size understated", m_dir / "lying.gz", CompressionFormat::GZip, {}},
        {"ordinary zip past the caller's total", m_dir / "plain.zip", CompressionFormat::Zip, smallTotal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dest = m_dir / "dest";
        // The folder is made anew for each round and removed at its end, so the listing shows the
        // output of this round alone.
        std::filesystem::create_directories(dest);
        SevenZipExtractor extractor(Engine(), W(c.archive));
        extractor.SetCompressionFormat(c.format);
        extractor.SetLimits(c.limits);
        EXPECT_FALSE(extractor.ExtractArchive(W(dest)));
        EXPECT_EQ(Listing(dest), std::vector<std::string>{});
        std::vector<std::uint8_t> bytes = {'>'};
        // Extraction to memory has to obey the same limits as extraction to disk, and it must not
        // hand over the part it had already unpacked.
        EXPECT_FALSE(extractor.ExtractFileToMemory(0, bytes));
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{'>'});
        std::filesystem::remove_all(dest);
    }

    // The limits are the caller's: without a ratio the bomb is just a large file.
    SevenZipExtractor allowed(Engine(), W(m_dir / "lying.gz"));
    allowed.SetCompressionFormat(CompressionFormat::GZip);
    ExtractLimits noRatio;
    // Zero switches the ratio check off; it is not a limit that everything exceeds.
    noRatio.maxRatio = 0;
    allowed.SetLimits(noRatio);
    ASSERT_TRUE(allowed.ExtractArchive(W(m_dir / "big")));
    // Both gzip members end up in one file: 16777216 zeros from the first plus the single byte of
    // the second. The file is called "zeros" because the first member comes from that file.
    EXPECT_EQ(std::filesystem::file_size(m_dir / "big/zeros"), (16u << 20) + 1);
    // Small archives of very compressible data are no bomb.
    WriteZeros(m_dir / "blanks", 500000);
    std::string blanks = PackFile(m_dir / "blanks", CompressionFormat::Zip, m_dir / "blanks");
    EXPECT_EQ(ExtractAll(blanks, CompressionFormat::Zip, m_dir / "blank-dest").at("blanks").size(), 500000u);
}

// Links already in the destination lead nowhere: an item never lands outside through one.
TEST_F(SevenZipExtractorTest, LinksInTheDestinationAreNeverFollowed) {
    std::string zip = MakeZip({{"sub/a.txt", "through a folder link"}, {"top.txt", "over a file link"}});
    std::string outside = m_dir / "outside";
    WriteTree(outside, {{"top.txt", "must stay"}});
    // The two links call for different outcomes. A linked folder on the way to sub/a.txt would
    // redirect the item, so the call fails. A link at the item's own place can be swapped for a
    // real file without touching its target, so that call succeeds.
    struct Case {
        const char* what;
        std::string link, target;
        bool extracted;
    } cases[] = {
        {"folder link", "sub", outside, false},
        {"file link", "top.txt", outside + "/top.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dest = m_dir / "dest";
        std::filesystem::create_directories(dest);
        std::filesystem::create_symlink(c.target, dest + "/" + c.link);
        SevenZipExtractor extractor(Engine(), W(zip));
        extractor.SetCompressionFormat(CompressionFormat::Zip);
        EXPECT_EQ(extractor.ExtractArchive(W(dest)), c.extracted);
        // The comparison covers both dangers: a changed top.txt, and an a.txt that arrived through
        // the folder link.
        EXPECT_EQ(ReadTree(outside), (Tree{{"top.txt", "must stay"}}));
        if (c.extracted) {
            EXPECT_FALSE(std::filesystem::is_symlink(dest + "/" + c.link));  // replaced, not written through
            EXPECT_EQ(TempDir::Read(dest + "/top.txt"), "over a file link");
        }
        // remove_all deletes a symbolic link itself and does not follow it, so the outside folder
        // survives for the next round.
        std::filesystem::remove_all(dest);
    }
}

TEST_F(SevenZipExtractorTest, ModesFromTheArchiveAreMaskedByTheUmask) {
    std::string src = m_dir / "src";
    WriteTree(src, {{"open.sh", "x"}, {"private.txt", "p"}, {"setid", "s"}});
    ::chmod((src + "/open.sh").c_str(), 0777);
    ::chmod((src + "/private.txt").c_str(), 0600);
    ::chmod((src + "/setid").c_str(), 04775);
    SevenZipCompressor compressor(Engine(), W(m_dir / "modes"));
    compressor.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(compressor.AddAllFiles(W(src), true));
    ASSERT_TRUE(compressor.DoCompress());
    // The umask belongs to the whole process, so it has to be put back. The check between the two
    // umask calls is an EXPECT for that reason: a failed ASSERT would leave the test with the
    // changed mask still set.
    mode_t previous = ::umask(022);
    std::string dest = m_dir / "dest";
    EXPECT_EQ(ExtractAll(m_dir / "modes.zip", CompressionFormat::Zip, dest).size(), 3u);
    ::umask(previous);
    // A umask of 022 takes the write bit from group and others: 0777 becomes 0755, 0600 stays, and
    // 0775 becomes 0755. The leading 4 of 04775 is not covered by the umask, yet it is absent from
    // the expected mode too.
    EXPECT_EQ(Mode(dest + "/open.sh"), 0755u);
    EXPECT_EQ(Mode(dest + "/private.txt"), 0600u);
    EXPECT_EQ(Mode(dest + "/setid"), 0755u);
}

// Records the callbacks and can ask for a stop. OnCheckBreak counts first and compares afterwards,
// so a breakAfter of 0 stops at the first check (1 > 0), while the default of 1 << 30 is far above
// what these small archives reach.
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
    // The position in this list is the index used below: 0 is a.txt, 1 is b.txt and 2 is c.txt.
    ASSERT_EQ(extractor.GetItemsNames(), (std::vector<CString>{u"a.txt", u"b.txt", u"c.txt"}));

    Recorder progress;
    // Item 2 is asked for twice and ahead of item 1. Each item is still extracted once and in
    // archive order, b.txt before c.txt, which gives 4 + 1 = 5 bytes.
    const std::uint32_t chosen[] = {2, 1, 2};
    std::string dest = m_dir / "dest";
    ASSERT_TRUE(extractor.ExtractFilesFromArchive(chosen, 3, W(dest), &progress));
    EXPECT_EQ(ReadTree(dest), (Tree{{"b.txt", "bbbb"}, {"c.txt", "c"}}));
    EXPECT_EQ(progress.files, (std::vector<std::string>{dest + "/b.txt", dest + "/c.txt"}));
    EXPECT_EQ(progress.total, 5u);
    // OnDone comes once per call and carries the path of the archive, not that of the destination.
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
    // Both failed disk extractions were aimed at this folder, so an archive that cannot be opened
    // fails before the destination is created.
    EXPECT_FALSE(Exists(m_dir / "dest"));
}

}  // namespace
