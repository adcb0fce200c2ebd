/*
 * Connects the settings page with its presenter: page events become typed settings events, and
 * settings, device lists, tips and themes go back as script calls. BuildEvents, run by the
 * constructor, registers the handlers. Those that open a dialog or box, or close the window, do so
 * from a timer, after the page's event has returned. Hot keys are handled here directly:
 * ModifyHotKey registers the key, marks a conflict on the page and raises the setting. InitSetInfo
 * keeps the language and version, which AskLanguage and AnswerEnvironment need later.
 */
#include "View/Set/SetDlg.h"

#include <json/json.h>

#include <filesystem>
#include <initializer_list>
#include <utility>

#include "Module/Service/HotKeyManager.h"
#include "Module/Service/IApp.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/XQMessageBox.h"
#include "View/Set/ThemeDlg.h"
#include "View/UICommon/FileDialogHelper.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/PageFragments.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

// The tag of this window's log lines.
constexpr const char* kSetDlgTag = "SetDlg";
constexpr const char16_t* kSetDlgCtx = u"SysSettingViewCtx";
// Used for the word-dialing conflict texts, which belong to the main window's context.
constexpr const char16_t* kMainCtx = u"MainWindowCtx";


// The page's names of the six switches, in SystemSetting order.
constexpr const char16_t* kSwitches[] = {u"OnSetAutoLogin", u"OnSetTopMost", u"OnSetMsgWindow",
                                         u"OnSetMsgSound",  u"OnSetCallAssistant", u"OnSetWordDialing"};

// The four hot keys: id, the page's name, its page functions, the event kind that stores it.
struct HotKeyPage {
    // The same ids as in HotKeyManager::kSystemHotKeys; RestoreHotKeys joins the two tables by
    // them.
    int id;
    // What the page sends as the first argument of OnModifyHotKey.
    const char16_t* name;
    // Called with true or false after each change, to set or clear the conflict mark.
    const char16_t* conflictFunction;
    // Called with the key's text; only RestoreHotKeys uses it, since after a change by the user
    // the page has the text already.
    const char16_t* valueFunction;
    // The first field of HotKeySetting. 0 and 1 are taken by the reminder switch and the return to
    // defaults.
    int kind;
};
// Names and ids must be unique here: ModifyHotKey stops at the first row with its id.
constexpr HotKeyPage kHotKeys[] = {
    {3001, u"HOTKEY_MSG", u"updateMsgHotKeyConflict", u"updateMsgHotKeyValue", 2},
    {3002, u"HOTKEY_SCREEN", u"updateScreenHotKeyConflict", u"updateScreenHotKeyValue", 3},
    {3003, u"HOTKEY_HUNGUP", u"updateHangupHotKeyConflict", u"updateHangupHotKeyValue", 4},
    {3004, u"HOTKEY_ANSWER", u"updateAnswerHotKeyConflict", u"updateAnswerHotKeyValue", 5},
};

// The low byte of a decimal text.
int ColorPart(const SStringW& text) { return static_cast<int>(StringHelper::CStringToInt64(text) & 0xFF); }

}  // namespace

const PageSpec CSetDlg::kSpec{
    .layout = u"LAYOUT:SysSettingWindowLayout", .pageName = u"set", .pageFile = u"set", .camera = true};

// Registers the handlers before a window or page exists.
CSetDlg::CSetDlg() : PageWindow<ISetView>(kSpec) { BuildEvents(); }

CSetDlg::~CSetDlg() = default;

SStringW CSetDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kSetDlgCtx); }

// ---- the page's events

