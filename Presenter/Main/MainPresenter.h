#pragma once
// The process-wide presenter of the main window. Creating it opens the main window, whose
// initialisation runs the login; when the login fails or is cancelled the presenter is gone again
// before Create returns, and the application shuts down. After a login it places and shows the window,
// registers the global hot keys and keeps the start command for later; it owns the close-or-exit
// decision, the logout and the login that follows it, urgent notices with their looped sound, the
// machine's network going down and up, the replies of page requests, and the entry that places calls.
// User-interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Module/Service/OwnedTimer.h"
#include "Presenter/Main/MainViewEvent.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

class IMainView;
class MainContacts;
class MainConversations;
class MainInfo;
class MainSearch;
class MainConf;
class MainApply;
class MainPopups;
class MainCalls;
class MainIm;
class MainTray;
struct AppInfo;
struct AppNoticeChange;
struct AppOpenUrl;
class NetworkListManager;
struct UrgentNotice;
struct WebReply;

// The windows a start command opens: the chat window and the information window, by an id and its kind
// word ("user", "chatroom", "publicAccount", "localContact", "visitor", "app"); while none is attached
// the command is logged and dropped.
// The conversation lists open a conversation with an empty kind word, and hand the messages of the
// conversations open in the chat window to it; the friend-request manager is reached here too.
struct ImMsg;
class IConversationWindows {
public:
    virtual ~IConversationWindows() = default;
    virtual void OpenChatSession(const CString& id, const CString& kind) = 0;
    virtual void ShowInfo(const CString& id, const CString& kind) = 0;
    // The chat window shows a tab of that conversation.
    virtual bool IsSessionOpen(const CString&) { return false; }
    // A message of an open conversation: shown there instead of waiting in the unread store.
    virtual void OnSessionActivated(const CString&, const ImMsg&, bool) {}
    // The open conversation's tab counts as seen again.
    virtual void SetActiveSession(const CString&) {}
    // Brings the friend-request manager up (made when missing) on its list.
    virtual void ShowFriendRequests() {}
    // The same manager on its page that adds friends.
    virtual void ShowAddFriends() {}
    // The search of public accounts to subscribe to (made when missing, else brought to the front).
    virtual void ShowSubscriptionSearch() {}
    // The window that offers the new client version (one for the process, UpDatePresenter), over the
    // desktop, forced as the version check says.
    virtual void ShowUpdateWindow();
};

class MainPresenter {
public:
    // Not owned; null takes it away.
    static void SetConversationWindows(IConversationWindows* windows);
    static IConversationWindows* GetConversationWindows();

    static void Create();
    static MainPresenter* Instance();
    // Deletes the instance and clears the pointer.
    static void Destroy();

    // Calls `number` for the party `peer` (an id or a name, may be empty): through the server's call-back
    // (recorded as a dialled call) when connected with the call assistant on, else in the number's call
    // window. Nothing without a main presenter.
    static void CallNumber(const CString& peer, const CString& number);
    static void CallNumberNoName(const CString& number);
    // Tests record the calls of CallNumber in its place (an empty function puts it back).
    static void SetCallForTesting(std::function<void(const CString& peer, const CString& number)> call);

    virtual ~MainPresenter();

    IMainView* GetView() const { return m_view; }

    // The file URLs of the web folder's page an application tab shows until its address is known, and
    // of the error page, in the user-interface language.
    static CString GetDefaultPageUrl();
    static CString GetErrorPageUrl();

    // Settings of the user's file.
    static constexpr const char16_t* kCloseTips = u"User_Profile.CloseTips";      // ask on close (1)
    static constexpr const char16_t* kCloseAction = u"User_Profile.CloseAction";  // 1 exit, 0 hide
    static constexpr const char16_t* kTopMost = u"User_Profile.TopMost";
    static constexpr const char16_t* kPlacement = u"User_Profile.MainWndPosInfo";
    static constexpr const char16_t* kStrokeWord = u"User_Profile.StrokeWord";

private:
    class NetworkSink;

