/*
 * Drives the notification-area icon and what depends on the connection: reconnecting, the notice
 * after a lost session, and automatic away. Session, presence and unread-message signals change
 * m_state and m_blink, and UpdateTrayIcon turns these two into either a still icon or a blinking
 * one. A disconnect leads to a timed reconnect, a conflict prompt or a logout notice, depending on
 * its reason. Online and away states are requested through the status module, and m_state follows
 * only when OnPresence reports the result. Two timers take turns over automatic away, one looking
 * for a reason to go away and the other for a reason to come back.
 */
#include "Presenter/Main/MainTray.h"

#include <algorithm>
#include <cstdlib>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/UserSessionRecords.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Status/IStatusCtrl.h"
#include "Module/Status/UserPresence.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Login/LoginPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/ITrayIconView.h"
#include "Presenter/Main/ImNotifyPresenter.h"
#include "Presenter/Main/MainConversations.h"
#include "Presenter/Main/MainInfo.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Clock.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr const char* kTrayLogTag = "MainTray";
constexpr const char16_t* kSkinCodeKey = u"client.ui.skin.code";
constexpr const char16_t* kSkinColorSetting = u"Options.SkinColor";
constexpr const char16_t* kTrayTag = u"MAIN_TRAY";
constexpr int kAwayCheckMs = 20000;
constexpr int kCancelAwayCheckMs = 5000;
constexpr int kNoticeDelayMs = 100;
constexpr int kMaxAttempts = 10;
constexpr int kTrayStayShown = 3;
constexpr int kDefaultAwayMinutes = 5;

std::function<int()> g_random;

// The result must stay within 0 to 32767, as ReconnectDelayMs divides it by 32768 and counts on a
// fraction below 1.
int Random() { return g_random ? g_random() : std::rand() % 32768; }

// Carries the cause of an automatic away to OnCancelAwayCheck, which ends the state by the same
// cause: leaving full screen, or new input.
class AwayContext : public AsyContext {
public:
    explicit AwayContext(bool fullScreen) : fullScreen(fullScreen) {}
    bool fullScreen;
};

class NoticeContext : public AsyContext {
public:
    explicit NoticeContext(LogoutNotice notice) : notice(std::move(notice)) {}
    LogoutNotice notice;
};

// Null without a status module or when it has no record for the user, so each caller tests the
// result before use.
const UserPresence* MyPresence() {
    auto* status = GetModule<IStatusCtrl>();
    return status ? status->GetStatus(CommonCall::GetCurrentUserId(), false) : nullptr;
}

// Read again at each check, so a changed setting counts from the next timer tick without
// restarting anything.
int AwayMinutes() {
    IniSettings* user = GetUserConfig();
    return user ? user->GetInt(MainTray::kAutoAwayTime, kDefaultAwayMinutes) : kDefaultAwayMinutes;
}

void SendPresence(int presence) {
    if (auto* status = GetModule<IStatusCtrl>()) status->SetPersonalStatus(presence);
}

void UnRegisterSip() {
    if (auto* calls = GetModule<ICtrl_Call>()) calls->UnRegisterSip();
}

// The desktop's own windows never count as a full-screen program.
bool IsDesktopWindow(HWND hwnd) {
    // GetForegroundWindow may return null while activation is changing; that is treated like the
    // desktop, so it does not lead to away.
    if (!hwnd || hwnd == GetShellWindow()) return true;
    char16_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    // WorkerW is the window class Explorer uses behind the desktop icons, and such a window can
    // cover a whole monitor. The buffer starts zeroed, so a failed call compares as an empty name.
    return CString(name) == u"WorkerW";
}

bool CoversItsMonitor(HWND hwnd) {
    RECT window{};
    if (!GetWindowRect(hwnd, &window)) return false;
    MONITORINFO info;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) return false;
    const RECT& m = info.rcMonitor;
    // All four edges must match the full monitor rectangle, not the work area. On a 1920 by 1080
    // monitor a window ending at 1040 above the taskbar does not count.
    return window.left == m.left && window.top == m.top && window.right == m.right && window.bottom == m.bottom;
}

}  // namespace

