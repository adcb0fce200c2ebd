#pragma once
// The main window: a host window on the layout "MainWindowLayout" whose content is the main page
// (main.html, main_tw.html or main_en.html of the web folder) in the web view "WebMain". It implements
// IMainView: its operations call the page's functions through the script runner, which keeps the calls
// made before the page reported "OnPageLoaded" and runs them in order then. Everything the user does on
// the page, in the title bar and with the global hot keys, the clock being set, the browser host being
// started again and the commands other processes of the user send to the companion window
// "msg_receive_wnd" become MainViewEvent pairs on IMainView::Event. Closing the window only asks its
// presenter. The window has no task-bar entry and is at most 600 pixels wide; MainWndDocker keeps its place
// and docks it at screen edges. It shows the popup menus of its page (MainMenus) and, while the stroke-word
// call is on, offers what is selected on the desktop with Alt held to the stroke call window.
// User-interface thread.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/IStrokeCallWnd.h"
#include "View/Main/ListPages.h"
#include "View/Main/MainWndDocker.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/WindowImpl.h"

namespace win32 {
class ClockWatch;
}

namespace SOUI {

class SCefWebView;
class UrgentNoticeDlg;

// The hidden companion window that other processes find by its title and send WM_COPYDATA to; it hands
// each one to its owner, the main window, and returns the owner's answer.
class CMsgReceiveDlg : public win32::WindowImpl {
public:
    static constexpr const char16_t* kTitle = u"msg_receive_wnd";
    HWND Create(HWND owner);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    HWND m_owner = nullptr;
};

class CMainDlg : public SHostWnd, public IMainView {
public:
    static constexpr int kMaxWidth = 600;  // at 100 %
    // Window timers.
    static constexpr UINT_PTR kBrowserHostTimer = 50000;
    static constexpr UINT_PTR kDeleteFriendTimer = 1524;
    static constexpr UINT_PTR kLeaveConfTimer = 1535;
    static constexpr UINT_PTR kLoginConflictTimer = 1538;
    static constexpr UINT_PTR kWindowScanTimer = 1545;
    // While a selection made with Alt held is still being made (the left button down).
    static constexpr UINT_PTR kStrokeSelectionTimer = 1546;
    static constexpr UINT kStrokeSelectionPollMs = 20;
    // The selection's owner has this long to hand the text over.
    static constexpr int kStrokeReadTimeoutMs = 1000;
    // Longer selections are no numbers.
    static constexpr int kStrokeMaxChars = 64;
    // The lock that one client of the user holds while its stroke-word call is on.
    static constexpr const char16_t* kStrokeLockName = u"KestrixStrokeWord";
    // One step of a slide in or out at a screen edge.
    static constexpr UINT_PTR kSlideTimer = 21004;
    static constexpr UINT kSlideStepMs = 5;
    // The message the window posts itself at the end of its initialisation.
    static constexpr UINT kStartLoopMessage = 0x1105;
    // The message the window posts itself before the login: it paints itself ahead while hidden.
    static constexpr UINT kPaintAheadMessage = 0x1106;
    // The registered message that brings the browser host's messages from the pipe's reader.
    static constexpr const char16_t* kPipeMessageName = u"namepipe data comming";

    CMainDlg();
    ~CMainDlg() override;

    // Every page call: line breaks become "<br/>"; kept until the page has loaded, then run in order.
    void RunJavaScript(const SStringW& script);
    bool IsPageLoaded() const { return m_pageLoaded; }
    size_t PendingScripts() const { return m_pendingScripts.size(); }
    SCefWebView* WebView() const { return m_webView; }
    HWND MsgReceiveWindow() const { return m_msgReceive ? m_msgReceive->m_hWnd : nullptr; }
    // The page of a language in the web folder.
    static CString PageUrl(int languageIndex);
    // The named request of a page event; false when the event is no request.
    static bool ParsePageRequest(const SStringW& name, const std::vector<SStringW>& args,
                                 MainViewEvent::PageRequestArgs& out);

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override;
    void SetTheme(const ThemeData& theme, int kind) override;
    void SetWatermarkText(CString text) override;

