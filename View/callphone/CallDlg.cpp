/*
 * Runs the window of one call as a go-between: page events, native buttons and messages from
 * helper windows become event codes, and calls on the view become page scripts or changes to
 * native controls. A screen share passes from the page's button to the chooser, whose answer is
 * kept in m_shareChoice and raised as an event; the overlay is built from that choice when
 * UpdateScreenVideoStatus(true) arrives. SetVideoWindows stores the two video handles and
 * LayOutVideos places them, again on size changes once the page has loaded. Message boxes are run
 * through Defer, so the method that asks for one returns first.
 */
#include "View/callphone/CallDlg.h"

#include <cstdlib>
#include <iterator>

#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/XQMessageBox.h"
#include "View/Video/DrawAreaDlg.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/ScreenVideoDlg.h"
#include "View/Video/TaskbarListDlg.h"
#include "View/Video/VideoInfoDlg.h"
#include "View/Video/VideoWindowSupport.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/PageFragments.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/JsString.h"

namespace SOUI {
namespace {

constexpr const char* kCallDlgTag = "CallDlg";
constexpr const char16_t* kCallCtx = u"CallingCtrlViewCtx";
constexpr const char16_t* kOpenShareSkin = u"skin.conf.open.remote.share";
constexpr const char16_t* kFlagShareSkin = u"skin.conf.flag.remote.share";

const char16_t* Flag(bool value) { return value ? u"true" : u"false"; }

SStringW Translate(const char16_t* key) { return UIApplication::TranslateOrKey(key, kCallCtx); }

// The states that show a text: the key, connected, outgoing.
struct StateRow {
    int state;
    const char16_t* key;
    bool connected;
    bool outgoing;
};
// No row is connected: StateScript passes true for that flag in the kDuration case alone. Outgoing
// is set for states 0 and 4. A state with no row, kDuration aside, gives an empty script.
constexpr StateRow kStates[] = {
    {0, u"inviting", false, true},
    {1, u"callOver", false, false},
    {2, u"callHold", false, false},
    {3, u"calling", false, false},
    {4, u"preInvite", false, true},
    {5, u"inviteFail", false, false},
    {6, u"preAccept", false, false},
    {7, u"acceptFail", false, false},
    {10, u"resultCallNumberIsNull", false, false},
    {11, u"resultCanNotCallYourself", false, false},
    {12, u"resultCalling", false, false},
    {13, u"resultNetworkError", false, false},
    {14, u"resultCallFail", false, false},
    {15, u"resultAcceptFail", false, false},
    {17, u"resultSipRegisting", false, false},
};

// The toast code is the index into this table, so the order is fixed: 0 is networkError, 6 is
// localNoCamera, 10 is outputDeviceTips. New keys belong at the end.
constexpr const char16_t* kToastKeys[] = {
    u"networkError",           u"remoteVideoOpen", u"remoteVideoClosed", u"remoteShareOpen",
    u"remoteShareClosed",      u"remoteVideoUnavailable", u"localNoCamera", u"videoNoEnoughRes",
    u"operateTimeOut",         u"operateFail",     u"outputDeviceTips",
};

// Takes a width and a height, not a right and bottom edge: Rect(230, 258, 180, 30) is {230, 258,
// 410, 288}.
RECT Rect(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

}  // namespace

const PageSpec CCallDlg::kSpec{u"LAYOUT:CallingControlWindowLayout", u"call", u"call.6.3"};

CCallDlg::CCallDlg() : PageWindow<ICallView>(kSpec) { BuildEvents(); }

CCallDlg::~CCallDlg() = default;

SStringW CCallDlg::Tr(const char16_t* key) const { return Translate(key); }

CString CCallDlg::StateScript(int state, const CString& text, int) {
    // The caller's text goes to the page as it is, without translation, and marks the call as
    // connected and not outgoing.
    if (state == kDuration) return JsString::Call(u"UpdateCallState", {text, u"true", u"false"});
    for (const StateRow& row : kStates)
        if (row.state == state)
            return JsString::Call(u"UpdateCallState", {Translate(row.key), Flag(row.connected), Flag(row.outgoing)});
    return CString();
}

CString CCallDlg::ToastText(int code) {
    // Negative codes and codes past the table give an empty string, which ShowToastTips takes as
    // nothing to show.
    if (code < 0 || code >= static_cast<int>(std::size(kToastKeys))) return CString();
    return Translate(kToastKeys[code]);
}

// ---- the page's events

void CCallDlg::RaiseOnOff(const PageArgs& args, int code, int onValue, int offValue) {
    const SStringW text = PageEvents::Arg(args, 1);
    int value = 0;
    if (text == u"on") value = onValue;
    else if (text == u"off") value = offValue;
    else return;
    // The event carries the address of a local variable, valid for the length of this call; a
    // handler that needs the value later must copy it.
    RaiseEvent(code, &value);
}

void CCallDlg::BuildEvents() {
    // The speaker event has the opposite sense to the others: "on" raises kSpeakerOff with 0 and
    // "off" raises it with 1, while mute, record, camera and remote video send 1 for "on". The
    // handlers capture this, so they must not run after the window object is gone.
    Events()
        .On(u"OnPageLoaded", {}, [this](const PageArgs&) {
            KLOG_INFO(kCallDlgTag, u"OnPageLoaded");
            // Set before the event, so a handler that asks PageLoaded() gets true, and size
            // changes from now on lay out the videos.
            m_pageLoaded = true;
            RaiseEvent(kPageLoaded, nullptr);
        })
        .Raise(u"OnClickHangup", kHangUp)
        .On(u"OnClickMute", {}, [this](const PageArgs& a) { RaiseOnOff(a, kMute, 1, 0); })
        .On(u"OnClickSpeaker", {}, [this](const PageArgs& a) { RaiseOnOff(a, kSpeakerOff, 0, 1); })
        .RaiseText(u"OnBtnAddDial", kDtmf)
        .On(u"OnClickRecord", {}, [this](const PageArgs& a) { RaiseOnOff(a, kRecord, 1, 0); })
        .On(u"OnClickVideo", {}, [this](const PageArgs& a) { RaiseOnOff(a, kCamera, 1, 0); })
        .On(u"OnClickScreenVideo", {}, [this](const PageArgs& a) {
            const SStringW text = PageEvents::Arg(a, 1);
            if (text == u"on") {
                OnScreenShareOn();
            } else if (text == u"off") {
                // A default-made target is the request to stop; kMsgStopSharing raises the same.
                ScreenShareTarget stop;
                RaiseEvent(kScreenShare, &stop);
            }
        })
        .On(u"OnBtnShowRemoteVideo", {}, [this](const PageArgs& a) { RaiseOnOff(a, kRemoteVideo, 1, 0); })
        .On(u"OnClickRemoteShare", {1}, [this](const PageArgs& a) {
            // Unlike RaiseOnOff, every text other than "on" counts as off here and still raises
            // the event.
            int show = PageEvents::Arg(a, 1) == u"on" ? 1 : 0;
            RaiseEvent(kRemoteShare, &show);
        })
        .Raise(u"OnBtnMsg", kOpenChat)
        .On(u"OnVoiceRangeChange", {1}, [this](const PageArgs& a) {
            // strtod reads the leading number, "0.5" as 0.5, and gives 0 for a text that does not
            // start with one.
            double volume = std::strtod(StringHelper::CStringToUtf8(PageEvents::Arg(a, 1)).c_str(), nullptr);
            RaiseEvent(kVolume, &volume);
        });
}

// Starts no share itself, but leads to the chooser: directly, or after a confirmation when the
// other party is sharing. The event that asks for the share comes from OnChooserAnswer.
void CCallDlg::OnScreenShareOn() {
    if (m_remoteShareAvailable) {
        // the other party shares already: ask first
        Defer(kShareConfirmTimer, [this] {
            const SStringW answer = XQMessageBox::Show(m_hWnd, Scale(), Tr(u"qrn_meet_sharingtips"), u"OkCancel", SStringW());
            // The chooser is checked again because this runs later, when another click may already
            // have opened one.
            if (answer == u"Ok" && !m_chooser) OpenChooser();
            // Done for both answers: at this point nothing has been chosen, so the page's button
            // goes back to off.
            UpdateScreenVideoStatus(false);
        });
        return;
    }
    // A second click while the chooser is open brings it forward, so there is one chooser at a
    // time.
    if (m_chooser) m_chooser->Activate();
    else OpenChooser();
    // the page's button stays off until the controller says the share runs
    UpdateScreenVideoStatus(false);
}

void CCallDlg::OpenChooser() {
    m_chooser = std::make_unique<TaskbarListDlg>(m_hWnd, Scale(), m_themeFlag);
    // A chooser whose native window could not be created is dropped, so that a non-null m_chooser
    // means an open one. The overlay, the toast and the viewer follow the same rule.
    if (!m_chooser->m_hWnd) m_chooser.reset();
}

void CCallDlg::OnChooserAnswer(LPARAM lParam) {
    // The record posted by the chooser is owned from here on and freed on every return path.
    std::unique_ptr<ChooserAnswer> answer = TakeRecord<ChooserAnswer>(lParam);
    if (!answer) return;
    // The choice is stored before the event is raised, because a handler may answer at once with
    // UpdateScreenVideoStatus(true), which reads it. A refusal is stored too and keeps the overlay
    // from being built.
    m_shareChoice.chosen = answer->chosen;
    // Mode 1 is a shared window: the overlay then follows the window handle and not a rectangle.
    m_shareChoice.mode = 1;
    m_shareChoice.window = answer->window;
    m_chooser.reset();
    if (m_shareChoice.chosen == 1) {
        // The handler gets a copy, so whatever it writes there leaves the stored choice alone.
        ScreenShareTarget choice = m_shareChoice;
        RaiseEvent(kScreenShare, &choice);
    } else {
        UpdateScreenVideoStatus(false);
    }
}

// ---- the window

void CCallDlg::OnInitialised() {
    // the video mode's caption buttons start hidden
    for (const char16_t* name : {u"TextVideoName", u"BtnCallVideoClose", u"BtnCallVideoMax", u"BtnCallVideoRestore",
                                 u"BtnCallMin2", u"ConfRemoteShareArea"})
        ShowChild(name, false);
    PageWindow<ICallView>::OnInitialised();
}

void CCallDlg::OnCloseRequest() {
    // Nothing is closed here: "Yes" raises kCloseConfirmed, and other answers leave the call as it
    // is.
    Defer(kCloseConfirmTimer, [this] {
        if (XQMessageBox::Show(m_hWnd, Scale(), Tr(u"closeCallConfirm"), u"YesNo", Tr(u"closeBoxTitle")) == u"Yes")
            RaiseEvent(kCloseConfirmed, nullptr);
    });
}

bool CCallDlg::OnCommand(const SStringW& name) {
    if (name == u"BtnCallClose") {
        OnCloseRequest();
    } else if (name == u"BtnCallMin" || name == u"BtnCallMin2") {
        ShowWindow(SW_MINIMIZE);
    } else if (name == u"BtnCallVideoMax") {
        // The maximise and restore buttons are not swapped here; the WM_SIZE that follows does
        // that from the window's real state.
        if (GetNative()) GetNative()->Maximize(true);
    } else if (name == u"BtnCallVideoRestore") {
        if (GetNative()) GetNative()->Maximize(false);
    } else if (name == u"BtnCallVideoClose") {
        // In video mode the close button asks for the remote video to be switched off, not for the
        // call to end.
        int off = 0;
        RaiseEvent(kRemoteVideo, &off);
    } else if (name == u"BtnOpenRemoteShare" || name == u"BtnCloseRemoteShare") {
        int show = name == u"BtnOpenRemoteShare" ? 1 : 0;
        RaiseEvent(kRemoteShare, &show);
    } else {
        return false;
    }
    return true;
}

// True means the message is finished here. WM_SIZE returns false even after the layout, so that
// its usual handling still takes place.
bool CCallDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (msg) {
        case kMsgChooserAnswer: OnChooserAnswer(lParam); return true;
        case kMsgStopSharing: {
            ScreenShareTarget stop;
            RaiseEvent(kScreenShare, &stop);
            return true;
        }
        case kMsgCloseViewer: {
            // The viewer is not dropped here: the event asks for it to be hidden, and m_viewer
            // goes when ShowRemoteShareViewer(false) is called.
            int hide = 0;
            RaiseEvent(kRemoteShare, &hide);
            return true;
        }
        case WM_SIZE:
            if (m_pageLoaded) {
                const bool maximised = GetNative() && GetNative()->IsMaximized();
                // Outside video mode both buttons must stay hidden, so a size change may not show
                // either of them.
                if (m_videoMode) {
                    ShowChild(u"BtnCallVideoMax", !maximised);
                    ShowChild(u"BtnCallVideoRestore", maximised);
                }
                LayOutVideos();
            }
            return false;
        case WM_TIMER:
            if (wParam == kBlinkTimer) {
                // The phase starts as true, so the first tick shows the flag skin, the second the
                // open skin, and so on, one change each 1000 ms.
                SetBlinkSkin(m_blinkPhase);
                m_blinkPhase = !m_blinkPhase;
                return true;
            }
            // A window timer repeats until it is killed; killing it at the first tick makes the
            // toast end once, after 3000 ms.
            if (wParam == kToastTimer) {
                ::KillTimer(m_hWnd, kToastTimer);
                m_toast.reset();
                return true;
            }
            return false;
        default: return false;
    }
}

// Drops the helper windows first, then hands back the embedded video windows, and closes the
// window last.
void CCallDlg::CloseView() {
    m_overlay.reset();
    m_viewer.reset();
    m_chooser.reset();
    m_toast.reset();
    if (GetNative()) {
        // The video windows belong to the SIP layer. Left embedded, they would be destroyed along
        // with their parent.
        if (const std::uint64_t id = ForeignId(m_remoteVideo)) GetNative()->ReleaseForeignChild(id);
        if (const std::uint64_t id = ForeignId(m_localVideo)) GetNative()->ReleaseForeignChild(id);
    }
    // With the handles cleared, a late size message finds no video to adopt again.
    m_remoteVideo = m_localVideo = nullptr;
    PageWindow<ICallView>::CloseView();
}

void CCallDlg::SetTheme(const ThemeData&, int kind) {
    // the call window keeps its dark ground; the kind goes to the window chooser
    m_themeFlag = kind;
}

void CCallDlg::ShowChild(const char16_t* name, bool show) {
    if (SWindow* child = FindChildByName(name)) child->SetVisible(show);
}

void CCallDlg::SetBlinkSkin(bool flag) {
    if (SWindow* button = FindChildByName(u"BtnOpenRemoteShare"))
        button->SetAttribute(u"skin", flag ? kFlagShareSkin : kOpenShareSkin);
}

// ---- ICallView

void CCallDlg::Call(const char16_t* function, const SStringW& flag) { RunScript(JsString::Call(function, {flag})); }

void CCallDlg::InitCallInfo(const CallPartyInfo& party) {
    if (SWindow* name = FindChildByName(u"TextVideoName")) name->SetWindowText(party.name);
    // The page needs a URL for the avatar, not a file path, and gets its three flags as the texts
    // "true" and "false".
    RunScript(JsString::Call(u"InitCallInfo", {party.name, FilePathToUrl(party.avatar.avatar.path),
                                               Flag(party.videoEnabled), Flag(party.partyKnown),
                                               Flag(party.hasUserId)}));
}

// Two states open a message box and send the page nothing; the others go through StateScript.
void CCallDlg::UpdateCallState(int state, const CString& text) {
    if (state == kNetworkBox) {
        Defer(kNetworkErrorTimer, [this] {
            XQMessageBox::Show(m_hWnd, Scale(), Tr(u"networkError"), u"Ok", SStringW());
            // Raised whatever the answer was, while the audio device box below raises it for "Ok"
            // alone.
            RaiseEvent(kHangUp, nullptr);
        });
        return;
    }
    if (state == kAudioDeviceBox) {
        Defer(kAudioDeviceTimer, [this] {
            if (XQMessageBox::Show(m_hWnd, Scale(), Tr(u"resultAudioDeviceFail"), u"Ok", SStringW()) == u"Ok")
                RaiseEvent(kHangUp, nullptr);
        });
        return;
    }
    RunScript(StateScript(state, text, LanguageIndex()));
}

void CCallDlg::Activate() {
    if (!m_hWnd) return;
    // Restoring comes first, since a minimised window has to be back on the screen before it can
    // be activated.
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

void CCallDlg::ShowRemoteVideoStatus(bool on) { Call(u"ShowRemoteVideoStatus", Flag(on)); }
void CCallDlg::ShowRemoteShareStatus(bool on) { Call(u"ShowRemoteShareStatus", Flag(on)); }
void CCallDlg::UpdateRemoteVideoStatus(bool on) { Call(u"UpdateRemoteVideoStatus", Flag(on)); }
void CCallDlg::UpdateLocalVideoStatus(bool on) { Call(u"UpdateLocalVideoStatus", Flag(on)); }
void CCallDlg::UpdateRemoteShareStatus(bool on) { Call(u"UpdateRemoteShareStatus", Flag(on)); }
void CCallDlg::UpdateNetworkStatus(bool connected) { Call(u"UpdateNetworkStatus", Flag(connected)); }
void CCallDlg::UpdateCallRecordStatus(bool on) { Call(u"UpdateCallRecordStatus", Flag(on)); }

// Ties the overlay to the share: off drops it, on builds it if none is up and the last answer
// chose a target. The page is told in both cases, so its button follows this call and not the
// user's click.
void CCallDlg::UpdateScreenVideoStatus(bool on) {
    if (!on) {
        m_overlay.reset();
    } else if (!m_overlay && m_shareChoice.chosen == 1) {
        if (m_shareChoice.mode == 1)
            m_overlay = std::make_unique<DrawAreaDlg>(DrawAreaDlg::kModeWindow, Scale(), LanguageIndex(),
                                                      m_shareChoice.window, m_hWnd, 0, 0, 0, 0);
        else
            m_overlay = std::make_unique<DrawAreaDlg>(DrawAreaDlg::kModeArea, Scale(), LanguageIndex(), nullptr, m_hWnd,
                                                      m_shareChoice.left, m_shareChoice.top, m_shareChoice.right,
                                                      m_shareChoice.bottom);
        if (!m_overlay->m_hWnd) m_overlay.reset();
    }
    Call(u"UpdateScreenVideoStatus", Flag(on));
}

void CCallDlg::ShowToastTips(int code) {
    const CString text = ToastText(code);
    if (text.IsEmpty()) return;
    KLOG_INFO(kCallDlgTag, u"ShowToastTips %d", code);
    RunScript(JsString::Call(u"ShowToastTips", {text}));
    // The remote video is a native window lying over the page and would cover the page's toast,
    // hence a second one above it. While that one is up, a new code reaches the page alone.
    if (!m_remoteVideo || m_toast) return;
    m_toast = std::make_unique<VideoInfoDlg>(text);
    if (!m_toast->m_hWnd) {
        m_toast.reset();
        return;
    }
    // The toast sits 220 pixels below the top of the remote video: 38 + 220 = 258 from the top of
    // the window.
    m_toast->PlaceOver(*this, Rect(kToastX, kRemoteTop + kToastY, kToastWidth, kToastHeight));
    ::KillTimer(m_hWnd, kToastTimer);
    ::SetTimer(m_hWnd, kToastTimer, kToastMs, nullptr);
}

RECT CCallDlg::GetWindowRect() { return SHostWnd::GetWindowRect(); }

void CCallDlg::SetVideoWindows(HWND local, HWND remote) {
    INativeWindow* native = GetNative();
    // A handle that merely changes sides counts as kept: going from local A, remote B to local B,
    // remote A releases neither.
    if (native) {
        // what was embedded and is no longer goes back
        if (m_localVideo && m_localVideo != local && m_localVideo != remote)
            if (const std::uint64_t id = ForeignId(m_localVideo)) native->ReleaseForeignChild(id);
        if (m_remoteVideo && m_remoteVideo != remote && m_remoteVideo != local)
            if (const std::uint64_t id = ForeignId(m_remoteVideo)) native->ReleaseForeignChild(id);
    }
    // Both handles are stored before the maximised state can change, because the size message that
    // causes lays out whatever these members hold.
    m_localVideo = local;
    m_remoteVideo = remote;
    // Without a remote video the window returns to the plain page with its ordinary close and
    // minimise buttons. A local video may still be set and is placed below.
    if (!remote) {
        for (const char16_t* name : {u"TextVideoName", u"BtnCallVideoClose", u"BtnCallVideoMax", u"BtnCallVideoRestore",
                                     u"BtnCallMin2"})
            ShowChild(name, false);
        ShowChild(u"BtnCallClose", true);
        ShowChild(u"BtnCallMin", true);
        m_toast.reset();
        // The restore button is hidden by now, so a maximised window would have no button left to
        // bring it back.
        if (native && native->IsMaximized()) native->Maximize(false);
        m_videoMode = false;
    } else if (!m_videoMode) {
        // Reached on entering video mode only. A later change of the remote handle leaves the
        // maximise and restore buttons as WM_SIZE last set them.
        for (const char16_t* name : {u"TextVideoName", u"BtnCallVideoClose", u"BtnCallVideoMax", u"BtnCallMin2"})
            ShowChild(name, true);
        for (const char16_t* name : {u"BtnCallVideoRestore", u"BtnCallClose", u"BtnCallMin"}) ShowChild(name, false);
        m_videoMode = true;
    }
    LayOutVideos();
}

void CCallDlg::LayOutVideos() {
    INativeWindow* native = GetNative();
    if (!native) return;
    const RECT outer = SHostWnd::GetWindowRect();
    // In an 800 x 600 window the remote video gets (0, 38) and 800 x 502, ending at 540 and
    // leaving 60 pixels below it. The preview gets (584, 416) and 212 x 120, ending at (796, 536),
    // 4 pixels inside the remote video's right and bottom edges.
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    if (const std::uint64_t id = ForeignId(m_remoteVideo)) native->AdoptForeignChild(id, Rect(0, kRemoteTop, w, h - kRemoteBottomGap));
    // adopted after the remote video, the preview stays above it
    if (const std::uint64_t id = ForeignId(m_localVideo))
        native->AdoptForeignChild(id, Rect(w - kPreviewRight, h - kPreviewBottom, kPreviewWidth, kPreviewHeight));
    if (m_toast) m_toast->Follow();
}

void CCallDlg::ShowRemoteShareViewer(bool on, const CString& name, HWND video) {
    if (!on) {
        m_viewer.reset();
        return;
    }
    // A viewer already open keeps its name and video; to show another one, call with false first.
    if (m_viewer) return;
    m_viewer = std::make_unique<ScreenVideoDlg>(Scale(), 0, name, video, m_hWnd);
    if (!m_viewer->m_hWnd) m_viewer.reset();
}

// Three cases: no share hides the area, a share not being viewed shows the open button blinking,
// and a viewed one shows the close button at rest.
void CCallDlg::UpdateRemoteShareArea(bool available, bool shown, const CString& name) {
    // OnScreenShareOn reads this to decide whether to ask before sharing as well.
    m_remoteShareAvailable = available;
    if (!available) {
        ::KillTimer(m_hWnd, kBlinkTimer);
        // Back to the starting phase, so the next blinking begins with the flag skin again.
        m_blinkPhase = true;
        SetBlinkSkin(false);
        ShowChild(u"ConfRemoteShareArea", false);
        return;
    }
    // Setting a timer under the same id replaces the running one, so repeated calls do not pile up
    // timers.
    if (!shown) {
        ::SetTimer(m_hWnd, kBlinkTimer, kBlinkMs, nullptr);
    } else {
        ::KillTimer(m_hWnd, kBlinkTimer);
        m_blinkPhase = true;
        SetBlinkSkin(false);
    }
    ShowChild(u"BtnOpenRemoteShare", !shown);
    ShowChild(u"BtnCloseRemoteShare", shown);
    ShowChild(u"ConfRemoteShareArea", true);
    if (SWindow* tips = FindChildByName(u"ConfRemoteShareTips")) {
        // The translated sentence has a place for the name, so each language can put it where its
        // grammar wants it.
        tips->SetWindowText(HtmlListBuilder::FillText(Tr(u"SomeoneIsSharingNow"), {name}));
    }
}

}  // namespace SOUI
