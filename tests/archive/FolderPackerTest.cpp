/*
 * Checks that FolderPacker puts the files of a folder tree into one archive without their folders,
 * adds to an archive that is already there, and writes nothing when it cannot pack. Pack comes in
 * two forms: one is handed an engine, the other uses the one held by ArchiveHelper. This fixture
 * does not load the latter, so tests of the second form call Load and Free themselves.
 */
#include "archive/FolderPacker.h"
#include "base/FileHelper.h"

#include <gtest/gtest.h>

#include "tests/archive/ArchiveTestSupport.h"

namespace {

using namespace SevenZip;
using namespace archivetest;

class FolderPackerTest : public EngineTest {
protected:
    std::string Zip() { return m_dir / "pack.zip"; }
};

TEST_F(FolderPackerTest, FilesAreStoredFlatAndTheShallowestOfOneNameWins) {
    WriteTree(m_dir / "logs", {{"z.log", "top"}, {"Log/a.log", "a"}, {"Log/z.log", "deeper"}, {"XmppLog/x/b.log", "b"}});
    ASSERT_TRUE(FolderPacker::Pack(Engine(), W(Zip()), W(m_dir / "logs/")));
    EXPECT_EQ(Head(Zip(), 2), "PK");
    // Four files go in and three come out: z.log and Log/z.log share a name, and the one at the
    // root, holding "top", is kept.
    EXPECT_EQ(ExtractAll(Zip(), CompressionFormat::Zip, m_dir / "out"),
              (Tree{{"z.log", "top"}, {"a.log", "a"}, {"b.log", "b"}}));
}

TEST_F(FolderPackerTest, ExistingArchiveKeepsItsItemsAndIsNotOverwritten) {
    WriteTree(m_dir / "first", {{"a.txt", "first a"}});
    WriteTree(m_dir / "second", {{"a.txt", "second a"}, {"b.txt", "second b"}});
    ASSERT_TRUE(FolderPacker::Pack(Engine(), W(Zip()), W(m_dir / "first")));
    ASSERT_TRUE(FolderPacker::Pack(Engine(), W(Zip()), W(m_dir / "second")));
    // The second pack adds b.txt, but a.txt keeps the content from the first.
    EXPECT_EQ(ExtractAll(Zip(), CompressionFormat::Zip, m_dir / "out"), (Tree{{"a.txt", "first a"}, {"b.txt", "second b"}}));

    TempDir::Write(m_dir / "notes.zip", "not an archive");
    EXPECT_FALSE(FolderPacker::Pack(Engine(), W(m_dir / "notes.zip"), W(m_dir / "second")));
    EXPECT_EQ(TempDir::Read(m_dir / "notes.zip"), "not an archive");
}

TEST_F(FolderPackerTest, QuotesAndSpacesInPathsAreJustCharacters) {
    // The quotes and the "-ep", which looks like a command line switch, must reach the archive
    // code as plain parts of the path.
    std::string folder = m_dir / "src \"q\" -ep";
    WriteTree(folder, {{"say \"hi\" && rm.txt", "x"}});
    std::string archive = m_dir / "a \"b\" c.7z";
    ASSERT_TRUE(FolderPacker::Pack(Engine(), W(archive), W(folder)));
    EXPECT_EQ(ItemNames(archive, CompressionFormat::SevenZip), std::vector<std::string>{"say \"hi\" && rm.txt"});
}

TEST_F(FolderPackerTest, NothingToPackOrNoEngineWritesNothing) {
    std::filesystem::create_directories(m_dir / "empty/sub");
    WriteTree(m_dir / "full", {{"a.txt", "a"}});
    // Never given a library to load, so it stands for an engine that is not available.
    SevenZipLibrary unloaded;
    EXPECT_FALSE(FolderPacker::Pack(Engine(), W(Zip()), W(m_dir / "empty")));
    EXPECT_FALSE(FolderPacker::Pack(Engine(), W(Zip()), W(m_dir / "missing")));
    EXPECT_FALSE(FolderPacker::Pack(Engine(), W(Zip()), u""));
    EXPECT_FALSE(FolderPacker::Pack(Engine(), u"", W(m_dir / "full")));
    EXPECT_FALSE(FolderPacker::Pack(unloaded, W(Zip()), W(m_dir / "full")));
    // Engine() stays loaded, but the form of Pack without an engine argument does not fall back on
    // it.
    ArchiveHelper::Free();
    EXPECT_FALSE(FolderPacker::Pack(W(Zip()), W(m_dir / "full")));
    EXPECT_EQ(Listing(m_dir.path()), (std::vector<std::string>{"empty", "full"}));

    ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath));
    EXPECT_TRUE(FolderPacker::Pack(W(m_dir / "pack.any"), W(m_dir / "full")));
    ArchiveHelper::Free();
    // An unknown extension gives a zip under the very name asked for, unlike
    // ArchiveHelper::Compress, which turns "pack.bin" into a 7z named "pack.zip".
    EXPECT_EQ(Head(m_dir / "pack.any", 2), "PK");
}

}  // namespace

namespace {

// The file helpers pack through the same routine; the answer is the archive's, not "a program started".
TEST_F(FolderPackerTest, FileHelperCompressFolderPacksWithTheProcessEngine) {
    WriteTree(m_dir / "Log", {{"DumpLog/1.dmp", "dump"}, {"kestrix.log", "log"}});
    ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath));
    // The folder comes first and the archive second, the reverse of Pack. Both are strings, so
    // swapped arguments would still compile.
    EXPECT_TRUE(FileHelper::CompressFolder(W(m_dir / "Log"), W(Zip())));
    EXPECT_EQ(ExtractAll(Zip(), CompressionFormat::Zip, m_dir / "out"), (Tree{{"1.dmp", "dump"}, {"kestrix.log", "log"}}));
    EXPECT_FALSE(FileHelper::CompressFolder(u"", W(Zip())));
    EXPECT_FALSE(FileHelper::CompressFolder(W(m_dir / "Log"), u""));
    EXPECT_FALSE(FileHelper::CompressFolder(W(m_dir / "missing"), W(m_dir / "other.zip")));
    ArchiveHelper::Free();
}

}  // namespace
