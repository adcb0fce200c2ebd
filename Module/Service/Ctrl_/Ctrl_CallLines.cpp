// The call controller's lines: the library's notifications posted to thread 2 as call events, the
// call-info table and the active line, the ring and tip sounds, and the operations on the active line.
#include "Module/Service/Ctrl_/Ctrl_Call.h"
#include "Module/Service/Ctrl_/Ctrl_CallShared.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ISound.h"
#include "base/Logger.h"
#include "base/StringHelper.h"

using namespace ctrl_call;

namespace {
// Play gets this for the incoming ring, while the tip passes 0 in the same place.
constexpr int kRingRepeat = 1;
}  // namespace

// ---- the library's thread: copy and post

CString Ctrl_Call::GetRemoteNumber(int line) {
    // The agent hands out the remote address as UTF-8. From "sip:1001@host" only "1001" is kept,
    // and text of any other shape passes through unchanged.
    return SipUserPart(StringHelper::Utf8ToCString(XQ::QelSipDlg(*m_ua, line).RemotePhoneCode().c_str()));
}

std::unique_ptr<Ctrl_Call::Posted> Ctrl_Call::NewEvent(int line, int event, bool activeOnly) {
    auto p = std::make_unique<Posted>();
    // Only line, event and number are set here. The slots fill in the fields their own
    // notification carries before they post.
    p->info = {line, event, GetRemoteNumber(line)};
    p->activeOnly = activeOnly;
    return p;
}

void Ctrl_Call::Post(std::unique_ptr<Posted> posted) {
    // The task holds a weak reference, so a post that runs after the module has released m_life
    // does nothing. Capturing `this` instead would let a late post reach a destroyed module.
    std::weak_ptr<Ctrl_Call*> life = m_life;
    DispatchTask(m_dispatcher, LogicalThread::UI, std::move(posted), [life](Posted& p) {
        if (auto self = life.lock()) (*self)->OnPosted(p);
    });
}

void Ctrl_Call::OnRegState(int code) {
    // A registration result belongs to no line, so it is built directly rather than by NewEvent,
    // which would ask the agent for a line's remote number.
    auto p = std::make_unique<Posted>();
    p->kind = Posted::kRegState;
    p->code = code;
    Post(std::move(p));
}

void Ctrl_Call::OnCallOutgoing(int line) { Post(NewEvent(line, kCallOutgoing)); }

void Ctrl_Call::OnCallEarly(int line) { Post(NewEvent(line, kCallEarly)); }

// Whether the line is the active one is decided in OnPosted and not here, because m_activeLine
// belongs to thread 2 and may change before the post runs.
void Ctrl_Call::OnCallFailed(int line) { Post(NewEvent(line, kCallFailed, true)); }

void Ctrl_Call::OnCallConnected(int line) { Post(NewEvent(line, kCallConnected)); }

void Ctrl_Call::OnCallHoldState(int line, bool held) { Post(NewEvent(line, held ? kCallHeld : kCallResumed)); }

void Ctrl_Call::OnCallDisconnected(int line) { Post(NewEvent(line, kCallDisconnected, true)); }

void Ctrl_Call::OnMediaEvent13(int line, int, int a, bool on, int b, int c) {
    auto p = NewEvent(line, kCallMedia13);
    p->info.ev13Value = a;
    p->info.ev13Flag = on;
    // The two extra values are taken over only when the stream goes on. Otherwise they keep what a
    // new CallInfo starts with.
    if (on) {
        p->info.ev13Extra1 = b;
        p->info.ev13Extra2 = c;
    }
    Post(std::move(p));
}

void Ctrl_Call::OnMediaEvent14(int line, int a, bool on) {
    auto p = NewEvent(line, kCallMedia14);
    p->info.ev14Value = a;
    p->info.ev14Flag = on;
    Post(std::move(p));
}

void Ctrl_Call::OnMediaEvent15(int line, int code) {
    auto p = NewEvent(line, kCallMedia15);
    p->info.ev15Value = code;
    Post(std::move(p));
}

