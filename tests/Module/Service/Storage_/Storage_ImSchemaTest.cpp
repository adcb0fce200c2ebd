// The message store's file: creation, upgrades, keys, clearing, and the two connections' life cycle.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Module/Service/Storage_/ImStoreFixture.h"
#include "Module/Service/IDbManager.h"
#include "tests/support/LogCapture.h"

namespace imstore {
namespace {

// Compared as a whole set with the table names found in the file, so a bookkeeping table added to
// or removed from the store must be changed here too.
const std::set<std::string> kBookkeeping = {"LocalInfo",    "FailReadMsg",   "CustomerInfo", "UnReadCount", "DelayRead",
                                            "UnfinishedIm", "ReadFailingIm", "ImState",      "UnreadIm"};

TEST_F(ImStoreTest, OpeningANewFileCreatesTheBookkeepingTablesEncryptedWithoutTimeIndexes) {
    OpenStore();
    EXPECT_EQ(Names(u"table"), kBookkeeping);
    EXPECT_EQ(Names(u"index").count("LocalInfo_Idx_MsgId"), 1u);
    // Time indexes belong to conversation tables, and a new file has none yet.
    for (const std::string& index : Names(u"index")) EXPECT_EQ(index.find("time_index"), std::string::npos) << index;
    EXPECT_EQ(Raw()->execQuery(u"SELECT * FROM UnReadCount").numFields(), 4);
    // rfind with position 0 tests only the start of the file. An unencrypted SQLite database
    // begins with this text, so finding it there would mean the key was not applied.
    EXPECT_NE(TempDir::Read(dbFile()).rfind("SQLite format 3", 0), 0u) << "written in the clear";
    EXPECT_EQ(store().GetName(), CString(u"CStorage_Im"));
    EXPECT_EQ(U(Raw()->execQuery(u"PRAGMA encoding").getStringField(0)), "UTF-8");
}

TEST_F(ImStoreTest, OpeningAnOldFileAddsTheTimeColumnAndOneTimeIndexPerConversationOnce) {
    {
        auto db = Raw();
        // The older shape of the table, three columns without the time. The open has to add the
        // fourth and keep the row inserted next.
        db->execDML(u"CREATE TABLE UnReadCount(Id TEXT PRIMARY KEY, Session TEXT, Count INT)");
        db->execDML(u"INSERT INTO UnReadCount VALUES('m1', 'bob@kx.test', 2)");
        // The names carry their own SQL quotes, since a bare identifier cannot hold '@' or '.'.
        // Neither table gets an index here, so the two time indexes expected below can only come
        // from the open.
        for (const char16_t* table : {u"'bob@kx.test'", u"'room@xqconference.kx.test'"})
            db->execDML(CString(u"CREATE TABLE ") + table +
                        u"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, MsgType INT, ItemType TEXT, Data TEXT)");
    }
    OpenStore();
    EXPECT_EQ(TimeIndexes(), (std::set<std::string>{"time_index_bob@kx.test", "time_index_room@xqconference.kx.test"}));
    auto answer = NewAnswer<ImReadDetailsResult>();
    store().GetUnReadCounts(answer.Callback(), nullptr);
    RunRequests();
    ASSERT_EQ(answer.result.Details.size(), 1u);
    EXPECT_EQ(answer.result.Details[0].UnreadCount, 2);
    // The old row never had a time, so the added column reads back as timestamp 0 while its count
    // of 2 survives.
    EXPECT_EQ(TimeHelper::ToTimestamp(answer.result.Details[0].DateTime), 0);

    const std::set<std::string> indexes = Names(u"index");
    // A second open meets a file that is already upgraded. The store's queue is run first so that
    // the work left by the close is finished before the file is opened again.
    store().Close();
    dispatcher().RunAll(LogicalThread::Store);
    OpenStore();
    EXPECT_EQ(Names(u"index"), indexes) << "no second index";
    EXPECT_EQ(Raw()->execQuery(u"SELECT * FROM UnReadCount").numFields(), 4);
    // SQLite fixes the encoding once a database has content. This one was first written by the raw
    // connection, so it stays UTF-16, unlike the UTF-8 file the store creates itself.
    EXPECT_EQ(U(Raw()->execQuery(u"PRAGMA encoding").getStringField(0)), "UTF-16le") << "an old file keeps its encoding";
}

TEST_F(ImStoreTest, AWrongOrMissingKeyFailsTheOpenAndWritesNothing) {
    OpenStore();
    store().Close();
    dispatcher().RunAll(LogicalThread::Store);

    LogCapture log;
    GetUserFolders().dbKey = u"another key";
    EXPECT_EQ(store().Open(), 0);
    EXPECT_EQ(dispatcher().Pending(LogicalThread::Store), 0u) << "no work connection after a failed open";
    // A write after the failed open has to report false.
    EXPECT_FALSE(store().Set(TextMsg(u"bob@kx.test", u"m1", kT0, u"hi")));
    const std::string logged = log.Text();
    EXPECT_NE(logged.find("Db key error: ImMsg.db"), std::string::npos);
    EXPECT_EQ(logged.find("another key"), std::string::npos) << "a key is never logged";

    // Without a key SQLCipher would write the messages in the clear: no file is made.
    std::filesystem::remove(dbFile());
    // The file was removed just before, so if it exists after this open, the open made it.
    GetUserFolders().dbKey = u"";
    EXPECT_EQ(store().Open(), 0);
    EXPECT_FALSE(std::filesystem::exists(dbFile()));
}

TEST_F(ImStoreTest, ClearAllEmptiesTheBookkeepingDropsConversationsAndLaterWritesRecreateThem) {
    OpenStore();
    ASSERT_TRUE(store().SetMsgs({TextMsg(u"bob@kx.test", u"m1", kT0, u"a"), TextMsg(u"carol@kx.test", u"m2", kT0, u"b")},
                                false));
    {
        auto db = Raw();
        db->execDML(u"INSERT INTO LocalInfo VALUES('m1', 'i', 'k', 'v')");
        db->execDML(u"INSERT INTO CustomerInfo VALUES('u', '1')");
    }
    ASSERT_TRUE(store().AddFailReadMsgs({{u"m1", 1}}));
    auto done = NewAnswer<ImStoreResult>();
    // The six requests share one answer, so its call count tells how many have finished.
    store().SetUnReadCounts({{u"m1", u"bob@kx.test", 1, TimeHelper::ToTime(kT0)}}, done.Callback(), nullptr);
    store().SetDelayReadIms({u"m1"}, done.Callback(), nullptr);
    store().SetUnfinishedIms({u"m1"}, done.Callback(), nullptr);
    store().SetReadFailingIms({u"m1"}, done.Callback(), nullptr);
    store().SetImStates({{u"m1", u"bob@kx.test", 2}}, done.Callback(), nullptr);
    store().SetUnreadIms({{u"m2", u"carol@kx.test", TimeHelper::ToTime(kT0)}}, done.Callback(), nullptr);
    RunRequests();
    // Stops here unless all six writes have answered; otherwise a table could be empty below
    // without the clear having done anything.
    ASSERT_EQ(done.calls, 6);

    // Cleared on the store's thread, which keeps the cache of table names.
    OnStoreThread([&] { store().ClearAll(); });
    std::set<std::string> left = kBookkeeping;
    // CustomerInfo is dropped by the clear rather than emptied, as the conversation tables are. It
    // is missing until the next open, which the end of this test checks.
    left.erase("CustomerInfo");
    EXPECT_EQ(Names(u"table"), left);
    for (const std::string& table : left) EXPECT_EQ(RowCount(W(table)), 0) << table;

    bool saved = false;
    int exists = -1;
    // Bob's table was just dropped. If its name stayed in the cache, the store would take the
    // table as present and the write would fail.
    OnStoreThread([&] {
        saved = store().Set(TextMsg(u"bob@kx.test", u"m3", kT0, u"again"));
        exists = store().IsMsgExist(u"bob@kx.test", u"m3");
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(exists, 1);
    // Only m3 is counted: m1 went with the dropped table.
    EXPECT_EQ(RowCount(u"bob@kx.test"), 1);

    store().Close();
    dispatcher().RunAll(LogicalThread::Store);
    OpenStore();
    EXPECT_EQ(Names(u"table").count("CustomerInfo"), 1u);
}

TEST_F(ImStoreTest, RequestsBeforeTheOpenAndAfterTheCloseAnswerFailureWithoutTouchingTheFile) {
    auto before = NewAnswer<ImIdsResult>();
    store().GetDelayReadIms(before.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(before.calls, 1);
    EXPECT_EQ(before.result.Code, -1);
    EXPECT_FALSE(std::filesystem::exists(dbFile()));
    // Starts with a stale message, so an empty list afterwards shows that GetMsgs clears its
    // output even when the store is not open.
    std::vector<ImMsg> msgs{TextMsg(u"x@kx.test", u"old", kT0, u"stale")};
    store().GetMsgs(u"x@kx.test", TimeHelper::ToTime(kT0 + kHour), msgs, u"", 0, 20, true);
    EXPECT_TRUE(msgs.empty());

    OpenStore();
    // The store's queue is not run here, so the two requests below are made right after the close.
    store().Close();
    auto after = NewAnswer<ImIdsResult>();
    // Has no callback to report through; the row count at the end shows that nothing was written.
    store().SetDelayReadIms({u"m1"}, {}, nullptr);
    store().GetDelayReadIms(after.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(after.result.Code, -1);
    EXPECT_EQ(RowCount(u"DelayRead"), 0);
}

TEST_F(ImStoreTest, AnswersComeBackOnTheCallersThreadAndOnlyNonSearchContextsAreDeleted) {
    OpenStore();
    int deleted = 0;
    auto ids = NewAnswer<ImIdsResult>();
    auto search = NewAnswer<ImMsgsResult>();
    auto fromStore = NewAnswer<ImIdsResult>();
    auto searchFromStore = NewAnswer<ImMsgsResult>();
    auto* searchContext = new TrackedContext(&deleted);
    store().GetDelayReadIms(ids.Callback(), new TrackedContext(&deleted));
    store().SearchAll({u"x", 0}, search.Callback(), searchContext);
    // The same kinds of request made from the store's own thread, to tell answering on the
    // caller's thread from answering on a fixed one.
    OnStoreThread([&] {
        store().GetDelayReadIms(fromStore.Callback(), nullptr);
        store().Search2(u"x", 5, searchFromStore.Callback(), nullptr);
    });
    RunRequests();
    EXPECT_EQ(ids.thread, LogicalThread::UI);
    EXPECT_EQ(search.thread, LogicalThread::UI);
    EXPECT_EQ(fromStore.thread, LogicalThread::Store);
    EXPECT_EQ(searchFromStore.thread, LogicalThread::UI) << "Search and Search2 always answer on thread 2";
    EXPECT_EQ(search.context, searchContext);
    // The one deletion is the GetDelayReadIms context. The search's context is still alive, so the
    // test has to delete it itself.
    EXPECT_EQ(deleted, 1) << "the search's context belongs to its callback";
    delete searchContext;
}

TEST_F(ImStoreTest, ARefusedRequestAnswersFailureAtOnceAndFreesTheContext) {
    OpenStore();
    dispatcher().Refuse(LogicalThread::Store);
    int deleted = 0;
    auto answer = NewAnswer<ImStoreResult>();
    store().SetImStates({{u"m1", u"bob@kx.test", 2}}, answer.Callback(), new TrackedContext(&deleted));
    // Checked without running any queue, so the callback must have been called inside SetImStates.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.result.Code, -1);
    EXPECT_EQ(deleted, 1);
    dispatcher().Refuse(LogicalThread::Store, false);
}

// Keeps the stores that registered.
class RecordingDbManager : public IDbManager, public ModuleImpl<RecordingDbManager> {
public:
    void Register(IDb* store) override { stores.push_back(store); }
    void Unregister(IDb* store) override {
        // A store that is not in the list is ignored.
        if (auto it = std::find(stores.begin(), stores.end(), store); it != stores.end()) stores.erase(it);
    }
    IDb* AsDb() override { return nullptr; }
    void ClearAll() override {}
    // Pointers only; the manager does not own the stores, so one must unregister before it is
    // destroyed.
    std::vector<IDb*> stores;
};

TEST(ImStoreRegistrationTest, TheStoreRegistersWithTheDatabaseManagerAndLeavesWhenReleased) {
    // The module registry is shared by the whole process, so it is emptied before this test and
    // again after it.
    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
    RegisterModuleOf<IDbManager, RecordingDbManager>();
    RegisterModuleOf<IStorage_Im, CStorage_Im>();
    ModuleRegistry::Instance().LoadAll();
    RecordingDbManager& manager = *ModuleSingleton<RecordingDbManager>::s_instance;
    ASSERT_EQ(manager.stores.size(), 1u);
    EXPECT_EQ(manager.stores[0]->GetName(), CString(u"CStorage_Im"));
    // Destroys the store alone. The manager is still alive, so its list can be read to see that
    // the store has left.
    ModuleSingleton<CStorage_Im>::Destroy();
    EXPECT_TRUE(manager.stores.empty());
    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
}

}  // namespace
}  // namespace imstore
