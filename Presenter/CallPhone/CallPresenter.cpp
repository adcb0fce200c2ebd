/*
 * Runs one window per number, from placing or answering a call to the delayed close. ShowCall
 * registers the presenter and creates the window; once the page has loaded, Start settles who the
 * party is and StartCall dials or accepts. After that the static entries find the window by the
 * number the controller reports and pass on call, video and share events, while the user's buttons
 * arrive in OnViewEvent. m_callActive, m_hungUp and m_closeAllowed decide which events count and
 * whether the window closes by itself. Close destroys the presenter, so no member may be used
 * after it.
 */
#include "Presenter/CallPhone/CallPresenter.h"

#include <cstdint>
#include <new>
#include <vector>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ISound.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CallHistory.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/NumberOwners.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "common/Constants.h"

namespace {

constexpr const char* kCallTag = "CallPresenter";
// CommonCall::GetSessionType kinds the party may be.
constexpr int kSessionUser = 0;
constexpr int kSessionPublicAccount = 2;

// The open windows by number (ordinal comparison); an entry owns its presenter.
std::map<CString, std::unique_ptr<CallPresenter>>& Registry() {
    // Keyed by the number the window was opened with. Close looks windows up by m_param.number, so
    // that must stay equal to the key; the number the controller reports is kept apart in
    // m_callNumber.
    static std::map<CString, std::unique_ptr<CallPresenter>> registry;
    return registry;
}

}  // namespace

// ---- static entries

CallPresenter* CallPresenter::Find(const CString& number) {
    auto it = Registry().find(number);
    return it == Registry().end() ? nullptr : it->second.get();
}

CallPresenter* CallPresenter::FindByCall(const CString& number) {
    // the window whose call runs under the number (one that placed it to a number the controller
    // rewrote: "+86" as "0", cut at "-"), else the number's own window, else one whose call ended
    CallPresenter* ended = nullptr;
    // A window opened for "+86755" whose call is reported as "0755" is missed by Find but matched
    // here. An active call wins at once, so an ended call under the same number cannot take its
    // events.
    for (const auto& [key, p] : Registry()) {
        if (p->m_callNumber != number) continue;
        if (p->m_callActive) return p.get();
        if (!ended) ended = p.get();
    }
    CallPresenter* own = Find(number);
    return own ? own : ended;
}

std::size_t CallPresenter::OpenCount() { return Registry().size(); }

// Asks for the first entry anew each round, because Close erases it and a kept iterator would be
// invalid.
void CallPresenter::CloseAll() {
    while (!Registry().empty()) Close(Registry().begin()->first);
}