// An empty function brings back std::rand. The setting is shared by all instances in the process.
void MainTray::SetRandomForTesting(std::function<int()> random) { g_random = std::move(random); }

// Gives 15 seconds plus a random part that widens with the failed attempts, so clients cut off
// together do not all return at once. With 0 attempts the random part is cut to 0 and the wait is
// exactly 15 s. With 3 attempts and r = 16384 it is 0.5 * 16 = 8, so 23000 ms. At the cap of 10
// the wait lies between 15 and 65 s.
int MainTray::ReconnectDelayMs(int attempts, int r) {
    return (15 + static_cast<int>(static_cast<double>(r) / 32768.0 * (5 * attempts + 1))) * 1000;
}

// The popup must be created before PassIconRect, which does nothing without it. The tray view may
// be null, so each use of m_tray is guarded.
MainTray::MainTray(IMainView* view) : m_view(view) {
    LivePresenterSet::Add(this);
    Connect(true);
    m_tray = NewView<ITrayIconView>();
    if (m_tray) {
        m_tray->CreateView(0, 100);
        m_tray->Event.Connect(this, &MainTray::OnTrayEvent);
    }
    UpdateTrayIcon();
    ShowCaptionTip();
    ImNotifyPresenter::Create();
    PassIconRect();
}

// Signals and timers are stopped before the tray view is released, since their handlers still use
// m_tray. m_view belongs to the caller and is only disconnected.
MainTray::~MainTray() {
    LivePresenterSet::Remove(this);
    Connect(false);
    m_reconnectTimer.Disarm();
    m_blinkTimer.Disarm();
    m_awayTimer.Disarm();
    m_cancelAwayTimer.Disarm();
    m_noticeTimer.Disarm();
    ImNotifyPresenter::Close();
    if (m_tray) {
        m_tray->Event.Disconnect(this, &MainTray::OnTrayEvent);
        m_tray->CloseView();
        m_tray->ReleaseView();  // the view is ours (NewView)
        m_tray = nullptr;
    }
    m_blink.clear();
}

// One function with a flag serves both directions, so a signal added here is also unlinked by the
// destructor.
void MainTray::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainTray::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) {
        session->LoginStarted.Link(on, this, &MainTray::OnLoginStarted);
        session->LoginFailed.Link(on, this, &MainTray::OnLoginFailed);
        session->ConnectSignal.Link(on, this, &MainTray::OnConnect);
        session->Disconnected.Link(on, this, &MainTray::OnDisconnect);
        session->LogoutSignal.Link(on, this, &MainTray::OnLogout);
    }
    UnreadImCache* store = UnreadImCache::Instance();
    store->Added.Link(on, this, &MainTray::OnStoreAdd);
    store->Removed.Link(on, this, &MainTray::OnStoreRemoved);
    store->Cleared.Link(on, this, &MainTray::OnStoreCleared);
    if (auto* notify = GetModule<ICtrl_Notify>()) {
        notify->DefaultTypeChanged.Link(on, this, &MainTray::OnDefaultTypeChanged);
        notify->TypeChanged.Link(on, this, &MainTray::OnTypeChanged);
    }
    if (auto* org = GetModule<IOrgCtrl>()) org->VCardChanged.Link(on, this, &MainTray::OnVCardChanged);
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainTray::OnAvatarChanged);
    if (auto* apps = GetModule<ICtrl_Application>()) apps->AppUrlReady.Link(on, this, &MainTray::OnAppUrlReady);
    if (auto* status = GetModule<IStatusCtrl>()) status->StatusChanged.Link(on, this, &MainTray::OnPresence);
}


void MainTray::OnViewEvent(int code, void* argument) {
    if (code == MainViewEvent::MenuCommand) MenuCommand(static_cast<const MainViewEvent::MenuCommandArgs*>(argument)->command);
}

