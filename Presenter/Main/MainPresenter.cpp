/*
 * Runs the main window from creation through login, logout and exit, and routes its events. Create
 * builds the single presenter and its view, whose initialisation calls RunLogin; a successful
 * login restores the window and starts the delayed jobs, and an unsuccessful one destroys the
 * presenter. A logout hides the window and queues another login on the same object. View events
 * enter through OnViewEvent, while the feature parts built in the constructor serve the same view.
 * Calls from all sources meet in CallNumber, and urgent notices form a chain in which closing one
 * shows the next. Asynchronous replies are stamped through LivePresenterSet, which a logout
 * renews.
 */
#include "Presenter/Main/MainPresenter.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Lang/ILangCtrl.h"
#include "Module/Notice/INoticeCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/HotKeyManager.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IBGTask.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ISound.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Status/IStatusCtrl.h"
#include "Module/Status/PresenceHelper.h"
#include "Presenter/Base/CallHistory.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/CallPhone/CallPresenter.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Login/LoginPresenter.h"
#include "Presenter/Main/AppShortcuts.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainApply.h"
#include "Presenter/Main/MainCalls.h"
#include "Presenter/Main/MainConf.h"
#include "Presenter/Main/MainContacts.h"
#include "Presenter/Main/MainConversations.h"
#include "Presenter/Main/MainInfo.h"
#include "Presenter/Main/MainIm.h"
#include "Presenter/Main/MainPopups.h"
#include "Presenter/Main/MainSearch.h"
#include "Presenter/Main/MainTray.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/ScreenCapture/ScreenCapturePresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "Presenter/WebHandler.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/StartCommand.h"
#include "platform/win32/desktop/NetworkList.h"

namespace {

constexpr const char* kMainPresenterTag = "Main";
// Null before Create has finished constructing the object and again from the start of Destroy, so
// users have to test it.
MainPresenter* g_mainPresenter = nullptr;
// When set, it takes every call in place of the server and the call window.
std::function<void(const CString&, const CString&)> g_testCall;
// Not owned here: the pointer is stored and handed out, never deleted.
IConversationWindows* g_conversationWindows = nullptr;

// Delays after a login.
constexpr int kHotKeyDelayMs = 1000;
constexpr int kStartCommandDelayMs = 5000;
constexpr int kStrokeWordDelayMs = 3000;

CString Tr(const char16_t* key, const char16_t* context) { return UIApplication::TranslateOrKey(key, context); }

int ReadUserInt(const char16_t* key, int fallback) {
    // Settings belong to the signed-in user; without a user configuration the caller's fallback
    // applies.
    IniSettings* user = GetUserConfig();
    return user ? user->GetInt(key, fallback) : fallback;
}

void WriteUserInt(const char16_t* key, int value) {
    // Without a user configuration the value is dropped silently.
    if (IniSettings* user = GetUserConfig()) user->SetInt(key, value);
}

// The notice's action text in the user-interface language.
CString ActionName(const UrgentNotice& notice) {
    // Index 2 takes the En text and 1 the Tw text; 0 and any index added later fall to the Cn
    // text.
    switch (GetLanguageIndex()) {
        case 2: return notice.ActionNameEn;
        case 1: return notice.ActionNameTw;
        default: return notice.ActionNameCn;
    }
}

}  // namespace

// The machine's connectivity as the network list manager reports it: internet over IPv4 or IPv6 is up,
// anything else down.
class MainPresenter::NetworkSink : public INetworkListManagerEvents {
public:
    explicit NetworkSink(MainPresenter* owner) : m_owner(owner) {}
    HRESULT ConnectivityChanged(DWORD flags) override {
        // The flags are a bit mask, and one internet bit is enough. A machine that reaches only
        // its local network over IPv4 (0x20) counts as down; with 0x40 set it is up, whatever IPv6
        // reports.
        if (flags & (NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET)) m_owner->OnNetworkConnect();
        else m_owner->OnNetworkDisconnect();
        return S_OK;
    }

private:
    // A bare pointer: the presenter owns this sink and ends the subscription before it goes away
    // itself.
    MainPresenter* m_owner;
};

