#pragma once
// FileTransfer.db in the signed-in user's data folder: the store of the older file stack (see
// IStorage_FileTransfer). Two connections: the user-interface thread's, and the worker connection that
// every other thread uses (the store thread 3 for the posted requests). Each connection is used under
// its own lock, so a caller on an unexpected thread waits instead of sharing a statement. Every value
// goes into SQL as a bound parameter; SQLite errors are logged and answered as failures.
#include <atomic>
#include <mutex>

#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Storage_/IStorage_FileTransfer.h"
#include "SQLite/CppSQLite3DB.h"

class ICtrl_UserSession;
class ITrdDispatch;

class CStorage_FileTransfer : public IStorage_FileTransfer, public IDb, public ModuleImpl<CStorage_FileTransfer> {
public:
    CStorage_FileTransfer() = default;
    ~CStorage_FileTransfer() override;

    // IModule: finds the dispatcher and registers with the database manager when there is one.
    void Load() override;

    // IDb (user-interface thread). Open creates the missing tables and brings an older FileTransfer
    // table up to date; 0 when the file does not open with the account's key.
    int Open() override;
    void Close() override;
    // Drops every table; the next Open creates them again.
    void ClearAll() override;
    CString GetName() override { return u"CStorage_FileTransfer"; }

    // IStorage_FileTransfer
    int InsertFileInfo(const TransferTask& task) override;
    void UpdateUserData(const CString& id, const CString& data) override;
    int LoadFileInfos(std::vector<TransferTask>& tasks) override;
    void DeleteFileInfo(const CString& id) override;
    int GetFile(const CString& id, std::unique_ptr<FTRAN::BaseFile>& file) override;
    int GetFileAsync(const CString& id, FileCallback completion, AsyContext* context) override;
    int SetFile(const FTRAN::BaseFile& file) override;
    int SetFileAsync(const FTRAN::BaseFile& file, CodeCallback completion, AsyContext* context) override;
    int GetTransfers(std::vector<StoredTransfer>& transfers) override;
    int SetTransfer(const FTRAN::ChatFileTransfer& transfer) override;
    int SetTransferAsync(const FTRAN::ChatFileTransfer& transfer, CodeCallback completion,
                         AsyContext* context) override;
    int DelTransfer(const CString& transferId) override;
    int DelTransferAsync(const CString& transferId, CodeCallback completion, AsyContext* context) override;
    int SetIdRelationship(const IdRelation& relation) override;
    int GetIdRelationship(const CString& fileId, IdRelation& relation) override;
    int DelIdRelationship(const CString& fileId) override;

private:
    struct Connection {
        std::mutex lock;
        CppSQLite3DB db;
    };

    // The user-interface thread's connection there, the worker connection elsewhere.
    Connection& ForCallingThread();
    // work(db) on the calling thread's connection while the store is open; `failure` when closed or
    // when SQLite fails (logged with the function's name).
    template <class Work>
    int Run(const char16_t* function, int failure, Work&& work);

    std::atomic<int> m_open{0};
    Connection m_main;
    Connection m_worker;
    CString m_ownBareJid;  // of the account that opened the store; written under both locks
    ITrdDispatch* m_dispatcher = nullptr;
    ICtrl_UserSession* m_session = nullptr;  // looked up (so created) when the store loads
};
