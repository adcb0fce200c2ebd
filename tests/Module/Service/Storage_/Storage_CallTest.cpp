// Call.db on an encrypted temporary file: the round trip of a record, the reads by user and by number,
// the page of the history with its cap and prune, values holding quotes, and a store that is closed or
// whose table could not be made.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/Storage_/Storage_Call.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

CallRecord Record(const std::string& id, const std::string& user, const std::string& number, std::int64_t start,
                  int type = kRecordOutgoingConnected) {
    CallRecord r;
    r.Id = W(id);
    r.UserId = W(user);
    r.CorpId = user.empty() ? CString() : CString(u"corp-1");
    r.Item = user.empty() ? CString() : CString(u"mobile");
    r.Number = W(number);
    r.StartTime = start;
    r.TimeLen = 42;
    r.Type = type;
    return r;
}

std::vector<std::string> Ids(const std::vector<CallRecord>& records) {
    std::vector<std::string> ids;
    for (const CallRecord& r : records) ids.push_back(U(r.Id));
    return ids;
}

class Storage_CallTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IStorage_Call, CStorage_Call>();
        env.Load<AppEnvironment::Threads::Manual>();
        store = ModuleSingleton<CStorage_Call>::s_instance;
    }
    CppSQLite3DB& Raw() {
        if (!raw) {
            raw = std::make_unique<CppSQLite3DB>();
            const CString key = StoreEnvironment::kKey;
            EXPECT_TRUE(raw->doOpen(env.WPath("Call.db"), key.GetString(), key.GetLength() * 2));
        }
        return *raw;
    }
    int Rows() { return Raw().execScalar(u"SELECT COUNT(*) FROM CallRecordV3"); }
    // Many rows at once, straight into the file: number i starts at `first` + i seconds.
    void Fill(int count, std::int64_t first, const std::string& prefix = "r") {
        DbHelper::Transaction t(Raw());
        CppSQLite3Statement insert = Raw().compileStatement(u"INSERT INTO CallRecordV3 VALUES(?, '', '', '', ?, 2, ?, 1)");
        for (int i = 0; i < count; ++i) {
            insert.bind(1, W(prefix + std::to_string(i)));
            insert.bind(2, W("555" + std::to_string(i)));
            insert.bind(3, first + i);
            insert.execDML();
        }
        t.Commit();
    }
    std::vector<CallRecord> Page(int offset = 0, int limit = -1) {
        std::vector<CallRecord> out{Record("left over", "", "1", 1)};
        store->GetCallRecordPage(out, offset, limit);
        return out;
    }

    StoreEnvironment env;
    CStorage_Call* store = nullptr;
    std::unique_ptr<CppSQLite3DB> raw;
};

