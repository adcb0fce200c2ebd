// The message store with real threads (the user-interface thread reading while the store's thread
// writes), a writer process killed in the middle of a batch and one killed while it builds the search
// index.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Component/ImJsonSerializer.h"
#include "Module/Service/Storage_/ImSearchIndex.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/Service/Storage_/ImStoreFixture.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/SignedInUser.h"

namespace imstore {
namespace {

const CString kKey = u"process-test-key";

std::vector<ImMsg> Batch(const std::string& prefix, int batch, int size) {
    std::vector<ImMsg> msgs;
    for (int i = 0; i < size; ++i) {
        const CString session = W("user" + std::to_string(i % 7) + "@kx.test");
        msgs.push_back(TextMsg(session, W(prefix + std::to_string(batch) + "-" + std::to_string(i)),
                               kT0 + batch * kHour + i, u"batch text"));
    }
    return msgs;
}

void UseFolder(const TempDir& dir) {
    GetUserFolders().userFolder = W(dir.path() + "/");
    GetUserFolders().dbKey = kKey;
}

// Messages per conversation user0..user6, each read with one statement.
std::vector<int> Counts(IStorage_Im& store) {
    std::vector<int> counts;
    for (int u = 0; u < 7; ++u) {
        std::vector<ImMsg> msgs;
        store.GetMsgs(W("user" + std::to_string(u) + "@kx.test"), TimeHelper::kFarFuture, msgs, u"", 0, 1000000, true);
        counts.push_back(static_cast<int>(msgs.size()));
    }
    return counts;
}
int CountAll(IStorage_Im& store) {
    int total = 0;
    for (int n : Counts(store)) total += n;
    return total;
}

// Thread 3 writes batches (ten messages in each of seven conversations) through the work connection;
// after each batch thread 2 reads through the main connection while thread 3 already writes the next:
// every conversation shows whole batches only.
TEST(ImStoreThreadsTest, TheUiThreadSeesWholeBatchesWhileTheStoreThreadWrites) {
    AppEnvironment env;
    RegisterModuleOf<IData_UserSession, CData_UserSession>();
    RegisterModuleOf<IStorage_Im, CStorage_Im>();
    env.LoadModules();
    TempDir dir;
    UseFolder(dir);
    CStorage_Im& store = *ModuleSingleton<CStorage_Im>::s_instance;
    ASSERT_EQ(store.Open(), 1);

    constexpr int kBatches = 30, kSize = 70;
    int done = 0, failed = 0;
    std::vector<std::vector<int>> seen;
    struct Job {
        std::vector<ImMsg> msgs;
        bool saved = false;
    };
    for (int b = 0; b < kBatches; ++b) {
        auto job = std::make_unique<Job>();
        job->msgs = Batch("m", b, kSize);
        ASSERT_NE(DispatchTask(
                      GetModule<ITrdDispatch>(), LogicalThread::Store, std::move(job),
                      [&](Job& j) { j.saved = store.SetMsgs(j.msgs, false); }, LogicalThread::UI,
                      [&](Job& j) {
                          ++done;
                          if (!j.saved) ++failed;
                          seen.push_back(Counts(store));
                          ImMsg back;
                          if (!store.GetMsgById(j.msgs.back().SessionId, j.msgs.back().Id, back)) ++failed;
                      }),
                  0);
    }
    ASSERT_TRUE(win32::RunLoopUntil([&] { return done == kBatches; }, 60000));
    EXPECT_EQ(failed, 0);
    for (const std::vector<int>& counts : seen)
        for (int n : counts) EXPECT_EQ(n % (kSize / 7), 0) << n;
    EXPECT_EQ(seen.back(), std::vector<int>(7, kBatches * kSize / 7));
    store.Close();
}

// Waits up to `ms` for the descriptor to become readable.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// True when the file grew by `bytes` from its size now, looked at after each change reported (each
// within `ms` of the one before).
bool WaitForGrowth(int inotifyFd, const std::string& file, std::uintmax_t bytes, int ms) {
    std::error_code ec;
    const std::uintmax_t start = std::filesystem::file_size(file, ec);
    char buffer[4096];
    while (Readable(inotifyFd, ms)) {
        while (::read(inotifyFd, buffer, sizeof buffer) > 0) {
        }
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        if (!ec && size >= start + bytes) return true;
    }
    return false;
}

void DrainEvents(int inotifyFd) {
    char buffer[4096];
    while (Readable(inotifyFd, 0) && ::read(inotifyFd, buffer, sizeof buffer) > 0) {
    }
}

// The writer: kBatches committed batches, a byte to the parent, a go from the parent, then one big batch
// during which the parent kills it.
[[noreturn]] void RunWriter(const TempDir& dir, int toParent, int fromParent, int batches, int size) {
    SignedInUser user;
    UseFolder(dir);
    CStorage_Im store;  // not loaded: no threads, everything on the main connection
    if (store.Open() != 1) ::_exit(10);
    for (int b = 0; b < batches; ++b)
        if (!store.SetMsgs(Batch("m", b, size), false)) ::_exit(11);
    std::vector<ImMsg> big = Batch("big", 0, 30000);
    char c = 'r';
    if (::write(toParent, &c, 1) != 1 || ::read(fromParent, &c, 1) != 1) ::_exit(12);
    store.SetMsgs(big, false);
    ::_exit(13);
}

TEST(ImStoreCrashTest, KillingTheWriterInABatchKeepsEveryCommittedBatchAndNothingOfTheOpenOne) {
    TempDir dir;
    constexpr int kBatches = 5, kSize = 100;
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotifyFd, 0);
    ASSERT_GE(::inotify_add_watch(inotifyFd, dir.path().c_str(), IN_MODIFY), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) RunWriter(dir, toParent[1], toChild[0], kBatches, kSize);