void CSetDlg::BuildEvents() {
    // Event data are locals passed by pointer, so a receiver must copy what it keeps beyond
    // RaiseEvent.
    PageEvents& e = Events();
    e.Raise(u"OnPageLoaded", kPageLoaded)
        .On(u"OnSetSystem", {1, 2}, [this](const PageArgs& args) {
            const SStringW name = PageEvents::Arg(args, 1);
            // The index in kSwitches is the number of the setting, so the order of that table
            // matters, and the bound 6 must follow its length. An unknown name raises nothing.
            for (int which = 0; which < 6; ++which)
                if (name == kSwitches[which]) {
                    SystemSetting setting{which, PageEvents::Arg(args, 2) == u"true"};
                    RaiseEvent(kSystemSetting, &setting);
                    return;
                }
        })
        .On(u"OnHotKeyRemind", {1}, [this](const PageArgs& args) {
            // Kind 0 is the conflict reminder, stored as the text "1" or "0".
            HotKeySetting setting{0, PageEvents::Arg(args, 1) == u"true" ? u"1" : u"0"};
            RaiseEvent(kHotKeySetting, &setting);
        })
        .On(u"OnHotKeyDefault", {}, [this](const PageArgs&) {
            // Kind 1 carries no text: it only tells the presenter that the defaults were chosen.
            HotKeySetting setting{1, CString()};
            RaiseEvent(kHotKeySetting, &setting);
        })
        .On(u"OnClickSendEnter", {1}, [this](const PageArgs& args) {
            bool enter = PageEvents::Arg(args, 1) == u"true";
            RaiseEvent(kEnterSends, &enter);
        })
        .On(u"OnClickCloseChat", {1}, [this](const PageArgs& args) {
            // A mode and not a flag: "true" gives 1, anything else 2.
            int mode = PageEvents::Arg(args, 1) == u"true" ? 1 : 2;
            RaiseEvent(kCloseChatMode, &mode);
        })
        .On(u"OnClickCloseHide", {1}, [this](const PageArgs& args) {
            bool hide = PageEvents::Arg(args, 1) == u"true";
            RaiseEvent(kHideWhenClose, &hide);
        })
        .Raise(u"OnClickChangePsw", kResetPassword)
        .Raise(u"OnClickHelp", kHelp)
        .Raise(u"OnClickFeedback", kFeedback)
        .Raise(u"OnClickProblem", kCheckProblem)
        .Raise(u"OnClickVersion", kVersion)
        .Raise(u"OnClickManage", kManage)
        .On(u"OnModifyHotKey", {1, 2}, [this](const PageArgs& args) {
            const SStringW name = PageEvents::Arg(args, 1);
            // A name that is not in the table changes no key.
            for (const HotKeyPage& key : kHotKeys)
                if (name == key.name) ModifyHotKey(key.id, PageEvents::Arg(args, 2));
        })
        .On(u"OnRevoceryHotKey", {}, [this](const PageArgs&) { RestoreHotKeys(); })
        .On(u"OnChangeLanguage", {1}, [this](const PageArgs& args) {
            // Kept in a member because the question is asked from a timer, when the event's
            // arguments are gone.
            m_chosenLanguage = PageEvents::Arg(args, 1);
            Defer(kLanguageTimer, [this] { AskLanguage(); });
        })
        .On(u"OnOpenUrl", {1}, [](const PageArgs& args) {
            // web addresses only: a page may not start programs or open files
            const CString url = PageEvents::Arg(args, 1);
            if (!UrlHelper::IsWebUrl(url)) {
                // The log line leaves out the address itself.
                KLOG_WARN(kSetDlgTag, u"not opened: not a web address");
                return;
            }
            ShellExecuteW(nullptr, u"open", url, u"", nullptr, SW_SHOWNORMAL);
        })
        .RaiseText(u"OnMakeCallToNumber", kTestCall)
        .Raise(u"OnClickDeleteRecord", kDeleteRecords)
        .RaiseText(u"OnStateChange", kAutoAway)
        .On(u"OnBtnChangeSavePath", {}, [this](const PageArgs&) {
            // The folder dialog runs its own message loop, so it opens after the page's event has
            // returned. A cancelled dialog raises nothing.
            Defer(kSavePathTimer, [this] {
                CString folder;
                if (FileDialogHelper::SelectFolder(this, folder)) RaiseEvent(kSavePath, &folder);
            });
        })
        .Raise(u"OnBtnOpenSavePath", kOpenSavePath)
        .On(u"OnGetEnvironment", {2}, [this](const PageArgs& args) { AnswerEnvironment(PageEvents::Arg(args, 2)); })
        .RaiseText(u"OnVideoSelectChange", kVideoDevice)
        .RaiseText(u"OnAudioInputSelectChange", kAudioInput)
        .RaiseText(u"OnAudioOutputSelectChange", kAudioOutput)
        .On(u"OnAudioVideoChange", {}, [this](const PageArgs& args) {
            // The three devices travel in one event, in the order of the page's arguments.
            MediaDevices devices{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), PageEvents::Arg(args, 3)};
            RaiseEvent(kMediaDevices, &devices);
        })
        .On(u"OnBtnClose", {}, [this](const PageArgs&) { Defer(kCloseTimer, [this] { RaiseEvent(kClose, nullptr); }); })
        .RaiseText(u"OnFontSizeChange", kFontSize)
        .Raise(u"OnClickExit", kExit)
        .Raise(u"OnClickClearCache", kClearCache)
        .On(u"OnBtnSetImgTheme", {1}, [this](const PageArgs& args) {
            // Done before kTheme is raised, here and in the two other theme handlers, so the mark
            // is already clear when the presenter handles the new theme.
            ThemeMessageHandler::ClearThemeLoaded();
            ThemeChoice choice;
            choice.kind = ThemeChoice::kBuildin;
            choice.themeId = PageEvents::Arg(args, 1);
            RaiseEvent(kTheme, &choice);
        })
        .On(u"OnBtnAddImgTheme", {}, [this](const PageArgs&) {
            Defer(kPictureTimer, [this] {
                CString path;
                // Leaving here on a cancelled choice keeps the current theme and its loaded mark
                // as they are.
                if (!CThemeDlg::ChoosePicture(path)) return;
                ThemeMessageHandler::ClearThemeLoaded();
                ThemeChoice choice;
                choice.kind = ThemeChoice::kCustom;
                choice.imagePath = path;
                RaiseEvent(kTheme, &choice);
            });
        })
        .On(u"OnBtnSetColorTheme", {1, 2, 3}, [this](const PageArgs& args) {
            ThemeMessageHandler::ClearThemeLoaded();
            ThemeChoice choice;
            choice.kind = ThemeChoice::kColor;
            // The first part goes into the lowest byte: 255, 128, 0 gives 255 + 128 * 256 = 33023.
            // ColorPart keeps the low 8 bits, so a part cannot spill into the next one; 300 counts
            // as 44.
            choice.color = ColorPart(PageEvents::Arg(args, 1)) + ColorPart(PageEvents::Arg(args, 2)) * 256 +
                           ColorPart(PageEvents::Arg(args, 3)) * 65536;
            RaiseEvent(kTheme, &choice);
        });
    // the terminal manager's server page asks for the environment, and for nothing else
    e.AllowFrame(kTerminateFrame, {u"OnGetEnvironment"});
}

