#pragma once
// Shared by the archive tests: the engine, folder trees written and read back, fixture paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveHelper.h"
#include "archive/SevenZipExtractor.h"
#include "archive/SevenZipLibrary.h"
#include "base/StringHelper.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace archivetest {

// relative path ("/"-separated) -> content
using Tree = std::map<std::string, std::string>;

inline std::string Fixture(const std::string& name) { return std::string(KX_ARCHIVE_TEST_DATA) + "/" + name; }

// Loaded once per test program from the path the application uses.
inline const SevenZip::SevenZipLibrary& Engine() {
    static SevenZip::SevenZipLibrary* library = [] {
        auto* lib = new SevenZip::SevenZipLibrary;
        lib->Load(ArchiveHelper::kDefaultLibraryPath);
        return lib;
    }();
    return *library;
}

inline void WriteTree(const std::string& root, const Tree& tree) {
    for (const auto& [path, content] : tree) {
        std::filesystem::path file = std::filesystem::path(root) / path;
        std::filesystem::create_directories(file.parent_path());
        TempDir::Write(file.string(), content);
    }
}

// Regular files only.
inline Tree ReadTree(const std::string& root) {
    Tree tree;
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) tree[std::filesystem::relative(e.path(), root).generic_string()] = TempDir::Read(e.path().string());
    }
    return tree;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string Head(const std::string& file, std::size_t n) { return TempDir::Read(file).substr(0, n); }

inline std::vector<std::string> ItemNames(const std::string& archive, SevenZip::CompressionFormat format) {
    SevenZip::SevenZipExtractor reader(Engine(), W(archive));
    reader.SetCompressionFormat(format);
    std::vector<std::string> names;
    for (const CString& name : reader.GetItemsNames()) names.push_back(StringHelper::CStringToUtf8(name));
    return names;
}

// Extracts into `folder` (created) and reads what landed there; empty when extraction failed.
inline Tree ExtractAll(const std::string& archive, SevenZip::CompressionFormat format, const std::string& folder) {
    SevenZip::SevenZipExtractor extractor(Engine(), W(archive));
    extractor.SetCompressionFormat(format);
    if (!extractor.ExtractArchive(W(folder))) return {};
    return ReadTree(folder);
}

inline void SetMTime(const std::string& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline time_t MTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

inline mode_t Mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Names of the folder's entries, leftovers of interrupted writes included.
inline std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file of `size` zero bytes that takes no room on disk (a hole), for archives that unpack to a lot.
inline void WriteZeros(const std::string& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Engine().IsLoaded()) << "the 7-Zip engine (p7zip-full) is not installed"; }
    TempDir m_dir;
};

}  // namespace archivetest
