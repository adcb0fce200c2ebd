#pragma once
// The main window as its presenter and the presenter's parts see it. Operations turn their arguments
// into calls of the main page's functions (run in order once the page has reported that it is loaded),
// message boxes and the window's small prompts; everything the user does arrives as a MainViewEvent
// through Event. User-interface thread only; every operation returns without waiting for the page.
#include "Presenter/Base/IView.h"
#include "Presenter/Main/MainViewEvent.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/win32/Win32Types.h"

// What the window's placement needs after login: the stored placement and the top-most flag.
struct MainWindowSettings {
    int state = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    int dock1 = 0, dock2 = 0;
    int topMost = 0;
};

// The four global hot keys ("Alt+Z" style texts, registered as 3001-3004 in this order) and whether
// keys another program holds are reported.
struct HotKeySettings {
    CString getMessage;
    CString screenShot;
    CString hangUp;
    CString answer;
    bool notify = true;
};

// An urgent notice as the dialog shows it; `extra` only travels with the close events.
struct UrgentNoticeView {
    CString id;
    CString title;
    CString line1;
    CString line2;
    CString buttonText;
    CString extra;
};

// The presence menu's request: where the user is present and which customer-service channels he serves.
struct PresenceMenuRequest {
    bool computerOnline = false;
    bool computerAway = false;
    bool mobileOnline = false;
    bool serviceAgent = false;
    bool serviceOnline = false;
    bool secondServiceAgent = false;  // the second channel (keys "weixin…")
    bool secondServiceOnline = false;
};

// A forced logout: the server's texts (any may be empty) or, without them, the reason's own text.
struct LogoutNotice {
    int reason = 0;
    CString textCn, textEn, textTw;
    CString extra1, extra2;
};

// The search results of one detail request.
struct SearchResultRecord {
    CString keyword;
    int kind = 0;
    std::vector<SearchListItem> items;
};

// A conversation added to the list at a place.
struct ConvInsert {
    CString id;
    int position = 0;
};

struct MemberAvatar {
    CString id;
    CString path;
};

// The signed-in user as the page's head shows it.
struct PersonalInfo {
    CString avatarPath;
    CString account;
    CString name;
    CString additionalName;  // shown in brackets after the name when not empty
    CString signature;
    bool latestVersion = true;
    bool signEditable = true;
    bool mayRegister = false;
    int presence = 0;  // 0 online, 2 away, anything else offline
};

class IMainView : public IView {
public:
    virtual ~IMainView() = default;

    // The end of the window's initialisation; the presenter runs the login inside it.
    Signal<> MainViewInitialized;
    // Raised by CloseView.
    Signal<> MainViewClosed;
    // (MainViewEvent code, argument or null).
    Signal<int, void*> Event;
    // A number picked by the stroke-word call.
    Signal<const CString&> StrokeNumberPicked;

    // Page: "ShowMainTab": 1 call, 2 contact, 3 app, anything else the messages.
    virtual void ShowMainTab(int tab) = 0;
    // True shows (restores, activates) the window, false hides it.
    virtual void Show(bool show) = 0;
    virtual void ToggleShow() = 0;
    // Loads the main page again in that language (0 CN, 1 TW, 2 EN); page calls wait for it.
    virtual void SetLanguage(int languageIndex) = 0;
    // The placement after login (centred on the work area) and the top-most flag.
    virtual void InitDocking(const MainWindowSettings& settings) = 0;
    virtual void SetTopMost(bool topMost) = 0;
    virtual void InitCloudSearch(const CString& url) = 0;
    virtual void InitMainTabAppUrl(const CString& tabId, const CString& url) = 0;
    virtual HWND GetHwnd() = 0;

    // Prompts and message boxes (nested modal loops).
    virtual void ShowClosingPrompt(int currentChoice) = 0;
    virtual void ShowNeedUpdate() = 0;
    virtual void ShowLoginConflict(int unused) = 0;
    virtual void ShowLogoutNotice(const LogoutNotice& notice) = 0;
    virtual void ShowStrokeCallConflict() = 0;
    virtual void ShowMessage(const CString& text) = 0;
    virtual void ShowCacheTooLarge() = 0;
    virtual void AskLeaveConf(const CString& first, const CString& second) = 0;

    // Toasts on the page; an empty text does nothing.
    virtual void ShowToastTips(const CString& text) = 0;
    virtual void ShowResultTips(int code) = 0;
    virtual void ShowNetworkBroken() = 0;
    virtual void ShowUpdatingOrgTip() = 0;
    // The reply of a page request: "exeCallback(result, callbackId)", run at once.
    virtual void ExeCallback(const CString& callbackId, const CString& result) = 0;

