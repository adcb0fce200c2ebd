/*
 * Checks the file digest, SHA-256 over the joined SHA-1 and MD5, against values computed
 * separately with OpenSSL. The synchronous tests write a temporary file and pass either its path
 * or an open WatchedFile, whose hook changes things between two reads. The asynchronous tests go
 * through a real dispatcher and need the run loop to turn before an answer arrives. They share the
 * counters calls and deleted, which tie each answer to the release of its context.
 */
#include "Module/File/Component/FileDigestNew.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "Module/Service/TrdDispatcher.h"
#include "base/StringHelper.h"
#include "base/WinFile.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using namespace digesttest;
using Failure = FileDigestNew::Failure;

// A file whose reads are counted and can be followed by an action of the test.
class WatchedFile : public XQ::WinFile {
public:
    // The count goes up before the hook runs, so the hook sees 1 after the first read. Whatever it
    // does takes effect before the next block is asked for.
    bool Read(void* buffer, unsigned count, unsigned& done) override {
        bool ok = XQ::WinFile::Read(buffer, count, done);
        ++reads;
        if (afterRead) afterRead(reads);
        return ok;
    }
    int reads = 0;
    std::function<void(int)> afterRead;
};

class FileDigestNewTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = env.dir / name;
        TempDir::Write(path, bytes);
        return path;
    }
    AppEnvironment env;
};

// The sizes sit on either side of the 1 MiB block, where a lost or doubled byte would show: one
// less, exactly one, one more, and three blocks with 7 bytes left over.
TEST_F(FileDigestNewTest, DigestIsSha256OfSha1ThenMd5AcrossBlockBoundaries) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"abc", "abc"},
        {"one block less one byte", Bytes(kMiB - 1, 1)},
        {"one block", Bytes(kMiB, 2)},
        {"one block and one byte", Bytes(kMiB + 1, 3)},
        {"three blocks and a bit", Bytes(3 * kMiB + 7, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDigestNew::Outcome outcome = FileDigestNew::Compute(W(Write("f", c.bytes)));
        EXPECT_EQ(outcome.failure, Failure::None);
        EXPECT_EQ(U(outcome.digest), ExpectedDigest(c.bytes));
        if (c.bytes.empty()) {
            EXPECT_EQ(U(outcome.digest), kEmptyDigest);
        }
    }
    // A fixed value, so that the check does not rest on ExpectedDigest alone.
    EXPECT_EQ(U(FileDigestNew::Compute(W(Write("abc", "abc"))).digest),
              "b94f87bf6186c5af9bfa1b808918ed1099e27bb4ceaf554d469505c849d21c74");

    // one changed byte in the last block changes the digest
    std::string bytes = Bytes(2 * kMiB + 10, 5);
    CString before = FileDigestNew::Compute(W(Write("g", bytes))).digest;
    // Index 2 * kMiB + 9 is the last byte of 2 * kMiB + 10. Flipping its lowest bit always changes
    // it, whatever Bytes produced there.
    bytes[2 * kMiB + 9] ^= 1;
    EXPECT_NE(FileDigestNew::Compute(W(Write("g", bytes))).digest, before);
}

TEST_F(FileDigestNewTest, ReadsInWholeBlocksOfOneMebibyte) {
    // Pairs of file size and expected reads. The size decides when to stop: exactly 1 MiB takes
    // one read with no extra one to find the end, one more byte takes a second, and an empty file
    // takes none.
    const std::pair<std::size_t, int> cases[] = {{0, 0}, {kMiB, 1}, {kMiB + 1, 2}, {3 * kMiB, 3}};
    for (auto [size, reads] : cases) {
        SCOPED_TRACE(size);
        WatchedFile file;
        ASSERT_TRUE(file.Open(W(Write("f", Bytes(size, 6))), XQ::modeRead));
        EXPECT_EQ(FileDigestNew::Compute(file, nullptr).failure, Failure::None);
        EXPECT_EQ(file.reads, reads);
    }
}

TEST_F(FileDigestNewTest, FileThatShrinksWhileReadEndsWithAnError) {
    std::string path = Write("f", Bytes(3 * kMiB, 7));
    WatchedFile file;
    ASSERT_TRUE(file.Open(W(path), XQ::modeRead));
    // Cuts the file from 3 MiB to 1000 bytes once the first block is in. The next read starts at 1
    // MiB, beyond the new end, so the second read is the one that meets the shortage.
    file.afterRead = [&](int reads) {
        if (reads == 1) {
            ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
        }
    };
    FileDigestNew::Outcome outcome = FileDigestNew::Compute(file, nullptr);
    EXPECT_EQ(outcome.failure, Failure::Shrunk);
    EXPECT_EQ(outcome.systemError, ERROR_HANDLE_EOF);
    EXPECT_TRUE(outcome.digest.IsEmpty());
    EXPECT_EQ(file.reads, 2);
}

