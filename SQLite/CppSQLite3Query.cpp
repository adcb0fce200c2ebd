/*
 * Reads the rows of a prepared statement: the getters look at the current row and nextRow moves
 * on. A non-null m_statement is what makes a query usable; release, a failed step and being moved
 * from all clear it, and checkStatement then makes the readers throw. m_ownsStatement decides
 * whether release finalises the statement or merely forgets it. Getters that take a name resolve
 * it through fieldIndex and then follow the path by number.
 */
#include "SQLite/CppSQLite3Query.h"

#include <sqlite3.h>

#include <utility>

#include "SQLite/SqliteError.h"

CppSQLite3Query::CppSQLite3Query() = default;

// The column count is read once here and bounds every later field check and name search.
CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool ownsStatement)
    : m_db(db),
      m_statement(statement),
      m_eof(eof),
      m_numFields(sqlite3_column_count(statement)),
      m_ownsStatement(ownsStatement) {}

// Nulling the source's pointer keeps its destructor from finalising the statement that now belongs
// here.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_eof(other.m_eof),
      m_numFields(other.m_numFields),
      m_ownsStatement(other.m_ownsStatement) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this == &other) return *this;
    // The old statement must go before its pointer is overwritten, or an owned one would leak; the
    // self-check above keeps this from discarding the statement being assigned.
    release();
    m_db = other.m_db;
    m_statement = std::exchange(other.m_statement, nullptr);
    m_eof = other.m_eof;
    m_numFields = other.m_numFields;
    m_ownsStatement = other.m_ownsStatement;
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() { release(); }

// Clearing the pointer makes a second call a no-op returning SQLITE_OK, so the destructor can
// follow finalize() without finalising twice.
int CppSQLite3Query::release() noexcept {
    int rc = SQLITE_OK;
    if (m_statement && m_ownsStatement) rc = sqlite3_finalize(m_statement);
    m_statement = nullptr;
    return rc;
}

void CppSQLite3Query::checkStatement() const {
    if (!m_statement) SqliteError::ThrowWrapper(SqliteError::kNullStatement);
}

bool CppSQLite3Query::eof() const {
    checkStatement();
    return m_eof;
}

int CppSQLite3Query::numFields() const {
    checkStatement();
    return m_numFields;
}

void CppSQLite3Query::nextRow() {
    checkStatement();
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_DONE) {
        // The statement is kept at the end of the rows, so eof() and numFields() still answer.
        m_eof = true;
    } else if (rc != SQLITE_ROW) {
        // A borrowed statement is only rewound: its owner finalises it.
        rc = m_ownsStatement ? release() : sqlite3_reset(m_statement);
        // release() has already cleared an owned statement; this does the same for a borrowed one,
        // so later reads throw instead of touching a rewound statement.
        m_statement = nullptr;
        SqliteError::Throw(rc, m_db);
    }
}

int CppSQLite3Query::fieldIndex(const char16_t* name) const {
    checkStatement();
    if (name) {
        const std::u16string_view wanted(name);
        for (int field = 0; field < m_numFields; ++field) {
            const auto* columnName = static_cast<const char16_t*>(sqlite3_column_name16(m_statement, field));
            if (columnName && wanted == columnName) return field;
        }
    }
    // Reached for a null name as well as for one that matches no column.
    SqliteError::ThrowWrapper(SqliteError::kInvalidFieldName);
}

const char16_t* CppSQLite3Query::fieldName(int field) const {
    checkStatement();
    if (field < 0 || field >= m_numFields) SqliteError::ThrowWrapper(SqliteError::kInvalidFieldIndex);
    const auto* name = static_cast<const char16_t*>(sqlite3_column_name16(m_statement, field));
    // SQLite gives a null name when it runs out of memory converting it.
    return name ? name : u"";
}

int CppSQLite3Query::fieldDataType(int field) const {
    checkStatement();
    if (field < 0 || field >= m_numFields) SqliteError::ThrowWrapper(SqliteError::kInvalidFieldIndex);
    // Getters ask for the type before reading the value, because SQLite leaves the type undefined
    // once a read has converted it.
    return sqlite3_column_type(m_statement, field);
}

int CppSQLite3Query::getIntField(int field) const {
    if (fieldDataType(field) == kTypeNull) return 0;
    return sqlite3_column_int(m_statement, field);
}

int CppSQLite3Query::getIntField(const char16_t* name) const { return getIntField(fieldIndex(name)); }

std::int64_t CppSQLite3Query::getInt64Field(int field) const {
    if (fieldDataType(field) == kTypeNull) return 0;
    return sqlite3_column_int64(m_statement, field);
}

std::int64_t CppSQLite3Query::getInt64Field(const char16_t* name) const { return getInt64Field(fieldIndex(name)); }

CString CppSQLite3Query::getStringField(int field) const {
    if (fieldDataType(field) == kTypeNull) return CString();
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(m_statement, field));
    // Asked after the text, so the size is that of the UTF-16 form just produced: "abc" is 6
    // bytes, hence 3 units.
    const int bytes = sqlite3_column_bytes16(m_statement, field);
    return CString(text, bytes / 2);
}

CString CppSQLite3Query::getStringField(const char16_t* name) const { return getStringField(fieldIndex(name)); }

const unsigned char* CppSQLite3Query::getBlobField(int& length) const {
    // Set before any check, so the caller sees 0 for NULL and also when the type check throws.
    length = 0;
    if (fieldDataType(0) == kTypeNull) return nullptr;
    // The blob pointer first, then its size in bytes: asking the UTF-16 size would convert the value.
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_statement, 0));
    length = sqlite3_column_bytes(m_statement, 0);
    return bytes;
}

void CppSQLite3Query::finalize() {
    const int rc = release();
    // The statement is already forgotten here; only m_db is still needed, for the message.
    if (rc != SQLITE_OK) SqliteError::Throw(rc, m_db);
}
