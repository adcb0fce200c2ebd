/*
 * Checks the conversation store against a real database file opened with a key. The store has a
 * main connection, opened at once, and a work connection, opened and used by tasks on the stores'
 * thread. Those tasks wait in a queue which the tests run by hand, so a test can act between a
 * request and its effect. Answers are collected in one object, and a separate connection prepares
 * the file beforehand or looks at what was committed. The usual order is load, open, run the
 * queue, make requests, and run it again.
 */
#include "Module/Conversation/ConversationStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/IDbManager.h"
#include "base/TimeHelper.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using Threads = AppEnvironment::Threads;

constexpr std::int64_t kDay = 86400LL * 1000000;
// The part below a second makes a time that is rounded on its way through the database show up in
// the comparisons.
constexpr std::int64_t kBase = 1700000000LL * 1000000 + 123456;  // microseconds, 2023-11-14

// A connection of the test's own to Conv.db, with the account's key.
struct Fixture {
    explicit Fixture(const CString& path) {
        const CString key = StoreEnvironment::kKey;
        // The length is in bytes and the key is UTF-16, hence the doubling. EXPECT is used because
        // an ASSERT returns from the function, which a constructor does not allow.
        EXPECT_TRUE(db.doOpen(path, key.GetString(), key.GetLength() * 2));
    }
    int Count(const char16_t* table) { return db.execScalar((u"SELECT COUNT(*) FROM " + CString(table)).GetString()); }
    // The table of earlier versions, with its rows: row i has id "c<i>", Date kBase + i days, pinned
    // when i is a multiple of `pinEvery`.
    void EarlierList(int rows, int pinEvery) {
        db.execDML(u"CREATE TABLE LastConvV2(Id TEXT, InnerId TEXT, Name TEXT, Content TEXT, Type INT, Date INT64, "
                   u"IsTop INT, TopTime INT64)");
        db.execDML(u"BEGIN TRANSACTION");
        // Parameters are numbered by their question marks, not by column. Type is the constant 3,
        // so number 5 is Date, the sixth column, and number 6 is IsTop, the seventh.
        CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO LastConvV2 VALUES(?, ?, ?, ?, 3, ?, ?, 0)");
        for (int i = 0; i < rows; ++i) {
            char name[8];
            // Three digits keep the order of the names equal to that of the numbers. The buffer of
            // 8 holds the letter, the digits and the final NUL, with room for rows up to 999 and
            // beyond what the tests use.
            std::snprintf(name, sizeof name, "c%03d", i);
            const CString id = W(name);
            insert.bind(1, id.GetString());
            insert.bind(2, (u"from-" + id).GetString());
            insert.bind(3, u"name");
            insert.bind(4, (u"preview of " + id).GetString());
            insert.bind(5, kBase + i * kDay);
            // A pinned row holds 7 rather than 1, so the import has to take a value other than 0
            // as pinned.
            insert.bind(6, i % pinEvery == 0 ? 7 : 0);
            insert.execDML();
        }
        db.execDML(u"COMMIT");
    }
    CppSQLite3DB db;
};

// The answers of the store, in the order they came.
struct Answers {
    std::vector<int> codes;
    std::vector<ConversationInfo> entries;
    void OnCode(AsyContext*, IConversationStorage::Result* r) { codes.push_back(r->code); }
    void OnEntries(AsyContext*, IConversationStorage::GetResult* r) {
        codes.push_back(r->code);
        // Each read replaces the entries of the one before, also when it fails, while the codes of
        // reads and writes pile up in one list.
        entries = r->entries;
    }
    IConversationStorage::Callback Code() { return IConversationStorage::Callback(this, &Answers::OnCode); }
    IConversationStorage::GetCallback Entries() {
        return IConversationStorage::GetCallback(this, &Answers::OnEntries);
    }
    // 99 stands for no answer yet. It equals neither 0 nor -1, so a request that was never
    // answered cannot pass as a success or a failure.
    int Last() const { return codes.empty() ? 99 : codes.back(); }
    std::vector<std::string> Ids() const {
        std::vector<std::string> ids;
        for (const ConversationInfo& e : entries) ids.push_back(U(e.Id));
        return ids;
    }
};

