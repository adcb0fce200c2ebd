/*
 * Checks how an exception builds its message from a numeric code and a detail text, in the form
 * NAME[code]: detail. Each table row is constructed directly, without a database, and both
 * accessors are compared.
 */
#include "SQLite/CppSQLite3Exception.h"

#include <gtest/gtest.h>

#include "tests/SQLite/SqliteTestSupport.h"

namespace {

TEST(CppSQLite3ExceptionTest, MessageIsCodeNameCodeAndDetail) {
    // Codes without a known name, here 26, -1 and 102, become UNKNOWN_ERROR but keep their number.
    // A null detail reads as empty text, and percent signs in a detail must come through literally
    // instead of being treated as a format.
    const struct {
        int code;
        const char16_t* detail;
        const char* message;
    } cases[] = {
        {0, u"not an error", "SQLITE_OK[0]: not an error"},
        {5, u"database is locked", "SQLITE_BUSY[5]: database is locked"},
        {17, u"", "SQLITE_SCHEMA[17]: "},
        {25, nullptr, "SQLITE_RANGE[25]: "},
        {26, u"file is encrypted or is not a database", "UNKNOWN_ERROR[26]: file is encrypted or is not a database"},
        {100, u"r", "SQLITE_ROW[100]: r"},
        {101, u"d", "SQLITE_DONE[101]: d"},
        {1000, u"Invalid scalar query", "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
        {-1, u"x", "UNKNOWN_ERROR[-1]: x"},
        {102, u"%s %d", "UNKNOWN_ERROR[102]: %s %d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CppSQLite3Exception e(c.code, c.detail);
        EXPECT_EQ(e.errorCode(), c.code);
        EXPECT_EQ(Utf8(e.errorMessage()), c.message);
    }
}

}  // namespace
