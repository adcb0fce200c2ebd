/*
 * Connects the search window to the public-account, avatar and session modules. The constructor
 * wires every signal and then creates the view; the page's loaded event starts the account
 * request, and its answer replaces m_shown and is sent to the page whole. Later an avatar change
 * rewrites single rows of m_shown, while an account change asks for the list again. The object
 * owns itself: the close event or a logout deletes it, and the destructor takes back each
 * connection.
 */
#include "Presenter/SearchSubscribe/SearchSubscribePresenter.h"

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/SearchSubscribe/ISearchSubscribeView.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kSubscribeTag = "SearchSubscribePresenter";
SearchSubscribePresenter* g_searchSubscribe = nullptr;

// Takes only the id from the server's answer; the name and the picture path are looked up by that
// id.
SessionItem SubscribeItemOf(const CString& id) {
    SessionItem item;
    item.id = id;
    item.name = CommonCall::GetPublicAccountName(id);
    CommonAvatar::GetPublicAccountAvatarPath(id, item.avatarPath);
    return item;
}

}  // namespace

SearchSubscribePresenter* SearchSubscribePresenter::Instance() { return g_searchSubscribe; }

// A constructor can't return a failure, so a null m_view stands for it. Such a presenter never
// became the instance, and deleting it lets the next call try again.
void SearchSubscribePresenter::Show() {
    if (g_searchSubscribe) {
        if (g_searchSubscribe->m_view) g_searchSubscribe->m_view->ActiveWindow();
        return;
    }
    auto* presenter = new (std::nothrow) SearchSubscribePresenter;
    if (presenter && !presenter->m_view) delete presenter;
}

SearchSubscribePresenter::SearchSubscribePresenter() {
    m_view = NewView<ISearchSubscribeView>();
    if (!m_view) {
        KLOG_ERROR(kSubscribeTag, u"no public-account search window");
        return;
    }
    g_searchSubscribe = this;
    m_view->ReadySignal.Connect(this, &SearchSubscribePresenter::OnViewCreated);
    m_view->EventSignal.Connect(this, &SearchSubscribePresenter::OnViewEvent);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &SearchSubscribePresenter::OnLoggedOut);
    m_avatars = GetModule<IAvatarCtrl>();
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &SearchSubscribePresenter::OnAvatarChanged);
    m_accounts = GetModule<ICtrl_PublicAccount>();
    if (m_accounts) {
        m_accounts->AccountCreated.Connect(this, &SearchSubscribePresenter::OnAccountChanged);
        m_accounts->AccountUpdated.Connect(this, &SearchSubscribePresenter::OnAccountChanged);
        m_accounts->AccountDeleted.Connect(this, &SearchSubscribePresenter::OnAccountChanged);
    }
    // Comes after every Connect, so that an event raised during creation already finds its
    // handler.
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
    LivePresenterSet::Add(this);
}

SearchSubscribePresenter::~SearchSubscribePresenter() {
    if (g_searchSubscribe == this) g_searchSubscribe = nullptr;
    // Disconnected before CloseView below, so that nothing the closing window emits reaches a
    // half-destroyed presenter.
    if (m_view) {
        m_view->ReadySignal.Disconnect(this, &SearchSubscribePresenter::OnViewCreated);
        m_view->EventSignal.Disconnect(this, &SearchSubscribePresenter::OnViewEvent);
    }
    // The stored pointer is used only while the registry still holds the same module; one that
    // went earlier, as may happen at shutdown, is not touched.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &SearchSubscribePresenter::OnLoggedOut);
    if (m_avatars && GetExistingModule<IAvatarCtrl>() == m_avatars)
        m_avatars->AvatarChanged.Disconnect(this, &SearchSubscribePresenter::OnAvatarChanged);
    if (m_accounts && GetExistingModule<ICtrl_PublicAccount>() == m_accounts) {
        m_accounts->AccountCreated.Disconnect(this, &SearchSubscribePresenter::OnAccountChanged);
        m_accounts->AccountUpdated.Disconnect(this, &SearchSubscribePresenter::OnAccountChanged);
        m_accounts->AccountDeleted.Disconnect(this, &SearchSubscribePresenter::OnAccountChanged);
    }
    if (m_view) m_view->CloseView();
    m_view = nullptr;
    LivePresenterSet::Remove(this);
}

void SearchSubscribePresenter::OnViewCreated() { ApplyThemeToView(m_view); }

// Nothing may use a member after this, as the presenter is gone when the handler returns.
void SearchSubscribePresenter::OnLoggedOut(int) { delete this; }

void SearchSubscribePresenter::OnViewEvent(int code, void* argument) {
    switch (code) {
        case ISearchSubscribeView::kPageLoaded: LoadAccounts(); break;
        // the window's object outlives the emission under way (the page-window kit frees it afterwards)
        case ISearchSubscribeView::kClose: delete this; break;
        case ISearchSubscribeView::kDoubleClick:
            if (argument && !static_cast<const CString*>(argument)->IsEmpty())
                InfoPresenter::ShowInfo(*static_cast<const CString*>(argument), 0);
            break;
        default: break;
    }
}

void SearchSubscribePresenter::LoadAccounts() {
    if (!m_accounts) return;
    m_accounts->SearchPublicAccount(PresenterCompletion(this, &SearchSubscribePresenter::OnAccountsLoaded),
                                    LivePresenterSet::Stamp(new AsyContext, this));
}

// The old rows go before the result is looked at, so a null result shows an empty list instead of
// stale accounts.
void SearchSubscribePresenter::OnAccountsLoaded(AsyContext*, void* argument) {
    m_shown.clear();
    const auto* result = static_cast<const PublicAccountsResult*>(argument);
    if (result)
        for (const PublicAccountInfo& account : result->accounts) m_shown.push_back(SubscribeItemOf(account.jid));
    if (m_view) m_view->InitSubscribe(m_shown);
}

// Runs on after a match, so an id listed twice gets both rows updated; an id not listed changes
// nothing.
void SearchSubscribePresenter::OnAvatarChanged(const CString& id) {
    for (SessionItem& item : m_shown) {
        if (item.id != id) continue;
        CommonAvatar::GetPublicAccountAvatarPath(id, item.avatarPath);
        if (m_view) m_view->UpdateSubscribe(item);
    }
}

// Serves created, updated and deleted alike: the change isn't patched into m_shown, the list is
// asked for anew.
void SearchSubscribePresenter::OnAccountChanged(const PublicAccountInfo& account) {
    if (account.subscribeEnabled != 0) LoadAccounts();
}
