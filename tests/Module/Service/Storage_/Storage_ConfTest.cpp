// Conf.db on an encrypted temporary file: a record with its participants round trips, one record per
// Id, the migrations of the older tables, the cap of 500 with its prune sparing pins, and a store whose
// tables were dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/Storage_/Storage_Conf.h"
#include "common/Utility/DbHelper.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

// Builds a record whose end lies 600 seconds after its start, so the times agree with
// durationSeconds. The subject mixes Chinese text with quotes to show that it is stored as a
// value. With members left at 0 the participant list stays empty.
ConfRecord ConfRow(const std::string& id, std::int64_t start, int members = 0) {
    ConfRecord r;
    r.Id = W(id);
    r.subject = u"周会 'weekly'";
    r.confWireNumber = u"6000";
    r.startDateTime = TimeHelper::FromCTime(start);
    r.endDateTime = TimeHelper::FromCTime(start + 600);
    r.durationSeconds = 600;
    r.finishStatus = 2;
    for (int i = 0; i < members; ++i) {
        ConfRecordMember m;
        // Ids count from 1 while accounts count from 0: with members = 3 the ids are 1, 2, 3, the
        // accounts 8000, 8001, 8002, and the first participant alone gets role 1.
        m.id = i + 1;
        m.sipAccount = W("800" + std::to_string(i));
        m.callNumber = W("139" + std::to_string(i));
        m.name = W("m'" + std::to_string(i));
        m.jid = W("u" + std::to_string(i) + "@kx.test");
        m.mobile = u"13900000000";
        m.role = i == 0 ? 1 : 0;
        r.members.push_back(m);
    }
    return r;
}

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// content.
std::vector<std::string> ConfIds(const std::vector<ConfRecord>& records) {
    std::vector<std::string> ids;
    for (const ConfRecord& r : records) ids.push_back(U(r.Id));
    return ids;
}

class Storage_ConfTest : public ::testing::Test {
protected:
    // The implementation is registered before the environment loads, and the instance pointer is
    // read after that. The store is still closed here; each test opens it itself.
    void SetUp() override {
        RegisterModuleOf<IStorage_Conf, CStorage_Conf>();
        env.Load<AppEnvironment::Threads::Manual>();
        store = ModuleSingleton<CStorage_Conf>::s_instance;
    }
    // Opens a second connection on first use and keeps it. After raw.reset() the next call opens
    // the file anew, which the migration test needs when it replaces the file. The key length is
    // in bytes, two per UTF-16 unit. EXPECT is used because ASSERT cannot appear in a function
    // that returns a value.
    CppSQLite3DB& Raw() {
        if (!raw) {
            raw = std::make_unique<CppSQLite3DB>();
            const CString key = StoreEnvironment::kKey;
            EXPECT_TRUE(raw->doOpen(env.WPath("Conf.db"), key.GetString(), key.GetLength() * 2));
        }
        return *raw;
    }
    int Count(const char16_t* table) {
        return Raw().execScalar((CString(u"SELECT COUNT(*) FROM ") + table).GetString());
    }
    // Starts from a list that already holds a record, so an empty or exact result also proves that
    // GetAllConfRecords drops the previous content.
    std::vector<ConfRecord> All() {
        std::vector<ConfRecord> out{ConfRow("left over", 1)};
        store->GetAllConfRecords(out);
        return out;
    }

    StoreEnvironment env;
    CStorage_Conf* store = nullptr;
    // Declared after env, so it is destroyed first and the connection closes before the
    // environment goes.
    std::unique_ptr<CppSQLite3DB> raw;
};

TEST_F(Storage_ConfTest, ARecordRoundTripsWithItsParticipantsAndOneRecordIsKeptPerId) {
    EXPECT_EQ(U(store->GetName()), "CStorage_Conf");
    ASSERT_EQ(store->Open(), 1);
    const ConfRecord three = ConfRow("9_1700000000", 1700000000, 3);
    ASSERT_TRUE(store->AddConfRecord(three));
    ASSERT_TRUE(store->AddConfRecord(ConfRow("it's_1", 1600000000, 1)));

    ConfRecord got;
    ASSERT_TRUE(store->GetConfRecord(u"9_1700000000", got));
    EXPECT_EQ(U(got.subject), U(three.subject));
    EXPECT_EQ(U(got.confWireNumber), "6000");
    EXPECT_EQ(got.startDateTime, three.startDateTime);
    EXPECT_EQ(got.endDateTime, three.endDateTime);
    EXPECT_EQ(got.durationSeconds, 600);
    EXPECT_EQ(got.IsTop, 0);
    EXPECT_EQ(got.finishStatus, 2);
    EXPECT_EQ(got.members, three.members);

    // The same Id again (two ends of one conference in one second): the later one stands alone.
    ConfRecord again = ConfRow("9_1700000000", 1700000000, 1);
    again.subject = u"second";
    ASSERT_TRUE(store->AddConfRecord(again));
    ASSERT_TRUE(store->GetConfRecord(u"9_1700000000", got));
    EXPECT_EQ(U(got.subject), "second");
    // The first version had three participants. One remaining means the old ones were removed
    // along with the record, not kept beside the new one.
    EXPECT_EQ(got.members.size(), 1u);
    EXPECT_EQ(Count(u"ConfRecord"), 2);

    ConfRecord untouched = ConfRow("none", 5, 1);
    // Pasted into the SQL text, this Id would make the condition true for each row. Bound as a
    // value it matches none, and a miss empties the participants while leaving the Id as it was.
    EXPECT_FALSE(store->GetConfRecord(u"nothing' OR '1'='1", untouched));
    EXPECT_EQ(U(untouched.Id), "none") << "the fields stay";
    EXPECT_TRUE(untouched.members.empty());

    EXPECT_TRUE(store->SetConfRecordTop(u"it's_1"));
    // The result tells whether the statement ran, not whether a row matched.
    EXPECT_TRUE(store->SetConfRecordTop(u"unknown")) << "no error";
    // The order is by start time, newest first: 1700000000 comes before 1600000000, and pinning
    // the older record does not move it up.
    EXPECT_EQ(ConfIds(All()), (std::vector<std::string>{"9_1700000000", "it's_1"}));
    EXPECT_EQ(All()[1].IsTop, 1);
    EXPECT_TRUE(store->UnsetConfRecordTop(u"it's_1"));
    EXPECT_EQ(All()[1].IsTop, 0);

    EXPECT_TRUE(store->DelConfRecord(u"it's_1"));
    EXPECT_EQ(ConfIds(All()), std::vector<std::string>{"9_1700000000"});
    EXPECT_EQ(Count(u"ConfMemberRecord"), 1) << "its participant went with it";
}

