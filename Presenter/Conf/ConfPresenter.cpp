/*
 * Runs one window per open conference, owned by a table keyed by conference id, and fills it from
 * the conference controller's data. ShowConf enters the presenter into the table before creating
 * its window, whose ready signal starts the privilege and conference queries. Replies and
 * controller notifications mostly end in ScheduleInitConf, a short one-shot timer that merges
 * bursts of changes into one HandleInitConf, which rebuilds the whole window content. Closing,
 * logout and removal destroy the presenter, often from inside one of its own handlers, so nothing
 * may touch a member afterwards. The table has no lock, so calls belong on one thread.
 */
#include "Presenter/Conf/ConfPresenter.h"

#include <algorithm>
#include <new>

#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Org/IOrgProto.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Conf/MultiVideoPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"

namespace {


// The open windows by conference Id (ordinal comparison); an entry owns its presenter. At program exit
// the entries left go without their presenters (their windows and the video windows' registry may be
// gone by then).
struct Table : std::map<CString, std::unique_ptr<ConfPresenter>> {
    ~Table() {
        for (auto& entry : *this) static_cast<void>(entry.second.release());
    }
};
Table& Presenters() {
    static Table table;
    return table;
}

// Empties the table at a logout, once for all presenters.
class LogoutWatch {
public:
    // Follows the session's logout while the table has an entry.
    void Follow() {
        ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
        // Calling this for each new window is harmless: the same session is connected once, and a
        // replaced session is dropped before the new one is connected.
        if (session == m_session) return;
        Drop();
        m_session = session;
        if (m_session) m_session->LogoutSignal.Connect(this, &LogoutWatch::OnLogout);
    }
    void Drop() {
        // The stored pointer is used only while it is still the registered module; a session that
        // has gone or been replaced is forgotten without being dereferenced.
        if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
            m_session->LogoutSignal.Disconnect(this, &LogoutWatch::OnLogout);
        m_session = nullptr;
    }

private:
    void OnLogout(int code) {
        KLOG_INFO(ConfPresenter::kLogTag, u"Delete ConfPresenters=>LogoutCode:%d", code);
        // CloseAll calls Drop, so this handler is disconnected while the logout signal is still
        // calling it.
        ConfPresenter::CloseAll();
    }
    ICtrl_UserSession* m_session = nullptr;
};

LogoutWatch& Watch() {
    static LogoutWatch watch;
    return watch;
}

// The video windows' close and move requests go to the conference presenter of their id.
void InstallVideoRequests() {
    // The callbacks capture no presenter and pass on only the id, so none of them holds a pointer
    // that could outlive a conference. They are matched by position, so their order matters.
    MultiVideoPresenter::SetConfRequests({
        [](const CString& id, int key) { ConfPresenter::CloseRemoteShareByKey(id, key); },
        [](const CString& id, int key) { ConfPresenter::CloseRemoteVideoByKey(id, key); },
        [](const CString& id) { ConfPresenter::StopLocalVideo(id); },
        [](const CString& id) { ConfPresenter::ShareToConfWindow(id); },
    });
}


std::int64_t ToMicros(const Poco::LocalDateTime& time) { return TimeHelper::ToTimestamp(time); }

std::int64_t ServerNowMicros() { return ToMicros(VizHelper::GetServerTime()); }

// An empty jid is nobody: without this test a member who has only a phone number would match an
// empty current user id.
bool IsMe(const CString& jid, const CString& me) { return !jid.IsEmpty() && jid == me; }

// The display state {state, offline} of a member.
std::pair<int, int> DisplayState(int state, int errorCode) {
    switch (state) {
    case 6: return {0, 0};
    case 2: return {1, 0};
    case 0: {
        static constexpr int kByError[] = {3, 2, 4, 5, 12, 6, 7, 8, 9, 10, 11};
        // The range check protects the table of eleven entries. In state 0, error 1 shows 2 and
        // error 5 shows 6, while error 4 and anything outside 0 to 10 show 12.
        const int shown = errorCode >= 0 && errorCode <= 10 ? kByError[errorCode] : 12;
        return {shown, 1};
    }
    case 1:
        switch (errorCode) {
        case 0: return {13, 1};
        case 4: return {14, 1};
        case 1: return {15, 1};
        case 2:
        case 3: return {16, 1};
        // An unlisted error has no display state but still counts as offline, unlike the unknown
        // member state below.
        default: return {ConfMemberItem::kNoState, 1};
        }
    default: return {ConfMemberItem::kNoState, 0};
    }
}

// Name, kind, avatar and sort key of a member with or without an account.
void FillParty(ConfMemberItem& item, const CString& jid, const CString& name, const CString& callNumber) {
    if (!jid.IsEmpty()) {
        item.external = 0;
        item.jid = jid;
        item.name = name.IsEmpty() ? CommonCall::GetUserName(jid) : name;
        // The member counts as reached by mobile when the number called is the one in the user's
        // profile; otherwise as a soft phone.
        item.kind = CommonCall::GetUserMobile(jid) == callNumber ? ConfMemberItem::kMobile : ConfMemberItem::kSoftPhone;
        CommonAvatar::GetUserAvatar(jid, item.avatar.avatar);
        item.sortKey = CommonCall::GetUserFullPinyin(jid);
        return;
    }
    ILocalContactsCtrl* contacts = GetModule<ILocalContactsCtrl>();
    const LocalContact* contact = contacts ? contacts->FindContactByNumber(callNumber) : nullptr;
    // With no local contact for the number, the number itself serves as the name; it is the sort
    // key in both cases.
    item.name = contact ? contact->Name : callNumber;
    item.kind = ConfMemberItem::kNumber;
    CommonAvatar::GetCallAvatar(callNumber, item.avatar.avatar);
    item.sortKey = callNumber;
}

}  // namespace

