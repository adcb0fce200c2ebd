#pragma once
// One result set, positioned on a row until eof(). Made by CppSQLite3DB::execQuery, which hands it the
// statement to finalise, or by CppSQLite3Statement::execQuery, whose statement stays with the statement
// object: such a query reads until that statement is bound, run or finalised again, and must not outlive
// it. Used on the thread of its connection. Every failure throws CppSQLite3Exception; the destructor
// never throws. Texts, blobs and column names are valid as returned only until the next row.
#include <cstdint>

#include "SQLite/CppSQLite3Exception.h"
#include "base/CString.h"

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Query {
public:
    // fieldDataType results (SQLite's fundamental types).
    static constexpr int kTypeInteger = 1;
    static constexpr int kTypeFloat = 2;
    static constexpr int kTypeText = 3;
    static constexpr int kTypeBlob = 4;
    static constexpr int kTypeNull = 5;

    // No statement: eof() and the readers throw "Null Virtual Machine pointer".
    CppSQLite3Query();
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    // Finalises this query's own statement (errors swallowed) and takes over the other's; the other
    // query is left without a statement.
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    virtual ~CppSQLite3Query();

    bool eof() const;
    int numFields() const;
    // Steps to the next row, or sets eof. On an SQLite error the statement is given up and the error thrown.
    void nextRow();

    // The first column whose name equals `name` exactly (case-sensitive).
    int fieldIndex(const char16_t* name) const;
    // The name of a column (valid until the next row, as texts are); "Invalid field index requested"
    // outside 0..numFields()-1.
    const char16_t* fieldName(int field) const;
    // One of the kType values; "Invalid field index requested" outside 0..numFields()-1.
    int fieldDataType(int field) const;

    // NULL reads as 0 or the empty text; other types are converted by SQLite.
    int getIntField(int field) const;
    int getIntField(const char16_t* name) const;
    std::int64_t getInt64Field(int field) const;
    std::int64_t getInt64Field(const char16_t* name) const;
    CString getStringField(int field) const;
    CString getStringField(const char16_t* name) const;
    // The bytes and byte count of column 0 (null and 0 for NULL).
    const unsigned char* getBlobField(int& length) const;

    // Finalises an own statement (throws on an SQLite failure) and forgets the statement.
    void finalize();

private:
    friend class CppSQLite3DB;
    friend class CppSQLite3Statement;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool ownsStatement);

    void checkStatement() const;
    // Finalises an own statement and forgets the statement either way; returns the finalisation's code.
    int release() noexcept;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_eof = true;
    int m_numFields = 0;
    bool m_ownsStatement = false;
};