void MainPresenter::Create() {
    if (g_mainPresenter) return;
    // The pointer is published after the constructor and before CreateView: during construction
    // Instance() still returns null, while a login that fails inside CreateView needs the pointer
    // so that Destroy can find the object.
    g_mainPresenter = new MainPresenter;
    if (!g_mainPresenter->m_view) {
        // No main window to log in through: the same as a cancelled login.
        KLOG_WARN(kMainPresenterTag, u"no main window; the login cannot run");
        Destroy();
        return;
    }
    // The window's initialisation runs the login inside this call; a failed login deletes the presenter.
    g_mainPresenter->m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

MainPresenter* MainPresenter::Instance() { return g_mainPresenter; }

void MainPresenter::Destroy() {
    MainPresenter* p = g_mainPresenter;
    // Cleared before the delete, so code reached from the destructor finds no presenter instead of
    // a half-destroyed one. A second call deletes null, which does nothing.
    g_mainPresenter = nullptr;
    delete p;
}

MainPresenter::MainPresenter() {
    m_view = NewView<IMainView>();
    // The view may be missing. Module signals are connected all the same, and Create then destroys
    // the presenter at once, which is why later handlers use m_view unchecked.
    if (m_view) {
        m_view->MainViewInitialized.Connect(this, &MainPresenter::OnViewInitialized);
        m_view->Event.Connect(this, &MainPresenter::OnViewEvent);
        m_view->StrokeNumberPicked.Connect(this, &MainPresenter::OnStrokeNumberPicked);
    }
    if (auto* session = GetModule<ICtrl_UserSession>()) {
        session->LogoutSignal.Connect(this, &MainPresenter::OnLoggedOut);
        // The session runs DoLoadStrokeCall as a registered task; the handle is kept to end each
        // run and to unregister in the destructor.
        m_strokeTask = session->RegTask(3, ICtrl_UserSession::TaskFn(this, &MainPresenter::DoLoadStrokeCall), 0);
    }
    if (IApp* app = GetModule<IApp>()) app->ExitReady.Connect(this, &MainPresenter::OnExitReady);
    if (auto* update = GetModule<ICtrl_Update>()) update->ServerVersionLow.Connect(this, &MainPresenter::OnServerVersionLow);
    if (auto* notices = GetModule<INoticeCtrl>()) {
        notices->NoticesLoaded.Connect(this, &MainPresenter::OnNoticesChanged);
        notices->NoticeArrived.Connect(this, &MainPresenter::OnNoticeArrived);
        notices->NoticeConfirmed.Connect(this, &MainPresenter::OnNoticeConfirmedElsewhere);
    }
    if (auto* apps = GetModule<ICtrl_Application>()) apps->AppsLoaded.Connect(this, &MainPresenter::SyncAppShortcuts);
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Connect(this, &MainPresenter::OnAppAvatarChanged);
    if (auto* lang = GetModule<ILangCtrl>()) lang->TextsUpdatedSignal.Connect(this, &MainPresenter::OnLanguageTextsUpdated);
    ConnectMainTabs(true);
    // The parts exist only together with a view, so code that reaches m_info, m_tray or m_conf
    // tests the pointer first.
    if (m_view) {
        m_info = std::make_unique<MainInfo>(m_view);
        m_search = std::make_unique<MainSearch>(m_view);
        m_conversations = std::make_unique<MainConversations>(m_view);
        m_conf = std::make_unique<MainConf>(m_view);
        m_contacts = std::make_unique<MainContacts>(m_view);
        m_apply = std::make_unique<MainApply>(m_view);
        m_popups = std::make_unique<MainPopups>(m_view);
        m_calls = std::make_unique<MainCalls>(m_view);
        m_tray = std::make_unique<MainTray>(m_view);
        m_im = std::make_unique<MainIm>();
    }

    // Connectivity: events that never arrive when the manager cannot be had.
    m_networkList = std::make_unique<NetworkListManager>();
    m_networkSink = std::make_unique<NetworkSink>(this);
    // A zero cookie stands for "not subscribed", and the destructor skips Unadvise on it.
    if (m_networkList->Advise(m_networkSink.get(), &m_adviseCookie) != S_OK) m_adviseCookie = 0;

    LivePresenterSet::Add(this);
}

MainPresenter::~MainPresenter() {
    KLOG_INFO(kMainPresenterTag, u"main presenter destructor");
    // Comes first, so a queued task that asks LivePresenterSet::Contains no longer finds this
    // object.
    LivePresenterSet::Remove(this);
    m_info.reset();
    m_search.reset();
    m_conversations.reset();
    m_conf.reset();
    m_contacts.reset();
    m_apply.reset();
    // MainPopups disconnects from the view in its destructor, so it has to go while the view still
    // exists.
    m_popups.reset();
    m_tray.reset();
    m_im.reset();  // the unread store goes last
    // The hot-key, start-command and stroke-word timers are started with a plain delegate and no
    // LivePresenterSet stamp, so they have to be stopped here before the object they call is gone.
    m_hotKeyTimer.Disarm();
    m_startCommandTimer.Disarm();
    m_strokeWordTimer.Disarm();
    m_mainTabTimer.Disarm();
    ConnectMainTabs(false);
    StopNoticeSound();
    // The subscription ends before the sink is freed; the other way round the manager could call a
    // deleted object.
    if (m_adviseCookie) m_networkList->Unadvise(m_adviseCookie);
    m_networkList.reset();
    m_networkSink.reset();
    if (auto* apps = GetModule<ICtrl_Application>()) apps->AppsLoaded.Disconnect(this, &MainPresenter::SyncAppShortcuts);
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Disconnect(this, &MainPresenter::OnAppAvatarChanged);
    if (auto* lang = GetModule<ILangCtrl>()) lang->TextsUpdatedSignal.Disconnect(this, &MainPresenter::OnLanguageTextsUpdated);
    if (auto* notices = GetModule<INoticeCtrl>()) {
        notices->NoticesLoaded.Disconnect(this, &MainPresenter::OnNoticesChanged);
        notices->NoticeArrived.Disconnect(this, &MainPresenter::OnNoticeArrived);
        notices->NoticeConfirmed.Disconnect(this, &MainPresenter::OnNoticeConfirmedElsewhere);
    }
    if (auto* update = GetModule<ICtrl_Update>())
        update->ServerVersionLow.Disconnect(this, &MainPresenter::OnServerVersionLow);
    if (IApp* app = GetModule<IApp>()) app->ExitReady.Disconnect(this, &MainPresenter::OnExitReady);
    if (auto* session = GetModule<ICtrl_UserSession>()) {
        session->LogoutSignal.Disconnect(this, &MainPresenter::OnLoggedOut);
        if (m_strokeTask) session->UnregTask(m_strokeTask);
    }
    if (m_view) {
        // The signals are cut before CloseView, so nothing the window emits while closing comes
        // back into this destructor.
        m_view->MainViewInitialized.Disconnect(this, &MainPresenter::OnViewInitialized);
        m_view->Event.Disconnect(this, &MainPresenter::OnViewEvent);
        m_view->StrokeNumberPicked.Disconnect(this, &MainPresenter::OnStrokeNumberPicked);
        m_view->CloseView();
        m_view->ReleaseView();
        m_view = nullptr;
    }
}

// ---- login

void MainPresenter::OnViewInitialized() { RunLogin(1); }

void MainPresenter::RunLogin(int mode) {
    // Zero means that nobody signed in. Mode 1 is the login at program start, mode 0 the one after
    // a logout.
    if (LoginPresenter::Run(mode) == 0) {
        KLOG_INFO(kMainPresenterTag, u"login ended without signing in (mode %d)", mode);
        // Deletes this object: no member may be touched afterwards, neither here nor in a caller.
        Destroy();
        return;
    }
    // the theme of the user now signed in
    ThemePresenter* themes = ThemePresenter::GetInstance();
    themes->ResetCurrentTheme();
    themes->ApplyTheme(m_view);
    RestoreWindow();
    if (m_info) m_info->InitAfterLogin();
    RestartMainTabs();
    m_hotKeyTimer.Restart(kHotKeyDelayMs, TimerDelegate(this, &MainPresenter::OnHotKeyTimer));
    const CString& command = GetAppPaths().commandLine;
    // The presenter survives a logout and so does the flag, which keeps the command from running
    // again at the next login. It takes the result of Restart, so a false result leaves the
    // command for a later login.
    if (!command.IsEmpty() && !m_startCommandTaken) {
        // the command of the program's own start runs once, a while after the first login
        m_startCommandTaken = m_startCommandTimer.Restart(kStartCommandDelayMs,
                                                          TimerDelegate(this, &MainPresenter::OnStartCommandTimer),
                                                          new StrContext(nullptr, command));
    }
}

void MainPresenter::RestoreWindow() {
    MainWindowSettings settings;
    settings.topMost = ReadUserInt(kTopMost, 0) != 0;
    IniSettings* user = GetUserConfig();
    CString placement = user ? user->GetString(kPlacement, CString()) : CString();
    if (placement.IsEmpty()) {
        // With no saved placement the rectangle and dock fields keep their defaults, and state 5
        // is passed instead of a saved state.
        settings.state = 5;
    } else {
        int v[7] = {};
        // The order is the one SavePlacement writes: "10, 20, 810, 620, 0, 1, 2" gives left 10,
        // top 20, right 810, bottom 620, state 0, dock1 1 and dock2 2. A change to either method
        // needs the same change in the other, and old saved texts still have to be read.
        StringHelper::ScanCommaInts(placement, v, 7);
        settings.left = v[0];
        settings.top = v[1];
        settings.right = v[2];
        settings.bottom = v[3];
        settings.state = v[4];
        settings.dock1 = v[5];
        settings.dock2 = v[6];
    }
    m_view->InitDocking(settings);
    m_view->Show(true);
    m_view->UpdateMainTitleInfo();
}

void MainPresenter::OnHotKeyTimer(AsyContext*, TimerTick*) {
    HotKeySettings keys;
    IniSettings* user = GetUserConfig();
    // The order has to match the first four entries of kSystemHotKeys, since the loop pairs them
    // by index.
    CString* texts[] = {&keys.getMessage, &keys.screenShot, &keys.hangUp, &keys.answer};
    for (int i = 0; i < 4; ++i) {
        const auto& key = HotKeyManager::kSystemHotKeys[i];
        *texts[i] = user ? user->GetString(key.setting, key.defaultText) : CString(key.defaultText);
    }
    keys.notify = ReadUserInt(HotKeyManager::kConflictTipSetting, 1) != 0;
    m_view->RegisterHotKeys(keys);
}

void MainPresenter::OnStartCommandTimer(AsyContext* context, TimerTick*) {
    // The cast relies on RunLogin being the only place that starts this timer, with a StrContext.
    RunStartCommand(static_cast<StrContext*>(context)->m_str);
}

void MainPresenter::SetConversationWindows(IConversationWindows* windows) { g_conversationWindows = windows; }
IConversationWindows* MainPresenter::GetConversationWindows() { return g_conversationWindows; }

// Serves both the program's own command line, through the timer after login, and the view's
// CopyDataCommand event. Text that does not parse is ignored, and a parsed command with an unknown
// name is only logged.
void MainPresenter::RunStartCommand(const CString& text) {
    StartCommand command;
    if (!StartCommandText::Parse(text, command)) return;
    if (LoginPresenter::Exists()) {
        // the login window is open: it comes forward, and the command is not kept for later
        if (LoginPresenter* login = LoginPresenter::Current(); login && login->View()) login->View()->Show(true);
        KLOG_INFO(kMainPresenterTag, u"start command dropped while the login window is open");
        return;
    }
    KLOG_INFO(kMainPresenterTag, u"start command %s", command.command);
    const CString& name = command.command;
    if (name == u"main") {
        m_view->Show(true);
    } else if (name == u"openSession" || name == u"openSessionInfo") {
        // Nothing is queued: without registered windows the request is logged and lost.
        if (!g_conversationWindows) {
            KLOG_WARN(kMainPresenterTag, u"no window to open %s (%s) in", command.id, command.type);
        } else if (name == u"openSession") {
            g_conversationWindows->OpenChatSession(command.id, command.type);
        } else {
            g_conversationWindows->ShowInfo(command.id, command.type);
        }
    } else if (name == u"makeCall") {
        // The command carries just a number, so the peer is empty and the number itself is what
        // gets called.
        CallNumber(CString(), command.number);
    } else if (name == u"openApp") {
        // as if the application had been clicked on the main page
        CString id = command.id;
        // Emitted on the view's own signal, so each listener sees it like a real click. The id is
        // a local variable, valid only until the emit returns.
        m_view->Event.Emit2(MainViewEvent::AppClicked, &id);
    } else if (name == u"openContactView") {
        m_view->ShowMainTab(2);
        m_view->Show(true);
    }
}

void MainPresenter::DoLoadStrokeCall(std::intptr_t, int*) {
    // The task is reported as ended at once, not after the delayed part below.
    if (auto* session = GetModule<ICtrl_UserSession>()) session->EndTask(m_strokeTask);
    KLOG_INFO(kMainPresenterTag, u"Init stroke word again when connect.");
    // The feature is switched off first and set from the user's choice three seconds later. A
    // further run within that time restarts the wait: runs at 0 and 2 seconds lead to one setting
    // at 5 seconds.
    m_view->SetStrokeWord(false);
    m_strokeWordTimer.Restart(kStrokeWordDelayMs, TimerDelegate(this, &MainPresenter::OnStrokeWordTimer));
}

void MainPresenter::OnStrokeWordTimer(AsyContext*, TimerTick*) {
    if (m_view->SetStrokeWord(ReadUserInt(kStrokeWord, 1) != 0) == 0) m_view->ShowStrokeCallConflict();
}

void MainPresenter::OnLoggedOut(int reason) {
    LivePresenterSet::Renew(this);  // page requests and notice checks of the session that ended
    // When the program is exiting there is no new login to prepare, and OnExitReady removes the
    // presenter.
    if (reason == ICtrl_UserSession::kLogoutForExit) return;
    m_view->EndUrgentNotice();
    // Until this is set again, OnLanguageTextsUpdated leaves the application shortcuts alone.
    m_appsLoaded = 0;
    m_tabApps.clear();
    m_view->SetLanguage(GetLanguageIndex());
    m_view->Show(false);
    // An open login window already leads to the next session; a second one must not be started
    // over it.
    if (!LoginPresenter::Exists()) {
        // after the handler that reported the logout has returned
        DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::UI, [this] {
            // The task holds a bare pointer and may run after the presenter was destroyed, for
            // example by the task OnExitReady queues, so the object is looked up before it is
            // used. RunLogin may itself delete it, another reason not to call it inside the
            // session's signal.
            if (LivePresenterSet::Contains(this)) RunLogin(0);
        });
    }
    m_view->SetStrokeWord(false);
}

