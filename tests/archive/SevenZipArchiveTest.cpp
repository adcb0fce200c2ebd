/*
 * Checks that SevenZipArchive finds an archive's format from its content and reads the item count,
 * names and sizes on the first request, keeping them afterwards. Make builds the inputs with
 * SevenZipCompressor, so the expected format is known beforehand.
 */
#include "archive/SevenZipArchive.h"

#include <gtest/gtest.h>

#include "archive/SevenZipCompressor.h"
#include "tests/archive/ArchiveTestSupport.h"

namespace {

using namespace SevenZip;
using namespace archivetest;

class SevenZipArchiveTest : public EngineTest {
protected:
    // Packs `tree` by way of the folder "src-<base>" and returns the archive's path. The checks
    // are EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    std::string Make(CompressionFormat format, const std::string& base, const Tree& tree) {
        std::string src = m_dir / ("src-" + base);
        WriteTree(src, tree);
        SevenZipCompressor compressor(Engine(), W(m_dir / base));
        compressor.SetCompressionFormat(format);
        EXPECT_TRUE(compressor.AddAllFiles(W(src), true));
        EXPECT_TRUE(compressor.DoCompress());
        // The division binds first, so the extension is appended to the full path, as the
        // compressor does: "z" as a zip gives "z.zip".
        return m_dir / base + StringHelper::CStringToUtf8(ArchiveExtension(format));
    }
};

TEST_F(SevenZipArchiveTest, DetectionFindsTheFormatWhateverTheName) {
    std::string zipNamed7z = m_dir / "really-a-zip.7z";
    std::filesystem::rename(Make(CompressionFormat::Zip, "z", {{"a.txt", "a"}}), zipNamed7z);
    struct Case {
        std::string path;
        CompressionFormat expected;
    };
    const Case cases[] = {
        {zipNamed7z, CompressionFormat::Zip},
        {Make(CompressionFormat::SevenZip, "s", {{"a.txt", "a"}}), CompressionFormat::SevenZip},
        {Make(CompressionFormat::Tar, "t", {{"a.txt", "a"}}), CompressionFormat::Tar},
        {Fixture("noname.gz"), CompressionFormat::GZip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SevenZipArchive archive(Engine(), W(c.path));
        EXPECT_TRUE(archive.DetectCompressionFormat());
        EXPECT_EQ(archive.GetCompressionFormat(), c.expected);
    }

    TempDir::Write(m_dir / "noise.bin", std::string(4096, '\x5A'));
    SevenZipArchive noise(Engine(), W(m_dir / "noise.bin"));
    EXPECT_FALSE(noise.DetectCompressionFormat());
    // A failed detection leaves the format at Unknown.
    EXPECT_EQ(noise.GetCompressionFormat(), CompressionFormat::Unknown);
    SevenZipArchive missing(Engine(), W(m_dir / "missing.zip"));
    EXPECT_FALSE(missing.DetectCompressionFormat());
}

TEST_F(SevenZipArchiveTest, MetadataIsReadOnceAndDetectsTheFormat) {
    std::string zip = Make(CompressionFormat::Zip, "m", {{"a.txt", "12345"}, {"sub/b.txt", ""}});
    SevenZipArchive archive(Engine(), W(zip));
    // Neither a format was set nor a read requested, so this getter has to trigger both.
    EXPECT_EQ(archive.GetNumberOfItems(), 2u);
    EXPECT_EQ(archive.GetItemsNames(), (std::vector<CString>{u"a.txt", u"sub/b.txt"}));
    // Unpacked sizes in the order of the names: 5 for "12345", 0 for the empty file.
    EXPECT_EQ(archive.GetOrigSizes(), (std::vector<std::uint32_t>{5, 0}));
    EXPECT_EQ(archive.GetCompressionFormat(), CompressionFormat::Zip);

    std::filesystem::remove(zip);  // read once: the values stay
    EXPECT_EQ(archive.GetNumberOfItems(), 2u);

    SevenZipArchive wrongFormat(Engine(), W(Fixture("odd-names.zip")));
    // A format set by the caller is kept and not replaced by detection, so the read fails and the
    // count stays 0.
    wrongFormat.SetCompressionFormat(CompressionFormat::Tar);
    EXPECT_FALSE(wrongFormat.ReadInArchiveMetadata());
    EXPECT_EQ(wrongFormat.GetNumberOfItems(), 0u);
}

}  // namespace
