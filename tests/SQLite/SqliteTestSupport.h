#pragma once
// A temp folder for database files and the small helpers the wrapper's tests share.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "SQLite/CppSQLite3DB.h"
#include "base/StringHelper.h"
#include "tests/support/TempDir.h"

inline std::string Utf8(const CString& text) { return StringHelper::CStringToUtf8(text); }

// Runs `call` and returns the CppSQLite3Exception it throws; a test failure when it throws none.
template <class F>
CppSQLite3Exception Thrown(F call) {
    try {
        call();
    } catch (const CppSQLite3Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no CppSQLite3Exception";
    return CppSQLite3Exception(-1, u"");
}

inline void FillTable(CppSQLite3DB& db, int rows) {
    db.execDML(u"CREATE TABLE t(id INTEGER, name TEXT)");
    CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO t VALUES(?, ?)");
    db.execDML(u"BEGIN TRANSACTION");
    for (int i = 1; i <= rows; ++i) {
        insert.bind(1, i);
        insert.bind(2, FormatW(u"name %d", i).c_str());
        insert.execDML();
    }
    db.execDML(u"END TRANSACTION");
}

class SqliteTest : public ::testing::Test {
protected:
    static inline const CString kKey = u"k3y-Secret-\u00e9\u4e2d";
    static inline const CString kOtherKey = u"other-key";

    CString Path(const std::string& name) const { return StringHelper::Utf8ToCString((dir / name).c_str()); }
    // The text key as the stores pass it: its UTF-16 units, two bytes each.
    static bool OpenWithKey(CppSQLite3DB& db, const CString& path, const CString& key = kKey) {
        return db.doOpen(path, key.GetString(), key.GetLength() * 2);
    }
    // A keyed database holding table t(id INTEGER, name TEXT) with `rows` rows.
    void MakeKeyedDb(const CString& path, int rows = 3) {
        CppSQLite3DB db;
        ASSERT_TRUE(OpenWithKey(db, path));
        FillTable(db, rows);
    }
    static bool IsPlainSqliteFile(const std::string& file) {
        return TempDir::Read(file).rfind(std::string("SQLite format 3\0", 16), 0) == 0;
    }
    std::set<std::string> FileNames() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    TempDir dir;
};