void CallPresenter::ShowCall(const CallWindowParam& param) {
    // A second request to place a call to the same number brings the window forward and does not
    // dial again.
    if (CallPresenter* open = Find(param.number)) {
        KLOG_INFO(kCallTag, u"Already Exist=>number:%s, type:%d", param.number, param.type);
        if (open->m_view) open->m_view->Activate();
        // an incoming call of a number whose window is only closing is answered there
        if (param.type == CallWindowParam::kAnswer && !open->m_callActive) {
            open->m_param.type = CallWindowParam::kAnswer;
            open->m_callNumber = param.number;
            // Without this ApplyCallEvent would go on treating events as the tail of the earlier
            // hang-up.
            open->m_hungUp = false;
            // The close still pending from the earlier call would otherwise take the window away
            // from the one being answered.
            open->KillTimer(open->m_closeTimer);
            // If the page is not loaded yet, its kPageLoaded event starts the call with the type
            // set above.
            if (open->m_pageLoaded) open->StartCall();
        }
        return;
    }
    KLOG_INFO(kCallTag, u"New CallPresenter=>number:%s, type:%d", param.number, param.type);
    auto presenter = std::unique_ptr<CallPresenter>(new (std::nothrow) CallPresenter(param));
    // The constructor leaves m_view null on failure; the presenter is then deleted without having
    // been registered.
    if (!presenter || !presenter->m_view) return;
    CallPresenter* raw = presenter.get();
    // Registered before CreateView, so events raised while the window is made can find it.
    Registry()[param.number] = std::move(presenter);
    raw->m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

// This and the entries below turn a reported number into its window. An event for a number without
// a window is dropped.
void CallPresenter::OnCallState(const CString& number, int event) {
    if (CallPresenter* p = FindByCall(number)) p->ApplyCallEvent(event);
}

void CallPresenter::OnRemoteVideoChanged(const CString& number, bool on, HWND window) {
    if (CallPresenter* p = FindByCall(number)) p->RemoteVideoChanged(on, window);
}

void CallPresenter::OnLocalVideoChanged(const CString& number, bool on, HWND window) {
    if (CallPresenter* p = FindByCall(number)) p->LocalVideoChanged(on, window);
}

void CallPresenter::OnVideoFailed(const CString& number, int code) {
    if (CallPresenter* p = FindByCall(number)) p->VideoFailed(code);
}

void CallPresenter::OnScreenShareChanged(const CString& number, bool on) {
    if (CallPresenter* p = FindByCall(number)) p->ScreenShareChanged(on);
}

void CallPresenter::OnRemoteShareChanged(const CString& number, bool on) {
    if (CallPresenter* p = FindByCall(number)) p->RemoteShareChanged(on);
}

// Adds what the window knows of the party to a history record. False means the record was left as
// it was: no window, or none of the three ids known.
bool CallPresenter::FillCallRecord(CallRecord& record) {
    CallPresenter* p = FindByCall(record.Number);
    if (!p) return false;
    const CallWindowParam& param = p->m_param;
    if (param.userId.IsEmpty() && param.tenementId.IsEmpty() && param.fieldKey.IsEmpty()) return false;
    record.UserId = param.userId;
    record.CorpId = param.tenementId;
    record.Item = param.fieldKey;
    // Comes last because FindByCall needs the full number; from here on the record holds the
    // masked one.
    if (param.numberHidden == 1) record.Number = CommonCall::MaskText(record.Number);
    return true;
}

// The argument may refer to the map's key or to the presenter's own m_param.number, and both die
// in here, so it is read for the lookup alone.
void CallPresenter::Close(const CString& number) {
    auto it = Registry().find(number);
    if (it == Registry().end()) return;
    // out of the registry first: the destructor may run a signal that asks for the number again
    std::unique_ptr<CallPresenter> presenter = std::move(it->second);
    Registry().erase(it);
    // Stopped while the presenter is still whole. KillTimer resets the ids to -1, so the
    // destructor's repeat does nothing.
    presenter->KillTimer(presenter->m_durationTimer);
    presenter->KillTimer(presenter->m_closeTimer);
    presenter.reset();
}

// ---- life

CallPresenter::CallPresenter(const CallWindowParam& param) : m_param(param), m_callNumber(param.number) {
    // A null view marks failure: nothing is connected then, and ShowCall drops the presenter.
    m_view = NewView<ICallView>();
    if (!m_view) {
        KLOG_ERROR(kCallTag, u"no call window for %s", param.number);
        return;
    }
    m_view->ReadySignal.Connect(this, &CallPresenter::OnViewReady);
    m_view->EventSignal.Connect(this, &CallPresenter::OnViewEvent);
    if ((m_session = GetModule<ICtrl_UserSession>())) {
        m_session->LogoutSignal.Connect(this, &CallPresenter::OnLogout);
        m_session->ConnectSignal.Connect(this, &CallPresenter::OnConnected);
        m_session->Disconnected.Connect(this, &CallPresenter::OnDisconnected);
    }
    if ((m_call = GetModule<ICtrl_Call>())) m_call->ConfCallConnected.Connect(this, &CallPresenter::OnConfCallConnected);
    m_timer = GetModule<ITimer>();
    if ((m_avatars = GetModule<IAvatarCtrl>())) m_avatars->AvatarChanged.Connect(this, &CallPresenter::OnAvatarChanged);
    m_sound = GetModule<ISound>();
    LivePresenterSet::Add(this);
}

CallPresenter::~CallPresenter() {
    LivePresenterSet::Remove(this);
    // A tone started by PlayNetworkTone is released together with its window.
    if (m_toneSound && m_sound) m_sound->Close(m_toneSound);
    KillTimer(m_durationTimer);
    KillTimer(m_closeTimer);
    // The stored controllers are touched only if the registry still gives the same pointer; one
    // destroyed earlier would leave it dangling.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LogoutSignal.Disconnect(this, &CallPresenter::OnLogout);
        m_session->ConnectSignal.Disconnect(this, &CallPresenter::OnConnected);
        m_session->Disconnected.Disconnect(this, &CallPresenter::OnDisconnected);
    }
    if (m_call && GetExistingModule<ICtrl_Call>() == m_call)
        m_call->ConfCallConnected.Disconnect(this, &CallPresenter::OnConfCallConnected);
    if (m_avatars && GetExistingModule<IAvatarCtrl>() == m_avatars)
        m_avatars->AvatarChanged.Disconnect(this, &CallPresenter::OnAvatarChanged);
    if (!m_view) return;
    // Disconnected before CloseView, so closing cannot raise an event into a half-destroyed
    // presenter.
    m_view->ReadySignal.Disconnect(this, &CallPresenter::OnViewReady);
    m_view->EventSignal.Disconnect(this, &CallPresenter::OnViewEvent);
    m_view->CloseView();
}

