/*
 * Runs the conference window, whose content is mostly a web page inside a native frame. Presenter
 * calls become scripts that wait in a queue until the page reports that it has loaded; page
 * events, frame buttons and window messages go back to the presenter through RaiseEvent. Message
 * boxes and menus run their own loops, so they are put off with Defer and start from the message
 * loop. The chooser, the frame around the shared target and the viewer of a remote share are
 * separate windows, held by unique_ptr and released in CloseView.
 */
#include "View/Conf/ConfDlg.h"

#include <cstdlib>
#include <iterator>

#include "Presenter/Base/MessageFragments.h"
#include "UI/UIApplication.h"
#include "View/Main/XQMessageBox.h"
#include "View/Video/DrawAreaDlg.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/ScreenVideoDlg.h"
#include "View/Video/TaskbarListDlg.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "platform/soui/Events.h"
#include "platform/soui/SMenuEx.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace conf_window {

constexpr const char* kConfDlgTag = "ConfDlg";
constexpr const char16_t* kConfCtx = u"ConferenceViewCtx";
constexpr const char16_t* kOpenShareSkin = u"skin.conf.open.remote.share";
constexpr const char16_t* kFlagShareSkin = u"skin.conf.flag.remote.share";

SStringW ConfTr(const char16_t* key) { return UIApplication::TranslateOrKey(key, kConfCtx); }
const char16_t* ConfFlag(bool value) { return JsString::Bool(value); }

// The tip code is the index, so the order is fixed: code 0 gives "networkError" and code 5
// "overMaxNumber". New keys belong at the end.
constexpr const char16_t* kTipKeys[] = {
    u"networkError",    u"chatroomNotExit",   u"functionNotOk",     u"localNoCamera",
    u"remoteVideoUnavailable", u"overMaxNumber", u"autoAcceptFail", u"autoAcceptFailAudio",
    u"operateTimeOut",  u"operateFail",       u"remoteVideoClosed", u"remoteVideoEnough",
    u"remoteShareOpen", u"remoteShareClosed", u"videoNoEnoughRes",  u"outputDeviceTips",
};

// Indexed by a member's state, again in fixed order. MemberData relies on two of the positions:
// state 0 lets the member be called, and state 1 is "calling".
constexpr const char16_t* kStateKeys[] = {
    u"abcence",      u"calling",        u"offline",        u"noResponse",     u"busy",     u"noNumber",
    u"outlineBusy",  u"noEnoughTime",   u"noEnoughTimeSH", u"noEnoughTimeGN", u"noEnoughTimeGJ",
    u"canceled",     u"failed",         u"exited",         u"hungUp",         u"connectTimeOut",
    u"connectException",
};

// Indexed by the menu command less kFirstCommand, so the keys must follow the order of the command
// ids without gaps.
constexpr const char16_t* kCommandKeys[] = {
    u"networkCall",  u"mobileCall",      u"callNumber",     u"userSwitchNetwork", u"userSwitchMobile",
    u"userMute",     u"userSpeak",       u"userHungup",     u"userDelete",        u"userCancelCall",
    u"turnVoiceToLocal", u"confOpenLocalVideo", u"confCloseLocalVideo", u"qrn_meet_main",
    u"qrn_meet_cancelmain", u"copyConfTitle",
};
constexpr int kFirstCommand = IConfView::kCmdNetworkCall;

}  // namespace conf_window

const PageSpec CConfDlg::kSpec{u"LAYOUT:ConfWindowLayout", u"conf", u"conf.6.3"};

CConfDlg::CConfDlg() : PageWindow<IConfView>(kSpec) { BuildEvents(); }

CConfDlg::~CConfDlg() = default;

// ---- tables

CString CConfDlg::TipText(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(conf_window::kTipKeys))) return CString();
    return conf_window::ConfTr(conf_window::kTipKeys[code]);
}

