/*
 * Holds the signed-in user's public accounts in memory, answers lookups and searches from them,
 * and passes requests on to the protocol. The login task sends for the full list and stays open
 * until its answer ends it; pushes then change single entries, and their signals go out after the
 * cache has been changed. Requests of its own carry the login's generation number, which a logout
 * raises, so a late list or subscriber answer is dropped by comparing the two. Searches of the
 * service keep the caller's callback under a request id, and their results serve as a second
 * source for GetAccount. Load has to run first: until then the module pointers are null and
 * requests reach nobody.
 */
#include "Module/Service/Ctrl_/Ctrl_PublicAccount.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Conversation/IConversationCtrl.h"
#include "Module/IHz2Py.h"
#include "Module/IVizClient.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "Module/Service/UserSessionRecords.h"
#include "base/Logger.h"
#include "base/StringHelper.h"

namespace {

constexpr const char* kCtrlPublicAccountTag = CCtrl_PublicAccount::kTag;
constexpr unsigned kUpdateLevel = 3;

// Joins the parts into one text so that a single substring search covers them. The separator keeps
// neighbours apart: "li" and "ming" become "li;ming", which "ming" matches and "liming" does not.
CString Joined(const std::vector<CString>& texts) {
    CString text;
    StringHelper::Join(u";", texts, text);
    return text;
}

bool Holds(const std::vector<CString>& list, const CString& jid) {
    return std::find(list.begin(), list.end(), jid) != list.end();
}

}  // namespace

// A request's login (and, for a search, the caller's request id in m_user).
class CCtrl_PublicAccount::GenerationContext : public AsyContext {
public:
    // The login task and the subscriber search pass 0 as requestId, because no entry of m_searches
    // waits for their answers.
    GenerationContext(std::intptr_t generation, int requestId) : m_generation(generation) { m_user = requestId; }
    std::intptr_t m_generation;
};

CCtrl_PublicAccount::~CCtrl_PublicAccount() {
    // The pointer is used only while the registry still hands out the same module; after the
    // module has gone it would dangle, and its signals with it.
    if (m_proto && GetExistingModule<IProto_PublicAccount>() == m_proto) {
        m_proto->AccountCreated.Disconnect(this, &CCtrl_PublicAccount::OnCreate);
        m_proto->AccountUpdated.Disconnect(this, &CCtrl_PublicAccount::OnModify);
        m_proto->AccountDeleted.Disconnect(this, &CCtrl_PublicAccount::OnDelete);
        m_proto->AdminGranted.Disconnect(this, &CCtrl_PublicAccount::OnGetAdmin);
        m_proto->AdminRevoked.Disconnect(this, &CCtrl_PublicAccount::OnLoseAdmin);
        m_proto->SupportAssociateGranted.Disconnect(this, &CCtrl_PublicAccount::OnGetSupportAssociate);
        m_proto->SupportAssociateRevoked.Disconnect(this, &CCtrl_PublicAccount::OnLoseSupportAssociate);
        m_proto->CustomerServicePropertyChanged.Disconnect(this, &CCtrl_PublicAccount::UpdateCustomerServiceShown);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LogoutSignal.Disconnect(this, &CCtrl_PublicAccount::OnLogout);
        m_session->ConnectSignal.Disconnect(this, &CCtrl_PublicAccount::OnConnected);
    }
}