// Takes the id by reference and leaves it at -1 whether or not a timer was running, so calling it
// twice is harmless.
void CallPresenter::KillTimer(int& id) {
    if (id != -1 && m_timer && m_timer->Exists(id)) m_timer->KillTimer(id);
    id = -1;
}

// ---- view and session

void CallPresenter::OnViewReady() { ApplyThemeToView(m_view); }

void CallPresenter::OnViewEvent(int code, void* argument) {
    // For the codes that carry an int; a missing argument counts as 0, that is off.
    auto flag = [argument] { return argument ? *static_cast<const int*>(argument) : 0; };
    switch (code) {
    case ICallView::kPageLoaded:
        // Set before Start, because ShowCall reads it to decide whether it may start an answer
        // itself.
        m_pageLoaded = true;
        Start();
        break;
    // Confirming the close of the window ends the call just as the hang-up button does.
    case ICallView::kCloseConfirmed:
    case ICallView::kHangUp: HandleHungup(); break;
    case ICallView::kMute:
        if (m_call) m_call->CallMute(flag() != 0);
        break;
    case ICallView::kSpeakerOff:
        if (m_call) m_call->CallSilence(flag() != 0);
        break;
    case ICallView::kDtmf: {
        if (!argument || !m_call) break;
        const CString& text = *static_cast<const CString*>(argument);
        if (text.IsEmpty()) break;
        // One tone per event: "12" sends "1", and a first character other than a digit, * or #
        // sends nothing.
        const char16_t c = text[0];
        if ((c >= u'0' && c <= u'9') || c == u'*' || c == u'#') m_call->SendDtmf(text.Left(1));
        break;
    }
    case ICallView::kRecord: OnRecordRequest(flag()); break;
    case ICallView::kCamera: OnCameraRequest(flag()); break;
    case ICallView::kScreenShare:
        if (argument) OnScreenShareRequest(*static_cast<const ScreenShareTarget*>(argument));
        break;
    case ICallView::kRemoteVideo: OnRemoteVideoRequest(flag()); break;
    case ICallView::kRemoteShare: OnRemoteShareRequest(flag()); break;
    case ICallView::kOpenChat:
        if (!m_param.userId.IsEmpty()) ChatPresenter::OpenChatSession(m_param.userId, CString());
        break;
    case ICallView::kVolume:
        if (argument && m_call) m_call->VolumeSet(*static_cast<const double*>(argument));
        break;
    default: break;
    }
}

void CallPresenter::OnLogout(int code) {
    KLOG_INFO(kCallTag, u"Delete CallPresenter=>LogoutCode:%d", code);
    Close(m_param.number);
}

// Updates the network display only; a call that failed for lack of a connection is not started
// again.
void CallPresenter::OnConnected() {
    if (m_view) m_view->UpdateNetworkStatus(true);
}

void CallPresenter::OnDisconnected(int) {
    if (m_view) m_view->UpdateNetworkStatus(false);
}

// The event's call is not compared with this window's: a conference call that connects starts the
// delayed close here, unless DelayClose declines it.
void CallPresenter::OnConfCallConnected(const CallInfo&) { DelayClose(); }