void Ctrl_Call::OnMediaEvent18(int line, bool on, int, int) {
    auto p = NewEvent(line, kCallMedia18);
    p->info.ev18Flag = on;
    Post(std::move(p));
}

void Ctrl_Call::OnMediaEvent17(int line, bool on, int) {
    auto p = NewEvent(line, kCallMedia17);
    p->info.ev17Flag = on;
    Post(std::move(p));
}

namespace {
CString ExtensionText(const char* extension, int length) {
    if (!extension || length <= 0) return CString();
    // The text comes with a length and need not end in a zero, so exactly that many bytes are
    // copied first to get a terminated string.
    return StringHelper::Utf8ToCString(std::string(extension, static_cast<std::size_t>(length)).c_str());
}
}  // namespace

void Ctrl_Call::OnIncomingCallEx(int line, const char* extension, int length) {
    const CString text = ExtensionText(extension, length);
    KLOG_INFO(kCallTag, u"Ctrl_Call::OnIncomingCallEx pExtensionParam = %s", text);
    CString meet, cid;
    ParseExtensionParam(text, meet, cid);
    auto p = std::make_unique<Posted>();
    p->info = {line, kCallIncoming};
    p->setsCallId = true;  // cleared unless the text names one
    const CString caller = GetRemoteNumber(line);
    // Only the conference service's calls (from a conference's number) join a conference by the text:
    // any other caller naming a conference is an ordinary call, never answered without asking.
    if (!meet.IsEmpty() && IsConferenceNumber(caller)) {
        // The call is entered under the conference's number instead of the caller's. callId stays
        // empty here, so together with setsCallId this post clears m_callId even if the text held
        // a "cid=".
        p->info.number = meet;
    } else {
        if (!meet.IsEmpty()) KLOG_WARN(kCallTag, u"Ctrl_Call::OnIncomingCallEx meet from %s ignored: not a conference", caller);
        p->info.number = caller;
        p->callId = cid;
    }
    Post(std::move(p));
}

void Ctrl_Call::OnCallConnectedEx(int line, const char* extension, int length) {
    const CString text = ExtensionText(extension, length);
    KLOG_INFO(kCallTag, u"Ctrl_Call::OnCallConnectedEx pExtensionParam = %s", text);
    CString meet, cid;
    ParseExtensionParam(text, meet, cid);
    auto p = std::make_unique<Posted>();
    p->info = {line, kCallConnected};
    // The real remote number travels along with the conference number, so that OnPosted can fall
    // back to it when the call turns out not to be a conference's.
    p->remote = GetRemoteNumber(line);
    p->callId = cid;
    if (!meet.IsEmpty()) {
        p->kind = Posted::kConferenceConnected;  // thread 2 checks that the call is a conference's
        p->info.number = meet;
    } else {
        p->info.number = p->remote;
        // Unlike an incoming call, a connect without a "cid=" leaves the current call id as it is.
        p->setsCallId = !cid.IsEmpty();
    }
    Post(std::move(p));
}

void Ctrl_Call::OnCallDisconnectedEx(int line, int reason) {
    auto p = NewEvent(line, kCallDisconnected, true);
    // These three reasons go out through CallEndReason, ahead of the disconnect event. Any other
    // reason only sets the flag: 31 is emitted as 31 and leaves reasonFlag alone, 602 gives
    // reasonFlag 1, and 603 gives 0.
    if (reason == 30 || reason == 31 || reason == 32) {
        p->endReason = reason;
    } else {
        p->info.reasonFlag = reason == 602 ? 1 : 0;
    }
    Post(std::move(p));
}

// ---- thread 2

