/*
 * Drives one sign-in attempt at a time as a state machine on the user-interface thread. The
 * blocking HTTPS requests go out in a job on a temporary thread; the job then returns here, where
 * its address is stored and the attempt goes on to the account checks, the configuration request
 * and the XMPP sign-in. The phase says which event is awaited, and the attempt number tells a
 * current reply from one of an ended attempt. Success, failure and cancellation meet in Finish,
 * which goes idle before it reports. The account lock outlives the attempt.
 */
#include "Module/AccountLogin.h"

#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Module/IJsonRpc.h"
#include "Module/IVizClient.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IProto_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Thread.h"

namespace {

constexpr const char* kAccountLoginTag = "AccountLogin";

}  // namespace

// A null module is dealt with where it is used: without m_proto a login ends as a network error,
// without m_config or m_viz as kLoginConfigFailed, and without m_rpc its URLs are not set.
AccountLogin::AccountLogin()
    : m_viz(GetModule<IVizClient>()),
      m_proto(GetModule<IProto_UserSession>()),
      m_rpc(GetModule<IJsonRpc>()),
      m_config(GetModule<IConfigCtrl>()),
      m_dispatcher(GetModule<ITrdDispatch>()) {}

// A worker may still be running here. It shares ownership of the flag, so the flag outlives this
// object, and m_life expires with the object, so the answer's weak pointer no longer locks.
AccountLogin::~AccountLogin() {
    if (m_lookup) m_lookup->store(true);  // its answer finds nobody: send nothing more
    if (m_lock) CloseHandle(m_lock);
}

// The HTTPS steps of one job and their outcome: filled on this thread, sent on a temporary one, read back
// here.
struct AccountLogin::Lookup {
    Job job = Job::Probe;
    std::intptr_t attempt = 0;
    std::vector<ServerAddr> addrs;  // the addresses to search, in order
    ServerAddr lastRun;             // the run address the query goes to when none answers
    CString typedAccount, password;
    IProto_UserSession* proto = nullptr;
    // The same flag as m_lookup: set on the user-interface thread, read by the worker between
    // requests, hence atomic.
    std::shared_ptr<std::atomic<bool>> abandoned;
    int answered = -1;  // the index of the address that answered
    AccountLookupResult result;
};

// ---- the user-started login

void AccountLogin::Login(const CString& typedAccount, const CString& password) {
    // The typed account and the attempt number must not change under a running attempt, so this
    // test comes before any write.
    if (IsBusy()) return;
    m_phase = Phase::Querying;
    m_reconnecting = false;
    ++m_attempt;
    m_typedAccount = typedAccount;
    StartLookup(Queued{Job::Login, m_attempt, password});
}

// The first matching test decides: a result with code 612 and an error text is reported as user
// not found, not as kLoginNoAccount. The lock test comes last because it needs the account name
// that the server returned.
void AccountLogin::CheckAccount(const AccountLookupResult& result, const CString& password) {
    if (result.networkError) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: Network Error");
        Finish(ICtrl_UserSession::kLoginNetworkError);
    } else if (result.errorCode == 612) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: user not found");
        Finish(ICtrl_UserSession::kLoginUserNotFound);
    } else if (!result.errorText.IsEmpty()) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: Get Teamora account failed (user account not exist)");
        Finish(ICtrl_UserSession::kLoginNoAccount);
    } else if (result.status == -1) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: HTTP Error obtain data results");
        Finish(ICtrl_UserSession::kLoginNoAnswer);
    } else if (IsAccountLoggedIn(result.account)) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: Login Account Is Logined");
        Finish(ICtrl_UserSession::kLoginAlreadySignedIn);
    } else {
        // Reached once all checks have passed. A login refused above leaves the previous account
        // and password, which a reconnection signs in with, as they were.
        m_tries = 0;
        m_retries = 0;
        m_account = result.account;
        m_password = password;
        KLOG_INFO(kAccountLoginTag, u"AccountLogin::Login: utils.client.getServerAddrConfig ");
        GetServerAddrCfg();
    }
}

