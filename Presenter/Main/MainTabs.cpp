// The main window's tab row: the company's configured tabs (at most five), else the four fixed ones;
// application tabs show the default page until their address with the user's identity arrives.
#include <algorithm>
#include <list>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/UiLocale.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainPresenter.h"
#include "UI/UIApplication.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlListBuilder.h"

namespace {

constexpr int kMainTabDelayMs = 300;
constexpr std::size_t kMaxTabs = 5;
constexpr const char16_t* kTabTag = u"MAIN_TAB";

// "default" -> "default.html", "default_tw.html" or "default_en.html" in the web folder, as a file URL.
CString WebPageUrl(const char16_t* base) {
    return FilePathToUrl(GetAppPaths().webFolder + UiLocale::PageFile(base, GetLanguageIndex()));
}

// Maps a configured tab id to the number the page uses for its kind and that is also cast to
// FixedEntry for the icon. Both "call" and "callOnly" give 10. An id not listed here, an empty one
// included, gives 13, the value InitMainTabs tests when a tab has no address of its own.
int TabType(const CString& key) {
    if (key == u"message") return 9;
    if (key == u"call" || key == u"callOnly") return 10;
    if (key == u"contact") return 11;
    if (key == u"app") return 12;
    if (key == u"conference") return 14;
    return 13;
}

}  // namespace

CString MainPresenter::GetDefaultPageUrl() { return WebPageUrl(u"default"); }

CString MainPresenter::GetErrorPageUrl() { return WebPageUrl(u"error"); }

// Both branches must name the same signals and handlers: one connected here but not disconnected
// below would still call this presenter after it is gone. A missing module is skipped.
void MainPresenter::ConnectMainTabs(bool connect) {
    auto* org = GetModule<IOrgCtrl>();
    auto* avatars = GetModule<IAvatarCtrl>();
    auto* apps = GetModule<ICtrl_Application>();
    if (connect) {
        if (org) org->MainTabsChanged.Connect(this, &MainPresenter::OnMainTabsChanged);
        if (avatars) avatars->AvatarChanged.Connect(this, &MainPresenter::OnAvatarChanged);
        if (apps) {
            apps->AppsLoaded.Connect(this, &MainPresenter::OnAppsLoaded);
            apps->AppUrlReady.Connect(this, &MainPresenter::OnAppUrlReady);
            apps->AppNoticeChanged.Connect(this, &MainPresenter::OnAppNoticeChanged);
            apps->AppsDeleted.Connect(this, &MainPresenter::OnAppsDeleted);
            apps->AppsUpdated.Connect(this, &MainPresenter::OnAppsUpdated);
        }
        return;
    }
    if (org) org->MainTabsChanged.Disconnect(this, &MainPresenter::OnMainTabsChanged);
    if (avatars) avatars->AvatarChanged.Disconnect(this, &MainPresenter::OnAvatarChanged);
    if (apps) {
        apps->AppsLoaded.Disconnect(this, &MainPresenter::OnAppsLoaded);
        apps->AppUrlReady.Disconnect(this, &MainPresenter::OnAppUrlReady);
        apps->AppNoticeChanged.Disconnect(this, &MainPresenter::OnAppNoticeChanged);
        apps->AppsDeleted.Disconnect(this, &MainPresenter::OnAppsDeleted);
        apps->AppsUpdated.Disconnect(this, &MainPresenter::OnAppsUpdated);
    }
}

// Rebuilds go through this one timer instead of running inside the signal handler, so the row is
// made again kMainTabDelayMs after a change is reported.
void MainPresenter::RestartMainTabs() {
    m_mainTabTimer.Restart(kMainTabDelayMs, TimerDelegate(this, &MainPresenter::InitMainTabs));
}