    char c = 0;
    const bool ready = Readable(toParent[0], 60000) && ::read(toParent[0], &c, 1) == 1 && c == 'r';
    DrainEvents(inotifyFd);  // the writes of the committed batches
    c = 'g';
    // The big batch (some 15 MB) outgrows SQLite's page cache, which then spills pages into the file
    // while the transaction is still open: 2 MB more in the file means the batch is well under way.
    const bool started =
        ready && ::write(toChild[1], &c, 1) == 1 && WaitForGrowth(inotifyFd, dir / "ImMsg.db", 2u << 20, 60000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1], inotifyFd}) ::close(fd);
    ASSERT_TRUE(ready) << "the writer did not commit its batches";
    ASSERT_TRUE(started) << "the big batch never began writing";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before the kill: " << status;

    SignedInUser user;
    UseFolder(dir);
    CStorage_Im store;
    ASSERT_EQ(store.Open(), 1);
    EXPECT_EQ(CountAll(store), kBatches * kSize);
    EXPECT_EQ(store.IsMsgExist(u"user0@kx.test", u"big0-0"), 0);
    const int last = kSize - 1;
    EXPECT_EQ(store.IsMsgExist(W("user" + std::to_string(last % 7) + "@kx.test"),
                               W("m" + std::to_string(kBatches - 1) + "-" + std::to_string(last))),
              1);
    CppSQLite3DB raw;
    ASSERT_TRUE(raw.doOpen(W(dir / "ImMsg.db"), kKey.GetString(), kKey.GetLength() * 2));
    {
        CppSQLite3Query check = raw.execQuery(u"PRAGMA integrity_check");
        EXPECT_EQ(U(check.getStringField(0)), "ok");
    }
    // The search index holds exactly the committed messages, and the searches read it.
    EXPECT_EQ(IndexMismatch(raw, true), "");
    EXPECT_TRUE(ImSearchIndex::Ready(raw));
    std::vector<ImMsg> found;
    store.SearchInSession(u"BATCH", found, u"user0@kx.test", 0, 1000000);
    EXPECT_EQ(static_cast<int>(found.size()), Counts(store)[0]);
}

