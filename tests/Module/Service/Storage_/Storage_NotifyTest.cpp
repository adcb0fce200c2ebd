// Notify.db on an encrypted temporary file, the stores' thread run by the test: ids are values whatever
// they hold, duplicate rows read as the first, the key guards the file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/Storage_/Storage_Notify.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

class Storage_NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registering alone creates no module, so the instance is read only after the load, and
        // the load has to follow the registration.
        RegisterModuleOf<IStorage_Notify, CStorage_Notify>();
        env.Load<AppEnvironment::Threads::Manual>();
        store = ModuleSingleton<CStorage_Notify>::s_instance;
        // Connected before any test opens the store, so the count includes the first announcement.
        store->Opened.Connect(this, &Storage_NotifyTest::OnOpened);
    }
    void Open() {
        ASSERT_EQ(store->Open(), 1);
        Run();
    }
    void Run() { env.app.Dispatcher().RunUntilIdle(); }
    // The store's operations run where they belong: on the stores' thread.
    int Set(const CString& id, int type) {
        // The store answers 0 or 1, so -1 left in place shows that the work never ran.
        int result = -1;
        DispatchOnStore([&] { result = store->Set(id, type); });
        return result;
    }
    std::map<CString, int> All() {
        // The map starts with an entry that is not in the table. GetAll has to clear it, on a
        // closed store too, or the comparisons fail.
        std::map<CString, int> types{{u"left over", 9}};
        DispatchOnStore([&] { store->GetAll(types); });
        return types;
    }
    // The work is posted and then run before this returns, which is why callers may capture their
    // locals by reference.
    template <class Work>
    void DispatchOnStore(Work work) {
        ASSERT_NE(DispatchTask(&env.app.Dispatcher(), LogicalThread::Store, work), 0);
        env.app.Dispatcher().RunAll(LogicalThread::Store);
    }
    // A connection of the test's own to the file, with the account's key.
    int Rows() {
        CppSQLite3DB db;
        const CString key = StoreEnvironment::kKey;
        // The key's size is given in bytes, two for each UTF-16 unit.
        EXPECT_TRUE(db.doOpen(env.WPath("Notify.db"), key.GetString(), key.GetLength() * 2));
        return db.execScalar(u"SELECT COUNT(*) FROM Notify");
    }
    void OnOpened() { ++opened; }

    StoreEnvironment env;
    CStorage_Notify* store = nullptr;
    int opened = 0;
};

TEST_F(Storage_NotifyTest, IdsWithQuotesRoundTripAndRunNothing) {
    Open();
    EXPECT_EQ(opened, 1);
    // Pasted into a statement, this id would close the literal and drop the table; bound as a
    // value it is just text.
    const CString hostile = u"x'); DROP TABLE Notify; --";
    const CString quoted = u"o'brien\"s room@xqconference.kx.test";
    EXPECT_EQ(Set(hostile, 0), 1);
    EXPECT_EQ(Set(quoted, 3), 1);
    EXPECT_EQ(Set(quoted, 1), 1) << "an existing id is updated, not added";
    EXPECT_EQ(All(), (std::map<CString, int>{{hostile, 0}, {quoted, 1}}));
    EXPECT_EQ(Rows(), 2) << "the table is still there, one row per id";
}

TEST_F(Storage_NotifyTest, OfTwoRowsOfOneIdTheFirstIsReadAndClearEmptiesTheTable) {
    Open();
    {
        // Rows are written past the store because Set would update an existing id instead of
        // adding a second row. The block closes this connection before the store reads.
        CppSQLite3DB db;
        const CString key = StoreEnvironment::kKey;
        ASSERT_TRUE(db.doOpen(env.WPath("Notify.db"), key.GetString(), key.GetLength() * 2));
        db.execDML(u"INSERT INTO Notify VALUES('twice', 0)");
        db.execDML(u"INSERT INTO Notify VALUES('twice', 5)");
        db.execDML(u"INSERT INTO Notify VALUES('no type', NULL)");
    }
    // Of the types 0 and 5 stored for "twice", the first row's 0 stays. A NULL type also reads as
    // 0, so that id is listed and not dropped.
    EXPECT_EQ(All(), (std::map<CString, int>{{u"twice", 0}, {u"no type", 0}}));
    store->ClearAll();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(Storage_NotifyTest, AClosedStoreOrAnotherKeyFailsAndNothingIsAnnounced) {
    EXPECT_EQ(Set(u"bob@kx.test", 0), 0) << "before it opens";
    EXPECT_TRUE(All().empty());
    Open();
    store->Close();
    Run();
    EXPECT_EQ(Set(u"bob@kx.test", 0), 0) << "after it closed";

    LogCapture log;
    // The key is taken anew at each opening, so changing it here makes the existing file
    // unreadable to the store.
    GetUserFolders().dbKey = u"another key";
    EXPECT_EQ(store->Open(), 0);
    // The count is still 1 from the first opening: a failed one announces nothing.
    EXPECT_EQ(opened, 1);
    EXPECT_NE(log.Text().find("Db key error: Notify.db"), std::string::npos);
}

}  // namespace
