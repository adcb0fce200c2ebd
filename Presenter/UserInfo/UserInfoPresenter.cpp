/*
 * Keeps one card presenter per user id in a process-wide map and feeds its window with the
 * signed-in user's name, signature and presence. GetOrCreate makes the presenter, whose
 * constructor enters it in the map, connects the signals and creates the window. The page's loaded
 * event and later changes of the session, contact card or presence lead to Refresh, which sends a
 * complete new card. Page requests arrive in OnViewEvent and menu choices go on to OnMenuItem.
 * Logout deletes the presenter through Remove, so a handler that may cause a logout must not touch
 * members afterwards without asking LivePresenterSet.
 */
#include "Presenter/UserInfo/UserInfoPresenter.h"

#include <map>

#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Status/IStatusCtrl.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/MyFile/MyFilePresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "Presenter/UserInfo/IUserInfoView.h"
#include "base/Logger.h"

namespace {

constexpr const char* kUserInfoTag = "UserInfoPresenter";
// The customer-service state values of the session.
constexpr int kServiceValueBusy = 0;
// Also stands in when there is no session, so the state then shows as not known.
constexpr int kServiceValueUnknown = 2;
constexpr int kShowModeHidden = 3;  // VCard::GetShowMode

// The pointers are owned through this map: Remove deletes what it takes out, and the destructor
// drops an entry that still points to its object.
std::map<CString, UserInfoPresenter*>& UserCards() {
    static std::map<CString, UserInfoPresenter*> cards;
    return cards;
}

}  // namespace

// An open card is returned as it is, and `anchor` is then ignored. Without a view the new
// presenter is useless but already in the map, so Remove both unregisters and deletes it. The
// result can be null.
UserInfoPresenter* UserInfoPresenter::GetOrCreate(const CString& userId, const HWND& anchor) {
    if (UserInfoPresenter* open = Find(userId)) return open;
    auto* presenter = new (std::nothrow) UserInfoPresenter(userId, anchor);
    if (presenter && !presenter->m_view) {
        Remove(userId);
        return nullptr;
    }
    return presenter;
}

UserInfoPresenter* UserInfoPresenter::Find(const CString& userId) {
    auto it = UserCards().find(userId);
    return it == UserCards().end() ? nullptr : it->second;
}

// `userId` may be the presenter's own m_key, as in OnLoggedOut, so it must not be read after the
// delete. Erasing first means Find cannot return a presenter that is being destroyed.
void UserInfoPresenter::Remove(const CString& userId) {
    auto it = UserCards().find(userId);
    if (it == UserCards().end()) return;
    UserInfoPresenter* presenter = it->second;
    UserCards().erase(it);
    delete presenter;
}

UserInfoPresenter::UserInfoPresenter(const CString& userId, const HWND& anchor) : m_key(userId) {
    // Entered before the view is made, because GetOrCreate relies on finding the entry when that
    // fails.
    UserCards()[m_key] = this;
    m_view = NewView<IUserInfoView>();
    if (!m_view) {
        KLOG_ERROR(kUserInfoTag, u"no user card window");
        return;
    }
    m_view->ReadySignal.Connect(this, &UserInfoPresenter::OnViewCreated);
    m_view->EventSignal.Connect(this, &UserInfoPresenter::OnViewEvent);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->LogoutSignal.Connect(this, &UserInfoPresenter::OnLoggedOut);
        m_session->CustomerServiceStateChanged.Connect(this, &UserInfoPresenter::OnServiceStateChanged);
    }
    m_org = GetModule<IOrgCtrl>();
    if (m_org) m_org->VCardChanged.Connect(this, &UserInfoPresenter::OnVCardChanged);
    m_status = GetModule<IStatusCtrl>();
    if (m_status) m_status->StatusChanged.Connect(this, &UserInfoPresenter::OnPresenceChanged);
    m_call = GetModule<ICtrl_Call>();
    LivePresenterSet::Add(this);
    // Comes after the signals are connected, so that one raised during creation is not lost.
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
    m_view->SetAnchorWindow(anchor);
}

UserInfoPresenter::~UserInfoPresenter() {
    LivePresenterSet::Remove(this);
    auto it = UserCards().find(m_key);
    // After Remove the entry is already gone; the comparison keeps an entry that belongs to
    // another presenter.
    if (it != UserCards().end() && it->second == this) UserCards().erase(it);
    // The stored pointer is used only while the registry still holds the same module, since it may
    // have gone before this presenter.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LogoutSignal.Disconnect(this, &UserInfoPresenter::OnLoggedOut);
        m_session->CustomerServiceStateChanged.Disconnect(this, &UserInfoPresenter::OnServiceStateChanged);
    }
    if (m_org && GetExistingModule<IOrgCtrl>() == m_org) m_org->VCardChanged.Disconnect(this, &UserInfoPresenter::OnVCardChanged);
    if (m_status && GetExistingModule<IStatusCtrl>() == m_status)
        m_status->StatusChanged.Disconnect(this, &UserInfoPresenter::OnPresenceChanged);
    if (!m_view) return;
    // Disconnected before CloseView, so that closing cannot call back into an object being
    // destroyed.
    m_view->ReadySignal.Disconnect(this, &UserInfoPresenter::OnViewCreated);
    m_view->EventSignal.Disconnect(this, &UserInfoPresenter::OnViewEvent);
    m_view->CloseView();
}

