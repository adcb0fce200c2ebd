#pragma once
// The older avatar store (see IStorage_Avatar). Registered with the databases manager, but its Open
// succeeds without opening anything; Attach opens the table at a path (nothing in the client calls it; it
// is how the statements and the flush are exercised). Values reach SQLite only as bound parameters.
#include <memory>
#include <vector>

#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Service/Storage_/IStorage_Avatar.h"
#include "SQLite/CppSQLite3DB.h"

class ICtrl_UserSession;
class IDbManager;
class ITrdDispatch;
struct TimerTick;

class CStorage_Avatar : public IStorage_Avatar, public IDb, public ModuleImpl<CStorage_Avatar> {
public:
    static constexpr int kFlushMs = 2000;

    CStorage_Avatar() = default;
    ~CStorage_Avatar() override;

    // IModule: follows login (the flush timer starts) and logout (it stops, the queue is dropped);
    // registers with the databases manager.
    void Load() override;
    void Clear() override;

    // IDb
    int Open() override { return 1; }
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"CStorage_Avatar"; }

    bool Attach(const CString& path, const CString& key);
    std::size_t Queued() const { return m_queue.size(); }
    // The timer's tick: hands the queue to the stores' thread.
    void Flush();

    // IStorage_Avatar
    bool GetVersion(const CString& id, CString& version) override;
    bool GetContent(const CString& id, Bytes& bytes) override;
    bool Write(const CString& id, const CString& version, const Bytes& bytes, bool emit) override;
    void QueueSet(const CString& id, const CString& version, Bytes bytes, ReplyFn done, AsyContext* context) override;
    void Delete(const CString& id) override;
    bool Exists(const CString& id) override;

    struct Item {
        CString id;
        CString version;
        Bytes bytes;
        ReplyFn done;
        std::unique_ptr<AsyContext> context;
        bool written = false;
    };

private:
    class FlushContext;

    CppSQLite3DB& Current();
    void OnLogin();
    void OnLogout(int);
    void OnTick(AsyContext*, TimerTick*) { Flush(); }
    void StopTimer();

    ICtrl_UserSession* m_session = nullptr;
    IDbManager* m_dbManager = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    OwnedTimer m_flushTimer;
    bool m_open = false;
    CppSQLite3DB m_main;
    CppSQLite3DB m_work;
    std::vector<Item> m_queue;
};