TEST_F(FileDigestNewTest, CancelStopsAfterTheCurrentBlock) {
    std::atomic<int> cancel{0};
    WatchedFile file;
    ASSERT_TRUE(file.Open(W(Write("f", Bytes(3 * kMiB, 8))), XQ::modeRead));
    // The flag is raised during the first of three reads. That block is finished, and the flag is
    // seen before a second read starts.
    file.afterRead = [&](int) { cancel = 1; };
    FileDigestNew::Outcome outcome = FileDigestNew::Compute(file, &cancel);
    EXPECT_EQ(outcome.failure, Failure::Cancelled);
    EXPECT_TRUE(outcome.digest.IsEmpty());
    EXPECT_EQ(file.reads, 1);

    // set before anything is read: even an empty file gives no digest
    EXPECT_EQ(FileDigestNew::Compute(W(Write("e", "")), &cancel).failure, Failure::Cancelled);
}

TEST_F(FileDigestNewTest, FilesThatCannotBeReadGiveNoDigest) {
    EXPECT_EQ(FileDigestNew::Compute(u"").failure, Failure::EmptyPath);
    FileDigestNew::Outcome missing = FileDigestNew::Compute(W(env.dir / "missing"));
    EXPECT_EQ(missing.failure, Failure::Open);
    EXPECT_EQ(missing.systemError, ERROR_FILE_NOT_FOUND);
    // A folder fails at opening, like a missing file, and not later at reading.
    EXPECT_EQ(FileDigestNew::Compute(W(env.dir.path())).failure, Failure::Open);  // a folder
    EXPECT_TRUE(missing.digest.IsEmpty());
}

// ---- the asynchronous form, on the real dispatcher

struct DigestCaller : AsyContext {
    // Points at the fixture's counter, so the deletion can still be seen once the context itself
    // is gone.
    int* deleted;
    explicit DigestCaller(int* d) : deleted(d) {}
    ~DigestCaller() override { ++*deleted; }
};

class FileDigestNewAsyncTest : public FileDigestNewTest {
protected:
    void SetUp() override { dispatcher.Load(); }
    void TearDown() override { dispatcher.Clear(); }

    void OnDigest(AsyContext* context, FileDigestNew::Result* result) {
        // Compared before calls goes up: on the second answer both are 1, meaning the first
        // context was freed and this one was not yet.
        EXPECT_EQ(deleted, calls);  // this call's context is still alive
        ++calls;
        callerThread = dispatcher.GetCurrentTrdId();
        code = result->code;
        digest = U(result->digest);
    }
    FileDigestNew::Callback Completion() { return FileDigestNew::Callback(this, &FileDigestNewAsyncTest::OnDigest); }

    CTrdDispatcher dispatcher;
    // code starts at 99, which is neither the 0 of success nor the -1 of failure, so an answer
    // that never came cannot pass for either.
    int calls = 0, deleted = 0, code = 99, callerThread = 0;
    std::string digest;
};

TEST_F(FileDigestNewAsyncTest, DigestComesBackOnTheCallingThread) {
    std::string bytes = Bytes(kMiB + 5, 9);
    FileDigestNew digester(&dispatcher);
    digester.GetDigest(W(Write("f", bytes)), Completion(), new DigestCaller(&deleted));
    // GetDigest only queues the work. Nothing may be answered before the run loop turns.
    EXPECT_EQ(calls, 0);
    // Waits for the deletion and not for the call, because the context is freed after the callback
    // returns. Once deleted is 1, both have happened.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return deleted == 1; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(callerThread, LogicalThread::UI);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(digest, ExpectedDigest(bytes));
}

TEST_F(FileDigestNewAsyncTest, MissingFileAndRefusedTaskAreFailures) {
    FileDigestNew digester(&dispatcher);
    digester.GetDigest(W(env.dir / "missing"), Completion(), new DigestCaller(&deleted));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return deleted == 1; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(digest, "");

    // Without a dispatcher the failure is reported inside GetDigest itself, so the checks follow
    // with no run loop in between.
    FileDigestNew orphan(nullptr);
    orphan.GetDigest(W(Write("f", "x")), Completion(), new DigestCaller(&deleted));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(deleted, 2);
}

}  // namespace
