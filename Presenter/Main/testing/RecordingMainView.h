#pragma once
// A main window that records what its presenter asks of it, one line per operation ("Show 1",
// "ShowResultTips 6", "ShowUrgentNotice n1", ...), and lets the test play the user through the view's
// signals. Its prompts answer at once: the closing prompt with `promptAnswer`, the urgent notice stays
// open until the test or the presenter ends it. Registered for IMainView by Register().
#include <optional>
#include <string>
#include <vector>

#include "Presenter/Main/IMainView.h"

class RecordingMainView : public IMainView {
public:
    static RecordingMainView* last;  // the newest one made
    // Puts it in the view registry for IMainView.
    static void Register();

    RecordingMainView();
    ~RecordingMainView() override;

    std::vector<std::string> calls;
    // What ShowClosingPrompt answers (emitted as ClosingPromptClosed).
    MainViewEvent::ClosingPromptResult promptAnswer;
    // The notice shown and not yet ended, and every notice shown.
    std::optional<UrgentNoticeView> openNotice;
    std::vector<UrgentNoticeView> notices;
    HotKeySettings hotKeys;
    std::list<MainTabItem> mainTabs;  // the last tab row shown
    std::vector<std::vector<ConvListItem>> convRows;  // every UpdateConvList's rows, in order
    ContactListData contactList;                      // the last contact panel
    std::vector<OrgMemberItem> orgMembers;            // every UpdateOrgMember's rows, in order
    std::vector<FriendListItem> friendRows;           // every UpdateFriend's rows, in order
    std::vector<PublicAccountListItem> subscriptions; // the last InitSubscribe
    std::vector<PersonalInfo> heads;                  // every UpdatePersonal, in order
    std::vector<CString> watermarks;                  // every watermark text set, in order
    bool visible = false;
    bool released = false;
    HWND hwnd = nullptr;  // what GetHwnd names (a test's window where the main window is to stand)
    // While true, CreateView raises MainViewInitialized (the login runs inside).
    bool initializeOnCreate = true;
    int strokeWordResult = 1;

    bool Saw(const std::string& call) const;
    // Ends the open notice as the dialog would (0 confirmed, -1 otherwise): UrgentNoticeConfirmed when
    // confirmed, then UrgentNoticeClosed.
    void EndNotice(int result);

    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override;
    void SetTheme(const ThemeData&, int) override {}
    void SetWatermarkText(CString text) override { watermarks.push_back(std::move(text)); }
    void ShowMainTab(int tab) override;
    void Show(bool show) override;
    void ToggleShow() override { Show(!visible); }
    void SetLanguage(int languageIndex) override;
    void InitDocking(const MainWindowSettings& settings) override;
    void SetTopMost(bool topMost) override;
    void InitCloudSearch(const CString& url) override;
    void InitMainTabAppUrl(const CString& tabId, const CString& url) override;
    HWND GetHwnd() override { return hwnd; }
    void ShowClosingPrompt(int currentChoice) override;
    void ShowNeedUpdate() override;
    void ShowLoginConflict(int) override;
    void ShowLogoutNotice(const LogoutNotice& notice) override;
    void ShowStrokeCallConflict() override;
    void ShowItemMenu(int x, int y, const CString& itemId, const std::vector<int>& commands) override;
    void ShowAddMenu(bool showAddFriends, bool showRegister) override;
    void ShowTopListMenu(bool updateAvailable) override;
    void ShowPresenceMenu(const PresenceMenuRequest& request) override;
    void ShowOrgMenu(const std::vector<int>& commands) override;
    void ShowMessage(const CString& text) override;
    void ShowCacheTooLarge() override;
    void AskLeaveConf(const CString& first, const CString& second) override;
    void ShowToastTips(const CString& text) override;
    void ShowResultTips(int code) override;
    void ShowNetworkBroken() override;
    void ShowUpdatingOrgTip() override;
    void ExeCallback(const CString& callbackId, const CString& result) override;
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
    // One line: "ChangeConvList " and the lines of its parts joined by "; " (the rows kept in convRows).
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
    bool IsUrgentNoticeOpen() override { return openNotice.has_value(); }
    void CloseUrgentNotice(const CString& noticeId) override;
    void EndUrgentNotice() override;

private:
    void Record(std::string line) { calls.push_back(std::move(line)); }
};