void MainPresenter::OnExitReady() {
    // Queued, because the signal is still calling into this object and deleting it here would free
    // it under its own caller.
    DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::UI, [] { Destroy(); });
}

void MainPresenter::OnServerVersionLow() { m_view->ShowResultTips(2); }

// ---- the view's events

void MainPresenter::OnViewEvent(int code, void* argument) {
    using namespace MainViewEvent;
    // The code fixes the type behind argument, and each cast has to match what the view passes for
    // that code. Codes without a case here, such as AppClicked, are left to the other listeners on
    // the same signal.
    switch (code) {
        case CloseRequested: DecideClose(); break;
        case SaveWindowPlacement: SavePlacement(*static_cast<WindowPlacement*>(argument)); break;
        case MainViewEvent::MenuCommand: OnMenuCommand(*static_cast<MenuCommandArgs*>(argument)); break;
        case ClosingPromptClosed: OnClosingPromptClosed(*static_cast<ClosingPromptResult*>(argument)); break;
        case SystemTimeChanged:
            if (auto* tasks = GetModule<IBGTask>()) tasks->QueryServerTime();
            break;
        case PageRequest: OnPageRequest(*static_cast<PageRequestArgs*>(argument)); break;
        case HotKeyGetMessage:
            if (m_tray) m_tray->ShowWaitingMessage();
            break;
        case UrgentNoticeConfirmed: OnUrgentNoticeConfirmed(*static_cast<TextPair*>(argument)); break;
        case UrgentNoticeClosed: OnUrgentNoticeClosed(*static_cast<TextPair*>(argument)); break;
        case CopyDataCommand: RunStartCommand(*static_cast<CString*>(argument)); break;
        case BrowserHostRestarted: BrowserPresenter::CloseAll(); break;
        case ErrorPageReload:
            if (auto* apps = GetModule<ICtrl_Application>()) apps->GetUserIdentify(*static_cast<CString*>(argument), u"MAIN_TAB");
            break;
        case HotKeyScreenShot:
            // the client's window that has the keyboard hears the end; another program's does not
            ScreenCapturePresenter::ShowScreenCapture(nullptr);
            break;
        default: break;
    }
}

