/*
 * Fills the friend requests window from the friend module and turns the user's clicks into module
 * calls. The list goes out in two steps: LoadFriendsInfo builds m_items and hands the view bare
 * ids, the view answers with kIdsGiven, and OnViewEvent sends back the full entries. A search runs
 * from SearchUser to OnSearchUser, which keeps the person found in m_foundId; AddFound then sends
 * the request and OnApplied shows the outcome. The constructor connects the module and view
 * signals before it creates the window, and the destructor disconnects them before it closes it.
 */
#include "Presenter/FriendMgr/FriendMgrPresenter.h"

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kFriendTag = "FriendMgrPresenter";
// Set by the constructor once it has a view and cleared by the destructor before the window is
// closed, so it is null while no manager is open.
FriendMgrPresenter* g_friendMgr = nullptr;

// The list's state of a request's state; -1 for requests that are not listed.
int FriendDisplayState(int state) {
    // The results are the values of FriendItem::state; LoadFriendsInfo leaves out a request that
    // gives -1.
    switch (state) {
        case BFrdRecord::kApply: return 0;
        case BFrdRecord::kDoAcceptApply: return 1;
        case BFrdRecord::kDoRefuseApply: return 2;
        default: return -1;
    }
}

}  // namespace

FriendMgrPresenter* FriendMgrPresenter::Instance() { return g_friendMgr; }

void FriendMgrPresenter::ShowFriendMgr(int page) {
    if (g_friendMgr) {
        if (g_friendMgr->m_view) g_friendMgr->m_view->ActivateWindow();
    } else {
        // The constructor puts itself into g_friendMgr, so nothing is assigned here. When no view
        // could be made it returned before that, and the object is deleted while g_friendMgr is
        // still null.
        auto* presenter = new (std::nothrow) FriendMgrPresenter;
        if (!presenter) return;
        if (!presenter->m_view) {
            delete presenter;
            return;
        }
    }
    if (page == 0 && g_friendMgr->m_friends) g_friendMgr->m_friends->MarkAllRead();
    if (g_friendMgr->m_view) g_friendMgr->m_view->SelectPage(page);
}

FriendMgrPresenter::FriendMgrPresenter() {
    m_view = NewView<IFriendMgrView>();
    if (!m_view) {
        KLOG_ERROR(kFriendTag, u"no friends manager window");
        return;
    }
    g_friendMgr = this;
    m_view->ReadySignal.Connect(this, &FriendMgrPresenter::OnViewCreated);
    m_view->SecondSignal.Connect(this, &FriendMgrPresenter::OnViewClosed);
    m_view->EventSignal.Connect(this, &FriendMgrPresenter::OnViewEvent);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &FriendMgrPresenter::OnLoggedOut);
    m_org = GetModule<IOrgCtrl>();
    if (m_org) m_org->VCardChanged.Connect(this, &FriendMgrPresenter::OnVCardChanged);
    m_friends = GetModule<ICtrl_BFriend>();
    if (m_friends) m_friends->RecordsChanged.Connect(this, &FriendMgrPresenter::OnRecordsChanged);
    m_avatars = GetModule<IAvatarCtrl>();
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &FriendMgrPresenter::OnAvatarChanged);
    m_services = GetModule<ICtrl_ExternalService>();
    LivePresenterSet::Add(this);
    // Comes last because the view may raise ReadySignal from inside this call: by then the
    // handlers are connected and the module pointers are set.
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

