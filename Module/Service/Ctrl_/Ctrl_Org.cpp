/*
 * Holds one organisation tree in memory and keeps its vCards and metas current from protocol
 * replies. StartUpdateOrg has an updater build a new tree; OnUpdated swaps it in, then asks for
 * metas and for cards changed since the stored exit time. Card replies pass through Merge, which
 * replaces the held cards and queues rows for the store, and then, except for group replies,
 * through Announce. Callers waiting for cards or a password change sit in m_pending under a
 * request id, and m_requested keeps an id from being asked for twice at once. The remaining
 * requests go straight to the protocol or the store.
 */
#include "Module/Service/Ctrl_/Ctrl_Org.h"

#include <algorithm>

#include "Module/IVizClient.h"
#include "Module/Service/Ctrl_/OldOrgUpdater.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kCtrlOrgTag = "OrgCtrl";
// GetMetaValue returns a reference, so its answer for "not found" needs an object that outlives
// the call.
const CString kEmpty;

// The user word of a context made for the protocol: the controller's request id.
AsyContext* Tagged(int id) { return new AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(id))); }

// Carries the new password beside the request id: OnModifyPwd needs it for the session once the
// server has accepted the change.
class SetPwdContext : public AsyContext {
public:
    SetPwdContext(int id, CString newPwd) : m_id(id), m_newPwd(std::move(newPwd)) {}
    int m_id;
    CString m_newPwd;
};

// Takes ownership of the replaced tree into the task that frees it, so the controller can install
// the new one without waiting.
class OrgDataContext : public AsyContext {
public:
    explicit OrgDataContext(std::unique_ptr<OldOrgData> data) : m_previous(std::move(data)) {}
    std::unique_ptr<OldOrgData> m_previous;
};

}  // namespace

CCtrl_Org::~CCtrl_Org() { ORG::OldOrgUpdater::Abandon(m_updater); }

void CCtrl_Org::Load() {
    m_proto = GetModule<IProto_Org>();
    m_store = GetModule<IStorage_Org>();
    m_session = GetModule<ICtrl_UserSession>();
    m_dispatcher = GetModule<ITrdDispatch>();
}

// Nulling the pointer keeps the destructor from handing over the same updater twice and lets a
// later StartUpdateOrg create a new one. The tree, the waiting callbacks and the id sets stay as
// they are.
void CCtrl_Org::Clear() {
    ORG::OldOrgUpdater::Abandon(m_updater);
    m_updater = nullptr;
    m_updating = false;
}

// When this returns true the request has already been answered, so the calling method must return
// at once or the callback would be answered twice.
bool CCtrl_Org::NoData(const char16_t* function, ReplyFn done, AsyContext* context) {
    if (m_data) return false;
    KLOG_ERROR(kCtrlOrgTag, u"%s: operation ignored because org data was not loaded", function);
    ORG::VCardsResult failed;
    CompleteRequest(done, context, &failed);
    return true;
}

// ---- the directory

const VCard* CCtrl_Org::GetVCard(const CString& id, bool fetch) {
    if (!m_data) return nullptr;
    const auto it = m_data->VCards.find(id);
    if (it != m_data->VCards.end()) return it->second.get();
    // A miss still returns null: the request runs in the background, and the card reaches the tree
    // through OnVCards, which announces it by VCardChanged.
    if (fetch) UpdateVCard({id}, {}, nullptr);
    return nullptr;
}

// Without a loaded tree the answer is false, the same as for someone who is not a member.
bool CCtrl_Org::IsTenementMember(const CString& userId, const CString& tenementId) {
    if (!m_data) return false;
    for (const auto& t : m_data->Tenements)
        if (t->Info.Id == tenementId) return t->Members.count(userId) != 0;
    return false;
}

bool CCtrl_Org::IsOrgMember(const CString& userId) {
    if (!m_data) return false;
    for (const auto& t : m_data->Tenements)
        if (t->Members.count(userId)) return true;
    return false;
}