CString CConfDlg::StateText(int state) {
    if (state < 0 || state >= static_cast<int>(std::size(conf_window::kStateKeys))) return CString();
    return conf_window::ConfTr(conf_window::kStateKeys[state]);
}

// The third command after the first, for example, has index 3 and gives "userSwitchNetwork". An id
// outside the table gives an empty label, and MenuXml then leaves the item out.
CString CConfDlg::CommandLabel(int command) {
    const int at = command - conf_window::kFirstCommand;
    if (at < 0 || at >= static_cast<int>(std::size(conf_window::kCommandKeys))) return CString();
    return conf_window::ConfTr(conf_window::kCommandKeys[at]);
}

// Makes the page's view of the conference itself. Integer flags are reduced to zero or not zero,
// so 2 counts as set like 1. The members are not in here; InitConfInfo sends them as a separate
// fragment.
CString CConfDlg::ConfJson(const ConfWindowInfo& info) {
    auto flag = [](int value) { return CString(conf_window::ConfFlag(value != 0)); };
    return JsonHelper::TextObject({
        {"title", info.title},
        {"confNumber", info.confNumber},
        {"confPsw", info.confPsw},
        {"time", info.time},
        {"mute", flag(info.mute)},
        {"sound", flag(info.sound)},
        {"manager", flag(info.manager)},
        {"selfHungUp", flag(info.selfHungUp)},
        {"canOperate", flag(info.canOperate)},
        {"isRecording", flag(info.isRecording)},
        {"ownMobile", info.ownMobile},
        {"videoAvailable", flag(info.videoAvailable)},
        {"screenVideoOpen", flag(info.screenVideoOpen)},
        {"localVideoOpen", flag(info.localVideoOpen)},
        {"speakerClose", flag(info.speakerClose)},
    });
}

// Turns the presenter's members into the form the list builder takes. It copies stateText as it
// finds it, so InitConfInfo has to fill in those texts first.
ConfViewData CConfDlg::MemberData(const ConfWindowInfo& info) {
    ConfViewData data;
    data.adminMenus = info.manager != 0;
    data.isManager = info.manager != 0;
    data.canOperate = info.canOperate != 0;
    for (const ConfMemberItem& item : info.members) {
        ConfViewMember m;
        m.memberId = item.jid;
        m.memberIndex = item.memberIndex;
        m.avatar = item.avatar;
        m.name = item.name;
        // A soft phone is given as type 0, while the other kinds keep their own number.
        m.memberType = item.kind == ConfMemberItem::kSoftPhone ? 0 : item.kind;
        m.callState = item.state == 1 ? 1 : 0;
        m.failure = item.stateText;
        m.canSpeak = item.speaking != 0;
        // Either sign is enough: a member marked offline can be called whatever the state, and so
        // can one in state 0.
        m.canCall = item.offline != 0 || item.state == 0;
        m.hasVideo = item.videoOn != 0;
        m.videoOpen = item.videoOpen != 0;
        m.mainVideo = item.isMainVideo != 0;
        data.members.push_back(std::move(m));
    }
    return data;
}

// Builds the menu for the commands that have a label. With items for one known and one unknown id,
// the menu has one entry; with no known id the result is empty and ShowMemberMenu opens nothing.
SStringW CConfDlg::MenuXml(const IConfView::MemberMenuRequest& request) {
    SStringW items;
    for (const MenuItemInfo& item : request.items) {
        const CString label = CommandLabel(item.id);
        if (label.IsEmpty()) continue;
        SStringW line;
        // The label is a translation and may hold "&" or "<", which would break the menu's XML if
        // not escaped. The id comes back as the command in WM_COMMAND.
        line.Format(u"<menuItem id=\"%d\">%s</menuItem>", item.id, XmlHelper::EscapeXml(label));
        items += line;
    }
    if (items.IsEmpty()) return SStringW();
    return u"<menuRoot ncskin=\"skin.menu.bk\"  iconSkin=\"skin.mv.top.update\" itemSkin=\"skin.menu.sel_skin\" "
           u"margin=\"5dp,9dp,5dp,11dp\" itemHeight=\"28dp\"  colorTextSel=\"#000000\" sepSkin=\"skin.menu.sep\" "
           u"textOffset=\"0dp\"  minWidth=\"128dp\" maxWidth=\"200dp\" iconPos=\"50dp,10dp\">" +
           items + u"</menuRoot>";
}

