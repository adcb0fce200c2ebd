#pragma once
// A prepared statement with 1-based parameters, run many times: bind, run, bind again. Bound values are
// copied by SQLite and never become SQL text, so values from outside go here. Made by
// CppSQLite3DB::compileStatement and used on the thread of its connection; must not outlive it. Every
// failure throws CppSQLite3Exception; the destructor never throws. A statement its connection keeps
// goes back to it when this object ends (or is finalised): reset, its parameters cleared.
#include <cstdint>
#include <memory>

#include "SQLite/CppSQLite3Query.h"
#include "base/CString.h"

struct sqlite3;
struct sqlite3_stmt;

// A statement its connection keeps prepared between uses (see CppSQLite3DB::compileStatement): lent
// to one CppSQLite3Statement at a time, finalised once the connection lets it go and no loan holds it.
struct CppSQLite3Kept {
    sqlite3_stmt* statement = nullptr;
    bool onLoan = false;
    unsigned long long lastUse = 0;
    CppSQLite3Kept() = default;
    CppSQLite3Kept(const CppSQLite3Kept&) = delete;
    CppSQLite3Kept& operator=(const CppSQLite3Kept&) = delete;
    ~CppSQLite3Kept();
};

class CppSQLite3Statement {
public:
    CppSQLite3Statement();
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    // Finalises this statement's own (errors swallowed) and takes over the other's.
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    virtual ~CppSQLite3Statement();

    // Texts are bound whole (a NUL inside stays part of the value) and as valid UTF-16: a lone
    // surrogate becomes U+FFFD, since SQLite's conversion into a UTF-8 file would join it with the unit
    // after it. A pointer's text ends at its first NUL; a null pointer binds NULL. Values stay bound
    // across runs until bound again.
    void bind(int param, const CString& value);
    void bind(int param, const char16_t* value);
    void bind(int param, int value);
    void bind(int param, std::int64_t value);
    void bindBlob(int param, const void* bytes, int length);

    // Runs the statement once and returns the number of rows it changed; the statement is then ready
    // for the next binding. SQLITE_BUSY (after the busy time-out) is thrown here.
    int execDML();
    // Runs the statement and returns its rows; the query borrows the statement. An SQLite error
    // finalises the statement (later calls throw "Null Virtual Machine pointer") and is thrown.
    CppSQLite3Query execQuery();

    void finalize();

private:
    friend class CppSQLite3DB;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement);
    CppSQLite3Statement(sqlite3* db, std::shared_ptr<CppSQLite3Kept> kept);

    // Ends this object's hold on its statement: a kept one goes back to its connection reset (the
    // reset's code is returned), an own one is finalised (the finalisation's code). Never throws.
    int release() noexcept;

    // The statement, rewound when a query has stepped it; throws when there is none.
    sqlite3_stmt* ready(bool needsConnection = false);
    void checkBind(int rc, const char16_t* text);
    void bindText(int param, std::u16string_view value);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_stepped = false;  // stepped by execQuery and not rewound since
    std::shared_ptr<CppSQLite3Kept> m_kept;  // when the connection keeps m_statement
};