int ConfPresenter::ParticipantId(const CString& memberIndex) {
    // Turns the textual index into a number so that members sort by value: "9" comes before "10",
    // which a text comparison would reverse. The conference id passes through here as well when
    // its details are queried.
    return static_cast<int>(StringHelper::CStringToInt64(memberIndex));
}

// ---- member order

bool ConfMemberItem::LiveOrder(const ConfMemberItem& a, const ConfMemberItem& b, const CString& me) {
    const bool aMe = IsMe(a.jid, me), bMe = IsMe(b.jid, me);
    // The user's own entry comes first and the rest follow by index: 2, 9 and 10 with 10 as the
    // user become 10, 2, 9. If both entries are the user's, the index decides, so the order stays
    // consistent for the sort.
    if (aMe != bMe) return aMe;
    return ConfPresenter::ParticipantId(a.memberIndex) < ConfPresenter::ParticipantId(b.memberIndex);
}

bool ConfMemberItem::IndexOrder(const ConfMemberItem& a, const ConfMemberItem& b) {
    return ConfPresenter::ParticipantId(a.memberIndex) < ConfPresenter::ParticipantId(b.memberIndex);
}

// ---- static entries

ConfPresenter* ConfPresenter::FindPresenter(const CString& id) {
    auto it = Presenters().find(id);
    return it == Presenters().end() ? nullptr : it->second.get();
}

std::size_t ConfPresenter::OpenCount() { return Presenters().size(); }

void ConfPresenter::CloseAll() {
    // out of the table first: a handler of a closing window may look the table up
    Table table;
    table.swap(Presenters());
    // With the table empty there is nothing left for a logout to close, so the watch lets go of
    // the session; the next ShowConf connects it again.
    Watch().Drop();
    for (auto& [id, presenter] : table) {
        presenter->KillTimer(presenter->m_durationTimer);
        presenter->KillTimer(presenter->m_closeTimer);
        // The explicit reset is what destroys the presenter, since the table's own destructor
        // merely releases whatever entries it still holds.
        presenter.reset();
    }
}