// ---- the page

void CConfDlg::Run(const CString& script) {
    if (script.IsEmpty()) return;
    if (!m_pageLoaded) {
        m_scriptQueue.push_back(script);
        return;
    }
    RunScript(script);
}

void CConfDlg::Call(const char16_t* function, bool flag) { Run(JsString::Call(function, {conf_window::ConfFlag(flag)})); }

void CConfDlg::RaiseFlag(int code, int value) { RaiseEvent(code, &value); }

// Any argument other than "on" or "off" raises nothing, so a malformed page event cannot switch
// the microphone, the speaker or the recording.
void CConfDlg::OnOnOff(const PageArgs& args, int code) {
    const SStringW text = PageEvents::Arg(args, 1);
    if (text == u"on") RaiseFlag(code, 1);
    else if (text == u"off") RaiseFlag(code, 0);
}

// Maps the page's event names to presenter events. It is called from the constructor, so the table
// is complete before a page can report anything.
void CConfDlg::BuildEvents() {
    Events()
        .On(u"OnPageLoaded", {}, [this](const PageArgs&) {
            KLOG_INFO(conf_window::kConfDlgTag, u"OnPageLoaded");
            // The flag is set before the queue is replayed, so a script issued from now on runs
            // directly. The queue is swapped into a local one, which keeps the loop valid if
            // m_scriptQueue changes meanwhile. kPageLoaded comes last, when the page has already
            // caught up with the earlier calls.
            m_pageLoaded = true;
            std::vector<CString> queued;
            queued.swap(m_scriptQueue);
            for (const CString& script : queued) RunScript(script);
            RaiseEvent(kPageLoaded, nullptr);
        })
        .On(u"OnClickHangup", {}, [this](const PageArgs&) { AskHangUp(); })
        .On(u"OnClickMute", {}, [this](const PageArgs& a) { OnOnOff(a, kSelfSpeak); })
        .On(u"OnClickSpeaker", {}, [this](const PageArgs& a) { OnOnOff(a, kSpeaker); })
        .On(u"OnClickRecord", {}, [this](const PageArgs& a) { OnOnOff(a, kRecord); })
        .Raise(u"OnMenuForbidAll", kMuteAll)
        .Raise(u"OnMenuSpeakAll", kUnmuteAll)
        .On(u"OnMenuStopConf", {}, [this](const PageArgs&) {
            Defer(kEndConfTimer, [this] {
                if (XQMessageBox::Show(m_hWnd, Scale(), conf_window::ConfTr(u"confirmCloseConf"), u"YesNo", SStringW()) == u"Yes")
                    RaiseEvent(kEndConfConfirmed, nullptr);
            });
        })
        .Raise(u"OnBtnConfAddMember", kAddMember)
        .On(u"OnShowConfMemberMenu", {1}, [this](const PageArgs& a) {
            CodeAndPath member{0, PageEvents::Arg(a, 1)};
            RaiseEvent(kMemberMenu, &member);
        })
        .Raise(u"OnBtnCallPhone", kVoiceToMobile)
        .Raise(u"OnBtnCallNetwork", kVoiceToLocal)
        .Raise(u"OpenConfGroup", kOpenGroup)
        .On(u"OnBtnClose", {}, [this](const PageArgs&) { Defer(kCloseTimer, [this] { RaiseEvent(kClose, nullptr); }); })
        .On(u"OpenLocalVideo", {}, [this](const PageArgs&) { RaiseFlag(kLocalVideo, 1); })
        .On(u"CloseLocalVideo", {}, [this](const PageArgs&) { RaiseFlag(kLocalVideo, 0); })
        .On(u"OpenScreenVideo", {}, [this](const PageArgs&) { OnOpenScreenVideo(); })
        .On(u"CloseScreenVideo", {}, [this](const PageArgs&) {
            // A default-built target is the request to stop, as with kMsgStopSharing. A start
            // carries a chosen target from OnChooserAnswer.
            ScreenShareTarget stop;
            RaiseEvent(kScreenShare, &stop);
        })
        .On(u"OnBtnOpenRemoteVideo", {1, 2}, [this](const PageArgs& a) {
            CodeAndPath video{PageEvents::Arg(a, 1) == u"open" ? 1 : 0, PageEvents::Arg(a, 2)};
            RaiseEvent(kRemoteVideo, &video);
        })
        .On(u"OnClickRemoteShare", {1}, [this](const PageArgs& a) {
            RaiseFlag(kRemoteShare, PageEvents::Arg(a, 1) == u"open" ? 1 : 0);
        })
        .On(u"OnVoiceRangeChange", {1}, [this](const PageArgs& a) {
            // The slider's value comes as text. Text that does not start with a number is read as
            // 0.
            double volume = std::strtod(StringHelper::CStringToUtf8(PageEvents::Arg(a, 1)).c_str(), nullptr);
            RaiseEvent(kVolume, &volume);
        });
}