void CallPresenter::OnAvatarChanged(const CString& userId) {
    if (!m_param.userId.IsEmpty() && userId == m_param.userId) RefreshParty();
}

// ---- the call

void CallPresenter::Start() {
    // the controller reports the call under the number as it dials it (from its first event, dialling,
    // sent from inside CallOut on), and that number is who the party is
    if (m_param.type == CallWindowParam::kPlace && m_call) m_callNumber = m_call->ReportedNumber(m_param.number);
    // Shows what is known of the party before the call starts; the lookup below may improve it
    // while the call is already running.
    RefreshParty();
    // With a user id given, just the details of the number are missing. Otherwise the owner is
    // searched by number, and an empty number has nothing to search for.
    if (!m_param.userId.IsEmpty()) FillNumberFields();
    else if (!m_param.number.IsEmpty()) StartNumberLookup();
    // Last, because CallOut can send its first event before it returns, and m_callNumber must be
    // right by then for the event to find this window.
    StartCall();
}

void CallPresenter::StartCall() {
    if (!m_view) return;
    // Checked before anything is dialled or accepted. Clearing m_closeAllowed turns DelayClose
    // off, so the error stays on screen until the user hangs up or logout closes the window.
    if (!m_session || !m_session->IsConnected()) {
        PlayNetworkTone();
        m_closeAllowed = false;
        m_view->UpdateCallState(ICallView::kNetworkError, CString());
        return;
    }
    // Applies only while the call assistant is off and SIP is not registered. It asks for SIP to
    // be enabled but does not retry the call.
    if (CommonCall::IsCallAssistantOff() && (!m_call || !m_call->IsSipRegistered())) {
        PlayNetworkTone();
        m_view->UpdateCallState(ICallView::kNetworkError, CString());
        if (m_call) m_call->SetSipEnabled(1);
        return;
    }
    if (!m_call) return;
    if (m_param.type == CallWindowParam::kPlace) {
        // The three refusals below dial nothing and let the window close after the usual delay.
        if (m_param.number == CommonCall::GetUserSipAccount(CommonCall::GetCurrentUserId())) {
            m_view->UpdateCallState(ICallView::kCallYourself, CString());
            DelayClose();
        } else if (m_param.number.IsEmpty()) {
            m_view->UpdateCallState(ICallView::kNumberEmpty, CString());
            DelayClose();
        } else if (m_call->IsInCall()) {
            m_view->UpdateCallState(ICallView::kBusy, CString());
            DelayClose();
        } else {
            // Set before CallOut, whose first event arrives from inside the call and must find
            // this window as the active one. A non-zero result takes it back.
            m_callActive = true;
            if (const int result = m_call->CallOut(m_param.number); result != 0) {
                m_callActive = false;
                // Keeps the window open with its error. Result 2 shows the audio device box; other
                // failures show kCallFail.
                m_closeAllowed = false;
                m_view->UpdateCallState(result == 2 ? ICallView::kAudioDeviceBox : ICallView::kCallFail, CString());
            }
        }
    } else if (m_param.type == CallWindowParam::kAnswer) {
        // Same order and same handling of result 2 as in dialling, but other failures are shown as
        // kAcceptFailDevice.
        m_callActive = true;
        if (const int result = m_call->CallAccept(); result != 0) {
            m_callActive = false;
            m_closeAllowed = false;
            m_view->UpdateCallState(result == 2 ? ICallView::kAudioDeviceBox : ICallView::kAcceptFailDevice,
                                    CString());
        }
    }
}

