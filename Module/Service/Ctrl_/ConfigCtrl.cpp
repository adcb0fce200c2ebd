/*
 * Answers configuration look-ups from two in-memory maps and relays the other requests to the
 * protocol module. At login the session runs two tasks; each sends a query, and its reply goes
 * through Refill, which updates one map and ends the task. Pushes from the server patch the same
 * maps between logins and are then passed on to listeners. Relayed requests share one path,
 * Forward, which gives the caller's own completion to the protocol or completes it with a failure
 * when there is none. Load has to run first, since it finds the modules and stores the task ids
 * that the replies need.
 */
#include "Module/Service/Ctrl_/ConfigCtrl.h"

#include <type_traits>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/IConfigProto.h"

namespace {

// Passes a request to the protocol module; without one the caller hears of the failure at once.
template <class Reply, class Call>
void Forward(IConfigProto* proto, Call call, IConfigCtrl::ReplyFn completion, AsyContext* context) {
    // The callers' lambdas capture their arguments by reference, so `call` has to run before this
    // returns and must not be kept for later.
    if (proto) {
        call(*proto);
        return;
    }
    Reply failed{};
    // Value-initialising an int gives 0, the code that Refill reads as success, so an int reply is
    // set to -1. Record replies go out with their default member values, which therefore have to
    // read as a failure.
    if constexpr (std::is_same_v<Reply, int>) failed = -1;
    CompleteRequest(completion, context, &failed);
}

// Uses find rather than operator[], which would insert the missing key; OnPropertiesPushed decides
// by presence, so a look-up must not add entries. The caller cannot tell an absent key from an
// empty value.
CString ValueOf(const std::map<CString, CString>& cache, const CString& key) {
    auto it = cache.find(key);
    return it == cache.end() ? CString() : it->second;
}

}  // namespace

ConfigCtrl::~ConfigCtrl() {
    // The protocol module may be gone by now, so m_proto is only compared with the registry's
    // current module and used when they are the same.
    if (m_proto && GetExistingModule<IConfigProto>() == m_proto)
        m_proto->PropertiesPushed.Disconnect(this, &ConfigCtrl::OnPropertiesPushed);
}

void ConfigCtrl::Load() {
    m_proto = GetModule<IConfigProto>();
    if (m_proto) m_proto->PropertiesPushed.Connect(this, &ConfigCtrl::OnPropertiesPushed);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        // The ids are kept because a task stays open until EndTask is called with its id, after
        // the reply has come.
        m_propertiesTask = m_session->RegTask(0, ICtrl_UserSession::TaskFn(this, &ConfigCtrl::LoadSystemProperties), 0);
        m_generalTask = m_session->RegTask(0, ICtrl_UserSession::TaskFn(this, &ConfigCtrl::LoadGeneralConfig), 0);
    }
}

// ---- the caches

CString ConfigCtrl::GetSystemProperty(const CString& key) { return ValueOf(m_systemProperties, key); }

CString ConfigCtrl::GetGeneralConfig(const CString& key) { return ValueOf(m_generalConfig, key); }

void ConfigCtrl::LoadSystemProperties(std::intptr_t, int*) {
    // Without a protocol no reply would come to end the task, so it ends here. m_session needs no
    // test: the task exists only when Load found the session.
    if (!m_proto) {
        m_session->EndTask(m_propertiesTask);
        return;
    }
    // Returning does not finish the task; DoneSystemProperties does, through Refill.
    m_proto->GetSystemProperties(IConfigProto::ReplyFn(this, &ConfigCtrl::DoneSystemProperties), nullptr);
}

void ConfigCtrl::DoneSystemProperties(AsyContext*, void* reply) {
    Refill(m_systemProperties, *static_cast<PropertyListReply*>(reply), m_propertiesTask);
}

void ConfigCtrl::LoadGeneralConfig(std::intptr_t, int*) {
    if (!m_proto) {
        m_session->EndTask(m_generalTask);
        return;
    }
    // Only these two keys are asked for, so after a successful reply the cache holds what the
    // server returned for them and nothing from before.
    m_proto->GetGeneralConfig({kOnlinePreviewKey, kWatermarkKey},
                              IConfigProto::ReplyFn(this, &ConfigCtrl::DoneGeneralConfig), nullptr);
}

void ConfigCtrl::DoneGeneralConfig(AsyContext*, void* reply) {
    Refill(m_generalConfig, *static_cast<PropertyListReply*>(reply), m_generalTask);
}