void CSetDlg::AskLanguage() {
    // Nothing has been chosen, so there is nothing to ask.
    if (m_chosenLanguage.IsEmpty()) return;
    // Any answer but "Yes", closing the box included, counts as no.
    if (XQMessageBox::Show(m_hWnd, Scale(), Tr(u"changeLanguageTips"), u"YesNo", SStringW()) != u"Yes") {
        // the page's selector goes back
        RunScript(JsString::Call(u"UpdateLanguageSet", {m_language}));
        return;
    }
    // Only "EN" and "TW" pass unchanged; every other value becomes "CN", so the presenter gets one
    // of three.
    CString language = m_chosenLanguage == u"EN" || m_chosenLanguage == u"TW" ? m_chosenLanguage : CString(u"CN");
    RaiseEvent(kLanguage, &language);
}

void CSetDlg::AnswerEnvironment(const SStringW& callbackId) {
    Json::Value environment(Json::objectValue);
    // The version comes from InitSetInfo and is empty until that has run.
    environment["version"] = StringHelper::CStringToUtf8(m_version);
    environment["clientType"] = "tnWindows";
    environment["apiList"] = "";
    const CString reply = StringHelper::Utf8ToCString(JsonHelper::WriteCompact(environment).c_str());
    // The answer runs in the terminal manager's frame, not in the main page. The JSON goes in as
    // one string argument, and the frame's own callback id goes back with it so that it can match
    // the answer to its request.
    RunScriptInFrame(kTerminateFrame, JsString::Call(u"exeCallback", {reply, callbackId}));
}

