#pragma once
// The part of the main presenter behind the notification-area icon: which icon shows (online, away,
// offline, blinking while connecting, blinking with the newest sender's picture while messages wait),
// the icon's clicks, the tray menu's commands, away after idle time or behind a full-screen window and
// back, reconnection after a lost connection after 15 s plus a random share of 5 s per earlier attempt,
// and the server's reason when it ended the session. Owns the tray view and makes the unread popup.
// User-interface thread.
#include <functional>
#include <vector>

#include "Module/Service/OwnedTimer.h"
#include "Presenter/Base/UnreadImCache.h"
#include "base/CString.h"

class IMainView;
class ITrayIconView;
class VCard;
struct AppOpenUrl;
struct ImMsg;

class MainTray {
public:
    // Tray states.
    static constexpr int kOffline = 0, kOnline = 1, kConnecting = 2, kAway = 3;
    static constexpr const char16_t* kAutoAwayTime = u"User_Profile.AutoAwayTime";  // minutes

    explicit MainTray(IMainView* view);
    ~MainTray();
    MainTray(const MainTray&) = delete;
    MainTray& operator=(const MainTray&) = delete;

    // The menu's "exit": the login window closes while it shows, else the program exits (stores flushed
    // and closed, logs written) once the exit tasks have ended.
    static void Quit();
    // The hot key for waiting messages: opens the newest sender's conversation, or shows the window.
    void ShowWaitingMessage();
    // Connected again unless signed out or connected already.
    void Reconnect();

    int State() const { return m_state; }
    int Attempts() const { return m_attempts; }
    // The pseudo-random numbers (0 to 32767) of the reconnection delay; null puts rand back.
    static void SetRandomForTesting(std::function<int()> random);
    // The delay in milliseconds for `attempts` earlier attempts and a random number `r`.
    static int ReconnectDelayMs(int attempts, int r);

private:
    struct BlinkEntry {
        CString id, key, path;
        int option = 0;
    };

    void Connect(bool connect);
    void OnViewEvent(int code, void* argument);
    void OnTrayEvent(int code);
    void OnLoginStarted();
    void OnLogout(int reason);
    void ShowCaptionTip();
    void OnLoginFailed(int code);
    void OnConnect();
    // The company's skin colour ("client.ui.skin.code") into "Options.SkinColor".
    void GetSkinColor();
    void OnSkinColor(AsyContext* context, void* reply);
    void OnDisconnect(int reason);
    void OnStoreAdd(const std::vector<UnreadImCache::Group>& groups, bool quiet);
    void OnStoreRemoved(const CString& id, const std::vector<CString>& msgIds);
    void OnStoreCleared();
    void OnDefaultTypeChanged(int type);
    void OnTypeChanged(const CString& id, int type);
    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnAvatarChanged(const CString& id);
    void OnAppUrlReady(const AppOpenUrl& url);
    void OnPresence(const std::vector<CString>& ids);
    void MenuCommand(int id);

    void UpdateTrayIcon();
    const BlinkEntry* PickBlinkEntry() const;
    void RefreshBlinkEntry(const CString& id);
    void PassIconRect();
    void HoverIcon();
    void ShowPresenceMenu();
    void ShowMainOrLogin();
    void ScheduleReconnect();
    void SetAway(bool fullScreen);
    void SetOnline();
    bool FullScreenInFront() const;
    int IdleMs(bool& known) const;

    void OnBlink(AsyContext*, TimerTick*);
    void OnReconnectTimer(AsyContext*, TimerTick*);
    void OnAwayCheck(AsyContext*, TimerTick*);
    void OnCancelAwayCheck(AsyContext* context, TimerTick*);
    void OnDelayedNotice(AsyContext* context, TimerTick*);

    IMainView* m_view;
    ITrayIconView* m_tray = nullptr;
    int m_state = kOffline;
    int m_attempts = 0;
    int m_blinkCount = 0;
    OwnedTimer m_reconnectTimer, m_blinkTimer, m_awayTimer, m_cancelAwayTimer, m_noticeTimer;
    std::vector<BlinkEntry> m_blink;  // newest last
};
