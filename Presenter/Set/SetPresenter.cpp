/*
 * Runs the settings window: fills its page from the stored settings and the modules, and stores
 * and applies each change the page raises. Show makes the single presenter, whose constructor
 * connects the signals and creates the view; the page's load event then leads to LoadSettings, and
 * later events pass through OnViewEvent to the Apply, Open and Handle methods. Server replies
 * arrive later in the On... methods, which check the reply before they use it. The presenter
 * deletes itself on the close event and on sign-out, so no member may be touched after either.
 */
#include "Presenter/Set/SetPresenter.h"

#include <json/json.h>

#include <algorithm>
#include <climits>

#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/HotKeyManager.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/UserSessionRecords.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/File/IFileCtrl.h"
#include "Presenter/Base/CallHistory.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Chat/ChatIm.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Base/ClientPages.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Main/MainWindows.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/JsonHelper.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"

namespace {

constexpr const char* kSetTag = "SetPresenter";

SetPresenter* g_setPresenter = nullptr;

// The properties of the reset-password and terminal-manager pages.
CString ResetPasswordProperties(const CString& account) {
    // Built as JSON rather than pasted together, so a quote or backslash in the account is
    // escaped.
    Json::Value properties(Json::objectValue);
    properties["service"] = "sms.utils";
    properties["actionKey"] = "showResetPwdPage";
    properties["searchKey"] = StringHelper::CStringToUtf8(account);
    return StringHelper::Utf8ToCString(JsonHelper::WriteCompact(properties).c_str());
}
constexpr const char16_t* kTerminateManagerProperties = u"{\"service\":\"ext.client\",\"actionKey\":\"online\"}";

// The identity of a "client.oauth.userIdentify" reply; empty when the reply has none.
CString IdentityOf(const void* data) {
    // Looks at the first property only, which is enough because both requests ask for this one
    // key. The data has to be the reply of GetSystemProperty.
    const auto* reply = static_cast<const SystemPropertyReply*>(data);
    if (!reply || reply->properties.empty() || reply->properties.front().first != SetPresenter::kIdentifyKey) return CString();
    return reply->properties.front().second;
}

// A web address the desktop's browser may open.
void OpenInBrowser(const CString& url) {
    // ShellExecuteW would open a file or start a program just as readily as a page, so anything
    // but a web address stops here. The log leaves the address out.
    if (!UrlHelper::IsWebUrl(url)) {
        KLOG_WARN(kSetTag, u"not opened: not a web address");
        return;
    }
    ShellExecuteW(nullptr, u"open", url, u"", nullptr, SW_SHOWNORMAL);
}

// True when the stored value equals the given one; without a file the fallback is compared
// instead. Flag(user, kPlayImSound, 1, 1) is therefore true with no file, and Flag(user,
// kAutoLogin, 0, 1) false.
bool Flag(IniSettings* file, const char16_t* key, int fallback, int equals) {
    return (file ? file->GetInt(key, fallback) : fallback) == equals;
}

// Clamped before narrowing: "3000000000" gives 2147483647, where a plain cast would turn it into
// -1294967296.
int IntOf(const CString& text) {
    const std::int64_t value = StringHelper::CStringToInt64(text);
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// Without a user's file the value is dropped silently; WriteText does the same.
void WriteInt(const char16_t* key, int value) {
    if (IniSettings* user = GetUserConfig()) user->SetInt(key, value);
}
void WriteText(const char16_t* key, const CString& value) {
    if (IniSettings* user = GetUserConfig()) user->SetString(key, value);
}

}  // namespace

// ---- the singleton

void SetPresenter::Show() {
    if (g_setPresenter) {
        if (g_setPresenter->m_view) g_setPresenter->m_view->ActiveWindow();
        return;
    }
    auto* presenter = new (std::nothrow) SetPresenter;
    // A constructor that got no view leaves an object that can do nothing. Deleting it also clears
    // g_setPresenter, so the next Show tries again instead of finding a presenter without a
    // window.
    if (presenter && !presenter->m_view) delete presenter;
}

SetPresenter* SetPresenter::Instance() { return g_setPresenter; }

// Does nothing when there is no presenter. A pointer obtained earlier from Instance dangles
// afterwards.
void SetPresenter::Close() { delete g_setPresenter; }

SetPresenter::SetPresenter() {
    // Set first, so a Show reached while construction is still under way finds this presenter and
    // makes no second one.
    g_setPresenter = this;
    m_view = NewView<ISetView>();
    if (!m_view) {
        KLOG_ERROR(kSetTag, u"no settings window");
        return;
    }
    // Any of these modules may be absent, so each pointer is tested before use.
    m_session = GetModule<ICtrl_UserSession>();
    m_notify = GetModule<ICtrl_Notify>();
    m_update = GetModule<ICtrl_Update>();
    m_external = GetModule<ICtrl_ExternalService>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_config = GetModule<IConfigCtrl>();
    m_files = GetModule<IFileCtrl>();
    m_calls = GetModule<ICtrl_Call>();
    // Connected before CreateView, so a signal raised while the window is being made is not lost.
    m_view->ReadySignal.Connect(this, &SetPresenter::OnViewReady);
    m_view->EventSignal.Connect(this, &SetPresenter::OnViewEvent);
    if (m_session) m_session->LogoutSignal.Connect(this, &SetPresenter::OnLoggedOut);
    if (m_update) m_update->VersionChanged.Connect(this, &SetPresenter::OnVersionChanged);
    if (m_files) m_files->Progress.Connect(this, &SetPresenter::OnUploadProgress);
    if (m_calls) m_calls->CallEvent.Connect(this, &SetPresenter::OnCallEvent);
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
    // Paired with Remove in the destructor; the contexts of the requests sent to the server are
    // stamped through the same set.
    LivePresenterSet::Add(this);
}

SetPresenter::~SetPresenter() {
    // Cleared before the rest is taken down, so Instance gives null to anything that runs during
    // the teardown.
    if (g_setPresenter == this) g_setPresenter = nullptr;
    // The stored pointer is used only while the registry still gives the same module. One that has
    // ended or been replaced is left alone, since a Disconnect on it would touch freed memory. The
    // three checks below follow the same rule.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &SetPresenter::OnLoggedOut);
    if (m_update && GetExistingModule<ICtrl_Update>() == m_update)
        m_update->VersionChanged.Disconnect(this, &SetPresenter::OnVersionChanged);
    if (m_files && GetExistingModule<IFileCtrl>() == m_files)
        m_files->Progress.Disconnect(this, &SetPresenter::OnUploadProgress);
    if (m_calls && GetExistingModule<ICtrl_Call>() == m_calls)
        m_calls->CallEvent.Disconnect(this, &SetPresenter::OnCallEvent);
    if (m_view) {
        // Disconnected before CloseView, so an event raised by the closing window cannot come back
        // and delete this presenter a second time.
        m_view->ReadySignal.Disconnect(this, &SetPresenter::OnViewReady);
        m_view->EventSignal.Disconnect(this, &SetPresenter::OnViewEvent);
        m_view->CloseView();
        m_view = nullptr;
    }
    LivePresenterSet::Remove(this);
}

void SetPresenter::OnViewReady() { ApplyThemeToView(m_view); }

// Runs inside the emission of LogoutSignal, so the destructor disconnects from a signal that is
// still being raised.
void SetPresenter::OnLoggedOut(int) { delete this; }

// Refills the whole page, since the version texts are part of the one SetInfo record.
void SetPresenter::OnVersionChanged(const VersionInfo*) { LoadSettings(); }

void SetPresenter::OnCallEvent(const CallInfo& call) {
    // the page lets the camera go when a call starts
    if (m_view && (call.event == 0 || call.event == 1)) m_view->CloseVideo();
}

// ---- the record

SetInfo SetPresenter::ReadSetInfo() {
    // Either file can be null, for instance before a user's file exists; each read below then
    // takes the default it names.
    IniSettings* user = GetUserConfig();
    IniSettings* common = GetPublicConfig();
    const CurrentUserInfo me = CurrentUserOrEmpty();
    SetInfo info;
    info.autoLogin = Flag(user, kAutoLogin, 0, 1);
    info.topMost = Flag(user, kTopMost, 0, 1);
    ICtrl_Notify* notify = GetModule<ICtrl_Notify>();
    // Type 3 is the message window switched on; ApplySystemSetting sets 3 or 2 to match.
    info.msgWindow = notify && notify->GetDefaultType() == 3;
    info.msgSound = Flag(user, kPlayImSound, 1, 1);
    info.callAssistantEnable = true;
    info.callAssistantOpen = Flag(common, kCallAssistant, 0, 1);
    // Only a stored 0 means off. A stored 2 would read as on here, while for topMost, which wants
    // exactly 1, it would read as off.
    info.wordDialing = !Flag(user, kStrokeWord, 1, 0);
    info.fontSize = user ? user->GetInt(kFontSize, 10) : 10;
    info.language = common ? common->GetString(kLanguage, u"CN") : CString(u"CN");
    info.account = me.typedAccount;
    // The two arrays run parallel to HotKeyManager::kSystemHotKeys: message, screenshot, hang up,
    // answer. A change of order in one place has to be made in all three, or a text lands in the
    // wrong field.
    CString* texts[] = {&info.hotKeyMsg, &info.hotKeyScreen, &info.hotKeyHangup, &info.hotKeyAnswer};
    bool* conflicts[] = {&info.hotKeyMsgConflict, &info.hotKeyScreenConflict, &info.hotKeyHangupConflict,
                         &info.hotKeyAnswerConflict};
    const std::vector<HotKeyManager::Entry>& entries = HotKeyManager::Instance()->Entries();
    for (int i = 0; i < 4; ++i) {
        const HotKeyManager::SystemHotKey& key = HotKeyManager::kSystemHotKeys[i];
        *texts[i] = user ? user->GetString(key.setting, key.defaultText) : CString(key.defaultText);
        // Matched by id, not by position. A key without an entry keeps its conflict flag false; an
        // entry whose registered is 0 sets it.
        for (const HotKeyManager::Entry& entry : entries)
            if (entry.id == key.id) {
                *conflicts[i] = entry.registered == 0;
                break;
            }
    }
    info.hotKeyRemind = Flag(user, HotKeyManager::kConflictTipSetting, 1, 1);
    // Stored the other way round: 1 means that Enter does not send, so a missing value shows the
    // switch on. kCloseAction for hideWhenClose is inverted too, and OnViewEvent writes both with
    // the same inversion.
    info.enterSendMsg = !Flag(user, kEnterAction, 0, 1);
    // The stored modes are 1 and 2; 2, also the default, shows as true.
    info.closeChatWindowMode = Flag(user, kAlwaysCloseAll, 2, 2);
    info.hideWhenClose = !Flag(user, kCloseAction, 0, 1);
    ICtrl_Update* update = GetModule<ICtrl_Update>();
    const bool newer = update && update->HasNewVersion();
    info.isLatest = !newer;
    // Without version details both texts stay empty; newVersion is filled only when there is a
    // newer one.
    if (const VersionInfo* version = update ? update->GetVersionInfo() : nullptr) {
        info.version = version->localVersion;
        if (newer) info.newVersion = version->serverVersion;
    }
    info.autoAwayTime.Format(u"%d", user ? user->GetInt(kAutoAwayTime, 5) : 5);
    info.defaultSavePath = user ? user->GetString(kSavePath, CString()) : CString();
    // An empty setting shows the user's receive folder. OpenSavePath falls back in the same way,
    // so the folder it opens is the one shown.
    if (info.defaultSavePath.IsEmpty()) info.defaultSavePath = me.fileRecvFolder;
    info.audioInputDevice = user ? user->GetString(kAudioInput, CString()) : CString();
    info.audioOutputDevice = user ? user->GetString(kAudioOutput, CString()) : CString();
    info.videoDevice = user ? user->GetString(kVideoDevice, CString()) : CString();
    if (ICtrl_Call* calls = GetModule<ICtrl_Call>()) {
        ICtrl_Call::MediaDeviceLists lists = calls->GetMediaDevices();
        info.audioInputs = std::move(lists.inputs);
        info.audioOutputs = std::move(lists.outputs);
        info.cameras = std::move(lists.cameras);
    }
    return info;
}

// Runs on page load, on a version change, after a new save path and after the hot keys are reset.
// Each run repeats the server requests as well as refilling the page, and without a connection it
// shows the network tip each time.
void SetPresenter::LoadSettings() {
    if (!m_view) return;
    const SetInfo info = ReadSetInfo();
    // ReadSetInfo leaves cacheSize at 0; the size is handled apart from the record.
    StartCacheSize();
    if (m_config)
        m_config->RequestGeneralConfig({kAboutUsKey}, PresenterCompletion(this, &SetPresenter::OnAboutUs),
                                       LivePresenterSet::Stamp(new AsyContext, this));
    RequestTerminateManagerPage();
    m_view->InitSetInfo(info);
    SendThemeList();
}

void SetPresenter::SendThemeList() {
    m_theme = ThemePresenter::GetInstance();
    // Uses m_view without a test, because LoadSettings has made it before the call.
    m_view->InitThemeList(m_theme->GetBuildinThemes());
}

void SetPresenter::OnAboutUs(AsyContext*, void* data) {
    const auto* reply = static_cast<const PropertyListReply*>(data);
    // After a failed or empty reply the page is simply not told. The view is tested too, because
    // the reply comes later than the request.
    if (!reply || reply->code != 0 || reply->properties.empty() || !m_view) return;
    CString url = reply->properties.front().second;
    if (url.IsEmpty()) return;
    CommonCall::SetUrlLanguage(url);
    m_view->InitAboutUs(url);
}

// ---- the page's events

void SetPresenter::OnViewEvent(int code, void* argument) {
    if (!m_view) return;
    // Cast ahead of the switch for the events that carry a CString. For other codes this pointer
    // has the wrong type and must not be read; those cases cast the argument themselves.
    const auto* text = static_cast<const CString*>(argument);
    switch (code) {
        case ISetView::kPageLoaded: LoadSettings(); break;
        // Returns at once, since the object is gone after the delete.
        case ISetView::kClose: delete this; return;
        case ISetView::kSystemSetting:
            if (argument) ApplySystemSetting(*static_cast<const SystemSetting*>(argument));
            break;
        case ISetView::kHotKeySetting:
            if (argument) ApplyHotKeySetting(*static_cast<const HotKeySetting*>(argument));
            break;
        case ISetView::kEnterSends:
            if (!argument) break;
            // The setting is inverted: true from the page is stored as 0. An open chat then
            // reloads it, so the change takes effect without a restart.
            WriteInt(kEnterAction, *static_cast<const bool*>(argument) ? 0 : 1);
            if (ChatPresenter* chat = ChatPresenter::Instance())
                if (chat->GetIm()) chat->GetIm()->ReloadEnterAction();
            break;
        case ISetView::kHideWhenClose:
            if (argument) WriteInt(kCloseAction, *static_cast<const bool*>(argument) ? 0 : 1);
            break;
        case ISetView::kResetPassword: OpenResetPasswordPage(); break;
        case ISetView::kHelp: OpenHelpPage(); break;
        case ISetView::kFeedback: ChatPresenter::OpenChatSession(CommonCall::GetCustomerServiceJid()); break;
        // Nothing is done yet: the box asks first, and consent comes back as
        // kCheckProblemConfirmed. Boxes 21 and 22 lead in the same way to kDeleteRecordsConfirmed
        // and kClearCacheConfirmed.
        case ISetView::kCheckProblem: m_view->ShowSetMessageBox({23, CString()}); break;
        case ISetView::kVersion:
            // Put off by a timer, so the update window opens after this event has returned to the
            // page and not inside it.
            m_updateTimer.Restart(1, TimerDelegate(this, &SetPresenter::OnUpdateTimer));
            break;
        case ISetView::kLanguage:
            if (text) ChangeLanguage(*text);
            return;  // signed out: the presenter is gone
        case ISetView::kFontSize:
            if (!text) break;
            // The size arrives as text and is stored as a number: "12" becomes 12.
            WriteInt(kFontSize, IntOf(*text));
            if (ChatPresenter* chat = ChatPresenter::Instance())
                if (chat->GetIm()) chat->GetIm()->ReloadFontSize();
            break;
        case ISetView::kTestCall:
            if (text) MainPresenter::CallNumberNoName(*text);
            break;
        case ISetView::kDeleteRecords: m_view->ShowSetMessageBox({21, CString()}); break;
        case ISetView::kDeleteRecordsConfirmed: HandleConfirmDeleteRecord(); break;
        case ISetView::kClearCacheConfirmed: HandleConfirmClearCache(); break;
        case ISetView::kManage: OpenLoginLink(); break;
        case ISetView::kAutoAway:
            if (text) WriteInt(kAutoAwayTime, IntOf(*text));
            break;
        case ISetView::kSavePath:
            if (!text) break;
            WriteText(kSavePath, *text);
            // Reloaded because an empty path is shown as the receive folder, which the page cannot
            // work out by itself.
            LoadSettings();
            break;
        case ISetView::kCloseChatMode:
            // Stores the page's 1 or 2 as it is; ReadSetInfo compares it with 2.
            if (argument) WriteInt(kAlwaysCloseAll, *static_cast<const int*>(argument));
            break;
        case ISetView::kCheckProblemConfirmed: HandleConfirmCheckProblem(); break;
        case ISetView::kCheckProblemCancelled: CancelCheckProblem(); break;
        case ISetView::kVideoDevice: ApplyDevices(nullptr, kVideoDevice, text); break;
        case ISetView::kAudioInput: ApplyDevices(nullptr, kAudioInput, text); break;
        case ISetView::kAudioOutput: ApplyDevices(nullptr, kAudioOutput, text); break;
        // A null argument leaves ApplyDevices with nothing to store, and it returns without
        // applying anything.
        case ISetView::kMediaDevices: ApplyDevices(static_cast<const MediaDevices*>(argument), nullptr, nullptr); break;
        // Exit goes through a timer as well, so the application does not start to shut down inside
        // the view's own event.
        case ISetView::kExit: m_exitTimer.Restart(1, TimerDelegate(this, &SetPresenter::OnExitTimer)); break;
        case ISetView::kClearCache: m_view->ShowSetMessageBox({22, CString()}); break;
        case ISetView::kTheme:
            if (argument) ApplyTheme(*static_cast<const ThemeChoice*>(argument));
            break;
        case ISetView::kOpenSavePath: OpenSavePath(); break;
        default: break;
    }
}

void SetPresenter::ApplySystemSetting(const SystemSetting& setting) {
    const int value = setting.value ? 1 : 0;
    // Null when there is no main window. The settings are then still stored, but not applied to a
    // window.
    IMainView* main = MainPresenter::Instance() ? MainPresenter::Instance()->GetView() : nullptr;
    switch (setting.which) {
        case SystemSetting::kAutoLogin:
            // turning it off leaves the start with the desktop session as it is
            if (setting.value) CommonCall::SetAutoRun(true);
            // Both values go out in one batch and always agree: switching automatic sign-in off
            // also clears the remembered password setting.
            if (IniSettings* user = GetUserConfig()) {
                IniSettings::Batch batch(*user);
                batch.SetInt(kAutoLogin, value);
                batch.SetInt(kRememberPsd, value);
                batch.Commit();
            }
            break;
        case SystemSetting::kTopMost:
            if (main) main->SetTopMost(setting.value);
            WriteInt(kTopMost, value);
            break;
        case SystemSetting::kMsgWindow: {
            const int type = setting.value ? 3 : 2;
            // Compared first, so choosing the type already in force does not set it again.
            if (m_notify && m_notify->GetDefaultType() != type) m_notify->SetDefaultType(type);
            break;
        }
        case SystemSetting::kMsgSound: WriteInt(kPlayImSound, value); break;
        case SystemSetting::kCallAssistant:
            CommonCall::SetCallAssistant(setting.value);
            if (setting.value) m_view->ShowSetTips(ISetView::kTipCallAssistant);
            break;
        case SystemSetting::kWordDialing:
            // Stored before the main window tries it, and it stays stored when SetStrokeWord fails
            // and the conflict tip is shown.
            WriteInt(kStrokeWord, value);
            if (main && !main->SetStrokeWord(setting.value)) m_view->ShowSetTips(ISetView::kTipWordDialing);
            break;
        default: break;
    }
}

void SetPresenter::ApplyHotKeySetting(const HotKeySetting& setting) {
    switch (setting.kind) {
        // Only the text "0" switches the reminder off; anything else is stored as 1.
        case 0: WriteInt(HotKeyManager::kConflictTipSetting, setting.text == u"0" ? 0 : 1); break;
        case 1:
            // The defaults are written as one batch and then read back by LoadSettings, so the
            // page shows the stored texts and not its own.
            if (IniSettings* user = GetUserConfig()) {
                IniSettings::Batch batch(*user);
                for (const HotKeyManager::SystemHotKey& key : HotKeyManager::kSystemHotKeys)
                    batch.SetString(key.setting, key.defaultText);
                batch.Commit();
            }
            LoadSettings();
            break;
        case 2:
        case 3:
        case 4:
        // Kinds 2 to 5 become table positions 0 to 3: kind 4 is position 2, the hang-up key. The
        // case labels keep the index in range, so a new kind needs a matching row in the table.
        case 5: WriteText(HotKeyManager::kSystemHotKeys[setting.kind - 2].setting, setting.text); break;
        default: break;
    }
}

void SetPresenter::ChangeLanguage(const CString& language) {
    // Kept in the common file, where ReadSetInfo looks for it, and stored before LoadLanguage,
    // which is given no argument that names the choice.
    if (IniSettings* common = GetPublicConfig()) common->SetString(kLanguage, language);
    if (UIApplication::Exists()) UIApplication::GetInstance()->LoadLanguage();
    // the user signs in again in the new language; the sign-out ends this presenter
    if (m_session) m_session->Logout(0, 1);
}

void SetPresenter::ApplyDevices(const MediaDevices* all, const char16_t* key, const CString* value) {
    // Works in one of two ways: all three devices from one record, written as a batch, or a single
    // key with its value. The record wins when both are given.
    if (all) {
        if (IniSettings* user = GetUserConfig()) {
            IniSettings::Batch batch(*user);
            batch.SetString(kAudioInput, all->input);
            batch.SetString(kAudioOutput, all->output);
            batch.SetString(kVideoDevice, all->video);
            batch.Commit();
        }
    } else if (key && value) {
        WriteText(key, *value);
    } else {
        // Nothing was stored, so the devices are not applied again.
        return;
    }
    // Comes after the store, because the call passes no device names.
    if (m_calls) m_calls->ApplyMediaDevices();
}

void SetPresenter::ApplyTheme(const ThemeChoice& choice) {
    ThemePresenter* theme = ThemePresenter::GetInstance();
    switch (choice.kind) {
        case ThemeChoice::kBuildin: theme->ApplyBuildinTheme(choice.themeId); break;
        // The page offers a single colour, which fills both members of the pair.
        case ThemeChoice::kColor: theme->ApplyColorTheme({choice.color, choice.color}); break;
        case ThemeChoice::kCustom: theme->SelectCustomTheme(choice.imagePath); break;
        default: break;
    }
}

void SetPresenter::OpenSavePath() {
    IniSettings* user = GetUserConfig();
    CString path = user ? user->GetString(kSavePath, CString()) : CString();
    if (path.IsEmpty()) path = CurrentUserOrEmpty().fileRecvFolder;
    CommonCall::OpenFileOrFolder(path);
}

void SetPresenter::OnUpdateTimer(AsyContext*, TimerTick*) {
    // Without an update module the window is shown as for an update that is not forced.
    MainWindows::Get().ShowUpdate(GetDesktopWindow(), m_update && m_update->IsForceUpdate());
}

void SetPresenter::OnExitTimer(AsyContext*, TimerTick*) {
    if (IApp* app = GetModule<IApp>()) app->Exit();
}

// ---- the server's pages

void SetPresenter::OpenResetPasswordPage() {
    // Checked before the page is opened, so without a connection the user gets the tip and no
    // empty browser window.
    if (!m_session || !m_session->IsConnected()) {
        m_view->ShowCallTips(ISetView::kTipNetwork);
        return;
    }
    BrowserInfo page;
    page.key = kForgetPasswordPage;
    // The window opens at once with only its key. The address needs an identity from the server,
    // and OnResetPasswordIdentify sends it later to the page with the same key.
    BrowserPresenter::OpenBrowserPage(page);
    m_session->GetSystemProperty({kIdentifyKey}, CString(), CString(), CString(),
                                 PresenterCompletion(this, &SetPresenter::OnResetPasswordIdentify),
                                 LivePresenterSet::Stamp(new AsyContext, this));
}

void SetPresenter::OnResetPasswordIdentify(AsyContext*, void* data) {
    const CString identity = IdentityOf(data);
    if (identity.IsEmpty()) return;
    // The account is read when the reply arrives, not when the request was sent. The page is
    // reached by its key, so m_view is not needed here.
    CString url = CommonCall::BuildPagesUrl(ResetPasswordProperties(CurrentUserOrEmpty().typedAccount), identity);
    CommonCall::SetUrlLanguage(url);
    BrowserPresenter::UpdateToUrl(kForgetPasswordPage, url);
}

void SetPresenter::RequestTerminateManagerPage() {
    // This page belongs to the settings window itself, so no browser page is opened; the address
    // goes to the view once the identity is there.
    if (!m_session || !m_session->IsConnected()) {
        m_view->ShowCallTips(ISetView::kTipNetwork);
        return;
    }
    m_session->GetSystemProperty({kIdentifyKey}, CString(), CString(), CString(),
                                 PresenterCompletion(this, &SetPresenter::OnTerminateManagerIdentify),
                                 LivePresenterSet::Stamp(new AsyContext, this));
}

void SetPresenter::OnTerminateManagerIdentify(AsyContext*, void* data) {
    const CString identity = IdentityOf(data);
    // An empty identity leaves the view without a new address, since the page address cannot be
    // built without one.
    if (identity.IsEmpty() || !m_view) return;
    CString url = CommonCall::BuildPagesUrl(kTerminateManagerProperties, identity);
    CommonCall::SetUrlLanguage(url);
    m_view->UpdateTerminateManager(url);
}

void SetPresenter::OpenHelpPage() {
    BrowserInfo page;
    page.key = kHelpPage;
    // Opened first and given its address by OnHelpLink, as with the reset-password page. Without
    // the external service module no address is asked for.
    BrowserPresenter::OpenBrowserPage(page);
    if (m_external)
        m_external->GetSystemHelpLink(PresenterCompletion(this, &SetPresenter::OnHelpLink),
                                      LivePresenterSet::Stamp(new AsyContext, this));
}

void SetPresenter::OnHelpLink(AsyContext*, void* data) {
    const auto* reply = static_cast<const ExternalLinkResult*>(data);
    // Status 0 is success; on any other status, or an empty address, the help page keeps what it
    // shows.
    if (!reply || reply->Status != 0 || reply->Url.IsEmpty()) return;
    CString url = reply->Url;
    CommonCall::SetUrlLanguage(url);
    BrowserPresenter::UpdateToUrl(kHelpPage, url);
}

void SetPresenter::OpenLoginLink() {
    // Nothing opens until the link arrives, unlike the help page, because the target is the
    // desktop's browser and not a window of the client.
    if (m_external)
        m_external->GetLoginLink(PresenterCompletion(this, &SetPresenter::OnLoginLink),
                                 LivePresenterSet::Stamp(new AsyContext, this));
}

void SetPresenter::OnLoginLink(AsyContext*, void* data) {
    const auto* reply = static_cast<const ExternalLinkResult*>(data);
    if (!reply || reply->Status != 0 || reply->Url.IsEmpty()) return;
    CString url = reply->Url;
    CommonCall::SetUrlLanguage(url);
    // The address comes from the server's reply, so it passes through the web address check before
    // the desktop is asked to open it.
    OpenInBrowser(url);
}