// ---- questions

void CConfDlg::OnCloseRequest() { AskHangUp(); }

// Every way to leave ends here: the page's button, the frame's close button and the close request
// of the window. Nothing closes at this point; the answer only raises an event, and the presenter
// decides what follows.
void CConfDlg::AskHangUp() {
    Defer(kHangUpTimer, [this] {
        // A manager chooses between ending the conference for everybody (kEndConf) and leaving it
        // (kHangUp). Any other answer, such as closing the box, raises nothing and the conference
        // goes on.
        if (m_isManager) {
            const SStringW answer = XQMessageBox::ShowWithCheck(m_hWnd, Scale(), conf_window::ConfTr(u"selectFunction"), u"YesNo",
                                                                conf_window::ConfTr(u"managerHungUp"), conf_window::ConfTr(u"managerDelete"), SStringW());
            if (answer == u"Yes") RaiseEvent(kEndConf, nullptr);
            else if (answer == u"No") RaiseEvent(kHangUp, nullptr);
        } else if (XQMessageBox::Show(m_hWnd, Scale(), conf_window::ConfTr(u"confirmHungup"), u"YesNo", SStringW()) == u"Yes") {
            RaiseEvent(kHangUp, nullptr);
        }
    });
}

// Unlike the hang-up question this one has no neutral way out: "Yes" moves the voice to the local
// device, and any other answer hangs up.
void CConfDlg::PromptNetworkError() {
    Defer(kNetworkErrorTimer, [this] {
        if (XQMessageBox::Show(m_hWnd, Scale(), conf_window::ConfTr(u"confNetworkError"), u"YesNo", SStringW()) == u"Yes")
            RaiseEvent(kVoiceToLocal, nullptr);
        else
            RaiseEvent(kHangUp, nullptr);
    });
}

void CConfDlg::ShowConfEndError(int kind) {
    // The kind is kept in a member and read when the deferred step runs, so a later call before
    // that replaces it.
    m_endErrorKind = kind;
    Defer(kEndErrorTimer, [this] {
        static constexpr const char16_t* kKeys[] = {u"connectError", u"confAdminBusy", u"networkErrorAndTry",
                                                    u"unknownConfError"};
        // A kind outside 0 to 3 shows no box and raises no hang-up.
        if (m_endErrorKind < 0 || m_endErrorKind >= static_cast<int>(std::size(kKeys))) return;
        XQMessageBox::Show(m_hWnd, Scale(), conf_window::ConfTr(kKeys[m_endErrorKind]), u"Yes", SStringW());
        RaiseEvent(kHangUp, nullptr);
    });
}

