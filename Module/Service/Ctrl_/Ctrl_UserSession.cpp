/*
 * Carries one user from login through reconnections to logout, and starts a run of the login task
 * queue once a connection is ready for it. AccountLogin does the login work and reports to
 * OnLoginResult, while the XMPP client reports to OnConnect and OnDisConnect. These handlers share
 * a few flags: m_signedOut tells whether a user is signed in, m_userLogin separates a login from a
 * reconnection, and m_logoutPending keeps a logout open until the disconnection arrives. Replies
 * to the password and mobile checks carry the number of their run, so that late ones can be
 * dropped. The customer service states come from replies and pushed messages and are forgotten at
 * each disconnection.
 */
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"

#include <tinyxml.h>

#include "Module/AccountLogin.h"
#include "Module/IVizClient.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IProto_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "Module/Service/UiLocale.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/Parvim.h"

// The interface repeats the library's stream error numbers. If the two sets drifted apart, code
// comparing with the interface's constants would take one error for another, so the build stops
// instead.
static_assert(ICtrl_UserSession::kStreamErrorConflict == parvim::kStreamErrorConflict &&
              ICtrl_UserSession::kStreamErrorNotAuthorized == parvim::kStreamErrorNotAuthorized &&
              ICtrl_UserSession::kStreamErrorPolicyViolation == parvim::kStreamErrorPolicyViolation &&
              ICtrl_UserSession::kStreamErrorNone == parvim::kStreamErrorNone);

namespace {

constexpr const char* kCtrlUserSessionTag = "CtrlUserSession";

// Only the exact text "busy" means unavailable; other text counts as available.
int AvailableOf(const CString& state) { return state == u"busy" ? 0 : 1; }

// Stricter than AvailableOf: text that is neither "normal" nor "busy" becomes unknown rather than
// available.
int CustomerServiceOf(const CString& state) {
    if (state == u"normal") return ICtrl_UserSession::kServiceNormal;
    if (state == u"busy") return ICtrl_UserSession::kServiceBusy;
    return ICtrl_UserSession::kServiceUnknown;
}

// The JID comes from the server: as a file or folder name it must not reach into other folders.
CString WithoutSeparators(CString name) {
    // Both kinds of slash are replaced, so a/b\c becomes a_b_c and stays a single name.
    name.Replace(u'/', u'_');
    name.Replace(u'\\', u'_');
    return name;
}

using XmlHelper::Attribute;

}  // namespace

CCtrl_UserSession::CCtrl_UserSession() = default;

CCtrl_UserSession::~CCtrl_UserSession() {
    // m_app is compared with the module registered now before it is used, so the signal is
    // disconnected only on the object Load connected to.
    if (m_app && GetExistingModule<IApp>() == m_app) m_app->ExitSignal.Disconnect(this, &CCtrl_UserSession::OnExit);
}

void CCtrl_UserSession::Load() {
    m_app = GetModule<IApp>();
    m_proto = GetModule<IProto_UserSession>();
    m_data = GetModule<IData_UserSession>();
    m_viz = GetModule<IVizClient>();
    m_config = GetModule<IConfigCtrl>();
    // The login object exists only from here on, which is why the other methods test m_login
    // before using it.
    m_login = std::make_unique<AccountLogin>();

    if (m_app) m_app->ExitSignal.Connect(this, &CCtrl_UserSession::OnExit);
    if (m_viz) {
        m_viz->Connected.Connect(this, &CCtrl_UserSession::OnConnect);
        m_viz->Disconnected.Connect(this, &CCtrl_UserSession::OnDisConnect);
        m_viz->MessageReceived.Connect(this, &CCtrl_UserSession::OnMessage);
    }
    m_login->Result.Connect(this, &CCtrl_UserSession::OnLoginResult);

    // The ids are kept because each task is closed by passing its own id to EndTask. The two
    // checks that may have to wait for the user are at level 0, the service states at level 3.
    m_pwdTask = RegTask(0, TaskFn(this, &CCtrl_UserSession::CheckPwdTask), 0);
    m_mobileTask = RegTask(0, TaskFn(this, &CCtrl_UserSession::CheckMobileTask), 0);
    m_serviceTask = RegTask(3, TaskFn(this, &CCtrl_UserSession::QueryServiceStatesTask), 0);
}

