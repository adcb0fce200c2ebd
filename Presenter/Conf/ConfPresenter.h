#pragma once
// The window of one running conference (IConfView) and what drives it: one presenter per conference Id,
// in a process-wide table that owns them. The presenter turns the conference controller's conference
// into whole window records (rebuilt at most once per 100 ms, however many notifications came), shows the
// indicators at once (mute, recording, network, volumes played back one interval apart, the running
// time), carries out the window's actions through the conference and call controllers, and shows the end
// of a conference from its history record. A presenter goes only through its table entry: the window's
// close event, the user's own member leaving, the conference's removal, 1 ms after the user hung up, the
// logout (the whole table, once). User-interface thread only.
#include <list>
#include <map>
#include <memory>

#include "Module/Service/ConfRecords.h"
#include "Presenter/Conf/IConfView.h"
#include "Presenter/Conf/IRemoteVideoView.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ICtrl_Call;
class ICtrl_Conf;
class ICtrl_UserSession;
class IOrgCtrl;
class ITimer;
struct CallInfo;
struct TimerTick;

// A remote stream of the conference: a member's video (by the member's participant id) or the shared
// screen (under -1).
struct RemoteStreamInfo {
    int streamKey = 0;        // the server's SSRC; also the key of the stream's tile in the video window
    HWND handle = nullptr;    // the window the call controller renders into (none: no tile)
    CString name;             // the member's display name
    bool isShare = false;
};

class ConfPresenter {
public:
    static constexpr int kInitDelayMs = 100;
    static constexpr int kDurationMs = 1000;
    static constexpr int kCloseDelayMs = 1;
    static constexpr int kAddMemberDelayMs = 1;
    static constexpr int kGroupRetryMs = 500;
    // Members whose camera is on are opened this long after a refresh that shows them.
    static constexpr int kAutoOpenDelayMs = 1000;
    // The video-control requests (CreateVideoConf's control).
    static constexpr int kCloseVideo = 0, kOpenVideo = 1, kCloseShare = 2, kOpenShare = 3;
    // The stream table's index of the shared screen.
    static constexpr int kShareIndex = -1;
    static constexpr const char* kLogTag = "ConfPresenter";

    // Opens the window of `id`, or brings the open one to the front (a known line is replaced by a line
    // other than -1, never cleared).
    static void ShowConf(int line, const CString& id);
    // A window for `id` when none is open.
    static void OpenConf(const CString& id);
    // A new refresh of the open window of `id`, if any.
    static void RefreshConf(const CString& id);
    static void CloseConf(const CString& id);
    static ConfPresenter* FindPresenter(const CString& id);
    // The end of a conference from its history record: its window (made from the record when none is
    // open) explains the end and hangs up.
    static void ShowConfOver(const ConfRecord& record);
    // The mobile-call tip of the open window of `id`, if any.
    static void CheckMobileCall(const CString& id);
    // The media entries by conference id (each does nothing when no presenter has the id): conference
    // call events 14 (the camera went off), 15 (a video request failed: its code), 16 (network error)
    // and 17 (the own screen sharing on or off), and the video window's requests.
    static void OnLocalVideoLost(const CString& id);
    static void OnVideoRequestFailed(const CString& id, int code);
    static void PromptNetworkError(const CString& id);
    static void OnScreenShareState(const CString& id, bool on);
    static void CloseRemoteShareByKey(const CString& id, int key);
    static void CloseRemoteVideoByKey(const CString& id, int key);
    static void StopLocalVideo(const CString& id);
    static void ShareToConfWindow(const CString& id);
    // Tests and the main window's diagnostics.
    static std::size_t OpenCount();
    static void CloseAll();

    ~ConfPresenter();
    ConfPresenter(const ConfPresenter&) = delete;
    ConfPresenter& operator=(const ConfPresenter&) = delete;

    void CheckMobileCall();
    void Close();
    void SetCallLine(int line);

    IConfView* GetView() const { return m_view; }
    const CString& Id() const { return m_id; }
    int CallLine() const { return m_callLine; }
    bool CanManage() const { return m_canManage; }
    bool IsOver() const { return m_isOver; }
    bool LocalVideoOpen() const { return m_localVideoOpen; }
    bool ScreenVideoOpen() const { return m_screenVideoOpen; }
    const std::map<int, RemoteStreamInfo>& Streams() const { return m_streams; }

    // The running time of a conference that started at `start` (microseconds since 1970), at `now`.
    static CString FormatElapsed(std::int64_t startMicros, std::int64_t nowMicros);
    // A member index text as the participant id it names (0 when it names none).
    static int ParticipantId(const CString& memberIndex);

private:
    ConfPresenter(int line, const CString& id);

    struct VolumeContext : AsyContext {
        CString member;
        CString sample;
    };
    // A video-control request's member (-1 the shared screen).
    struct MemberIndexContext : AsyContext {
        int member = 0;
    };
    // The window's content of the refresh that armed the automatic opening.
    struct ConfInfoContext : AsyContext {
        ConfWindowInfo info;
    };

    // view, session and controller notifications
    void OnViewReady();
    void OnViewEvent(int code, void* argument);
    void OnConnected();
    void OnDisconnected(int reason);
    void OnMemberStateChanged(const MemberStateEvent& event, const ConfMember& member, int state);
    void OnConfStateChanged(const ConfStateEvent& event);
    void OnConfUpdated(const ConfInfo& conf);
    void OnConfCallEvent(const ConfInfo& conf, const CallInfo& call);
    void OnConfCallAccepted(int result);
    void OnConfRemoved(const CString& id);
    void OnVolumeChanged(const VolumeStateEvent& event);
    void Subscribe(bool on);