// Resets m_retries, so the pauses start at 1 s again, but not m_tries. After a login that
// connected on its first try m_tries is 1; the reconnection's first try makes it 2, which leaves
// room for one retry below kMaxTries.
void AccountLogin::Reconnect() {
    if (IsBusy()) return;
    m_phase = Phase::Querying;
    m_reconnecting = true;
    m_retries = 0;
    ++m_attempt;
    StartLookup(Queued{Job::Reconnect, m_attempt, CString()});
}

// Attempt 0 marks a search that belongs to no attempt: Finish does not abandon it, and
// OnLookupDone stops after storing the address.
void AccountLogin::UpdateRunAddr() { StartLookup(Queued{Job::Probe, 0, CString()}); }

void AccountLogin::WhenSearched(std::function<void()> searched) {
    if (!m_lookup && !m_nextLookup) {
        searched();
        return;
    }
    // Kept until OnLookupDone finds that no further job was started.
    m_searchedWaiters.push_back(std::move(searched));
}

// ---- the address search and the account query, off this thread

void AccountLogin::StartLookup(Queued job) {
    if (!m_lookup) {
        LaunchLookup(std::move(job));
        return;
    }
    // A queued attempt searches the addresses as they are when it starts: a search alone adds nothing.
    if (job.job == Job::Probe && m_nextLookup && m_nextLookup->attempt == m_attempt && m_phase == Phase::Querying)
        return;
    // One slot is enough: each job searches the addresses itself, so a login that replaces a
    // waiting search also does that search's work.
    m_nextLookup = std::move(job);
}

void AccountLogin::LaunchLookup(Queued job) {
    auto lookup = std::make_unique<Lookup>();
    lookup->job = job.job;
    lookup->attempt = job.attempt;
    const UserAccountInfo& info = GetAccountInfo();
    // The job gets copies of the addresses, because the worker must not read the account record,
    // which this thread may change meanwhile.
    lookup->addrs = info.serverAddrs;
    lookup->lastRun = info.GetRunAddr();
    lookup->typedAccount = m_typedAccount;
    lookup->password = std::move(job.password);
    lookup->proto = m_proto;
    lookup->abandoned = std::make_shared<std::atomic<bool>>(false);

    // Set before the dispatch, so that a job asked for from now on is queued and Finish can reach
    // the flag.
    m_lookup = lookup->abandoned;
    m_lookupAttempt = job.attempt;
    const std::weak_ptr<AccountLogin*> life = m_life;
    if (DispatchTask(m_dispatcher, LogicalThread::Temporary, std::move(lookup), &AccountLogin::RunLookup,
                     LogicalThread::UI, [life](Lookup& done) {
                         if (auto self = life.lock()) (*self)->OnLookupDone(done);
                     })) {
        return;
    }
    // No thread: as if nothing had answered (nothing was sent).
    KLOG_ERROR(kAccountLoginTag, u"update run addr failure: no thread for the requests");
    // Runs the normal completion inside this call, so a login's Result can be emitted before Login
    // returns. A reconnection ignores networkError and goes on to the configuration with the run
    // address already known.
    Lookup failed;
    failed.job = job.job;
    failed.attempt = job.attempt;
    failed.result.networkError = 1;
    OnLookupDone(failed);
}

// Stops at the first address that answers. With two addresses, if the first gives no answer within
// 1000 ms and the second does, answered is 1 and the account query goes to addrs[1].
void AccountLogin::RunLookup(Lookup& lookup) {
    for (std::size_t i = 0; i < lookup.addrs.size() && lookup.answered < 0; ++i) {
        // A request already sent is not interrupted, so the flag is read before each one. The
        // abandoned job still returns through OnLookupDone, which starts the queued one.
        if (lookup.abandoned->load()) return;
        const ServerAddr& addr = lookup.addrs[i];
        const CString url = IProto_UserSession::JsonRpcUrl(addr.host, addr.port);
        KLOG_INFO(kAccountLoginTag, u"update run addr by jsonrpc : url = %s", url);
        CString body;
        Poco::Net::HTTPResponse response;
        if (HttpHelper::SendPosts(url, CString(), body, response, kProbeTimeoutMs)) lookup.answered = static_cast<int>(i);
    }
    if (lookup.answered < 0) KLOG_ERROR(kAccountLoginTag, u"update run addr failure");
    if (lookup.job == Job::Login && !lookup.abandoned->load()) GetAccount(lookup);
}