TEST_F(Storage_ConfTest, OlderTablesAreMigratedAtOpen) {
    struct Case {
        const char* name;
        const char16_t* records;   // CREATE of the older record table
        const char16_t* members;   // CREATE of the member table
        const char16_t* insertRecord;
        int expectMembers;         // participants of the old record after Open
        // 0 where the old table had no IsTop column or stored 0, and 1 where the old row was
        // already pinned.
        int expectTop;
    };
    // Each case has one outdated table. An outdated record table keeps its row and gains the
    // missing columns, but the rows of the 6-column member table do not survive, hence 0
    // participants in the first case.
    const Case cases[] = {
        {"6-column member table", u"CREATE TABLE ConfRecord(Id TEXT PRIMARY KEY, Subject TEXT, ConfWireNumber TEXT, "
                                  u"StartTime INT, EndTime INT, ConfLength INT, IsTop INT, FinishStatus INT)",
         u"CREATE TABLE ConfMemberRecord(ConfId TEXT, MemberIndex INT, QelId TEXT, CallNumber TEXT, Name TEXT, Jid TEXT)",
         u"INSERT INTO ConfRecord VALUES('old', 's', '6000', 100, 200, 100, 0, 1)", 0, 0},
        {"6-column record table", u"CREATE TABLE ConfRecord(Id TEXT PRIMARY KEY, Subject TEXT, ConfWireNumber TEXT, "
                                  u"StartTime INT, EndTime INT, ConfLength INT)",
         u"CREATE TABLE ConfMemberRecord(ConfId TEXT, MemberIndex INT, QelId TEXT, CallNumber TEXT, Name TEXT, "
         u"Jid TEXT, Mobile TEXT, Role INT)",
         u"INSERT INTO ConfRecord VALUES('old', 's', '6000', 100, 200, 100)", 1, 0},
        {"7-column record table", u"CREATE TABLE ConfRecord(Id TEXT PRIMARY KEY, Subject TEXT, ConfWireNumber TEXT, "
                                  u"StartTime INT, EndTime INT, ConfLength INT, IsTop INT)",
         u"CREATE TABLE ConfMemberRecord(ConfId TEXT, MemberIndex INT, QelId TEXT, CallNumber TEXT, Name TEXT, "
         u"Jid TEXT, Mobile TEXT, Role INT)",
         u"INSERT INTO ConfRecord VALUES('old', 's', '6000', 100, 200, 100, 1)", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both connections must let go of the file before it is removed, otherwise they would go
        // on using the old database.
        store->Close();
        raw.reset();
        std::filesystem::remove(env.Path("Conf.db"));
        // The file no longer exists, so this call creates it under the account's key, which lets
        // the store open it later.
        DbHelper::Exec(Raw(), c.records);
        DbHelper::Exec(Raw(), c.members);
        DbHelper::Exec(Raw(), c.insertRecord);
        // An INSERT without column names must supply one value per column. A nonzero expectMembers
        // therefore also marks the 8-column member table; the other case takes 6 values.
        if (c.expectMembers)
            DbHelper::Exec(Raw(), u"INSERT INTO ConfMemberRecord VALUES('old', 1, '8001', '8001', 'a', 'a@kx', '', 0)");
        else
            DbHelper::Exec(Raw(), u"INSERT INTO ConfMemberRecord VALUES('old', 1, '8001', '8001', 'a', 'a@kx')");
        raw.reset();

        ASSERT_EQ(store->Open(), 1);
        EXPECT_EQ(DbHelper::ResultColumns(Raw(), u"SELECT * FROM ConfRecord"), 8);
        EXPECT_EQ(DbHelper::ResultColumns(Raw(), u"SELECT * FROM ConfMemberRecord"), 8);
        ConfRecord old;
        ASSERT_TRUE(store->GetConfRecord(u"old", old)) << "the record stays";
        EXPECT_EQ(old.durationSeconds, 100);
        // The first case stored this 1 itself; in the other two the column was missing, so the
        // migration has to supply it.
        EXPECT_EQ(old.finishStatus, 1);
        EXPECT_EQ(old.IsTop, c.expectTop);
        EXPECT_EQ(static_cast<int>(old.members.size()), c.expectMembers);
        ASSERT_TRUE(store->AddConfRecord(ConfRow("new", 300, 2)));
        EXPECT_TRUE(store->GetConfRecord(u"new", old));
        // The variable still held the old record, so 2 also shows that reading replaces the list
        // and does not append to it.
        EXPECT_EQ(old.members.size(), 2u);
        store->Close();
        ASSERT_EQ(store->Open(), 1) << "opening again changes nothing";
        EXPECT_EQ(Count(u"ConfRecord"), 2);
    }
}

TEST_F(Storage_ConfTest, TheNewest500AreReturnedAndTheUnpinnedOlderOnesDeletedWithTheirParticipants) {
    ASSERT_EQ(store->Open(), 1);
    {
        // One transaction covers all 1004 inserts. The block ends before the store is used, so the
        // statements and the transaction are finished when its own connection needs the file.
        DbHelper::Transaction t(Raw());
        CppSQLite3Statement insert =
            Raw().compileStatement(u"INSERT INTO ConfRecord VALUES(?, 's', '6000', ?, ?, 60, 0, 1)");
        CppSQLite3Statement member =
            Raw().compileStatement(u"INSERT INTO ConfMemberRecord VALUES(?, 1, '8001', '8001', 'a', 'a@kx', '', 0)");
        for (int i = 0; i < 502; ++i) {
            insert.bind(1, W("c" + std::to_string(i)));
            // Start times rise with i, which makes c0 the oldest record and c501 the newest.
            insert.bind(2, std::int64_t{100000 + i});
            insert.bind(3, std::int64_t{100060 + i});
            insert.execDML();
            member.bind(1, W("c" + std::to_string(i)));
            member.execDML();
        }
        t.Commit();
    }
    ASSERT_TRUE(store->SetConfRecordTop(u"c0"));  // the oldest, pinned

    std::vector<ConfRecord> all = All();
    // Of 502 rows, c501 down to c2 are the newest 500. Of the two left over, c0 is pinned and
    // stays, while c1 is deleted.
    ASSERT_EQ(all.size(), 501u) << "the newest 500 and the pinned one";
    EXPECT_EQ(U(all.front().Id), "c501");
    // Index 499 is the last place within the cap: 501 - 499 = 2. The pinned record follows after
    // it.
    EXPECT_EQ(U(all[499].Id), "c2");
    EXPECT_EQ(U(all.back().Id), "c0");
    EXPECT_EQ(all.front().members.size(), 1u);
    EXPECT_EQ(all.front().startDateTime, TimeHelper::FromCTime(100501));
    // Reading the list is what prunes, so the counts in the file have already dropped by one.
    EXPECT_EQ(Count(u"ConfRecord"), 501) << "c1 went";
    EXPECT_EQ(Count(u"ConfMemberRecord"), 501);
    ConfRecord gone;
    EXPECT_FALSE(store->GetConfRecord(u"c1", gone));

    // Without its pin c0 is just the 501st record, and the next read removes it.
    ASSERT_TRUE(store->UnsetConfRecordTop(u"c0"));
    EXPECT_EQ(All().size(), 500u);
    EXPECT_EQ(Count(u"ConfRecord"), 500);
    EXPECT_EQ(All().size(), 500u) << "a second load at the cap deletes nothing";
}

TEST_F(Storage_ConfTest, AfterClearAllReadsGiveNothingAndReportTheError) {
    LogCapture log;
    ASSERT_EQ(store->Open(), 1);
    ASSERT_TRUE(store->AddConfRecord(ConfRow("a", 100, 2)));
    store->ClearAll();
    EXPECT_TRUE(All().empty());
    ConfRecord out;
    EXPECT_FALSE(store->GetConfRecord(u"a", out));
    EXPECT_FALSE(store->AddConfRecord(ConfRow("b", 200)));
    EXPECT_FALSE(store->DelConfRecord(u"a"));
    EXPECT_FALSE(store->SetConfRecordTop(u"a"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("no such table"), std::string::npos) << text;
    // The log entry names the method that failed, so an empty list caused by an error can be told
    // from a store without records.
    EXPECT_NE(text.find("CStorage_Conf::GetAll"), std::string::npos);

    // Open is called without a Close in between and still creates the dropped tables.
    ASSERT_EQ(store->Open(), 1) << "the tables come back";
    EXPECT_TRUE(All().empty());
    store->Close();
    EXPECT_TRUE(All().empty()) << "closed";
    EXPECT_FALSE(store->AddConfRecord(ConfRow("b", 200)));
}

}  // namespace
