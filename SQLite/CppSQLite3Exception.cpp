/*
 * Turns an SQLite or wrapper error code into a readable message, composed once in the constructor
 * from the code's symbolic name, its number and the caller's detail text.
 */
#include "SQLite/CppSQLite3Exception.h"

CppSQLite3Exception::CppSQLite3Exception(int code, const char16_t* detail) : m_code(code) {
    // A null detail becomes the empty text: code 5 without detail reads "SQLITE_BUSY[5]: ".
    m_message.Format(u"%s[%d]: %s", codeName(code), code, detail ? detail : u"");
}

const char16_t* CppSQLite3Exception::codeName(int code) {
    // The index is the code itself (5 is SQLITE_BUSY, 19 is SQLITE_CONSTRAINT), so inserting or
    // dropping an entry renames every code after it.
    static const char16_t* const kNames[] = {
        u"SQLITE_OK",       u"SQLITE_ERROR",    u"SQLITE_INTERNAL", u"SQLITE_PERM",     u"SQLITE_ABORT",
        u"SQLITE_BUSY",     u"SQLITE_LOCKED",   u"SQLITE_NOMEM",    u"SQLITE_READONLY", u"SQLITE_INTERRUPT",
        u"SQLITE_IOERR",    u"SQLITE_CORRUPT",  u"SQLITE_NOTFOUND", u"SQLITE_FULL",     u"SQLITE_CANTOPEN",
        u"SQLITE_PROTOCOL", u"SQLITE_EMPTY",    u"SQLITE_SCHEMA",   u"SQLITE_TOOBIG",   u"SQLITE_CONSTRAINT",
        u"SQLITE_MISMATCH", u"SQLITE_MISUSE",   u"SQLITE_NOLFS",    u"SQLITE_AUTH",     u"SQLITE_FORMAT",
        u"SQLITE_RANGE"};
    // Extended codes such as 261 lie outside the table and end as UNKNOWN_ERROR.
    if (code >= 0 && code < static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return kNames[code];
    switch (code) {
    case 100:
        return u"SQLITE_ROW";
    case 101:
        return u"SQLITE_DONE";
    case kWrapperError:
        return u"CPPSQLITE_ERROR";
    default:
        return u"UNKNOWN_ERROR";
    }
}
