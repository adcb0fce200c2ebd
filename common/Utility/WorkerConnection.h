#pragma once
// A store's work connection: one SQLite connection confined to one worker thread (the stores' thread 3,
// or a store's own), opened and closed there by tasks that the user-interface thread posts, and used only
// by work running there. Tasks posted to a thread run in posting order, so a request posted after
// PostOpen finds the connection open (or its opening failed), and one posted after PostClose finds it
// closed. SQLite failures stop here: they are logged and answered -1.
#include <functional>

#include "Module/Service/ThreadCheck.h"
#include "SQLite/CppSQLite3DB.h"
#include "SQLite/CppSQLite3Exception.h"
#include "base/CString.h"
#include "common/Utility/DbHelper.h"

class ITrdDispatch;

class WorkerConnection {
public:
    // `thread`: the logical thread the connection lives on; `tag`: the store's log tag; `afterOpen`: a
    // statement run on each opening (a PRAGMA of the connection), or null.
    WorkerConnection(int thread, const char* tag, const char16_t* afterOpen = nullptr)
        : m_thread(thread), m_tag(tag), m_afterOpen(afterOpen) {}
    WorkerConnection(const WorkerConnection&) = delete;
    WorkerConnection& operator=(const WorkerConnection&) = delete;

    // A store's opening (the stores' or the user-interface thread): has the worker thread open `path`
    // with `key`. False when the dispatcher refused the task (nothing is opened then). A connection of
    // the stores' thread opens at once on a thread that opens the stores while that thread waits for them
    // (StoreOpeningScope): work posted after it finds it open.
    bool PostOpen(ITrdDispatch* dispatcher, const CString& path, const CString& key);
    // User-interface thread: has the worker thread close the connection; closes it at once when the
    // thread is gone (nothing else uses it then).
    void PostClose(ITrdDispatch* dispatcher);
    // A store's opening (the stores' or the user-interface thread). Opens the store's `main` connection at `path` with `key`,
    // runs prepare(main) there (the tables created or brought up to date; it may throw), then PostOpen.
    // Logs "open main thread database success" or "... fail" (SQLite errors with `function`); on failure
    // `main` is closed and the result is false.
    bool OpenWithMain(CppSQLite3DB& main, ITrdDispatch* dispatcher, const CString& path, const CString& key,
                      const char16_t* function, const std::function<void(CppSQLite3DB&)>& prepare);

    // Worker thread: work(connection) while it is open, then 0; -1 while it is closed or when SQLite
    // fails (logged with `function`).
    template <class Work>
    int Run(const char16_t* function, Work&& work) {
        KX_DCHECK_ON_THREAD(m_thread);
        if (!m_open) return -1;
        try {
            work(m_db);
            return 0;
        } catch (const CppSQLite3Exception& e) {
            DbHelper::DumpSqliteError(function, e);
            return -1;
        }
    }

private:
    void Open(const CString& path, const CString& key);  // worker thread, or in its stead (OpensHere)
    bool OpensHere() const;
    void Close();                                        // worker thread

    const int m_thread;
    const char* const m_tag;
    const char16_t* const m_afterOpen;
    // Worker thread only.
    bool m_open = false;
    CppSQLite3DB m_db;
};