void CallPresenter::ApplyCallEvent(int event) {
    if (!m_view) return;
    if (m_hungUp) {
        // the user hung up: the window closes 1 s after it whatever follows; the end that CallEnd posts
        // only shows the call ended (a failed start's window would stay open otherwise)
        if (event == kCallFailed || event == kCallDisconnected) m_view->UpdateCallState(ICallView::kCallOver, CString());
        return;
    }
    // any event cancels a pending close
    KillTimer(m_closeTimer);
    switch (event) {
    case kCallOutgoing:
    case kCallEarly: m_view->UpdateCallState(ICallView::kAwaiting, CString()); break;
    case kCallFailed:
    case kCallDisconnected:
        // Cleared first, so FindByCall no longer prefers this window and ShowCall may answer a new
        // call in it. DelayClose then sets again the timer that was cancelled above.
        m_callActive = false;
        DelayClose();
        m_view->UpdateCallState(ICallView::kCallOver, CString());
        break;
    case kCallConnected: {
        IniSettings* user = GetUserConfig();
        if (user && user->GetString(u"User_Profile.AudioOutputDevice", CString()) == u"disabled")
            m_view->ShowToastTips(ICallView::kToastOutputDevice);
        // A repeated connected event finds the timer running and leaves the elapsed time alone;
        // otherwise counting starts from 0.
        if (m_durationTimer == -1 || !m_timer || !m_timer->Exists(m_durationTimer)) {
            m_elapsedSeconds = 0;
            m_durationTimer = -1;
            if (m_timer) {
                const int id = m_timer->SetTimer(1000, PresenterCompletion(this, &CallPresenter::OnDurationTick),
                                                 ITimer::kForever, LivePresenterSet::Stamp(new AsyContext, this));
                // A result of 0 means no timer was made, and the id stays -1.
                if (id) m_durationTimer = id;
            }
        }
        break;
    }
    case kCallHeld: m_view->UpdateCallState(ICallView::kHeld, CString()); break;
    case kCallResumed: m_view->UpdateCallState(ICallView::kCalling, CString()); break;
    case kCallAnswering: m_view->UpdateCallState(ICallView::kPreAccept, CString()); break;
    case kCallAnswerFailed:
        // Starts no close, unlike a failed or ended call, so the window stays with its message.
        // kCallDialFailed below does the same.
        m_callActive = false;
        m_view->UpdateCallState(ICallView::kAcceptFail, CString());
        break;
    case kCallDialling: m_view->UpdateCallState(ICallView::kPreInvite, CString()); break;
    case kCallDialFailed:
        m_callActive = false;
        m_view->UpdateCallState(ICallView::kInviteFail, CString());
        break;
    case kCallMedia16: m_view->UpdateCallState(ICallView::kNetworkBox, CString()); break;
    default: break;
    }
}

void CallPresenter::OnDurationTick(AsyContext*, TimerTick*) {
    if (!m_view) return;
    // Counts ticks rather than reading a clock. After 3725 ticks the text is 01:02:05: 1 hour, 2
    // minutes from the 125 seconds left over, and 5 seconds.
    ++m_elapsedSeconds;
    CString text;
    text.Format(u"%02d:%02d:%02d", m_elapsedSeconds / 3600, (m_elapsedSeconds % 3600) / 60, m_elapsedSeconds % 60);
    m_view->UpdateCallState(ICallView::kDuration, text);
}

void CallPresenter::HandleHungup() {
    KLOG_INFO(kCallTag, u"Hung Up");
    // Both flags are set before CallEnd, so the end event that follows is taken as the result of
    // this hang-up and starts no second close.
    m_callActive = false;
    m_hungUp = true;
    KillTimer(m_durationTimer);  // the call is over: no tick writes its time over "Call ended"
    if (m_call) m_call->CallEnd();
    // Set here directly and not through DelayClose, so it also closes a window whose failed start
    // cleared m_closeAllowed.
    KillTimer(m_closeTimer);
    if (!m_timer) return;
    const int id = m_timer->SetTimer(kHangUpCloseMs, PresenterCompletion(this, &CallPresenter::OnCloseTimer), 1,
                                     LivePresenterSet::Stamp(new AsyContext, this));
    if (id) m_closeTimer = id;
}

void CallPresenter::DelayClose() {
    // a hang-up's close is sooner
    if (!m_closeAllowed || m_hungUp) return;
    // The time display stops as soon as the close is decided, not when the window goes.
    KillTimer(m_durationTimer);
    KLOG_INFO(kCallTag, u"DelayClose");
    // A repeated call restarts the wait, so the window goes kDelayCloseMs after the last one.
    KillTimer(m_closeTimer);
    if (!m_timer) return;
    const int id = m_timer->SetTimer(kDelayCloseMs, PresenterCompletion(this, &CallPresenter::OnCloseTimer), 1,
                                     LivePresenterSet::Stamp(new AsyContext, this));
    if (id) m_closeTimer = id;
}

