/*
 * Builds the application tabs by walking the session-extension entries once and turning each into
 * a tab with its name, address and current icon. Both public functions share that walk and differ
 * only in the filter.
 */
#include "Presenter/Chat/ChatAppTabList.h"

#include "Module/Service/AppInfo.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/CommonAvatar.h"

namespace ChatAppTabList {
namespace {

std::vector<AppTabItem> Tabs(const CString* appId) {
    std::vector<AppExtItem> items;
    CommonApply::GetSessionExtItems(items);
    std::vector<AppTabItem> tabs;
    for (const AppExtItem& item : items) {
        // A null appId means no filter; otherwise entries of other applications are skipped before
        // their name and icon are looked up.
        if (appId && item.appJid != *appId) continue;
        AppTabItem tab;
        tab.id = item.id;
        tab.appId = item.appJid;
        tab.name = CommonApply::GetSessionExtItemName(item);
        tab.text = item.url;
        CommonAvatar::GetAppAvatar(item.appJid, tab.icon.avatar);
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

}  // namespace

std::vector<AppTabItem> ExtensionTabs() { return Tabs(nullptr); }

std::vector<AppTabItem> ExtensionTabsOf(const CString& appId) { return Tabs(&appId); }

}  // namespace ChatAppTabList