void MainPresenter::DecideClose() {
    const int closeTips = ReadUserInt(kCloseTips, 1);
    const int closeAction = ReadUserInt(kCloseAction, 0);
    // The prompt shows unless it was switched off, with the stored action preselected. With tips 0
    // the stored action is carried out directly: 0 only hides the window, anything else hides it
    // and exits.
    if (closeTips) {
        m_view->ShowClosingPrompt(closeAction != 0);
        return;
    }
    m_view->Show(false);
    if (closeAction)
        if (IApp* app = GetModule<IApp>()) app->Exit();
}

void MainPresenter::OnClosingPromptClosed(const MainViewEvent::ClosingPromptResult& result) {
    // A cancelled prompt changes no setting and leaves the window open.
    if (!result.ok) return;
    // The action is stored even when it is not to be remembered, so the next prompt starts with
    // the last choice.
    WriteUserInt(kCloseAction, result.action != 0);
    // The setting means "ask again", the reverse of remember: remember 1 stores 0 and the prompt
    // stays away.
    WriteUserInt(kCloseTips, result.remember == 0);
    m_view->Show(false);
    if (result.action)
        if (IApp* app = GetModule<IApp>()) app->Exit();
}

void MainPresenter::SavePlacement(const MainViewEvent::WindowPlacement& p) {
    // Without a user configuration the placement is not kept.
    if (IniSettings* user = GetUserConfig())
        user->SetString(kPlacement, FormatW(u"%d, %d, %d, %d, %d, %d, %d", p.left, p.top, p.right, p.bottom, p.state,
                                            p.dock1, p.dock2));
}

