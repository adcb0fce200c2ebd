// The group store on Group.db: its tables and the upgrades of earlier layouts, the rooms and the synced
// set written and read back, and its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Group/ChatRoomInfo.h"
#include "Module/Group/GroupStorage.h"
#include "base/TimeHelper.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using Strings = std::vector<std::string>;

// A connection of the test's own to Group.db, with the account's key.
struct Fixture {
    // The key length goes in as bytes, two for each UTF-16 unit of the CString. The connection
    // lasts as long as the Fixture, so a temporary one closes at the end of its statement.
    explicit Fixture(const CString& path) {
        const CString key = StoreEnvironment::kKey;
        EXPECT_TRUE(db.doOpen(path, key.GetString(), key.GetLength() * 2));
    }
    Strings Columns(const char16_t* table) {
        Strings names;
        for (CppSQLite3Query row = db.execQuery((CString(u"PRAGMA table_info(") + table + u")").GetString());
             !row.eof(); row.nextRow())
            names.push_back(U(row.getStringField(u"name")));
        return names;
    }
    CppSQLite3DB db;
};

// Collects what a callback delivers. Fn() binds the address of this object, so it must stay in
// place until the pending requests have run; keeping every result lets a test see a callback that
// came twice or not at all.
template <class R>
struct Got {
    void On(AsyContext*, R* r) { results.push_back(std::move(*r)); }
    IGroupStorage::Callback<R> Fn() { return IGroupStorage::Callback<R>(this, &Got::On); }
    // Needs at least one result; back() on an empty vector is undefined.
    const R& Last() const { return results.back(); }
    std::vector<R> results;
};

// Counts its own destruction in the test's variable, which shows whether a request's context was
// deleted, and how often.
struct Counted : AsyContext {
    explicit Counted(int* deleted) : deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    int* deleted;
};

// A room with every stored field set, so that a column lost or swapped shows in a comparison. Of
// the three flags the middle one differs from its neighbours, and the first date has a fraction of
// a second (.123).
GroupInfo Room(const char16_t* id, const char16_t* subject) {
    GroupInfo room;
    room.Id = id;
    room.Subject = subject;
    room.FullPy = {u"YanFa", u"YanFa2"};
    room.ShortPy = {u"yf"};
    room.Icon = u"eimfs://file_id=icon";
    // Holds a quote, which would end an SQL literal, and a semicolon, which separates the entries
    // of the list columns; in a plain text column both must survive.
    room.Description = u"O'Neil & co; <team>";
    room.CreationDate = TimeHelper::ToTime(1577934245123000LL);
    room.ModificationDate = TimeHelper::ToTime(1577934246000000LL);
    room.IsMemberInviteEnabled = false;
    room.IsMemberExitEnabled = true;
    room.IsCreateConfEnabled = false;
    room.Users = {u"alice@kx.test", u"bob@kx.test"};
    room.Admin = u"alice@kx.test";
    room.TenementId = u"kx-t1";
    room.IsCertified = true;
    room.AgentId = u"agent-1";
    room.AgentUrl = u"https://agent.kx.test/?a=1&b=2";
    return room;
}