ConversationInfo Entry(const CString& id, std::int64_t time, bool top = false) {
    ConversationInfo entry;
    entry.Id = id;
    entry.InnerId = u"bob@kx.test";
    entry.Type = ConversationInfo::kOrdinary;
    // The line break and the characters outside ASCII go through the database with each entry
    // built here.
    entry.Content = u"line one\nline two \u4f60\u597d";
    entry.IsTop = top;
    entry.Time = TimeHelper::ToTime(time);
    return entry;
}

// The databases manager as far as stores see it: who registered.
class RecordingDbManager : public IDbManager, public ModuleImpl<RecordingDbManager> {
public:
    void Register(IDb* store) override { stores.push_back(store); }
    void Unregister(IDb* store) override { stores.erase(std::find(stores.begin(), stores.end(), store)); }
    IDb* AsDb() override { return nullptr; }
    void ClearAll() override {}
    std::vector<IDb*> stores;
};

class ConversationStorageTest : public ::testing::Test {
protected:
    // With manual threads, posted work stays in the queue until Run is called. Anything the store
    // needs to find at loading, such as the databases manager, has to be registered before this.
    void Load() {
        RegisterModuleOf<IConversationStorage, ConversationStorage>();
        m_env.Load<Threads::Manual>();
        m_store = ModuleSingleton<ConversationStorage>::s_instance;
    }
    void Run() { m_env.app.Dispatcher().RunUntilIdle(); }
    // Opens the store and lets the stores' thread open its connection.
    void OpenAll() {
        ASSERT_EQ(m_store->Open(), 1);
        Run();
    }
    // The read is queued behind the requests already made, so it shows their effect. It also adds
    // its own 0 to the codes, which the tests comparing the whole list of codes have to count.
    std::vector<std::string> ReadIds() {
        m_store->Get(m_answers.Entries(), nullptr);
        Run();
        EXPECT_EQ(m_answers.Last(), 0);
        return m_answers.Ids();
    }

    StoreEnvironment m_env;
    ConversationStorage* m_store = nullptr;
    Answers m_answers;
};

TEST_F(ConversationStorageTest, ANewFileGetsItsTableAndRequestsWaitForTheWorkConnection) {
    LogCapture log;
    // Registered before the load, because the store announces itself to the manager while the
    // modules are loaded.
    RegisterModuleOf<IDbManager, RecordingDbManager>();
    Load();
    ASSERT_EQ(ModuleSingleton<RecordingDbManager>::s_instance->stores, std::vector<IDb*>{m_store});
    EXPECT_EQ(m_store->GetName(), u"ConversationStorage");

    m_store->Get(m_answers.Entries(), nullptr);  // closed: nothing to read from
    Run();
    EXPECT_EQ(m_answers.Last(), -1);

    ASSERT_EQ(m_store->Open(), 1);
    // The work connection is not open yet at this point. Its opening is already in the queue, so
    // the read that follows it succeeds.
    m_store->Get(m_answers.Entries(), nullptr);  // posted after the work connection's opening
    Run();
    EXPECT_EQ(m_answers.Last(), 0);
    EXPECT_TRUE(m_answers.entries.empty());
    {
        // The inner scope closes the test's own connection before the store is used again.
        Fixture fixture(m_env.WPath("Conv.db"));
        EXPECT_EQ(fixture.Count(u"ConversationInfo"), 0);
        std::vector<std::string> columns;
        for (CppSQLite3Query row = fixture.db.execQuery(u"PRAGMA table_info(ConversationInfo)"); !row.eof();
             row.nextRow())
            columns.push_back(U(row.getStringField(u"name")) + " " + U(row.getStringField(u"type")));
        EXPECT_EQ(columns, (std::vector<std::string>{"Id TEXT", "InnerId TEXT", "Type INT", "Content TEXT",
                                                     "IsTop INT", "Time INT"}));
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("open main thread database success"), std::string::npos);
    EXPECT_NE(text.find("open work thread database success"), std::string::npos);
    EXPECT_EQ(text.find(U(StoreEnvironment::kKey)), std::string::npos) << "the key is never logged";

    m_store->Close();
    m_store->Get(m_answers.Entries(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), -1);
}