// ---- the login task queue

int CCtrl_UserSession::RegTask(unsigned level, TaskFn task, std::intptr_t argument) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const int id = m_queue.Add(level, task, argument);
    KLOG_INFO(kCtrlUserSessionTag, u"Register Task : Id = %d, Level = %d", id, static_cast<int>(level));
    return id;
}

void CCtrl_UserSession::UnregTask(int id) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kCtrlUserSessionTag, u"Unregister Task : Id = %d", id);
    m_queue.Remove(id);
}

void CCtrl_UserSession::EndTask(int id) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kCtrlUserSessionTag, u"End Task : Id = %d", id);
    m_queue.End(id);
}

void CCtrl_UserSession::StartQueue(int loginRun) {
    // Both values must be set before Start: a task that runs from within it already reads
    // m_loginRun and stamps its request with m_runNumber.
    m_loginRun = loginRun;
    ++m_runNumber;
    m_queue.Start();
}

// The run number travels in the pointer value and comes back in the context's m_user; it is not an
// address.
AsyContext* CCtrl_UserSession::RunContext() const { return new AsyContext(reinterpret_cast<void*>(m_runNumber)); }

bool CCtrl_UserSession::IsCurrentRun(AsyContext* context) const {
    // Suppose run 4 asks, the connection drops and run 5 starts: the late reply carries 4, does
    // not match 5 and is dropped, where it would otherwise end the task of the new run. The
    // IsRunning test covers the time between two runs, when the number still matches but no queue
    // is running.
    return context && context->m_user == m_runNumber && m_queue.IsRunning();
}

// ---- login, logout, reconnection

void CCtrl_UserSession::SetServerAddress(const CString& innerHost, int innerPort, const CString& outerHost,
                                         int outerPort) {
    if (!m_login) return;
    m_login->SetJsonRpcUrls(innerHost, innerPort, outerHost, outerPort);
    m_login->UpdateRunAddr();
}

void CCtrl_UserSession::WhenServerAddressSearched(std::function<void()> searched) {
    if (!searched) return;
    // The callback is handed on to the login object; without one it is called at once, so the
    // caller is not left waiting.
    if (m_login) m_login->WhenSearched(std::move(searched));
    else searched();
}

void CCtrl_UserSession::Login(const CString& account, const CString& password) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // A login is taken only while nobody is signed in. For a signed-in user a lost connection is
    // the business of Reconnect.
    if (!m_signedOut || !m_login) return;
    KLOG_INFO(kCtrlUserSessionTag, u"CCtrl_UserSession::Login ");
    LoginStarted.Emit();
    // Set before the login begins, because OnConnect reads it to leave the start of the queue to
    // OnLoginResult.
    m_userLogin = 1;
    m_login->Login(account, password);
}

void CCtrl_UserSession::OnLoginResult(int code) {
    if (m_signedOut) {
        // A failed login leaves m_signedOut set, so the user can try again.
        if (code != kLoginOk) {
            LoginFailed.Emit(code);
            return;
        }
        KLOG_INFO(kCtrlUserSessionTag, u"CCtrl_UserSession::OnLoginResult: set current user Info");
        // The order matters. The user's data and folder are filled in first and the state is
        // switched next, so listeners of LoginSignal find both ready; the tasks start only after
        // those listeners have run.
        SetCurrentUserInfo();
        m_signedOut = 0;
        KLOG_INFO(kCtrlUserSessionTag, u"CCtrl_UserSession::OnLoginResult: Start EventLogin  Event");
        LoginSignal.Emit();
        KLOG_INFO(kCtrlUserSessionTag, u"Start Login Task Queue");
        StartQueue(1);
        return;
    }
    // A reconnection: its success is the connection report's business.
    if (code == kLoginConfigFailed) Disconnected.Emit(kDisconnectOther);
}

CString CCtrl_UserSession::FolderNameOf(const CString& bareJid) {
    CString name = WithoutSeparators(bareJid);
    // The separators are already gone here, so u1@host becomes u1#host and a/b@host becomes
    // a_b#host.
    name.Replace(u'@', u'#');
    return name;
}

