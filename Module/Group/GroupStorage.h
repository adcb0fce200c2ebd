#pragma once
// Group.db in the signed-in user's data folder (see IGroupStorage): the tables ChatRoom (17 columns;
// the layouts of 13, 14 and 15 columns of earlier versions are brought up to date on opening, in one
// transaction) and SyncedGroup. The main connection serves Open, Close and ClearAll on the
// user-interface thread; the work connection lives on the stores' thread (3), is opened there after Open
// and serves every request, so no connection is shared between threads.
#include "Module/Group/IGroupStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "SQLite/CppSQLite3DB.h"
#include "common/Utility/WorkerConnection.h"

class GroupStorage : public IGroupStorage, public IDb, public ModuleImpl<GroupStorage> {
public:
    GroupStorage() = default;
    ~GroupStorage() override;

    // IModule: registers with the database manager when there is one; finds the dispatcher.
    void Load() override;

    // IDb (user-interface thread). Open creates the tables or adds the columns of newer layouts, then has
    // the stores' thread open the work connection; requests made before that answer -1.
    int Open() override;
    void Close() override;
    // Deletes every row of both tables.
    void ClearAll() override;
    CString GetName() override { return u"GroupStorage"; }

    // IGroupStorage
    int GetGroups(Callback<GroupsResult> done, AsyContext* context) override;
    int SetGroups(std::vector<GroupInfo> groups, Done done, AsyContext* context) override;
    int DelGroups(std::vector<CString> ids, Done done, AsyContext* context) override;
    int GetSyncedGroups(Callback<IdsResult> done, AsyContext* context) override;
    int SetSyncedGroups(std::vector<CString> ids, Done done, AsyContext* context) override;
    int DelSyncedGroups(std::vector<CString> ids, Done done, AsyContext* context) override;

private:
    // "DELETE FROM <table> WHERE Id IN (...)" over the ids, in one transaction.
    int Delete(const char16_t* function, const char16_t* table, std::vector<CString> ids, Done done,
               AsyContext* context);

    ITrdDispatch* m_dispatcher = nullptr;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    WorkerConnection m_worker{LogicalThread::Store, "group"};
};