TEST_F(ConversationStorageTest, TheEarlierListIsImportedOncePinnedFirstThenLatestAndItsTableEmptied) {
    {
        Fixture fixture(m_env.WPath("Conv.db"));
        fixture.EarlierList(150, 30);  // c000, c030, c060, c090 and c120 pinned
    }
    Load();
    OpenAll();
    const std::vector<std::string> ids = ReadIds();
    ASSERT_EQ(ids.size(), 100u);
    // The 100 kept: the five pinned (c000, c030, c060, c090, c120) and the 95 latest of the others.
    std::vector<std::string> expected;
    // The loop gives c149 down to c052, 98 ids, which already include c120, c090 and c060. With
    // c030 and c000, which stay only because they are pinned, that makes 100. Adding 1000 pads the
    // number: 52 becomes "1052" and then "c052".
    for (int i = 149; i >= 52; --i) expected.push_back(std::to_string(1000 + i).replace(0, 1, "c"));
    for (const char* pinned : {"c030", "c000"}) expected.push_back(pinned);
    std::vector<std::string> sortedIds = ids, sortedExpected = expected;
    std::sort(sortedIds.begin(), sortedIds.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedIds, sortedExpected);
    // Read back latest first, as entries of the current list.
    EXPECT_EQ(ids.front(), "c149");
    const auto c120 = std::find_if(m_answers.entries.begin(), m_answers.entries.end(),
                                   [](const ConversationInfo& e) { return e.Id == u"c120"; });
    ASSERT_NE(c120, m_answers.entries.end());
    EXPECT_TRUE(c120->IsTop);
    // The earlier rows carry Type 3, and an imported entry is expected as kOrdinary. Sender,
    // preview and time are taken over unchanged.
    EXPECT_EQ(c120->Type, ConversationInfo::kOrdinary);
    EXPECT_EQ(c120->InnerId, u"from-c120");
    EXPECT_EQ(c120->Content, u"preview of c120");
    EXPECT_EQ(TimeHelper::ToTimestamp(c120->Time), kBase + 120 * kDay);
    EXPECT_FALSE(m_answers.entries.front().IsTop);
    {
        Fixture fixture(m_env.WPath("Conv.db"));
        // The count works only because the table itself is still there.
        EXPECT_EQ(fixture.Count(u"LastConvV2"), 0) << "emptied, and kept";
    }

    // Opened again with rows of its own: the earlier table is left alone.
    m_store->Close();
    {
        Fixture fixture(m_env.WPath("Conv.db"));
        // This row would be imported and its table emptied if the import ran at each opening.
        // Afterwards the list still has 100 entries and this row is still in its place.
        fixture.db.execDML(u"INSERT INTO LastConvV2(Id, Date, IsTop) VALUES('late', 1, 0)");
    }
    OpenAll();
    EXPECT_EQ(ReadIds().size(), 100u);
    Fixture fixture(m_env.WPath("Conv.db"));
    EXPECT_EQ(fixture.Count(u"LastConvV2"), 1);
}