void Ctrl_Call::OnPosted(Posted& p) {
    // Registration results and accepted conference connects finish inside the switch. Everything
    // else, including a rejected conference connect turned back into an ordinary one, runs on
    // through the checks below into OnCallEvent.
    switch (p.kind) {
    case Posted::kRegState:
        OnSipRegEvent(p.code);
        return;
    case Posted::kConferenceConnected:
        if (IsAwaitedConference(p.info.line, p.info.number)) {
            // The stored entry is replaced as a whole, so it now carries the connected event and
            // the conference number. This path does not go through OnCallEvent: it updates no call
            // record, plays no tip and emits ConfCallConnected in place of CallEvent.
            if (auto it = m_callInfos.find(p.info.line); it != m_callInfos.end()) it->second = p.info;
            ConfCallConnected.Emit(p.info);
            return;
        }
        // The far end of an ordinary call named a conference: the call connected as any other.
        KLOG_WARN(kCallTag, u"OnCallConnectedEx: meet of line %d ignored: not a conference call", p.info.line);
        p.info.number = p.remote;
        p.setsCallId = !p.callId.IsEmpty();
        break;
    case Posted::kEvent:
        break;
    }
    // Ends of other lines than the active one are not reported (a local hang-up has reported it already).
    if (p.activeOnly && p.info.line != m_activeLine) return;
    // This stands after the active-line check, so a reason is reported only for the call that is
    // really ending here. A negative endReason means that the end brought none.
    if (p.endReason >= 0) CallEndReason.Emit(p.endReason);
    // A second incoming call is refused below: it leaves the active call's id alone.
    if (p.setsCallId && !(p.info.event == kCallIncoming && IsInCall())) m_callId = p.callId;
    OnCallEvent(p.info);
}

bool Ctrl_Call::IsAwaitedConference(int line, const CString& meet) const {
    // The line must already be in the table. Its number lost its prefixes when UpdateCallInfo
    // added it, so `meet` has to be stripped the same way before the two can be equal.
    auto it = m_callInfos.find(line);
    return it != m_callInfos.end() && IsConferenceNumber(it->second.number) &&
           it->second.number == StripNumberPrefix(meet);
}

void Ctrl_Call::OnCallEvent(CallInfo info) {
    KLOG_INFO(kCallTag, u"OnCallEvent: Line = %d, Number = %s, Event = %d", info.line, info.number, info.event);
    // Such an event is dropped whole, whatever its kind: the table, the active line, the records
    // and the sounds stay as they were, and nothing is emitted.
    if (info.number.Find(u"SIP") >= 0) {
        KLOG_WARN(kCallTag, u"OnCallEvent UnValid Number: Line = %d, Number = %s", info.line, info.number);
        return;
    }
    // The call is refused before it reaches the table, so it leaves no entry, no record and no
    // ring. The disconnect that follows is for a line that is not active, and OnPosted drops it.
    if (info.event == kCallIncoming && IsInCall()) {
        m_ua->EndCall(info.line);
        return;
    }
    if (info.event == kCallDisconnected) VideoChanged.Emit();
    // This has to come first: it takes `info` by reference and completes it from the stored entry,
    // so that the record, the sound and the signal all work with the merged data and the table's
    // number.
    UpdateCallInfo(info);
    UpdateCallRecord(info);
    PlayCallSound(info);
    CallEvent.Emit(info);
}

CString Ctrl_Call::StripNumberPrefix(const CString& number) {
    CString n = number;
    // "AA:" must go first, since it would otherwise stand in front of the tenement prefix.
    // "AA:8001" is handed on as "8001".
    if (n.Left(3) == u"AA:") n = n.Mid(3);
    Utility::StripTenementPrefix(n);
    return n;
}

