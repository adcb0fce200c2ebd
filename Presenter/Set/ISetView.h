#pragma once
// The settings window as its presenter drives it: the page "set" filled from one SetInfo record, the
// user's changes raised as the event codes below on EventSignal (arguments live during the emission),
// toasts, confirmation boxes and the progress box of the maintenance jobs. ReadySignal comes when the
// window was made; the page reports kPageLoaded once it can be filled. User-interface thread only.
#include <cstdint>
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "Presenter/Base/ThemeImage.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

// Everything the page shows at once.
struct SetInfo {
    bool autoLogin = false;
    bool topMost = false;
    bool msgWindow = false;
    bool msgSound = true;
    bool callAssistantEnable = true;
    bool callAssistantOpen = false;
    bool wordDialing = true;
    int fontSize = 10;
    CString language;  // "CN", "TW" or "EN"
    CString account;
    std::uint64_t cacheSize = 0;
    CString hotKeyMsg, hotKeyScreen, hotKeyHangup, hotKeyAnswer;
    bool hotKeyMsgConflict = false, hotKeyScreenConflict = false, hotKeyHangupConflict = false,
         hotKeyAnswerConflict = false;
    bool hotKeyRemind = true;
    bool enterSendMsg = true;
    bool closeChatWindowMode = true;
    bool hideWhenClose = true;
    bool isLatest = true;
    CString version;
    CString newVersion;
    CString autoAwayTime;
    CString defaultSavePath;
    CString audioInputDevice, audioOutputDevice, videoDevice;
    // What the three device lists offer: the SIP library's devices.
    std::vector<CString> audioInputs, audioOutputs, cameras;
};

// Event 2: one of the six switches and its new value.
struct SystemSetting {
    enum Which : int { kAutoLogin = 0, kTopMost = 1, kMsgWindow = 2, kMsgSound = 3, kCallAssistant = 4, kWordDialing = 5 };
    int which = 0;
    bool value = false;
};

// Event 3: 0 the conflict reminder (text "0" or "1"), 1 the defaults restored, 2 to 5 the new text of
// hot key 3001 to 3004.
struct HotKeySetting {
    int kind = 0;
    CString text;
};

// ShowSetMessageBox: 21 confirm deleting the records, 22 confirm clearing the cache, 23 the problem
// check (asked at once), 24 the word-dialing conflict.
struct SetMessageBox {
    int code = 0;
    CString text;
};

// Event 27: the three devices at once.
struct MediaDevices {
    CString input;
    CString output;
    CString video;
};

// Event 30.
struct ThemeChoice {
    enum Kind : int { kBuildin = 0, kColor = 1, kCustom = 2 };
    int kind = kBuildin;
    CString themeId;
    int color = 0;  // Windows RGB 0x00BBGGRR
    CString imagePath;
};

class ISetView : public IPageView {
public:
    enum Event : int {
        kPageLoaded = 0,
        kClose = 1,
        kSystemSetting = 2,      // [SystemSetting]
        kHotKeySetting = 3,      // [HotKeySetting]
        kEnterSends = 5,         // [bool]
        kHideWhenClose = 6,      // [bool]
        kResetPassword = 7,
        kHelp = 8,
        kFeedback = 9,
        kCheckProblem = 10,
        kVersion = 11,
        kLanguage = 12,          // [CString] "EN", "TW" or "CN"
        kFontSize = 13,          // [CString]
        kTestCall = 14,          // [CString] number
        kDeleteRecords = 15,
        kDeleteRecordsConfirmed = 16,
        kClearCacheConfirmed = 17,
        kManage = 19,
        kAutoAway = 20,          // [CString] minutes
        kSavePath = 21,          // [CString] folder
        kCloseChatMode = 22,     // [int] 1 or 2
        kCheckProblemConfirmed = 23,
        kVideoDevice = 24,       // [CString]
        kAudioInput = 25,        // [CString]
        kAudioOutput = 26,       // [CString]
        kMediaDevices = 27,      // [MediaDevices]
        kExit = 28,
        kClearCache = 29,
        kTheme = 30,             // [ThemeChoice]
        kOpenSavePath = 32,
        kCheckProblemCancelled = 33,  // the problem check's progress box cancelled
    };
    // ShowSetTips: "completeCheck", "hotkeyConflict", "checkProblemError", the word-dialing conflict,
    // "callAssistantOpen".
    enum SetTip : int { kTipComplete = 0, kTipHotKeyConflict = 1, kTipCheckError = 2, kTipWordDialing = 3, kTipCallAssistant = 4 };
    // ShowCallTips: "callNumberIsNull", "networkError", "noCallYourself", "isCalling", "audioDeviceError",
    // "callFail", "callAssistant".
    enum CallTip : int { kTipNetwork = 1 };
    // The progress states of ShowClearProgress and ShowCheckProgress.
    enum ProgressState : int { kBegin = 0, kProgress = 1, kEnd = 2 };

    virtual ~ISetView() = default;
    virtual void InitSetInfo(SetInfo info) = 0;
    virtual void ShowSetTips(int code) = 0;
    virtual void ActiveWindow() = 0;
    virtual void InitAboutUs(const CString& url) = 0;
    virtual void ShowCallTips(int code) = 0;
    // progress 0.0 to 1.0
    virtual void ShowClearProgress(int state, double progress) = 0;
    virtual void ShowCheckProgress(int state, double progress) = 0;
    virtual void ShowSetMessageBox(const SetMessageBox& box) = 0;
    virtual HWND GetHwnd() = 0;
    virtual void UpdateTerminateManager(const CString& url) = 0;
    virtual void CloseVideo() = 0;
    virtual void InitThemeList(const std::vector<ThemeImage>& themes) = 0;
    virtual void InitCacheSize(std::uint64_t size) = 0;
};
