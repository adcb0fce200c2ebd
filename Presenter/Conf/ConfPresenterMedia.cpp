// The media side of the conference presenter: the user's own camera and screen sharing (through the call
// controller), the other members' videos and a member's shared screen (asked of the conference server by
// the video-control requests, then rendered by the call controller from the stream the reply names), and
// the conference's video window (MultiVideoPresenter) that shows them.
#include <algorithm>

#include "Module/Service/ConfRecords.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/ITimer.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Conf/ConfPresenter.h"
#include "Presenter/Conf/MultiVideoPresenter.h"
#include "base/Logger.h"

namespace {

// What the call controller answers for a camera that is missing and for a stream it cannot show.
constexpr int kNoCamera = -100;
constexpr int kCannotShow = -101;

bool Holds(const std::list<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// The list serves as a set here, so a member whose video is closed twice still takes one entry.
void AddOnce(std::list<int>& list, int value) {
    if (!Holds(list, value)) list.push_back(value);
}

}  // namespace

// ---- entries by conference id

void ConfPresenter::OnLocalVideoLost(const CString& id) {
    ConfPresenter* p = FindPresenter(id);
    if (!p) return;
    // The camera is already lost, so only the state and the views are brought in line. Unlike
    // StopLocalVideo, nothing is sent to the call controller.
    p->m_localVideoOpen = false;
    if (p->m_view) p->m_view->UpdateLocalVideoStatus(false);
    p->ScheduleInitConf();
    if (IRemoteVideoView* video = p->VideoView()) video->ShowLocalVideo(0, nullptr, CommonCall::GetMyName());
}

// Code -1 shows the tip for no remote video and -2 the one for no video resource. Other codes pass
// without a tip.
void ConfPresenter::OnVideoRequestFailed(const CString& id, int code) {
    ConfPresenter* p = FindPresenter(id);
    if (!p || !p->m_view) return;
    if (code == -1) p->m_view->ShowTips(IConfView::kTipNoRemoteVideo);
    else if (code == -2) p->m_view->ShowTips(IConfView::kTipNoVideoResource);
}

void ConfPresenter::PromptNetworkError(const CString& id) {
    ConfPresenter* p = FindPresenter(id);
    if (p && p->m_view) p->m_view->PromptNetworkError();
}

// Switching on just records the state. Switching off also tells the call controller to stop
// sending and updates the conference view.
void ConfPresenter::OnScreenShareState(const CString& id, bool on) {
    ConfPresenter* p = FindPresenter(id);
    if (!p) return;
    if (on) {
        p->m_screenVideoOpen = true;
        return;
    }
    p->m_screenVideoOpen = false;
    if (p->m_call) p->m_call->LocalShareVideoSend(false, nullptr, 0, nullptr, 0, 0, 0, 0);
    if (p->m_view) p->m_view->UpdateScreenVideoStatus(false);
    p->ScheduleInitConf();
}

// The video window knows a stream by its key, the table by its index, so the key is looked up
// first. With an entry 7 whose streamKey is 5001, key 5001 gives index 7. An unknown key changes
// nothing.
void ConfPresenter::CloseRemoteShareByKey(const CString& id, int key) {
    ConfPresenter* p = FindPresenter(id);
    int index = 0;
    if (!p || !p->FindStreamByKey(key, index)) return;
    // Set before the close request, so that SyncRemoteShare does not open the same sharing again
    // once the stream is gone.
    p->m_shareClosedByUser = true;
    p->CloseRemoteShare(index, false);
}

// Asks the server to close the video. The tile stays until OnCloseRemoteVideo gets a reply with
// status 0.
void ConfPresenter::CloseRemoteVideoByKey(const CString& id, int key) {
    ConfPresenter* p = FindPresenter(id);
    int index = 0;
    if (p && p->FindStreamByKey(key, index)) p->CloseRemoteVideo(index, false);
}

void ConfPresenter::StopLocalVideo(const CString& id) {
    if (ConfPresenter* p = FindPresenter(id)) p->StopLocalVideo();
}

void ConfPresenter::ShareToConfWindow(const CString& id) {
    if (ConfPresenter* p = FindPresenter(id)) p->ShareToConfWindow();
}

// ---- the user's own camera and screen

void ConfPresenter::SetLocalVideo(int on) {
    HWND window = nullptr;
    // Without a call controller rc is -1, which takes the failure branch with the general tip,
    // since it differs from kNoCamera.
    const int rc = m_call ? m_call->LocalVideoSend(on != 0, &window) : -1;
    if (rc < 0) {
        m_localVideoOpen = false;
        if (m_view) m_view->ShowTips(rc == kNoCamera ? IConfView::kTipNoCamera : IConfView::kTipFailed);
    } else if (on && window) {
        m_localVideoOpen = true;
        if (MultiVideoPresenter* video = MultiVideoPresenter::GetOrCreate(m_id))
            video->GetView()->ShowLocalVideo(1, window, CommonCall::GetMyName());
        // Must follow GetOrCreate: PlaceVideoWindow finds an existing video window and does not
        // create one.
        PlaceVideoWindow();
    } else {
        // Reached when the camera is switched off and also when it started without giving a
        // window. Both count as closed.
        m_localVideoOpen = false;
        if (IRemoteVideoView* video = VideoView()) video->ShowLocalVideo(0, nullptr, CommonCall::GetMyName());
    }
    if (m_view) m_view->UpdateLocalVideoStatus(m_localVideoOpen);
    ScheduleInitConf();
}

// Does nothing when the camera is not open, so repeated calls do no harm. The tile gives up the
// camera's window before the call controller is told to stop sending.
void ConfPresenter::StopLocalVideo() {
    if (!m_localVideoOpen) return;
    if (IRemoteVideoView* video = VideoView()) video->ShowLocalVideo(0, nullptr, CommonCall::GetMyName());
    if (m_call) m_call->LocalVideoSend(false, nullptr);
    m_localVideoOpen = false;
    if (m_view) m_view->UpdateLocalVideoStatus(false);
    ScheduleInitConf();
}

// Starts sharing when t.chosen is not 0, else stops it. For a region with left 100, top 50, right
// 900 and bottom 650 the call controller gets 100, 50, 800, 600.
void ConfPresenter::SetScreenShare(const ScreenShareTarget& t) {
    HWND window = nullptr;
    // a region goes as its origin and size
    const int rc = m_call ? m_call->LocalShareVideoSend(t.chosen != 0, &window, t.mode != 0 ? 1 : 0, t.window, t.left,
                                                        t.top, t.right - t.left, t.bottom - t.top)
                          : -1;
    if (rc < 0) {
        m_screenVideoOpen = false;
        if (m_view) {
            m_view->ShowTips(rc == kCannotShow ? IConfView::kTipNoRemoteVideo : IConfView::kTipFailed);
            m_view->UpdateScreenVideoStatus(false);
        }
    } else {
        // Counts as open only when sharing was asked for and the controller gave a window. A
        // successful stop, or a start without a window, leaves it false.
        m_screenVideoOpen = t.chosen != 0 && window;
        if (m_view) m_view->UpdateScreenVideoStatus(m_screenVideoOpen);
    }
    ScheduleInitConf();
}

// Puts the video window next to the conference window. Does nothing until both exist.
void ConfPresenter::PlaceVideoWindow() {
    IRemoteVideoView* video = VideoView();
    if (video && m_view) video->ShowBeside(m_view->GetWindowRect());
}

// Looks up the video window without creating it and gives null when there is none. Paths that
// clear a tile use this, so that closing a stream never brings up a new window. Paths that show
// something use GetOrCreate.
IRemoteVideoView* ConfPresenter::VideoView() const {
    MultiVideoPresenter* p = MultiVideoPresenter::Find(m_id);
    return p ? p->GetView() : nullptr;
}

// ---- the user's call of the conference ended

void ConfPresenter::OnConfCallEvent(const ConfInfo& conf, const CallInfo& call) {
    if (conf.Id != m_id || call.event != kCallDisconnected) return;
    // Cleared first, because OnAutoOpenTimer and SyncRemoteShare take -1 as no call and then open
    // nothing.
    m_callLine = -1;
    // the streams and the camera went with the call, whether or not the conference is still known
    CloseAllRemoteStreams();
    StopLocalVideo();
    m_localVideoOpen = false;
    m_screenVideoOpen = false;
    // Comes last, since the steps above still reach the video window through VideoView to clear
    // its tiles.
    MultiVideoPresenter::Erase(m_id);
}

// Drops the streams on this side without asking the server to close them.
void ConfPresenter::CloseAllRemoteStreams() {
    // The walk goes over a copy, so a change to m_streams while the views or the call controller
    // react cannot break the iteration.
    const std::map<int, RemoteStreamInfo> streams = m_streams;
    for (const auto& [index, stream] : streams) DropStream(index, stream);
    m_streams.clear();
    ScheduleInitConf();
}

// Takes a stream out of the window that shows it and then ends its display in the call controller.
// The entry in m_streams is left alone, so callers remove it themselves afterwards.
void ConfPresenter::DropStream(int index, const RemoteStreamInfo& stream) {
    // Cast as it was when the stream was opened, so that showing and hiding name the same stream
    // to the call controller.
    const unsigned key = static_cast<unsigned>(stream.streamKey);
    if (index == kShareIndex) {
        if (m_view) m_view->SetRemoteShareViewing(false);
        // The flag tells which window holds the screen now, so it must not be changed before this
        // point.
        if (m_shareInConfWindow) {
            if (m_view) m_view->ShowScreenVideo(false, CString(), nullptr);
        } else if (IRemoteVideoView* video = VideoView()) {
            video->ShowShareVideo(stream.streamKey, 0, nullptr, CString(), IRemoteVideoView::kSharedScreen);
        }
        if (m_call) m_call->RemoteSlidesShow(key, false, nullptr);
        return;
    }
    if (IRemoteVideoView* video = VideoView()) video->ShowMemberVideo(stream.streamKey, 0, nullptr, 0, CString());
    if (m_call) m_call->RemoteVideoShow2(key, false, nullptr);
}

// ---- members' videos

void ConfPresenter::HandleOpenRemoteVideo(int open, const CString& memberKey) {
    if (!m_conf || !m_conf->FindConf(m_id)) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"HandleOpenRemoteVideo Error, pConf is null.");
        return;
    }
    const int member = ParticipantId(memberKey);
    if (open) OpenRemoteVideo(member);
    else CloseRemoteVideo(member, false);
}