void Ctrl_Call::UpdateCallInfo(CallInfo& e) {
    switch (e.event) {
    case kCallOutgoing:
    case kCallIncoming:
        e.number = StripNumberPrefix(e.number);
        if (m_callInfos.count(e.line)) KLOG_INFO(kCallTag, u"AddCallInfo Existed Info: Line = %d", e.line);
        // A line that is already known is overwritten, not refused, because the agent may give a
        // line number to a new call.
        m_callInfos[e.line] = e;
        // A line becomes active here only if there is no active one. For a call dialled here,
        // CallOut has normally set the line before this event is handled.
        if (m_activeLine == -1) m_activeLine = e.line;
        return;
    case kCallFailed:
    case kCallDisconnected:
        if (auto it = m_callInfos.find(e.line); it != m_callInfos.end()) {
            it->second.event = e.event;
            it->second.reasonFlag = e.reasonFlag;
            // The caller gets the stored entry with the end event and its reason, so the end is
            // reported with the number the call was entered under. The copy must be made before
            // the erase, which invalidates the iterator.
            e = it->second;
            m_callInfos.erase(it);
        } else {
            KLOG_INFO(kCallTag, u"DelCallInfo UnExist Info: Line = %d", e.line);
        }
        // The end of another line leaves the active call alone.
        if (m_activeLine == e.line) m_activeLine = -1;
        return;
    default:
        if (auto it = m_callInfos.find(e.line); it != m_callInfos.end()) {
            // The number is deliberately not among the copied fields. Later events carry the raw
            // remote number, and the entry's stripped or conference number must survive them; the
            // final copy back then gives it to the caller.
            CallInfo& s = it->second;
            s.event = e.event;
            s.ev13Value = e.ev13Value;
            s.ev14Value = e.ev14Value;
            s.ev13Flag = e.ev13Flag;
            s.ev14Flag = e.ev14Flag;
            s.ev13Extra1 = e.ev13Extra1;
            s.ev13Extra2 = e.ev13Extra2;
            s.ev15Value = e.ev15Value;
            s.ev18Flag = e.ev18Flag;
            s.ev17Flag = e.ev17Flag;
            e = s;
        } else {
            KLOG_INFO(kCallTag, u"GetCallInfo UnExist Info: Line = %d", e.line);
        }
    }
}

void Ctrl_Call::StopRing() {
    // Device 0 means that nothing is ringing, so calling this twice closes the ring only once.
    if (m_ringDevice && m_sound) m_sound->Close(m_ringDevice);
    m_ringDevice = 0;
}

void Ctrl_Call::PlayTip() {
    if (!m_sound) return;
    // One tip at a time: a new one ends the last.
    if (m_tipDevice) m_sound->Close(m_tipDevice);
    m_tipDevice = m_sound->Play(m_tipPath, 0);
}

void Ctrl_Call::PlayCallSound(const CallInfo& e) {
    if (e.event == kCallIncoming) {
        m_ringingLines.insert(e.line);
        // There is one ring device for all ringing lines, so the old ring is closed before its
        // handle is overwritten; otherwise nothing could stop it any more.
        StopRing();
        if (m_sound) m_ringDevice = m_sound->Play(m_ringPath, kRingRepeat);
        return;
    }
    if (e.event == kCallFailed || e.event == kCallConnected || e.event == kCallDisconnected) {
        if (m_ringingLines.erase(e.line) && m_ringingLines.empty()) StopRing();
        PlayTip();
    }
}

bool Ctrl_Call::CheckActive(const char16_t* error) const {
    if (m_activeLine != -1) return true;
    KLOG_ERROR(kCallTag, error);
    return false;
}

// The dialling rules come first and the prefix strip second: "+8613800-12" becomes "013800", which
// is then checked for prefixes. This is the form shown and stored, while CallOut dials the
// normalized number with its prefix.
CString Ctrl_Call::ReportedNumber(const CString& number) { return StripNumberPrefix(NormalizeDialNumber(number)); }

