#include "Presenter/Main/MainApply.h"

#include <algorithm>
#include <cstdlib>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Lang/ILangCtrl.h"
#include "Module/Org/Component/OrgTree.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainConversations.h"
#include "base/Logger.h"
#include "base/StringHelper.h"

namespace {

constexpr const char* kApplyTag = "MainApply";
constexpr int kAppPoint = 4;

bool IsBroadcastEntry(const CString& id) { return id.Find(u"_PublicAccount") >= 0; }

std::vector<CString> AppIds(const std::vector<AppInfo>& apps) {
    std::vector<CString> ids;
    for (const AppInfo& app : apps) ids.push_back(app.jid);
    return ids;
}

}  // namespace

MainApply::MainApply(IMainView* view) : m_view(view) { Connect(true); }

MainApply::~MainApply() { Connect(false); }

void MainApply::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainApply::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainApply::OnLogout);
    if (auto* apps = GetModule<ICtrl_Application>()) {
        apps->AppsCreated.Link(on, this, &MainApply::OnAppCreate);
        apps->AppsUpdated.Link(on, this, &MainApply::OnAppUpdate);
        apps->AppsDeleted.Link(on, this, &MainApply::OnAppDelete);
        apps->AppNoticeChanged.Link(on, this, &MainApply::OnNoticeChanged);
        apps->AppNewStateChanged.Link(on, this, &MainApply::OnNewStateChanged);
        apps->AppUrlReady.Link(on, this, &MainApply::OnAppUrlReady);
        apps->AppsLoaded.Link(on, this, &MainApply::OnAllAppUpdate);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainApply::OnAvatarChanged);
    if (auto* org = GetModule<IOrgCtrl>()) org->OrgChanged.Link(on, this, &MainApply::OnOrgUpdated);
    if (auto* lang = GetModule<ILangCtrl>()) {
        lang->TextsLoadedSignal.Link(on, this, &MainApply::OnTextsChanged);
        lang->TextsUpdatedSignal.Link(on, this, &MainApply::OnTextsChanged);
    }
}

void MainApply::OnViewEvent(int code, void* argument) {
    if (code == MainViewEvent::AppListShown) ShowEntries(*static_cast<const std::vector<CString>*>(argument));
    else if (code == MainViewEvent::AppClicked) Open(*static_cast<const CString*>(argument));
}

void MainApply::OnLogout(int) { m_enableUpdate = false; }

void MainApply::OnAppCreate(const std::vector<AppInfo>&) {
    KLOG_INFO(kApplyTag, u"OnAppCreate");
    InitInfo();
}

void MainApply::OnAppUpdate(const std::vector<AppInfo>&) {
    KLOG_INFO(kApplyTag, u"OnAppUpdate");
    InitInfo();
    UpdateRedPoint();
}

void MainApply::OnAppDelete(const std::vector<CString>&) {
    KLOG_INFO(kApplyTag, u"OnAppDelete");
    InitInfo();
    UpdateRedPoint();
}

void MainApply::OnNoticeChanged(const AppNoticeChange& change) {
    Update({change.appId}, kUnread);
    UpdateRedPoint();
}

void MainApply::OnNewStateChanged(const AppNewState& state) {
    Update({state.appId}, kNew);
    UpdateRedPoint();
}

void MainApply::OnAllAppUpdate() {
    m_enableUpdate = true;
    KLOG_INFO(kApplyTag, u"OnAllAppUpdate");
    InitInfo();
    UpdateRedPoint();
}

void MainApply::OnAvatarChanged(const CString& id) { Update({id}, kAvatar); }

void MainApply::OnOrgUpdated(const OrgChangedArgs*) {
    KLOG_INFO(kApplyTag, u"OnOrgUpdated");
    InitInfo();
}

void MainApply::OnTextsChanged() {
    InitInfo();
    UpdateRedPoint();
}

void MainApply::UpdateRedPoint() {
    if (m_enableUpdate) m_view->UpdateRedPointState(kAppPoint, CommonApply::HasNewAppNotice());
}