void CallPresenter::OnCloseTimer(AsyContext*, TimerTick*) {
    // the one-shot timer ends with this tick
    m_closeTimer = -1;
    // Destroys this presenter, so it has to be the last statement.
    Close(m_param.number);
}

void CallPresenter::PlayNetworkTone() {
    // A sound already held means the tone was played, so a window plays it at most once. The
    // handle is kept for the destructor.
    if (m_toneSound || !m_sound) return;
    // Language index 2 takes the kNetworkEn file, any other index kNetworkCn.
    const CString& file = GetLanguageIndex() == 2 ? SoundFile::kNetworkEn : SoundFile::kNetworkCn;
    m_toneSound = m_sound->Play(GetAppPaths().rootFolder + file, 0);
}

// ---- the party

void CallPresenter::FillNumberFields() {
    // The flag ends up as 1 or 0 in numberHidden, and FillCallRecord masks the number for 1. It
    // also copies tenementId and fieldKey into the record, so this must run again when the user id
    // becomes known.
    bool hidden = false;
    CommonCall::FindNumberField(m_param.userId, m_param.number, m_param.tenementId, m_param.fieldKey, hidden);
    m_param.numberHidden = hidden ? 1 : 0;
}

void CallPresenter::StartNumberLookup() {
    CommonCall::FindNumberOwner(m_callNumber, true, this, [this](const CommonCall::NumberOwner& owner) {
        if (!owner.keyAnswered) return;  // the name stays empty until an answer
        // A source can give a user id without a card; the id is kept all the same, while the
        // display name and the number's fields need the card.
        if (owner.source != CommonCall::NumberOwner::kNone) m_param.userId = owner.userId;
        if (owner.card) {
            m_param.displayName = owner.card->GetName();
            FillNumberFields();
        }
        // Allows RefreshParty to fall back to the bare number. Before this, a party that is not a
        // personal contact has an empty name.
        m_lookupDone = true;
        RefreshParty();
    });
}

void CallPresenter::RefreshParty() {
    if (!m_view) return;
    CallPartyInfo party;
    // Without a user id a personal contact gives the name. Failing that, the number is shown, but
    // not before the lookup has answered, so it does not flash up ahead of a name.
    if (m_param.userId.IsEmpty()) {
        ILocalContactsCtrl* contacts = GetModule<ILocalContactsCtrl>();
        const LocalContact* contact = contacts ? contacts->FindContactByNumber(m_param.number) : nullptr;
        if (contact) {
            m_param.displayName = contact->Name;
            party.name = contact->Name;
        } else {
            m_param.displayName.Empty();
            if (m_lookupDone) party.name = m_param.number;
        }
        CommonAvatar::GetCallAvatar(m_param.number, party.avatar.avatar);
    } else {
        party.hasUserId = 1;
        switch (CommonCall::GetSessionType(m_param.userId)) {
        case kSessionUser:
            party.name = CommonCall::GetUserName(m_param.userId);
            CommonAvatar::GetUserAvatar(m_param.userId, party.avatar.avatar);
            break;
        case kSessionPublicAccount:
            party.name = CommonCall::GetPublicAccountName(m_param.userId);
            CommonAvatar::GetPublicAccountAvatar(m_param.userId, party.avatar.avatar);
            break;
        // For another kind of session nothing is sent and the page keeps what it showed before.
        default: return;
        }
        party.partyKnown = 1;
        // Kept because the remote share viewer takes its name from here.
        m_param.displayName = party.name;
    }
    party.videoEnabled = m_call && m_call->IsVideoEnabled() ? 1 : 0;
    m_view->InitCallInfo(party);
}

// ---- media

void CallPresenter::OnRecordRequest(int on) {
    if (!m_call) return;
    // The wanted state travels in the context, which is how OnRecordDone knows whether a start or
    // a stop was answered.
    auto* context = LivePresenterSet::Stamp(new CbContext(nullptr, CbContext::Callback(), on), this);
    if (on) m_call->StartCallRecord(PresenterCompletion(this, &CallPresenter::OnRecordDone), context);
    else m_call->StopCallRecord(PresenterCompletion(this, &CallPresenter::OnRecordDone), context);
}

