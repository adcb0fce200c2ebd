#include "SQLite/CppSQLite3Statement.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/SQLite/SqliteTestSupport.h"
#include "tests/support/Text.h"

namespace {

class CppSQLite3StatementTest : public SqliteTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenWithKey(db, Path("statement.db")));
        db.execDML(u"CREATE TABLE m(Id TEXT PRIMARY KEY, Seq INTEGER, Time INTEGER)");
    }
    CppSQLite3DB db;
};

TEST_F(CppSQLite3StatementTest, BoundValuesAreStoredAsValuesNeverAsSql) {
    const char16_t* hostile = u"x'); DROP TABLE m; --";
    CppSQLite3Statement insert = db.compileStatement(u"REPLACE INTO m VALUES(?, ?, ?)");
    insert.bind(1, hostile);
    insert.bind(2, 7);
    insert.bind(3, std::int64_t{1700000000123456});
    EXPECT_EQ(insert.execDML(), 1);

    CppSQLite3Statement select = db.compileStatement(u"SELECT Seq, Time FROM m WHERE Id = ?");
    select.bind(1, hostile);
    CppSQLite3Query query = select.execQuery();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.getIntField(0), 7);
    EXPECT_EQ(query.getInt64Field(u"Time"), 1700000000123456);
}

// Texts cross whole (a NUL inside included) and as valid UTF-16, in a UTF-8 file as in a UTF-16 one: a
// lone surrogate becomes U+FFFD instead of being joined by SQLite's conversion with the unit after it.
TEST_F(CppSQLite3StatementTest, TextsAreBoundWholeAndAsValidUtf16) {
    const struct {
        const char* name;
        CString in, out;
    } cases[] = {
        {"a NUL inside", CString(u"a\0b", 3), CString(u"a\0b", 3)},
        {"a lone high surrogate before a quote", CString(std::u16string{u'x', 0xD83D, u'"', u'y'}), u"x\uFFFD\"y"},
        {"a lone low surrogate", CString(std::u16string{0xDE00, u'z'}), u"\uFFFDz"},
        {"a high one at the end", CString(std::u16string{u'e', 0xD800}), u"e\uFFFD"},
        {"a pair", u"\U0001F600", u"\U0001F600"},
    };
    for (const char* encoding : {"UTF-8", "UTF-16"}) {
        SCOPED_TRACE(encoding);
        CppSQLite3DB file;
        ASSERT_TRUE(OpenWithKey(file, Path(std::string(encoding) + ".db")));
        file.execDML(W(std::string("PRAGMA encoding = '") + encoding + "'"));
        file.execDML(u"CREATE TABLE v(Id TEXT PRIMARY KEY, Text TEXT)");
        CppSQLite3Statement insert = file.compileStatement(u"INSERT INTO v VALUES(?, ?)");
        CppSQLite3Statement select = file.compileStatement(u"SELECT Text FROM v WHERE Id = ?");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            insert.bind(1, c.in);
            insert.bind(2, c.in);
            EXPECT_EQ(insert.execDML(), 1);
            select.bind(1, c.in);
            CppSQLite3Query query = select.execQuery();
            ASSERT_FALSE(query.eof());
            EXPECT_EQ(query.getStringField(0), c.out);
        }
        // two ids that differ after a NUL are two rows
        insert.bind(1, CString(u"a\0c", 3));
        EXPECT_EQ(insert.execDML(), 1);

        // SQL text too: a quoted name ending in a lone high surrogate keeps its closing quote
        const CString name = CString(u"\"t") + CString(std::u16string{0xD800}) + u"\"\"; DROP TABLE v; --\"";
        file.execDML(u"CREATE TABLE " + name + u"(x)");
        file.execDML(u"INSERT INTO " + name + u" VALUES(1)");
        EXPECT_EQ(file.execScalar(u"SELECT count(*) FROM " + name), 1);
        EXPECT_EQ(file.execScalar(u"SELECT count(*) FROM v"), 6);
    }
}