TEST_F(Storage_CallTest, RecordsRoundTripAndAreFoundByUserAndByNumberNewestFirst) {
    EXPECT_EQ(U(store->GetName()), "CStorage_Call");
    ASSERT_EQ(store->Open(), 1);
    CallRecord alice = Record("A-1", "alice@kx.test", "8001", 1000, kRecordIncomingMissed);
    alice.ConnectTime = 1005;
    for (const CallRecord& r : {alice, Record("A-2", "alice@kx.test", "8001", 3000), Record("N-1", "", "8001", 2000),
                                Record("N-2", "", "8001", 4000), Record("X-1", "", "9999", 5000)})
        EXPECT_EQ(store->AddCallRecord(r), 1) << U(r.Id);

    std::vector<CallRecord> out;
    store->GetCallRecords(u"alice@kx.test", out);
    ASSERT_EQ(Ids(out), (std::vector<std::string>{"A-2", "A-1"}));
    alice.ConnectTime = 0;  // not stored
    EXPECT_EQ(out[1], alice);

    // By number: only the rows without a user; what `out` held stays in front.
    store->GetCallRecordsByNumber(u"8001", out);
    EXPECT_EQ(Ids(out), (std::vector<std::string>{"A-2", "A-1", "N-2", "N-1"}));

    EXPECT_EQ(Ids(Page()), (std::vector<std::string>{"X-1", "N-2", "A-2", "N-1", "A-1"}));
    EXPECT_EQ(Ids(Page(1, 2)), (std::vector<std::string>{"N-2", "A-2"}));

    // An Id already stored: refused, the row stays as it was.
    EXPECT_EQ(store->AddCallRecord(Record("A-1", "bob@kx.test", "8002", 9000)), 0);
    out.clear();
    store->GetCallRecords(u"alice@kx.test", out);
    EXPECT_EQ(Ids(out), (std::vector<std::string>{"A-2", "A-1"}));

    store->DelCallRecord(u"A-2");
    EXPECT_EQ(Ids(Page()), (std::vector<std::string>{"X-1", "N-2", "N-1", "A-1"}));
    store->ClearAll();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(Storage_CallTest, ValuesHoldingQuotesAreValuesAndConferenceRowsStayOutOfThePage) {
    ASSERT_EQ(store->Open(), 1);
    const char* odd = "80'01\" OR '1'='1";
    ASSERT_EQ(store->AddCallRecord(Record("it's", "o'hara@kx.test", odd, 10)), 1);
    ASSERT_EQ(store->AddCallRecord(Record("plain", "", odd, 20)), 1);
    ASSERT_EQ(store->AddCallRecord(Record("conf", "", "met123", 30)), 1);

    std::vector<CallRecord> out;
    store->GetCallRecords(u"o'hara@kx.test", out);
    EXPECT_EQ(Ids(out), std::vector<std::string>{"it's"});
    out.clear();
    store->GetCallRecordsByNumber(W(odd), out);
    EXPECT_EQ(Ids(out), std::vector<std::string>{"plain"});
    out.clear();
    store->GetCallRecordsByNumber(u"met123", out);
    EXPECT_EQ(Ids(out), std::vector<std::string>{"conf"}) << "conference rows are found by number";
    EXPECT_EQ(Ids(Page()), (std::vector<std::string>{"plain", "it's"})) << "but never paged";
    store->DelCallRecord(u"it's");
    EXPECT_EQ(Rows(), 2);
}

TEST_F(Storage_CallTest, AFullLoadReturnsTheNewest500AndPrunesOnlyWhatItLeftOut) {
    ASSERT_EQ(store->Open(), 1);
    struct Case {
        const char* name;
        int rows;
        int expectRows;  // after the load
    };
    for (const Case& c : {Case{"exactly 500", 500, 500}, Case{"700", 700, 500}}) {
        SCOPED_TRACE(c.name);
        store->ClearAll();
        Fill(c.rows, 1000);
        std::vector<CallRecord> page = Page();
        ASSERT_EQ(page.size(), 500u);
        EXPECT_EQ(page.front().StartTime, 1000 + c.rows - 1);
        EXPECT_EQ(page.back().StartTime, 1000 + c.rows - 500);
        EXPECT_EQ(Rows(), c.expectRows);
        EXPECT_EQ(Raw().execScalar(u"SELECT MIN(StartTime) FROM CallRecordV3"), 1000 + c.rows - 500);
    }
}

TEST_F(Storage_CallTest, ThePruneKeepsReturnedRowsOfTheBoundarySecondAndNeverPrunesAtTimeZero) {
    ASSERT_EQ(store->Open(), 1);
    // 499 newer rows, then three rows in second 500 (one returned, two left out), an older conference row.
    Fill(499, 1000, "new");
    Fill(3, 500, "same");
    DbHelper::Exec(Raw(), u"UPDATE CallRecordV3 SET StartTime = 500 WHERE Id LIKE 'same%'");
    ASSERT_EQ(store->AddCallRecord(Record("old conf", "", "met9", 10)), 1);
    std::vector<CallRecord> page = Page();
    ASSERT_EQ(page.size(), 500u);
    const std::string kept = U(page.back().Id);
    EXPECT_EQ(kept.rfind("same", 0), 0u);
    EXPECT_EQ(Rows(), 500);
    std::vector<CallRecord> again = Page();
    EXPECT_EQ(Ids(again), Ids(page)) << "the returned row of the boundary second is still there";

    // 500 rows followed by rows of time 0 or NULL: nothing is deleted.
    store->ClearAll();
    Fill(500, 1000);
    DbHelper::Exec(Raw(), u"INSERT INTO CallRecordV3 VALUES('zero', '', '', '', '1', 2, 0, 1)");
    DbHelper::Exec(Raw(), u"INSERT INTO CallRecordV3 VALUES('null', '', '', '', '1', 2, NULL, 1)");
    EXPECT_EQ(Page().size(), 500u);
    EXPECT_EQ(Rows(), 502);
}

TEST_F(Storage_CallTest, AClosedStoreOrOneWithoutItsTableAddsNothingAndReadsNoRows) {
    auto expectInert = [&] {
        EXPECT_EQ(store->AddCallRecord(Record("x", "", "1", 1)), 0);
        std::vector<CallRecord> out;
        store->GetCallRecords(u"", out);
        store->GetCallRecordsByNumber(u"1", out);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(Page().empty()) << "the page is emptied all the same";
        store->DelCallRecord(u"x");
        store->ClearAll();
    };
    {
        SCOPED_TRACE("before the key arrived");
        expectInert();
    }
    ASSERT_EQ(store->Open(), 1);
    ASSERT_EQ(store->AddCallRecord(Record("kept", "", "1", 1)), 1);
    store->Close();
    env.app.Dispatcher().RunUntilIdle();
    {
        SCOPED_TRACE("closed");
        expectInert();
    }
    EXPECT_EQ(Rows(), 1);

    // A file whose CallRecordV3 is a view: the table cannot be made, the store stays closed.
    raw.reset();
    std::filesystem::remove(env.Path("Call.db"));
    DbHelper::Exec(Raw(), u"CREATE VIEW CallRecordV3 AS SELECT 1 AS Id");
    EXPECT_EQ(store->Open(), 0);
    EXPECT_FALSE(store->IsOpened());
    {
        SCOPED_TRACE("no table");
        expectInert();
    }
}

// The store closes on its thread behind the work handed to it before: a call's record stored at the
// logout (the store's work queued, then the manager's close) is in the file, and no statement of that
// work runs under a closing connection.
TEST_F(Storage_CallTest, ACloseWaitsForTheWorkHandedToTheStoreThreadBeforeIt) {
    ASSERT_EQ(store->Open(), 1);
    int written = -1;
    DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::Store,
                 [&] { written = store->AddCallRecord(Record("at the logout", "", "8002", 5)); });
    store->Close();
    EXPECT_TRUE(store->IsOpened()) << "the closing waits for the stores' thread";
    env.app.Dispatcher().RunUntilIdle();
    EXPECT_EQ(written, 1);
    EXPECT_FALSE(store->IsOpened());
    EXPECT_EQ(Rows(), 1);
}