void CCtrl_UserSession::SetCurrentUserInfo() {
    if (!m_data) return;
    CurrentUserInfo& user = m_data->GetUserFolders();
    user.bareJid = m_login->BareJid();
    user.password = m_login->Password();
    user.typedAccount = m_login->TypedAccount();
    user.account = m_login->Account();
    user.domain = m_login->Domain();
    user.resource = m_login->Resource();
    // Built from the two fields set above, and parsed into jid on the next line, so these
    // assignments have to stay in this order.
    user.fullJid = user.bareJid + u"/" + user.resource;
    user.jid = FullJid::Parse(user.fullJid);
    user.userFolder = GetAppPaths().accountsFolder + FolderNameOf(user.bareJid) + u"/";

    const CString program = GetAppPaths().programFolder;
    // With no program folder known, the log goes to a folder relative to the working directory.
    const std::string logFolder = program.IsEmpty() ? std::string("./log/")
                                                    : StringHelper::CStringToAnsi(program) + "log/";
    // The log name keeps the @ that FolderNameOf would turn into #, so the log file and the user
    // folder are named differently for the same account.
    Logger::Instance()->SetLogFile(logFolder, StringHelper::CStringToAnsi(WithoutSeparators(user.bareJid)) + ".log");
}

void CCtrl_UserSession::Logout(int reason, int forget) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Forgetting switches off automatic login and the remembered password in the user's settings.
    // If no settings are open, the logout goes on without it.
    if (forget) {
        if (IniSettings* settings = GetUserConfig()) {
            settings->SetInt(u"User_Profile.AutoLogin", 0);
            settings->SetInt(u"User_Profile.RememberPsd", 0);
        }
    }
    // Stored before anything is closed, since a logout over a live connection reports this reason
    // later, from OnDisConnect.
    m_logoutReason = reason;
    if (!m_signedOut) {
        if (m_login) {
            m_login->Cancel();  // a reconnection under way stops here
            m_login->Forget();
        }
        if (IsConnected()) {
            // Set before the client is told to log out, so that a disconnection reported during
            // that call already completes the logout. m_signedOut and LogoutSignal are left to
            // OnDisConnect.
            m_logoutPending = 1;
            m_viz->Logout();
        } else {
            // Without a connection no disconnection report will follow, so the logout is completed
            // here.
            m_signedOut = 1;
            LogoutSignal.Emit(reason);
        }
    } else if (m_login && m_login->IsBusy()) {
        m_login->Cancel();  // the login window learns of it through LoginFailed
        m_login->Forget();
    }
    // Done last and on each path. When there was no connection, the listeners of LogoutSignal have
    // already run and could still read the JID.
    if (m_data) m_data->GetUserFolders().bareJid.Empty();
}

void CCtrl_UserSession::Reconnect() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (m_signedOut || IsConnected() || !m_login) return;
    // Marks the coming connection as a reconnection, so that OnConnect starts the queue itself. An
    // attempt already under way is not started a second time, but it gets the mark too.
    m_userLogin = 0;
    if (!m_login->IsBusy()) m_login->Reconnect();
}

void CCtrl_UserSession::Disconnect(int reason) {
    if (!IsConnected()) return;
    // Kept for OnDisConnect, which reports it in place of the reason derived from the library's
    // code. Zero means no override there, so passing 0 has the same effect as giving no reason.
    m_reasonOverride = reason;
    m_viz->Logout();
}

int CCtrl_UserSession::IsConnected() { return m_viz ? m_viz->IsConnected() : 0; }

void CCtrl_UserSession::OnExit() {
    // With a user signed in, the exit number is reported from OnDisConnect, after the logout has
    // gone through, so the exit waits for it.
    if (!m_signedOut && IsConnected()) {
        Logout(kLogoutForExit, 0);  // exit number 10 follows the disconnection
        return;
    }
    // Nothing will complete a logout: stop what runs and report at once.
    if (m_login) m_login->Cancel();
    // Somebody may be connected without being signed in, as during a login. That connection is
    // closed too, but its end is not waited for.
    if (IsConnected()) m_viz->Logout();
    if (m_app) m_app->EndExitTask(IApp::kExitNumberSession);
}

// ---- the XMPP door's reports