// Builds the whole row from scratch each time. m_tabApps and m_tabKeys are emptied first and
// refilled along with the tabs, because the other handlers use them to decide whether a change
// concerns this row.
void MainPresenter::InitMainTabs(AsyContext*, TimerTick*) {
    m_tabApps.clear();
    m_tabKeys.clear();
    MainTabConfig config;
    if (auto* org = GetModule<IOrgCtrl>()) org->GetMainTabs(config);
    auto* apps = GetModule<ICtrl_Application>();
    const int language = GetLanguageIndex();

    std::list<MainTabItem> tabs;
    // Without an organisation module the version stays empty, which leads to the fixed tabs just
    // as a missing configuration does.
    if (!config.Version.IsEmpty()) {
        // The sort is stable, so entries with equal Order keep their configured sequence: orders
        // 2, 1, 1 give the second entry, the third, then the first.
        std::stable_sort(config.Tabs.begin(), config.Tabs.end(),
                         [](const MainTab& a, const MainTab& b) { return a.Order < b.Order; });
        for (const MainTab& entry : config.Tabs) {
            // The limit counts tabs already accepted, so unavailable entries take no place: with
            // seven entries and the first two unavailable, the other five are all shown.
            if (tabs.size() >= kMaxTabs) break;
            if (!entry.Available) continue;
            MainTabItem tab;
            tab.key = entry.Id;
            tab.title = language == 1 ? entry.NameTw : language == 2 ? entry.NameEn : entry.Name;
            tab.type = TabType(entry.Id);
            tab.order = entry.Order;
            AvatarFields icon;
            // An entry with its own icon is looked up by its id and type, one without it by type
            // alone.
            if (!entry.WinIcon.IsEmpty())
                CommonAvatar::GetFixedEntryAvatarFor(entry.Id, static_cast<FixedEntry>(tab.type), icon);
            else
                CommonAvatar::GetFixedEntryAvatar(static_cast<FixedEntry>(tab.type), icon);
            tab.iconPath = icon.path;
            tab.appId = entry.AppJid;
            // An application id takes precedence over the entry's Url, which is then not used. The
            // default page stands in until OnAppUrlReady brings the address.
            if (!tab.appId.IsEmpty()) {
                tab.url = GetDefaultPageUrl();
                m_tabApps.push_back(tab.appId);
                // Any notice value other than the text "false" lights the red point, an empty one
                // too; without the application module it stays off.
                tab.redPoint = apps && apps->GetAppNotice(tab.appId).isNotify != u"false";
            } else {
                tab.url = entry.Url;
                // Only type 13 falls back to the error page; the other types may go to the view
                // with an empty address.
                if (tab.type == 13 && tab.url.IsEmpty()) tab.url = GetErrorPageUrl();
            }
            m_tabKeys.push_back(tab.key);
            tabs.push_back(std::move(tab));
        }
    }
    // Also reached when a configuration exists but none of its entries is available, so the row is
    // not left empty. These tabs have no application id and add nothing to m_tabApps.
    if (tabs.empty()) {
        static constexpr struct {
            const char16_t* key;
            int type;
        } kFixed[] = {{u"message", 9}, {u"call", 10}, {u"contact", 11}, {u"app", 12}};
        for (const auto& fixed : kFixed) {
            MainTabItem tab;
            tab.key = fixed.key;
            tab.type = fixed.type;
            tab.title = UIApplication::TranslateOrKey(fixed.key, u"MainViewCtx");
            AvatarFields icon;
            CommonAvatar::GetFixedEntryAvatar(static_cast<FixedEntry>(fixed.type), icon);
            tab.iconPath = icon.path;
            m_tabKeys.push_back(tab.key);
            tabs.push_back(std::move(tab));
        }
    }
    m_view->InitMainTab(tabs);
    m_view->InitMainTabContent(tabs);
    // A rebuild has just put the default page back into the application tabs, so their addresses
    // are requested again. Before the applications are loaded this is left to OnAppsLoaded, so
    // either order of arrival works.
    if (m_appsLoaded == 1) AskTabIdentities();
}

void MainPresenter::AskTabIdentities() {
    auto* apps = GetModule<ICtrl_Application>();
    if (!apps) return;
    // a copy: an answer may come inside the call and rebuild nothing, but stays safe if it does
    const std::vector<CString> ids = m_tabApps;
    for (const CString& id : ids) apps->GetUserIdentify(id, kTabTag);
}

bool MainPresenter::IsTabApp(const CString& appId) const {
    return std::find(m_tabApps.begin(), m_tabApps.end(), appId) != m_tabApps.end();
}

void MainPresenter::OnMainTabsChanged() { RestartMainTabs(); }

// Icon paths are read only while the row is built, so a changed picture for one of the tab keys
// needs a full rebuild.
void MainPresenter::OnAvatarChanged(const CString& id) {
    if (std::find(m_tabKeys.begin(), m_tabKeys.end(), id) != m_tabKeys.end()) RestartMainTabs();
}

void MainPresenter::OnAppsLoaded() {
    m_appsLoaded = 1;
    AskTabIdentities();
}

// The tag separates answers to AskTabIdentities and OnAppsUpdated from those requested elsewhere,
// for instance by the search box with its own tag. An answer without an address is dropped and the
// tab keeps the page it shows.
void MainPresenter::OnAppUrlReady(const AppOpenUrl& url) {
    if (url.tag != kTabTag || url.appId.IsEmpty() || url.url.IsEmpty()) return;
    m_view->InitMainTabAppUrl(url.appId, url.url);
}

void MainPresenter::OnAppNoticeChanged(const AppNoticeChange& change) {
    if (IsTabApp(change.appId)) m_view->UpdateMainTabAppUnread(change.appId, change.isNotify != u"false");
}

// The tab itself stays in the row and only its content returns to the default page; removing it
// takes a new tab configuration.
void MainPresenter::OnAppsDeleted(const std::vector<CString>& appIds) {
    for (const CString& id : appIds)
        if (IsTabApp(id)) m_view->InitMainTabAppUrl(id, GetDefaultPageUrl());
}

void MainPresenter::OnAppsUpdated(const std::vector<AppInfo>& records) {
    auto* apps = GetModule<ICtrl_Application>();
    for (const AppInfo& app : records) {
        if (!IsTabApp(app.jid)) continue;
        // an application with an entry address gets it again with the user's identity
        if (apps && !app.url.IsEmpty()) apps->GetUserIdentify(app.jid, kTabTag);
        else m_view->InitMainTabAppUrl(app.jid, GetDefaultPageUrl());
    }
}