// The indexing of a file written without the index, killed between or inside its steps: the next open
// finds an index that agrees with the messages as far as it got, and finishes it.
TEST(ImStoreCrashTest, KillingTheIndexingLeavesAnIndexThatAgreesWithTheMessagesAndGoesOn) {
    TempDir dir;
    constexpr int kTables = 6, kRows = 4000;
    {
        CppSQLite3DB raw;  // the file as a build without the index writes it
        ASSERT_TRUE(raw.doOpen(W(dir / "ImMsg.db"), kKey.GetString(), kKey.GetLength() * 2));
        raw.execDML(u"BEGIN");
        for (int t = 0; t < kTables; ++t) {
            const CString table = W("\"user" + std::to_string(t) + "@kx.test\"");
            raw.execDML(u"CREATE TABLE " + table +
                        u"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, MsgType INT, ItemType TEXT, Data TEXT)");
            CppSQLite3Statement insert = raw.compileStatement(u"INSERT INTO " + table + u" VALUES(?1, ?2, ?3, 0, '(Text)', ?4)");
            for (int r = 0; r < kRows; ++r) {
                const ImMsg msg = TextMsg(W("user" + std::to_string(t) + "@kx.test"), W("m" + std::to_string(t) + "-" + std::to_string(r)),
                                          kT0 + r * kMinute + t, W("row " + std::to_string(r) + (r % 10 ? " plain" : " \u4f1a\u8bae budget")));
                ImJsonSerializer serializer;
                CString data;
                serializer.Serialize(msg, data);
                insert.bind(1, msg.Id.GetString());
                insert.bind(2, TimeHelper::ToTimestamp(msg.DateTime));
                insert.bind(3, msg.GetSummaryText().GetString());
                insert.bind(4, data.GetString());
                insert.execDML();
            }
        }
        raw.execDML(u"COMMIT");
    }
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SignedInUser user;
        UseFolder(dir);
        CStorage_Im store;  // no threads: the steps run here, on the main connection
        if (store.Open() != 1) ::_exit(10);
        char c = 's';
        while (store.ContinueSearchIndex(1500))
            if (::write(toParent[1], &c, 1) != 1) ::_exit(11);
        ::_exit(12);
    }
    // Killed as it begins the fifth step (a table and a half indexed).
    char c = 0;
    int steps = 0;
    while (steps < 4 && Readable(toParent[0], 60000) && ::read(toParent[0], &c, 1) == 1) ++steps;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {toParent[0], toParent[1]}) ::close(fd);
    ASSERT_EQ(steps, 4);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the indexing ended before the kill: " << status;

    SignedInUser user;
    UseFolder(dir);
    CStorage_Im store;
    ASSERT_EQ(store.Open(), 1);
    CppSQLite3DB raw;
    ASSERT_TRUE(raw.doOpen(W(dir / "ImMsg.db"), kKey.GetString(), kKey.GetLength() * 2));
    EXPECT_EQ(IndexMismatch(raw, false), "");
    EXPECT_FALSE(ImSearchIndex::Ready(raw));
    EXPECT_GT(raw.execScalar(u"SELECT count(*) FROM kx_search_rows"), 0);
    EXPECT_LT(raw.execScalar(u"SELECT count(*) FROM kx_search_rows"), kTables * kRows);
    std::vector<ImMsg> found;
    store.SearchInSession(u"budget", found, u"user5@kx.test", 0, 1000000);
    EXPECT_EQ(static_cast<int>(found.size()), kRows / 10) << "LIKE answers meanwhile";

    int more = 0;
    while (store.ContinueSearchIndex(1500)) ASSERT_LT(++more, 100);
    EXPECT_EQ(IndexMismatch(raw, true), "");
    EXPECT_TRUE(ImSearchIndex::Ready(raw));
    for (int t = 0; t < kTables; ++t) {
        store.SearchInSession(u"\u4f1a\u8bae", found, W("user" + std::to_string(t) + "@kx.test"), 0, 1000000);
        EXPECT_EQ(static_cast<int>(found.size()), kRows / 10);
    }
    store.SearchInAllSessions(u"BUDGET", found, 3);
    EXPECT_EQ(IdsOf(found), (std::vector<std::string>{"m0-3990", "m1-3990", "m2-3990"}));
}

}  // namespace
}  // namespace imstore
