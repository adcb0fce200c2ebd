/*
 * Keeps avatar images and their versions in an SQLite table, reached through two connections of
 * which Current picks one by the calling thread. Write stores a row at once, while QueueSet only
 * collects items on the user-interface thread. A timer armed at login moves the collected batch to
 * the store thread, writes it in one transaction and returns to the user-interface thread to
 * answer the callers. Queued items are therefore not seen by the reads until their batch is
 * committed. Until Attach succeeds the reads report nothing found and the writes fail.
 */
#include "Module/Service/Storage_/Storage_Avatar.h"

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/AttachedFile.h"
#include "Module/Service/ThreadCheck.h"
#include "SQLite/CppSQLite3Exception.h"
#include "SQLite/CppSQLite3Query.h"
#include "SQLite/CppSQLite3Statement.h"
#include "base/Logger.h"
#include "common/Utility/DbHelper.h"
#include "platform/win32/Clock.h"

namespace {
constexpr const char* kStorageAvatarTag = "AvatarStorage";
}

// Owns one batch on its way to the store thread and back, so QueueSet can go on filling m_queue
// meanwhile without both threads touching the same vector.
class CStorage_Avatar::FlushContext : public AsyContext {
public:
    std::vector<Item> items;
    // Measured on the store thread and read afterwards by the completion step for its log line;
    // stays 0 when the store is not open.
    int elapsedMs = 0;
};

CStorage_Avatar::~CStorage_Avatar() {
    // The timer goes first, because its tick calls Flush on this object.
    StopTimer();
    Close();
}

void CStorage_Avatar::Load() {
    m_session = GetModule<ICtrl_UserSession>();
    m_dbManager = GetModule<IDbManager>();
    m_dispatcher = GetModule<ITrdDispatch>();
    if (m_session) {
        m_session->LoginSignal.Connect(this, &CStorage_Avatar::OnLogin);
        m_session->LogoutSignal.Connect(this, &CStorage_Avatar::OnLogout);
    }
    if (m_dbManager) m_dbManager->Register(this);
}

void CStorage_Avatar::Clear() {
    StopTimer();
    // The kept pointer is used only while the registry still returns the same object; a session
    // module that is gone or replaced is not touched. The database manager gets the same test
    // below.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LoginSignal.Disconnect(this, &CStorage_Avatar::OnLogin);
        m_session->LogoutSignal.Disconnect(this, &CStorage_Avatar::OnLogout);
    }
    if (m_dbManager && GetExistingModule<IDbManager>() == m_dbManager) m_dbManager->Unregister(this);
    m_session = nullptr;
    m_dbManager = nullptr;
}

void CStorage_Avatar::Close() {
    m_main.close();
    m_work.close();
    m_open = false;
}

bool CStorage_Avatar::Attach(const CString& path, const CString& key) {
    // Drops the connections of an earlier Attach, so m_open afterwards speaks for the new path
    // alone.
    Close();
    // The UNIQUE on Id is what makes INSERT OR REPLACE replace: without it a second write for the
    // same id would add a second row.
    m_open = AttachedFile::Open(path, key, {u"CREATE TABLE IF NOT EXISTS Avatar(Id TEXT UNIQUE, Version TEXT, Content BLOB)"},
                                m_main, &m_work, u"CStorage_Avatar::Attach");
    return m_open;
}

CppSQLite3DB& CStorage_Avatar::Current() {
    // With no dispatcher the caller counts as the user-interface thread and gets m_main. Every
    // thread other than that one gets m_work.
    const int thread = m_dispatcher ? m_dispatcher->GetCurrentTrdId() : LogicalThread::UI;
    return thread == LogicalThread::UI ? m_main : m_work;
}

// ---- reads and deletions

bool CStorage_Avatar::GetVersion(const CString& id, CString& version) {
    if (!m_open) return false;
    try {
        CppSQLite3Statement select = Current().compileStatement(u"SELECT Version FROM Avatar WHERE Id = ?");
        select.bind(1, id);
        CppSQLite3Query q = select.execQuery();
        // For an unknown id the caller's version string is left unchanged.
        if (q.eof()) return false;
        version = q.getStringField(u"Version");
        return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Avatar::GetVersion", e);
        return false;
    }
}

bool CStorage_Avatar::GetContent(const CString& id, Bytes& bytes) {
    bytes.clear();
    if (!m_open) return false;
    try {
        CppSQLite3Statement select = Current().compileStatement(u"SELECT Content FROM Avatar WHERE Id = ?");
        select.bind(1, id);
        CppSQLite3Query q = select.execQuery();
        if (q.eof()) return false;
        int length = 0;
        const unsigned char* blob = q.getBlobField(length);
        // A row with a NULL or empty blob gives the same answer as a missing row, so true always
        // comes with at least one byte.
        if (!blob || length <= 0) return false;
        // Copied out because SQLite's blob memory does not outlive the query.
        bytes.assign(blob, blob + length);
        return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Avatar::GetContent", e);
        bytes.clear();
        return false;
    }
}