class GroupStorageTest : public ::testing::Test {
protected:
    // The store has to be registered before Load, and its instance is fetched only afterwards.
    // With manual threads, posted work waits until Run() drains the dispatcher.
    void SetUp() override {
        RegisterModuleOf<IGroupStorage, GroupStorage>();
        m_env.Load<AppEnvironment::Threads::Manual>();
        m_store = ModuleSingleton<GroupStorage>::s_instance;
    }
    void Run() { m_env.app.Dispatcher().RunUntilIdle(); }
    // A failed ASSERT here leaves only this helper, not the calling test.
    void OpenAll() {
        ASSERT_EQ(m_store->Open(), 1);
        Run();
    }
    CString Db() { return m_env.WPath("Group.db"); }
    // Starts one write, runs it and returns its code. 99 stands for a callback that did not come
    // exactly once, so it cannot pass for the 0 or -1 the tests expect. Run() must come before the
    // return, since the callback points at the local got.
    template <class Write>
    int Wrote(Write&& write) {
        Got<IGroupStorage::Result> got;
        write(got.Fn());
        Run();
        return got.results.size() == 1 ? got.Last().code : 99;
    }
    IGroupStorage::GroupsResult Rooms() {
        Got<IGroupStorage::GroupsResult> got;
        m_store->GetGroups(got.Fn(), nullptr);
        Run();
        return got.results.size() == 1 ? got.Last() : IGroupStorage::GroupsResult{99, {}};
    }
    Strings RoomIds() {
        Strings ids;
        for (const GroupInfo& room : Rooms().groups) ids.push_back(U(room.Id));
        return ids;
    }
    Strings Synced() {
        Got<IGroupStorage::IdsResult> got;
        m_store->GetSyncedGroups(got.Fn(), nullptr);
        Run();
        Strings ids;
        for (const CString& id : got.Last().ids) ids.push_back(U(id));
        return ids;
    }

    StoreEnvironment m_env;
    GroupStorage* m_store = nullptr;
};

// The order matters: the first 13 names are the earliest layout tested, and the upgrade test
// builds each older table from a prefix of this list. Index 13 is TenementId, 14 IsCertified, 15
// and 16 the agent columns.
const Strings kColumns = {"Id",
                          "Subject",
                          "FullPy",
                          "ShortPy",
                          "Icon",
                          "Description",
                          "CreationDate",
                          "ModificationDate",
                          "IsMemberInviteEnabled",
                          "IsMemberExitEnabled",
                          "IsCreateConfEnabled",
                          "Users",
                          "Admin",
                          "TenementId",
                          "IsCertified",
                          "AgentId",
                          "AgentUrl"};

TEST_F(GroupStorageTest, ANewFileGetsBothTablesWithTheirColumns) {
    OpenAll();
    EXPECT_EQ(m_store->GetName(), u"GroupStorage");
    Fixture f(Db());
    EXPECT_EQ(f.Columns(u"ChatRoom"), kColumns);
    EXPECT_EQ(f.Columns(u"SyncedGroup"), Strings{"Id"});
}

TEST_F(GroupStorageTest, EarlierLayoutsGainTheirColumnsInOneOpeningAndKeepTheirRows) {
    // 13 lacks all four later columns, 14 has TenementId, 15 also IsCertified, and 17 is the full
    // layout, which opening must leave as it is.
    for (int columns : {13, 14, 15, 17}) {
        SCOPED_TRACE(columns);
        // The store must let go of the file before it is removed; otherwise the next round could
        // meet the previous round's table or fail to delete it.
        m_store->Close();
        Run();
        std::filesystem::remove(m_env.Path("Group.db"));
        {
            Fixture f(Db());
            CString create = u"CREATE TABLE ChatRoom(";
            CString values =
                u"'r1@xqconference.kx.test', 'Old room', 'OldRoom', 'or', '', 'd', 1577934245000000, "
                u"1577934246000000, 1, 0, 1, 'a@kx.test;b@kx.test', 'a@kx.test'";
            for (int i = 0; i < columns; ++i) create += CString(i ? u", " : u"") + W(kColumns[i]) + u" TEXT";
            // Adds a value for each later column: 1 for IsCertified at index 14, 'x' for the
            // others. With 15 columns the row ends in 'x', 1; with 13 nothing is added.
            for (int i = 13; i < columns; ++i) values += i == 14 ? u", 1" : u", 'x'";
            f.db.execDML((create + u")").GetString());
            f.db.execDML((u"INSERT INTO ChatRoom VALUES(" + values + u")").GetString());
        }
        OpenAll();
        EXPECT_EQ(Fixture(Db()).Columns(u"ChatRoom"), kColumns);
        const IGroupStorage::GroupsResult read = Rooms();
        ASSERT_EQ(read.code, 0);
        ASSERT_EQ(read.groups.size(), 1u);
        const GroupInfo& room = read.groups[0];
        EXPECT_EQ(room.Subject, u"Old room");
        EXPECT_EQ(room.Users, (std::vector<CString>{u"a@kx.test", u"b@kx.test"}));
        EXPECT_EQ(TimeHelper::ToTimestamp(room.CreationDate), 1577934245000000LL);
        EXPECT_FALSE(room.IsMemberExitEnabled);
        // Only the 13-column row had no TenementId, so it alone reads back empty. Likewise
        // IsCertified is true only where the old row already stored 1, from 15 columns on; an
        // added column reads as false.
        EXPECT_EQ(room.TenementId.IsEmpty(), columns == 13);
        EXPECT_EQ(room.IsCertified, columns >= 15);
        // The new columns are written from here on.
        EXPECT_EQ(
            Wrote([&](auto done) { m_store->SetGroups({Room(u"r2@xqconference.kx.test", u"研发")}, done, nullptr); }),
            0);
        EXPECT_EQ(Rooms().groups.size(), 2u);
    }
}

