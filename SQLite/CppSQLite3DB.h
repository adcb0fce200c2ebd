#pragma once
// One connection to an SQLite database encrypted with SQLCipher. Used on one thread together with its
// statements and queries (no lock here); a second thread opens its own CppSQLite3DB on the same file and
// SQLite's file locks, with the busy time-out, arbitrate. Texts cross SQLite in UTF-16. SQLite failures
// throw CppSQLite3Exception unless a result says otherwise; the destructor never throws.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "SQLite/CppSQLite3Query.h"
#include "SQLite/CppSQLite3Statement.h"
#include "base/CString.h"

struct sqlite3;

class CppSQLite3DB {
public:
    static constexpr int kDefaultBusyTimeoutMs = 60000;

    CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    virtual ~CppSQLite3DB();

    // Opens without a key (closing an open connection first); throws when SQLite cannot open the file.
    void open(const char16_t* path);
    // Opens the database keyed with `key` (`keyLength` bytes; for a text key, two per UTF-16 unit). A
    // missing file is created encrypted; a plain database is encrypted with the key first (its file is
    // replaced only once the encrypted copy is complete). False, with the connection closed, when the
    // file is under another key, is no database, or cannot be encrypted. SQLite failures other than a
    // wrong key (a file it cannot open, a lock held past the busy time-out) are thrown, also with the
    // connection closed. The key is never logged, only a short fingerprint of it.
    bool doOpen(const char16_t* path, const void* key, int keyLength);
    // Applies the key (none when null or empty) and tells whether the database reads with it.
    bool checkKey(const void* key, int keyLength);
    // Re-encrypts a database opened with a key under a new key. False when SQLite refuses, and when the
    // connection was opened without a key (SQLCipher would leave such a file plain).
    bool rekey(const void* key, int keyLength);
    // Closing a closed connection does nothing. Statements and queries still alive keep the connection
    // until they are finalised.
    void close();

    // Runs one statement to its first step and returns SQLITE_OK (0), or SQLITE_BUSY (5) when the busy
    // time-out ran out; other failures throw. Prepared again when the schema changed meanwhile.
    int execDML(const char16_t* sql);
    // The rows of one statement, positioned on the first; the query finalises the statement.
    CppSQLite3Query execQuery(const char16_t* sql);
    // The first column of the first row read as a decimal number (0 when none; NULL is 0). Throws
    // "Invalid scalar query" when there is no row.
    int execScalar(const char16_t* sql);
    // A statement to bind and run; "Database not open" when closed. The connection keeps the statements
    // it prepared this way, by their text (at most kKeptStatements, the one used least recently going
    // first): the next compile of the same text takes the kept statement, unprepared again, while no
    // other statement object holds it (then a second one is prepared for the second holder). A kept
    // statement comes back reset, its parameters NULL. Closing the connection finalises them.
    CppSQLite3Statement compileStatement(const char16_t* sql);
    static constexpr std::size_t kKeptStatements = 32;
    // How many statements the connection keeps now.
    std::size_t keptStatements() const { return m_kept.size(); }

    // Registers an FTS3 tokenizer module (a sqlite3_tokenizer_module) under `name` on this connection.
    // The two-argument fts3_tokenizer(), which takes a pointer from SQL, is enabled for this call only.
    void registerFts3Tokenizer(const char* name, const void* module);

    // How long a call waits for a lock held by another connection; kept across opens.
    void setBusyTimeout(int milliseconds);
    int busyTimeout() const { return m_busyTimeoutMs; }

private:
    void checkOpen() const;
    // Replaces the plain database at m_path by an encrypted copy; the connection is open, without key.
    bool encryptPlainDatabase(const void* key, int keyLength);

    // Makes room for one more kept statement; false when every kept one is lent out.
    bool makeRoomToKeep();

    sqlite3* m_db = nullptr;
    // Looked up by a view of the text, without a copy of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>()(text); }
    };
    std::unordered_map<std::u16string, std::shared_ptr<CppSQLite3Kept>, TextHash, std::equal_to<>> m_kept;  // by SQL text
    unsigned long long m_uses = 0;
    int m_busyTimeoutMs = kDefaultBusyTimeoutMs;
    CString m_path;
    bool m_keyed = false;  // opened with a key
};