FriendMgrPresenter::~FriendMgrPresenter() {
    LivePresenterSet::Remove(this);
    if (g_friendMgr == this) g_friendMgr = nullptr;
    // A module may have been unloaded or replaced since the constructor ran. The stored pointer is
    // compared with the current module and used only when they match; the same test guards the
    // three disconnects below.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &FriendMgrPresenter::OnLoggedOut);
    if (m_org && GetExistingModule<IOrgCtrl>() == m_org) m_org->VCardChanged.Disconnect(this, &FriendMgrPresenter::OnVCardChanged);
    if (m_friends && GetExistingModule<ICtrl_BFriend>() == m_friends)
        m_friends->RecordsChanged.Disconnect(this, &FriendMgrPresenter::OnRecordsChanged);
    if (m_avatars && GetExistingModule<IAvatarCtrl>() == m_avatars)
        m_avatars->AvatarChanged.Disconnect(this, &FriendMgrPresenter::OnAvatarChanged);
    if (!m_view) return;
    // m_view is emptied and the signals are cut before CloseView, so a close event raised by that
    // call does not come back into this half-destroyed presenter.
    IFriendMgrView* view = m_view;
    m_view = nullptr;
    view->ReadySignal.Disconnect(this, &FriendMgrPresenter::OnViewCreated);
    view->SecondSignal.Disconnect(this, &FriendMgrPresenter::OnViewClosed);
    view->EventSignal.Disconnect(this, &FriendMgrPresenter::OnViewEvent);
    view->CloseView();
}

// Reached from the window's close signal, the kClose event and logout. m_closed stops a nested
// call from deleting again while the first is still in the destructor. Afterwards the object is
// gone, so a caller must not touch a member once this returns.
void FriendMgrPresenter::Close() {
    if (m_closed) return;
    m_closed = true;
    // the window's object outlives the emission under way (the page-window kit frees it afterwards)
    delete this;
}

void FriendMgrPresenter::OnViewCreated() {
    LoadFriendsInfo();
    ApplyThemeToView(m_view);
}

void FriendMgrPresenter::OnViewClosed() { Close(); }

void FriendMgrPresenter::OnLoggedOut(int) { Close(); }

void FriendMgrPresenter::OnViewEvent(int code, void* argument) {
    if (!m_view) return;
    // The cast is made before the code is looked at, so text may be read only in the cases that
    // carry a CString; kIdsGiven carries a list of ids and casts the argument itself.
    const auto* text = static_cast<const CString*>(argument);
    switch (code) {
        case IFriendMgrView::kClose: Close(); break;
        case IFriendMgrView::kIdsGiven: {
            if (!argument) break;
            std::vector<FriendItem> items;
            for (const CString& id : *static_cast<const std::vector<CString>*>(argument)) {
                // An id without an entry in m_items is left out: for the ids a and b with only a
                // known, one entry is sent.
                auto it = m_items.find(id);
                if (it != m_items.end()) items.push_back(it->second);
            }
            m_view->UpdateFriends(items);
            break;
        }
        case IFriendMgrView::kAccept:
            if (text) HandleNewFriendAgree(*text);
            break;
        case IFriendMgrView::kSearch:
            if (text && !text->IsEmpty()) SearchUser(*text);
            break;
        case IFriendMgrView::kAdd:
            if (text) AddFound(*text);
            break;
        case IFriendMgrView::kClicked:
            if (text && !text->IsEmpty()) InfoPresenter::ShowInfo(*text, 0);
            break;
        default: break;
    }
}

void FriendMgrPresenter::OnRecordsChanged(int, const std::vector<BFrdRecord>*) { LoadFriendsInfo(); }

void FriendMgrPresenter::LoadFriendsInfo() {
    if (!m_view) return;
    m_items.clear();
    std::vector<FriendApplyItem> requests;
    CommonCall::GetFriendApplyItems(requests);
    std::vector<CString> ids;
    for (const FriendApplyItem& request : requests) {
        const int state = FriendDisplayState(request.state);
        if (state < 0) {
            KLOG_INFO(kFriendTag, u"not loaded verify msg. id:%s, state:%d", request.id, request.state);
            continue;
        }
        ids.push_back(request.id);
        FriendItem item;
        CommonAvatar::GetUserAvatar(request.id, item.avatar.avatar);
        item.userId = request.id;
        item.name = CommonCall::GetUserName(request.id);
        item.description = CommonCall::FormatImTime(request.time, 1);
        item.state = state;
        m_items[request.id] = item;
    }
    // The entries must be in m_items by now: the view may answer with kIdsGiven before this call
    // returns, and that handler looks them up there.
    m_view->SetFriendIds(ids);
}