void MainApply::InitInfo() {
    KLOG_INFO(kApplyTag, u"InitInfo=>m_EnableUpdate:%d", m_enableUpdate ? 1 : 0);
    if (!m_enableUpdate) return;
    m_shownIds.clear();
    m_entries.clear();
    std::vector<ImMessageRecord> groups;
    auto addGroup = [&](const std::vector<AppInfo>& apps, const CString& title) {
        if (apps.empty()) return;
        ImMessageRecord group;
        group.ids = AppIds(apps);
        group.text1 = title;
        m_shownIds.insert(m_shownIds.end(), group.ids.begin(), group.ids.end());
        groups.push_back(std::move(group));
    };
    std::vector<AppInfo> personal;
    CommonApply::GetAppsWithoutTenement(personal);
    addGroup(personal, CString());

    std::vector<CString> tenements;
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    if (const OrgTree* tree = org ? org->GetTenements() : nullptr)
        for (const auto& tenement : *tree) tenements.push_back(tenement->Id);
    CommonCall::MoveMainTenementIdFirst(tenements);
    KLOG_INFO(kApplyTag, u"InitInfo=>Tenement Size:%d", static_cast<int>(tenements.size()));
    for (const CString& tenement : tenements) {
        std::vector<AppInfo> apps;
        CommonApply::GetAppsOfTenement(tenement, apps);
        addGroup(apps, CommonCall::GetTenementShortName(tenement));
    }
    m_view->InitAppList(groups);
}

AppListItem& MainApply::Fill(AppListItem& item, int mask) const {
    const bool broadcast = IsBroadcastEntry(item.id);
    if (mask & kName) item.name = broadcast ? CommonCall::GetBroadcastTitle() : CommonApply::GetAppName(item.id);
    if (mask & kAvatar) {
        if (broadcast) CommonAvatar::GetFixedEntryAvatar(FixedEntry::Announcement, item.avatar.avatar);
        else CommonAvatar::GetAppAvatar(item.id, item.avatar.avatar);
    }
    if (mask & (kNew | kUnread)) {
        AppNotice notice;
        ICtrl_Application* apps = GetModule<ICtrl_Application>();
        if (apps && !broadcast) notice = apps->GetAppNotice(item.id);
        if (mask & kNew) item.isNew = !broadcast && notice.isNew != u"false";
        if (mask & kUnread) {
            item.hasUnread = !broadcast && notice.isNotify != u"false";
            item.unreadCount = broadcast ? 0 : std::atoi(StringHelper::CStringToUtf8(notice.label).c_str());
        }
    }
    return item;
}

void MainApply::ShowEntries(const std::vector<CString>& ids) {
    std::vector<AppListItem> items;
    for (const CString& id : ids) {
        auto entry = m_entries.find(id);
        if (entry == m_entries.end()) {
            AppListItem item;
            item.id = id;
            entry = m_entries.emplace(id, Fill(item, kName | kAvatar | kNew | kUnread)).first;
        }
        items.push_back(entry->second);
    }
    m_view->UpdateAppList(items);
}

void MainApply::Update(const std::vector<CString>& ids, int mask) {
    if (!m_enableUpdate) return;
    std::vector<AppListItem> items;
    for (const CString& id : ids) {
        if (std::find(m_shownIds.begin(), m_shownIds.end(), id) == m_shownIds.end()) continue;
        auto entry = m_entries.find(id);
        if (entry == m_entries.end()) {
            AppListItem item;
            item.id = id;
            entry = m_entries.emplace(id, Fill(item, kName | kAvatar | kNew | kUnread)).first;
        } else {
            Fill(entry->second, mask);
        }
        items.push_back(entry->second);
    }
    if (!items.empty()) m_view->UpdateAppList(items);
}

void MainApply::Open(const CString& id) {
    ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
    if (!session || !session->IsConnected()) {
        m_view->ShowResultTips(0);
        return;
    }
    AppInfo app;
    if (!CommonApply::GetAppInfo(id, app)) return;
    CString error;
    if (CommonApply::HandleNativeLink(app.url, error)) {
        if (!error.IsEmpty()) m_view->ShowToastTips(error);
        return;
    }
    if (!CommonApply::IsOuterApp(id)) {
        BrowserInfo info;
        info.key = id;
        info.title = CommonApply::GetAppName(id);
        info.bIsMax = app.maxWnd;
        BrowserPresenter::OpenBrowserPage(info);
    }
    if (auto* apps = GetModule<ICtrl_Application>()) apps->GetUserIdentify(id, kAppTag);
}

void MainApply::OnAppUrlReady(const AppOpenUrl& url) { MainConversations::OpenApplicationUrl(url, kAppTag); }