// The pointers lead into the current tree and must not be kept across an update, which frees that
// tree. An empty list can also mean that no tree is loaded yet.
std::vector<const TeneInfo*> CCtrl_Org::GetTenements() {
    std::vector<const TeneInfo*> out;
    if (m_data)
        for (const auto& t : m_data->Tenements) out.push_back(t.get());
    return out;
}

bool CCtrl_Org::HasTenement(const CString& tenementId) {
    for (const TeneInfo* t : GetTenements())
        if (t->Info.Id == tenementId) return true;
    return false;
}

const Depart2* CCtrl_Org::FindDepartment(const CString& id) {
    if (!m_data) return nullptr;
    const auto it = m_data->Departments.find(id);
    return it == m_data->Departments.end() ? nullptr : it->second;
}

const CString& CCtrl_Org::GetMetaValue(const CString& first, const CString& second, const CString& name) {
    if (!m_data) return kEmpty;
    for (const OldOrgMeta& meta : m_data->Metas) {
        if (meta.First != first || meta.Second != second) continue;
        for (const auto& [n, value] : meta.Props)
            if (n == name) return value;
        // The first entry with this pair settles the answer, even if it lacks the name. OnMetas
        // overwrites that same first entry, so lookups and updates agree.
        return kEmpty;
    }
    return kEmpty;
}

// Returns the card as held now, or null, without waiting for the version check it sends. An
// unknown card is asked for with empty versions. The request does not go through m_requested, so
// it is sent even while another one for the same id is under way.
const VCard* CCtrl_Org::RefreshVCard(const CString& id) {
    if (!m_data || !m_proto) return nullptr;  // nothing to compare with before the first update
    const VCard* held = GetVCard(id, false);
    m_proto->GetVCardWithVersions({{id, held ? held->Version : CString(), held ? held->MainVersion : CString()}},
                                  ReplyFn(this, &CCtrl_Org::OnVCards), nullptr);
    return held;
}

// ---- the update

void CCtrl_Org::StartUpdateOrg() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // A call during a running update is dropped, not queued.
    if (!m_session || !m_session->IsConnected() || m_updating) return;
    m_updating = true;
    if (!m_updater) m_updater = new ORG::OldOrgUpdater(this, m_dispatcher);
    KLOG_INFO(kCtrlOrgTag, u"Post update org request, callback handler:OnUpdatedUserCall");
    ORG::OldOrgUpdater* updater = m_updater;
    // The lambda keeps the updater that was started, so OnUpdated resets the one that delivered
    // the result and does not depend on what m_updater holds by then.
    updater->Start(m_data.get(), [this, updater](ORG::OldOrgUpdater::Result& r) { OnUpdated(updater, &r); });
}

// When the update fails the old tree stays in use, and the requests for metas and changed cards
// still go out for it.
void CCtrl_Org::OnUpdated(ORG::OldOrgUpdater* updater, void* result) {
    auto& r = *static_cast<ORG::OldOrgUpdater::Result*>(result);
    KLOG_INFO(kCtrlOrgTag, u"Handling update org result");
    if (r.Code == 0 && r.NewTree) {
        // The previous tree is freed on the stores' thread, once nothing here points into it.
        if (m_data) DispatchTask(m_dispatcher, LogicalThread::Store, std::make_unique<OrgDataContext>(std::move(m_data)),
                                 [](OrgDataContext& c) { c.m_previous.reset(); });
        m_data = std::move(r.NewTree);
    } else {
        KLOG_ERROR(kCtrlOrgTag, u"Update Org Fail");
    }
    updater->Reset();
    // This comes after the swap, so listeners already find the new tree. A listener that calls
    // StartUpdateOrg from here is ignored, because m_updating is cleared only at the end.
    OrgUpdated.Emit(OrgUpdatedInfo{r.Code == 0, r.Changed});

    if (m_data && m_proto) {
        std::vector<CString> tenements;
        for (const auto& t : m_data->Tenements) tenements.push_back(t->Info.Id);
        m_proto->GetVCardMetasByTenement(tenements, ReplyFn(this, &CCtrl_Org::OnMetas), nullptr);
        IConfig* config = GetModule<IConfig>();
        IniSettings* user = config ? config->GetUserConfig() : nullptr;
        // The window for changed cards runs from the stored exit time to the server's clock, not
        // the local one. Without user settings the start is made from 0.
        const std::int64_t exit = user ? user->GetInt64(u"User_Profile.ExitTime") : 0;
        m_proto->GetVCards(CString(), TimeHelper::ToTime(exit), VizHelper::GetServerTime(),
                           ReplyFn(this, &CCtrl_Org::OnChangedVCards), nullptr);
    }
    m_updating = false;
}

