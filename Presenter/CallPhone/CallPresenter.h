#pragma once
// The window of one one-to-one call (ICallView) and what drives it: one presenter per remote number, in
// a process-wide registry keyed by the number. ShowCall opens the window; once its page has loaded the
// presenter places or answers the call through the call controller, finds out who the party is, and from
// then on turns the controller's events (forwarded by the main window through the static entries) into
// window updates and the window's events into controller requests: hang-up, mute, speaker, DTMF,
// volume, recording, camera, screen sharing, the remote video and the remote party's shared screen.
//
// A window closes itself 2 s after its call ended (events 3 and 7, or the start checks of an
// impossible call), 1 s after the user hung up (also when placing or answering had failed; the events
// that follow do not hold it), 2 s after a call connected as a conference call, and at once at logout;
// any other new event of its call cancels a pending close. When placing or answering failed the window
// stays until the user closes it. Events reach the window by the number the controller reports the call
// under, also when that is the dialled number rewritten. A presenter is deleted only through its registry
// entry. User-interface thread only.
#include <map>
#include <memory>

#include "Module/Service/CallRecords.h"
#include "Presenter/CallPhone/ICallView.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ICtrl_Call;
class ICtrl_UserSession;
class IAvatarCtrl;
class ISound;
class ITimer;
struct TimerTick;

class CallPresenter {
public:
    static constexpr int kDelayCloseMs = 2000;
    static constexpr int kHangUpCloseMs = 1000;
    static constexpr int kRemoteVideoDelayMs = 1000;

    // Opens the window of param.number, or brings the open one to the front. The open one answers an
    // incoming call (type 1) when its own call is over.
    static void ShowCall(const CallWindowParam& param);
    // The main window's routing of the call controller's events by number (Part of the call windows'
    // contract: 0, 2 to 9, 11, 12, 16 here; 13, 14, 15, 17, 18 to the media entries).
    static void OnCallState(const CString& number, int event);
    static void OnRemoteVideoChanged(const CString& number, bool on, HWND window);
    static void OnLocalVideoChanged(const CString& number, bool on, HWND window);
    static void OnVideoFailed(const CString& number, int code);
    static void OnScreenShareChanged(const CString& number, bool on);
    static void OnRemoteShareChanged(const CString& number, bool on);
    // Copies the party of the number's open window into a finished record (the number masked when the
    // party hides it); false, the record untouched, when no window knows the party.
    static bool FillCallRecord(CallRecord& record);
    static void Close(const CString& number);

    // The window of the call the controller reports under `number`: the one whose call runs under it
    // (also when it placed the call to a number the controller rewrote), else the number's own window.
    static CallPresenter* FindByCall(const CString& number);
    // Tests and the main window's diagnostics: the window opened for `number`.
    static CallPresenter* Find(const CString& number);
    static std::size_t OpenCount();
    static void CloseAll();

    ~CallPresenter();
    ICallView* GetView() const { return m_view; }
    const CallWindowParam& Param() const { return m_param; }

private:
    explicit CallPresenter(const CallWindowParam& param);

    // view and controller events
    void OnViewReady();
    void OnViewEvent(int code, void* argument);
    void OnLogout(int code);
    void OnConnected();
    void OnDisconnected(int reason);
    void OnConfCallConnected(const CallInfo& call);
    void OnAvatarChanged(const CString& userId);
    void ApplyCallEvent(int event);

    // the call
    void Start();
    void StartCall();
    void HandleHungup();
    void DelayClose();
    void PlayNetworkTone();
    void KillTimer(int& id);
    void OnDurationTick(AsyContext*, TimerTick*);
    void OnCloseTimer(AsyContext*, TimerTick*);

    // the party
    void RefreshParty();
    void StartNumberLookup();
    void FillNumberFields();

    // media
    void OnRecordRequest(int on);
    void OnRecordDone(AsyContext* context, void* reply);
    void OnCameraRequest(int on);
    void OnScreenShareRequest(const ScreenShareTarget& target);
    void OnRemoteVideoRequest(int show);
    void OnRemoteShareRequest(int show);
    void RemoteVideoChanged(bool on, HWND window);
    void LocalVideoChanged(bool on, HWND window);
    void VideoFailed(int code);
    void ScreenShareChanged(bool on);
    void RemoteShareChanged(bool on);
    void OnRemoteVideoTimer(AsyContext*, TimerTick*);

    CallWindowParam m_param;
    ICallView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_Call* m_call = nullptr;
    ITimer* m_timer = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    ISound* m_sound = nullptr;

    int m_durationTimer = -1;
    int m_closeTimer = -1;
    int m_toneSound = 0;
    int m_elapsedSeconds = 0;
    bool m_lookupDone = false;
    bool m_closeAllowed = true;
    bool m_pageLoaded = false;
    // a call placed or answered that has not ended yet
    bool m_callActive = false;
    // the user hung up: the window closes 1 s later, whatever events follow
    bool m_hungUp = false;
    // the number the controller reports this window's call under (events, record): the dialled number
    // as the controller rewrote it, else the window's number
    CString m_callNumber;

    // media state
    bool m_localVideoOn = false;
    bool m_screenShareOn = false;
    bool m_remoteVideoOn = false;
    bool m_remoteShareAvailable = false;
    bool m_remoteShareShown = false;
    bool m_remoteShareDismissed = false;
    HWND m_localVideoWindow = nullptr;
    HWND m_remoteVideoWindow = nullptr;
};