void MainPresenter::OnMenuCommand(const MainViewEvent::MenuCommandArgs& command) {
    const CString& item = command.itemId;
    // Command 1 calls the user's SIP account and 2 his mobile number, or the local contact's
    // number for an id of kind 9. Every other id goes to the shared handler, including those the
    // other listeners act on.
    if (command.command == 1) {
        CallNumber(item, CommonCall::GetUserSipAccount(item));
    } else if (command.command == 2) {
        CallNumber(item, Utility::GetJidKind(item) == 9 ? CommonCall::GetLocalContactNumber(item)
                                                         : CommonCall::GetUserMobile(item));
    } else {
        CommonCall::HandleMenuCommand({static_cast<unsigned>(command.command), item});
    }
}

void MainPresenter::OnStrokeNumberPicked(const CString& number) { CallNumber(CString(), number); }

void MainPresenter::SetCallForTesting(std::function<void(const CString&, const CString&)> call) {
    g_testCall = std::move(call);
}

// Chooses how a call is placed: the test hook first, then a call set up by the server, and
// otherwise the call window. The server way needs a connected session, a call module and the call
// assistant not switched off; if one of these fails, the window is used without a message.
void MainPresenter::CallNumber(const CString& peer, const CString& number) {
    if (g_testCall) {
        g_testCall(peer, number);
        return;
    }
    // Taken from the global pointer and not from an object, so callers need no presenter of their
    // own.
    MainPresenter* self = g_mainPresenter;
    if (!self) {
        KLOG_WARN(kMainPresenterTag, u"no main presenter: %s is not called", number);
        return;
    }
    ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
    ICtrl_Call* calls = GetModule<ICtrl_Call>();
    if (session && session->IsConnected() && !CommonCall::IsCallAssistantOff() && calls) {
        // the server calls the user's phone first, then the number
        calls->MakeServerCall(number, PresenterCompletion(self, &MainPresenter::OnServerCall),
                              LivePresenterSet::Stamp(new AsyContext, self));
        // Recorded as soon as the request is sent, without waiting for OnServerCall.
        if (self->m_conf) self->m_conf->RecordDialledCall(peer, number);
        return;
    }
    CallWindowParam param;
    param.type = CallWindowParam::kPlace;
    param.userId = peer;
    param.number = number;
    CallPresenter::ShowCall(param);
}