bool CStorage_Avatar::Write(const CString& id, const CString& version, const Bytes& bytes, bool emit) {
    if (!m_open) return false;
    try {
        CppSQLite3Statement insert = Current().compileStatement(u"INSERT OR REPLACE INTO Avatar VALUES(?, ?, ?)");
        insert.bind(1, id);
        insert.bind(2, version);
        insert.bindBlob(3, bytes.data(), static_cast<int>(bytes.size()));
        insert.execDML();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Avatar::Write", e);
        return false;
    }
    // Reached only after the row is stored; a failed write has already returned, so listeners hear
    // only of saved avatars.
    if (emit) AvatarSaved.Emit(id);
    return true;
}

void CStorage_Avatar::Delete(const CString& id) {
    if (!m_open) return;
    try {
        CppSQLite3Statement del = Current().compileStatement(u"DELETE FROM Avatar WHERE Id = ?");
        del.bind(1, id);
        del.execDML();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Avatar::Delete", e);
    }
}

bool CStorage_Avatar::Exists(const CString& id) {
    if (!m_open) return false;
    try {
        CppSQLite3Statement count = Current().compileStatement(u"SELECT COUNT(Id) FROM Avatar WHERE Id = ?");
        count.bind(1, id);
        // COUNT returns one row even when nothing matches, so no end-of-rows test is needed.
        return count.execQuery().getIntField(0) != 0;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Avatar::Exists", e);
        return false;
    }
}

void CStorage_Avatar::ClearAll() {
    if (!m_open) return;
    try {
        DbHelper::Exec(m_main, u"DELETE FROM Avatar");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Avatar::ClearAll", e);
    }
}

// ---- the queue

void CStorage_Avatar::QueueSet(const CString& id, const CString& version, Bytes bytes, ReplyFn done,
                               AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The queue takes ownership of the raw context pointer, so the caller must not free it. An id
    // queued twice stays twice; Flush writes in queue order, so the later version wins.
    m_queue.push_back(Item{id, version, std::move(bytes), done, std::unique_ptr<AsyContext>(context)});
}

void CStorage_Avatar::OnLogin() {
    // Ticks every 2000 ms until StopTimer; an item thus waits about two seconds at most before it
    // is handed over.
    m_flushTimer.Arm(kFlushMs, TimerDelegate(this, &CStorage_Avatar::OnTick), nullptr, ITimer::kForever);
}

void CStorage_Avatar::StopTimer() {
    m_flushTimer.Disarm();
}

void CStorage_Avatar::OnLogout(int) {
    StopTimer();
    m_queue.clear();  // unflushed writes are dropped with their contexts
}

void CStorage_Avatar::Flush() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // An idle tick posts no work to the store thread.
    if (m_queue.empty()) return;
    auto context = std::make_unique<FlushContext>();
    context->items = std::move(m_queue);
    // A moved-from vector has no promised contents, so it is emptied explicitly before QueueSet
    // uses it again.
    m_queue.clear();
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [this](FlushContext& c) {
            const std::uint64_t start = GetTickCount64();
            // The completion step still runs: each item keeps written as false and its caller gets
            // -1.
            if (!m_open) return;
            CppSQLite3DB& db = Current();
            try {
                // One transaction makes the batch all or nothing and spares a commit per image.
                DbHelper::Transaction transaction(db);
                for (Item& item : c.items) {
                    CppSQLite3Statement insert = db.compileStatement(u"INSERT OR REPLACE INTO Avatar VALUES(?, ?, ?)");
                    insert.bind(1, item.id);
                    insert.bind(2, item.version);
                    insert.bindBlob(3, item.bytes.data(), static_cast<int>(item.bytes.size()));
                    insert.execDML();
                }
                transaction.Commit();
                // Set only after the commit. If the third of five inserts throws, all five stay
                // false and all five callers get -1, even the two whose inserts had run.
                for (Item& item : c.items) item.written = true;
            } catch (const CppSQLite3Exception& e) {
                // The transaction is rolled back: none of the items was written.
                DbHelper::DumpSqliteError(u"CStorage_Avatar::FlushDelay", e);
            }
            // Swapping with an empty vector gives the image memory back at once, which clear()
            // need not do. Only the id, the flag and the reply data are needed from here on, and
            // this runs after a failed batch too.
            for (Item& item : c.items) Bytes().swap(item.bytes);
            c.elapsedMs = static_cast<int>(GetTickCount64() - start);
        },
        LogicalThread::UI,
        [this](FlushContext& c) {
            for (Item& item : c.items) {
                AvatarSaveResult result{item.written ? 0 : -1, item.id};
                // The item gives up its context here, so its destructor will not free it. The
                // result is a local variable, so its pointer is good only during the call.
                CompleteRequest(item.done, item.context.release(), &result);
                // Comes after the requester's own reply, and only for items that were really
                // stored.
                if (item.written) AvatarSaved.Emit(item.id);
            }
            KLOG_INFO(kStorageAvatarTag, u"Done Flush Avatar Count:%d  Cost:%d", static_cast<int>(c.items.size()),
                      c.elapsedMs);
        });
}