// Sends one control request for a member, or for kShareIndex when it concerns the shared screen.
// `done` gets the reply. Callers must have checked m_conf, which is used here without a test.
void ConfPresenter::VideoControl(int control, int member, void (ConfPresenter::*done)(AsyContext*, void*)) {
    auto* context = new MemberIndexContext;
    // The reply handlers for member videos read the member back from the context, which is how
    // they know whom a reply concerns.
    context->member = member;
    LivePresenterSet::Stamp(context, this);
    m_conf->CreateVideoConf(control, m_serialNumber, m_selfMemberIndex, member, PresenterCompletion(this, done), context);
}

// Returns whether there is a reply at all, not whether it succeeded. Callers test the status next,
// and the short-circuit keeps them from reading a null reply. Timeout and error get a tip, other
// statuses none.
bool ConfPresenter::ShowVideoControlStatus(const void* reply) {
    const auto* result = static_cast<const VideoConfReply*>(reply);
    if (!result) return false;
    if (m_view && result->status == kConfTimeout) m_view->ShowTips(IConfView::kTipTimeout);
    else if (m_view && result->status == kConfErrorReply) m_view->ShowTips(IConfView::kTipFailed);
    return true;
}

// Asks the server for a member's video unless it is already in the table or being asked for.
// m_closedVideos is not consulted here, so a user can reopen a video that automatic opening leaves
// alone.
void ConfPresenter::OpenRemoteVideo(int member) {
    if (!m_conf || HasStream(member) || Holds(m_pendingOpens, member)) return;
    // Noted before the request goes out. If the reply came at once, a later note would outlive it
    // and block this member's next opening.
    m_pendingOpens.push_back(member);
    VideoControl(kOpenVideo, member, &ConfPresenter::OnOpenRemoteVideo);
}

