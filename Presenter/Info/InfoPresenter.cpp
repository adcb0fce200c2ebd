/*
 * Opens information windows, at most one registered per id, and manages their end. ShowInfo
 * returns the open presenter from the shared card map or picks a card part by session type and
 * constructs a new one, which enters the map, connects to the view and only then creates the
 * window. Closing runs in two stages: Forget cuts the view, session and map at once, and a timer
 * deletes the object later. The presenter handles closing and member commands itself, while its
 * part receives the same view events and handles the rest.
 */
#include "Presenter/Info/InfoPresenter.h"

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Info/IInfoView.h"
#include "Presenter/Info/InfoLocalContact.h"
#include "Presenter/Info/InfoGroup.h"
#include "Presenter/Info/InfoNumber.h"
#include "Presenter/Info/InfoPublicAccount.h"
#include "Presenter/Info/InfoUser.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kInfoTag = "InfoPresenter";
// The session types of a chat room, a public account and a personal contact.
constexpr int kGroupType = 1;
constexpr int kPublicAccountType = 2;
constexpr int kLocalContactType = 9;
// Member-menu commands the presenter calls itself.
constexpr int kCallNetwork = 1;
constexpr int kCallMobile = 2;

InfoPresenter::ShowFn& TestShow() {
    static InfoPresenter::ShowFn show;
    return show;
}

// The open cards by id (ordinal, case-sensitive).
std::map<CString, InfoPresenter*>& Cards() {
    static std::map<CString, InfoPresenter*> cards;
    return cards;
}

// The member's id in a member key: the text after its last ":", the whole key without one.
CString MemberIdOfKey(const CString& key) {
    // For the key "room:42" the last colon is at 4, so Mid(5) gives "42"; for "a:b:7" it gives
    // "7". A key that ends in a colon gives an empty id.
    const int colon = key.ReverseFind(u':');
    return colon < 0 ? key : key.Mid(colon + 1);
}

}  // namespace

void InfoPresenter::SetShowInfoForTesting(ShowFn show) { TestShow() = std::move(show); }

InfoPresenter* InfoPresenter::Find(const CString& id) {
    auto it = Cards().find(id);
    return it == Cards().end() ? nullptr : it->second;
}

std::size_t InfoPresenter::OpenCount() { return Cards().size(); }

InfoPresenter* InfoPresenter::ShowInfo(const CString& id, int isNumber) {
    // With a test function set, no card is looked up or made and the caller gets null.
    if (TestShow()) {
        TestShow()(id, isNumber);
        return nullptr;
    }
    if (InfoPresenter* open = Find(id)) {
        if (open->m_view) open->m_view->Activate(1);
        return open;
    }
    // A telephone number skips the session lookup, so a number that happens to equal a known id
    // still gets the number part.
    Part part = Part::kNumber;
    if (!isNumber) {
        // anything else, an unknown id too, is a person
        const int type = CommonCall::GetSessionType(id);
        part = type == kGroupType            ? Part::kGroup
               : type == kPublicAccountType  ? Part::kPublicAccount
               : type == kLocalContactType   ? Part::kLocalContact
                                             : Part::kUser;
    }
    auto* presenter = new (std::nothrow) InfoPresenter(id, isNumber, part);
    // The constructor cannot return a failure, so a null view is its sign that no window could be
    // made. Deleting the presenter also takes its entry out of the card map, where the constructor
    // had already put it.
    if (presenter && !presenter->m_view) {
        delete presenter;
        return nullptr;
    }
    return presenter;
}

InfoPresenter::InfoPresenter(const CString& id, int isNumber, Part part) : m_id(id), m_isNumber(isNumber) {
    // Registered before the view exists, so every way out of a failed construction has to go
    // through the destructor to clear the entry.
    Cards()[m_id] = this;
    m_view = NewView<IInfoView>();
    if (!m_view) {
        KLOG_ERROR(kInfoTag, u"no information window for %s", id);
        return;
    }
    m_view->ReadySignal.Connect(this, &InfoPresenter::OnViewCreated);
    m_view->SecondSignal.Connect(this, &InfoPresenter::OnViewClosed);
    m_view->EventSignal.Connect(this, &InfoPresenter::OnViewEvent);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &InfoPresenter::OnLoggedOut);
    m_timer = GetModule<ITimer>();
    // the card part's handler comes after the presenter's
    switch (part) {
        case Part::kNumber: m_number = std::make_unique<InfoNumber>(m_view, id); break;
        case Part::kLocalContact: m_localContact = std::make_unique<InfoLocalContact>(m_view, id); break;
        case Part::kUser: m_user = std::make_unique<InfoUser>(m_view, id); break;
        case Part::kGroup: m_group = std::make_unique<InfoGroup>(m_view, id); break;
        case Part::kPublicAccount: m_publicAccount = std::make_unique<InfoPublicAccount>(m_view, id); break;
    }
    LivePresenterSet::Add(this);
    // Called last, so that signals raised while the window is being created find both the
    // presenter and its part connected.
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