    // IMainView
    void ShowMainTab(int tab) override;
    void Show(bool show) override;
    void ToggleShow() override;
    void SetLanguage(int languageIndex) override;
    void InitDocking(const MainWindowSettings& settings) override;
    void SetTopMost(bool topMost) override;
    void InitCloudSearch(const CString& url) override;
    void InitMainTabAppUrl(const CString& tabId, const CString& url) override;
    HWND GetHwnd() override { return m_hWnd; }
    void ShowClosingPrompt(int currentChoice) override;
    void ShowNeedUpdate() override;
    void ShowLoginConflict(int unused) override;
    void ShowLogoutNotice(const LogoutNotice& notice) override;
    void ShowStrokeCallConflict() override;
    void ShowMessage(const CString& text) override;
    void ShowCacheTooLarge() override;
    void AskLeaveConf(const CString& first, const CString& second) override;
    void ShowToastTips(const CString& text) override;
    void ShowResultTips(int code) override;
    void ShowNetworkBroken() override;
    void ShowUpdatingOrgTip() override;
    void ExeCallback(const CString& callbackId, const CString& result) override;
    void ShowItemMenu(int x, int y, const CString& itemId, const std::vector<int>& commands) override;
    void ShowAddMenu(bool showAddFriends, bool showRegister) override;
    void ShowTopListMenu(bool updateAvailable) override;
    void ShowPresenceMenu(const PresenceMenuRequest& request) override;
    void ShowOrgMenu(const std::vector<int>& commands) override;
    void RegisterHotKeys(const HotKeySettings& keys) override;
    int SetStrokeWord(bool enable) override;
    void ScheduleWindowScan() override;
    void UpdateMainTitleInfo() override;
    void InitMainTab(const std::list<MainTabItem>& tabs) override;
    void InitMainTabContent(const std::list<MainTabItem>& tabs) override;
    void UpdateMainTabAppUnread(const CString& tabId, bool unread) override;
    void UpdateRedPointState(int tab, bool show) override;
    void ShowTenementState(const CString& tenementId, bool state) override;
    void InitSearchList(const std::vector<ImMessageRecord>& groups, int kind, const CString& keyword) override;
    void UpdateSearchList(const SearchResultRecord& results) override;
    void InitConvList(const std::vector<ImMessageRecord>& groups) override;
    void AddConvList(const std::vector<ConvInsert>& entries) override;
    void AppendConvList(const std::vector<CString>& ids) override;
    void DelConvList(const std::vector<CString>& ids) override;
    void UpdateConvList(const std::vector<ConvListItem>& items) override;
    void ChangeConvList(const std::vector<CString>& removed, const std::vector<ConvInsert>& inserts,
                        const std::vector<ConvListItem>& rows) override;
    void InitCallList(const std::vector<ImMessageRecord>& groups) override;
    void InitCallOnlyList(const std::vector<ImMessageRecord>& groups) override;
    void InitConfList(const std::vector<ImMessageRecord>& groups) override;
    void UpdateCallList(const std::vector<ConfListItem>& items) override;
    void UpdateCallSearchItem(const CallListItem& item) override;
    void InitDialSearchList(const std::vector<CallRecordItem>& items) override;
    void InitDialCallOnlySearchList(const std::vector<CallRecordItem>& items) override;
    void InitContactList(const ContactListData& data) override;
    void UpdateContactList(const std::vector<ContactItem>& items) override;
    void ShowContactType(int kind) override;
    void InitMainOrg(const MainOrgData& tree) override;
    void InitOrgMember(const std::vector<ImMessageRecord>& groups) override;
    void UpdateOrgMember(const std::vector<OrgMemberItem>& items) override;
    void UpdateMemberAvatar(const std::vector<MemberAvatar>& avatars) override;
    void InitGroup(const std::vector<ImMessageRecord>& groups) override;
    void UpdateGroup(const std::vector<GroupListItem>& items) override;
    void InitTenementGroup(const std::vector<ImMessageRecord>& groups) override;
    void UpdateTenementGroup(const std::vector<GroupListItem>& items) override;
    void InitFriend(const std::vector<ImMessageRecord>& groups) override;
    void UpdateFriend(const std::vector<FriendListItem>& items) override;
    void UpdateFriendUnread(bool unread) override;
    void InitAppList(const std::vector<ImMessageRecord>& groups) override;
    void UpdateAppList(const std::vector<AppListItem>& items) override;
    void InitPublicAccount(const std::vector<PublicAccountListItem>& items) override;
    void InitSubscribe(const std::vector<PublicAccountListItem>& items) override;
    void InitLocal(const std::vector<LocalContactListItem>& items) override;
    void InitLocalLoading(bool loading) override;
    void ShowExitOrg() override;
    void ShowExitOrgResult(bool wrongPassword) override;
    void UpdatePersonal(const PersonalInfo& info) override;
    void ShowUrgentNotice(const UrgentNoticeView& notice) override;
    bool IsUrgentNoticeOpen() override { return m_urgentNotice != nullptr; }
    void CloseUrgentNotice(const CString& noticeId) override;
    void EndUrgentNotice() override;