void CCtrl_UserSession::OnConnect(const CString& fullJid) {
    KLOG_INFO(kCtrlUserSessionTag, u"Connect Success: Start OnConnect  Event");
    // The login object learns of the connection before the listeners of ConnectSignal do, and the
    // task queue starts after both.
    if (m_login) m_login->OnConnect(fullJid);
    KLOG_INFO(kCtrlUserSessionTag, u"Connect Success: Start EventConnect Event");
    ConnectSignal.Emit();
    // A connection with nobody signed in (a login being cancelled) has no tasks to run.
    if (!m_userLogin && !m_signedOut) {
        KLOG_INFO(kCtrlUserSessionTag, u"Start Connect Task Queue");
        StartQueue(0);
    }
}

int CCtrl_UserSession::DisconnectReason(int libraryCode, int streamError) {
    // The stream error counts only when the library gives a stream error as its reason. A conflict
    // then yields kDisconnectConflict, while the same streamError value beside an I/O error is
    // ignored and yields kDisconnectNetwork.
    switch (libraryCode) {
        case parvim::kReasonUserDisconnected: return kDisconnectByClient;
        case parvim::kReasonIoError:
        case parvim::kReasonConnectionRefused:
        case parvim::kReasonDnsError:
        case parvim::kReasonTlsFailed:
        case parvim::kReasonNotConnected: return kDisconnectNetwork;
        case parvim::kReasonStreamError:
            // By the condition's meaning; a connection time-out is an ordinary loss.
            if (streamError == parvim::kStreamErrorConflict) return kDisconnectConflict;
            if (streamError == parvim::kStreamErrorNotAuthorized) return kDisconnectNotAuthorized;
            if (streamError == parvim::kStreamErrorPolicyViolation) return kDisconnectPolicy;
            return kDisconnectOther;
        default: return kDisconnectOther;
    }
}

void CCtrl_UserSession::OnDisConnect(int libraryCode) {
    m_connCode = libraryCode;
    // The details are copied out of the client for the listeners of Disconnected, for instance for
    // GetStreamErrorType. The texts are emptied again at the end of this method, so they can be
    // read only while the disconnection is being reported.
    if (m_viz) {
        m_discCode = m_viz->GetStreamError();
        m_errorAppCondition = m_viz->GetStreamErrorAppCondition();
        m_errorText = m_viz->GetStreamErrorText();
        m_errorTextEn = m_viz->GetStreamErrorTextEn();
        m_errorTextTw = m_viz->GetStreamErrorTextTw();
    }
    // These states belong to the lost connection. They are dropped without their change signals,
    // so listeners have to take Disconnected as the notice.
    m_supportAssociates.clear();
    m_customerService = kServiceUnknown;
    // The queue is reset before anybody is told, so listeners of Disconnected do not meet a run of
    // the old connection.
    m_queue.Reset();
    const int reasonOverride = m_reasonOverride;
    m_reasonOverride = 0;  // it belongs to this disconnection only, signed in or not

    if (!m_signedOut) {
        const int reason = reasonOverride ? reasonOverride : DisconnectReason(libraryCode, m_discCode);
        KLOG_WARN(kCtrlUserSessionTag, u"DisconnectEvent : ConnCode = %d, DiscCode = %d", libraryCode, reason);
        Disconnected.Emit(reason);
        if (m_logoutPending) {
            // Both flags are settled before LogoutSignal goes out: Login refuses to work until
            // m_signedOut is set, so a listener that starts a new login at once depends on this
            // order. Disconnected has been emitted by then, so listeners hear of the lost
            // connection before the logout.
            m_logoutPending = 0;
            m_signedOut = 1;
            LogoutSignal.Emit(m_logoutReason);
            if (m_logoutReason == kLogoutForExit && m_app) m_app->EndExitTask(IApp::kExitNumberSession);
        }
    }
    // Told after the logout has been completed, and also when nobody was signed in, since a login
    // attempt can lose its connection too.
    if (m_login) m_login->OnDisconnect(libraryCode);

    m_errorAppCondition.Empty();
    m_errorText.Empty();
    m_errorTextEn.Empty();
    m_errorTextTw.Empty();
}

CString CCtrl_UserSession::GetStreamErrorType() {
    const std::string xml = StringHelper::CStringToUtf8(m_errorAppCondition);
    // The size limits are checked before the text reaches the parser. Outside a disconnection
    // report the condition is empty, and so is the result.
    if (xml.empty() || !XmlHelper::WithinLimits(xml)) return CString();
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return Attribute(doc.Error() ? nullptr : doc.RootElement(), "type");
}

