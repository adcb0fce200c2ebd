/*
 * Drives ArchiveHelper on real files: compressing a folder by the extension of the archive's name,
 * extracting by name or by a format found in the first bytes, and stopping at the extraction
 * limits. The helper keeps one static engine, which the fixture loads before a test and frees
 * after it. SevenZipCompressor instead gets the separate Engine() of the test support and builds
 * inputs such as a tar.gz. Success is judged by reading the extracted tree back, failure also by
 * what is left on disk.
 */
#include "archive/ArchiveHelper.h"

#include <gtest/gtest.h>

#include "archive/SevenZipCompressor.h"
#include "tests/archive/ArchiveTestSupport.h"

namespace {

using namespace SevenZip;
using namespace archivetest;

class ArchiveHelperTest : public EngineTest {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp returns from that call alone, so the load below needs
        // its own assert.
        EngineTest::SetUp();
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath));
        WriteTree(Src(), m_tree);
    }
    // Also runs after WithoutEngineEverythingFails, which has freed the engine itself, so Free has
    // to bear a second call.
    void TearDown() override { ArchiveHelper::Free(); }
    std::string Src() { return m_dir / "src"; }

    // That there are two files matters: it is why packing this tree as a gzip fails in
    // NamesThatCannotBeCompressed.
    const Tree m_tree = {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}};
};

TEST_F(ArchiveHelperTest, WithoutEngineEverythingFails) {
    ArchiveHelper::Free();
    EXPECT_EQ(ArchiveHelper::Engine(), nullptr);
    EXPECT_FALSE(ArchiveHelper::Compress(W(m_dir / "pack.zip"), W(Src())));
    EXPECT_FALSE(ArchiveHelper::Extract(W(Fixture("odd-names.zip")), W(m_dir / "dest")));
    // A failed Load leaves the helper without an engine, so the Compress after it fails as before.
    EXPECT_FALSE(ArchiveHelper::Load(u"/nonexistent/7z.so"));
    EXPECT_FALSE(ArchiveHelper::Compress(W(m_dir / "pack.zip"), W(Src())));
    EXPECT_EQ(Listing(m_dir.path()), std::vector<std::string>{"src"});
}

// Empty folders come back too, and names outside the basic plane, which the engine reads back as
// surrogate pairs.
TEST_F(ArchiveHelperTest, CompressedFolderExtractsBackPerExtension) {
    std::filesystem::create_directories(Src() + "/empty");
    std::filesystem::create_directories(Src() + "/sub/deep/deeper");
    Tree tree = m_tree;
    tree["emoji \xf0\x9f\x98\x80/\xf0\xa0\x80\x8b.txt"] = "astral\n";  // emoji 😀/𠀋.txt
    WriteTree(Src(), tree);
    for (const char* name : {"pack.zip", "pack.7z", "pack.tar"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ArchiveHelper::Compress(W(m_dir / name), W(Src())));
        // Each format gets its own output folder, so files from one round cannot stand in for
        // files missing in the next.
        std::string dest = m_dir / (std::string("out-") + name);
        ASSERT_TRUE(ArchiveHelper::Extract(W(m_dir / name), W(dest)));
        EXPECT_EQ(ReadTree(dest), tree);
        // ReadTree reports regular files only, so the comparison above would pass without these
        // folders.
        EXPECT_TRUE(std::filesystem::is_directory(dest + "/empty"));
        EXPECT_TRUE(std::filesystem::is_directory(dest + "/sub/deep/deeper"));
    }
    // The zip signature shows that the extension chose the format and not just the name.
    EXPECT_EQ(Head(m_dir / "pack.zip", 4), "PK\x03\x04");

    // gzip holds the one file and leaves the folders out
    WriteTree(m_dir / "single", {{"only.txt", "one"}});
    std::filesystem::create_directories(m_dir / "single/empty");
    ASSERT_TRUE(ArchiveHelper::Compress(W(m_dir / "single.gz"), W(m_dir / "single")));
}

