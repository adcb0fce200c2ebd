#pragma once
// The opening shared by the older stores' Attach: the main connection at the path with the key, the
// missing tables created, then the work connection (when there is one) on the same file. The tables come
// first: a connection opened before they were made would not see them.
#include <initializer_list>

#include "SQLite/CppSQLite3DB.h"
#include "SQLite/CppSQLite3Exception.h"
#include "base/CString.h"
#include "common/Utility/DbHelper.h"

namespace AttachedFile {

// False, with both connections closed, when the file does not open or SQLite fails (logged under
// `function`).
inline bool Open(const CString& path, const CString& key, std::initializer_list<const char16_t*> tables,
                 CppSQLite3DB& main, CppSQLite3DB* work, const char16_t* function) {
    const int keyBytes = static_cast<int>(key.GetLength() * 2);
    try {
        bool ok = main.doOpen(path.GetString(), key.GetString(), keyBytes);
        if (ok) {
            for (const char16_t* sql : tables) DbHelper::Exec(main, sql);
            ok = !work || work->doOpen(path.GetString(), key.GetString(), keyBytes);
        }
        if (ok) return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(function, e);
    }
    main.close();
    if (work) work->close();
    return false;
}

}  // namespace AttachedFile