void AccountLogin::GetAccount(Lookup& lookup) {
    KLOG_INFO(kAccountLoginTag, u"AccountLogin::GetAccount: utils.client.preLogin");
    const ServerAddr run = lookup.answered >= 0 ? lookup.addrs[lookup.answered] : lookup.lastRun;
    AccountLookupResult& result = lookup.result;
    if (run.host.IsEmpty() || !lookup.proto) {
        result.networkError = 1;  // no server has ever answered: nothing to ask
        return;
    }
    lookup.proto->GetAccount(lookup.typedAccount, run.host, run.port, result);
    KLOG_INFO(kAccountLoginTag, u"GetAccount TypedName %s Addr:%s bSuccess:%d State:%s Error: %s Code: %d",
              lookup.typedAccount, run.host, result.status, result.state, result.errorText, result.errorCode);
}

void AccountLogin::OnLookupDone(Lookup& lookup) {
    // Cleared first: a job started below, or by a waiter, must find the slot free.
    m_lookup.reset();
    // Jobs run one at a time, in the order they were asked for: this search is the newest.
    if (lookup.answered >= 0) {
        UserAccountInfo& info = GetAccountInfo();
        // Stored before the attempt is checked, so an address found for a cancelled attempt still
        // counts.
        info.chosenAddr = lookup.addrs[lookup.answered];
        info.runAddr = lookup.addrs[lookup.answered];
    }
    if (m_nextLookup) {
        Queued next = std::move(*m_nextLookup);
        // Emptied before the launch, because a failed dispatch re-enters OnLookupDone, which would
        // otherwise find the same job waiting again.
        m_nextLookup.reset();
        if (next.attempt == 0 || (next.attempt == m_attempt && m_phase == Phase::Querying))
            LaunchLookup(std::move(next));
    }
    if (!m_lookup && !m_searchedWaiters.empty()) {
        // The list is moved out first, since a callback may call WhenSearched and change the
        // member while this loop runs.
        std::vector<std::function<void()>> waiters;
        waiters.swap(m_searchedWaiters);
        for (const auto& searched : waiters) searched();
    }
    // Evaluated after the waiters, as one of them may have cancelled the attempt. The test for 0
    // is needed because m_attempt is itself 0 until the first attempt.
    const bool current = lookup.attempt != 0 && lookup.attempt == m_attempt && m_phase == Phase::Querying;
    if (!current) return;  // a search alone, or the attempt ended (cancelled) meanwhile
    if (lookup.job == Job::Reconnect) {
        GetServerAddrCfg();
        return;
    }
    CheckAccount(lookup.result, lookup.password);
}

// The existence of the named mutex is the sign, not who owns it. The handle is closed at once, as
// an open one would keep the name alive. A lock held by this object counts too, so Forget has to
// come before a new login to the same account.
bool AccountLogin::IsAccountLoggedIn(const CString& account) {
    HANDLE h = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, LockName(account).GetString());
    if (!h) return false;
    CloseHandle(h);
    return true;
}

// With an empty mutexName, account "anna" gives "Kestrix.account.anna". The suffix keeps the name
// apart from the program-wide mutex, which uses mutexName alone.
CString AccountLogin::LockName(const CString& account) {
    CString prefix = GetAppPaths().mutexName;
    if (prefix.IsEmpty()) prefix = u"Kestrix";
    return prefix + u".account." + account;
}

void AccountLogin::SetJsonRpcUrls(const CString& innerHost, int innerPort, const CString& outerHost, int outerPort) {
    // Inner before outer: the search follows this order, so the inner address wins when both would
    // answer.
    GetAccountInfo().SetServerAddrs({ServerAddr{innerHost, innerPort}, ServerAddr{outerHost, outerPort}});
    if (m_rpc) {
        m_rpc->SetUrls({IProto_UserSession::JsonRpcUrl(innerHost, innerPort),
                        IProto_UserSession::JsonRpcUrl(outerHost, outerPort)});
    }
}

