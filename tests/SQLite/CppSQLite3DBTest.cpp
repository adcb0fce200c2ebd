/*
 * Exercises a SQLite connection wrapper against real files in a test folder: opening with a key,
 * converting plain files, changing keys, running statements, and reporting errors. Tests prepare a
 * file, run the wrapper on it, then check return values, exception texts, the bytes on disk and
 * the folder's file names. A connection refused for its key ends up closed, so the tests open the
 * file again before going on. The later tests share one file between two connections, where one
 * holds a lock or changes the schema while the other works with a short busy timeout.
 */
#include "SQLite/CppSQLite3DB.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/SQLite/SqliteTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

class CppSQLite3DBTest : public SqliteTest {};

int CountRows(CppSQLite3DB& db) { return db.execScalar(u"SELECT count(*) FROM t"); }

// Tells a closed connection by running a harmless statement and matching the wrapper's own error,
// code and text together. On an open connection the statement succeeds and the result is false; a
// different CppSQLite3Exception, such as a lock error, also gives false.
bool IsClosed(CppSQLite3DB& db) {
    try {
        db.execDML(u"SELECT 1");
    } catch (const CppSQLite3Exception& e) {
        return e.errorCode() == 1000 && e.errorMessage() == u"CPPSQLITE_ERROR[1000]: Database not open";
    }
    return false;
}

// A plain database as another program or an older client left it.
void MakePlainDb(const CString& path, int rows) {
    CppSQLite3DB db;
    // No checkKey call follows the open, so the rows are written unencrypted.
    db.open(path);
    FillTable(db, rows);
}

TEST_F(CppSQLite3DBTest, NewFileIsCreatedEncryptedAndOnlyItsKeyOpensIt) {
    const CString path = Path("new.db");
    MakeKeyedDb(path);
    EXPECT_FALSE(IsPlainSqliteFile(dir / "new.db"));

    CppSQLite3DB db;
    ASSERT_TRUE(OpenWithKey(db, path));
    EXPECT_EQ(CountRows(db), 3);

    // Opens the same object again while it still holds the connection made with the right key. The
    // refusal must not leave that earlier connection usable, which the next check confirms.
    EXPECT_FALSE(OpenWithKey(db, path, kOtherKey));
    EXPECT_TRUE(IsClosed(db));

    // The refusal above closed the connection, so it has to be opened again. The open itself
    // succeeds on an encrypted file; it is checkKey that reports it as unreadable.
    db.open(path);
    EXPECT_FALSE(db.checkKey(nullptr, 0));  // no key: not readable
}

TEST_F(CppSQLite3DBTest, PlainDatabaseIsEncryptedWithTheKeyKeepingItsRows) {
    const CString path = Path("plain.db");
    MakePlainDb(path, 50);
    ASSERT_TRUE(IsPlainSqliteFile(dir / "plain.db"));
    LogCapture log;

    CppSQLite3DB db;
    ASSERT_TRUE(OpenWithKey(db, path));
    EXPECT_EQ(CountRows(db), 50);
    EXPECT_EQ(Utf8(db.execQuery(u"SELECT name FROM t WHERE id = 50").getStringField(0)), "name 50");
    // Writes through the connection that did the conversion. The count of 51 after reopening shows
    // that this row went into the encrypted file and not into a discarded one.
    db.execDML(u"INSERT INTO t VALUES(51, 'after')");
    db.close();

    EXPECT_FALSE(IsPlainSqliteFile(dir / "plain.db"));
    EXPECT_EQ(FileNames(), std::set<std::string>{"plain.db"});  // the copy has replaced the file
    ASSERT_TRUE(OpenWithKey(db, path));
    EXPECT_EQ(CountRows(db), 51);
    EXPECT_FALSE(OpenWithKey(db, path, kOtherKey));
    db.open(path);
    EXPECT_FALSE(db.checkKey(nullptr, 0));

    const std::string text = log.Text();
    // The first entry with a fingerprint must sit where the last entry of either form sits. A
    // second entry would move the rfind result further on, and a single entry without the
    // fingerprint would make find return npos, so both cases differ.
    EXPECT_EQ(text.find("Encrypt db with key : sha256:"), text.rfind("Encrypt db with key : "))
        << "encrypted once, logged with a fingerprint:\n" << text;
    EXPECT_EQ(text.find("k3y-Secret"), std::string::npos) << text;
}