// Codes other than 0, 2 and 3 are ignored.
void MainTray::OnTrayEvent(int code) {
    switch (code) {
    case 0: ShowMainOrLogin(); break;
    case 2: HoverIcon(); break;
    case 3: ShowPresenceMenu(); break;
    default: break;
    }
}

// While a login window exists it takes the place of the main window, which is then not shown even
// if the login has no view yet.
void MainTray::ShowMainOrLogin() {
    if (LoginPresenter* login = LoginPresenter::Current()) {
        if (login->View()) login->View()->Show(true);
    } else if (m_view) {
        m_view->Show(true);
    }
}

void MainTray::ShowCaptionTip() {
    if (!m_tray) return;
    IniSettings* strings = GetModule<IConfig>() ? GetModule<IConfig>()->GetStringResource() : nullptr;
    m_tray->SetTip(strings ? strings->GetString(u"Caption", CString()) : CString());
}

// The session's user is gone: nothing of his stays in the tip, and what answers for him is dropped.
void MainTray::OnLogout(int) {
    LivePresenterSet::Renew(this);
    ShowCaptionTip();
}

void MainTray::OnLoginStarted() {
    m_state = kConnecting;
    UpdateTrayIcon();
}

void MainTray::OnLoginFailed(int) {
    m_state = kOffline;
    UpdateTrayIcon();
}

// Does not touch m_state: the connecting blink goes on until OnPresence reports the user's own
// state. Clearing the attempts makes the next outage start again at the shortest wait.
void MainTray::OnConnect() {
    KLOG_INFO(kTrayLogTag, u"connected to server!!");
    m_attempts = 0;
    m_reconnectTimer.Disarm();
    if (auto* org = GetModule<IOrgCtrl>())
        if (const VCard* me = org->GetVCard(CommonCall::GetCurrentUserId(), false); me && m_tray)
            m_tray->SetTip(CommonCall::GetVCardName(*me));
    GetSkinColor();
    if (ImNotifyPresenter* popup = ImNotifyPresenter::Instance())
        if (popup->GetView()) popup->GetView()->UpdateImNotifyInfo();
}

void MainTray::GetSkinColor() {
    KLOG_INFO(kTrayLogTag, u"try to get general config...");
    if (auto* session = GetModule<ICtrl_UserSession>())
        session->GetSystemProperty({kSkinCodeKey}, CString(), CString(), CString(),
                                   PresenterCompletion(this, &MainTray::OnSkinColor),
                                   LivePresenterSet::Stamp(new AsyContext, this));
}

// A missing reply or a non-zero code leaves the stored colour as it was. Otherwise the text value
// is converted to a number and written to the application settings.
void MainTray::OnSkinColor(AsyContext*, void* data) {
    const auto* reply = static_cast<const SystemPropertyReply*>(data);
    if (!reply) return;
    if (reply->code != 0) {
        KLOG_INFO(kTrayLogTag, u"get skin color returned error:%d", reply->code);
        return;
    }
    IConfig* config = GetModule<IConfig>();
    for (const auto& [key, value] : reply->properties) {
        if (key == kSkinCodeKey && config && config->GetAppConfig())
            config->GetAppConfig()->SetInt(kSkinColorSetting, static_cast<int>(StringHelper::CStringToInt64(value.GetString())));
        KLOG_INFO(kTrayLogTag, u"returned general config. %s=%s", value, key);
    }
}