void ConfigCtrl::Refill(std::map<CString, CString>& cache, const PropertyListReply& reply, int task) {
    if (reply.code == 0) {
        // Keys missing from the new reply must disappear: a cache {a=1, b=2} refilled with {b=3}
        // ends as {b=3}. Values pushed earlier go too unless the reply repeats them.
        cache.clear();
        for (const auto& [key, value] : reply.properties) cache[key] = value;  // a repeated key keeps its last value
    }
    // Outside the success branch on purpose: a failed query must still end its task, or the login
    // would wait for it.
    if (m_session) m_session->EndTask(task);
}

void ConfigCtrl::OnPropertiesPushed(const PropertyList* pushed) {
    for (const auto& [key, value] : *pushed) {
        if (auto it = m_systemProperties.find(key); it != m_systemProperties.end()) {
            it->second = value;
        } else if (auto general = m_generalConfig.find(key); general != m_generalConfig.end()) {
            general->second = value;
        } else {
            // Neither cache knows the key, and the push does not say which one it belongs to.
            // Storing it in both lets either getter find it.
            m_systemProperties[key] = value;
            m_generalConfig[key] = value;
        }
    }
    // Emitted after the loop, so a listener sees the whole push applied, not half of it. The
    // pointer is the protocol's own list, passed on as it came.
    PropertiesUpdated.Emit(pushed);
}

// ---- requests passed through

void ConfigCtrl::RequestGeneralConfig(const std::vector<CString>& names, ReplyFn completion, AsyContext* context) {
    // The reply goes to the caller alone and m_generalConfig is not filled from it, so
    // GetGeneralConfig does not show values fetched this way. In each of these requests the
    // template argument must be the type the protocol's completion delivers, because the receiver
    // casts the void pointer to it.
    Forward<PropertyListReply>(
        m_proto, [&](IConfigProto& p) { p.GetGeneralConfig(names, completion, context); }, completion, context);
}

void ConfigCtrl::SearchUsername(const CString& key, ReplyFn completion, AsyContext* context) {
    Forward<UsernameSearchReply>(
        m_proto, [&](IConfigProto& p) { p.SearchUsername(key, completion, context); }, completion, context);
}

void ConfigCtrl::ApplyAuthCodeByAuthKey(const AuthCodeRequest& request, ReplyFn completion, AsyContext* context) {
    Forward<AuthCodeReply>(
        m_proto, [&](IConfigProto& p) { p.ApplyAuthCodeByAuthKey(request, completion, context); }, completion, context);
}

void ConfigCtrl::BindAuthKey(const BindAuthKeyRequest& request, ReplyFn completion, AsyContext* context) {
    // The reply is a bare int, so without a protocol the caller receives -1.
    Forward<int>(
        m_proto, [&](IConfigProto& p) { p.BindAuthKey(request, completion, context); }, completion, context);
}

void ConfigCtrl::GetServerAddrConfig(const ServerAddrRequest& request, ReplyFn completion, AsyContext* context) {
    Forward<ServerAddrConfig>(
        m_proto, [&](IConfigProto& p) { p.GetServerAddrConfig(request, completion, context); }, completion, context);
}

void ConfigCtrl::QueryInstallation(const CString& localVersion, ReplyFn completion, AsyContext* context) {
    Forward<InstallationInfo>(
        m_proto, [&](IConfigProto& p) { p.QueryInstallation(localVersion, completion, context); }, completion, context);
}

void ConfigCtrl::GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) {
    Forward<CorpDomainInfo>(
        m_proto, [&](IConfigProto& p) { p.GetDomainByCorpCode(request, completion, context); }, completion, context);
}

void ConfigCtrl::SsoLogin(const CString& ticket, ReplyFn completion, AsyContext* context) {
    Forward<SsoLoginReply>(
        m_proto, [&](IConfigProto& p) { p.SsoLogin(ticket, completion, context); }, completion, context);
}

void ConfigCtrl::GetLangConfig(const CString& userName, ReplyFn completion, AsyContext* context) {
    Forward<LangConfigReply>(
        m_proto, [&](IConfigProto& p) { p.GetLangConfig(userName, completion, context); }, completion, context);
}

void ConfigCtrl::IsForceBindMobile(ReplyFn completion, AsyContext* context) {
    Forward<ForceBindInfo>(
        m_proto, [&](IConfigProto& p) { p.IsForceBindMobile(completion, context); }, completion, context);
}

void ConfigCtrl::GetMainTabs(const CString& localVersion, ReplyFn completion, AsyContext* context) {
    Forward<MainTabsReply>(
        m_proto, [&](IConfigProto& p) { p.GetMainTabs(localVersion, completion, context); }, completion, context);
}

void ConfigCtrl::GetUserIdentify(ReplyFn completion, AsyContext* context) {
    Forward<UserIdentifyReply>(
        m_proto, [&](IConfigProto& p) { p.GetUserIdentify(completion, context); }, completion, context);
}
