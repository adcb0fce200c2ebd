/*
 * Opens a store's database twice: the main connection on the calling thread, then the work
 * connection through a posted task. Open and Close maintain m_open, which Run tests before each
 * piece of work, so a failed opening shows up there and not in the caller of PostOpen.
 */
#include "common/Utility/WorkerConnection.h"

#include "Module/Service/DispatchTask.h"
#include "base/Logger.h"

bool WorkerConnection::PostOpen(ITrdDispatch* dispatcher, const CString& path, const CString& key) {
    KX_DCHECK_STORE_OPENING();
    if (OpensHere()) {  // the stores' thread waits for this opening: its connection opens here
        Open(path, key);
        return true;
    }
    // The task copies path and key but holds a bare this, so the object must outlive it. True
    // means only that the task was accepted.
    if (DispatchTask(dispatcher, m_thread, [this, path, key] { Open(path, key); })) return true;
    KLOG_ERROR(m_tag, u"open work thread database fail");
    return false;
}

void WorkerConnection::PostClose(ITrdDispatch* dispatcher) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!DispatchTask(dispatcher, m_thread, [this] { Close(); })) Close();
}

bool WorkerConnection::OpenWithMain(CppSQLite3DB& main, ITrdDispatch* dispatcher, const CString& path,
                                    const CString& key, const char16_t* function,
                                    const std::function<void(CppSQLite3DB&)>& prepare) {
    KX_DCHECK_STORE_OPENING();
    try {
        main.close();
        // The key's size is given in bytes, two for each UTF-16 unit: 16 units make 32.
        if (!main.doOpen(path, key.GetString(), key.GetLength() * 2)) {
            KLOG_ERROR(m_tag, u"open main thread database fail");
            return false;
        }
        // Runs before PostOpen, so the work connection finds the tables ready.
        prepare(main);
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(function, e);
        KLOG_ERROR(m_tag, u"open main thread database fail");
        main.close();
        return false;
    }
    if (!PostOpen(dispatcher, path, key)) {
        main.close();
        return false;
    }
    KLOG_INFO(m_tag, u"open main thread database success");
    return true;
}

bool WorkerConnection::OpensHere() const { return m_thread == LogicalThread::Store && IsStoreOpeningThread(); }

void WorkerConnection::Open(const CString& path, const CString& key) {
    KX_DCHECK(OpensHere() || IsOnLogicalThread(m_thread), "a work connection opens on its thread");
    // Cleared first, so Run answers -1 after any failure below.
    m_open = false;
    try {
        m_db.close();
        if (m_db.doOpen(path, key.GetString(), key.GetLength() * 2)) {
            if (m_afterOpen) DbHelper::Exec(m_db, m_afterOpen);
            // Set only once the afterOpen statement has passed.
            m_open = true;
            KLOG_INFO(m_tag, u"open work thread database success");
            return;
        }
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"WorkerConnection::Open", e);
    }
    KLOG_ERROR(m_tag, u"open work thread database fail");
}

void WorkerConnection::Close() {
    m_open = false;
    m_db.close();
}
