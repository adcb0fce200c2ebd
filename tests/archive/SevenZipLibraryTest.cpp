/*
 * Loads the 7z shared library and talks to it through the interface declarations of this code
 * base. One test covers failed loads and what CreateObject does after them; the other creates a
 * zip handler and calls its first methods, which works only if the declared method order matches
 * the library's.
 */
#include "archive/SevenZipLibrary.h"

#include <gtest/gtest.h>

#include "archive/CompressionFormat.h"
#include "archive/intl/ArchiveCallbacks.h"
#include "tests/archive/ArchiveTestSupport.h"

namespace {

using namespace SevenZip;

TEST(SevenZipLibraryTest, LoadFailsForMissingFileAndForLibraryWithoutEntryPoint) {
    SevenZipLibrary library;
    EXPECT_FALSE(library.Load(u"/nonexistent/7z.so"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(library.Load(u"libc.so.6"));  // loads, but has no "CreateObject"
    EXPECT_FALSE(library.IsLoaded());
    // The pointer starts out as a non-null dummy to show that CreateObject clears the output
    // itself when no library is loaded.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_FALSE(library.CreateObject(HandlerClassId(CompressionFormat::Zip), IInArchive::kIid, &object));
    EXPECT_EQ(object, nullptr);
}

// Calls slots 0-5 of a handler: a layout off by the two destructor slots some builds add to IUnknown
// would call a destructor here instead of Open.
TEST(SevenZipLibraryTest, HandlerAnswersThroughDeclaredLayout) {
    SevenZipLibrary library;
    ASSERT_TRUE(library.Load(ArchiveHelper::kDefaultLibraryPath));
    // The interface pointers are declared after the library object, so they are destroyed before
    // it.
    intl::ComPtr<IInArchive> archive;
    ASSERT_TRUE(library.CreateObject(HandlerClassId(CompressionFormat::Zip), IInArchive::kIid, archive.ReceiveVoid()));

    intl::ComPtr<IOutArchive> out;
    EXPECT_EQ(archive->QueryInterface(IOutArchive::kIid, out.ReceiveVoid()), S_OK);
    EXPECT_TRUE(out);

    TempDir dir;
    TempDir::Write(dir / "plain.txt", "not an archive");
    intl::ComPtr<intl::InStreamWrapper> file = intl::InStreamWrapper::OpenFile(W(dir / "plain.txt"));
    ASSERT_TRUE(file);
    intl::ComPtr<intl::ArchiveOpenCallback> callback(new intl::ArchiveOpenCallback(CString()));
    // Any result but S_OK will do, since the file is no zip. Close must still succeed after the
    // failed Open.
    EXPECT_NE(archive->Open(file.Get(), nullptr, callback.Get()), S_OK);
    EXPECT_EQ(archive->Close(), S_OK);
    // Starting at 7 makes a call that returns S_OK without writing the count fail the next check.
    std::uint32_t count = 7;
    EXPECT_EQ(archive->GetNumberOfItems(&count), S_OK);
    EXPECT_EQ(count, 0u);

    void* none = nullptr;
    EXPECT_FALSE(library.CreateObject(MakeHandlerClassId(0x5A), IInArchive::kIid, &none));
}

}  // namespace
