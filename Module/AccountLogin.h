#pragma once
// Turns a typed account and password into a signed-in XMPP connection: finds a service address that
// answers, asks that server which account the typed name stands for, refuses an account that another
// client on this computer holds, reads the server address configuration and signs in through the XMPP
// door, retrying a few times with growing pauses. A reconnection repeats the address search, the
// configuration and the sign-in. Every attempt ends with exactly one Result (ICtrl_UserSession::LoginResult).
//
// Held and driven by the session controller alone, on the user-interface thread. The address search and
// the account query are HTTPS requests (up to 1 s per address, 5 s for the query) that run on a temporary
// thread, one job at a time; their answers come back to the user-interface thread, which alone writes the
// account record and goes on with the attempt, unless the attempt has ended meanwhile. The rest follows as
// replies, connection reports and timer ticks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Module/Service/ConfigRecords.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Service/UserSessionRecords.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/Signal.h"
#include "platform/win32/Win32Types.h"

class IConfigCtrl;
class IJsonRpc;
class IProto_UserSession;
class ITrdDispatch;
class IVizClient;
struct TimerTick;

class AccountLogin {
public:
    static constexpr int kProbeTimeoutMs = 1000;
    // XMPP sign-in attempts counted since the last user-started login passed its checks; a retry is made
    // only below this count.
    static constexpr int kMaxTries = 3;
    // The pause before the first retry of an attempt; it doubles for each further retry, up to the cap.
    static constexpr int kFirstRetryDelayMs = 1000;
    static constexpr int kMaxRetryDelayMs = 8000;

    // The result code of an attempt (ICtrl_UserSession::LoginResult), after the attempt has ended.
    Signal<int> Result;

    // Looks up the XMPP door, the session protocol, the JSON-RPC client, the configuration controller and
    // the timer service.
    AccountLogin();
    ~AccountLogin();
    AccountLogin(const AccountLogin&) = delete;
    AccountLogin& operator=(const AccountLogin&) = delete;

    // A user-started login; ignored while an attempt runs. Returns at once: the address search and the
    // account query follow on a temporary thread, and their failures are reported once they have answered.
    void Login(const CString& typedAccount, const CString& password);
    // A reconnection: the address search, the configuration and the sign-in again; ignored while an
    // attempt runs.
    void Reconnect();
    // The XMPP door's reports, forwarded by the controller.
    void OnConnect(const CString& fullJid);
    void OnDisconnect(int libraryCode);
    // Ends a running attempt at once with result 1 (closed by the client); a sign-in under way is logged
    // out. Late replies of the attempt are ignored; its HTTPS steps not yet sent are not sent.
    void Cancel();
    // Forgets the typed account and the password and releases the account lock (a logout).
    void Forget();

    // The inner and the outer service address: the session's address list (empty hosts and repeats left
    // out) and the JSON-RPC client's two URLs.
    void SetJsonRpcUrls(const CString& innerHost, int innerPort, const CString& outerHost, int outerPort);
    // Probes the listed addresses in order with an empty POST, on a temporary thread; the first that
    // answers 2xx becomes the chosen and the run address when the answer is back (both kept when none
    // answers). After a job under way, as every job of HTTPS steps.
    void UpdateRunAddr();
    // Runs `searched` once no job of HTTPS steps runs or waits (at once when none does); dropped with this.
    void WhenSearched(std::function<void()> searched);
    // True when another handle (another client on this computer) holds the account's lock.
    static bool IsAccountLoggedIn(const CString& account);
    // The name of the account's lock: the program's own prefix and the account.
    static CString LockName(const CString& account);

    bool IsBusy() const { return m_phase != Phase::Idle; }
    bool IsReconnecting() const { return m_reconnecting; }
    int TryCount() const { return m_tries; }
    bool HoldsAccountLock() const { return m_lock != nullptr; }
    const CString& TypedAccount() const { return m_typedAccount; }
    const CString& Account() const { return m_account; }
    const CString& Password() const { return m_password; }
    const CString& BareJid() const { return m_bareJid; }
    const CString& User() const { return m_user; }
    const CString& Domain() const { return m_domain; }
    const CString& Resource() const { return m_resource; }

private:
    enum class Phase { Idle, Querying, WaitingConfig, SigningIn, RetryWait };
    // What a job of HTTPS steps is for: the address search alone, or the one of an attempt (a login's
    // followed by the account query).
    enum class Job { Probe, Login, Reconnect };
    struct Queued {
        Job job;
        std::intptr_t attempt;  // 0 for the address search alone
        CString password;       // a login's
    };
    struct Lookup;

    // Sends the job's steps, or queues it behind the one under way (then a newer job replaces a queued
    // one, except that a queued attempt's job, which searches the addresses itself, stays).
    void StartLookup(Queued job);
    void LaunchLookup(Queued job);
    // On a temporary thread: touches nothing but the job.
    static void RunLookup(Lookup& lookup);
    static void GetAccount(Lookup& lookup);
    // Back on this thread.
    void OnLookupDone(Lookup& lookup);
    void CheckAccount(const AccountLookupResult& result, const CString& password);
    void GetServerAddrCfg();
    void DoneGetServerAddrCfg(AsyContext* context, void* reply);
    bool TryOnce();
    void ScheduleRetry();
    void OnRetryTimer(AsyContext* data, TimerTick* tick);
    void Retry();
    // Ends the attempt: idle, late replies void, then the result.
    void Finish(int code);
    void TakeAccountLock();

    IVizClient* m_viz = nullptr;
    IProto_UserSession* m_proto = nullptr;
    IJsonRpc* m_rpc = nullptr;
    IConfigCtrl* m_config = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;

    Phase m_phase = Phase::Idle;
    bool m_reconnecting = false;
    int m_tries = 0;    // sign-in attempts since the last user-started login passed its checks
    int m_retries = 0;  // retries within the running attempt (their pauses grow)
    OwnedTimer m_retryTimer;
    std::intptr_t m_attempt = 0;  // numbers the attempts; a reply of an earlier one is void
    CString m_typedAccount, m_account, m_password;
    CString m_bareJid, m_user, m_domain, m_resource;
    HANDLE m_lock = nullptr;

    // The job of HTTPS steps under way: its flag tells the worker to send nothing more; null when none.
    std::shared_ptr<std::atomic<bool>> m_lookup;
    std::intptr_t m_lookupAttempt = 0;  // the attempt of the job under way, 0 for the address search alone
    std::optional<Queued> m_nextLookup;
    std::vector<std::function<void()>> m_searchedWaiters;
    std::shared_ptr<AccountLogin*> m_life = std::make_shared<AccountLogin*>(this);  // answers find it while it lives
};