InfoPresenter::~InfoPresenter() {
    LivePresenterSet::Remove(this);
    // Forget sets m_view to null, so the pointer is kept here for CloseView. The signals are cut
    // before the close, which keeps OnViewClosed from running on an object under destruction and
    // setting a second delete timer.
    IInfoView* view = m_view;
    Forget();
    // still shown (the process ends): the window goes with it
    if (view) view->CloseView();
    m_number.reset();
    m_localContact.reset();
    m_user.reset();
    m_group.reset();
    m_publicAccount.reset();
}

void InfoPresenter::Forget() {
    auto it = Cards().find(m_id);
    // Forget runs at the close and again from the destructor. In between, the same id may have
    // been opened anew and the map then points to another presenter, so the entry is erased only
    // if it is still this one.
    if (it != Cards().end() && it->second == this) Cards().erase(it);
    // The session module may have been unloaded before this presenter goes; its signal is touched
    // only if the registry still holds the same object.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &InfoPresenter::OnLoggedOut);
    m_session = nullptr;
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &InfoPresenter::OnViewCreated);
    m_view->SecondSignal.Disconnect(this, &InfoPresenter::OnViewClosed);
    m_view->EventSignal.Disconnect(this, &InfoPresenter::OnViewEvent);
    // The watermark and the parts need the view pointer or their own copy of it, so they are
    // released before m_view is cleared.
    CommonCall::UnregisterViewWatermark(m_view);
    if (m_number) m_number->Detach();
    if (m_localContact) m_localContact->Detach();
    if (m_user) m_user->Detach();
    if (m_group) m_group->Detach();
    if (m_publicAccount) m_publicAccount->Detach();
    m_view = nullptr;
}

void InfoPresenter::OnViewCreated() {
    ApplyThemeToView(m_view);
    CommonCall::RegisterViewWatermark(m_view);
}

void InfoPresenter::OnViewClosed() {
    // A repeated close signal must not set a second timer, since each timer would delete this
    // object.
    if (m_closed) return;
    m_closed = true;
    // the id may be opened again at once, in a new window; nothing here touches the old one again
    Forget();
    // the emission that closed the window may still be on its way to the card part: the presenter and
    // its part go once it returned
    if (!m_timer || !m_timer->SetTimer(1, PresenterCompletion(this, &InfoPresenter::OnDeleteTimer), 1,
                                       LivePresenterSet::Stamp(new AsyContext, this))) {
        KLOG_ERROR(kInfoTag, u"no timer: the card presenter of %s stays until the process ends", m_id);
    }
}

// Nothing may touch the presenter after this; its destructor finds m_view null already and does
// not close the window again.
void InfoPresenter::OnDeleteTimer(AsyContext*, TimerTick*) { delete this; }

void InfoPresenter::OnLoggedOut(int) {
    // Closing the window leads to OnViewClosed through the view's signal, so logout takes the same
    // path as a close by the user.
    if (m_view) m_view->CloseView();
}

void InfoPresenter::OnViewEvent(int code, void* argument) {
    if (!m_view) return;
    if (code == IInfoView::kClose) {
        m_view->CloseView();
        return;
    }
    // The argument is read as a MemberCommand, which holds for this one code only; the other codes
    // carry other types and belong to the card part.
    if (code != IInfoView::kMemberCommand || !argument) return;
    const auto& chosen = *static_cast<const MemberCommand*>(argument);
    const CString member = MemberIdOfKey(chosen.memberKey);
    if (chosen.command == kCallNetwork) {
        MainPresenter::CallNumber(member, CommonCall::GetUserSipAccount(member));
    } else if (chosen.command == kCallMobile) {
        MainPresenter::CallNumber(member, CommonCall::GetUserMobile(member));
    } else {
        // Commands other than the two calls go to the shared menu handling, with the bare member
        // id as target instead of the whole key.
        MenuCommand command;
        command.command = static_cast<unsigned>(chosen.command);
        command.targetId = member;
        CommonCall::HandleMenuCommand(command);
    }
}