void ConfPresenter::ShowConf(int line, const CString& id) {
    if (ConfPresenter* open = FindPresenter(id)) {
        // A line of -1 means the caller has no call to attach, so the open window keeps the line
        // it has.
        if (line != -1) open->SetCallLine(line);
        if (open->m_view) open->m_view->ActiveWindow();
        return;
    }
    KLOG_INFO(ConfPresenter::kLogTag, u"New ConfPresenter=>Id:%s, Line:%d", id, line);
    auto presenter = std::unique_ptr<ConfPresenter>(new (std::nothrow) ConfPresenter(line, id));
    // A presenter that got no window is dropped here, before it can enter the table.
    if (!presenter || !presenter->m_view) return;
    // Ownership moves to the table, so the plain pointer is kept for the CreateView call. Nothing
    // uses it after that call, because the window's events may already have closed the presenter.
    ConfPresenter* raw = presenter.get();
    Presenters()[id] = std::move(presenter);
    Watch().Follow();
    InstallVideoRequests();
    // the window raises its ready signal inside CreateView
    raw->m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

void ConfPresenter::OpenConf(const CString& id) {
    // Unlike ShowConf, this leaves a window that is already open where it is, without bringing it
    // forward.
    if (!FindPresenter(id)) ShowConf(-1, id);
}

void ConfPresenter::RefreshConf(const CString& id) {
    if (ConfPresenter* p = FindPresenter(id)) p->ScheduleInitConf();
}

void ConfPresenter::CloseConf(const CString& id) {
    if (ConfPresenter* p = FindPresenter(id)) p->Close();
}

void ConfPresenter::CheckMobileCall(const CString& id) {
    if (ConfPresenter* p = FindPresenter(id)) p->CheckMobileCall();
}

void ConfPresenter::ShowConfOver(const ConfRecord& record) {
    // the record's Id is "<serial>_<seconds>": the window is the conference's
    CString id = record.Id;
    // "123_456" becomes "123". An id without an underscore, or with one only in front, is left
    // whole.
    if (const int cut = id.Find(u'_'); cut > 0) id = id.Left(cut);
    KLOG_INFO(ConfPresenter::kLogTag, u"ShowConfOver=>Id:%s, FinishStatus:%d", id, record.finishStatus);
    ConfPresenter* p = FindPresenter(id);
    if (!p) {
        ShowConf(-1, id);
        // Looked up again because ShowConf gives no result, and creating the window can fail.
        p = FindPresenter(id);
        if (!p) return;
        // Only a window opened here is filled from the record; one that was already open keeps its
        // last live content.
        p->InitConfFromRecord(record);
    }
    // Keeps OnConfRemoved from closing the window, so the user can still read why the conference
    // ended.
    p->m_isOver = true;
    // Statuses without a case of their own, such as 4 or 8, reach the window as -1.
    int kind = -1;
    if (record.finishStatus == 3) kind = IConfView::kEndConnect;
    else if (record.finishStatus == 6) kind = IConfView::kEndChairmanBusy;
    else if (record.finishStatus == 7) kind = IConfView::kEndNetwork;
    else if (record.finishStatus >= 9) kind = IConfView::kEndUnknown;
    if (p->m_view) p->m_view->ShowConfEndError(kind);
}

void ConfPresenter::Close() {
    auto it = Presenters().find(m_id);
    // Only the presenter the table currently owns may close itself. One that CloseAll has already
    // taken out returns here and is not destroyed a second time.
    if (it == Presenters().end() || it->second.get() != this) return;
    KillTimer(m_durationTimer);
    KillTimer(m_closeTimer);
    // The entry leaves the table before the destructor runs, so a lookup made while the window
    // closes no longer finds this conference. The reset comes last because it deletes `this`.
    std::unique_ptr<ConfPresenter> self = std::move(it->second);
    Presenters().erase(it);
    if (Presenters().empty()) Watch().Drop();
    self.reset();
}

void ConfPresenter::SetCallLine(int line) {
    m_callLine = line;
    // The line decides whether the window's controls can be operated, so the content has to be
    // rebuilt.
    if (m_initTimer == -1) ScheduleInitConf();
}

// ---- life

ConfPresenter::ConfPresenter(int line, const CString& id) : m_id(id), m_callLine(line) {
    m_view = NewView<IConfView>();
    // Without a window the object stays unsubscribed and holds no modules; ShowConf recognises the
    // case by the null `m_view`.
    if (!m_view) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"no conference window for %s", id);
        return;
    }
    m_session = GetModule<ICtrl_UserSession>();
    m_conf = GetModule<ICtrl_Conf>();
    m_call = GetModule<ICtrl_Call>();
    m_timers = GetModule<ITimer>();
    m_org = GetModule<IOrgCtrl>();
    Subscribe(true);
    LivePresenterSet::Add(this);
}