int Ctrl_Call::CallOut(const CString& number) {
    const CString n = NormalizeDialNumber(number);
    if (!m_uaStarted) return 1;
    // The real line is known only after MakeCall, so the dialling event goes out under this
    // placeholder. It has no table entry, so GetActiveCallInfo returns false until the outgoing
    // event has added the real line.
    m_activeLine = XQ::kDiallingLine;
    CallInfo info{XQ::kDiallingLine, kCallDialling, ReportedNumber(number)};
    CallEvent.Emit(info);
    KLOG_INFO(kCallTag, u"Ctrl_Call::CallOut StartMakeCall CallNo = %s", n);
    int line = 0;
    // With TLS set a call goes through the entry's TLS proxy or not at all (never straight over UDP).
    const bool tlsWithoutProxy = !m_proxyReady && SipTransport() == XQ::TRANSPORT_TLS;
    if (tlsWithoutProxy) KLOG_WARN(kCallTag, u"Ctrl_Call::CallOut no TLS proxy: the call is not made");
    const int status = tlsWithoutProxy ? static_cast<int>(XQ::UA_NO_ACCOUNT)
                                       : m_ua->MakeCall(kAccount, StringHelper::CStringToUtf8(n).c_str(), &line);
    KLOG_INFO(kCallTag, u"Ctrl_Call::CallOut EndMakeCall");
    if (status != 0) {
        // The active line is released before the event goes out, so IsInCall is already false for
        // whoever hears of the failure.
        m_activeLine = -1;
        info.event = kCallDialFailed;
        CallEvent.Emit(info);
    } else {
        m_activeLine = line;
    }
    return status;
}

int Ctrl_Call::CallAccept() {
    if (!CheckActive(u"CallAccept, Line Not Active.")) return 1;
    // The ring stops as soon as the user accepts, before the agent is asked and even if it has not
    // started.
    StopRing();
    if (!m_uaStarted) return 1;
    const int line = m_activeLine;
    KLOG_INFO(kCallTag, u"CallAccept: DlgId = %d", line);
    if (auto it = m_callInfos.find(line); it != m_callInfos.end()) {
        it->second.event = kCallAnswering;
        // A copy is emitted, so handlers do not hold a reference into a table that may change
        // under them.
        CallEvent.Emit(CallInfo(it->second));
    }
    const int status = m_ua->AnswerCall(line);
    if (status != 0) {
        // The entry is looked up again because it may have gone since the first lookup. A failed
        // answer keeps both the entry and the active line; an end event is what removes them.
        if (auto it = m_callInfos.find(line); it != m_callInfos.end()) {
            it->second.event = status == XQ::UA_AUDIO_DEVICE ? kCallAnswerNoAudio : kCallAnswerFailed;
            CallEvent.Emit(CallInfo(it->second));
        }
    }
    return status;
}

void Ctrl_Call::CallEnd() {
    if (!CheckActive(u"CallEnd, Line Not Active.")) return;
    if (!m_uaStarted) return;
    const int line = m_activeLine;
    KLOG_INFO(kCallTag, u"CallEnd: DlgId = %d", line);
    m_ua->EndCall(line);
    KLOG_INFO(kCallTag, u"CallEnd Clear Sip Info: DlgId = %d", line);
    // Without an entry nothing is posted from here, and the active line is released by the
    // library's own disconnect.
    if (auto it = m_callInfos.find(line); it != m_callInfos.end()) {
        // The hang-up takes effect here at once; of this end and the library's own, the first one ends
        // the active line and the other finds none.
        auto p = std::make_unique<Posted>();
        p->info = it->second;
        p->info.event = kCallDisconnected;
        p->activeOnly = true;
        Post(std::move(p));
    }
}

void Ctrl_Call::CallHold(bool hold) {
    if (!CheckActive(u"CallHold, Line Not Active.") || !m_uaStarted) return;
    KLOG_INFO(kCallTag, u"CallHold: DlgId = %d", m_activeLine);
    if (hold) {
        m_ua->HoldCall(m_activeLine);
    } else {
        m_ua->UnholdCall(m_activeLine);
    }
}

void Ctrl_Call::SendDtmf(const CString& digit) {
    if (!CheckActive(u"SendDtmf, Line Not Active.") || !m_uaStarted || digit.IsEmpty()) return;
    // The digits the user presses are not logged.
    KLOG_INFO(kCallTag, u"SendDtmf: DlgId = %d", m_activeLine);
    // One call sends one digit: of "12" only "1" goes out.
    m_ua->SendDtmf(m_activeLine, StringHelper::CStringToUtf8(digit.Left(1)).c_str());
}

void Ctrl_Call::CallMute(bool mute) {
    if (!CheckActive(u"CallMute, Line Not Active.") || !m_uaStarted) return;
    m_ua->Mute(m_activeLine, mute);
}