TEST_F(CppSQLite3StatementTest, RunsAgainAfterEachBindingAndCountsChangedRows) {
    CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO m VALUES(?, ?, 0)");
    db.execDML(u"BEGIN TRANSACTION");
    for (int i = 0; i < 10; ++i) {
        insert.bind(1, FormatW(u"id%d", i).c_str());
        insert.bind(2, i);
        EXPECT_EQ(insert.execDML(), 1);
    }
    db.execDML(u"END TRANSACTION");
    CppSQLite3Statement update = db.compileStatement(u"UPDATE m SET Time = ? WHERE Seq >= ?");
    update.bind(1, 5);
    update.bind(2, 4);
    EXPECT_EQ(update.execDML(), 6);
    update.bind(2, 100);
    EXPECT_EQ(update.execDML(), 0);
}

TEST_F(CppSQLite3StatementTest, QueryOfAStatementCanBeRunAgainWithNewBindings) {
    db.execDML(u"INSERT INTO m VALUES('a', 1, 0)");
    db.execDML(u"INSERT INTO m VALUES('b', 2, 0)");
    db.execDML(u"INSERT INTO m VALUES('c', 3, 0)");
    CppSQLite3Statement select = db.compileStatement(u"SELECT Id FROM m WHERE Seq >= ? ORDER BY Seq");
    for (int from : {1, 3, 2}) {
        select.bind(1, from);
        CppSQLite3Query query = select.execQuery();  // the first stops part-way, the next ones read to eof
        EXPECT_EQ(Utf8(query.getStringField(0)), std::string(1, char('a' + from - 1)));
        if (from != 1) {
            query.nextRow();
            if (from == 2) query.nextRow();
            EXPECT_TRUE(query.eof());
        }
    }
}

TEST_F(CppSQLite3StatementTest, FailedRunIsThrownAndTheStatementStaysUsable) {
    CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO m VALUES(?, 1, 0)");
    insert.bind(1, u"dup");
    insert.execDML();
    const CppSQLite3Exception e = Thrown([&] { insert.execDML(); });
    EXPECT_EQ(Utf8(e.errorMessage()), "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: m.Id");
    insert.bind(1, u"fresh");
    EXPECT_EQ(insert.execDML(), 1);
}

