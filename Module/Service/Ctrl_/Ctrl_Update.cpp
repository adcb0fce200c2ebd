/*
 * Holds the local and the server's version data in m_info and answers two kinds of query about it.
 * Each query is filed in a callback map under a fresh id; the id travels with the request inside
 * an AsyContext, and the reply handler uses it to find the waiting caller again. Replies and
 * pushed announcements both reach m_info through Store. Load must run first: it finds the modules,
 * reads the local versions and registers two session tasks, which are then closed with EndTask
 * once their question is settled.
 */
#include "Module/Service/Ctrl_/Ctrl_Update.h"

#include <algorithm>
#include <vector>

#include "Module/IVizClient.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/IProto_Update.h"
#include "base/StringHelper.h"

namespace {

constexpr const char16_t* kForce = u"force";

// The request id itself is packed into the pointer, which must not be followed as an address.
// Going through intptr_t widens the int to pointer size first; the reply handlers get the number
// back with RequestId().
AsyContext* Carrier(int id) { return new AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(id))); }

}  // namespace

CCtrl_Update::~CCtrl_Update() {
    // m_proto is only compared here, not followed: the signal is disconnected only if the module
    // registered now is the one Load connected to.
    if (IProto_Update* proto = GetExistingModule<IProto_Update>(); proto && proto == m_proto)
        proto->Announced.Disconnect(this, &CCtrl_Update::OnAnnounced);
}

void CCtrl_Update::Load() {
    m_proto = GetModule<IProto_Update>();
    if (m_proto) m_proto->Announced.Connect(this, &CCtrl_Update::OnAnnounced);
    m_session = GetModule<ICtrl_UserSession>();
    m_config = GetModule<IConfigCtrl>();
    if (m_session) {
        m_versionTask = m_session->RegTask(0, ICtrl_UserSession::TaskFn(this, &CCtrl_Update::VersionTask), 0);
        m_serverTask = m_session->RegTask(3, ICtrl_UserSession::TaskFn(this, &CCtrl_Update::ServerVersionTask), 0);
    }
    if (IConfig* config = GetModule<IConfig>()) {
        IniSettings* strings = config->GetStringResource();
        m_info.localVersion = strings->GetString(u"Version");
        m_info.shownVersion = strings->GetString(u"VersionShow");
        m_minServerVersion = strings->GetString(u"ServerVersion");
    }
}

// The first differing piece decides. For 3.0.9 against 3.1 the leading 3s tie, then 0 < 1 returns
// -1 and the 9 is not looked at.
int CCtrl_Update::CompareVersions(const CString& a, const CString& b) {
    std::vector<CString> left, right;
    StringHelper::Split(u".", a, left);
    StringHelper::Split(u".", b, right);
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        // 64 bits, clamped: a piece too long for an int still compares by its size
        const std::int64_t x = StringHelper::CStringToInt64(left[i].GetString());
        const std::int64_t y = StringHelper::CStringToInt64(right[i].GetString());
        if (x != y) return x < y ? -1 : 1;
    }
    // All common pieces were equal, so the number of pieces decides.
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

int CCtrl_Update::HasNewVersion() { return CompareVersions(m_info.localVersion, m_info.serverVersion) < 0 ? 1 : 0; }

// Unlike FinishInstallation, this needs a server version that is really higher. With local 2.4,
// server 2.3 and the force mark it gives 0, while the installation reply would say force.
int CCtrl_Update::IsForceUpdate() { return HasNewVersion() && m_info.extControl == kForce ? 1 : 0; }

// Replaces only what the server tells; localVersion and shownVersion stay as Load read them.
void CCtrl_Update::Store(const VersionAnnouncement& offer) {
    m_info.serverVersion = offer.version;
    m_info.downloadUrl = offer.downloadUrl;
    m_info.digest = offer.digest;
    m_info.extControl = offer.extControl;
    m_info.versionLog = offer.versionLog;
}

// ---- the version query

void CCtrl_Update::QueryVersion(ReplyFn completion, AsyContext* context) {
    // The caller is filed before the request goes out, so even a reply that arrives during the
    // call finds its entry.
    const int id = RequestCounter::Next();
    m_queries.Add(id, context, completion);
    if (m_proto) {
        m_proto->QueryVersion(m_info.localVersion, IProto_Update::ReplyFn(this, &CCtrl_Update::OnQueryReply),
                              Carrier(id));
    } else {
        // Without a protocol module the caller is still answered, with a default-constructed
        // result.
        FinishQuery(id, VersionQueryResult());
    }
}

void CCtrl_Update::OnQueryReply(AsyContext* context, void* reply) {
    FinishQuery(context->RequestId(), *static_cast<const VersionQueryResult*>(reply));
}

