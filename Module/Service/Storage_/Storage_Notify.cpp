/*
 * Keeps one integer type per id in a small keyed table. Open prepares the file and its table on
 * the main connection, then hands the same path and key to the worker, through which GetAll and
 * Set run. The main connection's open flag is raised only once both steps have gone through, and
 * ClearAll relies on it. SQLite exceptions on the main connection are logged and never leave the
 * class.
 */
#include "Module/Service/Storage_/Storage_Notify.h"

#include "Module/Service/IData_UserSession.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "common/Utility/DbHelper.h"

namespace {
constexpr const char* kStorageNotifyTag = "NotifyStorage";
}  // namespace

CStorage_Notify::~CStorage_Notify() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void CStorage_Notify::Load() {
    m_dispatcher = GetModule<ITrdDispatch>();
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
}

int CStorage_Notify::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    const CString path = user.userFolder + kFileName;
    const CString key = user.dbKey;
    // Lowered first, so that a reopening that fails at a later step leaves ClearAll with nothing
    // to do.
    m_mainOpen = false;
    try {
        m_main.close();
        // The key goes in as a byte count, two for each UTF-16 unit: 32 characters give 64.
        if (!m_main.doOpen(path, key.GetString(), key.GetLength() * 2)) {
            KLOG_ERROR(kStorageNotifyTag, u"Db key error: %s", kFileName);
            return 0;
        }
        if (!DbHelper::TableExists(m_main, u"Notify"))
            DbHelper::Exec(m_main, u"CREATE TABLE Notify(Id TEXT, Type INT)");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Notify::Open", e);
        KLOG_ERROR(kStorageNotifyTag, u"Db key error: %s", kFileName);
        m_main.close();
        return 0;
    }
    // GetAll and Set depend on the worker, so when it cannot be started the main connection is
    // closed again and Open fails as a whole.
    if (!m_worker.PostOpen(m_dispatcher, path, key)) {
        m_main.close();
        return 0;
    }
    // Set before Opened is emitted, so a listener that calls ClearAll from the signal already
    // finds the store open.
    m_mainOpen = true;
    // Its listeners live on the user-interface thread; from the stores' thread the signal follows there,
    // before the manager's own.
    if (IsOnLogicalThread(LogicalThread::UI)) Opened.Emit();
    else DispatchTask(m_dispatcher, LogicalThread::UI, [this] { Opened.Emit(); });
    KLOG_INFO(kStorageNotifyTag, u"database notify opened");
    return 1;
}

void CStorage_Notify::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_mainOpen = false;
    m_main.close();
    m_worker.PostClose(m_dispatcher);
}

void CStorage_Notify::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_mainOpen) return;
    try {
        DbHelper::Exec(m_main, u"DELETE FROM Notify");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Notify::Clear", e);
    }
}

void CStorage_Notify::GetAll(std::map<CString, int>& types) {
    types.clear();
    m_worker.Run(u"CStorage_Notify::GetAll", [&](CppSQLite3DB& db) {
        for (CppSQLite3Query row = db.execQuery(u"SELECT * FROM Notify"); !row.eof(); row.nextRow())
            types.emplace(row.getStringField(0), row.getIntField(1));  // the first row of an id stays
    });
}

// The table has no unique constraint on Id, so an INSERT OR REPLACE would meet no conflict and add
// a second row; the lookup decides between update and insert instead.
int CStorage_Notify::Set(const CString& id, int type) {
    const int code = m_worker.Run(u"CStorage_Notify::Set", [&](CppSQLite3DB& db) {
        CppSQLite3Statement select = db.compileStatement(u"SELECT * FROM Notify WHERE Id = ?");
        select.bind(1, id);
        const bool exists = !select.execQuery().eof();
        // Both statements take the type first and the id second, so one pair of binds serves
        // either.
        CppSQLite3Statement write = db.compileStatement(exists ? u"UPDATE Notify SET Type = ? WHERE Id = ?"
                                                               : u"INSERT INTO Notify(Type, Id) VALUES(?, ?)");
        write.bind(1, type);
        write.bind(2, id);
        write.execDML();
    });
    // Run's code 0 means success, whereas this method answers 1 for success and 0 for failure.
    return code == 0 ? 1 : 0;
}