void CCtrl_Org::OnMetas(AsyContext*, void* result) {
    const auto& r = *static_cast<ORG::VCardMetasResult*>(result);
    // The reply is applied to the tree held now, which need not be the one whose tenements were
    // asked about.
    if (r.Code != 0 || !m_data) return;
    for (const ORG::TenementMetas& m : r.Metas) {
        OldOrgMeta entry{m.Id, m.TenementId, {}};
        for (const auto& p : m.Props) entry.Props.emplace_back(p.Name, p.Value);
        auto it = std::find_if(m_data->Metas.begin(), m_data->Metas.end(),
                               [&](const OldOrgMeta& x) { return x.First == m.Id && x.Second == m.TenementId; });
        if (it != m_data->Metas.end()) {
            // The whole property list is replaced, not merged: with a=1 and b=2 held, a reply of
            // just a=3 leaves no b.
            it->Props = std::move(entry.Props);
        } else {
            m_data->Metas.push_back(std::move(entry));
        }
    }
}

// The update itself sent this request, so there is no caller to answer and no id to release from
// m_requested.
void CCtrl_Org::OnChangedVCards(AsyContext*, void* result) {
    Announce(Merge(*static_cast<ORG::VCardsResult*>(result)));
}

// ---- vCards

CCtrl_Org::Pairs CCtrl_Org::Merge(const ORG::VCardsResult& result) {
    Pairs pairs;
    // Without a tree the reply is dropped: nothing is stored, and the empty list leaves Announce
    // nothing to do.
    if (!m_data) return pairs;
    std::vector<OrgVCardRow> rows;
    for (const auto& card : result.VCards) {
        std::shared_ptr<const VCard>& slot = m_data->VCards[card->Id];
        // The old card must go into the pair before the slot is overwritten, or the change could
        // no longer be seen. For a new id the lookup has just made an empty slot, so previous is
        // null. If a reply holds the same id twice, the second pair has the first card as its
        // previous.
        pairs.emplace_back(slot, card);
        slot = card;
        OrgVCardRow row{card->Id, card->Version, CString(), card->MainVersion, card->GetName()};
        VCardCodec::ToStoreJson(*card, row.Content);
        rows.push_back(std::move(row));
    }
    // Every card of the reply is queued, including those whose versions did not change; only
    // Announce filters.
    if (m_store && !rows.empty()) m_store->QueueVCards(rows);
    return pairs;
}

// A difference in either version counts: from 5/2 to 5/3 is announced, from 5/2 to 5/2 is not. The
// pairs share ownership of both cards, so the raw pointers stay valid during the signal even if a
// listener causes another merge.
void CCtrl_Org::Announce(const Pairs& pairs) {
    for (const auto& [previous, card] : pairs)
        if (!previous || previous->Version != card->Version || previous->MainVersion != card->MainVersion)
            VCardChanged.Emit(previous.get(), card.get());
}

void CCtrl_Org::UpdateVCard(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) {
    // An empty list succeeds with code 0 even when no tree is loaded, since this test comes before
    // the one for data.
    if (ids.empty()) {
        ORG::VCardsResult empty;
        empty.Code = 0;
        CompleteRequest(done, context, &empty);
        return;
    }
    UpdateVCardInner(ids, done, context, Fetch::Versions);
}

