#pragma once
// The window of one one-to-one call as CallPresenter drives it: the page "call" with the party, the call
// state and its buttons, the two embedded video windows, the remote party's shared screen, the toasts.
// The user's actions come back as the event codes below on EventSignal (arguments live during the
// emission). User-interface thread only.
#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"
#include "platform/win32/Win32Types.h"

// What the call window is opened for (CallPresenter::ShowCall); the presenter completes its copy.
struct CallWindowParam {
    static constexpr int kPlace = 0;   // place a call to number
    static constexpr int kAnswer = 1;  // answer the ringing call
    int type = kPlace;
    int numberHidden = 0;  // the party hides the field that holds number (set by the presenter)
    CString userId;        // the party's user id, empty when unknown
    CString tenementId;    // the tenement under which number is in the party's card (set by the presenter)
    CString fieldKey;      // the card field that holds number (set by the presenter)
    CString number;
    CString displayName;   // set by the presenter
};

// The party as the window shows it.
struct CallPartyInfo {
    TwoStringRecord avatar;
    CString name;
    int videoEnabled = 0;
    int partyKnown = 0;  // a user or a public account
    int hasUserId = 0;
};

// What the user chose to share (the window chooser's answer); all 0 asks to stop sharing.
struct ScreenShareTarget {
    int chosen = 0;  // 1 a target was chosen
    int mode = 0;    // 0 a rectangle of the screen, 1 one window
    int left = 0, top = 0, right = 0, bottom = 0;  // screen pixels, mode 0
    HWND window = nullptr;                         // mode 1
    bool operator==(const ScreenShareTarget&) const = default;
};

class ICallView : public IPageView {
public:
    // Event codes; the argument in brackets.
    enum Event : int {
        kPageLoaded = 0,
        kCloseConfirmed = 1,   // the user closed the window and confirmed
        kHangUp = 2,
        kMute = 3,             // (int 1/0)
        kSpeakerOff = 4,       // (int 1/0; 1 = speaker off)
        kDtmf = 5,             // (CString)
        kRecord = 6,           // (int 1/0)
        kCamera = 7,           // (int 1/0)
        kScreenShare = 8,      // (ScreenShareTarget)
        kRemoteVideo = 9,      // (int 1/0)
        kRemoteShare = 10,     // (int 1/0)
        kOpenChat = 11,
        kVolume = 12,          // (double)
    };

    // States of UpdateCallState.
    enum State : int {
        kAwaiting = 0, kCallOver = 1, kHeld = 2, kCalling = 3, kPreInvite = 4, kInviteFail = 5,
        kPreAccept = 6, kAcceptFail = 7, kDuration = 8, kNetworkBox = 9, kNumberEmpty = 10,
        kCallYourself = 11, kBusy = 12, kNetworkError = 13, kCallFail = 14, kAcceptFailDevice = 15,
        kAudioDeviceBox = 16, kRegistering = 17,
    };

    // Toast codes of ShowToastTips.
    enum Toast : int {
        kToastNetworkError = 0, kToastRemoteVideoOn = 1, kToastRemoteVideoOff = 2, kToastRemoteShareOn = 3,
        kToastRemoteShareOff = 4, kToastNoVideo = 5, kToastNoCamera = 6, kToastVideoLimit = 7,
        kToastTimeout = 8, kToastFailed = 9, kToastOutputDevice = 10,
    };

    virtual void InitCallInfo(const CallPartyInfo& party) = 0;
    // `text` is the duration of state 8.
    virtual void UpdateCallState(int state, const CString& text) = 0;
    virtual void Activate() = 0;
    virtual void ShowRemoteVideoStatus(bool on) = 0;
    virtual void ShowRemoteShareStatus(bool on) = 0;
    virtual void UpdateRemoteVideoStatus(bool on) = 0;
    virtual void UpdateLocalVideoStatus(bool on) = 0;
    // true also opens the drawing overlay over the chosen target.
    virtual void UpdateScreenVideoStatus(bool on) = 0;
    virtual void ShowToastTips(int code) = 0;
    virtual void UpdateRemoteShareStatus(bool on) = 0;
    virtual RECT GetWindowRect() = 0;
    virtual void UpdateNetworkStatus(bool connected) = 0;
    virtual void UpdateCallRecordStatus(bool on) = 0;
    // The local preview and the remote video embedded (null: none).
    virtual void SetVideoWindows(HWND local, HWND remote) = 0;
    virtual void ShowRemoteShareViewer(bool on, const CString& name, HWND video) = 0;
    virtual void UpdateRemoteShareArea(bool available, bool shown, const CString& name) = 0;

    virtual ~ICallView() = default;
};