void CallPresenter::OnRecordDone(AsyContext* context, void* reply) {
    const auto* result = static_cast<const CtiResult*>(reply);
    // A missing reply counts as kOther: the button is put back, but no toast explains it.
    const int status = result ? result->status : CtiResult::kOther;
    const bool started = static_cast<CbContext*>(context)->m_value != 0;
    KLOG_INFO(kCallTag, u"call record %s: status %d", started ? u"start" : u"stop", status);
    if (status == CtiResult::kOk || !m_view) return;
    // the page already shows the asked state: put it back
    m_view->UpdateCallRecordStatus(!started);
    if (status == CtiResult::kTimeout) m_view->ShowToastTips(ICallView::kToastTimeout);
    else if (status == CtiResult::kErrorReply) m_view->ShowToastTips(ICallView::kToastFailed);
}

void CallPresenter::OnCameraRequest(int on) {
    if (!m_call || !m_view) return;
    HWND window = nullptr;
    const int result = m_call->LocalVideoSend(on != 0, &window);
    // A negative result is a failure and resets the camera to off; -100 selects the no-camera
    // toast, other values the general one.
    if (result < 0) {
        m_localVideoWindow = nullptr;
        m_localVideoOn = false;
        m_view->ShowToastTips(result == -100 ? ICallView::kToastNoCamera : ICallView::kToastFailed);
        m_view->UpdateLocalVideoStatus(false);
        return;
    }
    // Switching on counts only if a window came back, so the flag and the stored handle agree.
    m_localVideoOn = on && window;
    m_localVideoWindow = m_localVideoOn ? window : nullptr;
    m_view->SetVideoWindows(m_localVideoWindow, m_remoteVideoWindow);
}

// Starts or stops sending the screen, a window or a region. A region from (100, 50) to (500, 350)
// is sent as 100, 50, 400, 300.
void CallPresenter::OnScreenShareRequest(const ScreenShareTarget& target) {
    if (!m_call || !m_view) return;
    HWND out = nullptr;
    // a region goes as its origin and size
    const int result = m_call->LocalShareVideoSend(target.chosen != 0, &out, target.mode != 0 ? 1 : 0, target.window,
                                                   target.left, target.top, target.right - target.left,
                                                   target.bottom - target.top);
    // Puts the button back to off; -101 selects the no-video toast, other negative values the
    // general one.
    if (result < 0) {
        m_screenShareOn = false;
        m_view->ShowToastTips(result == -101 ? ICallView::kToastNoVideo : ICallView::kToastFailed);
        m_view->UpdateScreenVideoStatus(false);
        return;
    }
    m_screenShareOn = target.chosen == 1 && out;
    m_view->UpdateScreenVideoStatus(m_screenShareOn);
}

void CallPresenter::OnRemoteVideoRequest(int show) {
    if (!m_call || !m_view) return;
    // The member's address is passed, so the controller can put its window handle there. After
    // hiding, it is cleared so the page does not keep the old window.
    m_call->RemoteVideoShow2(0, show != 0, &m_remoteVideoWindow);
    if (!show) m_remoteVideoWindow = nullptr;
    m_view->UpdateRemoteVideoStatus(show != 0);
    m_view->SetVideoWindows(m_localVideoWindow, m_remoteVideoWindow);
}

void CallPresenter::OnRemoteShareRequest(int show) {
    if (!m_call || !m_view) return;
    if (show) {
        m_remoteShareShown = true;
        HWND handle = nullptr;
        m_call->RemoteSlidesShow(0, true, &handle);
        m_view->ShowRemoteShareViewer(true, m_param.displayName, handle);
    } else {
        // Remembers that the user closed the viewer: RemoteShareChanged then announces a new share
        // without opening it. Opening it with the button does not clear this flag.
        m_remoteShareDismissed = true;
        m_remoteShareShown = false;
        m_call->RemoteSlidesShow(0, false, nullptr);
        m_view->ShowRemoteShareViewer(false, m_param.displayName, nullptr);
    }
    m_view->UpdateRemoteShareArea(m_remoteShareAvailable, m_remoteShareShown, m_param.displayName);
}