// The reason picks one of four outcomes: nothing more than the offline icon (0), a reconnect (1,
// 2, 12, 13, and 11 without a stream error), the login conflict prompt (4), or a logout notice for
// the rest.
void MainTray::OnDisconnect(int reason) {
    KLOG_INFO(kTrayLogTag, u"on disconnect, error:%d", reason);
    if (LoginPresenter::Exists()) return;  // the login window runs its own login
    m_state = kOffline;
    UpdateTrayIcon();
    auto* session = GetModule<ICtrl_UserSession>();
    switch (reason) {
    case 0: return;
    case 1:
    case 2:
    case 12:
    case 13: ScheduleReconnect(); return;
    case 4:
        UnRegisterSip();
        if (m_view) m_view->ShowLoginConflict(4);
        return;
    default: break;
    }
    // Reason 11 is retried only when the server gave no stream error type; with one, the user gets
    // a notice instead. Without a session module it is retried too.
    if (reason == 11 && (!session || session->GetStreamErrorType().IsEmpty())) {
        ScheduleReconnect();
        return;
    }
    LogoutNotice notice;
    if (session) {
        notice.textCn = session->GetStreamErrorText();
        notice.textEn = session->GetStreamErrorTextEn();
        notice.textTw = session->GetStreamErrorTextTw();
    }
    notice.reason = 8;
    // Any text from the server wins and keeps notice reason 8. Only when all three languages are
    // empty is the reason translated by the table: 3 becomes 6, 9 becomes 5, and a value outside 0
    // to 11, such as 14, becomes 8.
    if (notice.textCn.IsEmpty() && notice.textEn.IsEmpty() && notice.textTw.IsEmpty()) {
        static constexpr int kCodes[] = {8, 8, 8, 6, 0, 1, 2, 3, 4, 5, 8, 7};
        notice.reason = reason >= 0 && reason < 12 ? kCodes[reason] : 8;
        // Reasons 8 and 9 name the company in the notice; only 8 also carries its short name.
        if (reason == 8 || reason == 9) {
            const TenementInfo& company = GetTenementInfo();
            notice.extra1 = company.Name;
            if (reason == 8) notice.extra2 = company.ShortName;
        }
    }
    m_noticeTimer.Restart(kNoticeDelayMs, TimerDelegate(this, &MainTray::OnDelayedNotice), new NoticeContext(notice));
}

// The context must be a NoticeContext, as the cast is unchecked; OnDisconnect is what arms this
// timer with one.
void MainTray::OnDelayedNotice(AsyContext* context, TimerTick*) {
    if (m_view) m_view->ShowLogoutNotice(static_cast<NoticeContext*>(context)->notice);
}

void MainTray::ScheduleReconnect() {
    const int delay = ReconnectDelayMs(m_attempts, Random());
    KLOG_INFO(kTrayLogTag, u"reconnect in %d ms", delay);
    m_reconnectTimer.Restart(delay, TimerDelegate(this, &MainTray::OnReconnectTimer));
}

// The attempt is counted when the timer fires, not when it is set, so the first wait after a good
// connection is computed with 0 and the second with 1, giving 15 to 20 s.
void MainTray::OnReconnectTimer(AsyContext*, TimerTick*) {
    if (m_attempts < kMaxAttempts) ++m_attempts;
    Reconnect();
}

// Runs only for a user who is logged in but not connected, so a timer firing after logout or after
// the connection came back does nothing. Asking for online presence is what starts the attempt; if
// it fails, OnDisconnect decides on the next one.
void MainTray::Reconnect() {
    auto* session = GetModule<ICtrl_UserSession>();
    if (!session || !session->IsLogin() || session->IsConnected()) return;
    m_state = kConnecting;
    UpdateTrayIcon();
    KLOG_INFO(kTrayLogTag, u"try to reconnect...");
    SendPresence(2);
}

// Keeps one entry for each conversation, ordered by latest message with the newest at the back. An
// existing entry is taken out and appended again with its stored picture; a new one looks its
// picture up. Quiet additions neither blink nor reorder.
void MainTray::OnStoreAdd(const std::vector<UnreadImCache::Group>& groups, bool quiet) {
    if (quiet) return;
    for (const UnreadImCache::Group& group : groups) {
        BlinkEntry entry;
        auto it = std::find_if(m_blink.begin(), m_blink.end(), [&](const BlinkEntry& e) { return e.id == group.sessionId; });
        if (it != m_blink.end()) {
            entry = *it;
            m_blink.erase(it);
        } else {
            entry.id = group.sessionId;
            TwoStringRecord avatar;
            CommonCall::GetSessionAvatar(group.sessionId, avatar);
            entry.key = avatar.avatar.key;
            entry.path = avatar.avatar.path;
            entry.option = avatar.avatar.kind;
        }
        m_blink.push_back(entry);
    }
    UpdateTrayIcon();
    PassIconRect();
}

