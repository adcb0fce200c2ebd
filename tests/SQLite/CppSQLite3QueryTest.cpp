/*
 * Checks reading results through a query object: walking rows, reading typed columns by index or
 * name, handing a statement from one object to another, and failing in the middle of a result.
 * Each test starts from the same small keyed database and gets its queries from the connection,
 * which places them on the first row. Several tests end by dropping the table, which SQLite
 * refuses while a statement is still reading it, so a successful drop shows that the statements
 * were released.
 */
#include "SQLite/CppSQLite3Query.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/SQLite/SqliteTestSupport.h"

namespace {

class CppSQLite3QueryTest : public SqliteTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenWithKey(db, Path("query.db")));
        db.execDML(u"CREATE TABLE r(Id TEXT, Count INTEGER, Big INTEGER, Data BLOB)");
        // The value 5000000000 does not fit in 32 bits, so it shows up a truncating read. The
        // second row is NULL throughout and serves the NULL conversions.
        db.execDML(u"INSERT INTO r VALUES('one', 1, 5000000000, NULL)");
        db.execDML(u"INSERT INTO r VALUES(NULL, NULL, NULL, NULL)");
    }
    CppSQLite3DB db;
};

TEST_F(CppSQLite3QueryTest, WalksRowsToEof) {
    CppSQLite3Query query = db.execQuery(u"SELECT Id, Count FROM r ORDER BY rowid");
    EXPECT_EQ(query.numFields(), 2);
    std::vector<std::string> ids;
    // The first row is current as soon as execQuery returns, so eof is tested before the first
    // nextRow call. The NULL Id of the second row arrives as an empty string.
    for (; !query.eof(); query.nextRow()) ids.push_back(Utf8(query.getStringField(0)));
    EXPECT_EQ(ids, (std::vector<std::string>{"one", ""}));

    CppSQLite3Query none = db.execQuery(u"SELECT Id FROM r WHERE Count = 99");
    EXPECT_TRUE(none.eof());
}

TEST_F(CppSQLite3QueryTest, ReadsColumnsByIndexAndByNameWithNullAsZeroOrEmpty) {
    CppSQLite3Query query = db.execQuery(u"SELECT Id, Count, Big FROM r ORDER BY rowid");
    EXPECT_EQ(query.getIntField(1), 1);
    EXPECT_EQ(query.getInt64Field(u"Big"), 5000000000LL);
    EXPECT_EQ(query.getInt64Field(2), 5000000000LL);
    EXPECT_EQ(query.fieldDataType(0), CppSQLite3Query::kTypeText);
    query.nextRow();
    EXPECT_EQ(query.fieldDataType(0), CppSQLite3Query::kTypeNull);
    EXPECT_TRUE(query.getStringField(u"Id").IsEmpty());
    EXPECT_EQ(query.getIntField(u"Count"), 0);
    EXPECT_EQ(query.getInt64Field(u"Big"), 0);
}

TEST_F(CppSQLite3QueryTest, TextKeepsEveryUtf16Unit) {
    // Mixes characters of one UTF-16 unit with U+1F600, which takes two, and adds quotes that
    // binding must pass through without escaping.
    const CString text = u"\u4e2d\u6587 \U0001F600 'q' \"d\" \u00e9";
    CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO r(Id) VALUES(?)");
    insert.bind(1, text.GetString());
    insert.execDML();
    // The last inserted row id belongs to the connection, so this has to run on the same db as the
    // insert.
    CppSQLite3Query query = db.execQuery(u"SELECT Id FROM r WHERE rowid = last_insert_rowid()");
    EXPECT_TRUE(query.getStringField(0) == text);
}