ConfPresenter::~ConfPresenter() {
    LivePresenterSet::Remove(this);
    // Must run while `m_view` is still set, as Subscribe does nothing without it. Cutting the
    // signals first also means that events raised by the closing window do not come back here.
    Subscribe(false);
    // the video window gives its stream windows back as it closes
    MultiVideoPresenter::Erase(m_id);
    if (!m_view) return;
    IConfView* view = m_view;
    // Cleared before the window is closed, so code reached during the close finds no view and
    // returns early.
    m_view = nullptr;
    view->CloseView();
    view->Reserved();
}

// One list serves both connecting and disconnecting, which keeps the two in step: a signal added
// here is also released in the destructor.
void ConfPresenter::Subscribe(bool on) {
    if (!m_view) return;
    m_view->ReadySignal.Link(on, this, &ConfPresenter::OnViewReady);
    m_view->EventSignal.Link(on, this, &ConfPresenter::OnViewEvent);
    // When disconnecting, the module must still be the registered one; otherwise the stored
    // pointer may be stale and is left alone. The conference controller below is handled the same
    // way.
    if (m_session && (on || GetExistingModule<ICtrl_UserSession>() == m_session)) {
        m_session->ConnectSignal.Link(on, this, &ConfPresenter::OnConnected);
        m_session->Disconnected.Link(on, this, &ConfPresenter::OnDisconnected);
    }
    if (m_conf && (on || GetExistingModule<ICtrl_Conf>() == m_conf)) {
        m_conf->MemberStateChanged.Link(on, this, &ConfPresenter::OnMemberStateChanged);
        m_conf->ConfStateChanged.Link(on, this, &ConfPresenter::OnConfStateChanged);
        m_conf->ConfUpdated.Link(on, this, &ConfPresenter::OnConfUpdated);
        m_conf->ConfCallEvent.Link(on, this, &ConfPresenter::OnConfCallEvent);
        m_conf->ConfCallAccepted.Link(on, this, &ConfPresenter::OnConfCallAccepted);
        m_conf->ConfRemoved.Link(on, this, &ConfPresenter::OnConfRemoved);
        m_conf->VolumeChanged.Link(on, this, &ConfPresenter::OnVolumeChanged);
    }
}

// Starts a timer that calls back into this presenter. The context passes to this function: it is
// created when none is given, handed to the timer on success and deleted here on failure, so the
// caller must not touch it afterwards. A result of -1 means no timer is running, the same value
// the timer members use for "none".
int ConfPresenter::Arm(int ms, void (ConfPresenter::*handler)(AsyContext*, TimerTick*), int count, AsyContext* context) {
    if (!context) context = new AsyContext;
    LivePresenterSet::Stamp(context, this);
    const int id = m_timers ? m_timers->SetTimer(ms, PresenterCompletion(this, handler), count, context) : 0;
    if (!id) {
        delete context;
        return -1;
    }
    return id;
}

void ConfPresenter::KillTimer(int& id) {
    // The id may belong to a timer that has already finished, hence the check. Setting it to -1
    // through the reference makes a second call do nothing.
    if (id != -1 && m_timers && m_timers->Exists(id)) m_timers->KillTimer(id);
    id = -1;
}

AsyContext* ConfPresenter::Context() { return LivePresenterSet::Stamp(new AsyContext, this); }

// ---- view and session

void ConfPresenter::OnViewReady() {
    ApplyThemeToView(m_view);
    if (m_org)
        m_org->CheckPrivilege(CommonCall::GetCurrentUserId(), CString(), PrivilegeResult::kConference,
                              PresenterCompletion(this, &ConfPresenter::CbCheckPrivilege), Context());
    // The answer brings the start time, the mute and recording states and the main video member;
    // see OnConfExt.
    if (m_conf) m_conf->QueryConfExt(ConfPresenter::ParticipantId(m_id), PresenterCompletion(this, &ConfPresenter::OnConfExt), Context());
}

