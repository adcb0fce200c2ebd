/*
 * Keeps a presence record per bare JID, fed by pushed presences, subscription replies and the own
 * status, and emits StatusChanged for the people whose record changed. Load connects the signals
 * and registers the login task, which sends the own status and subscribes again everybody in
 * m_subscribed; that set therefore survives a disconnection and is emptied by a logout. GetStatus
 * collects newly seen people in m_batch for one delayed request, while SubscribeUsers sends its
 * new people at once. Both check the same set, so a person already in it is not asked for again.
 */
#include "Module/Status/StatusCtrl.h"

#include <algorithm>

#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "Module/Status/DeviceFacts.h"
#include "Module/Status/IStatusProto.h"
#include "Module/Status/PresenceHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "common/Utility/VizDefine.h"

namespace {

constexpr const char* kStatusCtrlTag = "status";
constexpr const char16_t* kFirstLoginKey = u"User_Profile.IsFirstLogin";

CString OwnBareJid() {
    IData_UserSession* session = GetModule<IData_UserSession>();
    return session ? session->GetUserFolders().bareJid : CString();
}

// Keeps the order of first appearance, so a person with two changed resources in one reply is
// announced once.
void AddOnce(std::vector<CString>& list, const CString& jid) {
    if (std::find(list.begin(), list.end(), jid) == list.end()) list.push_back(jid);
}

}  // namespace

// The caller of SubscribeUsers / UnSubscribeUsers, carried through the protocol's request.
struct StatusCtrl::SubscribeUsersContext : AsyContext {
    SubscribeUsersContext(ReplyFn r, AsyContext* c) : reply(r), caller(c) {}
    ~SubscribeUsersContext() override { delete caller; }  // only when the reply never reached the caller
    ReplyFn reply;
    // Owned until the reply handler sets it to null and passes it on.
    AsyContext* caller;
};

struct StatusCtrl::UnSubscribeUsersContext : SubscribeUsersContext {
    using SubscribeUsersContext::SubscribeUsersContext;
};

StatusCtrl::~StatusCtrl() {
    // The registry must still hold the same object; after a module is gone, the kept pointer must
    // not be used even to disconnect.
    if (m_proto && GetExistingModule<IStatusProto>() == m_proto)
        m_proto->PresenceReceived.Disconnect(this, &StatusCtrl::OnPresence);
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LogoutSignal.Disconnect(this, &StatusCtrl::OnLoggedOut);
        m_session->Disconnected.Disconnect(this, &StatusCtrl::OnDisconnected);
    }
}

void StatusCtrl::Load() {
    // A repeated Load must not connect the handlers twice or register a second login task.
    if (m_proto || m_session) return;
    m_proto = GetModule<IStatusProto>();
    if (m_proto) m_proto->PresenceReceived.Connect(this, &StatusCtrl::OnPresence);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->LogoutSignal.Connect(this, &StatusCtrl::OnLoggedOut);
        m_session->Disconnected.Connect(this, &StatusCtrl::OnDisconnected);
    }
    if (m_session)
        m_loginTask = m_session->RegTask(kLoginTaskLevel, ICtrl_UserSession::TaskFn(this, &StatusCtrl::OnLoginTask), 0);
}

// ---- the own status