void FriendMgrPresenter::OnVCardChanged(const VCard* card, const VCard*) {
    if (!card || !m_view) return;
    auto it = m_items.find(card->Id);
    if (it == m_items.end()) return;
    // The whole entry is sent although one field changed, because UpdateFriends overwrites all
    // fields of the entry.
    it->second.name = card->GetAttr(u"name", CString());
    m_view->UpdateFriends({it->second});
}

void FriendMgrPresenter::OnAvatarChanged(const CString& id) {
    auto it = m_items.find(id);
    if (it == m_items.end() || !m_view) return;
    CommonAvatar::GetUserAvatar(id, it->second.avatar.avatar);
    m_view->UpdateFriends({it->second});
}

void FriendMgrPresenter::HandleNewFriendAgree(const CString& userId) {
    // Without the friend module the record is null too, so the test below also covers the use of
    // m_friends further down.
    const BFrdRecord* record = m_friends ? m_friends->FindApplyRecord(userId) : nullptr;
    if (!record) {
        KLOG_ERROR(kFriendTag, u"not get friend record, id:%s", userId);
        return;
    }
    KLOG_INFO(kFriendTag, u"accepting the request of %s", record->Id);
    // the list follows once the server's answer changed the requests
    m_friends->AcceptApply(record->Id);
}

void FriendMgrPresenter::SearchUser(const CString& text) {
    // The earlier person is forgotten first, so an add for them is ignored while the new search is
    // under way.
    m_foundId.Empty();
    m_searched = text;
    if (!m_services) {
        m_view->ShowToast(IFriendMgrView::kGetUserFailed);
        return;
    }
    // The text travels in the context so that the answer can be matched with m_searched: after a
    // search for ann and then one for bob, the answer for ann is dropped by OnSearchUser.
    m_services->GetUsersWithAuthKey(text, PresenterCompletion(this, &FriendMgrPresenter::OnSearchUser),
                                    LivePresenterSet::Stamp(new StrContext(nullptr, text), this));
}

void FriendMgrPresenter::OnSearchUser(AsyContext* context, void* argument) {
    if (!m_view) return;
    const CString& text = static_cast<StrContext*>(context)->m_str;
    // a newer search answers for itself
    if (text != m_searched) return;
    const auto* result = static_cast<const AuthKeyUserResult*>(argument);
    // A missing result counts as a failed request. The order of the tests matters: the id is known
    // not to be empty before it is compared with the user and the friends, and only a person who
    // passes all the tests becomes m_foundId.
    if (!result || result->Status != 0) {
        m_view->ShowToast(IFriendMgrView::kGetUserFailed);
    } else if (result->UserId.IsEmpty() || result->UserStatus == u"inactive") {
        m_view->ShowSearchResult(text, false);
    } else if (CommonCall::IsCurrentUser(result->UserId)) {
        m_view->ShowToast(IFriendMgrView::kNotAllowApplySelf);
    } else if (CommonCall::IsFriend(result->UserId)) {
        m_view->ShowToast(IFriendMgrView::kWeAreFriend);
    } else {
        // the person is shown first; the request goes when the user presses add
        m_foundId = result->UserId;
        m_view->ShowFoundUser(result->UserId, result->Name.IsEmpty() ? CommonCall::GetUserName(result->UserId) : result->Name, text);
    }
}

void FriendMgrPresenter::AddFound(const CString& userId) {
    // Accepts just the person the last search found, and forgets them before sending, so a second
    // press on add sends nothing more.
    if (m_foundId.IsEmpty() || userId != m_foundId || !m_friends) return;
    m_foundId.Empty();
    m_friends->Apply({userId}, {}, PresenterCompletion(this, &FriendMgrPresenter::OnApplied),
                     LivePresenterSet::Stamp(new StrContext(nullptr, m_searched), this));
}

// Takes the text from the context and not from m_searched, which a newer search may have changed
// by now. A missing result is shown as a failure.
void FriendMgrPresenter::OnApplied(AsyContext* context, void* argument) {
    if (!m_view) return;
    const auto* result = static_cast<const BFrdApplyResult*>(argument);
    // the result page tells what the service answered
    m_view->ShowSearchResult(static_cast<StrContext*>(context)->m_str, result && result->code == 0);
}
