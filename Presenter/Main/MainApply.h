#pragma once
// The main window's application tab: the work-bench applications grouped by company (personal ones
// first, then the main company, then the others; a company without applications has no group), entries
// filled as the page shows them with their new, red and unread marks, the tab's red point, and an
// application opened on a click: an inner one in the client's browser window at once, an outer one in
// the system browser once the server's identity link has arrived. Nothing is built or updated before the
// whole application list has arrived after a login. User-interface thread only.
#include <map>
#include <vector>

#include "base/CString.h"
#include "common/Utility/HtmlListBuilder.h"

class IMainView;
struct AppInfo;
struct AppNewState;
struct AppNoticeChange;
struct AppOpenUrl;
struct OrgChangedArgs;

class MainApply {
public:
    // Fields an update reads again.
    enum Mask : int { kName = 1, kAvatar = 2, kNew = 4, kUnread = 8 };
    static constexpr const char16_t* kAppTag = u"MAIN_APP";

    explicit MainApply(IMainView* view);
    ~MainApply();
    MainApply(const MainApply&) = delete;
    MainApply& operator=(const MainApply&) = delete;

private:
    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnAppCreate(const std::vector<AppInfo>& apps);
    void OnAppUpdate(const std::vector<AppInfo>& apps);
    void OnAppDelete(const std::vector<CString>& ids);
    void OnNoticeChanged(const AppNoticeChange& change);
    void OnNewStateChanged(const AppNewState& state);
    void OnAppUrlReady(const AppOpenUrl& url);
    void OnAllAppUpdate();
    void OnAvatarChanged(const CString& id);
    void OnOrgUpdated(const OrgChangedArgs* args);
    void OnTextsChanged();
    void Connect(bool on);

    void InitInfo();
    void UpdateRedPoint();
    void ShowEntries(const std::vector<CString>& ids);
    void Update(const std::vector<CString>& ids, int mask);
    AppListItem& Fill(AppListItem& item, int mask) const;
    void Open(const CString& id);

    IMainView* m_view;
    bool m_enableUpdate = false;
    std::vector<CString> m_shownIds;
    std::map<CString, AppListItem> m_entries;
};