TEST_F(CppSQLite3QueryTest, FieldNamesAndIndexesOutsideTheColumnsThrow) {
    CppSQLite3Query query = db.execQuery(u"SELECT Id, Count FROM r");
    EXPECT_EQ(query.fieldIndex(u"Count"), 1);
    EXPECT_EQ(std::u16string_view(query.fieldName(1)), u"Count");
    // Names are matched with case, so count does not find Count, and a null name is treated as
    // unknown. With two columns the valid indexes are 0 and 1, so 2 and -1 lie just outside on
    // either side.
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { query.fieldIndex(u"count"); }, "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {[&] { query.fieldIndex(nullptr); }, "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {[&] { query.getStringField(u"Missing"); }, "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {[&] { query.fieldDataType(2); }, "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        {[&] { query.getIntField(-1); }, "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        {[&] { query.getStringField(2); }, "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        {[&] { query.fieldName(2); }, "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Utf8(Thrown(c.call).errorMessage()), c.message);
    }
}

TEST_F(CppSQLite3QueryTest, AssignmentTakesOverTheStatementAndLeavesTheOtherWithout) {
    CppSQLite3Query query;
    EXPECT_EQ(Utf8(Thrown([&] { query.eof(); }).errorMessage()),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    CppSQLite3Query first = db.execQuery(u"SELECT Id FROM r ORDER BY rowid");
    query = db.execQuery(u"SELECT Count FROM r ORDER BY rowid");
    // The target already owns a live statement, which has to be released before it takes over the
    // other one; otherwise the drop at the end would fail.
    query = std::move(first);
    EXPECT_EQ(Utf8(query.getStringField(0)), "one");
    EXPECT_EQ(Thrown([&] { first.numFields(); }).errorCode(), 1000);

    query.finalize();
    EXPECT_EQ(Thrown([&] { query.eof(); }).errorCode(), 1000);
    // Both statements are gone: the table can be dropped.
    EXPECT_EQ(db.execDML(u"DROP TABLE r"), 0);
}

TEST_F(CppSQLite3QueryTest, BlobComesBackWithItsExactBytes) {
    // Zero bytes at the start and in the middle would cut the data short if it were handled as a C
    // string, and several of the others are not valid UTF-8.
    const unsigned char bytes[] = {0x00, 0xff, 0xd8, 0x00, 0x41, 0x80, 0xfe};
    CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO r(Data) VALUES(?)");
    insert.bindBlob(1, bytes, sizeof bytes);
    insert.execDML();

    CppSQLite3Query query = db.execQuery(u"SELECT Data FROM r WHERE rowid = last_insert_rowid()");
    int length = -1;
    const unsigned char* data = query.getBlobField(length);
    ASSERT_EQ(length, static_cast<int>(sizeof bytes));
    EXPECT_EQ(std::vector<unsigned char>(data, data + length), std::vector<unsigned char>(bytes, bytes + sizeof bytes));

    CppSQLite3Query nulls = db.execQuery(u"SELECT Data FROM r WHERE Data IS NULL");
    // A NULL blob gives a null pointer and must also reset length, which still holds 7 from the
    // read above.
    EXPECT_EQ(nulls.getBlobField(length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(CppSQLite3QueryTest, ErrorOnALaterRowGivesUpTheStatement) {
    // Stores the smallest 64-bit integer, whose absolute value has no 64-bit form. It is written
    // as a subtraction because SQLite would read the digits 9223372036854775808 as a
    // floating-point number.
    db.execDML(u"INSERT INTO r(Big) VALUES(-9223372036854775807 - 1)");
    // The order by rowid matters: the row with 5000000000 comes first and succeeds, so execQuery
    // returns normally and the overflow happens in nextRow. The NULL row is filtered out.
    CppSQLite3Query query = db.execQuery(u"SELECT abs(Big) FROM r WHERE Big IS NOT NULL ORDER BY rowid");
    const CppSQLite3Exception e = Thrown([&] { query.nextRow(); });
    EXPECT_EQ(Utf8(e.errorMessage()), "SQLITE_ERROR[1]: integer overflow");
    // After the failed step the query no longer has a statement, so even eof throws; a loop that
    // catches the error cannot go on reading.
    EXPECT_EQ(Thrown([&] { query.eof(); }).errorCode(), 1000);
    EXPECT_EQ(db.execDML(u"DROP TABLE r"), 0);  // nothing holds the table
}

}  // namespace