void CCtrl_Org::UpdateVCardIfNoExist(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) {
    // This must come before the loop, which reads m_data unchecked. If every id is already held,
    // the inner call gets an empty list and answers code 0 at once.
    if (NoData(u"CCtrl_Org::UpdateVCardInner", done, context)) return;
    std::vector<CString> missing;
    for (const CString& id : ids)
        if (!m_data->VCards.count(id)) missing.push_back(id);
    UpdateVCardInner(missing, done, context, Fetch::Versions);
}

void CCtrl_Org::UpdateGroupVCard(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) {
    UpdateVCardInner(ids, done, context, Fetch::GroupVersions);
}

void CCtrl_Org::UpdateVCardInner(const std::vector<CString>& ids, ReplyFn done, AsyContext* context, Fetch fetch) {
    if (NoData(u"CCtrl_Org::UpdateVCardInner", done, context)) return;
    std::vector<ORG::VCardVersionItem> items;
    for (const CString& id : ids) {
        // The insertion fails for an id that is already under way or repeated in the list. Asked
        // for a, b, a while b is under way, the request holds a single a.
        if (!m_requested.insert(id).second) continue;
        const VCard* held = GetVCard(id, false);
        items.push_back({id, held ? held->Version : CString(),
                         held && fetch == Fetch::Versions ? held->MainVersion : CString()});
    }
    // If every id was skipped, the caller gets code 0 at once, possibly before the earlier request
    // has brought the cards.
    if (items.empty() || !m_proto) {
        ORG::VCardsResult empty;
        empty.Code = 0;
        CompleteRequest(done, context, &empty);
        return;
    }
    // The caller is registered under this id before the request goes out, so the reply can find it
    // whenever it comes.
    const int id = RequestCounter::Next();
    if (!done.empty()) {
        m_pending.Add(id, context, done);
    } else {
        // With no callback nothing is put in m_pending to take the context over, so it is deleted
        // here.
        delete context;
    }
    m_proto->GetVCardWithVersions(
        items, ReplyFn(this, fetch == Fetch::Versions ? &CCtrl_Org::OnVCards : &CCtrl_Org::OnGroupVCards), Tagged(id));
}

// The order matters: after Merge a waiting caller already finds the new cards in the tree, and
// once the ids are released a caller or listener can ask for them again.
void CCtrl_Org::OnVCards(AsyContext*, void* result) {
    auto& r = *static_cast<ORG::VCardsResult*>(result);
    const Pairs pairs = Merge(r);
    for (const auto& card : r.VCards) m_requested.erase(card->Id);
    // Ids answered without a card must be released too, because UpdateVCardInner skips whatever is
    // still in m_requested.
    for (const CString& id : r.MissingJids) m_requested.erase(id);
    for (const CString& id : r.Texts) m_requested.erase(id);
    // Requests sent without a context, such as RefreshVCard's, have no caller waiting in
    // m_pending.
    if (r.Tag != 0) m_pending.Take(static_cast<int>(r.Tag), &r);
    Announce(pairs);
}

// The pairs from Merge are dropped here, so cards fetched for a group update the tree and the
// store without a VCardChanged signal.
void CCtrl_Org::OnGroupVCards(AsyContext*, void* result) {
    auto& r = *static_cast<ORG::VCardsResult*>(result);
    Merge(r);
    for (const auto& card : r.VCards) m_requested.erase(card->Id);
    for (const CString& id : r.MissingJids) m_requested.erase(id);
    if (r.Tag != 0) m_pending.Take(static_cast<int>(r.Tag), &r);
}

// True means that every id was subscribed before and nothing is sent; false means that at least
// one was new. Ids are remembered before the server answers and are not removed afterwards.
bool CCtrl_Org::SubscribeVCard(const std::vector<CString>& ids) {
    std::vector<CString> fresh;
    for (const CString& id : ids)
        if (m_subscribed.insert(id).second) fresh.push_back(id);
    if (fresh.empty()) return true;
    if (m_proto) m_proto->SubscribeVCard(fresh, ReplyFn(this, &CCtrl_Org::OnSubscribeVCard), nullptr);
    return false;
}

