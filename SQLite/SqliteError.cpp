/*
 * Raises the wrapper's errors as CppSQLite3Exception.
 */
#include "SQLite/SqliteError.h"

#include <sqlite3.h>

#include "SQLite/CppSQLite3Exception.h"

namespace SqliteError {

void Throw(int code, sqlite3* db) {
    // SQLite may overwrite this text on the next call; the exception formats it into its own
    // string at once.
    const void* message = db ? sqlite3_errmsg16(db) : nullptr;
    throw CppSQLite3Exception(code, static_cast<const char16_t*>(message));
}

void ThrowWrapper(const char16_t* text) {
    throw CppSQLite3Exception(CppSQLite3Exception::kWrapperError, text);
}

}  // namespace SqliteError