TEST_F(ArchiveHelperTest, NamesThatCannotBeCompressed) {
    EXPECT_FALSE(ArchiveHelper::Compress(W(m_dir / "pack"), W(Src())));         // no extension
    EXPECT_FALSE(ArchiveHelper::Compress(W(m_dir / "v1.0/pack"), W(Src())));    // "." only in a folder
    EXPECT_FALSE(ArchiveHelper::Compress(W(m_dir / "pack.gz"), W(Src())));      // two files, one stream
    EXPECT_FALSE(ArchiveHelper::Compress(W(m_dir / "pack.zip"), W(m_dir / "missing")));
    std::filesystem::create_directories(m_dir / "hollow/a/b");                  // only empty folders
    EXPECT_FALSE(ArchiveHelper::Compress(W(m_dir / "pack.zip"), W(m_dir / "hollow")));
    // None of the refused calls left an archive or created the folder "v1.0".
    EXPECT_EQ(Listing(m_dir.path()), (std::vector<std::string>{"hollow", "src"}));

    ASSERT_TRUE(ArchiveHelper::Compress(W(m_dir / "pack.bin"), W(Src())));      // unknown: 7z under ".zip"
    // No pack.zip existed before the last call, as the listing above shows, so these bytes come
    // from the "pack.bin" request.
    EXPECT_EQ(Head(m_dir / "pack.zip", 2), "7z");
}

TEST_F(ArchiveHelperTest, UpperCaseExtensionIsNotRecognised) {
    SevenZipCompressor zip(Engine(), W(m_dir / "PACK"));
    zip.SetCompressionFormat(CompressionFormat::Zip);
    ASSERT_TRUE(zip.AddAllFiles(W(Src()), true));
    ASSERT_TRUE(zip.DoCompress());
    // The compressor adds ".zip" to the path it was given. The rename changes only the case of the
    // name, so the content is still a good zip and the refusal below is due to the name.
    std::filesystem::rename(m_dir / "PACK.zip", m_dir / "PACK.ZIP");
    EXPECT_FALSE(ArchiveHelper::Extract(W(m_dir / "PACK.ZIP"), W(m_dir / "dest")));
}

TEST_F(ArchiveHelperTest, TarGzUnpacksInTwoPassesKeepingTheTarBeside) {
    ASSERT_TRUE(ArchiveHelper::Compress(W(m_dir / "org.tar"), W(Src())));
    // The extension is added to the whole path, so "org.tar" becomes "org.tar.gz".
    SevenZipCompressor gzip(Engine(), W(m_dir / "org.tar"));
    gzip.SetCompressionFormat(CompressionFormat::GZip);
    ASSERT_TRUE(gzip.AddFile(W(m_dir / "org.tar")));
    ASSERT_TRUE(gzip.DoCompress());
    // With the source tar gone, the one found in "orgtar" further down must come from unpacking
    // the gzip.
    std::filesystem::remove(m_dir / "org.tar");
    std::filesystem::copy_file(m_dir / "org.tar.gz", m_dir / "org.tar.gz.bak");

    ASSERT_TRUE(ArchiveHelper::Extract(W(m_dir / "org.tar.gz"), W(m_dir / "dest")));
    EXPECT_EQ(ReadTree(m_dir / "dest"), m_tree);
    EXPECT_EQ(Listing(m_dir / "orgtar"), std::vector<std::string>{"org.tar"});

    // The first ".tar.gz" counts, whatever follows it.
    ASSERT_TRUE(ArchiveHelper::Extract(W(m_dir / "org.tar.gz.bak"), W(m_dir / "dest2")));
    EXPECT_EQ(ReadTree(m_dir / "dest2"), m_tree);

    TempDir::Write(m_dir / "bad.tar.gz", "not gzip");
    EXPECT_FALSE(ArchiveHelper::Extract(W(m_dir / "bad.tar.gz"), W(m_dir / "dest3")));
    // The gzip pass fails first, so the destination is not even created.
    EXPECT_FALSE(Exists(m_dir / "dest3"));
}