// On status 0 the reply's SSRC names the stream to the call controller, which returns the window
// to show. The stream then goes into the table and, if there is a window, onto a tile.
void ConfPresenter::OnOpenRemoteVideo(AsyContext* context, void* reply) {
    const int member = static_cast<MemberIndexContext*>(context)->member;
    const auto* result = static_cast<const VideoConfReply*>(reply);
    if (ShowVideoControlStatus(reply) && result->status == 0) {
        const CString name = GetMemberName(result->monitoredId);
        HWND window = nullptr;
        const int rc = m_call ? m_call->RemoteVideoShow2(static_cast<unsigned>(result->SSRC), true, &window) : -1;
        if (rc < 0) {
            // the server granted a stream the call layer cannot show: given back, and not asked again
            // while the member's camera stays on
            KLOG_WARN(ConfPresenter::kLogTag, u"RemoteVideoShow2 of %d answered %d", member, rc);
            if (m_view) m_view->ShowTips(rc == kCannotShow ? IConfView::kTipNoRemoteVideo : IConfView::kTipFailed);
            AddOnce(m_closedVideos, member);
            CloseRemoteVideo(member, false);
        } else {
            RemoteStreamInfo stream;
            stream.streamKey = result->SSRC;
            stream.handle = window;
            stream.name = name;
            // Recorded even without a window, so that HasStream stops a second request and a later
            // close finds the stream to release.
            SetStream(member, stream);
            // a tile only with a window to show
            if (window) {
                if (MultiVideoPresenter* video = MultiVideoPresenter::GetOrCreate(m_id))
                    video->GetView()->ShowMemberVideo(result->SSRC, 1, window, 0, name);
                PlaceVideoWindow();
            }
        }
    }
    // Reached on success, refusal and a missing reply alike. An entry left here would make
    // OpenRemoteVideo ignore the member from then on.
    std::erase(m_pendingOpens, member);
}