    MainWndDocker& Docker() { return m_docker; }

    // The key a result tip code shows: (context, key); null for a code without a tip.
    static const char16_t* const* ResultTip(int code);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;

private:
    void OnInitDialog();
    // Ends the watchdog and the pipe threads (the running flag goes to 0).
    void StopBrowserHostLink();
    void LoadPage();
    bool OnPageEvent(EventArgs* evt);
    void OnBindingCall(const SStringW& name, const std::vector<SStringW>& args);
    void OnLoadError(const std::vector<SStringW>& args);
    void OnTimer(UINT_PTR id);
    void OnDisplayChange();
    // The docker's hands on the window.
    class DockedWindow;
    void OnUserMove();
    // The stroke-word call: the selection's owner changed; the selection is complete; its text came.
    void OnSelectionChanged();
    void ReadStrokeSelection();
    void OnStrokeNumberPicked(const CString& number) { StrokeNumberPicked.EmitString(number); }
    // Shows a built menu at a screen point and waits for it; the choice arrives as WM_COMMAND.
    void TrackMenu(const CString& xml, POINT at, UINT flags = 0);
    void PlaceAt(const RECT& rect);
    void NextSlideStep();
    void ApplySizeLimits();
    void Raise(int code, void* argument = nullptr);
    void RunNow(const SStringW& script);
    // A script whose line breaks are already changed: kept or run as RunJavaScript does.
    void RunChanged(const SStringW& script);
    SStringW Tr(const char16_t* key, const char16_t* context = u"MainViewCtx") const;
    void OnUrgentNoticeEnded(int result, const CString& id, const CString& extra);
    // "name('fragment')": a fragment goes between the quotes as the builder made it (its outside texts
    // are escaped already); each `plain` text before it is quoted as a script string.
    void CallWithFragment(const char16_t* name, std::initializer_list<CString> plain, const CString& fragment);
    // A whole list: its fragment (the empty block when there is no id), then the event with the ids.
    void InitWholeList(const char16_t* name, const std::vector<ImMessageRecord>& groups, const CString& fragment,
                       int shownEvent, bool emptyBlock, bool unique = false);
    void ShowSearchPage(bool first);
    void ShowOrgMemberPage(bool first);

    int m_languageIndex = 0;
    int m_scale = 100;
    SCefWebView* m_webView = nullptr;
    bool m_pageLoaded = false;
    std::vector<SStringW> m_pendingScripts;
    std::unique_ptr<CMsgReceiveDlg> m_msgReceive;
    std::unique_ptr<win32::ClockWatch> m_clockWatch;
    SWindow* m_updateRedPoint = nullptr;
    CString m_itemId;
    CString m_leaveConf[2];
    CString m_searchFrameUrl;
    bool m_needUpdateOpen = false;
    IStrokeCallWnd* m_strokeCallWnd = nullptr;
    HANDLE m_strokeLock = nullptr;
    bool m_strokeEnabled = false;
    // alive while the window is: a late answer of the selection's owner finds it gone
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_loopStarted = false;
    UINT m_pipeMessage = 0;
    UrgentNoticeDlg* m_urgentNotice = nullptr;
    ListPages m_searchPages{20};
    int m_searchKind = 0;
    CString m_searchKey;
    ListPages m_memberPages{100};
    bool m_menuOpen = false;
    std::optional<POINT> m_addAnchor;  // where the add menu opens (screen), from the page's last click of its button
    MainWndDocker m_docker;
    std::unique_ptr<DockedWindow> m_dockedWindow;
    // the slide being played and the places this window was put to lately (their echoes are no moves)
    std::vector<POINT> m_slide;
    size_t m_slideStep = 0;
    bool m_slideShow = false;
    std::vector<POINT> m_ownPlaces;
    // Released during its initialisation (a failed login): deleted once CreateView returns.
    int m_initDepth = 0;
    bool m_releasePending = false;
};

}  // namespace SOUI