TEST_F(GroupStorageTest, RoomsRoundTripWithTheirListsDatesAndFlags) {
    OpenAll();
    const IGroupStorage::GroupsResult none = Rooms();
    EXPECT_EQ(none.code, 0);
    EXPECT_TRUE(none.groups.empty());

    GroupInfo empty = Room(u"e@xqconference.kx.test", u"");
    empty.Users.clear();
    empty.FullPy.clear();
    // The id would close the string literal and drop the table if it were pasted into the
    // statement; here it has to come back unchanged.
    const GroupInfo odd = Room(u"o'; DROP TABLE ChatRoom; --@xqconference.kx.test", u"O'Neil");
    EXPECT_EQ(Wrote([&](auto done) {
                  m_store->SetGroups({Room(u"r1@xqconference.kx.test", u"研发"), empty, odd}, done, nullptr);
              }),
              0);
    std::vector<GroupInfo> rooms = Rooms().groups;
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms[0], Room(u"r1@xqconference.kx.test", u"研发"));
    EXPECT_EQ(rooms[1], empty) << "an empty list reads back empty";
    EXPECT_EQ(rooms[2], odd);

    // A stored list with an empty piece reads back without it.
    Fixture(Db()).db.execDML(u"UPDATE ChatRoom SET Users='a@kx.test;;b@kx.test' WHERE Subject=''");
    // The row is found by its empty Subject, which only the second room has, and two semicolons in
    // a row make the empty piece.
    EXPECT_EQ(Rooms().groups[1].Users, (std::vector<CString>{u"a@kx.test", u"b@kx.test"}));

    // One row per id: the later write stays, within one call and across calls.
    GroupInfo renamed = rooms[0];
    renamed.Subject = u"研发二部";
    GroupInfo again = renamed;
    again.Subject = u"研发三部";
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetGroups({renamed, again}, done, nullptr); }), 0);
    rooms = Rooms().groups;
    ASSERT_EQ(rooms.size(), 3u);
    // Replacing a row deletes it and inserts it anew, so r1 moves from the front to the back and
    // the count stays 3.
    EXPECT_EQ(rooms.back().Subject, u"研发三部");

    // Deleting ids that are not stored changes nothing; ids are data, not SQL.
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelGroups({u"nobody", u"' OR '1'='1"}, done, nullptr); }), 0);
    EXPECT_EQ(Rooms().groups.size(), 3u);
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelGroups({odd.Id, u"e@xqconference.kx.test"}, done, nullptr); }), 0);
    EXPECT_EQ(RoomIds(), Strings{"r1@xqconference.kx.test"});
    // An empty list of ids is a success that does nothing.
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelGroups({}, done, nullptr); }), 0);
}