// With `local` false the server is asked and OnCloseRemoteVideo does the removal. With `local`
// true the stream is dropped at once and the user gets a tip. Either way nothing happens while a
// close for this member awaits its reply.
void ConfPresenter::CloseRemoteVideo(int member, bool local) {
    if (Holds(m_pendingCloses, member)) return;
    if (!local) {
        if (!m_conf) return;
        // The table is not checked first, because OnOpenRemoteVideo also gives back a granted
        // stream that it never recorded.
        m_pendingCloses.push_back(member);
        VideoControl(kCloseVideo, member, &ConfPresenter::OnCloseRemoteVideo);
        return;
    }
    AddOnce(m_closedVideos, member);
    RemoteStreamInfo stream;
    if (GetStream(member, stream)) {
        DropStream(member, stream);
        RemoveStream(member);
        if (m_view) m_view->ShowTips(IConfView::kTipRemoteVideoClosed);
    }
}

void ConfPresenter::OnCloseRemoteVideo(AsyContext* context, void* reply) {
    const int member = static_cast<MemberIndexContext*>(context)->member;
    // Noted whatever the reply says, so automatic opening leaves this member alone even after a
    // failed close.
    AddOnce(m_closedVideos, member);
    const auto* result = static_cast<const VideoConfReply*>(reply);
    RemoteStreamInfo stream;
    // After a failed close the stream stays in the table and on its tile. GetStream also fails for
    // a stream that was given back without being recorded, and then there is nothing to drop.
    if (ShowVideoControlStatus(reply) && result->status == 0 && GetStream(member, stream)) {
        DropStream(member, stream);
        RemoveStream(member);
    }
    std::erase(m_pendingCloses, member);
}

// Drops the videos of members no longer in the list. With streams for members 3 and 5 and a list
// of 1 and 3, only 5 is closed.
void ConfPresenter::CloseDepartedVideos(const std::vector<ConfMember>& members) {
    // Collected first and closed afterwards, since CloseRemoteVideo erases from m_streams and
    // would invalidate the iterator of the loop below.
    std::vector<int> departed;
    for (const auto& [index, stream] : m_streams) {
        // The shared screen lies in the same table but its index is no member's id, so it would
        // always look departed.
        if (index == kShareIndex) continue;
        const bool present = std::any_of(members.begin(), members.end(), [index](const ConfMember& m) { return m.id == index; });
        if (!present) departed.push_back(index);
    }
    for (int index : departed) CloseRemoteVideo(index, true);
}

void ConfPresenter::ScheduleAutoOpenVideos(const ConfWindowInfo& info) {
    if (!info.canOperate) return;
    auto* context = new ConfInfoContext;
    // The timer works from this copy, that is, from the member states at the time of arming.
    context->info = info;
    if (Arm(kAutoOpenDelayMs, &ConfPresenter::OnAutoOpenTimer, 1, context) != -1)
        KLOG_INFO(ConfPresenter::kLogTag, u"AutoOpenVideos armed");
}

void ConfPresenter::OnAutoOpenTimer(AsyContext* context, TimerTick*) {
    KLOG_INFO(ConfPresenter::kLogTag, u"AutoOpenVideos due");
    // the user's call may have ended since that refresh
    if (m_callLine == -1) return;
    const ConfWindowInfo& info = static_cast<ConfInfoContext*>(context)->info;
    for (const ConfMemberItem& item : info.members) {
        const int member = ParticipantId(item.memberIndex);
        // Opens a video when the camera is on, it was not yet open and it has not been closed
        // before. If it was opened while the timer ran, OpenRemoteVideo finds it in the table and
        // returns.
        if (item.videoOn == 1 && item.videoOpen == 0 && !Holds(m_closedVideos, member)) OpenRemoteVideo(member);
    }
}

