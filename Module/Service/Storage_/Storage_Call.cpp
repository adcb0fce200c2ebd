/*
 * Keeps call records in an encrypted SQLite file of the current user and returns them newest
 * first. Open sets m_opened last, and the reads and writes do nothing while it is false. Close
 * normally only queues the closing on the store thread, so the store may still be open when it
 * returns. GetCallRecordPage does more than read: when more rows remain than a page may hold, it
 * deletes the older ones. SQLite errors are logged and end as an empty, partial or zero result.
 */
#include "Module/Service/Storage_/Storage_Call.h"

#include <set>

#include "Module/Service/IData_UserSession.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "common/Utility/DbHelper.h"

namespace {

constexpr const char* kCallStorageTag = "CallStorage";
// A record whose Number contains this text anywhere is left out of the pages.
constexpr const char16_t* kConferenceMark = u"met";

}  // namespace

CStorage_Call::~CStorage_Call() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void CStorage_Call::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
}

int CStorage_Call::Open() {
    const CurrentUserInfo& user = GetUserFolders();
    const CString key = user.dbKey;
    // Shut during the whole reopening; both failure paths return with it still false.
    m_opened = false;
    try {
        m_db.close();
        // The length counts bytes, two for each UTF-16 unit of the key.
        if (!m_db.doOpen(user.userFolder + kFileName, key.GetString(), key.GetLength() * 2)) {
            KLOG_ERROR(kCallStorageTag, u"Db key error: %s", kFileName);
            return 0;
        }
        if (!DbHelper::TableExists(m_db, kTable))
            DbHelper::Exec(m_db, u"CREATE TABLE CallRecordV3(Id TEXT UNIQUE, UserId TEXT, CorpId TEXT, Item TEXT, "
                                 u"Number TEXT, Type INT, StartTime INT, TimeLen INT)");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
        return 0;
    }
    // Only a store whose table is there takes reads and writes.
    m_opened = true;
    KLOG_INFO(kCallStorageTag, u"database call opened");
    return 1;
}

void CStorage_Call::Close() {
    // On the stores' thread, after the work handed to it before (a call's record stored at the logout),
    // and never under a statement running there.
    if (DispatchTask(GetExistingModule<ITrdDispatch>(), LogicalThread::Store, [this] { DoClose(); })) return;
    // Reached when the task was not handed over, for instance with no dispatcher; the closing then
    // happens at once on the calling thread.
    DoClose();
}

