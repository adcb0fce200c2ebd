#pragma once
// The databases manager: collects the stores as they load, asks the server for the database key as a
// level-0 login task after every login, keeps it in the session data and opens every store, side by side
// on threads of their own (each derives its file's key), reading their results in registration order: the
// first store of the list that failed logs the user out (reason 4). A logout closes them all,
// in the user-interface thread's next turn (after every handler of the logout); a reconnection leaves
// them as they are. User-interface thread, but for the opening of the stores after
// the key came: that runs on the stores' thread (3), so that the files' key derivation and table checks
// keep the user-interface thread free; each store that opened is announced (StoreOpened) on the
// user-interface thread while the others still open, Opened follows once every store opened, then the
// level-0 task ends. One opening at a time: a logout during it closes the stores when it
// ends, and a key that comes meanwhile opens them after it. Without a stores' thread they open at once.
//
// The key never reaches the log: at most a short fingerprint of it. A key request that fails, or a reply
// that does not carry the key, opens nothing and logs the user out with reason 4 as a failed store does;
// when it failed because the connection went, the reconnection's run asks again (a reconnection after
// the stores opened asks nothing).
#include <cstdint>
#include <vector>

#include "Module/Service/IDb.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/IModule.h"
#include "base/AsyContext.h"

class ICtrl_UserSession;

class DbManager : public IDbManager, public IDb, public ModuleImpl<DbManager> {
public:
    static constexpr const char16_t* kKeyProperty = u"client.secretKey";

    DbManager() = default;
    ~DbManager() override;

    // IDbManager
    void Register(IDb* store) override;
    void Unregister(IDb* store) override;
    IDb* AsDb() override { return this; }
    // Also IDb::ClearAll: every store's ClearAll, in list order.
    void ClearAll() override;

    // IDb: every store, here and now (Open opens them side by side; the rest in list order). Open logs the
    // user out when a store failed, naming the first of the list.
    int Open() override;
    void Close() override;
    CString GetName() override { return u"DbManager"; }

    // IModule: finds the session controller, follows its logout, registers the key task at level 0.
    void Load() override;

    const std::vector<IDb*>& Stores() const { return m_stores; }
    // Eight hex digits of the key's SHA-256: enough to tell two keys apart in a log, nothing to open with.
    static CString Fingerprint(const CString& key);

private:
    void OnLoginTask(std::intptr_t argument, int* reserved);
    void OnGotDbkey(AsyContext* context, void* reply);
    void OnLogout(int reason);
    void Fail(const char16_t* why);
    // Stores the key in the session data and opens the stores on the stores' thread.
    void StartOpening(const CString& key);
    // Every store, side by side; false when one failed, the name of the first of the list in `failed`.
    // On the stores' thread each store that opened is announced (StoreOpened) for `run` meanwhile.
    bool OpenStores(CString& failed, std::intptr_t run = 0);
    // User-interface thread: StoreOpened for the store when the opening of `run` still goes on.
    void AnnounceOpened(std::intptr_t run, IDb* store);
    // User-interface thread, after the opening of `run`.
    void OnStoresOpened(std::intptr_t run, bool opened, const CString& failed);

    ICtrl_UserSession* m_session = nullptr;
    std::vector<IDb*> m_stores;  // not owned, in registration order
    int m_task = -1;
    bool m_opened = false;  // from the stores' opening to the logout
    bool m_opening = false;  // while the stores' thread opens them
    // A key that came during an opening, for run m_heldRun (0: none).
    CString m_heldKey;
    std::intptr_t m_heldRun = 0;
    // Counts key requests and logouts: a reply that finds another number is late and is dropped.
    std::intptr_t m_run = 0;
};
