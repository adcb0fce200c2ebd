#pragma once
// Notify.db in the signed-in user's data folder, keyed with the account's database key (see
// IStorage_Notify). The main connection serves Open, Close and ClearAll on the user-interface thread; the
// work connection lives on the stores' thread (3) and serves GetAll and Set, so no connection is shared
// between threads. Ids reach SQLite only as bound parameters.
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/Storage_/IStorage_Notify.h"
#include "SQLite/CppSQLite3DB.h"
#include "common/Utility/WorkerConnection.h"

class CStorage_Notify : public IStorage_Notify, public IDb, public ModuleImpl<CStorage_Notify> {
public:
    static constexpr const char16_t* kFileName = u"Notify.db";

    CStorage_Notify() = default;
    ~CStorage_Notify() override;

    // IModule: registers with the database manager when there is one; finds the dispatcher.
    void Load() override;

    // IDb (user-interface thread; Open also on the stores' thread). Open creates the table when the file
    // has none, has the stores' thread open the work connection and emits Opened on the user-interface
    // thread; 0 when the file does not open with the account's key.
    int Open() override;
    void Close() override;
    // Deletes every row.
    void ClearAll() override;
    CString GetName() override { return u"CStorage_Notify"; }

    // IStorage_Notify (stores' thread)
    void GetAll(std::map<CString, int>& types) override;
    int Set(const CString& id, int type) override;

private:
    ITrdDispatch* m_dispatcher = nullptr;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    WorkerConnection m_worker{LogicalThread::Store, "NotifyStorage"};
};