    MainPresenter();
    void RunLogin(int mode);
    void OnViewInitialized();
    void OnViewEvent(int code, void* argument);
    void OnStrokeNumberPicked(const CString& number);
    void OnServerCall(AsyContext* context, void* reply);
    void OnLoggedOut(int reason);
    void OnExitReady();
    void OnServerVersionLow();

    void RestoreWindow();
    void OnHotKeyTimer(AsyContext* context, TimerTick* tick);
    void OnStartCommandTimer(AsyContext* context, TimerTick* tick);
    void DoLoadStrokeCall(std::intptr_t argument, int* reserved);
    void OnStrokeWordTimer(AsyContext* context, TimerTick* tick);

    void DecideClose();
    void OnClosingPromptClosed(const MainViewEvent::ClosingPromptResult& result);
    void SavePlacement(const MainViewEvent::WindowPlacement& placement);
    void OnMenuCommand(const MainViewEvent::MenuCommandArgs& command);
    void OnPageRequest(const MainViewEvent::PageRequestArgs& request);
    void OnPageReply(AsyContext* context, WebReply* reply);
    void RunStartCommand(const CString& text);

    // urgent notices
    void ShowNextNotice();
    void OnNoticesChanged();
    void OnNoticeArrived(const UrgentNotice& notice);
    void OnNoticeConfirmedElsewhere(const CString& noticeId);
    void OnUrgentNoticeConfirmed(const MainViewEvent::TextPair& notice);
    void OnUrgentNoticeClosed(const MainViewEvent::TextPair& notice);
    void OnNoticeChecked(AsyContext* context, void* code);
    void StopNoticeSound();

    // application shortcuts
    void SyncAppShortcuts();
    void OnAppAvatarChanged(const CString& id);
    void OnLanguageTextsUpdated();

    void OnNetworkConnect();
    void OnNetworkDisconnect();

    // main tabs: built 300 ms after the last trigger (login, configuration, a tab's icon)
    void RestartMainTabs();
    void InitMainTabs(AsyContext* context, TimerTick* tick);
    void AskTabIdentities();
    bool IsTabApp(const CString& appId) const;
    void OnMainTabsChanged();
    void OnAvatarChanged(const CString& id);
    void OnAppsLoaded();
    void OnAppUrlReady(const AppOpenUrl& url);
    void OnAppNoticeChanged(const AppNoticeChange& change);
    void OnAppsDeleted(const std::vector<CString>& appIds);
    void OnAppsUpdated(const std::vector<AppInfo>& apps);
    void ConnectMainTabs(bool connect);

    IMainView* m_view = nullptr;
    // the parts; the IM part ends the unread store, so it goes last
    std::unique_ptr<MainInfo> m_info;
    std::unique_ptr<MainSearch> m_search;
    std::unique_ptr<MainConversations> m_conversations;
    std::unique_ptr<MainConf> m_conf;
    std::unique_ptr<MainContacts> m_contacts;
    std::unique_ptr<MainApply> m_apply;
    std::unique_ptr<MainPopups> m_popups;
    std::unique_ptr<MainCalls> m_calls;
    std::unique_ptr<MainTray> m_tray;
    std::unique_ptr<MainIm> m_im;
    std::unique_ptr<NetworkListManager> m_networkList;
    std::unique_ptr<NetworkSink> m_networkSink;
    DWORD m_adviseCookie = 0;
    int m_strokeTask = 0;
    int m_noticeSound = 0;
    OwnedTimer m_hotKeyTimer;
    OwnedTimer m_startCommandTimer;
    OwnedTimer m_strokeWordTimer;
    bool m_startCommandTaken = false;
    OwnedTimer m_mainTabTimer;
    int m_appsLoaded = 0;
    std::vector<CString> m_tabApps;  // the application ids of the application tabs
    std::vector<CString> m_tabKeys;  // the keys of all tabs
};
