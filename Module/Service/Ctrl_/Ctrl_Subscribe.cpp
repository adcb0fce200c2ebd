/*
 * Asks the subscription protocol for users' and rooms' presences, keeps the answers in a cache by
 * jid and resource, and announces them through PresenceChanged. Replies come back to OnPresences,
 * which fills the cache first and then answers the caller, whose completion and context travelled
 * in a CbContext or, for a list cut into batches, in one shared Gather. Presences pushed by the
 * protocol take the second way in, OnPresencePushed, once Load has connected it. The last three
 * requests go round the cache: the protocol gets the caller's own completion.
 */
#include "Module/Service/Ctrl_/Ctrl_Subscribe.h"

#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/IProto_Subscribe.h"
#include "Module/Service/ThreadCheck.h"
#include "Module/Status/PresenceHelper.h"
#include "base/IniSettings.h"
#include "common/Constants.h"

namespace {

constexpr const char16_t* kFirstLoginKey = u"User_Profile.IsFirstLogin";
constexpr const char16_t* kReceiptsFeature = u"urn:xmpp:receipts";

}  // namespace

// The replies of the batches of one SubscribeUsersWithReply, gathered for its one completion.
struct CCtrl_Subscribe::Gather {
    // The merged code starts at 0 and one failed batch turns it to -1. The number of batches must
    // be final here, because the completion runs when pending reaches 0.
    Gather(ReplyFn c, AsyContext* ctx, std::size_t batches) : completion(c), caller(ctx), pending(batches) {
        merged.code = 0;
    }
    ~Gather() { delete caller; }  // only when the batches never all answered
    ReplyFn completion;
    AsyContext* caller;
    std::size_t pending;
    ClientPresenceReply merged;
};

// A caller's completion and context carried through one request: alone, or one batch of a Gather.
struct CCtrl_Subscribe::CbContext : AsyContext {
    CbContext(ReplyFn c, AsyContext* ctx) : completion(c), caller(ctx) {}
    explicit CbContext(std::shared_ptr<Gather> g) : caller(nullptr), gather(std::move(g)) {}
    ~CbContext() override { delete caller; }  // only when the reply never reached the caller
    ReplyFn completion;
    AsyContext* caller;
    std::shared_ptr<Gather> gather;
};

CCtrl_Subscribe::~CCtrl_Subscribe() { Clear(); }

void CCtrl_Subscribe::Load() {
    // A second Load must not connect the signal again, or a push would be handled twice.
    if (m_proto) return;
    m_proto = GetModule<IProto_Subscribe>();
    m_session = GetModule<ICtrl_UserSession>();
    if (m_proto) m_proto->PresenceReceived.Connect(this, &CCtrl_Subscribe::OnPresencePushed);
}

void CCtrl_Subscribe::Clear() {
    // The protocol module may be gone before this one at shutdown, so m_proto is used only while
    // the registry still returns the same object. The destructor calls Clear too.
    if (m_proto && GetExistingModule<IProto_Subscribe>() == m_proto)
        m_proto->PresenceReceived.Disconnect(this, &CCtrl_Subscribe::OnPresencePushed);
}

// ---- the cache

bool CCtrl_Subscribe::Store(const ClientPresenceItem& item) {
    SubscribedPresence& record = m_cache[item.jid];
    auto it = record.resources.find(item.resource);
    if (it == record.resources.end()) {
        // A full record refuses only new resources; one it already holds is still updated below.
        if (record.resources.size() >= PresenceHelper::kMaxResources) return false;
        it = record.resources.emplace(item.resource, ResourcePresence()).first;
    }
    it->second = ResourcePresence{item.show, item.clientType, item.clientVersion};
    return true;
}

void CCtrl_Subscribe::OnPresencePushed(const CString& jid, const CString& resource, const CString& show,
                                       const CString& clientType, const CString& clientVersion) {
    // Only a changed show text counts. A push that repeats the known one is neither stored nor
    // announced, even if its client type or version differs.
    if (m_cache[jid].GetShowText(resource) == show) return;
    if (Store(ClientPresenceItem{jid, resource, show, clientType, clientVersion}))
        PresenceChanged.Emit(jid, resource, show);
}

void CCtrl_Subscribe::OnPresences(AsyContext* context, void* reply) {
    auto* result = static_cast<ClientPresenceReply*>(reply);
    // Items are cached and announced before any completion runs, so a caller that reads the cache
    // in its completion finds them there.
    for (const ClientPresenceItem& item : result->items) {
        if (Store(item) && m_announce) PresenceChanged.Emit(item.jid, item.resource, item.show);
    }
    auto* carrier = static_cast<CbContext*>(context);
    // SubscribeUser sends no context, so its reply ends here with the cache filled.
    if (!carrier) return;
    // One failed batch marks the whole result -1, yet the items of the others are still delivered.
    // With 400 users there are three batches: pending goes 3, 2, 1, 0 and the caller is answered
    // once, on the third reply.
    if (Gather* gather = carrier->gather.get()) {
        if (result->code != 0) gather->merged.code = -1;
        gather->merged.items.insert(gather->merged.items.end(), result->items.begin(), result->items.end());
        if (--gather->pending == 0) {
            AsyContext* caller = gather->caller;
            // The destructor deletes whatever caller still points to, so the pointer is cleared
            // before the context is handed on; otherwise it could be deleted twice.
            gather->caller = nullptr;
            CompleteRequest(gather->completion, caller, &gather->merged);
        }
        return;
    }
    AsyContext* caller = carrier->caller;
    carrier->caller = nullptr;
    CompleteRequest(carrier->completion, caller, result);
}