// ---- hot keys

void CSetDlg::ModifyHotKey(int id, const CString& keyText) {
    // An empty text changes nothing. To remove a key the page has to send some text that is not a
    // complete key.
    if (keyText.IsEmpty()) return;
    CString text = keyText;
    // An incomplete combination is replaced by the translated "none", and that text is also what
    // gets stored.
    if (!HotKeyManager::IsCompleteText(text)) text = Tr(u"none");
    HotKeyManager* keys = HotKeyManager::Instance();
    int modifiers = 0;
    int key = 0;
    // Used here from text to key: it fills `modifiers` and `key`, which Modify then registers.
    // Both start at 0 in case the text names no key.
    keys->KeyToText(text, modifiers, key);
    const BOOL ok = keys->Modify(id, modifiers, key);
    if (!ok) ShowSetTips(kTipHotKeyConflict);
    for (const HotKeyPage& page : kHotKeys) {
        if (page.id != id) continue;
        // Sent on success too, with false, so that the mark of an earlier conflict goes away.
        RunScript(JsString::Call(page.conflictFunction, {JsString::Bool(!ok)}));
        // Raised whether or not the key could be registered, so the stored text stays the same as
        // the one the page shows.
        HotKeySetting setting{page.kind, text};
        RaiseEvent(kHotKeySetting, &setting);
        return;
    }
}

void CSetDlg::RestoreHotKeys() {
    // ModifyHotKey reports only conflicts to the page, so the default texts are shown here first.
    for (const HotKeyPage& page : kHotKeys)
        for (const HotKeyManager::SystemHotKey& key : HotKeyManager::kSystemHotKeys)
            if (key.id == page.id) RunScript(JsString::Call(page.valueFunction, {key.defaultText}));
    // Runs over the manager's whole table. An id without a row in kHotKeys is registered again but
    // raises no setting.
    for (const HotKeyManager::SystemHotKey& key : HotKeyManager::kSystemHotKeys) ModifyHotKey(key.id, key.defaultText);
    RunScript(JsString::Call(u"updateSendMsgHotkey", {u"true"}));
    // Sending with Enter is part of the defaults: the page is told first, then the setting is
    // raised.
    bool enter = true;
    RaiseEvent(kEnterSends, &enter);
}

// ---- the page's calls

void CSetDlg::InitSetInfo(SetInfo info) {
    // Kept for later: the language to put the selector back, the version for the terminal
    // manager's question.
    m_language = info.language;
    m_version = info.version;
    // TextObject takes texts, so the number is formatted first.
    CString fontSize;
    fontSize.Format(u"%d", info.fontSize);
    // Every value is a text, the switches included. "versionNew" carries isLatest, and an empty
    // "cacheSize" stands for a size of 0.
    const CString json = JsonHelper::TextObject({
        {"autoLogin", JsString::Bool(info.autoLogin)},
        {"topMost", JsString::Bool(info.topMost)},
        {"msgWindow", JsString::Bool(info.msgWindow)},
        {"msgSound", JsString::Bool(info.msgSound)},
        {"fontSize", fontSize},
        {"hotKeyHangup", info.hotKeyHangup},
        {"hotKeyAnswer", info.hotKeyAnswer},
        {"hotKeyHangupConflict", JsString::Bool(info.hotKeyHangupConflict)},
        {"hotKeyAnswerConflict", JsString::Bool(info.hotKeyAnswerConflict)},
        {"hotKeyMsg", info.hotKeyMsg},
        {"hotKeyScreen", info.hotKeyScreen},
        {"hotKeyRemind", JsString::Bool(info.hotKeyRemind)},
        {"hotKeyMsgConflict", JsString::Bool(info.hotKeyMsgConflict)},
        {"hotKeyScreenConflict", JsString::Bool(info.hotKeyScreenConflict)},
        {"enterSendMsg", JsString::Bool(info.enterSendMsg)},
        {"CloseChatWindowMode", JsString::Bool(info.closeChatWindowMode)},
        {"hideWhenClose", JsString::Bool(info.hideWhenClose)},
        {"version", info.version},
        {"language", info.language},
        {"versionNew", JsString::Bool(info.isLatest)},
        {"stateValue", info.autoAwayTime},
        {"callAssistantEnable", JsString::Bool(info.callAssistantEnable)},
        {"callAssistantOpen", JsString::Bool(info.callAssistantOpen)},
        {"wordDialing", JsString::Bool(info.wordDialing)},
        {"account", info.account},
        {"cacheSize", info.cacheSize ? HtmlHelper::FormatFileSize(info.cacheSize) : CString()},
    });
    RunScript(JsString::Call(u"InitSetInfo", {json}));
    // One object with three lists of names: {"input": [...], "output": [...], "video": [...]}.
    Json::Value devices(Json::objectValue);
    // The pairs hold pointers to the lists in `info`, which saves copying them.
    for (const auto& [name, list] : {std::pair{"input", &info.audioInputs}, std::pair{"output", &info.audioOutputs},
                                     std::pair{"video", &info.cameras}}) {
        // The empty array is assigned before the loop, so a kind without devices arrives as [] and
        // is not left out.
        Json::Value& names = devices[name] = Json::Value(Json::arrayValue);
        for (const CString& device : *list) names.append(StringHelper::CStringToUtf8(device));
    }
    RunScript(JsString::Call(u"InitDeviceList", {StringHelper::Utf8ToCString(JsonHelper::WriteCompact(devices).c_str())}));
    // The devices in use follow the lists that contain them.
    RunScript(JsString::Call(u"InitAudioVideoInfo", {info.audioInputDevice, info.audioOutputDevice, info.videoDevice}));
    RunScript(JsString::Call(u"InitDefaultSavePath", {info.defaultSavePath}));
}

