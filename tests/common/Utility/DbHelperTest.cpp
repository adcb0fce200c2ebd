/*
 * Checks the SQLite helpers: escaping text for LIKE patterns, logging errors, scoped transactions
 * and small schema queries. The database tests each open a file in their own temporary directory
 * and look at the rows or results afterwards. A Transaction begins in its constructor and rolls
 * back at the end of its scope unless Commit was called, so the inner braces in these tests decide
 * when the outcome is settled.
 */
#include "common/Utility/DbHelper.h"

#include <gtest/gtest.h>

#include "base/StringHelper.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

TEST(DbHelperTest, EscapeLikeDoublesSlashesAndQuotesThenMarksThePatternCharacters) {
    const struct {
        const char16_t* text;
        const char* escaped;
    } cases[] = {
        {u"plain", "plain"},
        {u"a/b", "a//b"},
        {u"50%_off", "50/%/_off"},
        {u"it's", "it''s"},
        {u"[x](y)&", "/[x/]/(y/)/&"},
        {u"/%", "///%"},  // the slash is doubled once, then the percent sign gets its own slash
        {u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        CString text = c.text;
        // Works in place, and the order counts: were "/%" marked first, it would become "//%" and
        // then "////%", which leaves the percent sign a wildcard behind two literal slashes.
        DbHelper::EscapeLike(text);
        EXPECT_EQ(StringHelper::CStringToUtf8(text), c.escaped);
    }
}

TEST(DbHelperTest, DumpSqliteErrorLogsCodeNameMessageAndFunctionAsTheyAre) {
    LogCapture log;
    // The "%s" in the message shows that the text is logged as data: used as a format string, it
    // would not come out unchanged.
    DbHelper::DumpSqliteError(u"CStorage_Im::Open", CppSQLite3Exception(19, u"UNIQUE constraint failed: 100%s"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("SQLite: Sql Error : \n ErrorCode: 19 ErrorCodeStr: SQLITE_CONSTRAINT \n Msg: "
                        "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: 100%s \n ErrorFunction: CStorage_Im::Open"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" | Error | "), std::string::npos) << text;
}

TEST(DbHelperTest, TransactionRollsBackUnlessCommitted) {
    TempDir dir;
    CppSQLite3DB db;
    db.open(StringHelper::Utf8ToCString((dir / "t.db").c_str()));
    DbHelper::Exec(db, u"CREATE TABLE t(id TEXT)");
    {
        DbHelper::Transaction transaction(db);
        DbHelper::Exec(db, u"INSERT INTO t VALUES('lost')");
    }
    {
        DbHelper::Transaction transaction(db);
        DbHelper::Exec(db, u"INSERT INTO t VALUES('kept')");
        transaction.Commit();
    }
    // One row, not two: 'lost' went when its scope closed without Commit.
    EXPECT_EQ(db.execScalar(u"SELECT count(*) FROM t"), 1);
    EXPECT_EQ(db.execQuery(u"SELECT id FROM t").getStringField(0), u"kept");
}

TEST(DbHelperTest, AFailedBeginRollsBackTheTransactionTheConnectionWasLeftIn) {
    TempDir dir;
    CppSQLite3DB db;
    db.open(StringHelper::Utf8ToCString((dir / "t.db").c_str()));
    DbHelper::Exec(db, u"CREATE TABLE t(id TEXT)");
    DbHelper::Exec(db, u"BEGIN TRANSACTION");  // left open by a writer that failed half-way
    DbHelper::Exec(db, u"INSERT INTO t VALUES('half')");
    // SQLite refuses a BEGIN inside an open transaction, so the constructor throws. No destructor
    // runs for an object whose constructor threw, so the rollback of 'half' cannot be left to it.
    EXPECT_THROW(DbHelper::Transaction transaction(db), CppSQLite3Exception);
    {
        DbHelper::Transaction transaction(db);  // the connection is usable again
        DbHelper::Exec(db, u"INSERT INTO t VALUES('whole')");
        transaction.Commit();
    }
    EXPECT_EQ(db.execScalar(u"SELECT count(*) FROM t"), 1);
    EXPECT_EQ(db.execQuery(u"SELECT id FROM t").getStringField(0), u"whole");
}

TEST(DbHelperTest, TableNamesAreBoundAndColumnsCountedWithoutRows) {
    TempDir dir;
    CppSQLite3DB db;
    db.open(StringHelper::Utf8ToCString((dir / "t.db").c_str()));
    DbHelper::Exec(db, u"CREATE TABLE t(id TEXT, a INT, b INT)");
    EXPECT_TRUE(DbHelper::TableExists(db, u"t"));
    EXPECT_FALSE(DbHelper::TableExists(db, u"x"));
    // Pasted into the SQL between quotes, this text would make the condition true for every row;
    // as a bound value it is merely a name that no table has.
    EXPECT_FALSE(DbHelper::TableExists(db, u"t' or '1'='1"));
    // The table is empty, so the count of three (id, a, b) comes from the statement and not from a
    // fetched row.
    EXPECT_EQ(DbHelper::ResultColumns(db, u"SELECT * FROM t WHERE id=' '"), 3);
    EXPECT_EQ(DbHelper::Placeholders(0), u"");
    // Three marks take two separators, with none at the end, so the text fits straight into an IN
    // list.
    EXPECT_EQ(DbHelper::Placeholders(3), u"?, ?, ?");
}

}  // namespace