// Reading some messages is not enough: the entry goes only when the conversation has none left
// unread.
void MainTray::OnStoreRemoved(const CString& id, const std::vector<CString>&) {
    if (UnreadImCache::Instance()->GetCount(id) != 0) return;
    std::erase_if(m_blink, [&](const BlinkEntry& e) { return e.id == id; });
    UpdateTrayIcon();
}

void MainTray::OnStoreCleared() {
    m_blink.clear();
    UpdateTrayIcon();
}

// A changed notification type can mute or unmute a waiting conversation, so the choice between
// blinking and still icon is made again.
void MainTray::OnDefaultTypeChanged(int) { UpdateTrayIcon(); }
void MainTray::OnTypeChanged(const CString& id, int) { RefreshBlinkEntry(id); }
void MainTray::OnAvatarChanged(const CString& id) { RefreshBlinkEntry(id); }
void MainTray::OnAppUrlReady(const AppOpenUrl& url) { MainConversations::OpenApplicationUrl(url, kTrayTag); }

// The name goes into the tip only while logged in; otherwise a late card would undo the caption
// set by OnLogout.
void MainTray::OnVCardChanged(const VCard*, const VCard* card) {
    if (!card) return;
    RefreshBlinkEntry(card->Id);
    auto* session = GetModule<ICtrl_UserSession>();
    if (card->Id == CommonCall::GetCurrentUserId() && m_tray && session && session->IsLogin())
        m_tray->SetTip(CommonCall::GetVCardName(*card));
}

// Stops at the first match, relying on OnStoreAdd to keep ids unique. An id without a waiting
// message changes nothing.
void MainTray::RefreshBlinkEntry(const CString& id) {
    for (BlinkEntry& e : m_blink) {
        if (e.id != id) continue;
        TwoStringRecord avatar;
        CommonCall::GetSessionAvatar(id, avatar);
        e.key = avatar.avatar.key;
        e.path = avatar.avatar.path;
        e.option = avatar.avatar.kind;
        UpdateTrayIcon();
        return;
    }
}

// Searches from the newest entry back and passes over muted conversations, unless one of their
// unread messages mentions the user. The pointer refers into m_blink and must not be kept across a
// change to it.
const MainTray::BlinkEntry* MainTray::PickBlinkEntry() const {
    auto* notify = GetModule<ICtrl_Notify>();
    for (auto it = m_blink.rbegin(); it != m_blink.rend(); ++it) {
        if (!notify || notify->GetType(it->id) != ICtrl_Notify::kMuted) return &*it;
        if (CommonCall::HasAtMeIm(UnreadImCache::Instance()->GetIms(it->id))) return &*it;
    }
    return nullptr;
}

// Call this after each change to m_state or m_blink. Connecting or a waiting message hands the
// icon to OnBlink; otherwise the timer is stopped first, so that a later tick does not replace the
// still icon.
void MainTray::UpdateTrayIcon() {
    if (m_state == kConnecting || PickBlinkEntry()) {
        m_blinkTimer.Arm(static_cast<int>(GetCaretBlinkTime()), TimerDelegate(this, &MainTray::OnBlink), nullptr,
                         ITimer::kForever);
        return;
    }
    m_blinkTimer.Disarm();
    TrayIconRequest request;
    if (m_state == kAway) {
        request.key = u"AwayIcon";
        KLOG_INFO(kTrayLogTag, u"set tray icon to away.");
    } else if (m_state == kOnline) {
        request.key = u"OnlineIcon";
        KLOG_INFO(kTrayLogTag, u"set tray icon to online.");
    } else {
        request.key = u"OfflineIcon";
        KLOG_INFO(kTrayLogTag, u"set tray icon to offline.");
    }
    if (m_tray) m_tray->SetIcon(request);
}