void CStorage_Call::DoClose() {
    try {
        m_db.close();
        m_opened = false;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}

void CStorage_Call::ClearAll() {
    if (!m_opened) return;
    try {
        DbHelper::Exec(m_db, u"DELETE FROM CallRecordV3");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}

// Fields are fetched by column name, so the order of columns in the table does not matter here.
CallRecord CStorage_Call::ReadRow(const CppSQLite3Query& row) {
    CallRecord r;
    r.Id = row.getStringField(u"Id");
    r.UserId = row.getStringField(u"UserId");
    r.CorpId = row.getStringField(u"CorpId");
    r.Item = row.getStringField(u"Item");
    r.Number = row.getStringField(u"Number");
    r.Type = row.getIntField(u"Type");
    r.StartTime = row.getInt64Field(u"StartTime");
    r.TimeLen = row.getIntField(u"TimeLen");
    return r;
}

// Appends to out without clearing it, unlike GetCallRecordPage; a caller that reuses a vector
// keeps its old entries.
void CStorage_Call::GetCallRecords(const CString& userId, std::vector<CallRecord>& out) {
    if (!m_opened) return;
    try {
        CppSQLite3Statement select =
            m_db.compileStatement(u"SELECT * FROM CallRecordV3 WHERE UserId = ? ORDER BY StartTime DESC");
        select.bind(1, userId);
        for (CppSQLite3Query row = select.execQuery(); !row.eof(); row.nextRow()) out.push_back(ReadRow(row));
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}

// Also appends to out without clearing it.
void CStorage_Call::GetCallRecordsByNumber(const CString& number, std::vector<CallRecord>& out) {
    if (!m_opened) return;
    try {
        CppSQLite3Statement select = m_db.compileStatement(
            u"SELECT * FROM CallRecordV3 WHERE UserId = ? AND Number = ? ORDER BY StartTime DESC");
        select.bind(1, CString());
        select.bind(2, number);
        for (CppSQLite3Query row = select.execQuery(); !row.eof(); row.nextRow()) out.push_back(ReadRow(row));
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}

// Reads a page and then prunes. The loop stops at the first row beyond kPageCap records and takes
// its StartTime as the boundary; rows older than that are deleted, and rows of that very second
// are deleted unless the page returned them. A limit of 0 to kPageCap can never reach that point,
// so such a call only reads.
void CStorage_Call::GetCallRecordPage(std::vector<CallRecord>& out, int offset, int limit) {
    out.clear();
    if (!m_opened) return;
    std::int64_t boundary = 0;  // StartTime of the first row past a full page
    try {
        {
            CppSQLite3Statement select = m_db.compileStatement(
                u"SELECT * FROM (SELECT * FROM CallRecordV3 ORDER BY StartTime DESC) LIMIT ? OFFSET ?");
            // SQLite takes a LIMIT of -1 as no limit, so a negative limit reads on until kPageCap
            // stops the loop. A negative offset starts at the first row.
            select.bind(1, limit < 0 ? -1 : limit);
            select.bind(2, offset < 0 ? 0 : offset);
            for (CppSQLite3Query row = select.execQuery(); !row.eof(); row.nextRow()) {
                // Tested before the conference filter, so the row that sets the boundary may be of
                // either kind. Skipped conference rows do not count towards the cap.
                if (out.size() >= static_cast<std::size_t>(kPageCap)) {
                    boundary = row.getInt64Field(u"StartTime");
                    break;
                }
                CallRecord r = ReadRow(row);
                // Hidden from the page but not spared by the prune: conference rows older than the
                // boundary are deleted with the rest.
                if (r.Number.Find(kConferenceMark) >= 0) continue;
                out.push_back(std::move(r));
            }
        }
        // Zero means the rows ran out before the cap was passed, so there is nothing to prune.
        if (boundary == 0) return;
        // Rows returned at the boundary second stay: the prune takes only what the page left out.
        CppSQLite3Statement pruneAll = m_db.compileStatement(u"DELETE FROM CallRecordV3 WHERE StartTime <= ?");
        std::set<CString> kept;
        // Rows came in descending order, so none in out is older than the boundary and kept holds
        // just the ids of that second. With returned times 300, 200, 200 and a next row at 200,
        // the boundary is 200 and kept has two ids; with a next row at 150 it is empty.
        for (const CallRecord& r : out)
            if (r.StartTime <= boundary) kept.insert(r.Id);
        // No returned row shares the boundary second, so one delete can take that second and
        // everything before it.
        if (kept.empty()) {
            pruneAll.bind(1, boundary);
            pruneAll.execDML();
            return;
        }
        // Few rows share one second: the older ones go first, then those of the boundary second one by one.
        DbHelper::Transaction transaction(m_db);
        // StartTime is a whole number, so "<= boundary - 1" means strictly older: for a boundary
        // of 200 it removes 199 and below.
        pruneAll.bind(1, boundary - 1);
        pruneAll.execDML();
        // The ids are gathered first and deleted after the query has ended, so the table does not
        // change under a running SELECT.
        std::vector<CString> doomed;
        {
            CppSQLite3Statement same = m_db.compileStatement(u"SELECT Id FROM CallRecordV3 WHERE StartTime = ?");
            same.bind(1, boundary);
            for (CppSQLite3Query row = same.execQuery(); !row.eof(); row.nextRow()) {
                CString id = row.getStringField(0);
                if (!kept.count(id)) doomed.push_back(id);
            }
        }
        DbHelper::DeleteIn(m_db, kTable, u"Id", doomed);
        // Both deletes take effect together here; a throw before this point undoes the first one
        // as well.
        transaction.Commit();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}

int CStorage_Call::AddCallRecord(CallRecord record) {
    if (!m_opened) return 0;
    try {
        // A plain INSERT: an Id already in the table breaks its UNIQUE constraint, the exception
        // is logged, 0 is returned and the stored record stays as it was.
        CppSQLite3Statement insert = m_db.compileStatement(u"INSERT INTO CallRecordV3 VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, record.Id);
        insert.bind(2, record.UserId);
        insert.bind(3, record.CorpId);
        insert.bind(4, record.Item);
        insert.bind(5, record.Number);
        insert.bind(6, record.Type);
        insert.bind(7, record.StartTime);
        insert.bind(8, record.TimeLen);
        return insert.execDML() > 0 ? 1 : 0;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
        return 0;
    }
}

void CStorage_Call::DelCallRecord(const CString& id) {
    if (!m_opened) return;
    try {
        // An unknown id matches no row and is not an error.
        CppSQLite3Statement remove = m_db.compileStatement(u"DELETE FROM CallRecordV3 WHERE Id = ?");
        remove.bind(1, id);
        remove.execDML();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}