void CCtrl_Org::OnSubscribeVCard(AsyContext*, void* result) {
    const auto& r = *static_cast<ORG::VCardVersionsResult*>(result);
    if (!m_data) {
        KLOG_ERROR(kCtrlOrgTag, u"OnSubscribeVCard: operation ignored because org data was not loaded");
        return;
    }
    std::vector<ORG::VCardVersionItem> items;
    for (const ORG::VCardVersionEntry& e : r.Versions) {
        const VCard* held = GetVCard(e.Jid, false);
        // Only cards already held are refreshed. With 3/1 held and 3/2 reported the card is
        // fetched; an id with no held card is passed over.
        if (held && (held->Version != e.Version || held->MainVersion != e.MainVersion))
            items.push_back({e.Jid, held->Version, held->MainVersion});
    }
    if (!items.empty()) m_proto->GetVCardWithVersions(items, ReplyFn(this, &CCtrl_Org::OnVCards), nullptr);
}

// Nothing changes locally here: OnSetVCard fetches the card after the server has accepted the new
// value.
void CCtrl_Org::SetSelfVCard(const CString& key, const CString& tenementId, const CString& value) {
    if (m_proto) m_proto->UpdateVCard(key, tenementId, value, ReplyFn(this, &CCtrl_Org::OnSetVCard), nullptr);
}

void CCtrl_Org::OnSetVCard(AsyContext*, void* result) {
    const auto& r = *static_cast<ORG::VCardVersionResult*>(result);
    if (r.Code != 0) {
        KLOG_ERROR(kCtrlOrgTag, u"Set VCard Fail");
        return;
    }
    const CString own = CurrentUserOrEmpty().bareJid;
    const VCard* held = GetVCard(own, false);
    // The reply brings versions, not the card, so the card is fetched when either version differs
    // from the held one. If the user's own card is not held, nothing is fetched.
    if (held && (held->MainVersion != r.MainVersion || held->Version != r.Version))
        m_proto->GetVCard({own}, ReplyFn(this, &CCtrl_Org::OnVCards), nullptr);
}

// ---- the password

void CCtrl_Org::ModifyPwd(const CString& oldPwd, const CString& newPwd, ReplyFn done, AsyContext* context) {
    if (!m_proto) {
        ModifyPwdResult failed;
        CompleteRequest(done, context, &failed);
        return;
    }
    const int id = RequestCounter::Next();
    m_pending.Add(id, context, done);
    // The protocol gets a context of its own; the caller's stays in m_pending until OnModifyPwd
    // answers.
    m_proto->ModifyPwd(oldPwd, newPwd, ReplyFn(this, &CCtrl_Org::OnModifyPwd), new SetPwdContext(id, newPwd));
}

void CCtrl_Org::OnModifyPwd(AsyContext* context, void* result) {
    auto* request = static_cast<SetPwdContext*>(context);
    const auto& r = *static_cast<ORG::PwdChangeResult*>(result);
    ModifyPwdResult answer;
    if (r.Code == 0) {
        answer.ok = 1;
        // The new password serves this session's reconnections; no file keeps it.
        if (GetModule<IData_UserSession>()) GetUserFolders().password = request->m_newPwd;
    } else {
        answer.ErrorType = r.ErrorType;
        answer.ErrorText = r.ErrorText;
    }
    // Emptied only after the session has its copy, and before the caller's callback runs.
    request->m_newPwd.Empty();
    m_pending.Take(request->m_id, &answer);
}

// ---- forwarders

void CCtrl_Org::IsChatAvailable(const std::vector<CString>& userJids, const std::vector<CString>& roomJids,
                                ReplyFn done, AsyContext* context) {
    if (m_proto) return m_proto->IsChatAvailable(userJids, roomJids, done, context);
    ORG::ChatAvailabilityResult failed;
    CompleteRequest(done, context, &failed);
}

// Returning the void call ends the method, so done is answered either by the protocol or by the
// default-constructed result, not by both. The macro expands to several statements and uses done
// and context by name, so it must be the whole body of a method with those parameters.
#define FORWARD(Result, call)               \
    if (m_proto) return m_proto->call;      \
    Result failed;                          \
    CompleteRequest(done, context, &failed)

