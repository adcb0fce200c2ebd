#include "SQLite/CppSQLite3DB.h"

#include <openssl/sha.h>
#include <sqlite3.h>

#include <climits>
#include <cstdint>

#include "SQLite/SqliteError.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/text/Encoding.h"
#include "platform/win32/Files.h"

namespace {

constexpr const char16_t* kCheckKeySql = u"select count(*) from sqlite_master where type='table'";

// What the log may say about a key: the first four bytes of its SHA-256, never the key.
CString KeyFingerprint(const void* key, int keyLength) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(static_cast<const unsigned char*>(key), keyLength > 0 ? static_cast<std::size_t>(keyLength) : 0, digest);
    char hex[9] = {};
    StringHelper::BytesToHex(hex, digest, 4);
    return CString(u"sha256:") + StringHelper::Utf8ToCString(hex);
}

// The encrypted copy and the files SQLite may keep beside it.
void RemoveDatabaseFiles(const CString& path) {
    for (const char16_t* suffix : {u"", u"-journal", u"-wal", u"-shm"}) DeleteFileW((path + suffix).GetString());
}

// The SQL as SQLite reads it: valid UTF-16 (a lone surrogate becomes U+FFFD), since SQLite's conversion
// to UTF-8 would join a lone high surrogate with the unit after it, a closing quote among them.
class ValidSql {
public:
    explicit ValidSql(const char16_t* sql) : m_sql(sql) {
        if (sql && !encoding::IsValidUtf16(sql)) {
            m_copy = encoding::ValidUtf16(sql);
            m_sql = m_copy.c_str();
        }
    }
    const char16_t* get() const { return m_sql; }

private:
    const char16_t* m_sql;
    std::u16string m_copy;
};

// Prepares and steps one statement of the encryption, true when it ran to the end (or gave a row).
bool RunStep(sqlite3* db, const char16_t* sql, const CString* text = nullptr, const void* blob = nullptr,
             int blobLength = 0) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare16_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    bool ok = true;
    if (text) ok = sqlite3_bind_text16(statement, 1, text->GetString(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
    if (ok && blob) ok = sqlite3_bind_blob(statement, 2, blob, blobLength, SQLITE_TRANSIENT) == SQLITE_OK;
    if (ok) {
        const int rc = sqlite3_step(statement);
        ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    return sqlite3_finalize(statement) == SQLITE_OK && ok;
}

}  // namespace

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB() { close(); }

void CppSQLite3DB::checkOpen() const {
    if (!m_db) SqliteError::ThrowWrapper(SqliteError::kNotOpen);
}

void CppSQLite3DB::setBusyTimeout(int milliseconds) {
    m_busyTimeoutMs = milliseconds;
    if (m_db) sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
}

void CppSQLite3DB::open(const char16_t* path) {
    close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open16(path ? path : u"", &db);
    if (rc != SQLITE_OK) {
        const CString message(db ? static_cast<const char16_t*>(sqlite3_errmsg16(db)) : u"");
        sqlite3_close(db);
        throw CppSQLite3Exception(rc, message.GetString());
    }
    m_db = db;
    m_path = path;
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
}

void CppSQLite3DB::close() {
    // Kept statements that are not lent out are finalised here; a lent one with its holder.
    m_kept.clear();
    if (!m_db) return;
    // A statement or query still alive keeps the connection (a zombie) until it is finalised.
    if (sqlite3_close_v2(m_db) != SQLITE_OK)
        KLOG_ERROR("SQLite", u"Can not close db.error msg:%s", static_cast<const char16_t*>(sqlite3_errmsg16(m_db)));
    m_db = nullptr;
    m_keyed = false;
}

bool CppSQLite3DB::checkKey(const void* key, int keyLength) {
    checkOpen();
    if (key && keyLength > 0) {
        sqlite3_key(m_db, key, keyLength);
        m_keyed = true;
    }
    // Preparing reads the schema, which fails on a page that does not decrypt.
    for (int tries = 0;; ++tries) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare16_v2(m_db, kCheckKeySql, -1, &statement, nullptr);
        sqlite3_finalize(statement);
        if (rc == SQLITE_OK) return true;
        if (rc == SQLITE_NOTADB) return false;
        if (rc != SQLITE_SCHEMA || tries >= SqliteError::kMaxSchemaRetries) SqliteError::Throw(rc, m_db);
    }
}

bool CppSQLite3DB::doOpen(const char16_t* path, const void* key, int keyLength) {
    try {
        open(path);
        if (checkKey(key, keyLength)) return true;
        close();
        open(path);
        if (!checkKey(nullptr, 0)) {
            close();
            return false;
        }
        return encryptPlainDatabase(key, keyLength);
    } catch (...) {
        close();
        throw;
    }
}