// ---- the member menu

int CConfDlg::ShowMemberMenu(const IConfView::MemberMenuRequest& request) {
    // The window must be in the foreground when a popup menu opens, or Windows does not dismiss
    // the menu on a click elsewhere.
    if (GetNative()) GetNative()->Activate();
    if (request.items.empty()) return 0;
    // WM_COMMAND brings only the command id, so the member it is meant for is remembered here
    // until the choice arrives.
    m_menuMemberKey = request.memberKey;
    const SStringW xml = MenuXml(request);
    const int x = request.x, y = request.y;
    if (!xml.IsEmpty()) {
        // the menu's own loop runs from the message loop, not inside the presenter's call
        Defer(kMenuTimer, [this, xml, x, y] {
            SMenuEx menu;
            if (menu.LoadMenuXml(xml)) menu.TrackPopupMenu(0, x, y, m_hWnd, Scale());
        });
    }
    // This counts the requested items, including those that MenuXml left out for want of a label.
    return static_cast<int>(request.items.size());
}

// ---- the window

void CConfDlg::OnInitialised() {
    if (SWindow* caption = FindChildByName(u"confTitle"))
        caption->SubscribeEvent(EVT_CTXMENU, [this](EventArgs*) {
            RaiseEvent(kTitleMenu, nullptr);
            return true;
        });
    // From here on WM_SIZE may start the resize timer. The sizes reported while the window is
    // being built are not passed on.
    m_initialised = true;
    PageWindow<IConfView>::OnInitialised();
}

// Handles the frame's own buttons by name. False hands an unknown name back to the caller as not
// handled.
bool CConfDlg::OnCommand(const SStringW& name) {
    if (name == u"BtnConfClose") {
        AskHangUp();
    } else if (name == u"BtnConfMin") {
        ShowWindow(SW_MINIMIZE);
    } else if (name == u"BtnOpenRemoteShare") {
        RaiseFlag(kRemoteShare, 1);
    } else if (name == u"BtnCloseRemoteShare") {
        RaiseFlag(kRemoteShare, 0);
    } else {
        return false;
    }
    return true;
}

bool CConfDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (msg) {
    case WM_COMMAND:
        // The high word is 0 for a menu choice. Accelerators and most control notifications have
        // another value there and are left to others.
        if (((wParam >> 16) & 0xFFFF) != 0) return false;
        // Hanging up another member is confirmed first and so raised later; the other commands are
        // raised at once with the remembered member.
        if (const int command = static_cast<int>(wParam & 0xFFFF); command == kCmdHangUp) {
            Defer(kHangUpMemberTimer, [this] {
                if (XQMessageBox::Show(m_hWnd, Scale(), conf_window::ConfTr(u"confirmHungupUser"), u"YesNo", SStringW()) != u"Yes") return;
                CodeAndPath chosen{kCmdHangUp, m_menuMemberKey};
                RaiseEvent(kMenuCommand, &chosen);
            });
        } else {
            CodeAndPath chosen{command, m_menuMemberKey};
            RaiseEvent(kMenuCommand, &chosen);
        }
        return true;
    case kMsgChooserAnswer: OnChooserAnswer(lParam); return true;
    case kMsgStopSharing: {
        ScreenShareTarget stop;
        RaiseEvent(kScreenShare, &stop);
        return true;
    }
    case kMsgCombineShare: RaiseEvent(kShareToVideoWindow, nullptr); return true;
    case kMsgCloseViewer: RaiseFlag(kRemoteShare, 0); return true;
    // A drag sends many sizes. Each one restarts the timer, so kResized is raised once, kResizeMs
    // after the last of them. The message is still passed on, because the host has to lay out its
    // content.
    case WM_SIZE:
        // the host reports every size as restored: a maximised window asks nothing
        if (m_initialised && !(GetNative() && GetNative()->IsMaximized())) {
            ::KillTimer(m_hWnd, kResizeTimer);
            ::SetTimer(m_hWnd, kResizeTimer, kResizeMs, nullptr);
        }
        return false;
    case WM_TIMER:
        // Stopped on its first tick, since a window timer repeats until it is killed.
        if (wParam == kResizeTimer) {
            ::KillTimer(m_hWnd, kResizeTimer);
            RaiseEvent(kResized, nullptr);
            return true;
        }
        if (wParam == kRecordBlinkTimer) {
            if (SWindow* image = FindChildByName(u"ConfRecordImage")) image->SetVisible(!image->IsVisible());
            return true;
        }
        if (wParam == kShareBlinkTimer) {
            if (SWindow* button = FindChildByName(u"BtnOpenRemoteShare"))
                button->SetAttribute(u"skin", m_shareBlinkState ? conf_window::kFlagShareSkin : conf_window::kOpenShareSkin);
            m_shareBlinkState = !m_shareBlinkState;
            return true;
        }
        // Timers with other ids are not handled here and go on to the caller.
        return false;
    default: return false;
    }
}