void MainPresenter::OnServerCall(AsyContext*, void* reply) {
    const auto* result = static_cast<const ServerCallResult*>(reply);
    // Only a reply with flag 0 brings up a tip; a missing reply or another flag passes silently.
    if (result && result->flag == 0) m_view->ShowResultTips(11);
}

void MainPresenter::CallNumberNoName(const CString& number) { CallNumber(CString(), number); }

void MainPresenter::OnPageRequest(const MainViewEvent::PageRequestArgs& request) {
    WebHandler::ReplyFn reply;
    AsyContext* context = nullptr;
    // The second text is the page's callback id. When it is empty the page expects no answer, so
    // the request goes out with neither a reply function nor a context.
    if (!request.second.IsEmpty()) {
        reply = PresenterCompletion(this, &MainPresenter::OnPageReply);
        context = LivePresenterSet::Stamp(new IdContext(nullptr, request.second), this);
    }
    WebHandler::GetInstance()->HandleRequest(request.name, request.first, m_view->GetHwnd(), reply, context);
}

void MainPresenter::OnPageReply(AsyContext* context, WebReply* reply) {
    // A missing reply still calls the page back, with empty text, so that its callback is not left
    // waiting. The cast relies on OnPageRequest having passed an IdContext.
    m_view->ExeCallback(static_cast<IdContext*>(context)->m_id, reply ? reply->json : CString());
}