void CallPresenter::RemoteVideoChanged(bool on, HWND window) {
    if (!m_view) return;
    if (on) {
        m_view->ShowToastTips(ICallView::kToastRemoteVideoOn);
        m_remoteVideoOn = true;
        m_remoteVideoWindow = window;
        // The picture is requested only after the delay. The timer's id is not kept, so it cannot
        // be stopped, and OnRemoteVideoTimer has to check the state itself.
        if (m_timer)
            m_timer->SetTimer(kRemoteVideoDelayMs, PresenterCompletion(this, &CallPresenter::OnRemoteVideoTimer), 1,
                              LivePresenterSet::Stamp(new AsyContext, this));
    } else {
        m_view->ShowToastTips(ICallView::kToastRemoteVideoOff);
        m_remoteVideoOn = false;
        m_remoteVideoWindow = nullptr;
        m_view->SetVideoWindows(m_localVideoWindow, nullptr);
    }
    m_view->ShowRemoteVideoStatus(on);
}

void CallPresenter::OnRemoteVideoTimer(AsyContext*, TimerTick*) {
    // The video may have been switched off during the delay; showing it then would bring back a
    // picture that is gone.
    if (!m_remoteVideoOn || !m_remoteVideoWindow || !m_call || !m_view) return;
    m_call->RemoteVideoShow2(0, true, &m_remoteVideoWindow);
    m_view->UpdateRemoteVideoStatus(true);
    m_view->SetVideoWindows(m_localVideoWindow, m_remoteVideoWindow);
}

void CallPresenter::LocalVideoChanged(bool on, HWND window) {
    if (!m_view) return;
    if (on) {
        m_localVideoOn = true;
        m_localVideoWindow = window;
    } else {
        m_localVideoOn = false;
        m_localVideoWindow = nullptr;
        // The remote window is passed along unchanged, since the call sets both windows at once.
        m_view->SetVideoWindows(nullptr, m_remoteVideoWindow);
    }
    m_view->UpdateLocalVideoStatus(on);
}

// Codes -1 and -2 have their own toast, others fail silently. In each case both camera and screen
// share go back to off.
void CallPresenter::VideoFailed(int code) {
    if (!m_view) return;
    if (code == -1) m_view->ShowToastTips(ICallView::kToastNoVideo);
    else if (code == -2) m_view->ShowToastTips(ICallView::kToastVideoLimit);
    m_localVideoOn = false;
    m_screenShareOn = false;
    m_view->UpdateLocalVideoStatus(false);
    m_view->UpdateScreenVideoStatus(false);
}

void CallPresenter::ScreenShareChanged(bool on) {
    if (!m_view) return;
    if (on) {
        m_screenShareOn = true;
        m_view->UpdateScreenVideoStatus(true);
        return;
    }
    m_screenShareOn = false;
    // The controller is also told to stop sending, with no window and an empty region; the handle
    // it may return is not used.
    if (m_call) {
        HWND out = nullptr;
        m_call->LocalShareVideoSend(false, &out, 0, nullptr, 0, 0, 0, 0);
    }
    m_view->UpdateScreenVideoStatus(false);
}

void CallPresenter::RemoteShareChanged(bool on) {
    if (!m_view) return;
    if (on) {
        m_remoteShareAvailable = true;
        m_view->ShowToastTips(ICallView::kToastRemoteShareOn);
        // The viewer opens by itself unless the user has closed it before; the area updated at the
        // end still shows that a share is available.
        if (!m_remoteShareDismissed) {
            m_remoteShareShown = true;
            HWND handle = nullptr;
            if (m_call) m_call->RemoteSlidesShow(0, true, &handle);
            m_view->ShowRemoteShareViewer(true, m_param.displayName, handle);
        }
    } else {
        m_remoteShareAvailable = false;
        // Hidden at the controller before the viewer is closed. m_remoteShareDismissed is left
        // alone, so the user's choice also holds for the next share.
        if (m_call) m_call->RemoteSlidesShow(0, false, nullptr);
        m_view->ShowToastTips(ICallView::kToastRemoteShareOff);
        m_remoteShareShown = false;
        m_view->ShowRemoteShareViewer(false, m_param.displayName, nullptr);
    }
    m_view->UpdateRemoteShareArea(m_remoteShareAvailable, m_remoteShareShown, m_param.displayName);
}