void ConfPresenter::OnViewEvent(int code, void* argument) {
    // The argument's type depends on the event code. These helpers cover the two common shapes and
    // turn a missing argument into 0 or an empty string.
    auto flag = [argument] { return argument ? *static_cast<const int*>(argument) : 0; };
    auto path = [argument] { return argument ? static_cast<const CodeAndPath*>(argument)->path : CString(); };
    switch (code) {
    case IConfView::kPageLoaded: HandleInitConf(); break;
    case IConfView::kClose: Close(); break;  // `this` is gone
    case IConfView::kMenuCommand:
        if (argument) HandleClickMenu(static_cast<const CodeAndPath*>(argument)->code, path());
        break;
    case IConfView::kHangUp: HangUp(); break;
    case IConfView::kEndConf:
    case IConfView::kEndConfConfirmed: EndConf(); break;
    case IConfView::kSelfSpeak: SetSelfSpeak(flag()); break;
    case IConfView::kSpeaker:
        // The flag says whether the speaker is on, while the call expects whether to be silent, so
        // 0 becomes true.
        if (m_call) m_call->CallSilence(flag() == 0);
        break;
    case IConfView::kRecord: SetRecording(flag()); break;
    case IConfView::kMuteAll: MuteAll(true); break;
    case IConfView::kUnmuteAll: MuteAll(false); break;
    case IConfView::kAddMember: AddMember(); break;
    case IConfView::kMemberMenu: ShowMemberMenu(path()); break;
    case IConfView::kVoiceToMobile: VoiceToMobile(); break;
    case IConfView::kVoiceToLocal: VoiceToLocal(); break;
    case IConfView::kOpenGroup: HandleOpenConfGroup(); break;
    case IConfView::kLocalVideo: SetLocalVideo(flag()); break;
    case IConfView::kScreenShare:
        if (argument) SetScreenShare(*static_cast<const ScreenShareTarget*>(argument));
        break;
    case IConfView::kRemoteVideo:
        if (argument) HandleOpenRemoteVideo(static_cast<const CodeAndPath*>(argument)->code, path());
        break;
    case IConfView::kRemoteShare: HandleOpenRemoteShare(flag()); break;
    case IConfView::kVolume:
        if (!argument) break;
        // A volume of zero counts as a closed speaker. The result is remembered because each
        // rebuild sends it to the window again.
        m_speakerClosed = *static_cast<const double*>(argument) <= 0.0;
        if (m_call) m_call->VolumeSet(*static_cast<const double*>(argument));
        break;
    case IConfView::kResized: ScheduleInitConf(); break;
    case IConfView::kShareToVideoWindow: ShareToVideoWindow(); break;
    case IConfView::kTitleMenu: ShowTitleMenu(); break;
    default: break;
    }
}

void ConfPresenter::OnConnected() {
    if (m_view) m_view->UpdateNetworkStatus(true);
}

void ConfPresenter::OnDisconnected(int) {
    if (m_view) m_view->UpdateNetworkStatus(false);
}

// ---- controller notifications

void ConfPresenter::OnMemberStateChanged(const MemberStateEvent& event, const ConfMember& member, int) {
    if (event.Id != m_id) return;
    // The user's own departure closes the window at once; any other change only schedules a
    // rebuild.
    if (!member.jid.IsEmpty() && CommonCall::IsCurrentUser(member.jid) &&
        (member.state == 1 || member.state == ConfMember::kStateGone)) {
        Close();  // `this` is gone
        return;
    }
    ScheduleInitConf();
}

void ConfPresenter::OnConfStateChanged(const ConfStateEvent& event) {
    if (event.Id != m_id || !m_view) return;
    switch (event.state) {
    case 3: m_view->UpdateConfMuteStatus(true); break;
    case 4: m_view->UpdateConfMuteStatus(false); break;
    case 12:
        // The recording state is stored as well as shown, because each rebuild sends it again; the
        // mute states above go straight to the window.
        m_isRecording = true;
        m_view->UpdateConfRecordStatus(true);
        break;
    case 13:
        m_isRecording = false;
        m_view->UpdateConfRecordStatus(false);
        break;
    case 22:
        // The main video mark belongs to a member's entry, so the list has to be rebuilt to move
        // it.
        m_mainVideoMember = event.mainVideoUser;
        ScheduleInitConf();
        break;
    default: break;
    }
}

void ConfPresenter::OnConfUpdated(const ConfInfo& conf) {
    if (conf.Id == m_id) ScheduleInitConf();
}

void ConfPresenter::OnConfCallAccepted(int result) {
    if (!m_view) return;
    if (result == 2) m_view->ShowTips(IConfView::kTipAcceptFailAudio);
    else if (result == 1) m_view->ShowTips(IConfView::kTipAcceptFail);
}

