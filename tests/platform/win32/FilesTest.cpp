/*
 * Drives the Win32 file calls against real files in a temporary folder and checks results,
 * last-error codes and the bytes left on disk. The fixture's tests name files through Path, act
 * through the calls, and mostly read the outcome back with TempDir::Read, so the calls are not
 * their own witness. The last error is overwritten by later calls, so it is read before another
 * call can change it. The calendar and path tests at the end touch no files.
 */
#include "platform/win32/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/Encoding.h"
#include "platform/win32/Thread.h"
#include "tests/platform/win32/Utf16.h"
#include "tests/support/TempDir.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    // Returned by value: in Path(x).c_str() the string lives to the end of the full expression,
    // which is long enough for the call but not for a pointer kept after it.
    std::u16string Path(const std::string& name) { return W(dir / name); }
    TempDir dir;
};

TEST_F(FilesTest, ShareModesRefuseConflictingOpensWithoutTouchingTheFile) {
    TempDir::Write(dir / "a.txt", "keep me");
    HANDLE exclusive = CreateFileW(Path("a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // This open shares both reading and writing, so the refusal can only come from the first
    // handle's share mode of 0.
    HANDLE second = CreateFileW(Path("a.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(TempDir::Read(dir / "a.txt"), "keep me");  // the refused CREATE_ALWAYS truncated nothing
    FILE* stream = nullptr;
    // The C runtime's open has to respect the same share modes, although it takes none itself.
    EXPECT_NE(_wfopen_s(&stream, Path("a.txt").c_str(), u"rt"), 0);
    CloseHandle(exclusive);

    HANDLE reader = CreateFileW(Path("a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE reader2 = CreateFileW(Path("a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_NE(reader2, INVALID_HANDLE_VALUE);
    // The two readers share reading only, so a writer is refused even though it would let them go
    // on reading. Nothing is kept to close, as the open has to fail.
    EXPECT_EQ(CreateFileW(Path("a.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    ASSERT_EQ(_wfopen_s(&stream, Path("a.txt").c_str(), u"rb"), 0);
    fclose(stream);
    CloseHandle(reader);
    CloseHandle(reader2);
}

TEST_F(FilesTest, DispositionsAndErrorsFollowWindows) {
    std::u16string p = Path("new.bin");
    EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing folder on the way is told apart from a missing file in an existing folder, which
    // gave ERROR_FILE_NOT_FOUND above.
    EXPECT_EQ(CreateFileW(Path("no/such/x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    LONG high = 0;
    // The end of the file is set where the position stands: moved to 4, it cuts the ten bytes
    // written down to "0123".
    EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    // From position 4, five bytes back would be -1. The failed seek is known by its error code,
    // since the returned value could also be the low half of a real position.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buf[16] = {};
    // The buffer asks for 16 bytes and the file has 4: a short read succeeds, and done gives the
    // count that is valid.
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(std::string(buf, done), "0123");
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // OPEN_ALWAYS succeeds on an existing file and still sets ERROR_ALREADY_EXISTS, so here the
    // last error is information and not a failure. It has to be read before CloseHandle.
    h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(W(dir.path()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, LockedRangesConflictBetweenHandlesAndMustBeUnlockedExactly) {
    TempDir::Write(dir / "l", "data");
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE a = CreateFileW(Path("l").c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE b = CreateFileW(Path("l").c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_TRUE(LockFile(a, 0, 0, 10, 0));
    // Bytes 5 to 14 overlap the locked 0 to 9, and the handle that owns the lock is refused as
    // well.
    EXPECT_FALSE(LockFile(a, 5, 0, 10, 0));
    // Byte 9 is the last one locked by the range that starts at 0 and is 10 long; the lock at 10
    // below therefore touches it without overlapping.
    EXPECT_FALSE(LockFile(b, 9, 0, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(LockFile(b, 10, 0, 5, 0));
    // Bytes 0 to 4 are only part of the lock. An unlock must name the same start and length, so
    // this releases nothing.
    EXPECT_FALSE(UnlockFile(a, 0, 0, 5, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_TRUE(UnlockFile(a, 0, 0, 10, 0));
    EXPECT_TRUE(LockFile(b, 0, 0, 10, 0));
    HANDLE dup = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), a, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(a);
    DWORD done = 0;
    // Nothing has moved the file position, so the byte lands at 0 and "data" becomes "Xata".
    EXPECT_TRUE(WriteFile(dup, "X", 1, &done, nullptr));  // the duplicate keeps the file open
    CloseHandle(dup);
    CloseHandle(b);
    EXPECT_EQ(TempDir::Read(dir / "l"), "Xata");
}

TEST_F(FilesTest, SearchesListMatchingEntriesSortedWithDots) {
    TempDir::Write(dir / "b.TXT", "12345");
    TempDir::Write(dir / "a.txt", "");
    TempDir::Write(dir / "noext", "");
    std::filesystem::create_directory(dir / "sub");
    // Collects the names a pattern finds, in the order they are delivered. When nothing matches it
    // returns before any further call, so the caller can still read the error of FindFirstFileW.
    auto list = [&](const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(W(dir / pattern).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return names;
        // FindFirstFileW has already filled in the first entry, so it is recorded before the next
        // one is asked for.
        do names.push_back(encoding::Utf16ToUtf8(data.cFileName));
        while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(h);
        return names;
    };
    // The pattern "*.*" also takes names without a dot, such as "noext" and "sub", as it does on
    // Windows.
    EXPECT_EQ(list("*.*"), (std::vector<std::string>{".", "..", "a.txt", "b.TXT", "noext", "sub"}));
    // Case is ignored in matching, while the names come back as they are on disk.
    EXPECT_EQ(list("*.txt"), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(list("?.t*"), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(list("sub"), (std::vector<std::string>{"sub"}));
    EXPECT_TRUE(list("*.png").empty());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(W(dir / "b.TXT").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    FindClose(h);
    EXPECT_EQ(GetFileAttributesW(W(dir / "sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FilesTest, MoveRefusesAnExistingTargetAndCopyKeepsTheWriteTime) {
    TempDir::Write(dir / "a", "A");
    TempDir::Write(dir / "b", "B");
    EXPECT_FALSE(MoveFileW(Path("a").c_str(), Path("b").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CopyFileW(Path("a").c_str(), Path("b").c_str(), TRUE));
    EXPECT_EQ(TempDir::Read(dir / "b"), "B");
    EXPECT_TRUE(CopyFileW(Path("a").c_str(), Path("b").c_str(), FALSE));
    EXPECT_EQ(TempDir::Read(dir / "b"), "A");
    EXPECT_TRUE(MoveFileW(Path("a").c_str(), Path("c").c_str()));
    EXPECT_FALSE(PathFileExistsW(Path("a").c_str()));
    // b is the copy and c is the original under its new name, so comparing the two compares the
    // copy's write time with its source's.
    WIN32_FILE_ATTRIBUTE_DATA b, c;
    ASSERT_TRUE(GetFileAttributesExW(Path("b").c_str(), GetFileExInfoStandard, &b));
    ASSERT_TRUE(GetFileAttributesExW(Path("c").c_str(), GetFileExInfoStandard, &c));
    EXPECT_EQ(b.ftLastWriteTime.dwLowDateTime, c.ftLastWriteTime.dwLowDateTime);
    EXPECT_FALSE(DeleteFileW(W(dir.path()).c_str()));
    EXPECT_TRUE(DeleteFileW(Path("c").c_str()));
}

// A copy that reports its steps: the whole file in steps of at most kCopyStepBytes, and a copy stopped by
// its report leaves nothing where it was going.
TEST_F(FilesTest, ACopyReportsItsStepsAndOneStoppedLeavesNothing) {
    // One and a half steps long, so no single step can carry the whole file and at least two
    // reports are needed.
    const std::string bytes(kCopyStepBytes + kCopyStepBytes / 2, 'x');
    TempDir::Write(dir / "big", bytes);
    std::vector<std::uint64_t> steps;
    // The first number is the running total and not the size of the step, which is why the last
    // report must equal the file's size. Returning true lets the copy go on.
    const auto report = [&](std::uint64_t copied, std::uint64_t total) {
        EXPECT_EQ(total, bytes.size());
        steps.push_back(copied);
        return true;
    };
    ASSERT_TRUE(CopyFileExW(Path("big").c_str(), Path("copy").c_str(), report, FALSE));
    EXPECT_EQ(TempDir::Read(dir / "copy"), bytes);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), bytes.size());
    EXPECT_LE(steps.front(), kCopyStepBytes);

    const auto stop = [](std::uint64_t, std::uint64_t) { return false; };
    EXPECT_FALSE(CopyFileExW(Path("big").c_str(), Path("stopped").c_str(), stop, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_FALSE(PathFileExistsW(Path("stopped").c_str()));
}

TEST(FileTimeTest, ConvertsBetweenFileTimeAndCalendar) {
    SYSTEMTIME st;
    st.wYear = 2020;
    st.wMonth = 2;
    st.wDay = 29;
    st.wHour = 13;
    st.wMinute = 14;
    st.wSecond = 15;
    st.wMilliseconds = 16;
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // 2020-02-29 13:14:15.016 UTC in 100-ns units since 1601
    EXPECT_EQ((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 132274556550160000ULL);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2020);
    EXPECT_EQ(back.wDay, 29);
    // The weekday was not set on the way in, so it is worked out from the date: Sunday counts as 0
    // and that day was a Saturday, 6.
    EXPECT_EQ(back.wDayOfWeek, 6);
    EXPECT_EQ(back.wMilliseconds, 16);
}

TEST(FullPathTest, ResolvesDotsByText) {
    char16_t buf[MAX_PATH];
    ASSERT_NE(_wfullpath(buf, u"/a/b/../c/./d", MAX_PATH), nullptr);
    EXPECT_EQ(std::u16string(buf), u"/a/c/d");
    // A slash at the end is kept, and the folders need not exist.
    EXPECT_EQ(std::u16string(_wfullpath(buf, u"/a/b/", MAX_PATH)), u"/a/b/");
    // "/a/b" is 4 characters and needs a fifth place for the terminator, so a size of 4 is
    // refused.
    EXPECT_EQ(_wfullpath(buf, u"/a/b", 4), nullptr);
    EXPECT_EQ(std::u16string(PathFindFileNameW(u"/x/y.txt")), u"y.txt");
    EXPECT_EQ(std::u16string(PathFindFileNameW(u"C:\\x\\y.txt")), u"y.txt");
}

}  // namespace