// While connecting, odd ticks show the online icon and even ticks the offline one. For a message,
// even ticks show the conversation's picture and odd ticks send an empty request, the other half
// of the blink. Connecting comes first, so messages wait until it ends.
void MainTray::OnBlink(AsyContext*, TimerTick*) {
    ++m_blinkCount;
    TrayIconRequest request;
    if (m_state == kConnecting) {
        request.key = m_blinkCount % 2 ? u"OnlineIcon" : u"OfflineIcon";
    } else if (const BlinkEntry* entry = PickBlinkEntry()) {
        if (m_blinkCount % 2 == 0) {
            request.key = entry->key;
            request.path = entry->path;
            request.option = entry->option;
        }
    } else {
        // Cannot loop: with no entry and no connecting state, UpdateTrayIcon takes its still-icon
        // branch and stops this timer.
        UpdateTrayIcon();  // nothing left to blink for
        return;
    }
    if (m_tray) m_tray->SetIcon(request);
}

// The icon can move as the notification area changes, so its rectangle is read afresh at creation,
// on new messages and on hovering.
void MainTray::PassIconRect() {
    ImNotifyPresenter* popup = ImNotifyPresenter::Instance();
    if (!popup || !popup->GetView() || !m_tray) return;
    RECT rect{};
    m_tray->GetIconRect(&rect);
    popup->GetView()->UpdateIconRect(rect);
}

void MainTray::HoverIcon() {
    PassIconRect();
    ImNotifyPresenter* popup = ImNotifyPresenter::Instance();
    auto* notify = GetModule<ICtrl_Notify>();
    if (!popup || !popup->GetView() || !popup->HasRows()) return;
    if (notify && notify->GetDefaultType() == kTrayStayShown) return;
    popup->GetView()->ShowPopup(1);
}

void MainTray::ShowPresenceMenu() {
    if (m_view) m_view->ShowPresenceMenu(MainInfo::MakePresenceMenu());
}

// With nothing waiting this works as a show or hide switch for the main window. Otherwise it opens
// the newest entry, muted or not, unlike the blinking, which skips muted ones.
void MainTray::ShowWaitingMessage() {
    if (m_blink.empty()) {
        if (LoginPresenter* login = LoginPresenter::Current()) {
            if (login->View()) login->View()->Show(true);
        } else if (m_view) {
            m_view->ToggleShow();
        }
        return;
    }
    MainConversations::OpenConversation(m_blink.back().id, kTrayTag);
}

void MainTray::Quit() {
    if (LoginPresenter* login = LoginPresenter::Current()) {
        if (login->View()) login->View()->CloseView();
    } else if (IApp* app = GetModule<IApp>()) {
        app->Exit();
    }
}

void MainTray::MenuCommand(int id) {
    auto* session = GetModule<ICtrl_UserSession>();
    switch (id) {
    case 61:
    case 62:
        if (!session || !session->IsLogin()) return;
        // Already connected, the icon waits for OnPresence; otherwise the request also has to
        // connect, so the icon blinks at once.
        if (!session->IsConnected()) {
            m_state = kConnecting;
            UpdateTrayIcon();
        }
        KLOG_INFO(kTrayLogTag, id == 61 ? u"set online status" : u"set away status");
        SendPresence(id == 61 ? 2 : 3);
        return;
    case 63:
        // Going offline by choice must cancel a waiting reconnect, or its timer could bring the
        // user online again.
        m_reconnectTimer.Disarm();
        SendPresence(0);
        UnRegisterSip();
        return;
    case 64:
    case 65:
        if (session) session->SetSupportAssociateState(id == 65 ? 1 : 0, CommonCall::GetCustomerServiceJid());
        return;
    case 66:
    case 67:
        if (session) session->SetCustomerServiceState(id == 67 ? 1 : 0);
        return;
    case 68: ShowMainOrLogin(); return;
    case 69:
        if (LoginPresenter::Exists()) return;
        if (session) session->Logout(0, 1);
        UnRegisterSip();
        return;
    case 70: Quit(); return;
    default: return;
    }
}

