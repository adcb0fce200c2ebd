/*
 * Runs the popup for an incoming request, from ShowCallNotify until its slot is emptied. The
 * presenter goes into the slot before its window is created; OnViewReady then sends the first name
 * and picture, and for a phone number a later answer of the owner lookup sends better ones through
 * the same Send. The refuse and close buttons, logout and state 0 of the conference lead to
 * CloseCallNotify, which destroys the presenter, so a handler must not touch a member after
 * calling it.
 */
#include "Presenter/CallPhone/CallNotifyPresenter.h"

#include <memory>
#include <new>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/Ctrl_/ICtrl_RemoteAssist.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/NumberOwners.h"
#include "Presenter/CallPhone/CallPresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kNotifyTag = "CallNotifyPresenter";

// The slot of kinds 0 and 1, and that of kind 2.
std::unique_ptr<CallNotifyPresenter>& Slot(int kind) {
    // Made empty at the first call and kept for the life of the process. A conference call that
    // arrives while a caller's popup is up finds callSlot taken, whereas a remote-control request
    // can stand beside either.
    static std::unique_ptr<CallNotifyPresenter> callSlot, remoteSlot;
    return kind == CallNotifyPresenter::kRemoteControl ? remoteSlot : callSlot;
}

// Needed before Slot, which would map an unknown kind such as 5 to the call slot.
bool KnownKind(int kind) { return kind >= CallNotifyPresenter::kCall && kind <= CallNotifyPresenter::kRemoteControl; }

}  // namespace

CallNotifyPresenter* CallNotifyPresenter::Find(int kind) { return KnownKind(kind) ? Slot(kind).get() : nullptr; }