void CCtrl_Update::FinishQuery(int id, const VersionQueryResult& result) {
    // An answer that repeats the known version changes nothing and emits nothing. A failed one
    // leaves m_info alone too, so the caller gets the error code together with the data known
    // before.
    if (result.code == 0 && result.offer.version != m_info.serverVersion) {
        Store(result.offer);
        VersionChanged.Emit(&m_info);
    }
    VersionQueryReply answer{result.code, m_info};
    m_queries.Take(id, &answer);
}

// ---- the tasks

void CCtrl_Update::VersionTask(std::intptr_t, int*) {
    // The kind of run is read when the question is asked and kept by the choice of handler, so the
    // reply is judged by the run that asked.
    const bool loginRun = m_session && m_session->IsLoginTaskRun();
    QueryVersion(ReplyFn(this, loginRun ? &CCtrl_Update::OnLoginRunVersion : &CCtrl_Update::OnConnectRunVersion),
                 nullptr);
}

void CCtrl_Update::OnLoginRunVersion(AsyContext*, void* reply) {
    OnVersionTaskReply(*static_cast<const VersionQueryReply*>(reply), true);
}

void CCtrl_Update::OnConnectRunVersion(AsyContext*, void* reply) {
    OnVersionTaskReply(*static_cast<const VersionQueryReply*>(reply), false);
}

void CCtrl_Update::OnVersionTaskReply(const VersionQueryReply& reply, bool loginRun) {
    // Only a higher server version holds the task: local 5.1 against 5.2 compares as -1 and emits.
    // An equal or lower version, or a failed query, falls through and ends the task.
    if (reply.code == 0 && CompareVersions(m_info.localVersion, reply.info.serverVersion) < 0) {
        // held at level 0 until the update window has asked the user (EndUpdateTask)
        (loginRun ? NewVersionAtLogin : NewVersionAtConnect).Emit(&reply);
        return;
    }
    EndUpdateTask();
}

void CCtrl_Update::EndUpdateTask() {
    if (m_session) m_session->EndTask(m_versionTask);
}

void CCtrl_Update::ServerVersionTask(std::intptr_t, int*) {
    if (!m_config) {
        if (m_session) m_session->EndTask(m_serverTask);
        return;
    }
    m_config->RequestGeneralConfig({kServerVersionName}, IConfigCtrl::ReplyFn(this, &CCtrl_Update::OnServerVersion),
                                   nullptr);
}

void CCtrl_Update::OnServerVersion(AsyContext*, void* reply) {
    const auto& list = *static_cast<const PropertyListReply*>(reply);
    // A single name was asked for, so only the first property is read. With a minimum of 4.2, a
    // server at 4.1 compares as -1 and is reported; a failed or empty reply reports nothing. The
    // task ends in each case, as this warning does not hold the queue.
    if (list.code == 0 && !list.properties.empty() &&
        CompareVersions(list.properties.front().second, m_minServerVersion) < 0)
        ServerVersionLow.Emit();
    if (m_session) m_session->EndTask(m_serverTask);
}

// ---- the installation query

void CCtrl_Update::QueryInstallation(ReplyFn completion, AsyContext* context) {
    const int id = RequestCounter::Next();
    m_installations.Add(id, context, completion);
    if (m_config) {
        m_config->QueryInstallation(m_info.localVersion, IConfigCtrl::ReplyFn(this, &CCtrl_Update::OnInstallation),
                                    Carrier(id));
    } else {
        FinishInstallation(id, InstallationInfo());
    }
}

void CCtrl_Update::OnInstallation(AsyContext* context, void* reply) {
    FinishInstallation(context->RequestId(), *static_cast<const InstallationInfo*>(reply));
}

void CCtrl_Update::FinishInstallation(int id, const InstallationInfo& info) {
    InstallationReply answer;
    if (info.code != 0) {
        answer.error = info.errorCode;
    } else {
        // The installation data goes into the same m_info, with an empty digest and without
        // VersionChanged.
        Store(VersionAnnouncement{info.version, info.downloadURL, CString(), info.extControl, info.versionLog});
        answer.success = 1;
        // "different", not "newer": a server that rolls back can force its older package
        answer.force = m_info.serverVersion != m_info.localVersion && m_info.extControl == kForce ? 1 : 0;
    }
    m_installations.Take(id, &answer);
}

// ---- the push

void CCtrl_Update::OnAnnounced(const VersionAnnouncement* offer) {
    // A push is stored and signalled even when its version is already known, unlike a query reply.
    Store(*offer);
    VersionChanged.Emit(&m_info);
}