void ConfPresenter::OnConfRemoved(const CString& id) {
    // An empty id stands for every conference. A window showing an ended conference stays until
    // the user closes it.
    if ((id.IsEmpty() || id == m_id) && !m_isOver) Close();  // `this` is gone
}

void ConfPresenter::OnVolumeChanged(const VolumeStateEvent& event) {
    // An interval of zero or less gives no spacing between the samples, so the event is ignored.
    if (event.serialNumber != m_id || event.interval <= 0) return;
    for (const VolumeStateEvent::Participator& p : event.participators) {
        for (std::size_t k = 0; k < p.samples.size(); ++k) {
            auto* context = new VolumeContext;
            context->member.Format(u"%d", p.id);
            context->sample.Format(u"%d", p.samples[k]);
            // The samples arrive as a batch and are played back in time: with an interval of 200
            // ms, three samples are shown after 0, 200 and 400 ms. Each needs a context of its
            // own, since Arm takes it over.
            Arm(event.interval * static_cast<int>(k), &ConfPresenter::OnVolumeTimer, 1, context);
        }
    }
}

void ConfPresenter::OnVolumeTimer(AsyContext* context, TimerTick*) {
    // The cast relies on the timer having been armed with a VolumeContext, as OnVolumeChanged
    // does.
    const auto* volume = static_cast<const VolumeContext*>(context);
    if (!m_view || volume->member.IsEmpty() || volume->sample.IsEmpty()) return;
    m_view->UpdateConfMemberVolume(volume->member, volume->sample);
}

// ---- completions

void ConfPresenter::CbCheckPrivilege(AsyContext*, void* reply) {
    const auto* result = static_cast<const PrivilegeResult*>(reply);
    if (!result || result->code != 0) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"CbCheckPrivilege Error, Xmpp Error.");
        return;
    }
    // Lacking the privilege is not final: HandleInitConf also grants management to the chairman.
    if (!result->Have) return;
    m_canManage = true;
    ScheduleInitConf();
}

void ConfPresenter::OnConfExt(AsyContext*, void* reply) {
    const auto* ext = static_cast<const ConfExtReply*>(reply);
    if (!ext || ext->result != 0 || !m_view) return;
    // The epoch means no start time is known; the window then keeps showing dashes and no clock is
    // started.
    if (ext->realStartDateTime != TimeHelper::kEpoch) {
        m_startMicros = ToMicros(ext->realStartDateTime);
        // A clock that is still running is kept, so a repeated reply does not start a second one.
        if (m_durationTimer == -1 || !m_timers || !m_timers->Exists(m_durationTimer))
            m_durationTimer = Arm(kDurationMs, &ConfPresenter::OnDurationTimer, ITimer::kForever, nullptr);
    }
    // For muting and recording alike, 2 means on and 1 means off; other values leave the window as
    // it is.
    if (ext->muteStatus == 2) m_view->UpdateConfMuteStatus(true);
    else if (ext->muteStatus == 1) m_view->UpdateConfMuteStatus(false);
    if (ext->recordStatus == 2) {
        m_isRecording = true;
        m_view->UpdateConfRecordStatus(true);
    } else if (ext->recordStatus == 1) {
        m_isRecording = false;
        m_view->UpdateConfRecordStatus(false);
    }
    m_mainVideoMember = ext->mainVideoUser;
    ScheduleInitConf();
}

void ConfPresenter::OnOperationResult(AsyContext*, void* reply) {
    const auto* result = static_cast<const IqStatusReply*>(reply);
    if (!result || !m_view) return;
    // Success stays silent, as a tip is shown only for a timeout or an error reply.
    if (result->status == kConfTimeout) m_view->ShowTips(IConfView::kTipTimeout);
    else if (result->status == kConfErrorReply) m_view->ShowTips(IConfView::kTipFailed);
}

// ---- the running time

