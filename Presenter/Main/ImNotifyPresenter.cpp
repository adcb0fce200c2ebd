#include "Presenter/Main/ImNotifyPresenter.h"


#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Main/MainConversations.h"

namespace {

ImNotifyPresenter* g_imNotify = nullptr;
constexpr const char16_t* kPopupTag = u"IM_NOTIFY";
constexpr int kPopupStayShown = 3;  // the notification type that keeps the popup shown
enum PopupKind { kPopupChatRoom = 1, kPopupPublicAccount = 2, kPopupApp = 6 };

}  // namespace

ImNotifyPresenter* ImNotifyPresenter::Create() {
    if (!g_imNotify) g_imNotify = new ImNotifyPresenter;
    return g_imNotify;
}

ImNotifyPresenter* ImNotifyPresenter::Instance() { return g_imNotify; }

void ImNotifyPresenter::Close() {
    if (!g_imNotify) return;
    if (g_imNotify->m_view) g_imNotify->m_view->CloseView();
    else delete g_imNotify;
}

ImNotifyPresenter::ImNotifyPresenter() {
    m_view = NewView<IImNotifyView>();
    Connect(true);
    LivePresenterSet::Add(this);
    if (m_view) m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

ImNotifyPresenter::~ImNotifyPresenter() {
    LivePresenterSet::Remove(this);
    Connect(false);
    if (g_imNotify == this) g_imNotify = nullptr;
}

void ImNotifyPresenter::Connect(bool on) {
    if (m_view) {
        m_view->ReadySignal.Link(on, this, &ImNotifyPresenter::OnViewReady);
        m_view->SecondSignal.Link(on, this, &ImNotifyPresenter::OnViewClosed);
        m_view->Event.Link(on, this, &ImNotifyPresenter::OnViewEvent);
    }
    UnreadImCache* store = UnreadImCache::Instance();
    store->Added.Link(on, this, &ImNotifyPresenter::OnAdded);
    store->Removed.Link(on, this, &ImNotifyPresenter::OnRemoved);
    store->Cleared.Link(on, this, &ImNotifyPresenter::OnCleared);
    if (auto* notify = GetModule<ICtrl_Notify>()) {
        notify->DefaultTypeChanged.Link(on, this, &ImNotifyPresenter::OnDefaultTypeChanged);
        notify->TypeChanged.Link(on, this, &ImNotifyPresenter::OnTypeChanged);
    }
    if (auto* org = GetModule<IOrgCtrl>()) org->VCardChanged.Link(on, this, &ImNotifyPresenter::OnVCardChanged);
    if (auto* groups = GetModule<IGroupCtrl>()) {
        groups->GroupAdded.Link(on, this, &ImNotifyPresenter::OnGroupChanged);
        groups->GroupUpdated.Link(on, this, &ImNotifyPresenter::OnGroupChanged);
    }
    if (auto* accounts = GetModule<ICtrl_PublicAccount>()) {
        accounts->AccountUpdated.Link(on, this, &ImNotifyPresenter::OnAccountUpdated);
        accounts->AccountsUpdated.Link(on, this, &ImNotifyPresenter::OnAccountsUpdated);
    }
    if (auto* apps = GetModule<ICtrl_Application>()) {
        apps->AppsLoaded.Link(on, this, &ImNotifyPresenter::OnAppsLoaded);
        apps->AppsUpdated.Link(on, this, &ImNotifyPresenter::OnAppsUpdated);
        apps->AppUrlReady.Link(on, this, &ImNotifyPresenter::OnAppUrlReady);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &ImNotifyPresenter::OnAvatarChanged);
}

void ImNotifyPresenter::OnViewReady() {
    m_view->ShowPopup(0);
    auto* notify = GetModule<ICtrl_Notify>();
    m_view->SetKeepShown(notify && notify->GetDefaultType() == kPopupStayShown ? 1 : 0);
}

void ImNotifyPresenter::OnViewClosed() { delete this; }

void ImNotifyPresenter::OnViewEvent(int code, const CString& id) {
    switch (code) {
    case 0: MainConversations::OpenConversation(id, kPopupTag); break;
    case 1: OpenAll(); break;
    case 2: IgnoreAll(); break;
    default: break;
    }
}

void ImNotifyPresenter::OnAdded(const std::vector<UnreadImCache::Group>& groups, bool quiet) {
    if (quiet) return;
    std::vector<CString> ids;
    ids.reserve(groups.size());
    for (const UnreadImCache::Group& group : groups) {
        if (m_listed.insert(group.sessionId).second) m_list.push_back(group.sessionId);
        ids.push_back(group.sessionId);
    }
    UpdateItems(ids, kCount);
}

void ImNotifyPresenter::OnRemoved(const CString& id, const std::vector<CString>&) {
    if (!Listed(id)) return;
    if (UnreadImCache::Instance()->GetCount(id) > 0) {
        UpdateItems({id}, kCount);
        return;
    }
    RemoveRow(id);
    m_list.remove(id);
    m_listed.erase(id);
}

void ImNotifyPresenter::OnCleared() {
    std::vector<ImNotifyItem> rows;
    for (const auto& [id, row] : m_rows) rows.push_back(row);
    m_rows.clear();
    m_list.clear();
    m_listed.clear();
    if (!rows.empty() && m_view) m_view->DeleteMessageItems(rows);
}

void ImNotifyPresenter::OnDefaultTypeChanged(int type) {
    if (m_view) m_view->SetKeepShown(type == kPopupStayShown ? 1 : 0);
}

void ImNotifyPresenter::OnTypeChanged(const CString& id, int type) {
    if (type != ICtrl_Notify::kMuted || (Listed(id) && MayShow(id))) UpdateItems({id}, 0);
    else RemoveRow(id);
}

void ImNotifyPresenter::OnVCardChanged(const VCard* old, const VCard* card) {
    if (!card) return;
    if (old && old->GetName() == card->GetName() && old->GetGender() == card->GetGender()) return;
    std::vector<CString> ids = ConsultIds(card->Id);
    ids.push_back(card->Id);
    const bool looks = !old || old->GetName() != card->GetName() || old->GetGender() != card->GetGender();
    UpdateItems(ids, looks ? kName | kAvatar : kName);
}

void ImNotifyPresenter::OnGroupChanged(const GroupInfo* group) {
    if (group) UpdateItems({group->Id}, kName);
}
void ImNotifyPresenter::OnAccountUpdated(const PublicAccountInfo& account) { UpdateItems({account.jid}, kName); }
void ImNotifyPresenter::OnAccountsUpdated() {
    std::vector<CString> ids;
    for (const auto& [id, row] : m_rows)
        if (CommonCall::GetSessionType(id) == kPopupPublicAccount) ids.push_back(id);
    if (!ids.empty()) UpdateItems(ids, kName);
}
void ImNotifyPresenter::OnAppsLoaded() {
    const std::vector<CString> ids = ListedOfKind(kPopupApp);
    if (!ids.empty()) UpdateItems(ids, kName);
}
void ImNotifyPresenter::OnAppsUpdated(const std::vector<AppInfo>& apps) {
    std::vector<CString> ids;
    for (const AppInfo& app : apps) ids.push_back(app.jid);
    UpdateItems(ids, kName);
}
void ImNotifyPresenter::OnAppUrlReady(const AppOpenUrl& url) { MainConversations::OpenApplicationUrl(url, kPopupTag); }
void ImNotifyPresenter::OnAvatarChanged(const CString& id) {
    std::vector<CString> ids = ConsultIds(id);
    ids.push_back(id);
    UpdateItems(ids, kAvatar);
}

bool ImNotifyPresenter::Listed(const CString& id) const { return m_listed.count(id) != 0; }

// Not muted, or a waiting message mentions the user.
bool ImNotifyPresenter::MayShow(const CString& id) const {
    auto* notify = GetModule<ICtrl_Notify>();
    if (!notify || notify->GetType(id) != ICtrl_Notify::kMuted) return true;
    return CommonCall::HasAtMeIm(UnreadImCache::Instance()->GetIms(id));
}

void ImNotifyPresenter::UpdateItems(const std::vector<CString>& ids, int mask) {
    std::vector<ImNotifyItem> added, changed;
    UnreadImCache* store = UnreadImCache::Instance();
    for (const CString& id : ids) {
        if (!Listed(id) || !MayShow(id)) continue;
        auto it = m_rows.find(id);
        const bool fresh = it == m_rows.end();
        ImNotifyItem& row = m_rows[id];
        if (fresh) row.id = id;
        if (fresh || (mask & kName)) {
            row.name = CommonCall::GetSessionName(id);
            row.certified = false;
            if (CommonCall::GetSessionType(id) == kPopupChatRoom)
                if (auto* groups = GetModule<IGroupCtrl>())
                    if (const GroupInfo* group = groups->FindGroup(id)) row.certified = group->IsCertified;
        }
        if (fresh || (mask & kAvatar)) CommonCall::GetSessionAvatar(id, row.avatar);
        if (fresh || (mask & kCount)) row.unread = store->GetCount(id);
        (fresh ? added : changed).push_back(row);
    }
    if (!m_view) return;
    if (!added.empty()) m_view->AddMessageItems(added);
    if (!changed.empty()) m_view->UpdateMessageItems(changed);
}

void ImNotifyPresenter::RemoveRow(const CString& id) {
    auto it = m_rows.find(id);
    if (it == m_rows.end()) return;
    const ImNotifyItem row = it->second;
    m_rows.erase(it);
    if (m_view) m_view->DeleteMessageItems({row});
}

std::vector<CString> ImNotifyPresenter::ConsultIds(const CString& userId) const {
    std::vector<CString> all(m_list.begin(), m_list.end()), out;
    CommonCall::FindConsultSessions(userId, all, out);
    return out;
}

std::vector<CString> ImNotifyPresenter::ListedOfKind(int kind) const {
    std::vector<CString> ids;
    for (const CString& id : m_list)
        if (CommonCall::GetSessionType(id) == kind) ids.push_back(id);
    return ids;
}

void ImNotifyPresenter::OpenAll() {
    const std::list<CString> ids = m_list;
    for (const CString& id : ids) MainConversations::OpenConversation(id, kPopupTag);
}

// The rows go; the messages stay in the store, and the next message that counts brings them back.
void ImNotifyPresenter::IgnoreAll() { UnreadImCache::Instance()->Dismiss(); }