// ---- customer service

int CCtrl_UserSession::IsSupportAssociateBusy(const CString& publicAccountJid) {
    auto it = m_supportAssociates.find(publicAccountJid);
    // An account with no state on record is reported as not busy.
    return it != m_supportAssociates.end() && it->second == 0 ? 1 : 0;
}

void CCtrl_UserSession::SetSupportAssociateState(int available, const CString& publicAccountJid) {
    if (m_proto) m_proto->SetSupportAssociateState(available, publicAccountJid);
}

void CCtrl_UserSession::GetSupportAssociateState() {
    // Both are needed: the client sends the request, and the user's domain addresses the service.
    if (!m_viz || !m_data) return;
    const CString iq = VizHelper::FormatIq(u"get", VizDefine::kServicePublic, m_data->GetUserFolders().domain,
                                           VizDefine::kNsPublic, u"<getSupportAssociateState />");
    m_viz->SendIq(iq, IVizClient::ReplyFn(this, &CCtrl_UserSession::OnSupportAssociateReply), nullptr, kIqTimeoutMs,
                  kIqSends);
}

void CCtrl_UserSession::OnSupportAssociateReply(AsyContext*, void* result) {
    int code = -1;
    TiXmlElement* e = VizHelper::GetIqResult(*static_cast<IqResult*>(result), "/getSupportAssociateState", code);
    const TiXmlElement* account = e ? e->FirstChildElement("publicAccount") : nullptr;
    // A failed or incomplete reply leaves the known states as they are and emits nothing.
    if (!account) return;
    SupportAssociateState state;
    // The operator is not read from the reply: the state is reported for the signed-in user.
    state.operatorJid = m_data ? m_data->GetUserFolders().bareJid : CString();
    state.publicAccountJid = Attribute(account, "jid");
    state.available = AvailableOf(Attribute(account, "state"));
    ReportSupportAssociate(state);
}

void CCtrl_UserSession::ReportSupportAssociate(const SupportAssociateState& state) {
    // Recorded before the signal, so a listener that calls IsSupportAssociateBusy already gets the
    // new state.
    m_supportAssociates[state.publicAccountJid] = state.available;
    SupportAssociateStateChanged.Emit(state);
}

void CCtrl_UserSession::GetCustomerServiceState() {
    if (m_proto) m_proto->GetCustomerServiceState(ReplyFn(this, &CCtrl_UserSession::OnCustomerServiceReply), nullptr);
}

void CCtrl_UserSession::OnCustomerServiceReply(AsyContext*, void* reply) {
    const auto& r = *static_cast<CustomerServiceReply*>(reply);
    // A failed request is reported as unknown and replaces the state known before.
    ReportCustomerService(r.code == 0 ? CustomerServiceOf(r.state) : kServiceUnknown);
}

void CCtrl_UserSession::ReportCustomerService(int state) {
    m_customerService = state;
    CustomerServiceStateChanged.Emit(state);
}

void CCtrl_UserSession::SetCustomerServiceState(int available) {
    if (m_proto) m_proto->SetCustomerServiceState(available);
}

void CCtrl_UserSession::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (!head) return;
    CString name;
    TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event) return;
    const CString domain = m_data ? m_data->GetUserFolders().domain : CString();
    // Each state is its own service's to set.
    auto fromService = [&](const CString& service) {
        // Called before a message changes anything. It checks the sender of the stanza against the
        // service in the user's own domain, and a message from elsewhere is logged and dropped.
        if (VizHelper::IsFromService(*head, service, domain)) return true;
        KLOG_ERROR(kCtrlUserSessionTag, u"%s from %s ignored: not the service", name, head->fromBare);
        return false;
    };
    if (head->eventNs == VizDefine::kNsPublic && name == u"doSetSupportAssociateStateMsg") {
        if (!fromService(VizDefine::kServicePublic)) return;
        const TiXmlElement* op = event->FirstChildElement("operator");
        const TiXmlElement* account = event->FirstChildElement("publicAccount");
        if (!op || !account) return;  // says nothing about anybody
        SupportAssociateState state;
        CString resource;
        // The resource is cut off, so operatorJid is a bare JID like the one
        // OnSupportAssociateReply fills in.
        VizHelper::SplitJidResource(Attribute(op, "jid"), state.operatorJid, resource);
        state.publicAccountJid = Attribute(account, "jid");
        state.available = AvailableOf(Attribute(account, "state"));
        ReportSupportAssociate(state);
    } else if (head->eventNs == VizDefine::kNsVisitor && name == u"doSetCustomerServiceState") {
        if (!fromService(VizDefine::kServiceVisitor)) return;
        const TiXmlElement* service = event->FirstChildElement("customerService");
        if (!service) return;
        // A state text other than the two known ones is reported as unknown, not skipped.
        ReportCustomerService(CustomerServiceOf(Attribute(service, "state")));
    }
}

