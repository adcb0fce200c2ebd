#pragma once
// LocalContacts.db in the signed-in user's data folder (see ILocalContactsStorage): the table Contacts.
// The main connection serves Open, Close and ClearAll on the user-interface thread; the work connection
// lives on the stores' thread (3) and serves every request.
#include "Module/LocalContacts/ILocalContactsStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "SQLite/CppSQLite3DB.h"
#include "common/Utility/WorkerConnection.h"

class LocalContactsStorage : public ILocalContactsStorage, public IDb, public ModuleImpl<LocalContactsStorage> {
public:
    LocalContactsStorage() = default;
    ~LocalContactsStorage() override;

    void Load() override;

    // IDb
    int Open() override;
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"LocalContactsStorage"; }

    // ILocalContactsStorage
    int Get(Callback<ContactsResult> done, AsyContext* context) override;
    int Set(std::vector<LocalContact> contacts, Callback<Result> done, AsyContext* context) override;
    int Clear(Callback<Result> done, AsyContext* context) override;

private:
    ITrdDispatch* m_dispatcher = nullptr;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    WorkerConnection m_worker{LogicalThread::Store, "LocalContacts"};
};