void Ctrl_Call::CallSilence(bool silence) {
    if (!CheckActive(u"CallSilence, Line Not Active.") || !m_uaStarted) return;
    m_ua->Silence(m_activeLine, silence);
}

void Ctrl_Call::VolumeSet(double volume) {
    if (!CheckActive(u"VolumeSet, Line Not Active.") || !m_uaStarted) return;
    m_ua->VolumeSet(m_activeLine, volume);
}

void Ctrl_Call::EndAllLines() {
    // The entries stay in the table and only their event changes. EndAllCalls needs them to know
    // which lines to hang up, so it has to run after this and not before.
    for (auto& [line, entry] : m_callInfos) {
        entry.event = kCallDisconnected;
        CallInfo info = entry;
        UpdateCallRecord(info);
        PlayCallSound(info);
        CallEvent.Emit(info);
    }
}

void Ctrl_Call::EndAllCalls() {
    // No events are emitted from here; whoever needs the ends reported and recorded calls
    // EndAllLines first. Without a started agent only the table is cleared.
    for (const auto& [line, entry] : m_callInfos)
        if (m_uaStarted) m_ua->EndCall(line);
    m_callInfos.clear();
}

int Ctrl_Call::GetConfLineByNumber(const CString& text) {
    for (const auto& [line, entry] : m_callInfos)
        if (entry.number.Find(kConferenceMark) >= 0 && entry.number.Find(text) >= 0) return line;
    return -1;
}

bool Ctrl_Call::GetActiveCallInfo(CallInfo& out) {
    if (m_activeLine == -1) {
        KLOG_ERROR(kCallTag, u"GetActiveCallInfo,  Not Active Line.");
        return false;
    }
    auto it = m_callInfos.find(m_activeLine);
    // The active line can lack an entry, for example while CallOut is still dialling. `out` is
    // left untouched then.
    if (it == m_callInfos.end()) return false;
    out = it->second;
    return true;
}

// ---- video

int Ctrl_Call::StartLocalVideo(int status) {
    // A negative status is a failure and keeps the old state. 0 gives state 1, which
    // VideoSourceSet takes as a running camera, and a positive status gives state 2. VideoChanged
    // is emitted in each case.
    if (status >= 0) {
        m_localVideoState = status == 0 ? 1 : 2;
        LocalVideoState.Emit(m_localVideoState);
    }
    VideoChanged.Emit();
    return status;
}

int Ctrl_Call::LocalVideoSend(bool on, HWND* window) {
    if (!CheckActive(u"LocalVideoSend, Line Not Active.") || !m_uaStarted) return -1;
    if (on) return StartLocalVideo(m_ua->LocalVideoSend2(m_activeLine, true, window, XQ::kSourceCamera, nullptr, 0, 0, 0, 0));
    VideoChanged.Emit();
    // Stopping resets the state whatever the agent answers, and its answer is only passed on to
    // the caller.
    m_localVideoState = 0;
    return m_ua->LocalVideoSend2(m_activeLine, false, nullptr, XQ::kSourceStopVideo, nullptr, 0, 0, 0, 0);
}

int Ctrl_Call::LocalScreenVideoSend(bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) {
    if (!CheckActive(u"LocalScreenVideoSend, Line Not Active.") || !m_uaStarted) return -1;
    if (!on) {
        VideoChanged.Emit();
        m_localVideoState = 0;
        return m_ua->LocalVideoSend2(m_activeLine, false, nullptr, XQ::kSourceStopVideo, nullptr, 0, 0, 0, 0);
    }
    // Kind 0 sends the screen region x, y, w, h and ignores the handle; kind 1 sends the window
    // `handle` and ignores the rectangle. Other kinds return -1 and change nothing.
    if (kind == 0)
        return StartLocalVideo(m_ua->LocalVideoSend2(m_activeLine, true, window, XQ::kSourceRegion, nullptr, x, y, w, h));
    if (kind == 1)
        return StartLocalVideo(m_ua->LocalVideoSend2(m_activeLine, true, window, XQ::kSourceWindow, handle, 0, 0, 0, 0));
    return -1;
}