// ---- pass-through requests

void CCtrl_UserSession::GetPrivacySipConfig(ReplyFn completion, AsyContext* context) {
    if (m_proto) {
        m_proto->GetPrivacySipConfig(completion, context);
        return;
    }
    // With no protocol module the completion still runs, with a default-constructed record, so the
    // caller does not wait for a reply that cannot come.
    PrivacySipConfig failed;
    CompleteRequest(completion, context, &failed);
}

void CCtrl_UserSession::GetSystemProperty(const std::vector<CString>& keys, const CString& tag1, const CString& tag2,
                                          const CString& tag3, ReplyFn completion, AsyContext* context) {
    if (m_proto) {
        m_proto->GetSystemProperty(keys, tag1, tag2, tag3, completion, context);
        return;
    }
    // The caller's three tags are handed back with code -1, so it can still tell which request
    // failed.
    SystemPropertyReply failed{-1, tag1, tag2, tag3, {}};
    CompleteRequest(completion, context, &failed);
}

// ---- the own login tasks

void CCtrl_UserSession::CheckPwdTask(std::intptr_t, int*) {
    // The password is checked only in a run that follows a login; after a reconnection the task
    // ends at once.
    if (!m_loginRun || !m_proto) {
        EndTask(m_pwdTask);
        return;
    }
    m_proto->IsForcePwdChange(ReplyFn(this, &CCtrl_UserSession::OnForcePwd), RunContext());
}

void CCtrl_UserSession::OnForcePwd(AsyContext* context, void* reply) {
    // Nothing is ended for a reply of an earlier run: the task id stays the same from run to run,
    // so EndTask would hit the current one.
    if (!IsCurrentRun(context)) return;
    const auto& r = *static_cast<ForcePwdReply*>(reply);
    if (r.code == 0 && r.isForce) {
        ForcePasswordChange.Emit(r.text);  // the task stays open until EndOwnTask1
        return;
    }
    // A failed query also ends here, so an error does not keep the user out.
    EndTask(m_pwdTask);
}

void CCtrl_UserSession::CheckMobileTask(std::intptr_t, int*) {
    // Unlike the password check, this one runs after reconnections as well.
    if (!m_config) {
        EndTask(m_mobileTask);
        return;
    }
    m_config->IsForceBindMobile(ReplyFn(this, &CCtrl_UserSession::OnForceBind), RunContext());
}

void CCtrl_UserSession::OnForceBind(AsyContext* context, void* reply) {
    if (!IsCurrentRun(context)) return;
    const auto& r = *static_cast<ForceBindInfo*>(reply);
    // As with the password, a failed query counts as no demand and lets the queue go on.
    if (r.code != 0 || !r.isForce) {
        EndTask(m_mobileTask);
        return;
    }
    // The text follows the language of the interface, and r.text serves each language other than
    // Traditional Chinese and English. The task is not ended after the signal, so it stays open
    // while the user is being asked.
    const int language = UiLocale::LanguageIndex();
    ForceBindMobile.Emit(language == UiLocale::kTraditionalChinese ? r.textTw
                         : language == UiLocale::kEnglish          ? r.textEn
                                                                   : r.text);
}

void CCtrl_UserSession::QueryServiceStatesTask(std::intptr_t, int*) {
    // Only the questions are sent here. The task ends without waiting for the answers, which
    // arrive later through the change signals.
    GetSupportAssociateState();
    GetCustomerServiceState();
    EndTask(m_serviceTask);
}