// The three helper windows were created with this window's handle, so they go before the window
// itself does.
void CConfDlg::CloseView() {
    m_taskbarChooser.reset();
    m_drawArea.reset();
    m_screenVideo.reset();
    PageWindow<IConfView>::CloseView();
}

// The stored kind takes effect when OpenChooser next builds a chooser.
void CConfDlg::SetTheme(const ThemeData&, int kind) {
    // the conference window keeps its dark ground; the kind goes to the window chooser
    m_themeValue = kind;
}

void CConfDlg::ShowChild(const char16_t* name, bool show) {
    if (SWindow* child = FindChildByName(name)) child->SetVisible(show);
}

void CConfDlg::SetText(const char16_t* name, const CString& text) {
    if (SWindow* child = FindChildByName(name)) child->SetWindowText(text);
}

void CConfDlg::ActiveWindow() {
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

RECT CConfDlg::GetWindowRect() { return SHostWnd::GetWindowRect(); }

// ---- content

void CConfDlg::InitConfInfo(const ConfWindowInfo& source) {
    // A copy is needed because the members' texts are filled in below and the caller's data is
    // constant.
    ConfWindowInfo info = source;
    SetText(u"WindowTitle", info.title);
    // Number "8001" and password "1234" show as "8001 - 1234". Without a number the password
    // stands alone, with no dash.
    SetText(u"ConfNumber", info.confNumber.IsEmpty() ? info.confPsw : info.confNumber + u" - " + info.confPsw);
    // Decides which question AskHangUp puts, so a change of manager reaches that question only
    // through a new InitConfInfo.
    m_isManager = info.manager != 0;
    for (ConfMemberItem& item : info.members) {
        if (item.kind == ConfMemberItem::kSoftPhone) item.kindText = conf_window::ConfTr(u"network");
        else if (item.kind == ConfMemberItem::kMobile) item.kindText = conf_window::ConfTr(u"mobile");
        else if (item.kind == ConfMemberItem::kNumber) item.kindText.Empty();
        item.stateText = StateText(item.state);
    }
    // The second argument is 1 once a volume has been reported, so a list rebuilt in
    // mid-conference differs from the first one in that respect.
    const CString members = HtmlListBuilder::MakeConfMemberList(MemberData(info), m_volumesReported ? 1 : 0);
    Run(JsString::CallWithFragment(u"InitConfInfo", {ConfJson(info)}, members));
}

void CConfDlg::SetConfTime(const CString& text) {
    // During a network error the same label shows the error text. Without this check the next tick
    // of the clock would overwrite it.
    if (!m_pageLoaded || m_networkError) return;
    SetText(u"ConfTime", text);
}

void CConfDlg::ShowTips(int code) {
    const CString text = TipText(code);
    if (!text.IsEmpty()) Run(JsString::Call(u"ShowTostTips", {text}));
}

void CConfDlg::ShowOverMaxTips(int maximum) {
    Run(JsString::Call(u"ShowTostTips", {HtmlListBuilder::FillText(conf_window::ConfTr(u"overMaxNumber2"), {StringHelper::IntToCString(maximum)})}));
}

void CConfDlg::UpdateLocalVideoStatus(bool on) { Call(u"UpdateLocalVideoStatus", on); }
void CConfDlg::UpdateConfMuteStatus(bool muted) { Call(u"UpdateConfMuteStatus", muted); }
void CConfDlg::ShowCallMobileTips() { Run(u"ShowCallMobileTips()"); }
void CConfDlg::ShowLoading(bool on) { Call(u"ShowLoading", on); }

void CConfDlg::UpdateConfMemberVolume(const CString& member, const CString& volume) {
    m_volumesReported = true;
    Run(JsString::Call(u"UpdateConfMemberVolume", {member, volume}));
}

void CConfDlg::UpdateNetworkStatus(bool ok) {
    // When the network is back only the flag is cleared. The error text stays in the label until
    // the next SetConfTime replaces it.
    m_networkError = !ok;
    if (!ok) SetText(u"ConfTime", conf_window::ConfTr(u"networkError"));
    Call(u"UpdateNetworkStatus", ok);
}

// While recording, the blinking record image takes the place of the time image. WM_TIMER flips its
// visibility, so switching off also hides it explicitly, whichever half of the blink it was in.
void CConfDlg::UpdateConfRecordStatus(bool on) {
    if (on) {
        ShowChild(u"ConfTimeImage", false);
        ::KillTimer(m_hWnd, kRecordBlinkTimer);
        ::SetTimer(m_hWnd, kRecordBlinkTimer, kBlinkMs, nullptr);
    } else {
        ShowChild(u"ConfRecordImage", false);
        ShowChild(u"ConfTimeImage", true);
        ::KillTimer(m_hWnd, kRecordBlinkTimer);
    }
    Call(u"UpdateConfRecordStatus", on);
}

void CConfDlg::UpdateRemoteShareStatus(bool sharing, const CString& sharerName) {
    // Ends the blinking with the open skin showing. The state is left at true so that the first
    // tick of a later blink sets the flag skin, which is a visible change.
    auto steady = [this] {
        ::KillTimer(m_hWnd, kShareBlinkTimer);
        m_shareBlinkState = true;
        if (SWindow* button = FindChildByName(u"BtnOpenRemoteShare")) button->SetAttribute(u"skin", conf_window::kOpenShareSkin);
    };
    if (!sharing) {
        steady();
        ShowChild(u"ConfRemoteShareArea", false);
        return;
    }
    // The button blinks only to draw attention to a share that is not being watched. While it is
    // watched, the close button takes the open button's place.
    if (m_viewingRemoteShare) steady();
    else ::SetTimer(m_hWnd, kShareBlinkTimer, kBlinkMs, nullptr);
    ShowChild(u"BtnOpenRemoteShare", !m_viewingRemoteShare);
    ShowChild(u"BtnCloseRemoteShare", m_viewingRemoteShare);
    ShowChild(u"ConfRemoteShareArea", true);
    SetText(u"ConfRemoteShareTips", HtmlListBuilder::FillText(conf_window::ConfTr(u"SomeoneIsSharingNow"), {sharerName}));
}

// ---- screen sharing

void CConfDlg::OnOpenScreenVideo() {
    // A user who is watching another's share is asked before sharing. Whatever the answer, the
    // page's button is turned off until a target has been chosen.
    if (m_viewingRemoteShare) {
        Defer(kShareQuestionTimer, [this] {
            const SStringW answer = XQMessageBox::ShowWithCheck(m_hWnd, Scale(), conf_window::ConfTr(u"qrn_meet_sharingtips"), u"YesNo",
                                                                conf_window::ConfTr(u"qrn_meet_cancel"), conf_window::ConfTr(u"qrn_meet_continue"), SStringW());
            // Checked after the answer, because the box runs a message loop in which a chooser may
            // have been opened.
            if (answer == u"Yes" && !m_taskbarChooser) OpenChooser();
            UpdateScreenVideoStatus(false);
        });
        return;
    }
    if (m_taskbarChooser) m_taskbarChooser->Activate();
    else OpenChooser();
    // the page's button stays off until a target is chosen
    UpdateScreenVideoStatus(false);
}

// A chooser whose window could not be created is dropped at once, so a non-null pointer means that
// there is a window to activate.
void CConfDlg::OpenChooser() {
    m_taskbarChooser = std::make_unique<TaskbarListDlg>(m_hWnd, Scale(), m_themeValue);
    if (!m_taskbarChooser->m_hWnd) m_taskbarChooser.reset();
}

void CConfDlg::OnChooserAnswer(LPARAM lParam) {
    // The message carries a record in lParam, and TakeRecord makes this method its owner. The
    // record is therefore independent of the chooser, which is released below.
    std::unique_ptr<ChooserAnswer> answer = TakeRecord<ChooserAnswer>(lParam);
    if (!answer) return;
    m_shareTarget.chosen = answer->chosen;
    m_shareTarget.mode = 1;
    m_shareTarget.window = answer->window;
    m_taskbarChooser.reset();
    // The target stays in m_shareTarget after the event, since UpdateScreenVideoStatus reads it
    // later to draw the frame. A chosen value of 0 means that nothing was picked, and only the
    // page's button is reset.
    if (m_shareTarget.chosen != 0) RaiseEvent(kScreenShare, &m_shareTarget);
    else UpdateScreenVideoStatus(false);
}

// Called when sharing has really started or stopped. Turning it off removes the frame. Turning it
// on builds one if there is none yet and a target is known: mode 0 frames a rectangle, mode 1
// follows a window. The page is told in either case.
void CConfDlg::UpdateScreenVideoStatus(bool on) {
    if (!on) {
        m_drawArea.reset();
    } else if (!m_drawArea && m_shareTarget.chosen != 0) {
        if (m_shareTarget.mode == 0)
            m_drawArea = std::make_unique<DrawAreaDlg>(DrawAreaDlg::kModeArea, Scale(), LanguageIndex(), nullptr, m_hWnd,
                                                       m_shareTarget.left, m_shareTarget.top, m_shareTarget.right,
                                                       m_shareTarget.bottom);
        else if (m_shareTarget.mode == 1)
            m_drawArea = std::make_unique<DrawAreaDlg>(DrawAreaDlg::kModeWindow, Scale(), LanguageIndex(),
                                                       m_shareTarget.window, m_hWnd, 0, 0, 0, 0);
        // A frame without a window is released, so a later call can try again.
        if (m_drawArea && !m_drawArea->m_hWnd) m_drawArea.reset();
    }
    Call(u"UpdateScreenlVideoStatus", on);
}

void CConfDlg::ShowScreenVideo(bool show, const CString& name, HWND video) {
    if (!show) {
        m_screenVideo.reset();
        return;
    }
    // An open viewer is kept as it is and the new name and video window are not taken over; a new
    // name goes through UpdateScreenVideo.
    if (m_screenVideo) return;
    m_screenVideo = std::make_unique<ScreenVideoDlg>(Scale(), 1, name, video, m_hWnd);
    if (!m_screenVideo->m_hWnd) m_screenVideo.reset();
}

void CConfDlg::UpdateScreenVideo(const CString& name) {
    // Without an open viewer the name is dropped, as ShowScreenVideo gets its own when it opens
    // one.
    if (m_screenVideo) m_screenVideo->SetVideoName(name);
}

}  // namespace SOUI