CString ConfPresenter::FormatElapsed(std::int64_t startMicros, std::int64_t nowMicros) {
    // Microseconds are cut to whole seconds: 3725000000 gives 3725 s, shown as 01:02:05. Hours do
    // not wrap at a day, so 100 hours read 100:00:00.
    const std::int64_t s = (nowMicros - startMicros) / 1000000;
    CString text;
    text.Format(u"%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>((s % 3600) / 60), static_cast<int>(s % 60));
    return text;
}

CString ConfPresenter::FormatDuration() {
    const std::int64_t now = ServerNowMicros();
    // With no known start, the first call starts the clock; `now` is read once so that this call
    // gives exactly 00:00:00.
    if (m_startMicros == 0) m_startMicros = now;
    return FormatElapsed(m_startMicros, now);
}

void ConfPresenter::OnDurationTimer(AsyContext*, TimerTick*) {
    if (m_view) m_view->SetConfTime(FormatDuration());
}

// ---- the window's content

void ConfPresenter::ScheduleInitConf() {
    // While a rebuild is pending, further requests are dropped without loss, because it reads the
    // controller's data when it fires. If the timer cannot be set, the id stays -1 and the next
    // request tries again.
    if (m_initTimer == -1) m_initTimer = Arm(kInitDelayMs, &ConfPresenter::OnInitTimer, 1, nullptr);
}

void ConfPresenter::OnInitTimer(AsyContext*, TimerTick*) {
    HandleInitConf();
    // Cleared only after the rebuild, so a ScheduleInitConf call made while the rebuild runs from
    // this timer arms nothing.
    m_initTimer = -1;
}

void ConfPresenter::HandleInitConf() {
    KLOG_INFO(ConfPresenter::kLogTag, u"HandleInitConf Is Init Conf Info");
    // Calls to the window or to the video functions below may lead back here; a nested rebuild is
    // refused.
    if (m_isIniting) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"HandleInitConf Error, _isIniting.");
        return;
    }
    if (!m_view) return;
    m_isIniting = true;
    // Clears the flag on every way out, including the early returns; a flag left set would block
    // all later rebuilds.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_isIniting};

    // Checked once per presenter, and only when the user has a call line here, since without one
    // no sound is expected from this window.
    if (m_callLine != -1 && !m_audioChecked) {
        IniSettings* user = GetUserConfig();
        if (user && user->GetString(u"User_Profile.AudioOutputDevice", CString()) == u"disabled")
            m_view->ShowTips(IConfView::kTipOutputDevice);
        m_audioChecked = true;
    }
    ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    // The window keeps what it shows. For a finished conference that is the content
    // InitConfFromRecord put there.
    if (!conf) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"HandleInitConf Error, pConf is null.");
        return;
    }
    m_serialNumber = conf->serialNumber;
    ConfWindowInfo info;
    // Starts as muted and is cleared in the loop only when the user's own member is taking part
    // with role 0 or 3.
    info.mute = 1;
    info.sound = 1;
    info.selfHungUp = 0;
    info.isRecording = m_isRecording;
    info.speakerClose = m_speakerClosed;
    info.videoAvailable = m_call && m_call->IsConfVideoEnabled() ? 1 : 0;
    info.localVideoOpen = m_localVideoOpen;
    info.screenVideoOpen = m_screenVideoOpen;
    info.canOperate = m_callLine != -1;
    // The start time is tested first because FormatDuration would otherwise start the clock and
    // hide that the time is unknown.
    info.time = m_startMicros == 0 ? CString(u"--:--:--") : FormatDuration();
    info.title = conf->subject;
    const CString me = CommonCall::GetCurrentUserId();
    info.ownMobile = CommonCall::GetUserMobile(me);
    info.confNumber = conf->confWireNumber;
    info.confPsw = conf->conferenceId;
    // Found anew on each rebuild, so a member who stopped sharing is not carried over.
    m_sharingMember = -1;

    for (const ConfMember& m : conf->members) {
        const bool isMe = IsMe(m.jid, me);
        const bool chairman = conf->chairman == m.sipAccount;
        if (isMe) {
            m_selfMemberIndex = m.id;
            if (chairman) {
                // The right is stored in the presenter, so it stays with the user in later
                // rebuilds.
                m_canManage = true;
                info.isChairman = 1;
                info.manager = 1;
            } else {
                info.isChairman = 0;
                info.manager = m_canManage;
            }
        }
        ConfMemberItem item;
        item.memberIndex.Format(u"%d", m.id);
        // Set before FillParty, which only clears it for members with an account.
        item.external = 1;
        item.isChairman = chairman;
        item.isMainVideo = m.id == m_mainVideoMember;
        FillParty(item, m.jid, m.name, m.callNumber);
        // The user's own share is left out; if several members are marked as sharing, the last one
        // in the list counts.
        if (m.svState == 1 && !isMe) m_sharingMember = m.id;
        if (!m.IsTakingPart()) {
            m_closedVideos.remove(m.id);
        } else if (m.role == 1 || m.role == 2) {
            // Speaking is set for members taking part: 1 for roles 1 and 2, 0 for roles 0 and 3.
            // Another role leaves the item's default.
            item.speaking = 1;
        } else if (m.role == 0 || m.role == 3) {
            item.speaking = 0;
            if (!item.external && isMe) info.mute = 0;
        }
        // An unknown video state is settled by the member's state: it counts as off unless the
        // member is in kStateInToo. A stream still open for a video that is off is closed here.
        if (m.vState == 0 || (m.vState == ConfMember::kVideoUnknown && m.state != ConfMember::kStateInToo)) {
            if (m_streams.count(m.id)) CloseRemoteVideo(m.id, true);
            m_closedVideos.remove(m.id);
        }
        const auto [state, offline] = DisplayState(m.state, m.errorCode);
        item.state = state;
        item.offline = offline;
        // The counterpart of the test above: video is offered when it is known to be on, or
        // unknown for a member in kStateInToo. The user's own entry never gets it, nor do members
        // in states 0, 1, 2 or 6.
        if (m.state != 0 && m.state != 1 && m.state != 2 && m.state != 6 && !CommonCall::IsCurrentUser(m.jid) &&
            (m.vState == 1 || (m.vState == ConfMember::kVideoUnknown && m.state == ConfMember::kStateInToo))) {
            item.videoOn = 1;
            item.videoOpen = m_streams.count(m.id) ? 1 : 0;
        }
        if ((m.state == 0 || m.state == 1 || m.state == 6) && isMe) info.selfHungUp = 1;
        info.members.push_back(std::move(item));
    }
    std::stable_sort(info.members.begin(), info.members.end(),
                     [&me](const ConfMemberItem& a, const ConfMemberItem& b) { return ConfMemberItem::LiveOrder(a, b, me); });
    m_view->InitConfInfo(info);
    // These steps come after the loop, which has by then settled the sharing member and the list
    // of closed videos.
    SyncRemoteShare();
    ScheduleAutoOpenVideos(info);
    CloseDepartedVideos(conf->members);
}