TEST_F(GroupStorageTest, TheSyncedSetIsKeptAndClearedWithTheRooms) {
    OpenAll();
    // The second r1 replaces the first, which leaves r2, r1, r'3.
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetSyncedGroups({u"r1", u"r2", u"r1", u"r'3"}, done, nullptr); }), 0);
    EXPECT_EQ(Synced(), (Strings{"r2", "r1", "r'3"})) << "REPLACE moves a repeated id to the end";
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelSyncedGroups({u"r2", u"gone"}, done, nullptr); }), 0);
    EXPECT_EQ(Synced(), (Strings{"r1", "r'3"}));

    EXPECT_EQ(Wrote([&](auto done) { m_store->SetGroups({Room(u"r1", u"A")}, done, nullptr); }), 0);
    // ClearAll takes no callback, so its effect is checked through the reads that follow; both
    // tables must be empty.
    m_store->ClearAll();
    EXPECT_TRUE(Synced().empty());
    EXPECT_TRUE(Rooms().groups.empty());
}

TEST_F(GroupStorageTest, AFailedWriteLeavesNoneOfItsRowsAndTheConnectionUsable) {
    OpenAll();
    // A trigger is part of the database file, so one created through this connection also acts on
    // the store's. RAISE(ABORT) undoes only the failing statement and keeps the transaction open:
    // the good row, inserted first, disappears only if the store rolls back.
    Fixture(Db()).db.execDML(
        u"CREATE TRIGGER refuse BEFORE INSERT ON ChatRoom WHEN NEW.Subject='bad' "
        u"BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(Wrote([&](auto done) {
                  m_store->SetGroups({Room(u"r1", u"good"), Room(u"r2", u"bad")}, done, nullptr);
              }),
              -1);
    EXPECT_TRUE(Rooms().groups.empty()) << "all or nothing";
    // A transaction left open would make the next BEGIN fail.
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetGroups({Room(u"r3", u"good")}, done, nullptr); }), 0)
        << "the failed transaction was ended";
    EXPECT_EQ(RoomIds(), Strings{"r3"});
}

TEST_F(GroupStorageTest, RequestsBeforeOpeningOrAfterClosingFailAndEveryContextGoesOnce) {
    int deleted = 0;
    Got<IGroupStorage::GroupsResult> read;
    m_store->GetGroups(read.Fn(), new Counted(&deleted));
    Got<IGroupStorage::Result> wrote;
    m_store->SetGroups({Room(u"r1", u"A")}, wrote.Fn(), new Counted(&deleted));
    // Without a callback there is nobody to tell of the failure, yet the context must still be
    // deleted.
    m_store->DelSyncedGroups({u"r1"}, {}, new Counted(&deleted));
    Run();
    ASSERT_EQ(read.results.size(), 1u);
    EXPECT_EQ(read.Last().code, -1);
    ASSERT_EQ(wrote.results.size(), 1u);
    EXPECT_EQ(wrote.Last().code, -1);
    EXPECT_EQ(deleted, 3);

    OpenAll();
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetGroups({Room(u"r1", u"A")}, done, nullptr); }), 0);
    m_store->Close();
    Run();
    // A closed store answers -1, which sets it apart from an open store without rooms, which
    // answers 0.
    EXPECT_EQ(Rooms().code, -1);
    OpenAll();
    EXPECT_EQ(RoomIds(), Strings{"r1"});
}

TEST(ChatRoomInfoTest, RemoveMemberErasesTheFirstEqualEntryOnly) {
    ChatRoomInfo room;
    EXPECT_EQ(room.IsExist, 1);
    // The entry differing only in case comes before the match, so a comparison that ignores case
    // would remove the wrong one; the doubled entry shows that one call erases one.
    room.Members = {u"a@kx.test", u"B@kx.test", u"b@kx.test", u"b@kx.test"};
    EXPECT_TRUE(room.RemoveMember(u"b@kx.test"));
    EXPECT_EQ(room.Members, (std::vector<CString>{u"a@kx.test", u"B@kx.test", u"b@kx.test"}));
    EXPECT_FALSE(room.RemoveMember(u"c@kx.test"));
    EXPECT_EQ(room.Members.size(), 3u);
}

}  // namespace