bool CppSQLite3DB::encryptPlainDatabase(const void* key, int keyLength) {
    // SQLCipher 3 cannot rekey a plain file (sqlite3_rekey reports success and leaves it plain), so the
    // data is exported into an encrypted copy that then replaces the file in one rename.
    const CString path = m_path;
    const CString copy = path + u".encrypting";
    RemoveDatabaseFiles(copy);
    bool ok = RunStep(m_db, u"ATTACH DATABASE ?1 AS kx_encrypted KEY ?2", &copy, key, keyLength) &&
              RunStep(m_db, u"SELECT sqlcipher_export('kx_encrypted')") &&
              RunStep(m_db, u"DETACH DATABASE kx_encrypted");
    close();
    ok = ok && MoveFileExW(copy.GetString(), path.GetString(), MOVEFILE_REPLACE_EXISTING);
    if (ok) {
        open(path.GetString());
        ok = checkKey(key, keyLength);
    }
    if (!ok) {
        close();
        RemoveDatabaseFiles(copy);
        KLOG_ERROR("SQLite", u"Encrypt db fail.  key : %s", KeyFingerprint(key, keyLength));
        return false;
    }
    KLOG_INFO("SQLite", u"Encrypt db with key : %s", KeyFingerprint(key, keyLength));
    return true;
}

bool CppSQLite3DB::rekey(const void* key, int keyLength) {
    checkOpen();
    if (!m_keyed || !key || keyLength <= 0) return false;
    return sqlite3_rekey(m_db, key, keyLength) == SQLITE_OK;
}

int CppSQLite3DB::execDML(const char16_t* sql) {
    checkOpen();
    for (int tries = 0;; ++tries) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare16_v2(m_db, ValidSql(sql).get(), -1, &statement, nullptr);
        if (rc != SQLITE_OK) SqliteError::Throw(rc, m_db);
        if (!statement) return SQLITE_OK;  // no statement in the text
        sqlite3_step(statement);
        // The step's failure is also the finalisation's result.
        rc = sqlite3_finalize(statement);
        if (rc == SQLITE_OK || rc == SQLITE_BUSY) return rc;
        if (rc != SQLITE_SCHEMA || tries >= SqliteError::kMaxSchemaRetries) SqliteError::Throw(rc, m_db);
    }
}

CppSQLite3Query CppSQLite3DB::execQuery(const char16_t* sql) {
    checkOpen();
    for (int tries = 0;; ++tries) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare16_v2(m_db, ValidSql(sql).get(), -1, &statement, nullptr);
        if (rc != SQLITE_OK) SqliteError::Throw(rc, m_db);
        if (!statement) return CppSQLite3Query();  // no statement in the text
        rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return CppSQLite3Query(m_db, statement, rc == SQLITE_DONE, true);
        rc = sqlite3_finalize(statement);
        if (rc != SQLITE_SCHEMA || tries >= SqliteError::kMaxSchemaRetries) SqliteError::Throw(rc, m_db);
    }
}

int CppSQLite3DB::execScalar(const char16_t* sql) {
    CppSQLite3Query query = execQuery(sql);
    if (!query.m_statement) SqliteError::ThrowWrapper(SqliteError::kNullStatement);
    if (query.m_eof || query.m_numFields < 1) SqliteError::ThrowWrapper(SqliteError::kInvalidScalar);
    // Read as text, as _wtoi would: sign and leading blanks accepted, out-of-range values clamped.
    const std::int64_t value = StringHelper::CStringToInt64(query.getStringField(0).GetString());
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

void CppSQLite3DB::registerFts3Tokenizer(const char* name, const void* module) {
    checkOpen();
    int rc = sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
    if (rc != SQLITE_OK) SqliteError::Throw(rc, m_db);
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(m_db, "SELECT fts3_tokenizer(?1, ?2)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 2, &module, sizeof module, SQLITE_TRANSIENT);
        sqlite3_step(statement);
        rc = sqlite3_finalize(statement);
    } else {
        sqlite3_finalize(statement);
    }
    const CString message(rc == SQLITE_OK ? u"" : static_cast<const char16_t*>(sqlite3_errmsg16(m_db)));
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, message.GetString());
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char16_t* sql) {
    checkOpen();
    const std::u16string_view text(sql ? sql : u"");
    auto it = m_kept.find(text);
    if (it != m_kept.end() && !it->second->onLoan) {
        it->second->onLoan = true;
        it->second->lastUse = ++m_uses;
        return CppSQLite3Statement(m_db, it->second);
    }
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare16_v2(m_db, ValidSql(sql).get(), -1, &statement, nullptr);
    if (rc != SQLITE_OK) SqliteError::Throw(rc, m_db);
    // A text without a statement, and one whose kept statement is lent out, are not kept.
    if (!statement || it != m_kept.end() || !makeRoomToKeep()) return CppSQLite3Statement(m_db, statement);
    auto kept = std::make_shared<CppSQLite3Kept>();
    kept->statement = statement;
    kept->onLoan = true;
    kept->lastUse = ++m_uses;
    m_kept.emplace(std::u16string(text), kept);
    return CppSQLite3Statement(m_db, std::move(kept));
}

bool CppSQLite3DB::makeRoomToKeep() {
    if (m_kept.size() < kKeptStatements) return true;
    auto oldest = m_kept.end();
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
        if (!it->second->onLoan && (oldest == m_kept.end() || it->second->lastUse < oldest->second->lastUse)) oldest = it;
    if (oldest == m_kept.end()) return false;
    m_kept.erase(oldest);
    return true;
}