    // Popup menus, one at a time (a request while one is open is dropped); they return once it closed.
    // The chosen item comes back as MenuCommand with the item id of the last item menu; Delete (6) is
    // asked first. The item menu lists the items of `commands` that it knows, at a screen point.
    virtual void ShowItemMenu(int x, int y, const CString& itemId, const std::vector<int>& commands) = 0;
    virtual void ShowAddMenu(bool showAddFriends, bool showRegister) = 0;
    virtual void ShowTopListMenu(bool updateAvailable) = 0;
    // At the pointer.
    virtual void ShowPresenceMenu(const PresenceMenuRequest& request) = 0;
    virtual void ShowOrgMenu(const std::vector<int>& commands) = 0;

    virtual void RegisterHotKeys(const HotKeySettings& keys) = 0;
    // Enables the stroke-word call; 0 when it could not be enabled.
    virtual int SetStrokeWord(bool enable) = 0;
    virtual void ScheduleWindowScan() = 0;
    virtual void UpdateMainTitleInfo() = 0;

    // Lists of the page. A whole list goes as skeleton items and the ids shown come back through Event
    // (…ListShown, only when there are any); each item then comes whole through its update. Search results
    // go 20 and organisation members 100 at a time, the next page when the page asks at its end.
    virtual void InitMainTab(const std::list<MainTabItem>& tabs) = 0;
    virtual void InitMainTabContent(const std::list<MainTabItem>& tabs) = 0;
    virtual void UpdateMainTabAppUnread(const CString& tabId, bool unread) = 0;
    // 0 conv, 1 call, 2 conf, 3 contact, 4 app; another tab does nothing.
    virtual void UpdateRedPointState(int tab, bool show) = 0;
    virtual void ShowTenementState(const CString& tenementId, bool state) = 0;
    virtual void InitSearchList(const std::vector<ImMessageRecord>& groups, int kind, const CString& keyword) = 0;
    virtual void UpdateSearchList(const SearchResultRecord& results) = 0;
    virtual void InitConvList(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void AddConvList(const std::vector<ConvInsert>& entries) = 0;
    // Placeholders for these ids put at the end of the conversation list (ids already listed are skipped;
    // the empty-list tip goes), then ConvListShown with the ids, as InitConvList does.
    virtual void AppendConvList(const std::vector<CString>& ids) = 0;
    virtual void DelConvList(const std::vector<CString>& ids) = 0;
    virtual void UpdateConvList(const std::vector<ConvListItem>& items) = 0;
    // A change of conversations in one page script: DelConvList(removed), AddConvList(inserts) and
    // UpdateConvList(rows) in that order, each part left out when empty.
    virtual void ChangeConvList(const std::vector<CString>& removed, const std::vector<ConvInsert>& inserts,
                                const std::vector<ConvListItem>& rows) = 0;
    virtual void InitCallList(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void InitCallOnlyList(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void InitConfList(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void UpdateCallList(const std::vector<ConfListItem>& items) = 0;
    virtual void UpdateCallSearchItem(const CallListItem& item) = 0;
    virtual void InitDialSearchList(const std::vector<CallRecordItem>& items) = 0;
    virtual void InitDialCallOnlySearchList(const std::vector<CallRecordItem>& items) = 0;
    virtual void InitContactList(const ContactListData& data) = 0;
    virtual void UpdateContactList(const std::vector<ContactItem>& items) = 0;
    // 1 org, 2 friend, 3 group, 4 public_account, 5 tenement_group, 6 subscribe, 7 local_contact.
    virtual void ShowContactType(int kind) = 0;
    virtual void InitMainOrg(const MainOrgData& tree) = 0;
    virtual void InitOrgMember(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void UpdateOrgMember(const std::vector<OrgMemberItem>& items) = 0;
    virtual void UpdateMemberAvatar(const std::vector<MemberAvatar>& avatars) = 0;
    virtual void InitGroup(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void UpdateGroup(const std::vector<GroupListItem>& items) = 0;
    virtual void InitTenementGroup(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void UpdateTenementGroup(const std::vector<GroupListItem>& items) = 0;
    virtual void InitFriend(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void UpdateFriend(const std::vector<FriendListItem>& items) = 0;
    virtual void UpdateFriendUnread(bool unread) = 0;
    virtual void InitAppList(const std::vector<ImMessageRecord>& groups) = 0;
    virtual void UpdateAppList(const std::vector<AppListItem>& items) = 0;
    virtual void InitPublicAccount(const std::vector<PublicAccountListItem>& items) = 0;
    virtual void InitSubscribe(const std::vector<PublicAccountListItem>& items) = 0;
    virtual void InitLocal(const std::vector<LocalContactListItem>& items) = 0;
    virtual void InitLocalLoading(bool loading) = 0;
    virtual void ShowExitOrg() = 0;
    virtual void ShowExitOrgResult(bool wrongPassword) = 0;
    // The window's title, the companion window's title and the page's head.
    virtual void UpdatePersonal(const PersonalInfo& info) = 0;

    virtual void ShowUrgentNotice(const UrgentNoticeView& notice) = 0;
    virtual bool IsUrgentNoticeOpen() = 0;
    // Ends the open notice (code 2) when it has that id.
    virtual void CloseUrgentNotice(const CString& noticeId) = 0;
    virtual void EndUrgentNotice() = 0;
};