int Ctrl_Call::LocalShareVideoSend(bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) {
    if (!CheckActive(u"LocalScreenVideoSend, Line Not Active.") || !m_uaStarted) return -1;
    // The share takes the call's one video stream in place of the camera: a conference needs a second
    // stream beside the member's camera, which the SIP stack does not carry.
    if (auto it = m_callInfos.find(m_activeLine); on && it != m_callInfos.end() && IsConferenceNumber(it->second.number))
        return StartLocalVideo(XQ::kVideoNotSupported);
    if (!on) {
        VideoChanged.Emit();
        m_localVideoState = 0;
        // A share is ended through LocalSlidesSend with its own stop source, matching the call
        // that started it, and not through LocalVideoSend2 as for the camera.
        return m_ua->LocalSlidesSend(m_activeLine, false, false, nullptr, XQ::kSourceStopSlides, nullptr, 0, 0, 0, 0);
    }
    if (kind == 0)
        return StartLocalVideo(
            m_ua->LocalSlidesSend(m_activeLine, true, false, window, XQ::kSourceRegion, nullptr, x, y, w, h));
    if (kind == 1)
        return StartLocalVideo(
            m_ua->LocalSlidesSend(m_activeLine, true, false, window, XQ::kSourceWindow, handle, 0, 0, 0, 0));
    return -1;
}

void Ctrl_Call::RemoteVideoShow(unsigned index, bool show) {
    if (!CheckActive(u"RemoteVideoShow, Line Not Active.") || !m_uaStarted) return;
    m_ua->RemoteVideoShow(m_activeLine, index, show);
}

int Ctrl_Call::RemoteVideoShow2(unsigned index, bool show, HWND* window) {
    if (!CheckActive(u"RemoteVideoShow, Line Not Active.") || !m_uaStarted) return -1;
    return m_ua->RemoteVideoShow2(m_activeLine, index, show, window);
}

int Ctrl_Call::RemoteSlidesShow(unsigned index, bool show, HWND* window) {
    if (!CheckActive(u"RemoteSlidesShow, Line Not Active.") || !m_uaStarted) return -1;
    return m_ua->RemoteSlidesShow(m_activeLine, index, show, window);
}

void Ctrl_Call::ConfVideoRecvCtrl(bool on) {
    if (!CheckActive(u"ConfVideoRecvCtrl, Line Not Active.") || !m_uaStarted) return;
    m_ua->ConfVideoConnect(m_activeLine, on);
}

int Ctrl_Call::VideoSourceSet(int kind, HWND handle, int x, int y, int w, int h) {
    if (!CheckActive(u"VideoSourceSet, Line Not Active.") || !m_uaStarted) return -1;
    int status = -1;
    // The call works as a toggle. From state 1 it moves to the region or window chosen by `kind`
    // and state 2; from any other state it goes back to the camera and state 1, and the kind,
    // handle and rectangle are ignored.
    int next = m_localVideoState;
    if (m_localVideoState == 1) {
        // The camera runs: switch to the region or the window.
        if (kind == 0) {
            status = m_ua->LocalVideoSourceSet2(m_activeLine, XQ::kSourceRegion, nullptr, x, y, w, h);
        } else if (kind == 1) {
            status = m_ua->LocalVideoSourceSet2(m_activeLine, XQ::kSourceWindow, handle, 0, 0, 0, 0);
        } else {
            return -1;
        }
        next = 2;
    } else {
        status = m_ua->LocalVideoSourceSet2(m_activeLine, XQ::kSourceCamera, nullptr, 0, 0, 0, 0);
        next = 1;
    }
    // The state and both signals follow only once the agent has accepted the switch, so after a
    // failure the state still names the former source.
    if (status < 0) return status;
    m_localVideoState = next;
    LocalVideoState.Emit(m_localVideoState);
    VideoChanged.Emit();
    return status;
}