// The one place where the user's own reported presence becomes m_state. Reaching online starts the
// watch for automatic away, also after a return from away.
void MainTray::OnPresence(const std::vector<CString>& ids) {
    const CString me = CommonCall::GetCurrentUserId();
    if (std::find(ids.begin(), ids.end(), me) == ids.end()) return;
    const UserPresence* presence = MyPresence();
    if (presence && presence->IsOnlineOnPc()) m_state = presence->IsPcAway() ? kAway : kOnline;
    else if (presence && presence->IsPcAway()) m_state = kAway;
    else m_state = kOffline;
    UpdateTrayIcon();
    if (m_state == kOnline)
        m_awayTimer.Arm(kAwayCheckMs, TimerDelegate(this, &MainTray::OnAwayCheck), nullptr, ITimer::kForever);
}

int MainTray::IdleMs(bool& known) const {
    LASTINPUTINFO info;
    known = GetLastInputInfo(&info) != 0;
    // The unsigned subtraction stays right when the tick counter wraps, after about 49.7 days.
    return known ? static_cast<int>(GetTickCount() - info.dwTime) : 0;
}

bool MainTray::FullScreenInFront() const {
    HWND front = GetForegroundWindow();
    return !IsDesktopWindow(front) && CoversItsMonitor(front);
}

void MainTray::OnAwayCheck(AsyContext*, TimerTick*) {
    const UserPresence* me = MyPresence();
    if (!me || !me->IsOnlineOnPc() || me->IsPcAway()) {
        m_awayTimer.Disarm();
        return;
    }
    bool known = false;
    const int idle = IdleMs(known);
    // With the default of 5 minutes the limit is 300000 ms. Idle time is tested before full
    // screen, so when both hold, the next input ends the away state.
    if (known && idle >= AwayMinutes() * 60000) {
        KLOG_INFO(kTrayLogTag, u"set away state by long time without input : time = %d", idle);
        SetAway(false);
        return;
    }
    if (FullScreenInFront()) {
        KLOG_INFO(kTrayLogTag, u"set away state by full screen");
        SetAway(true);
    }
}

// Swaps the timers, so only one of the two checks is running. Away chosen from the menu does not
// come through here, and therefore is not ended by new input.
void MainTray::SetAway(bool fullScreen) {
    m_awayTimer.Disarm();
    m_cancelAwayTimer.Restart(kCancelAwayCheckMs, TimerDelegate(this, &MainTray::OnCancelAwayCheck),
                              new AwayContext(fullScreen), ITimer::kForever);
    SendPresence(3);
}

void MainTray::OnCancelAwayCheck(AsyContext* context, TimerTick*) {
    const UserPresence* me = MyPresence();
    if (!me || !me->IsPcAway()) {
        m_cancelAwayTimer.Disarm();
        return;
    }
    // Away caused by full screen ignores input, since someone playing or presenting may well use
    // the keyboard; it ends when another window is in front or the program leaves full screen.
    if (static_cast<AwayContext*>(context)->fullScreen) {
        if (!FullScreenInFront()) {
            KLOG_INFO(kTrayLogTag, u"set online state by full screen");
            SetOnline();
        }
        return;
    }
    bool known = false;
    const int idle = IdleMs(known);
    // IdleMs returns 0 when the time is unknown, which would look like fresh input and set the
    // user online, so this tick is skipped and the timer goes on.
    if (!known) {
        KLOG_ERROR(kTrayLogTag, u"get last input info error");
        return;
    }
    if (idle < AwayMinutes() * 60000) {
        KLOG_INFO(kTrayLogTag, u"set online state by something input : time = %d", idle);
        SetOnline();
    }
}

// Only stops the return check; the away watch starts again in OnPresence once online is reported.
void MainTray::SetOnline() {
    m_cancelAwayTimer.Disarm();
    SendPresence(2);
}