void CCtrl_PublicAccount::Load() {
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->LogoutSignal.Connect(this, &CCtrl_PublicAccount::OnLogout);
        m_session->ConnectSignal.Connect(this, &CCtrl_PublicAccount::OnConnected);
        // The id is kept because both EndTask, when the list has been dealt with, and UnregTask in
        // Clear need it.
        m_updateTask = m_session->RegTask(kUpdateLevel,
                                          ICtrl_UserSession::TaskFn(this, &CCtrl_PublicAccount::UpdatePubAcc), 0);
    }
    m_proto = GetModule<IProto_PublicAccount>();
    if (m_proto) {
        m_proto->AccountCreated.Connect(this, &CCtrl_PublicAccount::OnCreate);
        m_proto->AccountUpdated.Connect(this, &CCtrl_PublicAccount::OnModify);
        m_proto->AccountDeleted.Connect(this, &CCtrl_PublicAccount::OnDelete);
        m_proto->AdminGranted.Connect(this, &CCtrl_PublicAccount::OnGetAdmin);
        m_proto->AdminRevoked.Connect(this, &CCtrl_PublicAccount::OnLoseAdmin);
        m_proto->SupportAssociateGranted.Connect(this, &CCtrl_PublicAccount::OnGetSupportAssociate);
        m_proto->SupportAssociateRevoked.Connect(this, &CCtrl_PublicAccount::OnLoseSupportAssociate);
        m_proto->CustomerServicePropertyChanged.Connect(this, &CCtrl_PublicAccount::UpdateCustomerServiceShown);
    }
    // These helpers may be missing: each use tests the pointer, and without one the avatars,
    // spellings, history or conversations are just left alone.
    m_im = GetModule<ICtrl_ImHistory>();
    m_conversations = GetModule<IConversationCtrl>();
    m_avatars = GetModule<IAvatarCtrl>();
    m_pinyin = GetModule<IHz2Py>();
}

// Setting the id to 0 makes a second call harmless. The signals stay connected until the
// destructor.
void CCtrl_PublicAccount::Clear() {
    if (m_updateTask && m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->UnregTask(m_updateTask);
    m_updateTask = 0;
}

// ---- the cache

PublicAccountInfo* CCtrl_PublicAccount::Find(const CString& jid) {
    // The result points into the vector, so it must not be kept across a push_back, an erase or a
    // new list.
    auto it = std::find_if(m_accounts.begin(), m_accounts.end(), [&](const auto& a) { return a.jid == jid; });
    return it == m_accounts.end() ? nullptr : &*it;
}

// Has to run again after each assignment to a cached account, because the assignment overwrites
// the computed spellings too. Clearing first means that without a pinyin module the lists are
// empty and not those of a former name.
void CCtrl_PublicAccount::Spell(PublicAccountInfo& account) {
    account.nameSpellings.clear();
    account.nameInitials.clear();
    if (m_pinyin)
        m_pinyin->GetStringSpellings(account.name.GetString(), account.nameSpellings, account.nameInitials,
                                     IHz2Py::kDefaultOption);
}

void CCtrl_PublicAccount::SetAvatar(const PublicAccountInfo& account) {
    if (m_avatars) m_avatars->SetAvatar(account.jid, account.icon);
}

template <class Keep>
void CCtrl_PublicAccount::Collect(std::vector<PublicAccountInfo>& out, Keep&& keep) {
    // Matches are appended to what the caller's vector already holds, and then the whole vector is
    // sorted. The cache itself stays in the service's order.
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    for (const PublicAccountInfo& a : m_accounts)
        if (keep(a)) out.push_back(a);
    std::stable_sort(out.begin(), out.end(), PublicAccountInfoLess);
}

void CCtrl_PublicAccount::GetSubscribedAccounts(std::vector<PublicAccountInfo>& out) {
    // This list and that of GetAccounts2 split the cache: an account with subscribeEnabled 0 is
    // here, one with any other value is there, and none is in both.
    Collect(out, [](const PublicAccountInfo& a) { return a.subscribeEnabled == 0; });
}

void CCtrl_PublicAccount::GetAccounts2(std::vector<PublicAccountInfo>& out) {
    Collect(out, [](const PublicAccountInfo& a) { return a.subscribeEnabled != 0; });
}

void CCtrl_PublicAccount::GetAllAccounts(std::vector<PublicAccountInfo>& out) {
    Collect(out, [](const PublicAccountInfo&) { return true; });
}

void CCtrl_PublicAccount::GetVisibleAccounts(std::vector<PublicAccountInfo>& out) {
    // System accounts are let in whatever their flag. One of type "system" with subscribeEnabled 0
    // therefore shows up here and in GetSubscribedAccounts as well.
    Collect(out, [](const PublicAccountInfo& a) { return a.subscribeEnabled != 0 || a.type == u"system"; });
}

bool CCtrl_PublicAccount::GetAccount(const CString& jid, PublicAccountInfo& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The cache goes first because pushes keep it current, while the search results stay as the
    // last search left them. If neither has the account, out is not touched.
    if (const PublicAccountInfo* cached = Find(jid)) {
        out = *cached;
        return true;
    }
    for (const PublicAccountInfo& a : m_searchResults) {
        if (a.jid == jid) {
            out = a;
            return true;
        }
    }
    return false;
}

void CCtrl_PublicAccount::SearchAccounts(const CString& keyword, std::vector<PublicAccountInfo>& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Looks at the cached accounts only and sends nothing. FindNoCase gives a position, so 0 is a
    // hit at the start of the text. Matches are appended in cache order, unsorted.
    for (const PublicAccountInfo& a : m_accounts) {
        if (StringHelper::FindNoCase(a.name, keyword) >= 0 || StringHelper::FindNoCase(Joined(a.nameInitials), keyword) >= 0 ||
            StringHelper::FindNoCase(Joined(a.nameSpellings), keyword) >= 0)
            out.push_back(a);
    }
}

// ---- requests

void CCtrl_PublicAccount::GetSubscribers(const CString& jid, ReplyFn done, AsyContext* context) {
    if (m_proto) return m_proto->GetSubscribers(jid, done, context);
    // Without a protocol the caller still gets its callback, with a default-built list. The
    // context is deleted last because the callback may read it.
    SubscriberList failed;
    if (done) done(context, &failed);
    delete context;
}

void CCtrl_PublicAccount::Subscribe(const CString& jid) {
    // The cache is not changed here; it follows when a push or the next full list arrives.
    if (m_proto) m_proto->Subscribe(jid);
}

void CCtrl_PublicAccount::UnSubscribe(const CString& jid) {
    if (m_proto) m_proto->UnSubscribe(jid);
}

void CCtrl_PublicAccount::SearchPubAccUser(const CString& jid, const CString& key, int maxNumber) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // One subscriber search at a time: a second is dropped, not queued. The flag is lowered by the
    // answer, a logout or a reconnection.
    if (m_subscriberSearchBusy) {
        KLOG_INFO(kCtrlPublicAccountTag, u"CCtrl_PublicAccount::SearchPubAccUser=> Is Searching Now!");
        return;
    }
    // Tested before the flag is raised, since without a request no answer would come to lower it.
    if (!m_proto) return;
    m_subscriberSearchBusy = 1;
    m_proto->SearchSubscribers(jid, key, maxNumber, ReplyFn(this, &CCtrl_PublicAccount::OnSubscribers),
                               new GenerationContext(m_generation, 0));
}