void ConfPresenter::InitConfFromRecord(const ConfRecord& record) {
    if (!m_view) return;
    ConfWindowInfo info;
    info.title = record.subject;
    info.confNumber = record.confWireNumber;
    info.confPsw = record.Id;
    info.time = u"--:--:--";
    info.mute = 1;
    info.sound = 1;
    info.isChairman = 1;
    info.manager = 1;
    for (const ConfRecordMember& rm : record.members) {
        ConfMemberItem item;
        item.memberIndex.Format(u"%d", rm.id);
        // The conference is over, so everybody is shown as offline, whatever their state was.
        item.offline = 1;
        item.external = 1;
        FillParty(item, rm.jid, rm.jid.IsEmpty() ? CString() : rm.name, rm.callNumber);
        if (!rm.jid.IsEmpty()) {
            // The name stored in the record replaces the one FillParty chose.
            item.name = rm.name;
            // The current user is marked as chairman, matching the chairman and manager flags set
            // for the window above.
            item.isChairman = CommonCall::IsCurrentUser(rm.jid);
        }
        info.members.push_back(std::move(item));
    }
    // Plain index order: the user's own entry is not moved to the front as it is in a live
    // conference.
    std::stable_sort(info.members.begin(), info.members.end(), &ConfMemberItem::IndexOrder);
    m_view->InitConfInfo(info);
}

void ConfPresenter::CheckMobileCall() {
    const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    if (!conf) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"CheckMobileCall Error, pConf is null.");
        return;
    }
    for (const ConfMember& m : conf->members) {
        // The user is being reached on the mobile when the number called is the member's own
        // mobile number. The loop stops at the first such entry, so the tip appears once even if
        // the user is listed twice.
        if (CommonCall::IsCurrentUser(m.jid) && m.callNumber == m.mobile) {
            if (m_view) m_view->ShowCallMobileTips();
            return;
        }
    }
}