void StatusCtrl::SetPersonalStatus(int status) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_session) return;
    // Offline ends the session instead of being sent as a presence. It is not stored either, so
    // m_ownStatus keeps the last online choice for the next login.
    if (status == PresenceHelper::kShowOffline) {
        m_session->Disconnect(ICtrl_UserSession::kDisconnectByClient);
        return;
    }
    if (!m_session->IsLogin()) {
        KLOG_ERROR(kStatusCtrlTag, u"can not set personal status without login");
        return;
    }
    // Stored before the connection check: without a connection nothing is sent here, and
    // OnLoginTask takes the status from this field.
    m_ownStatus = status;
    if (!m_session->IsConnected()) {
        m_session->Reconnect();
        return;
    }

    DeviceInfo info;
    info.status = status;
    if (IConfig* config = GetModule<IConfig>()) {
        info.version = config->GetStringResource()->GetString(u"Version", CString());
        IniSettings* user = config->GetUserConfig();
        // A missing key reads as 1. The first run therefore sees true and writes 0, and later runs
        // read 0 and send false.
        info.firstLogin = user->GetInt(kFirstLoginKey, 1) != 0;
        if (info.firstLogin) user->SetInt(kFirstLoginKey, 0);  // only the first presence on this computer says so
    }
    DeviceFacts::ReadNetwork(info.network, info.deviceId);
    info.deviceName = DeviceFacts::DeviceName();
    info.system = DeviceFacts::SystemName();
    if (m_proto) m_proto->SendPresence(info);

    // The own presence takes the same path as a received one, so listeners see the new status
    // without waiting for the service to send it back.
    PresenceItem own;
    own.jid = OwnBareJid();
    own.resource = VizDefine::kResourcePc;
    own.show = status;
    OnPresence(own);
}

// ---- presences

void StatusCtrl::OnPresence(const PresenceItem& item) {
    if (UpdatePresence(item)) StatusChanged.Emit(std::vector<CString>{item.jid});
}

// Tells whether the record really changed, which decides if StatusChanged is emitted. The record
// is created on a person's first presence; an empty JID is ignored.
bool StatusCtrl::UpdatePresence(const PresenceItem& item) {
    if (item.jid.IsEmpty()) return false;
    auto it = m_presences.find(item.jid);
    if (it == m_presences.end()) it = m_presences.emplace(item.jid, std::make_unique<UserPresence>(item.jid)).first;
    return it->second->SetResource(item.resource, item.show);
}

// Null means that no presence has arrived yet. The record stays owned by m_presences and dies in
// ClearPresences, so callers must not hold the pointer across a disconnection or logout.
const UserPresence* StatusCtrl::GetStatus(const CString& jid, bool subscribe) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto it = m_presences.find(jid);
    const UserPresence* record = it == m_presences.end() ? nullptr : it->second.get();
    // The insertion succeeds just for a person not yet in the set, so repeated lookups neither
    // fill the batch with duplicates nor ask again.
    if (subscribe && !jid.IsEmpty() && m_subscribed.insert(jid).second) {
        m_batch.push_back(jid);
        const bool waiting = m_batchTimer.Arm(kBatchDelayMs, TimerDelegate(this, &StatusCtrl::OnBatchTimer));
        if (!waiting) OnBatchTimer(nullptr, nullptr);  // no timer to wait with: subscribe at once
    }
    return record;
}

void StatusCtrl::OnBatchTimer(AsyContext*, TimerTick*) {
    m_batchTimer.Disarm();
    std::vector<CString> batch;
    // Emptied before the request goes out, so a lookup made while Subscribe runs starts a new
    // batch. The batch can be empty here when everybody in it was unsubscribed meanwhile.
    batch.swap(m_batch);
    if (!batch.empty()) Subscribe(batch, nullptr);
}

void StatusCtrl::StopBatch() {
    m_batchTimer.Disarm();
    m_batch.clear();
}

// ---- subscriptions

void StatusCtrl::Subscribe(const std::vector<CString>& jids, AsyContext* context) {
    // With a protocol module the context travels with the request. Without one, a failed reply
    // (code -1, no items) is delivered on the spot and the context is deleted here.
    if (m_proto) {
        m_proto->Subscribe(jids, IStatusProto::ReplyFn(this, &StatusCtrl::OnSubscribeReply), context);
        return;
    }
    SubscribeReply failed;
    OnSubscribeReply(context, &failed);
    delete context;
}