TEST_F(CppSQLite3StatementTest, FailedQueryFinalisesTheStatement) {
    CppSQLite3Statement select = db.compileStatement(u"SELECT abs(?)");
    select.bind(1, std::int64_t{INT64_MIN});
    EXPECT_EQ(Utf8(Thrown([&] { select.execQuery(); }).errorMessage()), "SQLITE_ERROR[1]: integer overflow");
    EXPECT_EQ(Utf8(Thrown([&] { select.bind(1, 1); }).errorMessage()),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(CppSQLite3StatementTest, ErrorOnALaterRowOfItsQueryLeavesTheStatementToItsOwner) {
    db.execDML(u"INSERT INTO m VALUES('a', 1, 1)");
    db.execDML(u"INSERT INTO m VALUES('b', 2, -9223372036854775807 - 1)");
    CppSQLite3Statement select = db.compileStatement(u"SELECT abs(Time) FROM m WHERE Seq >= ? ORDER BY rowid");
    select.bind(1, 1);
    {
        CppSQLite3Query query = select.execQuery();
        EXPECT_EQ(Thrown([&] { query.nextRow(); }).errorCode(), 1);
    }
    select.bind(1, 1);
    CppSQLite3Query again = select.execQuery();
    EXPECT_EQ(again.getIntField(0), 1);
}

TEST_F(CppSQLite3StatementTest, BindingFailuresCarryTheSqliteCodeAndTheBindText) {
    CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO m VALUES(?, ?, ?)");
    const unsigned char byte = 1;
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { insert.bind(4, u"x"); }, "SQLITE_RANGE[25]: Error binding string param"},
        {[&] { insert.bind(0, 1); }, "SQLITE_RANGE[25]: Error binding int param"},
        {[&] { insert.bind(9, std::int64_t{1}); }, "SQLITE_RANGE[25]: Error binding int param"},
        {[&] { insert.bindBlob(4, &byte, 1); }, "SQLITE_RANGE[25]: Error binding blob param"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Utf8(Thrown(c.call).errorMessage()), c.message);
    }
    CppSQLite3Statement empty;
    EXPECT_EQ(Utf8(Thrown([&] { empty.execDML(); }).errorMessage()),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

// The connection keeps what it compiled: the next compile of a text takes the same statement back,
// reset and with its parameters NULL, as a fresh one would be; a second holder at once gets its own.
TEST_F(CppSQLite3StatementTest, CompiledStatementsAreKeptAndComeBackLikeFreshOnes) {
    const char16_t* kInsert = u"INSERT INTO m VALUES(?, ?, ?)";
    {
        CppSQLite3Statement insert = db.compileStatement(kInsert);
        insert.bind(1, u"a");
        insert.bind(2, 1);
        insert.bind(3, 7);
        insert.execDML();
    }
    EXPECT_EQ(db.keptStatements(), 1u);
    {
        CppSQLite3Statement insert = db.compileStatement(kInsert);
        insert.bind(1, u"b");  // Seq and Time left unbound: NULL, not the values bound before
        insert.execDML();
        CppSQLite3Statement second = db.compileStatement(kInsert);  // while the first is held
        second.bind(1, u"c");
        second.bind(2, 3);
        second.execDML();
    }
    EXPECT_EQ(db.keptStatements(), 1u);
    CppSQLite3Query rows = db.execQuery(u"SELECT Id, Seq IS NULL, Time IS NULL FROM m ORDER BY Id");
    std::string seen;
    for (; !rows.eof(); rows.nextRow())
        seen += Utf8(rows.getStringField(0)) + std::to_string(rows.getIntField(1)) + std::to_string(rows.getIntField(2)) + " ";
    EXPECT_EQ(seen, "a00 b11 c01 ");

    // a query left part-way holds no read lock once its statement went back: another connection writes
    {
        CppSQLite3Statement select = db.compileStatement(u"SELECT Id FROM m ORDER BY Id");
        CppSQLite3Query first = select.execQuery();
        EXPECT_EQ(Utf8(first.getStringField(0)), "a");
    }
    CppSQLite3DB other;
    ASSERT_TRUE(OpenWithKey(other, Path("statement.db")));
    other.setBusyTimeout(100);
    EXPECT_EQ(other.execDML(u"DELETE FROM m WHERE Id = 'c'"), 0);  // not SQLITE_BUSY

    // a table made again under the kept statement: it is prepared again on its next run
    db.execDML(u"DROP TABLE m");
    db.execDML(u"CREATE TABLE m(Id TEXT PRIMARY KEY, Seq INTEGER, Time INTEGER, Extra TEXT DEFAULT 'x')");
    CppSQLite3Statement insert = db.compileStatement(kInsert);
    insert.bind(1, u"d");
    EXPECT_EQ(Utf8(Thrown([&] { insert.execDML(); }).errorMessage()),
              "SQLITE_ERROR[1]: table m has 4 columns but 3 values were supplied");
}

// At most kKeptStatements texts are kept, the one used least recently going first; closing the
// connection finalises them, and one still held is finalised with its holder.
TEST_F(CppSQLite3StatementTest, KeptStatementsAreBoundedAndGoWithTheConnection) {
    const std::size_t limit = CppSQLite3DB::kKeptStatements;
    CppSQLite3Statement held = db.compileStatement(u"SELECT 0");
    for (std::size_t i = 1; i <= limit + 5; ++i) db.compileStatement(FormatW(u"SELECT %d", static_cast<int>(i)).c_str());
    EXPECT_EQ(db.keptStatements(), limit);
    {
        CppSQLite3Query query = held.execQuery();  // the held one was not pushed out
        EXPECT_EQ(query.getIntField(0), 0);
    }
    const auto openFiles = [] {
        namespace fs = std::filesystem;
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto open = openFiles();
    db.close();
    EXPECT_EQ(db.keptStatements(), 0u);
    EXPECT_EQ(openFiles(), open) << "the held statement keeps the connection";
    held.finalize();
    EXPECT_LT(openFiles(), open);
}

TEST_F(CppSQLite3StatementTest, SyntaxErrorIsThrownByCompile) {
    const CppSQLite3Exception e = Thrown([&] { db.compileStatement(u"INSERT INTO"); });
    EXPECT_EQ(Utf8(e.errorMessage()), "SQLITE_ERROR[1]: near \"INTO\": syntax error");
}

}  // namespace
