#pragma once
// Helpers of the stores around the SQLite wrapper: logging its errors and preparing LIKE patterns.
#include <vector>

#include "SQLite/CppSQLite3DB.h"
#include "SQLite/CppSQLite3Exception.h"
#include "base/CString.h"

namespace DbHelper {

// Logs the error at level Error with tag "SQLite": its code, the code's name, its message and the name
// of the function that failed. The texts are logged as they are ("%" in them is no directive).
void DumpSqliteError(const CString& function, const CppSQLite3Exception& error);

// Prepares a text for a LIKE pattern inside a single-quoted SQL literal whose ESCAPE character is "/":
// "/" becomes "//", "'" becomes "''", then "[", "]", "%", "&", "_", "(" and ")" each get a "/" in front.
void EscapeLike(CString& text);
// The pattern, for a bound parameter with ESCAPE '/', that matches the text anywhere: "%", the text
// with "/", "%" and "_" escaped, "%". Every character of the text matches only itself.
CString LikeContains(const CString& text);

// CppSQLite3DB::execDML that also throws SQLITE_BUSY (the lock was held past the busy time-out).
void Exec(CppSQLite3DB& db, const char16_t* sql);
// Whether sqlite_master lists a table of that name. Throws CppSQLite3Exception.
bool TableExists(CppSQLite3DB& db, const CString& table);
// The number of result columns of a query (which may match no row). Throws CppSQLite3Exception.
int ResultColumns(CppSQLite3DB& db, const char16_t* query);
// The name as an SQL identifier: between double quotes, the quotes inside doubled.
CString QuoteName(const CString& name);
// "?, ?, ?" with `count` parameters, for the value lists of IN clauses.
CString Placeholders(int count);
// "DELETE FROM <table> WHERE <column> IN (...)" with the ids bound, in slices well below SQLite's limit
// on parameters; no transaction of its own. Nothing for no ids. Throws CppSQLite3Exception.
void DeleteIn(CppSQLite3DB& db, const CString& table, const CString& column, const std::vector<CString>& ids);

// Appends read(row) for every row of the query, in the order SQLite gives them. Throws CppSQLite3Exception.
template <class Row, class Read>
void ReadRows(CppSQLite3DB& db, const char16_t* query, Read read, std::vector<Row>& out) {
    for (CppSQLite3Query row = db.execQuery(query); !row.eof(); row.nextRow()) out.push_back(read(row));
}

// Runs the statement once per row, bind(statement, row) before each, all in one transaction (rolled back
// on failure); nothing for no rows. Throws CppSQLite3Exception.
// Holds the file's shared lock across the statements of one read (a savepoint, inside a transaction or
// not, released at the end): outside a transaction each statement would take and drop the lock, and
// check the file again, by itself. Throws CppSQLite3Exception when the savepoint cannot begin.
class ReadLock {
public:
    explicit ReadLock(CppSQLite3DB& db);
    ~ReadLock();
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    CppSQLite3DB& m_db;
};

template <class Row, class Bind>
void WriteRows(CppSQLite3DB& db, const char16_t* statement, const std::vector<Row>& rows, Bind bind);

// A transaction on one connection: begun by the constructor, rolled back by the destructor unless
// Commit ran (a failed rollback is swallowed). The constructor and Commit throw CppSQLite3Exception; a
// constructor whose BEGIN failed has rolled back whatever transaction the connection was left in.
class Transaction {
public:
    explicit Transaction(CppSQLite3DB& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    CppSQLite3DB& m_db;
    bool m_done = false;
};

template <class Row, class Bind>
void WriteRows(CppSQLite3DB& db, const char16_t* statement, const std::vector<Row>& rows, Bind bind) {
    if (rows.empty()) return;
    Transaction transaction(db);
    CppSQLite3Statement write = db.compileStatement(statement);
    for (const Row& row : rows) {
        bind(write, row);
        write.execDML();
    }
    transaction.Commit();
}

}  // namespace DbHelper