TEST_F(CppSQLite3DBTest, FailedEncryptionLeavesThePlainFileAsItWasAndNoCopy) {
    const CString path = Path("damaged.db");
    MakePlainDb(path, 2000);
    {
        // Damage data pages (not the schema): the copy fails half-way through the rows.
        std::FILE* file = std::fopen((dir / "damaged.db").c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, 5 * 1024, SEEK_SET);
        for (int i = 0; i < 50 * 1024; ++i) std::fputc(0x77, file);
        std::fclose(file);
    }
    // Taken after the damage is done, so the later comparison measures the failed encryption
    // alone.
    const std::string before = TempDir::Read(dir / "damaged.db");
    LogCapture log;

    CppSQLite3DB db;
    EXPECT_FALSE(OpenWithKey(db, path));
    EXPECT_TRUE(IsClosed(db));
    EXPECT_EQ(TempDir::Read(dir / "damaged.db"), before);
    EXPECT_EQ(FileNames(), std::set<std::string>{"damaged.db"});

    const std::string text = log.Text();
    EXPECT_NE(text.find("Encrypt db fail.  key : sha256:"), std::string::npos) << text;
    EXPECT_EQ(text.find("k3y-Secret"), std::string::npos) << text;
}

TEST_F(CppSQLite3DBTest, CopyLeftByAnInterruptedEncryptionIsReplaced) {
    const CString path = Path("plain.db");
    MakePlainDb(path, 5);
    // The working copy is named after the database with .encrypting added, and SQLite names a
    // rollback journal by adding -journal to that. Both leftovers hold junk, so the conversion has
    // to get rid of them rather than continue from them.
    TempDir::Write(dir / "plain.db.encrypting", "half-written copy");
    TempDir::Write(dir / "plain.db.encrypting-journal", "stale journal");

    CppSQLite3DB db;
    ASSERT_TRUE(OpenWithKey(db, path));
    EXPECT_EQ(CountRows(db), 5);
    EXPECT_EQ(FileNames(), std::set<std::string>{"plain.db"});
}

TEST_F(CppSQLite3DBTest, FileThatIsNoDatabaseIsRefusedAndKept) {
    // These bytes lack the SQLite header, so the file is not plain, and the key does not make it
    // readable either. Such a file yields false instead of an exception, and must not be
    // overwritten by a new database.
    const std::string garbage(4096, 'x');
    TempDir::Write(dir / "junk.db", garbage);
    CppSQLite3DB db;
    EXPECT_FALSE(OpenWithKey(db, Path("junk.db")));
    EXPECT_TRUE(IsClosed(db));
    EXPECT_EQ(TempDir::Read(dir / "junk.db"), garbage);
}

TEST_F(CppSQLite3DBTest, FileThatCannotBeOpenedThrowsAndLeavesTheConnectionClosed) {
    CppSQLite3DB db;
    // SQLite creates a missing file but not a missing folder, so the open itself fails. This is
    // reported by an exception, unlike a wrong key, which makes OpenWithKey return false.
    const CppSQLite3Exception e = Thrown([&] { OpenWithKey(db, Path("missing-folder/x.db")); });
    EXPECT_EQ(e.errorCode(), 14);
    EXPECT_EQ(Utf8(e.errorMessage()), "SQLITE_CANTOPEN[14]: unable to open database file");
    EXPECT_TRUE(IsClosed(db));
}