void CSetDlg::ShowSetTips(int code) {
    SStringW text;
    switch (code) {
        case kTipComplete: text = Tr(u"completeCheck"); break;
        case kTipHotKeyConflict: text = Tr(u"hotkeyConflict"); break;
        case kTipCheckError: text = Tr(u"checkProblemError"); break;
        // This text lives in the main window's context, so Tr would look in the wrong place.
        case kTipWordDialing: text = UIApplication::TranslateOrKey(u"strokecallconfict", kMainCtx); break;
        case kTipCallAssistant: text = Tr(u"callAssistantOpen"); break;
        // An unknown code shows nothing.
        default: return;
    }
    if (!text.IsEmpty()) RunScript(JsString::Call(u"showToastMsg", {text}));
}

void CSetDlg::ShowCallTips(int code) {
    static constexpr const char16_t* kTips[] = {u"callNumberIsNull", u"networkError", u"noCallYourself", u"isCalling",
                                                u"audioDeviceError", u"callFail", u"callAssistant"};
    // The code is the index into kTips, 0 to 6, so 7 must follow the table's length. Code 1 shows
    // "networkError".
    if (code < 0 || code >= 7) return;
    const SStringW text = Tr(kTips[code]);
    if (!text.IsEmpty()) RunScript(JsString::Call(u"showToastMsg", {text}));
}

