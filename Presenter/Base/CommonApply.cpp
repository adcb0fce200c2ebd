/*
 * Answers questions about applications from copies taken from the application controller at each
 * call, so a result does not follow later changes. Some answers come from a single record, others
 * from the full lists, which also hold the notices and the grouping by company. Without the
 * controller, both sources yield empty data, and the functions fall through to their
 * unknown-application results.
 */
#include "Presenter/Base/CommonApply.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/LangTexts.h"
#include "base/StringHelper.h"

namespace {

ICtrl_Application* Apps() { return GetModule<ICtrl_Application>(); }

AppInfo App(const CString& appId) {
    ICtrl_Application* apps = Apps();
    return apps ? apps->GetApp(appId) : AppInfo();
}

AppLists Lists() {
    ICtrl_Application* apps = Apps();
    return apps ? apps->GetAppsByTenement() : AppLists();
}

// The available applications of one company key, ordered. The order compares the number of the order
// text, then (for texts that differ but read as the same number) where the text first appears, then the
// id: a strict weak ordering, so that equal texts go by id and "05" and "5" keep their stored order.
bool OrderedApps(const CString& tenementId, std::vector<AppInfo>& out) {
    out.clear();
    // This copy must live until the end of the function: the sort keys point into its records, and
    // these are copied out only after sorting.
    const AppLists lists = Lists();
    auto it = lists.appsByTenement.find(tenementId);
    if (it == lists.appsByTenement.end()) return false;
    struct Keyed {
        std::int64_t number;
        std::size_t textRank;
        const AppInfo* app;
    };
    std::map<CString, std::size_t> firstSeen;
    std::vector<Keyed> keyed;
    for (const AppInfo& app : it->second) {
        if (!app.availableOnWindows) continue;
        // A text already seen keeps its first rank, since emplace does not replace. Orders "05",
        // "5", "05" get ranks 0, 1, 0; all read as 5, so both "05" records come before "5", and
        // the ids decide between those two.
        const std::size_t rank = firstSeen.emplace(app.order, firstSeen.size()).first->second;
        keyed.push_back({StringHelper::CStringToInt64(app.order), rank, &app});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.number != b.number) return a.number < b.number;
        if (a.textRank != b.textRank) return a.textRank < b.textRank;
        return a.app->jid < b.app->jid;
    });
    for (const Keyed& k : keyed) out.push_back(*k.app);
    return !out.empty();
}

}  // namespace

namespace CommonApply {

CString GetAppName(const CString& appId) {
    // The language pack is asked by id first, which needs no application record, so even an
    // application the controller does not know can have a name.
    CString name = CommonCall::TrAppName(appId);
    if (!name.IsEmpty()) return name;
    const AppInfo app = App(appId);
    if (!app.saasAppId.IsEmpty()) {
        name = CommonCall::TrAppName(app.saasAppId);
        if (!name.IsEmpty()) return name;
    }
    return app.name.IsEmpty() ? CString(u"未知应用") : app.name;
}

CString GetAppIcon(const CString& appId) { return App(appId).icon; }
CString GetAppUrl(const CString& appId) { return App(appId).url; }
bool IsOuterApp(const CString& appId) { return App(appId).showMode == u"outer"; }

bool GetAppInfo(const CString& appId, AppInfo& out) {
    // Not const, so that the found record can be moved out of this private copy. For an unknown id
    // the caller's record stays untouched.
    AppLists lists = Lists();
    auto it = lists.apps.find(appId);
    if (it == lists.apps.end()) return false;
    out = std::move(it->second);
    return true;
}

int IsAppChatStyle(const CString& appId) {
    AppInfo app;
    return GetAppInfo(appId, app) ? app.isChatStyle : 1;
}

CString GetAppTenementId(const CString& appId) {
    AppInfo app;
    return GetAppInfo(appId, app) ? app.tenementId : CString();
}

bool HasNewAppNotice() {
    const AppLists lists = Lists();
    for (const auto& [appId, notice] : lists.notices) {
        auto app = lists.apps.find(appId);
        // Notices can name applications that are gone or not available here; those must not light
        // the mark.
        if (app == lists.apps.end() || !app->second.availableOnWindows) continue;
        if (notice.isNew == u"true" || notice.isNotify == u"true") return true;
    }
    return false;
}

// Applications without a company are grouped under the empty key.
bool GetAppsWithoutTenement(std::vector<AppInfo>& out) { return OrderedApps(CString(), out); }
bool GetAppsOfTenement(const CString& tenementId, std::vector<AppInfo>& out) { return OrderedApps(tenementId, out); }

}  // namespace CommonApply
