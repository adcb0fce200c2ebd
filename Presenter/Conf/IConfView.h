#pragma once
// The window of one running conference as ConfPresenter drives it: a native title area (subject, dial-in
// number, running time, the recording indicator, the remote-share area) above the page "conf" with the
// member list and the conference's buttons. The presenter hands it whole records (ConfWindowInfo) and
// indicator changes; the user's actions come back as the event codes below on EventSignal (arguments
// live during the emission). User-interface thread only.
#include <vector>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Presenter/Base/MenuItemInfo.h"
#include "Presenter/Base/IPageView.h"
#include "Presenter/CallPhone/ICallView.h"
#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"
#include "platform/win32/Win32Types.h"

// One member as the window shows it.
struct ConfMemberItem {
    // Display states (state): -1 none, 0 absent ... 16 connect exception; the window's texts.
    static constexpr int kNoState = -1;
    // Kinds: called on the soft phone, on the user's mobile, a number without an account.
    static constexpr int kSoftPhone = 0;
    static constexpr int kMobile = 1;
    static constexpr int kNumber = 2;

    CString jid;
    CString memberIndex;  // the participant id in decimal
    TwoStringRecord avatar;
    CString name;
    int kind = kSoftPhone;
    CString kindText;   // written by the window
    int state = kNoState;
    CString stateText;  // written by the window
    int speaking = 0;
    int offline = 0;
    int external = 0;
    int videoOn = 0;
    int videoOpen = 0;
    int isChairman = 0;
    int isMainVideo = 0;
    CString sortKey;  // the full pinyin of an account's name, else the number

    // The signed-in user (`me`, a non-empty jid) first, then ascending participant ids as integers.
    static bool LiveOrder(const ConfMemberItem& a, const ConfMemberItem& b, const CString& me);
    // Ascending participant ids as integers.
    static bool IndexOrder(const ConfMemberItem& a, const ConfMemberItem& b);
};

// The whole content of the window (InitConfInfo).
struct ConfWindowInfo {
    CString title;
    CString confNumber;
    CString confPsw;
    CString time;
    CString ownMobile;
    int mute = 0;
    int sound = 0;
    int isChairman = 0;
    int manager = 0;
    int selfHungUp = 0;
    int canOperate = 0;
    int isRecording = 0;
    int speakerClose = 0;
    int videoAvailable = 0;
    int localVideoOpen = 0;
    int screenVideoOpen = 0;
    std::vector<ConfMemberItem> members;
};

class IConfView : public IPageView {
public:
    // A member menu (or the title's menu, memberKey empty) at a screen position.
    struct MemberMenuRequest {
        int x = 0;
        int y = 0;
        CString memberKey;
        std::vector<MenuItemInfo> items;  // only the command ids count
    };

    // Event codes; the argument in brackets.
    enum Event : int {
        kPageLoaded = 0,
        kClose = 1,
        kMenuCommand = 2,     // (CodeAndPath {command, member index})
        kHangUp = 3,
        kEndConf = 4,
        kSelfSpeak = 5,       // (int 1 speak / 0 mute)
        kSpeaker = 6,         // (int 1 on / 0 off)
        kRecord = 7,          // (int 1/0)
        kMuteAll = 8,
        kUnmuteAll = 9,
        kEndConfConfirmed = 10,
        kAddMember = 11,
        kMemberMenu = 12,     // (CodeAndPath {-, member index})
        kVoiceToMobile = 13,
        kVoiceToLocal = 14,
        kOpenGroup = 15,
        kLocalVideo = 16,     // (int 1/0)
        kScreenShare = 17,    // (ScreenShareTarget; all 0 stops)
        kRemoteVideo = 18,    // (CodeAndPath {1 open / 0 close, member index})
        kRemoteShare = 19,    // (int 1 open / 0 close)
        kVolume = 20,         // (double)
        kResized = 21,
        kShareToVideoWindow = 22,
        kTitleMenu = 23,
    };

    // Tip codes of ShowTips.
    enum Tip : int {
        kTipNetworkError = 0, kTipChatRoomMissing = 1, kTipNotReady = 2, kTipNoCamera = 3, kTipNoRemoteVideo = 4,
        kTipOverMax = 5, kTipAcceptFail = 6, kTipAcceptFailAudio = 7, kTipTimeout = 8, kTipFailed = 9,
        kTipRemoteVideoClosed = 10, kTipVideoLimit = 11, kTipRemoteShareOpen = 12, kTipRemoteShareClosed = 13,
        kTipNoVideoResource = 14, kTipOutputDevice = 15,
    };

    // Member-menu commands.
    enum Command : int {
        kCmdNetworkCall = 181, kCmdMobileCall = 182, kCmdCallNumber = 183, kCmdSwitchNetwork = 184,
        kCmdSwitchMobile = 185, kCmdMute = 186, kCmdSpeak = 187, kCmdHangUp = 188, kCmdDelete = 189,
        kCmdCancelCall = 190, kCmdVoiceToLocal = 191, kCmdOpenLocalVideo = 192, kCmdCloseLocalVideo = 193,
        kCmdSetMainVideo = 194, kCmdCancelMainVideo = 195, kCmdCopyTitle = 196,
    };

    // End kinds of ShowConfEndError.
    enum EndKind : int { kEndConnect = 0, kEndChairmanBusy = 1, kEndNetwork = 2, kEndUnknown = 3 };

    virtual void InitConfInfo(const ConfWindowInfo& info) = 0;
    virtual void SetConfTime(const CString& text) = 0;
    // The number of entries shown (0: none).
    virtual int ShowMemberMenu(const MemberMenuRequest& request) = 0;
    virtual void ShowTips(int code) = 0;
    virtual void ShowOverMaxTips(int maximum) = 0;
    virtual HWND GetHwnd() = 0;
    virtual void ActiveWindow() = 0;
    // Asks whether to reconnect: "Yes" raises kVoiceToLocal, anything else kHangUp.
    virtual void PromptNetworkError() = 0;
    virtual void UpdateLocalVideoStatus(bool on) = 0;
    // true also opens the drawing overlay over the chosen target.
    virtual void UpdateScreenVideoStatus(bool on) = 0;
    virtual RECT GetWindowRect() = 0;
    // Explains the end (EndKind), then raises kHangUp.
    virtual void ShowConfEndError(int kind) = 0;
    virtual void UpdateConfMuteStatus(bool muted) = 0;
    virtual void UpdateConfRecordStatus(bool on) = 0;
    virtual void ShowCallMobileTips() = 0;
    virtual void UpdateConfMemberVolume(const CString& member, const CString& volume) = 0;
    virtual void UpdateNetworkStatus(bool ok) = 0;
    virtual void ShowLoading(bool on) = 0;
    virtual void SetRemoteShareViewing(bool viewing) = 0;
    virtual void ShowScreenVideo(bool show, const CString& name, HWND video) = 0;
    virtual void UpdateScreenVideo(const CString& name) = 0;
    virtual void UpdateRemoteShareStatus(bool sharing, const CString& sharerName) = 0;

    virtual ~IConfView() = default;
};