void StatusCtrl::SubscribeUsers(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    std::vector<CString> fresh;
    for (const CString& jid : jids) {
        // With b already subscribed, the list a, b, a sends just a. When nothing is left to send,
        // the caller gets code 0 and no items before this method returns.
        if (!jid.IsEmpty() && m_subscribed.insert(jid).second) fresh.push_back(jid);
    }
    if (fresh.empty()) {
        SubscribeReply done;
        done.code = 0;
        CompleteRequest(reply, context, &done);
        return;
    }
    Subscribe(fresh, new SubscribeUsersContext(reply, context));
}

// Goes past m_subscribed in both directions: people already subscribed are asked for again, and
// those named here are not added for the next login.
void StatusCtrl::SubscribeUsersNow(const std::vector<CString>& jids) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    Subscribe(jids, nullptr);
}

void StatusCtrl::OnSubscribeReply(AsyContext* context, void* reply) {
    auto* result = static_cast<SubscribeReply*>(reply);
    std::vector<CString> changed;
    for (const PresenceItem& item : result->items) {
        if (UpdatePresence(item)) AddOnce(changed, item.jid);
    }
    // Records are updated and announced before the caller's reply runs, so the caller finds them
    // current. The context is null for batches, SubscribeUsersNow and the login task.
    if (!changed.empty()) StatusChanged.Emit(changed);
    if (auto* caller = static_cast<SubscribeUsersContext*>(context)) {
        AsyContext* callerContext = caller->caller;
        // Detached first, or the carrier's destructor would delete a context that was already
        // handed on.
        caller->caller = nullptr;
        CompleteRequest(caller->reply, callerContext, result);
    }
}

// Stops watching, but leaves the records in m_presences until the next disconnection or logout.
void StatusCtrl::UnSubscribeUsers(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    for (const CString& jid : jids) {
        m_subscribed.erase(jid);
        // Not subscribed later by a batch still waiting either.
        m_batch.erase(std::remove(m_batch.begin(), m_batch.end(), jid), m_batch.end());
    }
    auto* carrier = new UnSubscribeUsersContext(reply, context);
    if (m_proto) {
        m_proto->UnSubscribe(jids, IStatusProto::ReplyFn(this, &StatusCtrl::OnUnSubscribeReply), carrier);
        return;
    }
    // This reply is a plain int, not a SubscribeReply; the handler casts accordingly.
    int failed = -1;
    OnUnSubscribeReply(carrier, &failed);
    delete carrier;
}

void StatusCtrl::OnUnSubscribeReply(AsyContext* context, void* reply) {
    auto* caller = static_cast<UnSubscribeUsersContext*>(context);
    AsyContext* callerContext = caller->caller;
    caller->caller = nullptr;
    CompleteRequest(caller->reply, callerContext, static_cast<int*>(reply));
}

// ---- the session

void StatusCtrl::OnLoginTask(std::intptr_t, int*) {
    // Cannot disconnect the new session, since m_ownStatus never holds the offline value.
    SetPersonalStatus(m_ownStatus);
    const CString own = OwnBareJid();
    if (!own.IsEmpty()) m_subscribed.insert(own);  // the user's other devices are watched too
    Subscribe(std::vector<CString>(m_subscribed.begin(), m_subscribed.end()), nullptr);
    // The task ends without waiting for the subscription reply.
    m_session->EndTask(m_loginTask);
}

// The records are gone before the signal is emitted, so listeners asking GetStatus get null.
// m_subscribed stays for the next login.
void StatusCtrl::OnDisconnected(int) { StatusChanged.Emit(ClearPresences()); }

void StatusCtrl::OnLoggedOut(int) {
    ClearPresences();
    m_subscribed.clear();
    // People looked up by this user are not subscribed in another user's session.
    StopBatch();
    m_ownStatus = kInitialStatus;
}

// Returns the people who were online; for those already offline nothing visible changes.
std::vector<CString> StatusCtrl::ClearPresences() {
    std::vector<CString> online;
    for (const auto& [jid, record] : m_presences) {
        if (record->IsOnline()) online.push_back(jid);
    }
    m_presences.clear();
    return online;
}