// ---- urgent notices

void MainPresenter::ShowNextNotice() {
    auto* notices = GetModule<INoticeCtrl>();
    UrgentNotice notice;
    if (!notices || !notices->GetUrgentNotice(notice)) return;
    // A sound that is already playing is not started again; StopNoticeSound sets the handle back
    // to zero when a notice closes.
    if (!m_noticeSound && notice.Sound != u"none") {
        if (auto* sound = GetModule<ISound>()) {
            // Only "urgentNotice" selects the urgent file. Any other text except "none", even an
            // empty one, plays the ordinary sound.
            const char16_t* file = notice.Sound == u"urgentNotice" ? u"res/voice/urgent_notice.mp3" : u"res/voice/notice.mp3";
            m_noticeSound = sound->Play(GetAppPaths().rootFolder + file, 1);
        }
    }
    UrgentNoticeView view;
    view.id = notice.NoticeId;
    view.title = notice.Title;
    view.line1 = notice.Alert;
    const CString time = CommonCall::FormatImTime(notice.CreateTime, 1);
    // Without a sender the second line carries the time alone, so no empty name label appears.
    if (notice.FromName.IsEmpty()) {
        view.line2 = FormatW(u"%s：%s", Tr(u"qrn_mem_time", u"MessageBoxCtx"), time);
    } else {
        view.line2 = FormatW(u"%s：%s  %s：%s", Tr(u"qrn_mem_time", u"MessageBoxCtx"), time,
                             Tr(u"qrn_mem_user", u"MessageBoxCtx"), notice.FromName);
    }
    view.buttonText = ActionName(notice);
    view.extra = notice.ActionUrl;
    m_view->ShowUrgentNotice(view);
}