void CCtrl_Org::GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) {
    FORWARD(ORG::AuthKeyUserResult, GetUsersWithAuthKey(key, done, context));
}
void CCtrl_Org::QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) {
    FORWARD(ORG::UserBaseInfoResult, QueryUserBaseInfo(key, done, context));
}
void CCtrl_Org::GetFullDepartment(const CString& userJid, const CString& tenementId, ReplyFn done,
                                  AsyContext* context) {
    FORWARD(ORG::FullDepartmentResult, GetFullDepartment(userJid, tenementId, done, context));
}
void CCtrl_Org::CreateTenement(const CString& name, ReplyFn done, AsyContext* context) {
    FORWARD(ORG::TenementResult, CreateTenement(name, done, context));
}
void CCtrl_Org::ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) {
    FORWARD(ORG::CodeResult, ExitTenement(tenementId, done, context));
}
// Asks the server, while GetTenements lists the held tree. The reply goes to the caller and is not
// merged here.
void CCtrl_Org::GetTenementsRequest(int includeDeps, ReplyFn done, AsyContext* context) {
    FORWARD(ORG::TenementListResult, GetTenements(includeDeps, done, context));
}
void CCtrl_Org::DownloadOrg2(ReplyFn done, AsyContext* context) {
    FORWARD(ORG::DownloadUrlResult, DownloadOrg2(done, context));
}
void CCtrl_Org::GetUsersByDepartment(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) {
    FORWARD(ORG::DepartmentUsersResult, GetUsersByDepartment(ids, done, context));
}
// The reply goes straight to the caller and bypasses Merge and m_requested, unlike the cards asked
// for through UpdateVCard.
void CCtrl_Org::GetVCardRequest(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    FORWARD(ORG::VCardsResult, GetVCard(jids, done, context));
}
void CCtrl_Org::GetVCardWithVersions(const std::vector<ORG::VCardVersionItem>& items, ReplyFn done,
                                     AsyContext* context) {
    FORWARD(ORG::VCardsResult, GetVCardWithVersions(items, done, context));
}
// Bypasses OnSetVCard, so unlike SetSelfVCard it does not lead to a fetch of the user's own card.
void CCtrl_Org::UpdateVCardRequest(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                                   AsyContext* context) {
    FORWARD(ORG::VCardVersionResult, UpdateVCard(key, tenementId, value, done, context));
}
void CCtrl_Org::GetVCardMetasByTenement(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) {
    FORWARD(ORG::VCardMetasResult, GetVCardMetasByTenement(ids, done, context));
}

#undef FORWARD

// These store calls run directly on the caller's thread, with no task in between. Without a store
// the int methods return -1, BeginTransaction returns false and the rest do nothing.
bool CCtrl_Org::BeginTransaction() { return m_store ? m_store->BeginTransaction() : false; }
void CCtrl_Org::CommitTransaction() {
    if (m_store) m_store->CommitTransaction();
}
int CCtrl_Org::GetDeparts(std::vector<OrgDepartRow>& rows) { return m_store ? m_store->GetDeparts(rows) : -1; }
void CCtrl_Org::SetDeparts(const std::vector<OrgDepartRow>& rows) {
    if (m_store) m_store->SetDeparts(rows);
}
void CCtrl_Org::SaveVCard(const CString& id, const CString& version, const CString& content, const CString& mainVersion,
                          const CString& name) {
    if (m_store) m_store->SaveVCard(id, version, content, mainVersion, name);
}
int CCtrl_Org::GetVCardRows(std::vector<OrgVCardRow>& rows) { return m_store ? m_store->GetVCardRows(rows) : -1; }
void CCtrl_Org::SetMembers(const CString& departId, const std::vector<CString>& members) {
    if (m_store) m_store->SetMembers(departId, members);
}
int CCtrl_Org::GetRelations(std::map<CString, std::vector<CString>>& relations) {
    return m_store ? m_store->GetRelations(relations) : -1;
}