    // completions and timers
    void CbCheckPrivilege(AsyContext* context, void* reply);
    void OnConfExt(AsyContext* context, void* reply);
    void OnOperationResult(AsyContext* context, void* reply);
    void OnEndConfResult(AsyContext* context, void* reply);
    void OnRecordResult(AsyContext* context, void* reply);
    void OnBindChatRoom(AsyContext* context, void* reply);
    void OnInitTimer(AsyContext* context, TimerTick* tick);
    void OnDurationTimer(AsyContext* context, TimerTick* tick);
    void OnCloseTimer(AsyContext* context, TimerTick* tick);
    void OnAddMemberTimer(AsyContext* context, TimerTick* tick);
    void OnGroupRetryTimer(AsyContext* context, TimerTick* tick);
    void OnVolumeTimer(AsyContext* context, TimerTick* tick);

    // the window's content
    void ScheduleInitConf();
    void HandleInitConf();
    void InitConfFromRecord(const ConfRecord& record);
    CString FormatDuration();
    int Arm(int ms, void (ConfPresenter::*handler)(AsyContext*, TimerTick*), int count, AsyContext* context);
    void KillTimer(int& id);

    // the user's actions
    void HangUp();
    void EndConf();
    void MuteAll(bool mute);
    void SetSelfSpeak(int speak);
    void SetRecording(int on);
    void AddMember();
    void CbAddMember();
    void VoiceToMobile();
    void VoiceToLocal();
    void HandleOpenConfGroup();
    void ShowTitleMenu();
    void CopyConfTitle();
    void ShowMemberMenu(const CString& memberKey);
    void HandleClickMenu(int command, const CString& memberKey);
    ConfMember* FindSelfMember();
    // A completion delegate and a context of this presenter for a controller request.
    AsyContext* Context();

    // the media side: the own camera and screen, members' videos and the shared screen
    void SetLocalVideo(int on);
    void StopLocalVideo();
    void SetScreenShare(const ScreenShareTarget& target);
    void PlaceVideoWindow();
    void HandleOpenRemoteVideo(int open, const CString& memberKey);
    void HandleOpenRemoteShare(int open);
    void OpenRemoteVideo(int member);
    void CloseRemoteVideo(int member, bool local);
    void OpenRemoteShare();
    void CloseRemoteShare(int member, bool local);
    void CloseAllRemoteStreams();
    void ShareToVideoWindow();
    void ShareToConfWindow();
    void SyncRemoteShare();
    void ScheduleAutoOpenVideos(const ConfWindowInfo& info);
    void CloseDepartedVideos(const std::vector<ConfMember>& members);
    void OnOpenRemoteVideo(AsyContext* context, void* reply);
    void OnCloseRemoteVideo(AsyContext* context, void* reply);
    void OnOpenRemoteShare(AsyContext* context, void* reply);
    void OnCloseRemoteShare(AsyContext* context, void* reply);
    void OnAutoOpenTimer(AsyContext* context, TimerTick* tick);
    void VideoControl(int control, int member, void (ConfPresenter::*done)(AsyContext*, void*));
    // A video-control reply's failure shown (tips 8, 9); false when the reply is missing.
    bool ShowVideoControlStatus(const void* reply);
    // Removes the tile of a stream (from the conference window's viewer or the video window) and stops
    // its rendering.
    void DropStream(int index, const RemoteStreamInfo& stream);
    IRemoteVideoView* VideoView() const;
    void SetStream(int index, const RemoteStreamInfo& info);
    void RemoveStream(int index);
    bool GetStream(int index, RemoteStreamInfo& out) const;
    bool HasStream(int index) const { return m_streams.count(index) != 0; }
    // The index of the first stream (ascending index) shown under `key`; false when none.
    bool FindStreamByKey(int key, int& index) const;
    CString GetMemberName(int member) const;

    IConfView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_Conf* m_conf = nullptr;
    ICtrl_Call* m_call = nullptr;
    ITimer* m_timers = nullptr;
    IOrgCtrl* m_org = nullptr;
    int m_durationTimer = -1;
    int m_closeTimer = -1;
    int m_addMemberTimer = -1;
    int m_groupRetryTimer = -1;
    int m_initTimer = -1;
    CString m_id;
    int m_callLine = -1;
    std::int64_t m_startMicros = 0;  // 0: not known
    bool m_canManage = false;
    bool m_isIniting = false;
    bool m_isRecording = false;
    bool m_speakerClosed = false;
    bool m_isOver = false;
    bool m_shareOpening = false;
    bool m_shareClosing = false;
    int m_serialNumber = 0;
    int m_selfMemberIndex = -1;
    int m_mainVideoMember = 0;
    int m_sharingMember = -1;
    bool m_shareInConfWindow = false;
    bool m_audioChecked = false;
    bool m_localVideoOpen = false;
    bool m_screenVideoOpen = false;
    std::map<int, RemoteStreamInfo> m_streams;
    bool m_shareClosedByUser = false;
    std::list<int> m_closedVideos;
    std::list<int> m_pendingOpens;
    std::list<int> m_pendingCloses;
};
