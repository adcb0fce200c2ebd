/*
 * Stores avatar URLs in an SQLite file through two connections. Open prepares the main one, which
 * ClearAll uses directly, and sets up the worker's. Get, Set and Del each wrap their SQL in a task
 * for the AvatarDb thread, where the worker connection runs it and its outcome becomes the
 * result's code.
 */
#include "Module/Avatar/AvatarStorage.h"

#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "common/Utility/DbHelper.h"

namespace {

// Creates the table only when it is absent; an existing one keeps its columns. The UNIQUE on Id is
// what Set relies on to replace rows.
void PrepareTables(CppSQLite3DB& db) {
    if (!DbHelper::TableExists(db, u"AvatarInfo")) DbHelper::Exec(db, u"CREATE TABLE AvatarInfo(Id TEXT UNIQUE, Url TEXT)");
}

}  // namespace

AvatarStorage::~AvatarStorage() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void AvatarStorage::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
    m_dispatcher = GetModule<ITrdDispatch>();
}

int AvatarStorage::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    m_mainOpen = m_worker.OpenWithMain(m_main, m_dispatcher, user.userFolder + u"Avatar.db", user.dbKey,
                                       u"AvatarStorage::Open", PrepareTables);
    return m_mainOpen ? 1 : 0;
}

void AvatarStorage::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Cleared before the connection is closed, so a later ClearAll returns early until Open
    // succeeds again.
    m_mainOpen = false;
    m_main.close();
    m_worker.PostClose(m_dispatcher);
}

void AvatarStorage::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_mainOpen) return;
    try {
        DbHelper::Exec(m_main, u"DELETE FROM AvatarInfo");
    } catch (const CppSQLite3Exception& e) {
        // The error is logged and goes no further, so the caller is not told that the rows are
        // still there.
        DbHelper::DumpSqliteError(u"AvatarStorage::ClearAll", e);
    }
}

int AvatarStorage::Get(Callback<UrlsResult> done, AsyContext* context) {
    return DispatchRequest<UrlsResult>(m_dispatcher, LogicalThread::AvatarDb, done, context, [this](UrlsResult& result) {
        result.code = m_worker.Run(u"AvatarStorage::Get", [&](CppSQLite3DB& db) {
            for (CppSQLite3Query row = db.execQuery(u"SELECT * FROM AvatarInfo"); !row.eof(); row.nextRow())
                result.rows.push_back({row.getStringField(u"Id"), row.getStringField(u"Url")});
        });
        // Reading can fail halfway: an error after two rows would leave those two in the list.
        // Clearing it means a failed answer carries no partial data.
        if (result.code != 0) result.rows.clear();
    });
}

int AvatarStorage::Set(std::vector<AvatarUrl> rows, Done done, AsyContext* context) {
    return DispatchRequest<Result>(
        m_dispatcher, LogicalThread::AvatarDb, done, context, [this, rows = std::move(rows)](Result& result) {
            result.code = m_worker.Run(u"AvatarStorage::Set", [&](CppSQLite3DB& db) {
                // SetAvatars passes an empty list when no URL is new; no transaction is opened for
                // it.
                if (rows.empty()) return;
                DbHelper::Transaction transaction(db);
                // REPLACE removes the row with the same Id before inserting, so an id keeps one
                // row. The values are bound by position and must follow the table's column order,
                // Id then Url.
                CppSQLite3Statement replace = db.compileStatement(u"REPLACE INTO AvatarInfo VALUES(?, ?)");
                for (const AvatarUrl& row : rows) {
                    replace.bind(1, row.Id.GetString());
                    replace.bind(2, row.Url.GetString());
                    replace.execDML();
                }
                transaction.Commit();
            });
        });
}

int AvatarStorage::Del(std::vector<CString> ids, Done done, AsyContext* context) {
    return DispatchRequest<Result>(
        m_dispatcher, LogicalThread::AvatarDb, done, context, [this, ids = std::move(ids)](Result& result) {
            result.code = m_worker.Run(u"AvatarStorage::Del", [&](CppSQLite3DB& db) {
                // An empty list means nothing to delete and ends before a transaction or any SQL.
                if (ids.empty()) return;
                DbHelper::Transaction transaction(db);
                DbHelper::DeleteIn(db, u"AvatarInfo", u"Id", ids);
                transaction.Commit();
            });
        });
}