// ---- the server address configuration and the sign-in

void AccountLogin::GetServerAddrCfg() {
    // The phase is set before the request goes out, since DoneGetServerAddrCfg drops a reply that
    // arrives in any other phase.
    m_phase = Phase::WaitingConfig;
    if (!m_config) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: Get Gloox login port failure");
        Finish(ICtrl_UserSession::kLoginConfigFailed);
        return;
    }
    ServerAddrRequest request;
    request.serverAddr = GetAccountInfo().GetRunAddr().host;
    m_config->GetServerAddrConfig(request, IConfigCtrl::ReplyFn(this, &AccountLogin::DoneGetServerAddrCfg),
                                  new AsyContext(reinterpret_cast<void*>(m_attempt)));
}

void AccountLogin::DoneGetServerAddrCfg(AsyContext* context, void* reply) {
    if (context->m_user != m_attempt || m_phase != Phase::WaitingConfig) return;  // a cancelled attempt's reply
    const ServerAddrConfig& config = *static_cast<ServerAddrConfig*>(reply);
    // Without the XMPP login address there is nothing to sign in to.
    if (config.code != 0 || config.xmppLoginIp.IsEmpty() || config.xmppLoginPort <= 0) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: Get Gloox login port failure");
        Finish(ICtrl_UserSession::kLoginConfigFailed);
        return;
    }
    UserAccountInfo& info = GetAccountInfo();
    info.fileServiceUrl = config.baseUrl;
    info.fileServiceSafeUrl = config.baseUrlSafe;
    info.httpPort = config.httpPort;
    info.adjustUrls.clear();
    for (const UrlRewrite& pair : config.adjustUrlList)
        info.adjustUrls.push_back(AdjustUrlPair{pair.srcUrl, pair.dstUrl});
    info.remoteAssistHost = config.remoteAssistProxyIp;
    info.remoteAssistClientPort = config.remoteAssistClientPort;
    info.remoteAssistServerPort = config.remoteAssistServerPort;
    // From here the run address is the XMPP one, which TryOnce signs in to; the next search that
    // gets an answer overwrites it with a service address.
    info.runAddr = ServerAddr{config.xmppLoginIp, config.xmppLoginPort};
    KLOG_INFO(kAccountLoginTag, u"Login=>FsbaseUrl:%s;FsbaseUrlSafe:%s;HttpPort:%d;RapIp:%s;RapCPort:%d;RapSPort:%d",
              info.fileServiceUrl, info.fileServiceSafeUrl, info.httpPort, info.remoteAssistHost,
              info.remoteAssistClientPort, info.remoteAssistServerPort);

    m_phase = Phase::SigningIn;
    if (!TryOnce()) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: Start Gloox Login failed");
        Finish(ICtrl_UserSession::kLoginConfigFailed);
    }
}

// Counts the try even when it cannot start. True means that the sign-in has begun; its outcome
// comes through OnConnect or OnDisconnect.
bool AccountLogin::TryOnce() {
    KLOG_INFO(kAccountLoginTag, u"AccountLogin::TryOnce: Login server");
    ++m_tries;
    const ServerAddr run = GetAccountInfo().GetRunAddr();
    KLOG_INFO(kAccountLoginTag, u"AccountLogin::TryOnce: Login server.%s:%d,uid:%s", run.host, run.port, m_account);
    return m_viz && m_viz->Login(m_account, m_password, run.host, run.port) != 0;
}

void AccountLogin::OnConnect(const CString& fullJid) {
    if (!IsBusy()) return;
    m_retryTimer.Disarm();
    VizHelper::SplitJid(fullJid, m_user, m_domain, m_resource);
    m_bareJid = m_user + u"@" + m_domain;
    if (!m_reconnecting) KLOG_INFO(kAccountLoginTag, u"AccountLogin::OnConnect: Login Success: %s", fullJid);
    // Taken before Finish, so that listeners to Result already see the lock.
    TakeAccountLock();
    Finish(ICtrl_UserSession::kLoginOk);
}