void CSetDlg::ActiveWindow() {
    // Does nothing before the window exists. SW_RESTORE brings it back from the taskbar before it
    // is activated.
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

void CSetDlg::InitAboutUs(const CString& url) { RunScript(JsString::Call(u"InitAboutUs", {url})); }

void CSetDlg::UpdateTerminateManager(const CString& url) {
    // only a web page goes into the frame; the binding there is its origin's alone
    if (!HtmlListBuilder::IsPageAddress(url)) {
        KLOG_WARN(kSetDlgTag, u"terminal manager page refused");
        return;
    }
    // Comes before the page is told the address, so that the frame's binding is set up when the
    // address loads. Without a web view this step is skipped.
    if (WebView()) WebView()->TrustFrameUrl(kTerminateFrame, url);
    RunScript(JsString::Call(u"UpdateTerminateManager", {url}));
}

void CSetDlg::CloseVideo() { RunScript(u"CloseVideo()"); }

void CSetDlg::InitThemeList(const std::vector<ThemeImage>& themes) {
    // the previews, named from the program folder as the list's pictures are
    const std::filesystem::path program(StringHelper::CStringToUtf8(GetAppPaths().programFolder));
    std::vector<ThemeImageItem> items;
    for (const ThemeImage& theme : themes) {
        // lexically_relative compares the paths as text and does not touch the disk: under C:\App,
        // C:\App\theme\a.png becomes theme\a.png.
        const std::filesystem::path relative =
            std::filesystem::path(StringHelper::CStringToUtf8(theme.previewPath)).lexically_relative(program);
        // The result is empty when no relative path exists, for example on another drive; such a
        // theme is left out of the list.
        if (relative.empty()) continue;
        // The id fills the first two fields, so it also stands where the list has a second text.
        items.push_back({theme.themeId, theme.themeId, StringHelper::Utf8ToCString(relative.string().c_str())});
    }
    RunScript(JsString::CallWithFragment(u"InitThemeList", {}, HtmlListBuilder::MakeThemeList(items)));
}

void CSetDlg::InitCacheSize(std::uint64_t size) {
    // A size of 0 sends nothing, and the page keeps what it shows.
    if (size == 0) return;
    RunScript(JsString::Call(u"InitCacheSize", {HtmlHelper::FormatFileSize(size)}));
}

// ---- boxes

void CSetDlg::ShowSetMessageBox(const SetMessageBox& box) {
    // 21 and 22 ask before something is deleted, 23 goes ahead without a box, 24 only informs;
    // other codes do nothing.
    switch (box.code) {
        case 21:
        case 22: {
            // The two questions differ only in their text and in the event a "Yes" raises.
            const int confirmed = box.code == 21 ? kDeleteRecordsConfirmed : kClearCacheConfirmed;
            const char16_t* key = box.code == 21 ? u"confirmDeleteRecord" : u"confirmClearCache";
            // Both values are captured by copy because `box` may be gone when the timer runs;
            // `key` points to a string literal and stays valid.
            Defer(kConfirmTimer, [this, confirmed, key] {
                if (XQMessageBox::Show(m_hWnd, Scale(), Tr(key), u"YesNo", SStringW()) == u"Yes") RaiseEvent(confirmed, nullptr);
            });
            break;
        }
        // Raised at once, inside this call, without a timer.
        case 23: RaiseEvent(kCheckProblemConfirmed, nullptr); break;
        case 24:
            Defer(kConfirmTimer, [this] {
                // A plain notice with an "Ok" button, whose answer is not looked at.
                XQMessageBox::Show(m_hWnd, Scale(), UIApplication::TranslateOrKey(u"strokecallconfict", kMainCtx), u"Ok",
                                   UIApplication::TranslateOrKey(u"strokecallconfictTitle", kMainCtx));
            });
            break;
        default: break;
    }
}

void CSetDlg::ShowProgress(int code, const char16_t* textKey, int state, double progress, bool cancellable) {
    // The first and the last report open and close the box; any state other than kBegin and kEnd
    // is an update.
    const ProgressBox::Step step = state == kBegin ? ProgressBox::kOpen : state == kEnd ? ProgressBox::kClose : ProgressBox::kUpdate;
    // `progress` is a fraction: 0.5 becomes 50. The cast cuts and does not round, so 0.999 shows
    // as 99 and 100 appears only at the full 1.0.
    Progress().Report(step, code, CString(), static_cast<int>(progress * 100), Tr(textKey), cancellable);
}

// Clearing has signed off from the server and deletes the messages when its box opens: it runs to its end.
void CSetDlg::ShowClearProgress(int state, double progress) {
    ShowProgress(kClearBox, u"clearingData", state, progress, false);
}

void CSetDlg::ShowCheckProgress(int state, double progress) {
    // This box can be cancelled; its cancel arrives in OnProgressCancelled with kCheckBox.
    ShowProgress(kCheckBox, u"checkingProblem", state, progress, true);
}

void CSetDlg::OnProgressCancelled(int code, const CString&) {
    // The code tells which box was cancelled. The clearing box is opened without a cancel, so the
    // check is the one case to pass on.
    if (code == kCheckBox) RaiseEvent(kCheckProblemCancelled, nullptr);
}

}  // namespace SOUI
