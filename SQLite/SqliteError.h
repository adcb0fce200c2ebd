#pragma once
// Used by the wrapper's own sources: its error texts and the throw helpers.
struct sqlite3;

namespace SqliteError {

inline constexpr const char16_t* kNotOpen = u"Database not open";
inline constexpr const char16_t* kNullStatement = u"Null Virtual Machine pointer";
inline constexpr const char16_t* kInvalidScalar = u"Invalid scalar query";
inline constexpr const char16_t* kInvalidFieldIndex = u"Invalid field index requested";
inline constexpr const char16_t* kInvalidFieldName = u"Invalid field name requested";

// A statement re-prepared this many times in a row because of schema changes gives up with SQLITE_SCHEMA,
// so a database whose schema keeps changing cannot hold a caller forever.
inline constexpr int kMaxSchemaRetries = 50;

// Throws the code with the connection's current UTF-16 error message.
[[noreturn]] void Throw(int code, sqlite3* db);
// Throws one of the wrapper's own errors (CppSQLite3Exception::kWrapperError).
[[noreturn]] void ThrowWrapper(const char16_t* text);

}  // namespace SqliteError