void AccountLogin::TakeAccountLock() {
    if (m_lock) return;  // a reconnection keeps the lock of the first connection
    const CString name = LockName(m_account);
    if (HANDLE existing = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.GetString())) {
        CloseHandle(existing);
        return;
    }
    m_lock = CreateMutexW(nullptr, TRUE, name.GetString());
    if (!m_lock) KLOG_WARN(kAccountLoginTag, u"the account lock could not be taken");
}

// Reports in other phases are ignored, so a second report during a retry pause does not schedule
// another retry. TLS, authentication and stream errors and a close by the user end the attempt
// whatever the count; other codes are retried while m_tries is below 3.
void AccountLogin::OnDisconnect(int libraryCode) {
    if (m_phase != Phase::SigningIn) return;
    switch (libraryCode) {
        case parvim::kReasonTlsFailed:
        case parvim::kReasonUserDisconnected: Finish(ICtrl_UserSession::kLoginTlsOrClosed); return;
        case parvim::kReasonAuthenticationFailed:
            KLOG_ERROR(kAccountLoginTag, u"Login Error: Auth Fail");
            Finish(ICtrl_UserSession::kLoginAuthFailed);
            return;
        case parvim::kReasonStreamError: Finish(ICtrl_UserSession::kLoginStreamError); return;
        default: break;
    }
    if (m_tries < kMaxTries) {
        ScheduleRetry();
        return;
    }
    KLOG_ERROR(kAccountLoginTag, u"ReLogin Error: Gloox Code %d ReLogin %d", libraryCode, m_tries);
    Finish(libraryCode == parvim::kReasonConnectionRefused ? ICtrl_UserSession::kLoginRefused
                                                           : ICtrl_UserSession::kLoginNetworkError);
}

void AccountLogin::ScheduleRetry() {
    // Pauses run 1000, 2000, 4000, 8000 ms and then stay at 8000. The shift is limited to 16
    // because 1000 << 16 still fits an int, while an unbounded shift would overflow before
    // std::min could cap it.
    const int delay = std::min(kMaxRetryDelayMs, kFirstRetryDelayMs << std::min(m_retries, 16));
    ++m_retries;
    m_phase = Phase::RetryWait;
    const bool waiting = m_retryTimer.Restart(delay, TimerDelegate(this, &AccountLogin::OnRetryTimer));
    if (!waiting) Retry();  // no timer service: at once
}

void AccountLogin::OnRetryTimer(AsyContext*, TimerTick*) { Retry(); }

void AccountLogin::Retry() {
    // A tick that comes after the attempt ended or connected finds another phase and does nothing.
    if (m_phase != Phase::RetryWait) return;
    m_phase = Phase::SigningIn;
    if (!TryOnce()) {
        KLOG_ERROR(kAccountLoginTag, u"Login Error: Start Gloox Login failed");
        Finish(ICtrl_UserSession::kLoginConfigFailed);
    }
}

void AccountLogin::Cancel() {
    if (!IsBusy()) return;
    // The other phases have no sign-in to log out of: Finish disarms the timer and voids the
    // pending replies.
    if (m_phase == Phase::SigningIn && m_viz) m_viz->Logout();
    Finish(ICtrl_UserSession::kLoginTlsOrClosed);
}

void AccountLogin::Forget() {
    m_typedAccount.Empty();
    m_password.Empty();
    if (m_lock) {
        // Closing the last handle removes the name, and other clients can then sign in to this
        // account.
        CloseHandle(m_lock);
        m_lock = nullptr;
    }
}

void AccountLogin::Finish(int code) {
    // The attempt's HTTPS steps not yet sent are not sent; a queued job of it goes with its password.
    if (m_lookup && m_lookupAttempt == m_attempt) m_lookup->store(true);
    if (m_nextLookup && m_nextLookup->attempt == m_attempt) m_nextLookup.reset();
    m_retryTimer.Disarm();
    m_phase = Phase::Idle;
    // Voids replies still on their way: the first login is attempt 1, its end makes the number 2,
    // and the next login is 3, so a late reply carrying 1 no longer matches.
    ++m_attempt;
    // Comes last, with the object already idle, so that a listener may start the next attempt from
    // inside the call.
    Result.Emit(code);
}