void MainPresenter::OnNoticesChanged() {
    // With nothing open there is no closing event to wait for, so the next notice is shown
    // directly.
    if (!m_view->IsUrgentNoticeOpen()) ShowNextNotice();
    else m_view->EndUrgentNotice();  // its closing shows the next one
}

void MainPresenter::OnNoticeArrived(const UrgentNotice&) { OnNoticesChanged(); }

void MainPresenter::OnNoticeConfirmedElsewhere(const CString& noticeId) { m_view->CloseUrgentNotice(noticeId); }

void MainPresenter::OnUrgentNoticeConfirmed(const MainViewEvent::TextPair& notice) {
    auto* session = GetModule<ICtrl_UserSession>();
    auto* notices = GetModule<INoticeCtrl>();
    // Confirming needs the server. Offline, the user gets the failure text and no request is sent
    // or kept for later.
    if (!session || !session->IsConnected() || !notices) {
        m_view->ShowToastTips(Tr(u"qrn_mem_fail", u"MessageBoxCtx"));
        return;
    }
    notices->CheckUrgentNotice(notice.first, PresenterCompletion(this, &MainPresenter::OnNoticeChecked),
                               LivePresenterSet::Stamp(new AsyContext, this));
    if (!notice.second.IsEmpty())
        KLOG_INFO(kMainPresenterTag, u"the notice's link is not opened: no application links yet (%s)", notice.second);
}

void MainPresenter::OnNoticeChecked(AsyContext*, void* code) {
    // A missing result counts as a failure, as does any non-zero code.
    const bool ok = code && *static_cast<int*>(code) == 0;
    m_view->ShowToastTips(Tr(ok ? u"qrn_mem_success" : u"qrn_mem_fail", u"MessageBoxCtx"));
}

void MainPresenter::OnUrgentNoticeClosed(const MainViewEvent::TextPair& notice) {
    // The order matters: ShowNextNotice starts a sound only when none is held, and the closed
    // notice has to be removed first or it could be handed out again as the next one.
    StopNoticeSound();
    if (auto* notices = GetModule<INoticeCtrl>()) notices->RemoveUrgentNotice(notice.first);
    ShowNextNotice();
}

void MainPresenter::StopNoticeSound() {
    // May be called repeatedly, from a closing notice and from the destructor; a zero handle means
    // there is nothing to stop.
    if (!m_noticeSound) return;
    if (auto* sound = GetModule<ISound>()) sound->Close(m_noticeSound);
    // Cleared even when the sound module is gone, so a stale handle does not keep later notices
    // silent.
    m_noticeSound = 0;
}

// ---- application shortcuts

void MainPresenter::SyncAppShortcuts() { AppShortcuts::Sync(); }

void MainPresenter::OnAppAvatarChanged(const CString& id) {
    // The signal covers avatars in general; only ids that qualify for a shortcut have an icon to
    // refresh.
    if (AppShortcuts::Qualifies(id)) AppShortcuts::UpdateIcon(id);
}

void MainPresenter::OnLanguageTextsUpdated() {
    // Renaming walks the loaded applications, so before they are loaded, and after a logout, there
    // is nothing to do.
    if (!m_appsLoaded) return;
    if (auto* apps = GetModule<ICtrl_Application>())
        for (const auto& entry : apps->GetAllApps())
            if (AppShortcuts::Qualifies(entry.first)) AppShortcuts::Rename(entry.first);
}

// ---- network

void MainPresenter::OnNetworkDisconnect() {
    // The session is told that the network is the reason for the disconnect.
    if (auto* session = GetModule<ICtrl_UserSession>()) session->Disconnect(ICtrl_UserSession::kDisconnectNetwork);
    KLOG_INFO(kMainPresenterTag, u"receive disconnect event");
}

void MainPresenter::OnNetworkConnect() {
    // Only the user's own status is set here; this handler does not itself call the session to
    // connect.
    if (auto* status = GetModule<IStatusCtrl>()) status->SetPersonalStatus(PresenceHelper::kShowChat);
    KLOG_INFO(kMainPresenterTag, u"receive connect event");
}