TEST_F(ConversationStorageTest, AFailedImportFailsTheOpenAndLeavesBothTablesAsTheyWere) {
    struct Case {
        const char* what;
        std::vector<const char16_t*> sql;
        int earlierList;  // rows of a readable earlier table made after the statements
        int earlierRows;  // rows of the earlier table afterwards
    };
    // The first case fails while the earlier table is read. The second fails while rows are
    // written: the trigger refuses c005 out of c000 to c009, so whatever went in before it has to
    // be undone, leaving 0 rows in the new table and 10 in the old one.
    const Case cases[] = {
        {"an earlier table without the Content column cannot be read",
         {u"CREATE TABLE LastConvV2(Id TEXT, InnerId TEXT, Date INT64, IsTop INT)",
          u"INSERT INTO LastConvV2 VALUES('a', 'b', 5, 0)"},
         0, 1},
        {"a row that cannot be written",
         {u"CREATE TABLE ConversationInfo(Id TEXT UNIQUE, InnerId TEXT, Type INT, Content TEXT, IsTop INT, Time INT)",
          u"CREATE TRIGGER refuse BEFORE INSERT ON ConversationInfo WHEN NEW.Id = 'c005' "
          u"BEGIN SELECT RAISE(ABORT, 'refused'); END"},
         10, 10},
    };
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a file of its own. The connections of the previous round are
        // closed by now, as they end with its scope.
        std::filesystem::remove(m_env.Path("Conv.db"));
        {
            Fixture fixture(m_env.WPath("Conv.db"));
            for (const char16_t* sql : c.sql) fixture.db.execDML(sql);
            if (c.earlierList) fixture.EarlierList(c.earlierList, 100);
        }
        LogCapture log;
        // 0 means the opening failed. The import is part of opening, so its failure fails the
        // whole and nothing is posted to the stores' thread.
        EXPECT_EQ(m_store->Open(), 0);
        EXPECT_EQ(m_env.app.Dispatcher().PendingTotal(), 0u) << "no work connection is asked for";
        m_store->ClearAll();  // nothing open to clear
        const std::string text = log.Text();
        EXPECT_NE(text.find("open main thread database fail"), std::string::npos);
        EXPECT_EQ(text.find("database success"), std::string::npos);
        Fixture fixture(m_env.WPath("Conv.db"));
        EXPECT_EQ(fixture.Count(u"LastConvV2"), c.earlierRows);
        EXPECT_EQ(fixture.Count(u"ConversationInfo"), 0);
    }
}

TEST_F(ConversationStorageTest, AFileUnderAnotherKeyFailsTheOpen) {
    {
        CppSQLite3DB other;
        // Ten bytes are the five UTF-16 units of the key. The table created next matters, because
        // SQLite writes nothing to a new file until something is stored in it.
        ASSERT_TRUE(other.doOpen(m_env.WPath("Conv.db"), u"other", 10));
        other.execDML(u"CREATE TABLE x(a)");
    }
    Load();
    EXPECT_EQ(m_store->Open(), 0);
    EXPECT_EQ(m_env.app.Dispatcher().PendingTotal(), 0u);
}

