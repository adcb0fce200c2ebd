#pragma once
// File.db in the signed-in user's data folder (see IFileStorage). The main connection serves only
// Open, Close and ClearAll on the user-interface thread; the worker connection lives on the store's
// thread (8), is opened there after Open and serves every request, so no connection is shared between
// threads. Every value goes into SQL as a bound parameter; SQLite errors are logged and answered -1.
#include "Module/File/IFileStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "SQLite/CppSQLite3DB.h"

class ITrdDispatch;

class FileStorage : public IFileStorage, public IDb, public ModuleImpl<FileStorage> {
public:
    FileStorage() = default;
    ~FileStorage() override;

    // IModule: registers with the database manager when there is one; finds the dispatcher.
    void Load() override;

    // IDb (user-interface thread). Open creates or upgrades the FileInfo table, then has the store's
    // thread open the worker connection; requests made before that answer -1.
    int Open() override;
    void Close() override;
    // Deletes every record.
    void ClearAll() override;
    CString GetName() override { return u"FileStorage"; }

    // IFileStorage
    int GetFile(const std::vector<CString>& ids, FileListCallback completion, AsyContext* context) override;
    int SetFile(const FileInfo& file, Callback completion, AsyContext* context) override;
    int DelFile(const CString& id, Callback completion, AsyContext* context) override;
    int ClearFile(Callback completion, AsyContext* context) override;
    int GetFilesByDigest(const CString& digest, FileListCallback completion, AsyContext* context) override;
    int GetOldFile(const std::vector<CString>& ids, OldFileListCallback completion, AsyContext* context) override;

private:
    // What the worker connection opens with, read on the user-interface thread.
    struct Account {
        CString fileDb;
        CString oldStore;  // FileTransfer.db
        CString key;
    };

    // Creates the table or brings an older layout up to date (main connection).
    void PrepareTable();
    void OpenWorker(const Account& account);  // store thread
    void CloseWorker();                       // store thread
    // work(worker connection) on the store thread; -1 while the worker is closed or when SQLite fails.
    template <class Work>
    int OnWorker(const char16_t* function, Work&& work);

    ITrdDispatch* m_dispatcher = nullptr;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    // Store thread only.
    bool m_workerOpen = false;
    CppSQLite3DB m_worker;
    Account m_workerAccount;
};
