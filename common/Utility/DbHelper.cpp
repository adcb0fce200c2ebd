#include "common/Utility/DbHelper.h"

#include "base/Logger.h"

namespace DbHelper {

void DumpSqliteError(const CString& function, const CppSQLite3Exception& error) {
    const CString text(FormatW(u"Sql Error : \n ErrorCode: %d ErrorCodeStr: %s \n Msg: %s \n ErrorFunction: %s",
                               error.errorCode(), CppSQLite3Exception::codeName(error.errorCode()),
                               error.errorMessage(), function));
    KLOG_ERROR("SQLite", u"%s", text);
}

void EscapeLike(CString& text) {
    // Slashes first, so the slashes put in below are not doubled again.
    text.Replace(u"/", u"//");
    text.Replace(u"'", u"''");
    for (const char16_t* special : {u"[", u"]", u"%", u"&", u"_", u"(", u")"})
        text.Replace(special, (CString(u"/") + special).GetString());
}

}  // namespace DbHelper