// ---- a member's shared screen

void ConfPresenter::SyncRemoteShare() {
    // Brings the shown screen in line with m_sharingMember. Skipped while an open or close awaits
    // its reply, since the table does not yet show the outcome.
    if (m_callLine == -1 || m_shareOpening || m_shareClosing) return;
    // The user's refusal lasts until nobody shares. If the sharing passes from member 4 straight
    // to member 6, it still holds; once m_sharingMember has been -1, the next sharing opens by
    // itself.
    if (m_sharingMember == -1) m_shareClosedByUser = false;
    RemoteStreamInfo share;
    if (GetStream(kShareIndex, share)) {
        if (m_sharingMember == -1) {
            CloseRemoteShare(kShareIndex, true);
        } else {
            // Someone still shares and the screen is already shown, so just its caption is
            // renewed, in whichever window holds it. The sharer may have changed.
            const CString name = GetMemberName(m_sharingMember);
            if (m_shareInConfWindow) {
                if (m_view) m_view->UpdateScreenVideo(name);
            } else if (IRemoteVideoView* video = VideoView()) {
                video->SetVideoName(share.streamKey, name);
            }
        }
    } else if (m_sharingMember != -1 && !m_shareClosedByUser) {
        if (m_view) m_view->ShowTips(IConfView::kTipRemoteShareOpen);
        OpenRemoteShare();
    }
    if (m_view) m_view->UpdateRemoteShareStatus(m_sharingMember != -1, GetMemberName(m_sharingMember));
}

// A request by hand goes out even when m_shareClosedByUser is set, as that flag holds back just
// the automatic opening in SyncRemoteShare.
void ConfPresenter::HandleOpenRemoteShare(int open) {
    if (open) {
        if (!m_conf || !m_conf->FindConf(m_id)) {
            KLOG_ERROR(ConfPresenter::kLogTag, u"HandleOpenRemoteShare Error, pConf is null.");
            return;
        }
        OpenRemoteShare();
        return;
    }
    m_shareClosedByUser = true;
    CloseRemoteShare(kShareIndex, false);
}

void ConfPresenter::OpenRemoteShare() {
    if (!m_conf) return;
    // Holds off SyncRemoteShare until OnOpenRemoteShare clears it, so one sharing is not requested
    // twice.
    m_shareOpening = true;
    VideoControl(kOpenShare, kShareIndex, &ConfPresenter::OnOpenRemoteShare);
}

void ConfPresenter::OnOpenRemoteShare(AsyContext*, void* reply) {
    const auto* result = static_cast<const VideoConfReply*>(reply);
    if (ShowVideoControlStatus(reply) && result->status == 0) {
        // Named after whoever shares when the reply arrives; the member id in the reply is not
        // used.
        const CString name = GetMemberName(m_sharingMember);
        HWND window = nullptr;
        const int rc = m_call ? m_call->RemoteSlidesShow(static_cast<unsigned>(result->SSRC), true, &window) : -1;
        if (rc < 0) {
            // a screen the call layer cannot show: given back, and not asked again while this sharing lasts
            KLOG_WARN(ConfPresenter::kLogTag, u"RemoteSlidesShow answered %d", rc);
            if (m_view) m_view->ShowTips(rc == kCannotShow ? IConfView::kTipNoRemoteVideo : IConfView::kTipFailed);
            m_shareClosedByUser = true;
            // This path returns early, so the flag is cleared here as well. Left set, it would
            // stop SyncRemoteShare for good.
            m_shareOpening = false;
            CloseRemoteShare(kShareIndex, false);
            return;
        }
        RemoteStreamInfo stream;
        stream.streamKey = result->SSRC;
        stream.handle = window;
        stream.name = name;
        stream.isShare = true;
        // Recorded with or without a window, as with members' videos, so that a close can find it.
        SetStream(kShareIndex, stream);
        if (m_view) m_view->SetRemoteShareViewing(true);
        // shown only with a window to show
        if (window) {
            if (m_shareInConfWindow) {
                if (m_view) m_view->ShowScreenVideo(true, name, window);
            } else if (MultiVideoPresenter* video = MultiVideoPresenter::GetOrCreate(m_id)) {
                video->GetView()->ShowShareVideo(result->SSRC, 1, window, name, IRemoteVideoView::kSharedScreen);
            }
        }
    }
    m_shareOpening = false;
}