void UserInfoPresenter::OnViewCreated() { ApplyThemeToView(m_view); }

// Deletes this object; nothing may follow the call.
void UserInfoPresenter::OnLoggedOut(int) { Remove(m_key); }

void UserInfoPresenter::OnServiceStateChanged(int) { Refresh(); }

void UserInfoPresenter::OnVCardChanged(const VCard* card, const VCard*) {
    if (card && card->Id == CommonCall::GetCurrentUserId()) Refresh();
}

// One refresh serves the whole batch, however often the user's id occurs in it.
void UserInfoPresenter::OnPresenceChanged(const std::vector<CString>& ids) {
    const CString me = CommonCall::GetCurrentUserId();
    for (const CString& id : ids)
        if (id == me) {
            Refresh();
            return;
        }
}

// Without a presence record the three presence flags stay false. For customer service, 2 gives not
// known and not online, 0 gives known but not online, and 1 gives known and online.
StatusMenuState UserInfoPresenter::PresenceState() const {
    StatusMenuState state;
    const UserPresence* presence = m_status ? m_status->GetStatus(CommonCall::GetCurrentUserId(), false) : nullptr;
    if (presence) {
        state.pcOnline = presence->IsOnlineOnPc();
        state.pcAway = presence->IsPcAway();
        state.mobileOnline = presence->IsOnlineOnMobile();
    }
    const int service = m_session ? m_session->GetCustomerServiceStateValue() : kServiceValueUnknown;
    state.customerServiceKnown = service != kServiceValueUnknown;
    state.customerServiceOnline = state.customerServiceKnown && service != kServiceValueBusy;
    return state;
}

void UserInfoPresenter::Refresh() {
    if (!m_view) return;
    const CString me = CommonCall::GetCurrentUserId();
    UserStatusCard card;
    card.name = CommonCall::GetUserName(me);
    const VCard* vcard = m_org ? m_org->GetVCard(me, false) : nullptr;
    // A field whose show mode is hidden stays empty on the card; without a contact card there is
    // no such setting to read, and both fields are filled.
    if (!vcard || vcard->GetShowMode(u"englishName", CString()) != kShowModeHidden) card.englishName = CommonCall::GetUserEnglishName(me);
    if (!vcard || vcard->GetShowMode(u"signature", CString()) != kShowModeHidden) card.signature = CommonCall::GetUserSignature(me);
    const StatusMenuState state = PresenceState();
    card.pcAway = state.pcAway;
    card.pcOnline = state.pcOnline;
    card.mobileOnline = state.mobileOnline;
    card.customerServiceKnown = state.customerServiceKnown;
    card.customerServiceOnline = state.customerServiceOnline;
    m_view->InitUserInfo(card);
}

void UserInfoPresenter::OnViewEvent(int code, void* argument) {
    if (!m_view) return;
    switch (code) {
        case IUserInfoView::kPageLoaded: Refresh(); break;
        case IUserInfoView::kOpenMessage: ChatPresenter::OpenChatSession(m_key, CString()); break;
        case IUserInfoView::kOpenFiles: MyFilePresenter::Open(); break;
        case IUserInfoView::kStateMenu: m_view->ShowStatusMenu(PresenceState()); break;
        case IUserInfoView::kMenuItem:
            // The argument must point to an int. The call may end with this presenter deleted, so
            // nothing after the switch may use members.
            if (argument) OnMenuItem(*static_cast<const int*>(argument));
            break;
        case IUserInfoView::kOpenProfile: InfoPresenter::ShowInfo(m_key, 0); break;
        default: break;
    }
}

void UserInfoPresenter::OnMenuItem(int id) {
    // Online and away need a signed-in session; the offline entry does not ask for one.
    const bool loggedIn = m_session && m_session->IsLogin();
    switch (id) {
        case IUserInfoView::kOnline:
            if (loggedIn && m_status) m_status->SetPersonalStatus(2);
            break;
        case IUserInfoView::kAway:
            if (loggedIn && m_status) m_status->SetPersonalStatus(3);
            break;
        case IUserInfoView::kOffline:
            if (m_status) m_status->SetPersonalStatus(0);
            if (m_call) m_call->UnRegisterSip();
            break;
        case IUserInfoView::kReserved74: break;
        case IUserInfoView::kServiceOnline:
            if (m_session) m_session->SetCustomerServiceState(1);
            break;
        case IUserInfoView::kServiceOffline:
            if (m_session) m_session->SetCustomerServiceState(0);
            break;
        // An unknown id leaves the card showing, while the reserved entry does nothing but still
        // slides it out.
        default: return;
    }
    // going offline may have ended the session, and the card with it
    if (LivePresenterSet::Contains(this) && m_view) m_view->Show(0);
}