// ---- requests

bool CCtrl_Subscribe::SubscribeUser(const CString& jid, SubscribedPresence& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The request goes out once per jid; later calls only read the cache. The answer normally
    // arrives after the return, so a first call tends to give false and the listener learns the
    // state from PresenceChanged.
    if (m_proto && m_subscribedUsers.count(jid) == 0) {
        m_proto->SubscribeUsers({jid}, IProto_Subscribe::ReplyFn(this, &CCtrl_Subscribe::OnPresences), nullptr);
        m_subscribedUsers.insert(jid);
    }
    auto it = m_cache.find(jid);
    if (it == m_cache.end()) return false;
    out = it->second;
    return true;
}

void CCtrl_Subscribe::SendInitialPresence(const CString& show) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    CString status = u"normal";
    // Only the first presence this object sends carries the first-login status. The flag is
    // cleared in the user's configuration at the same moment, and later calls send "normal".
    if (m_firstPresence) {
        m_firstPresence = 0;
        if (IConfig* config = GetModule<IConfig>()) config->GetUserConfig()->SetInt(kFirstLoginKey, 0);
        status = u"localFirstLogin";
    }
    if (m_proto) m_proto->SendPresence(show, {kReceiptsFeature}, status);
}

void CCtrl_Subscribe::GetRoomPresences(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) {
    // Without a protocol the caller is still answered, at once and before this call returns.
    if (!m_proto) {
        ClientPresenceReply failed;
        CompleteRequest(completion, context, &failed);
        return;
    }
    m_proto->GetRoomPresences(rooms, IProto_Subscribe::ReplyFn(this, &CCtrl_Subscribe::OnPresences),
                              new CbContext(completion, context));
}

std::vector<std::vector<CString>> CCtrl_Subscribe::Batches(const std::vector<CString>& list) {
    // Starting with one empty batch guarantees at least one request, so SubscribeUsersWithReply
    // gets a reply to complete on even for an empty list. 400 JIDs give batches of 151, 151 and
    // 98.
    std::vector<std::vector<CString>> batches(1);
    for (const CString& jid : list) {
        if (batches.back().size() >= kMaxBatch) batches.emplace_back();
        batches.back().push_back(jid);
    }
    return batches;
}

bool CCtrl_Subscribe::KeyUsed(const CString& key) {
    // An empty key is never recorded, so calls without a key always go through.
    return !key.IsEmpty() && !m_doneKeys.insert(key).second;
}

bool CCtrl_Subscribe::SubscribeUsers(const std::vector<CString>& users, const CString& key) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (KeyUsed(key)) return false;
    if (!m_proto) return true;
    // The empty ReplyFn means these replies do not pass through OnPresences.
    for (const auto& batch : Batches(users)) m_proto->SubscribeUsers(batch, IProto_Subscribe::ReplyFn(), nullptr);
    return true;
}

bool CCtrl_Subscribe::SubscribeUsersWithReply(const CString& key, const std::vector<CString>& users,
                                              ReplyFn completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (KeyUsed(key)) {
        // The context belongs to this call once passed in. As the completion will not run for a
        // used key, it is deleted here.
        delete context;
        return false;
    }
    if (!m_proto) {
        ClientPresenceReply failed;
        CompleteRequest(completion, context, &failed);
        return true;
    }
    const auto batches = Batches(users);
    // The total is fixed before the first batch is sent, so a reply arriving during the loop
    // cannot complete the gather early. Each CbContext holds a share of the gather, which lives
    // until the last of them is gone.
    auto gather = std::make_shared<Gather>(completion, context, batches.size());
    for (const auto& batch : batches) {
        m_proto->SubscribeUsers(batch, IProto_Subscribe::ReplyFn(this, &CCtrl_Subscribe::OnPresences),
                                new CbContext(gather));
    }
    return true;
}

// The key is ignored: repeating an unsubscription sends it again.
bool CCtrl_Subscribe::UnSubscribeUsers(const std::vector<CString>& users, const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_proto) return true;
    for (const auto& batch : Batches(users)) m_proto->UnSubscribeUsers(batch, IProto_Subscribe::ReplyFn(), nullptr);
    return true;
}

void CCtrl_Subscribe::SubscribeTopContacts(ReplyFn completion, AsyContext* context) {
    if (!m_proto) {
        ClientPresenceReply failed;
        CompleteRequest(completion, context, &failed);
        return;
    }
    m_proto->SubscribeTopContacts(IProto_Subscribe::ReplyFn(this, &CCtrl_Subscribe::OnPresences),
                                  new CbContext(completion, context));
}

void CCtrl_Subscribe::GetRoomPresencesRaw(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) {
    // Unlike GetRoomPresences, the reply goes straight to the caller: nothing is cached and
    // PresenceChanged is not emitted.
    if (m_proto) return m_proto->GetRoomPresences(rooms, completion, context);
    ClientPresenceReply failed;
    CompleteRequest(completion, context, &failed);
}

void CCtrl_Subscribe::GetUserPresences(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) {
    if (m_proto) return m_proto->GetUserPresences(users, completion, context);
    ClientPresenceReply failed;
    CompleteRequest(completion, context, &failed);
}

void CCtrl_Subscribe::GetTopContactPresences(ReplyFn completion, AsyContext* context) {
    if (m_proto) return m_proto->GetTopContactPresences(completion, context);
    ClientPresenceReply failed;
    CompleteRequest(completion, context, &failed);
}