TEST_F(CppSQLite3DBTest, RekeyMovesAKeyedDatabaseToTheNewKey) {
    const CString path = Path("rekey.db");
    MakeKeyedDb(path);
    CppSQLite3DB db;
    ASSERT_TRUE(OpenWithKey(db, path));
    // The key length is passed in bytes while GetLength counts UTF-16 units, hence the doubling: a
    // key of 10 units is passed as 20 bytes.
    ASSERT_TRUE(db.rekey(kOtherKey.GetString(), kOtherKey.GetLength() * 2));
    db.close();

    EXPECT_FALSE(OpenWithKey(db, path));
    ASSERT_TRUE(OpenWithKey(db, path, kOtherKey));
    EXPECT_EQ(CountRows(db), 3);
}

TEST_F(CppSQLite3DBTest, RekeyOfADatabaseOpenedWithoutKeyFailsInsteadOfLeavingItPlain) {
    const CString path = Path("plain.db");
    MakePlainDb(path, 1);
    CppSQLite3DB db;
    db.open(path);
    // Rekeying needs a connection that already has a key. On a plain one it has to report failure,
    // because a true result would let the caller believe the file is now encrypted.
    EXPECT_FALSE(db.rekey(kKey.GetString(), kKey.GetLength() * 2));
    db.close();
    EXPECT_TRUE(IsPlainSqliteFile(dir / "plain.db"));
}

TEST_F(CppSQLite3DBTest, EveryCallOnAClosedConnectionThrowsDatabaseNotOpen) {
    CppSQLite3DB db;
    const std::function<void()> calls[] = {
        [&] { db.execDML(u"SELECT 1"); },
        [&] { db.execQuery(u"SELECT 1"); },
        [&] { db.execScalar(u"SELECT 1"); },
        [&] { db.compileStatement(u"SELECT 1"); },
        [&] { db.checkKey(nullptr, 0); },
        [&] { db.rekey("k", 1); },
    };
    for (const auto& call : calls) {
        const CppSQLite3Exception e = Thrown(call);
        EXPECT_EQ(Utf8(e.errorMessage()), "CPPSQLITE_ERROR[1000]: Database not open");
    }
    db.close();  // closing a closed connection does nothing
}