TEST_F(ConversationStorageTest, AWorkConnectionThatFailsToOpenLeavesRequestsFailing) {
    LogCapture log;
    Load();
    // Only the main connection is open now. The opening of the other one waits in the queue until
    // Run below, which leaves time to exchange the file.
    ASSERT_EQ(m_store->Open(), 1);
    // Before the stores' thread opens its connection, the file is replaced by one under another key.
    std::filesystem::remove(m_env.Path("Conv.db"));
    {
        CppSQLite3DB other;
        ASSERT_TRUE(other.doOpen(m_env.WPath("Conv.db"), u"other", 10));
        other.execDML(u"CREATE TABLE x(a)");
    }
    Run();
    m_store->Set({Entry(u"a", kBase)}, m_answers.Code(), nullptr);
    m_store->Get(m_answers.Entries(), nullptr);
    Run();
    // Both requests are answered with -1 instead of being dropped, so a caller waiting for an
    // answer is not left hanging.
    EXPECT_EQ(m_answers.codes, (std::vector<int>{-1, -1}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("open work thread database fail"), std::string::npos);
    EXPECT_EQ(text.find("open work thread database success"), std::string::npos);
}

TEST_F(ConversationStorageTest, EntriesRoundTripAndTheLaterOfOneIdInARequestStays) {
    Load();
    OpenAll();
    // The quote in the id shows that ids are not pasted into the statement as they are. Both
    // entries with this id go in one request, and the second has to replace each field of the
    // first.
    ConversationInfo first = Entry(u"it's", kBase + 1);
    first.Content = u"first";
    ConversationInfo second = Entry(u"it's", kBase + 2, true);
    second.Content = u"second";
    second.Type = ConversationInfo::kNotice;
    second.InnerId = u"";
    m_store->Set({Entry(u"older", kBase - kDay), first, second, Entry(u"latest", kBase + kDay)}, m_answers.Code(),
                 nullptr);
    // An empty write is a success and is answered like the others. With the read below that makes
    // three codes.
    m_store->Set({}, m_answers.Code(), nullptr);
    EXPECT_EQ(ReadIds(), (std::vector<std::string>{"latest", "it's", "older"}));
    EXPECT_EQ(m_answers.codes, (std::vector<int>{0, 0, 0}));
    // The middle entry is "it's": by time it lies between "latest", a day after the base, and
    // "older", a day before it.
    const ConversationInfo& back = m_answers.entries[1];
    EXPECT_EQ(back.Content, u"second");
    EXPECT_EQ(back.Type, ConversationInfo::kNotice);
    EXPECT_TRUE(back.IsTop);
    EXPECT_TRUE(back.InnerId.IsEmpty());
    EXPECT_EQ(TimeHelper::ToTimestamp(back.Time), kBase + 2) << "to the microsecond";
    EXPECT_EQ(m_answers.entries[2].Content, Entry(u"x", 0).Content);

    // NULLs read as empty texts, 0 and the epoch.
    {
        Fixture fixture(m_env.WPath("Conv.db"));
        // Only the id is given, so the other columns are NULL. The missing time reads as 0, which
        // also puts this entry last.
        fixture.db.execDML(u"INSERT INTO ConversationInfo(Id) VALUES('bare')");
    }
    EXPECT_EQ(ReadIds().back(), "bare");
    const ConversationInfo& bare = m_answers.entries.back();
    EXPECT_TRUE(bare.InnerId.IsEmpty() && bare.Content.IsEmpty());
    EXPECT_EQ(bare.Type, 0);
    EXPECT_FALSE(bare.IsTop);
    EXPECT_EQ(TimeHelper::ToTimestamp(bare.Time), 0);
}

// Writes without an answer wait together for the stores' thread; any other request ends the batch, so
// that requests still take effect in the order they were made.
TEST_F(ConversationStorageTest, UnansweredWritesGoTogetherUntilAnotherRequestComes) {
    Load();
    OpenAll();
    ConversationInfo older = Entry(u"a", kBase);
    older.Content = u"older";
    ConversationInfo later = Entry(u"a", kBase + 1);
    later.Content = u"later";
    // The number returned identifies the posted work: the same number means the same batch, and 0
    // would mean the request was refused.
    const int first = m_store->Set({older}, {}, nullptr);
    EXPECT_NE(first, 0);
    EXPECT_EQ(m_store->Set({Entry(u"b", kBase)}, {}, nullptr), first);
    EXPECT_EQ(m_store->Set({later}, {}, nullptr), first) << "one transaction for the three";
    // If the write of "b" after this joined the batch already waiting, it would run before the
    // deletion and be lost.
    m_store->Del({u"b"}, m_answers.Code(), nullptr);
    const int afterDel = m_store->Set({Entry(u"b", kBase + 2)}, {}, nullptr);
    EXPECT_NE(afterDel, first) << "a write after the deletion runs after it";
    m_store->Clr({}, nullptr);
    const int afterClr = m_store->Set({Entry(u"c", kBase + 3)}, {}, nullptr);
    EXPECT_NE(afterClr, afterDel);
    EXPECT_NE(m_store->Set({Entry(u"d", kBase + 2)}, m_answers.Code(), nullptr), afterClr) << "an answered write alone";
    EXPECT_NE(m_store->Set({Entry(u"e", kBase + 1)}, {}, nullptr), afterClr);
    // "a" and "b" fell to the first Clr. What was written after it remains, latest first: c at +3,
    // d at +2 and e at +1.
    EXPECT_EQ(ReadIds(), (std::vector<std::string>{"c", "d", "e"}));

    m_store->Clr({}, nullptr);
    m_store->Set({older}, {}, nullptr);
    // Both writes of "a" sit in one batch, so the order inside the batch decides which content
    // stays.
    m_store->Set({later}, {}, nullptr);
    ASSERT_EQ(ReadIds(), std::vector<std::string>{"a"});
    EXPECT_EQ(m_answers.entries[0].Content, u"later") << "the later write of an id stays";

    // Closing ends the batch: the write before it is made, the one after it fails as before.
    m_store->Set({Entry(u"f", kBase)}, {}, nullptr);
    // The write of "f" has not run yet when the store is closed, so Close must let it finish on
    // the work connection first. The two rows counted are "a" from before and "f"; "g" came too
    // late.
    m_store->Close();
    m_store->Set({Entry(u"g", kBase)}, {}, nullptr);
    Run();
    Fixture fixture(m_env.WPath("Conv.db"));
    EXPECT_EQ(fixture.Count(u"ConversationInfo"), 2);
}

TEST_F(ConversationStorageTest, AFailedWriteLeavesNoneOfItsRows) {
    Load();
    OpenAll();
    {
        Fixture fixture(m_env.WPath("Conv.db"));
        // The trigger lets "good" in and aborts on "bad". As "good" comes first in the request,
        // its row is there when the failure comes, and only undoing the whole transaction removes
        // it.
        fixture.db.execDML(u"CREATE TRIGGER refuse BEFORE INSERT ON ConversationInfo WHEN NEW.Id = 'bad' "
                           u"BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    m_store->Set({Entry(u"good", kBase), Entry(u"bad", kBase)}, m_answers.Code(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), -1);
    EXPECT_TRUE(ReadIds().empty());
    // The connection is not left inside the failed transaction.
    m_store->Set({Entry(u"good", kBase)}, m_answers.Code(), nullptr);
    EXPECT_EQ(ReadIds(), std::vector<std::string>{"good"});
    Fixture fixture(m_env.WPath("Conv.db"));
    // Another connection sees committed rows only. The store's own read would also find the row
    // inside a transaction still open, so that check alone would not be enough.
    EXPECT_EQ(fixture.Count(u"ConversationInfo"), 1) << "committed for other connections too";
}

// Ids that differ only after a NUL are two entries, and a NUL inside a text stays: texts are stored whole.
TEST_F(ConversationStorageTest, TextsWithANulInsideAreStoredWhole) {
    Load();
    OpenAll();
    // The length has to be given, since a literal is otherwise read up to its first NUL and both
    // ids would be "nul". 3 + 1 + 3 units make 7, and the content has 5 + 1 + 4 = 10.
    ConversationInfo one = Entry(CString(u"nul\0one", 7), kBase + 1);
    one.Content = CString(u"first\0line", 10);
    m_store->Set({one, Entry(CString(u"nul\0two", 7), kBase)}, m_answers.Code(), nullptr);
    ASSERT_EQ(ReadIds().size(), 2u);
    EXPECT_EQ(m_answers.entries[0].Id, one.Id);
    EXPECT_EQ(m_answers.entries[0].Content, one.Content);
    EXPECT_EQ(m_answers.entries[1].Id, CString(u"nul\0two", 7));
    // The deletion has to compare beyond the NUL as well. If it matched "nul" alone, it would
    // either miss this entry or take the other one with it.
    m_store->Del({CString(u"nul\0two", 7)}, m_answers.Code(), nullptr);
    ASSERT_EQ(ReadIds().size(), 1u);
    EXPECT_EQ(m_answers.entries[0].Id, one.Id);
}

TEST_F(ConversationStorageTest, DeletesTakeIdsAsDataInSlicesOfAnyLength) {
    Load();
    OpenAll();
    std::vector<ConversationInfo> entries;
    std::vector<CString> many;
    // 1203 ids, and 1205 with the two added later, are meant to need more than one statement, with
    // a last slice shorter than the rest.
    for (int i = 0; i < 1203; ++i) {
        const CString id = W("many-" + std::to_string(i));
        entries.push_back(Entry(id, kBase + i));
        many.push_back(id);
    }
    // If the third id were pasted between quotes into a condition, its OR would hold for each row
    // and the deletion would take "keep" along. Bound as data it names only itself.
    for (const char16_t* id : {u"a'b", u"keep", u"x') OR ('1'='1"}) entries.push_back(Entry(id, kBase - 1));
    m_store->Set(entries, m_answers.Code(), nullptr);
    // An empty deletion is answered with 0 and removes nothing: 1203 + 3 = 1206 entries are still
    // read.
    m_store->Del({}, m_answers.Code(), nullptr);
    ASSERT_EQ(ReadIds().size(), 1206u);
    EXPECT_EQ(m_answers.codes, (std::vector<int>{0, 0, 0}));

    many.push_back(u"a'b");
    many.push_back(u"x') OR ('1'='1");
    m_store->Del(many, m_answers.Code(), nullptr);
    EXPECT_EQ(ReadIds(), std::vector<std::string>{"keep"});
    m_store->Clr(m_answers.Code(), nullptr);
    EXPECT_TRUE(ReadIds().empty());
    // Seven answers: the write, the empty deletion, a read, the long deletion, a read, the
    // clearing and the last read.
    EXPECT_EQ(m_answers.codes, (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));

    // The databases manager's clear runs on the main connection.
    m_store->Set({Entry(u"k", kBase)}, m_answers.Code(), nullptr);
    // The write has to be done before the clear. ClearAll works at once on the main connection and
    // does not queue, so a write still waiting would bring the row back afterwards.
    Run();
    m_store->ClearAll();
    EXPECT_TRUE(ReadIds().empty());
}

TEST_F(ConversationStorageTest, ARefusedRequestIsAnsweredAtOnceAndItsContextDeleted) {
    Load();
    OpenAll();
    // Counts its deletions through a pointer, because the object itself is gone by the time the
    // test looks.
    struct Counted : AsyContext {
        explicit Counted(int* deleted) : deleted(deleted) {}
        ~Counted() override { ++*deleted; }
        int* deleted;
    };
    int deleted = 0;
    m_env.app.Dispatcher().Refuse(LogicalThread::Store);
    // The store owns the context once it is passed in. When the work cannot be posted, the call
    // returns 0, gives the answer -1 before returning and deletes the context, with no need to run
    // the queue.
    EXPECT_EQ(m_store->Set({Entry(u"a", kBase)}, m_answers.Code(), new Counted(&deleted)), 0);
    EXPECT_EQ(m_answers.codes, std::vector<int>{-1});
    EXPECT_EQ(deleted, 1);
    m_env.app.Dispatcher().Refuse(LogicalThread::Store, false);
    // An accepted request deletes its context too, but after its work has run, so the second
    // deletion is counted after Run.
    m_store->Del({u"a"}, m_answers.Code(), new Counted(&deleted));
    Run();
    EXPECT_EQ(deleted, 2);
}

}  // namespace