void CCtrl_PublicAccount::OnSubscribers(AsyContext* context, void* result) {
    // A stale answer must leave the flag alone too, as it may by now belong to a search of the new
    // login.
    if (static_cast<GenerationContext*>(context)->m_generation != m_generation) return;
    // Every subscriber found is announced, known to the local directory or not, and the search ends.
    m_foundSubscribers.clear();
    for (const auto& [jid, modification] : static_cast<SubscriberMarks*>(result)->marks)
        m_foundSubscribers.push_back(jid);
    // Lowered before the signal, so a listener can start the next search from its handler.
    m_subscriberSearchBusy = 0;
    SubscribersFound.Emit(m_foundSubscribers);
}

void CCtrl_PublicAccount::SearchPublicAccount(ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const int id = RequestCounter::Next();
    // The caller's callback is stored before the request goes out, so an answer finds it however
    // soon it comes. The id lets several searches wait at once.
    m_searches.Add(id, context, done);
    if (!m_proto) {
        PublicAccountsResult failed;
        m_searches.Take(id, &failed);
        return;
    }
    m_proto->SearchPublicAccount(ReplyFn(this, &CCtrl_PublicAccount::OnSearched),
                                 new GenerationContext(m_generation, id));
}

void CCtrl_PublicAccount::OnSearched(AsyContext* context, void* argument) {
    auto& result = *static_cast<PublicAccountsResult*>(argument);
    // Each answer replaces the results of the search before it, so GetAccount finds accounts of
    // the latest answer only.
    m_searchResults.clear();
    for (PublicAccountInfo& a : result.accounts) {
        Spell(a);
        SetAvatar(a);
        m_searchResults.push_back(a);
    }
    // Sorting comes after the copying: the caller gets a sorted list, while m_searchResults keeps
    // the service's order.
    std::stable_sort(result.accounts.begin(), result.accounts.end(), PublicAccountInfoLess);
    m_searches.Take(context->RequestId(), &result);
}

