#pragma once
// Avatar.db in the signed-in user's data folder (see IAvatarStorage): the one table AvatarInfo(Id, Url).
// The main connection serves Open, Close and ClearAll on the user-interface thread; the work connection
// lives on the avatar store's thread (9), is opened there after Open and serves every request.
#include "Module/Avatar/IAvatarStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "SQLite/CppSQLite3DB.h"
#include "common/Utility/WorkerConnection.h"

class AvatarStorage : public IAvatarStorage, public IDb, public ModuleImpl<AvatarStorage> {
public:
    AvatarStorage() = default;
    ~AvatarStorage() override;

    // IModule: registers with the database manager when there is one; finds the dispatcher.
    void Load() override;

    // IDb (user-interface thread). Open creates the table when it is missing, then has the store's
    // thread open the work connection; requests made before that answer -1.
    int Open() override;
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"AvatarStorage"; }

    // IAvatarStorage
    int Get(Callback<UrlsResult> done, AsyContext* context) override;
    int Set(std::vector<AvatarUrl> rows, Done done, AsyContext* context) override;
    int Del(std::vector<CString> ids, Done done, AsyContext* context) override;

private:
    ITrdDispatch* m_dispatcher = nullptr;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    WorkerConnection m_worker{LogicalThread::AvatarDb, "avatar"};
};
