#pragma once
// Turns a typed account and password into a signed-in XMPP connection: finds a service address that
// answers, asks that server which account the typed name stands for, refuses an account that another
// client on this computer holds, reads the server address configuration and signs in through the XMPP
// door, retrying a few times with growing pauses. A reconnection repeats the address search, the
// configuration and the sign-in. Every attempt ends with exactly one Result (ICtrl_UserSession::LoginResult).
//
// Held and driven by the session controller alone, on the user-interface thread. The address search and
// the account query are synchronous HTTPS requests on that thread (up to 1 s per address, 5 s for the
// query); the rest follows as replies, connection reports and timer ticks.
#include <cstdint>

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

    // A user-started login; ignored while an attempt runs. Failures found before the configuration
    // request are reported before it returns.
    void Login(const CString& typedAccount, const CString& password);
    // A reconnection: the address search, the configuration and the sign-in again; ignored while an
    // attempt runs.
    void Reconnect();
    // The XMPP door's reports, forwarded by the controller.
    void OnConnect(const CString& fullJid);
    void OnDisconnect(int libraryCode);
    // Ends a running attempt at once with result 1 (closed by the client); a sign-in under way is logged
    // out. Late replies of the attempt are ignored.
    void Cancel();
    // Forgets the typed account and the password and releases the account lock (a logout).
    void Forget();

    // The inner and the outer service address: the session's address list (empty hosts and repeats left
    // out) and the JSON-RPC client's two URLs.
    void SetJsonRpcUrls(const CString& innerHost, int innerPort, const CString& outerHost, int outerPort);
    // Probes the listed addresses in order with an empty POST; the first that answers 2xx becomes the
    // chosen and the run address. False (both kept) when none answers.
    bool UpdateRunAddr();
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

    void GetAccount(const CString& typedAccount, AccountLookupResult& result);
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

    Phase m_phase = Phase::Idle;
    bool m_reconnecting = false;
    int m_tries = 0;    // sign-in attempts since the last user-started login passed its checks
    int m_retries = 0;  // retries within the running attempt (their pauses grow)
    OwnedTimer m_retryTimer;
    std::intptr_t m_attempt = 0;  // numbers the attempts; a reply of an earlier one is void
    CString m_typedAccount, m_account, m_password;
    CString m_bareJid, m_user, m_domain, m_resource;
    HANDLE m_lock = nullptr;
};