// ---- the login task

void CCtrl_PublicAccount::UpdatePubAcc(std::intptr_t, int*) {
    UpdateCustomerServiceShown();
    KLOG_INFO(kCtrlPublicAccountTag, u"CCtrl_PublicAccount::UpdatePubAcc: Get visible");
    if (!m_proto) {
        // With no protocol there will be no answer, so the task is ended here; otherwise
        // OnAccounts ends it.
        AccountsUpdated.Emit();
        if (m_session) m_session->EndTask(m_updateTask);
        return;
    }
    m_proto->GetPublicAccounts(u"full", ReplyFn(this, &CCtrl_PublicAccount::OnAccounts),
                               new GenerationContext(m_generation, 0));
}

void CCtrl_PublicAccount::OnAccounts(AsyContext* context, void* argument) {
    // An answer of an earlier login: its task queue is gone, and its accounts are not this user's.
    if (static_cast<GenerationContext*>(context)->m_generation != m_generation) return;
    auto& result = *static_cast<PublicAccountsResult*>(argument);
    if (result.code == 0) {
        m_accounts = std::move(result.accounts);
        // Done on the cached entries after the move, because result.accounts no longer holds the
        // list by then.
        for (PublicAccountInfo& a : m_accounts) {
            Spell(a);
            SetAvatar(a);
        }
    } else {
        KLOG_WARN(kCtrlPublicAccountTag, u"public accounts not updated: code = %d", result.code);
    }
    // Success and failure both come here: listeners are told and the task is ended even when the
    // old list was kept.
    AccountsUpdated.Emit();
    if (m_session) m_session->EndTask(m_updateTask);
}

// Runs in the login task and again whenever the protocol says that the property changed. The
// answer comes later, through OnCustomerServiceProperty.
void CCtrl_PublicAccount::UpdateCustomerServiceShown() {
    if (!m_session) return;
    m_session->GetSystemProperty({IProto_PublicAccount::kCustomerServiceKey}, CString(), CString(), CString(),
                                 ReplyFn(this, &CCtrl_PublicAccount::OnCustomerServiceProperty), nullptr);
}

void CCtrl_PublicAccount::OnCustomerServiceProperty(AsyContext*, void* argument) {
    const auto& reply = *static_cast<SystemPropertyReply*>(argument);
    if (reply.code != 0) return;
    const int before = m_customerServiceShown;
    // Only the text "false" hides the entry; "0" or an empty value counts as shown. If the key is
    // not in the answer, the former value stays.
    for (const auto& [key, value] : reply.properties)
        if (key == IProto_PublicAccount::kCustomerServiceKey) m_customerServiceShown = value == u"false" ? 0 : 1;
    // Silent when nothing changed: with 1 before and "true" in the answer, no signal goes out.
    if (m_customerServiceShown != before) CustomerServiceShownChanged.Emit();
}

void CCtrl_PublicAccount::OnLogout(int) {
    m_accounts.clear();
    // Requests sent under generation 1 no longer match once this is 2, so OnAccounts and
    // OnSubscribers drop their answers.
    ++m_generation;
    // Needed here because OnSubscribers returns on a stale answer before it would lower the flag.
    m_subscriberSearchBusy = 0;
}

// A search whose answer was lost with the connection would otherwise block later ones. The
// generation stays, so an answer that still arrives is accepted.
void CCtrl_PublicAccount::OnConnected() { m_subscriberSearchBusy = 0; }

// ---- pushes

void CCtrl_PublicAccount::OnCreate(const PublicAccountInfo& account) {
    // A second creation of a known account overwrites its entry, so no jid is entered twice.
    if (PublicAccountInfo* cached = Find(account.jid)) {
        KLOG_WARN(kCtrlPublicAccountTag, u"PubAcc OnCreate but find local data: %s", account.jid);
        *cached = account;
        Spell(*cached);
    } else {
        m_accounts.push_back(account);
        Spell(m_accounts.back());
        SetAvatar(account);
    }
    // Listeners get the account as pushed; the spellings computed above are in the cached copy.
    AccountCreated.Emit(account);
}