void CallNotifyPresenter::ShowCallNotify(const CString& id, int kind) {
    if (!KnownKind(kind)) return;
    std::unique_ptr<CallNotifyPresenter>& slot = Slot(kind);
    // The new id is dropped, not queued: nothing shows it once the first popup closes.
    if (slot) {
        // the popup shown keeps its caller
        if (slot->m_view) slot->m_view->ShowAgain();
        return;
    }
    auto presenter = std::unique_ptr<CallNotifyPresenter>(new (std::nothrow) CallNotifyPresenter(id, kind));
    // A null m_view is how the constructor reports failure. The unique_ptr then deletes the
    // presenter and the slot stays empty, so a later request can try again.
    if (!presenter || !presenter->m_view) return;
    CallNotifyPresenter* raw = presenter.get();
    // Stored before CreateView, so an event raised while the window is being made can already find
    // or close the presenter. For the same reason raw is not used after that call.
    slot = std::move(presenter);
    raw->m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

// The kind just picks the slot: closing kind 0 also removes a conference popup held there. An
// empty slot is accepted and nothing is destroyed.
void CallNotifyPresenter::CloseCallNotify(int kind) {
    if (!KnownKind(kind)) return;
    KLOG_INFO(kNotifyTag, u"close notify presenter, type:%d", kind);
    // out of the slot before it goes: its destructor may bring another event
    std::unique_ptr<CallNotifyPresenter> gone = std::move(Slot(kind));
    gone.reset();
}

CallNotifyPresenter::CallNotifyPresenter(const CString& id, int kind) : m_id(id), m_kind(kind) {
    m_view = NewView<ICallNotifyView>();
    // Returns before any signal is connected, so a failed presenter leaves no subscription behind.
    if (!m_view) {
        KLOG_ERROR(kNotifyTag, u"no popup window for %s", id);
        return;
    }
    m_view->ReadySignal.Connect(this, &CallNotifyPresenter::OnViewReady);
    m_view->EventSignal.Connect(this, &CallNotifyPresenter::OnViewEvent);
    if ((m_session = GetModule<ICtrl_UserSession>())) m_session->LogoutSignal.Connect(this, &CallNotifyPresenter::OnLogout);
    m_call = GetModule<ICtrl_Call>();
    if ((m_conf = GetModule<ICtrl_Conf>())) m_conf->ConfStateChanged.Connect(this, &CallNotifyPresenter::OnConfStateChanged);
    m_remoteAssist = GetModule<ICtrl_RemoteAssist>();
    if ((m_avatars = GetModule<IAvatarCtrl>())) m_avatars->AvatarChanged.Connect(this, &CallNotifyPresenter::OnAvatarChanged);
    LivePresenterSet::Add(this);
}

CallNotifyPresenter::~CallNotifyPresenter() {
    LivePresenterSet::Remove(this);
    // The stored pointer is used only while the registry still gives the same controller; one that
    // went first would leave it dangling. The two tests below follow the same rule.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &CallNotifyPresenter::OnLogout);
    if (m_conf && GetExistingModule<ICtrl_Conf>() == m_conf)
        m_conf->ConfStateChanged.Disconnect(this, &CallNotifyPresenter::OnConfStateChanged);
    if (m_avatars && GetExistingModule<IAvatarCtrl>() == m_avatars)
        m_avatars->AvatarChanged.Disconnect(this, &CallNotifyPresenter::OnAvatarChanged);
    if (!m_view) return;
    // Disconnected before CloseView, so that closing cannot call back into a presenter being
    // destroyed.
    m_view->ReadySignal.Disconnect(this, &CallNotifyPresenter::OnViewReady);
    m_view->EventSignal.Disconnect(this, &CallNotifyPresenter::OnViewEvent);
    m_view->CloseView();
}

void CallNotifyPresenter::Send(const CString& name, const TwoStringRecord& avatar) {
    if (!m_view) return;
    AvatarNameRecord record;
    record.avatar = avatar;
    record.name = name;
    record.kind = m_kind;
    m_view->InitNotify(record);
}

void CallNotifyPresenter::OnViewReady() {
    TwoStringRecord avatar;
    switch (m_kind) {
    case kCall:
        // The bare number goes out first, so the popup has a name while the owner is looked up;
        // OnOwnerFound replaces it if it finds one.
        Send(m_id, avatar);
        CommonCall::FindNumberOwner(m_id, false, this, [this](const CommonCall::NumberOwner& owner) { OnOwnerFound(owner); });
        break;
    case kConfCall:
        if (const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr) {
            CommonAvatar::GetFixedEntryAvatar(FixedEntry::Conferences, avatar.avatar);
            Send(conf->subject, avatar);
        }
        break;
    case kRemoteControl:
        CommonAvatar::GetUserAvatar(m_id, avatar.avatar);
        Send(CommonCall::GetSessionName(m_id), avatar);
        break;
    default: break;
    }
}

// A directory card wins over a personal contact, and if there is neither, the number sent earlier
// stays. A card alone sets m_matchedUserId, which is what lets OnAvatarChanged follow the picture.
void CallNotifyPresenter::OnOwnerFound(const CommonCall::NumberOwner& owner) {
    TwoStringRecord avatar;
    if (owner.card) {
        m_matchedUserId = owner.card->Id;
        CommonAvatar::GetUserAvatar(owner.card->Id, avatar.avatar);
        Send(CommonCall::GetVCardName(*owner.card), avatar);
        return;
    }
    ILocalContactsCtrl* contacts = GetModule<ILocalContactsCtrl>();
    if (const LocalContact* contact = contacts ? contacts->FindContactByNumber(m_id) : nullptr) {
        CommonAvatar::GetCallAvatar(m_id, avatar.avatar);
        Send(contact->Name, avatar);
    }
}

void CallNotifyPresenter::OnViewEvent(int code, void*) {
    // Copied because CloseCallNotify destroys the members while this handler is still running.
    const int kind = m_kind;
    const CString id = m_id;
    switch (code) {
    case ICallNotifyView::kAccept:
        // Accepting does not close the popup here. For kind 0 the call is not accepted here
        // either: the call window does that once its page has loaded.
        if (kind == kCall) {
            CallWindowParam param;
            param.type = CallWindowParam::kAnswer;
            param.number = id;
            CallPresenter::ShowCall(param);
        } else if (kind == kConfCall) {
            if (m_call) m_call->CallAccept();
        } else if (m_remoteAssist) {
            m_remoteAssist->AcceptRemoteAssist(id, CString());
        }
        break;
    case ICallNotifyView::kRefuse:
        if (kind == kRemoteControl) {
            if (m_remoteAssist) m_remoteAssist->RefuseRemoteAssist(id, CString());
        } else if (m_call) {
            m_call->CallEnd();
        }
        CloseCallNotify(kind);  // this presenter is gone now
        break;
    // Takes the popup away without ending or refusing the call.
    case ICallNotifyView::kClose: CloseCallNotify(kind); break;
    default: break;
    }
}

// The kind is passed by value, so it outlives the presenter that held it.
void CallNotifyPresenter::OnLogout(int) { CloseCallNotify(m_kind); }

void CallNotifyPresenter::OnConfStateChanged(const ConfStateEvent& event) {
    if (event.Id == m_id && event.state == 0) CloseCallNotify(m_kind);
}

void CallNotifyPresenter::OnAvatarChanged(const CString& userId) {
    // Before a card has matched, m_matchedUserId is empty and changes of any user's picture are
    // ignored.
    if (m_kind != kCall || m_matchedUserId.IsEmpty() || userId != m_matchedUserId) return;
    TwoStringRecord avatar;
    CommonAvatar::GetUserAvatar(m_matchedUserId, avatar.avatar);
    Send(CommonCall::GetUserName(m_matchedUserId), avatar);
}