// A file named by no extension is read by its first bytes; the tar of a tar.gz goes to the work folder.
TEST_F(ArchiveHelperTest, AnArchiveWhoseNameSaysNothingIsReadByItsFirstBytes) {
    ASSERT_TRUE(ArchiveHelper::Compress(W(m_dir / "p.zip"), W(Src())));
    ASSERT_TRUE(ArchiveHelper::Compress(W(m_dir / "p.7z"), W(Src())));
    ASSERT_TRUE(ArchiveHelper::Compress(W(m_dir / "p.tar"), W(Src())));
    SevenZipCompressor gzip(Engine(), W(m_dir / "p.tar"));
    gzip.SetCompressionFormat(CompressionFormat::GZip);
    ASSERT_TRUE(gzip.AddFile(W(m_dir / "p.tar")));
    ASSERT_TRUE(gzip.DoCompress());
    // Shares its first two bytes with a zip, so a check of "PK" alone would take it for one.
    TempDir::Write(m_dir / "text", "PK is not enough");
    struct Case {
        const char* file;
        const char16_t* format;
    };
    // An empty format means not recognised, which is also the answer for a plain tar and for a
    // file that does not exist.
    for (const Case& c : {Case{"p.zip", u"zip"}, Case{"p.7z", u"7z"}, Case{"p.tar.gz", u"tar.gz"}, Case{"p.tar", u""},
                          Case{"text", u""}, Case{"missing", u""}}) {
        SCOPED_TRACE(c.file);
        const std::string plain = m_dir / (std::string("plain-") + c.file);
        // The error code keeps copy_file from throwing for "missing"; the copy then does not
        // exist, which is the case to be sniffed.
        std::error_code ec;
        std::filesystem::copy_file(m_dir / c.file, plain, ec);
        EXPECT_EQ(ArchiveHelper::SniffFormat(W(plain)), CString(c.format));
        if (!*c.format) continue;
        const std::string dest = m_dir / (std::string("out-") + c.file);
        const std::string work = m_dir / (std::string("work-") + c.file);
        std::filesystem::create_directories(work);
        ASSERT_TRUE(ArchiveHelper::ExtractFormat(W(plain), c.format, W(dest), W(work)));
        EXPECT_EQ(ReadTree(dest), m_tree);
        // Only the tar.gz needs a step in between, and its inner file stays in the work folder as
        // "tar". The conversion to u16string compares the text; comparing the bare pointers would
        // compare addresses.
        EXPECT_EQ(Listing(work), std::u16string(c.format) == u"tar.gz" ? std::vector<std::string>{"tar"}
                                                                       : std::vector<std::string>{});
    }
    // The format passed in is binding: a zip handed over as "7z" or "rar" fails and is not
    // detected anew.
    EXPECT_FALSE(ArchiveHelper::ExtractFormat(W(m_dir / "p.zip"), u"7z", W(m_dir / "wrong"), W(m_dir.path())));
    EXPECT_FALSE(ArchiveHelper::ExtractFormat(W(m_dir / "p.zip"), u"rar", W(m_dir / "wrong"), W(m_dir.path())));
}

TEST_F(ArchiveHelperTest, APackageThatUnpacksPastTheLimitsLeavesNoFile) {
    // 16 << 20 is 16,777,216 bytes. Deflate shrinks zeros about a thousandfold, so the gzip is
    // only some 16 KB and unpacking it breaks the default ratio limit.
    WriteZeros(m_dir / "org.tar", 16 << 20);
    SevenZipCompressor gzip(Engine(), W(m_dir / "org.tar"));
    gzip.SetCompressionFormat(CompressionFormat::GZip);
    ASSERT_TRUE(gzip.AddFile(W(m_dir / "org.tar")));
    ASSERT_TRUE(gzip.DoCompress());
    std::filesystem::remove(m_dir / "org.tar");

    EXPECT_FALSE(ArchiveHelper::Extract(W(m_dir / "org.tar.gz"), W(m_dir / "dest")));
    // ReadTree gives an empty tree for a missing folder as well as for an empty one, so either
    // outcome passes.
    EXPECT_EQ(ReadTree(m_dir / "orgtar"), Tree{});
    EXPECT_EQ(ReadTree(m_dir / "dest"), Tree{});

    ExtractLimits noRatio;  // the caller's own limits
    // Zero switches the ratio check off. The gzip pass now completes and leaves org.tar behind,
    // and it is the second pass that fails.
    noRatio.maxRatio = 0;
    EXPECT_FALSE(ArchiveHelper::Extract(W(m_dir / "org.tar.gz"), W(m_dir / "dest"), noRatio));  // zeros: no tar
    EXPECT_EQ(Listing(m_dir / "orgtar"), std::vector<std::string>{"org.tar"});
}

}  // namespace