void CCtrl_PublicAccount::OnModify(const PublicAccountInfo& account) {
    if (PublicAccountInfo* cached = Find(account.jid)) {
        // Compared before the assignment below, which would overwrite the old icon and hide the
        // change.
        if (cached->icon != account.icon) SetAvatar(account);
        *cached = account;
        Spell(*cached);
    } else {
        KLOG_WARN(kCtrlPublicAccountTag, u"PubAcc OnModify but find no local data: %s", account.jid);
        // An update for an unknown account adds it, so the cache catches up on a creation it
        // missed.
        m_accounts.push_back(account);
        Spell(m_accounts.back());
    }
    AccountUpdated.Emit(account);
}

// The jid names the account, and the one who gains the role is the signed-in user. A repeated push
// adds no second entry, and the signal goes out even for an account that is not cached.
void CCtrl_PublicAccount::OnGetAdmin(const CString& jid) {
    if (PublicAccountInfo* cached = Find(jid)) {
        const CString me = GetUserFolders().bareJid;
        if (Holds(cached->admins, me)) {
            KLOG_WARN(kCtrlPublicAccountTag, u"PubAcc OnGetAdmin exist: %s", me);
        } else {
            cached->admins.push_back(me);
        }
    }
    AdminGranted.Emit(jid);
}

void CCtrl_PublicAccount::OnLoseAdmin(const CString& jid) {
    if (PublicAccountInfo* cached = Find(jid)) {
        const CString me = GetUserFolders().bareJid;
        // The list is touched only if the user is in it; a push that comes twice is logged, and
        // listeners are told both times.
        if (Holds(cached->admins, me)) {
            cached->RemoveAdmin(me);
        } else {
            KLOG_WARN(kCtrlPublicAccountTag, u"PubAcc OnLoseAdmin not exist: %s", me);
        }
    }
    AdminRevoked.Emit(jid);
}

// Works like OnGetAdmin on a list of its own, so one user can hold both roles in an account.
void CCtrl_PublicAccount::OnGetSupportAssociate(const CString& jid) {
    if (PublicAccountInfo* cached = Find(jid)) {
        const CString me = GetUserFolders().bareJid;
        if (Holds(cached->supportAssociates, me)) {
            KLOG_WARN(kCtrlPublicAccountTag, u"PubAcc OnGetSupportAssociate exist: %s", me);
        } else {
            cached->supportAssociates.push_back(me);
        }
    }
    SupportAssociateGranted.Emit(jid);
}

void CCtrl_PublicAccount::OnLoseSupportAssociate(const CString& jid) {
    if (PublicAccountInfo* cached = Find(jid)) {
        const CString me = GetUserFolders().bareJid;
        if (Holds(cached->supportAssociates, me)) {
            cached->RemoveSupportAssociate(me);
        } else {
            KLOG_WARN(kCtrlPublicAccountTag, u"PubAcc OnLoseSupportAssociate not exist: %s", me);
        }
    }
    SupportAssociateRevoked.Emit(jid);
}

void CCtrl_PublicAccount::OnDelete(const CString& jid) {
    // Listeners get a copy because the entry is erased before the signal. For an unknown account
    // the copy holds nothing but the jid.
    PublicAccountInfo gone;
    gone.jid = jid;
    auto it = std::find_if(m_accounts.begin(), m_accounts.end(), [&](const auto& a) { return a.jid == jid; });
    if (it != m_accounts.end()) {
        gone = *it;
        m_accounts.erase(it);
        // Only an account the user had takes its conversation and history with it.
        if (m_im) {
            m_im->ReadSessionMsgs(jid, false);
            m_im->DelMsg(jid, CString(), {}, 0);
        }
        if (m_conversations) m_conversations->Remove({jid});
    } else {
        KLOG_WARN(kCtrlPublicAccountTag, u"PubAcc OnDelete for an account not followed: %s", jid);
    }
    AccountDeleted.Emit(gone);
}
