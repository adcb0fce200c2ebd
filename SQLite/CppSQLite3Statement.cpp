/*
 * Binds values to a prepared statement and runs it repeatedly. Binds and runs obtain the statement
 * from ready, which throws if there is none and rewinds one that a query has stepped. execDML
 * resets the statement itself, while execQuery leaves it on its first row, records that in
 * m_stepped and lends it to a CppSQLite3Query. release ends the hold: an own statement is
 * finalised, a kept one is reset, cleared and marked free again.
 */
#include "SQLite/CppSQLite3Statement.h"

#include <sqlite3.h>

#include <utility>

#include "SQLite/SqliteError.h"
#include "base/text/Encoding.h"

// Runs when the last shared pointer goes; finalising a null statement is a harmless no-op.
CppSQLite3Kept::~CppSQLite3Kept() { sqlite3_finalize(statement); }

CppSQLite3Statement::CppSQLite3Statement() = default;

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}

// Members initialise in declaration order, so kept->statement is read before kept is moved away;
// declaring m_kept ahead of m_statement would dereference an emptied pointer.
CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, std::shared_ptr<CppSQLite3Kept> kept)
    : m_db(db), m_statement(kept->statement), m_kept(std::move(kept)) {}

// The source ends with neither statement nor loan, so its own release does nothing.
CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_db(other.m_db),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_stepped(std::exchange(other.m_stepped, false)),
      m_kept(std::move(other.m_kept)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    if (this == &other) return *this;
    release();
    m_db = other.m_db;
    m_statement = std::exchange(other.m_statement, nullptr);
    m_stepped = std::exchange(other.m_stepped, false);
    m_kept = std::move(other.m_kept);
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() { release(); }

int CppSQLite3Statement::release() noexcept {
    // Taken out first, so a repeated release finds nothing to finalise or reset.
    sqlite3_stmt* statement = std::exchange(m_statement, nullptr);
    m_stepped = false;
    if (!m_kept) return statement ? sqlite3_finalize(statement) : SQLITE_OK;
    // Back to the connection as a fresh statement is: not running, every parameter NULL.
    int rc = SQLITE_OK;
    if (statement) {
        rc = sqlite3_reset(statement);
        // A reset alone leaves bound values in place, and the next borrower would run with them.
        sqlite3_clear_bindings(statement);
    }
    // The flag is cleared while the pointer is still held, since dropping it may destroy the kept
    // object.
    m_kept->onLoan = false;
    m_kept.reset();
    return rc;
}

sqlite3_stmt* CppSQLite3Statement::ready(bool needsConnection) {
    if (!m_statement) SqliteError::ThrowWrapper(SqliteError::kNullStatement);
    // Binding works on the statement alone; runs also need the connection for the change count and
    // error text.
    if (needsConnection && !m_db) SqliteError::ThrowWrapper(SqliteError::kNotOpen);
    if (m_stepped) {
        // Binding needs a statement that is not running; the reset's code belongs to the earlier run.
        sqlite3_reset(m_statement);
        m_stepped = false;
    }
    return m_statement;
}

void CppSQLite3Statement::checkBind(int rc, const char16_t* text) {
    // The detail is the fixed text, not the connection's message: an index out of range on an int
    // gives "SQLITE_RANGE[25]: Error binding int param".
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, text);
}

void CppSQLite3Statement::bindText(int param, std::u16string_view value) {
    sqlite3_stmt* statement = ready();
    // Declared outside the if because value may view it until SQLite has made its copy.
    std::u16string valid;
    if (!encoding::IsValidUtf16(value)) {
        valid = encoding::ValidUtf16(value);
        value = valid;
    }
    // The length is in bytes, not units: a text of 3 units passes 6. SQLITE_TRANSIENT makes SQLite
    // copy the text before the call returns.
    checkBind(sqlite3_bind_text64(statement, param, reinterpret_cast<const char*>(value.data()),
                                  static_cast<sqlite3_uint64>(value.size()) * sizeof(char16_t), SQLITE_TRANSIENT,
                                  SQLITE_UTF16),
              u"Error binding string param");
}

void CppSQLite3Statement::bind(int param, const CString& value) { bindText(param, value.View()); }

void CppSQLite3Statement::bind(int param, const char16_t* value) {
    if (value) return bindText(param, value);
    checkBind(sqlite3_bind_null(ready(), param), u"Error binding string param");
}

void CppSQLite3Statement::bind(int param, int value) {
    sqlite3_stmt* statement = ready();
    checkBind(sqlite3_bind_int(statement, param, value), u"Error binding int param");
}

void CppSQLite3Statement::bind(int param, std::int64_t value) {
    sqlite3_stmt* statement = ready();
    checkBind(sqlite3_bind_int64(statement, param, value), u"Error binding int param");
}

void CppSQLite3Statement::bindBlob(int param, const void* bytes, int length) {
    sqlite3_stmt* statement = ready();
    // A null pointer binds NULL and SQLite then ignores the length.
    checkBind(sqlite3_bind_blob(statement, param, bytes, length, SQLITE_TRANSIENT), u"Error binding blob param");
}

int CppSQLite3Statement::execDML() {
    sqlite3_stmt* statement = ready(true);
    if (sqlite3_step(statement) == SQLITE_DONE) {
        // The count belongs to the connection, so it is read right after the step, before another
        // statement can replace it.
        const int changes = sqlite3_changes(m_db);
        const int rc = sqlite3_reset(statement);
        if (rc != SQLITE_OK) SqliteError::Throw(rc, m_db);
        return changes;
    }
    // The reset returns the failed step's code and also rewinds, so after SQLITE_BUSY the same
    // bindings can be run again.
    SqliteError::Throw(sqlite3_reset(statement), m_db);
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
    sqlite3_stmt* statement = ready(true);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        // Set even when there are no rows, so that the next bind or run rewinds the statement
        // first.
        m_stepped = true;
        return CppSQLite3Query(m_db, statement, rc == SQLITE_DONE, false);
    }
    // release() returns the failed step's code and clears m_statement; m_db stays set for the
    // message.
    SqliteError::Throw(release(), m_db);
}

void CppSQLite3Statement::finalize() {
    if (!m_statement) return;
    const int rc = release();
    // A failure reported here is that of the statement's latest run; the statement is gone either
    // way.
    if (rc != SQLITE_OK) SqliteError::Throw(rc, m_db);
}