TEST_F(CppSQLite3DBTest, ExecScalarReadsTheFirstColumnAsADecimalNumber) {
    CppSQLite3DB db;
    ASSERT_TRUE(OpenWithKey(db, Path("scalar.db")));
    db.execDML(u"CREATE TABLE AvatarInfo(id TEXT)");
    // The value is read as text: leading blanks are skipped, a sign is accepted, and reading stops
    // at the first character that is not a digit, so 3.9 gives 3 and -12abc gives -12. Text
    // without digits and NULL give 0. Values beyond the int range are clamped, so 99999999999
    // becomes INT_MAX.
    const struct {
        const char16_t* sql;
        int expected;
    } cases[] = {
        {u"select count(*) from sqlite_master where type='table' and name='AvatarInfo'", 1},
        {u"select count(*) from sqlite_master where type='table' and name='Missing'", 0},
        {u"SELECT ' \t-12abc'", -12},
        {u"SELECT '+7'", 7},
        {u"SELECT 'abc'", 0},
        {u"SELECT NULL", 0},
        {u"SELECT 3.9", 3},
        {u"SELECT 99999999999", INT_MAX},
        {u"SELECT -99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.sql));
        EXPECT_EQ(db.execScalar(c.sql), c.expected);
    }
}

TEST_F(CppSQLite3DBTest, ExecScalarWithoutARowOrStatementThrowsTheWrapperError) {
    CppSQLite3DB db;
    ASSERT_TRUE(OpenWithKey(db, Path("scalar.db")));
    db.execDML(u"CREATE TABLE t(a)");
    // The table is empty, so the query is valid but has no row to read a number from.
    CppSQLite3Exception e = Thrown([&] { db.execScalar(u"SELECT a FROM t"); });
    EXPECT_EQ(e.errorCode(), 1000);
    EXPECT_EQ(Utf8(e.errorMessage()), "CPPSQLITE_ERROR[1000]: Invalid scalar query");
    // SQLite compiles text that holds just a comment to no statement at all, which the wrapper
    // reports with a different message from a missing row.
    e = Thrown([&] { db.execScalar(u"  -- nothing to run"); });
    EXPECT_EQ(Utf8(e.errorMessage()), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(CppSQLite3DBTest, ExecDMLReturnsOkAndThrowsStatementErrors) {
    CppSQLite3DB db;
    ASSERT_TRUE(OpenWithKey(db, Path("dml.db")));
    EXPECT_EQ(db.execDML(u"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)"), 0);
    EXPECT_EQ(db.execDML(u"INSERT INTO t VALUES(1, 'a')"), 0);

    CppSQLite3Exception e = Thrown([&] { db.execDML(u"INSERT INTO t VALUES(1, 'again')"); });
    EXPECT_EQ(e.errorCode(), 19);
    EXPECT_EQ(Utf8(e.errorMessage()), "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.id");
    e = Thrown([&] { db.execDML(u"INSERT INTO nowhere VALUES(1)"); });
    EXPECT_EQ(Utf8(e.errorMessage()), "SQLITE_ERROR[1]: no such table: nowhere");

    // A transaction cut off by an error can still be rolled back.
    db.execDML(u"BEGIN TRANSACTION");
    db.execDML(u"INSERT INTO t VALUES(2, 'b')");
    // A constraint error undoes the failing statement but leaves the transaction open. The
    // ROLLBACK therefore still works and also removes the first row with id 2, taking the count
    // back to 1.
    Thrown([&] { db.execDML(u"INSERT INTO t VALUES(2, 'b')"); });
    db.execDML(u"ROLLBACK");
    EXPECT_EQ(db.execScalar(u"SELECT count(*) FROM t"), 1);
}

TEST_F(CppSQLite3DBTest, ClosingWithALiveQueryKeepsNoFileOpenOnceTheQueryEnds) {
    const CString path = Path("zombie.db");
    MakeKeyedDb(path);
    // Counts this process's open descriptors through the Linux proc file system. Iterating opens a
    // descriptor of its own, but it does so in both counts, so the comparison holds.
    const auto openFiles = [] {
        namespace fs = std::filesystem;
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openFiles();
    {
        CppSQLite3DB db;
        ASSERT_TRUE(OpenWithKey(db, path));
        CppSQLite3Query query = db.execQuery(u"SELECT id FROM t ORDER BY id");
        // The query outlives the close and must still be able to read its current row. It is
        // declared after db, so it is destroyed first, and the file has to be released by the end
        // of this block.
        db.close();
        EXPECT_EQ(query.getIntField(0), 1);
    }
    EXPECT_EQ(openFiles(), before);
}

// Two connections on one file, as a store's main and worker connections.
class TwoConnectionsTest : public CppSQLite3DBTest {
protected:
    void SetUp() override {
        path = Path("shared.db");
        MakeKeyedDb(path);
        ASSERT_TRUE(OpenWithKey(holder, path));
        ASSERT_TRUE(OpenWithKey(waiter, path));
        // Keeps the lock tests quick, while holder stays on the default timeout.
        waiter.setBusyTimeout(kShortTimeoutMs);
    }

    static constexpr int kShortTimeoutMs = 100;
    CString path;
    CppSQLite3DB holder;
    CppSQLite3DB waiter;
};

TEST_F(TwoConnectionsTest, BusyTimeoutDefaultsToOneMinuteAndIsKeptAcrossOpens) {
    CppSQLite3DB db;
    EXPECT_EQ(db.busyTimeout(), 60000);
    EXPECT_EQ(waiter.busyTimeout(), kShortTimeoutMs);
}

TEST_F(TwoConnectionsTest, LockHeldPastTheTimeoutIsReturnedByExecDMLAndThrownElsewhere) {
    // An exclusive transaction keeps the other connections from writing, and in rollback journal
    // mode from reading too.
    ASSERT_EQ(holder.execDML(u"BEGIN EXCLUSIVE"), 0);

    const auto start = Clock::now();
    // A lock timeout comes back here as result code 5, whereas constraint and syntax errors are
    // thrown. Callers that ignore the return value would miss a lost write.
    EXPECT_EQ(waiter.execDML(u"INSERT INTO t VALUES(9, 'late')"), 5);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kShortTimeoutMs));  // it waited first

    CppSQLite3Exception e = Thrown([&] { waiter.execQuery(u"SELECT * FROM t"); });
    EXPECT_EQ(e.errorCode(), 5);
    EXPECT_EQ(Utf8(e.errorMessage()), "SQLITE_BUSY[5]: database is locked");

    // Compiling succeeds under the lock because waiter already read the schema when it was opened;
    // the lock is met when the statement runs.
    CppSQLite3Statement insert = waiter.compileStatement(u"INSERT INTO t VALUES(?, 'late')");
    insert.bind(1, 10);
    EXPECT_EQ(Thrown([&] { insert.execDML(); }).errorCode(), 5);

    CppSQLite3DB third;
    // Set before opening, since the open with a key already runs into the lock. With the default
    // timeout this step would wait a full minute.
    third.setBusyTimeout(kShortTimeoutMs);
    EXPECT_EQ(Thrown([&] { OpenWithKey(third, path); }).errorCode(), 5);  // the key check reads the schema
    EXPECT_TRUE(IsClosed(third));

    holder.execDML(u"COMMIT");
    // The value 10 bound before the failed run is still in place. The result is 1 for the inserted
    // row, not a result code as from the connection's execDML. The refused row 9 was never stored,
    // so 3 + 1 rows remain.
    EXPECT_EQ(insert.execDML(), 1);  // the statement is usable again
    EXPECT_EQ(CountRows(waiter), 4);
}

TEST_F(TwoConnectionsTest, WaiterGetsTheLockWhenItIsReleasedWithinTheTimeout) {
    waiter.setBusyTimeout(30000);
    ASSERT_EQ(holder.execDML(u"BEGIN EXCLUSIVE"), 0);
    // Signals that the thread is running, not that it is already waiting for the lock. The COMMIT
    // may come before or during the insert, and the expected result is the same either way.
    std::atomic<bool> started{false};
    int result = -1;
    std::thread writer([&] {
        started = true;
        result = waiter.execDML(u"INSERT INTO t VALUES(9, 'waited')");
    });
    while (!started) std::this_thread::yield();
    holder.execDML(u"COMMIT");
    // The join must come before result is read: it is a plain int written by the other thread. It
    // also ends the thread's use of waiter.
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CountRows(holder), 4);
}

TEST_F(TwoConnectionsTest, SchemaChangedByTheOtherConnectionIsPreparedAgain) {
    ASSERT_EQ(CountRows(waiter), 3);  // the waiter has read the old schema
    // Naming the columns keeps this statement valid after a third column is added below; a bare
    // VALUES list with two values would no longer match the table.
    CppSQLite3Statement prepared = waiter.compileStatement(u"INSERT INTO t(id, name) VALUES(?, 'prepared')");

    holder.execDML(u"CREATE TABLE other(x)");
    holder.execDML(u"CREATE INDEX t_name ON t(name)");

    EXPECT_EQ(waiter.execDML(u"INSERT INTO t VALUES(4, 'four')"), 0);
    holder.execDML(u"DROP INDEX t_name");
    CppSQLite3Query query = waiter.execQuery(u"SELECT count(*) FROM t");
    EXPECT_EQ(query.getIntField(0), 4);
    // An unfinished query can keep a shared lock on the file, which would make the ALTER TABLE of
    // the other connection wait for its timeout.
    query.finalize();

    holder.execDML(u"ALTER TABLE t ADD COLUMN extra TEXT");
    // The statement was compiled before the table and index were created, the index dropped and
    // the column added, so it must be prepared again without the caller noticing.
    prepared.bind(1, 5);
    EXPECT_EQ(prepared.execDML(), 1);
    EXPECT_EQ(waiter.execScalar(u"SELECT count(*) FROM sqlite_master WHERE name = 'other'"), 1);
}

}  // namespace
