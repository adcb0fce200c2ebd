#pragma once
// emoticon.db in the signed-in user's data folder (see IEmoticonStorage), encrypted with the account's
// database key: EmoticonVersion(Id, Version), EmoticonPackage(Id, Version, CreationDate, Size, Url) and
// EmoticonCollection(Id, Version, Name, Size, Digest, Url, MineType, isHighQuality, OrderId). The main
// connection serves Open, Close and ClearAll on the user-interface thread; the work connection lives on
// the stores' thread (3), is opened there after Open and serves every request.
#include <functional>

#include "Module/Emoticon/IEmoticonStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "SQLite/CppSQLite3DB.h"
#include "common/Utility/WorkerConnection.h"


class EmoticonStorage : public IEmoticonStorage, public IDb, public ModuleImpl<EmoticonStorage> {
public:
    EmoticonStorage() = default;
    ~EmoticonStorage() override;

    // IModule: registers with the database manager when there is one; finds the dispatcher.
    void Load() override;

    // IDb (user-interface thread). Open creates the missing tables, then has the stores' thread open the
    // work connection; requests made before that answer -1.
    int Open() override;
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"EmoticonStorage"; }

    // IEmoticonStorage
    void GetVersions(Callback<VersionsResult> done, AsyContext* context) override;
    void SetVersions(std::vector<EmoticonVersionEntry> rows, Done done, AsyContext* context) override;
    void DelVersions(std::vector<CString> ids, Done done, AsyContext* context) override;
    void GetPackages(Callback<PackagesResult> done, AsyContext* context) override;
    void SetPackages(std::vector<EmoticonPackageInfo> rows, Done done, AsyContext* context) override;
    void DelPackages(std::vector<CString> ids, Done done, AsyContext* context) override;
    void GetCollections(Callback<CollectionsResult> done, AsyContext* context) override;
    void SetCollections(std::vector<EmoticonCollection> rows, Done done, AsyContext* context) override;
    void DelCollections(std::vector<CString> ids, Done done, AsyContext* context) override;

private:
    template <class Row>
    void Read(const char16_t* function, const char16_t* query, Row (*read)(CppSQLite3Query&),
              Callback<RowsResult<Row>> done, AsyContext* context);
    template <class Row>
    void Write(const char16_t* function, const char16_t* statement,
               void (*bind)(CppSQLite3Statement&, const Row&), std::vector<Row> rows, Done done,
               AsyContext* context);
    void Delete(const char16_t* function, const char16_t* table, std::vector<CString> ids, Done done,
                AsyContext* context);

    ITrdDispatch* m_dispatcher = nullptr;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    WorkerConnection m_worker{LogicalThread::Store, "emoticon"};
};
