#pragma once
// Helpers of the stores around the SQLite wrapper: logging its errors and preparing LIKE patterns.
#include "SQLite/CppSQLite3Exception.h"
#include "base/CString.h"

namespace DbHelper {

// Logs the error at level Error with tag "SQLite": its code, the code's name, its message and the name
// of the function that failed. The texts are logged as they are ("%" in them is no directive).
void DumpSqliteError(const CString& function, const CppSQLite3Exception& error);

// Prepares a text for a LIKE pattern inside a single-quoted SQL literal whose ESCAPE character is "/":
// "/" becomes "//", "'" becomes "''", then "[", "]", "%", "&", "_", "(" and ")" each get a "/" in front.
void EscapeLike(CString& text);

}  // namespace DbHelper