// The same with the real threads, the store's thread inside its statements while the user-interface
// thread closes the store: the closing waits for them (run under ThreadSanitizer, it finds no race).
TEST(Storage_CallThreadsTest, TheStoresThreadWritingWhileTheStoreClosesKeepsEveryRecord) {
    StoreEnvironment env;
    RegisterModuleOf<IStorage_Call, CStorage_Call>();
    env.Load<AppEnvironment::Threads::Real>();
    CStorage_Call* store = ModuleSingleton<CStorage_Call>::s_instance;
    ASSERT_EQ(store->Open(), 1);
    std::promise<void> writing, written;
    std::atomic<bool> closeAsked{false};
    std::atomic<int> stored{0};
    DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::Store, [&] {
        writing.set_value();
        // at least 50 records, and on until the close was asked for
        for (int i = 0; i < 50 || !closeAsked; ++i) stored += store->AddCallRecord(Record("r" + std::to_string(i), "", "1", i));
    });
    writing.get_future().wait();
    store->Close();
    closeAsked = true;
    DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::Store, [&] { written.set_value(); });
    written.get_future().wait();
    EXPECT_GE(stored.load(), 50);
    CppSQLite3DB raw;
    const CString key = StoreEnvironment::kKey;
    ASSERT_TRUE(raw.doOpen(env.WPath("Call.db"), key.GetString(), key.GetLength() * 2));
    EXPECT_EQ(raw.execScalar(u"SELECT COUNT(*) FROM CallRecordV3"), stored.load()) << "every write was kept";
    EXPECT_FALSE(store->IsOpened());
}

}  // namespace
