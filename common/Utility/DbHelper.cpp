/*
 * Gives the stores their shared SQLite chores: error logging, LIKE patterns, small SQL builders,
 * and two guards that tie a transaction or a read lock to a scope. The statements that open a
 * guard or commit go through Exec, so a refused lock surfaces as an exception. The destructors
 * call execDML directly and swallow its exceptions, since they may run while another one is
 * unwinding. Writes belong between a Transaction's constructor and Commit; leaving the scope
 * earlier undoes them.
 */
#include "common/Utility/DbHelper.h"

#include <algorithm>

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
    // The doubled quote serves the SQL literal, the slashes serve LIKE: a_b/c'd ends up as
    // a/_b//c''d.
    text.Replace(u"'", u"''");
    for (const char16_t* special : {u"[", u"]", u"%", u"&", u"_", u"(", u")"})
        text.Replace(special, (CString(u"/") + special).GetString());
}

// The pattern is bound, not pasted into SQL, so a quote needs no doubling: 50% gives %50/%%, and
// an empty text gives %%, which matches any text.
CString LikeContains(const CString& text) {
    CString pattern = u"%";
    for (char16_t c : text.View()) {
        if (c == u'/' || c == u'%' || c == u'_') pattern += u'/';
        pattern += c;
    }
    pattern += u'%';
    return pattern;
}

void Exec(CppSQLite3DB& db, const char16_t* sql) {
    const int rc = db.execDML(sql);
    if (rc != 0) throw CppSQLite3Exception(rc, u"database is locked");
}

bool TableExists(CppSQLite3DB& db, const CString& table) {
    CppSQLite3Statement count =
        db.compileStatement(u"select count(*) from sqlite_master where type='table' and name=?");
    count.bind(1, table);
    CppSQLite3Query row = count.execQuery();
    return !row.eof() && row.getIntField(0) > 0;
}

int ResultColumns(CppSQLite3DB& db, const char16_t* query) { return db.execQuery(query).numFields(); }

CString QuoteName(const CString& name) {
    CString quoted = name;
    quoted.Replace(u"\"", u"\"\"");
    return u"\"" + quoted + u"\"";
}

CString Placeholders(int count) {
    CString text;
    for (int i = 0; i < count; ++i) text += i ? u", ?" : u"?";
    return text;
}

void DeleteIn(CppSQLite3DB& db, const CString& table, const CString& column, const std::vector<CString>& ids) {
    constexpr std::size_t kIdsPerStatement = 500;
    // 1200 ids run as slices of 500, 500 and 200. A failure in a later slice leaves the earlier
    // ones deleted unless the caller holds a transaction.
    for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
        const std::size_t count = std::min(kIdsPerStatement, ids.size() - first);
        CppSQLite3Statement del = db.compileStatement(
            (u"DELETE FROM " + table + u" WHERE " + column + u" IN (" + Placeholders(static_cast<int>(count)) + u")")
                .GetString());
        for (std::size_t i = 0; i < count; ++i) del.bind(static_cast<int>(i) + 1, ids[first + i]);
        del.execDML();
    }
}

Transaction::Transaction(CppSQLite3DB& db) : m_db(db) {
    try {
        Exec(m_db, u"BEGIN TRANSACTION");
    } catch (const CppSQLite3Exception&) {
        // A BEGIN refused because a transaction is still open would leave the connection in it for good:
        // roll that back too, so that the next write starts clean.
        try {
            m_db.execDML(u"ROLLBACK");
        } catch (const CppSQLite3Exception&) {
        }
        // No destructor runs for an object whose constructor throws, which is why the rollback has
        // to happen here.
        throw;
    }
}

ReadLock::ReadLock(CppSQLite3DB& db) : m_db(db) { Exec(m_db, u"SAVEPOINT kx_read"); }

ReadLock::~ReadLock() {
    try {
        m_db.execDML(u"RELEASE kx_read");
    } catch (const CppSQLite3Exception&) {
        // The transaction around it ended already.
    }
}

Transaction::~Transaction() {
    if (m_done) return;
    try {
        m_db.execDML(u"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
        // The transaction is gone already (the error that brought us here ended it).
    }
}

void Transaction::Commit() {
    Exec(m_db, u"COMMIT");
    // Set only once COMMIT went through, so a refused commit is still rolled back by the
    // destructor.
    m_done = true;
}

}  // namespace DbHelper