// The index is ignored, as there is one shared screen, kept under kShareIndex. When the server is
// asked, m_shareClosing stays set until OnCloseRemoteShare; a local close clears it before
// returning.
void ConfPresenter::CloseRemoteShare(int, bool local) {
    m_shareClosing = true;
    if (!local) {
        if (!m_conf) {
            // No request goes out, so no reply would ever clear the flag.
            m_shareClosing = false;
            return;
        }
        VideoControl(kCloseShare, kShareIndex, &ConfPresenter::OnCloseRemoteShare);
        return;
    }
    RemoteStreamInfo share;
    if (GetStream(kShareIndex, share)) {
        DropStream(kShareIndex, share);
        RemoveStream(kShareIndex);
        if (m_view) m_view->ShowTips(IConfView::kTipRemoteShareClosed);
    }
    m_shareClosing = false;
}

void ConfPresenter::OnCloseRemoteShare(AsyContext*, void* reply) {
    const auto* result = static_cast<const VideoConfReply*>(reply);
    RemoteStreamInfo share;
    if (ShowVideoControlStatus(reply) && result->status == 0 && GetStream(kShareIndex, share)) {
        DropStream(kShareIndex, share);
        // Reset after DropStream, which reads the flag to clear the right window.
        m_shareInConfWindow = false;
        RemoveStream(kShareIndex);
    }
    m_shareClosing = false;
}

// ---- moving the shared screen

void ConfPresenter::ShareToConfWindow() {
    RemoteStreamInfo share;
    // the video window would keep nothing but the screen
    if (m_streams.size() == 1 && !m_localVideoOpen && HasStream(kShareIndex)) return;
    // Moves only a screen that is open, still being shared and not yet in the conference window.
    if (!GetStream(kShareIndex, share) || m_sharingMember == -1 || m_shareInConfWindow) return;
    m_shareInConfWindow = true;
    // The same window handle is reused, so the video window lets go of it before the conference
    // window takes it.
    if (IRemoteVideoView* video = VideoView())
        video->ShowShareVideo(share.streamKey, 0, nullptr, CString(), IRemoteVideoView::kSharedScreen);
    if (m_view) m_view->ShowScreenVideo(true, share.name, share.handle);
}

void ConfPresenter::ShareToVideoWindow() {
    RemoteStreamInfo share;
    if (m_streams.size() == 1 && !m_localVideoOpen && HasStream(kShareIndex)) return;
    if (!GetStream(kShareIndex, share) || m_sharingMember == -1 || !m_shareInConfWindow) return;
    m_shareInConfWindow = false;
    if (m_view) m_view->ShowScreenVideo(false, CString(), nullptr);
    // The flag has changed already, but without a handle there is nothing to show and no reason to
    // create the video window.
    if (!share.handle) return;
    if (MultiVideoPresenter* video = MultiVideoPresenter::GetOrCreate(m_id))
        video->GetView()->ShowShareVideo(share.streamKey, 1, share.handle, share.name, IRemoteVideoView::kSharedScreen);
}

// ---- the stream table

void ConfPresenter::SetStream(int index, const RemoteStreamInfo& info) {
    // Replaces an earlier entry of the same index. The table's other changes, like this one, are
    // followed by ScheduleInitConf.
    m_streams[index] = info;
    ScheduleInitConf();
}

void ConfPresenter::RemoveStream(int index) {
    m_streams.erase(index);
    ScheduleInitConf();
}

// Gives a copy, which stays valid after RemoveStream. `out` is untouched when the index is
// unknown, so the result must be checked first.
bool ConfPresenter::GetStream(int index, RemoteStreamInfo& out) const {
    auto it = m_streams.find(index);
    if (it == m_streams.end()) return false;
    out = it->second;
    return true;
}

bool ConfPresenter::FindStreamByKey(int key, int& index) const {
    for (const auto& [i, stream] : m_streams)
        if (stream.streamKey == key) {
            index = i;
            return true;
        }
    return false;
}

// Empty when the conference or the member is unknown, and also for a member without a SIP account,
// even if a name is stored.
CString ConfPresenter::GetMemberName(int member) const {
    const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    if (!conf) return CString();
    for (const ConfMember& m : conf->members)
        if (m.id == member) return m.sipAccount.IsEmpty() ? CString() : m.name;
    return CString();
}
