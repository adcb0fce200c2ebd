#pragma once
// The one error type of the SQLite wrapper: an SQLite result code, or kWrapperError for the wrapper's
// own errors, and the message "<code name>[<code>]: <detail>".
#include "base/CString.h"

class CppSQLite3Exception {
public:
    static constexpr int kWrapperError = 1000;

    CppSQLite3Exception(int code, const char16_t* detail);
    virtual ~CppSQLite3Exception() = default;

    int errorCode() const { return m_code; }
    const CString& errorMessage() const { return m_message; }

    // "SQLITE_OK" .. "SQLITE_RANGE" for 0..25, "SQLITE_ROW" (100), "SQLITE_DONE" (101),
    // "CPPSQLITE_ERROR" (1000), "UNKNOWN_ERROR" for every other code.
    static const char16_t* codeName(int code);

private:
    int m_code;
    CString m_message;
};
