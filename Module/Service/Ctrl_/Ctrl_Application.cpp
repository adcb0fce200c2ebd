/*
 * Holds the user's applications, their notices and their new-state marks in m_lists, and signals
 * each change to listeners. The login task starts a chain in which each successful reply sends the
 * next request: applications, then notices, then new-states; a failure stops it there. Pushes from
 * the protocol change the same lists, while look-ups and the search read them. Opening an
 * application takes a separate path: GetUserIdentify asks the session for the identity and
 * OnUserIdentify turns the reply into a URL for AppUrlReady. Load has to run before any of this,
 * since it finds the modules, connects the signals and registers the task.
 */
#include "Module/Service/Ctrl_/Ctrl_Application.h"


#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "Module/Service/UserSessionRecords.h"
#include "base/Logger.h"
#include "base/UrlHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kCtrlApplicationTag = CCtrl_Application::kTag;
constexpr unsigned kAppsLoginTaskLevel = 3;
constexpr const char16_t* kChatRedirect = u"#chat_redirect";

// Removes the first record of `jid` from the vector; true when there was one.
bool EraseFirst(std::vector<AppInfo>& apps, const CString& jid) {
    auto it = std::find_if(apps.begin(), apps.end(), [&](const AppInfo& a) { return a.jid == jid; });
    if (it == apps.end()) return false;
    apps.erase(it);
    return true;
}

// Taken by value, so the lowering happens on a copy and the caller's text keeps its case.
CString Lower(CString text) {
    text.MakeLower();
    return text;
}

}  // namespace

CCtrl_Application::~CCtrl_Application() {
    // Either module may have been destroyed before this one. The stored pointer is only compared
    // with the registry's current module, and used when they match.
    if (m_proto && GetExistingModule<IProto_Application>() == m_proto) {
        m_proto->CreateAppEvent.Disconnect(this, &CCtrl_Application::OnAppsCreated);
        m_proto->DeleteAppEvent.Disconnect(this, &CCtrl_Application::OnAppsDeleted);
        m_proto->UpdateAppEvent.Disconnect(this, &CCtrl_Application::OnAppsUpdated);
        m_proto->UpdateNoticeEvent.Disconnect(this, &CCtrl_Application::OnNoticeChanged);
        m_proto->UpdateNewStateEvent.Disconnect(this, &CCtrl_Application::OnNewStateChanged);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LoginSignal.Disconnect(this, &CCtrl_Application::OnLogin);
        m_session->Disconnected.Disconnect(this, &CCtrl_Application::OnSessionEnded);
        m_session->LogoutSignal.Disconnect(this, &CCtrl_Application::OnSessionEnded);
    }
}

void CCtrl_Application::Load() {
    m_proto = GetModule<IProto_Application>();
    if (m_proto) {
        m_proto->CreateAppEvent.Connect(this, &CCtrl_Application::OnAppsCreated);
        m_proto->DeleteAppEvent.Connect(this, &CCtrl_Application::OnAppsDeleted);
        m_proto->UpdateAppEvent.Connect(this, &CCtrl_Application::OnAppsUpdated);
        m_proto->UpdateNoticeEvent.Connect(this, &CCtrl_Application::OnNoticeChanged);
        m_proto->UpdateNewStateEvent.Connect(this, &CCtrl_Application::OnNewStateChanged);
    }
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->LoginSignal.Connect(this, &CCtrl_Application::OnLogin);
        m_session->Disconnected.Connect(this, &CCtrl_Application::OnSessionEnded);
        m_session->LogoutSignal.Connect(this, &CCtrl_Application::OnSessionEnded);
    }
    m_avatars = GetModule<IAvatarCtrl>();
    m_config = GetModule<IConfigCtrl>();
    // Registered after the other modules have been looked up, so DoGetApps finds m_proto settled
    // whenever the session runs it.
    if (m_session)
        m_loginTaskId = m_session->RegTask(kAppsLoginTaskLevel,
                                           ICtrl_UserSession::TaskFn(this, &CCtrl_Application::DoGetApps), 0);
    m_corpFlagShow = 1;
}

void CCtrl_Application::Clear() {
    // An id of 0 means no task is registered, so a second Clear does nothing. The session is
    // checked against the registry as in the destructor.
    if (m_loginTaskId && m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->UnregTask(m_loginTaskId);
    m_loginTaskId = 0;
}

// ---- look-ups

AppInfo CCtrl_Application::GetApp(const CString& jid) {
    // No lock guards m_lists; keeping to the user-interface thread does. The result is a copy, so
    // a later push does not change it, and an unknown jid gives a default record.
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto it = m_lists.apps.find(jid);
    return it == m_lists.apps.end() ? AppInfo() : it->second;
}

AppNotice CCtrl_Application::GetAppNotice(const CString& jid) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto it = m_lists.notices.find(jid);
    return it == m_lists.notices.end() ? AppNotice() : it->second;
}

// ---- requests

void CCtrl_Application::RequestApps() {
    // Without a protocol nothing is sent and no signal follows, so a caller must not wait for
    // AppsLoaded.
    if (m_proto) m_proto->GetApps(ReplyFn(this, &CCtrl_Application::OnGetApps), nullptr);
}

void CCtrl_Application::RequestAllAppInfos() {
    if (m_proto) m_proto->GetAllAppInfos(ReplyFn(this, &CCtrl_Application::OnGetAllAppInfos), nullptr);
}

void CCtrl_Application::RequestAppNotices(const std::vector<CString>& jids) {
    if (m_proto) m_proto->GetAppNotices(jids, ReplyFn(this, &CCtrl_Application::OnGetAppNotices), nullptr);
}

void CCtrl_Application::RequestAppNewStates(const std::vector<CString>& jids) {
    if (m_proto) m_proto->GetAppNewStates(jids, ReplyFn(this, &CCtrl_Application::OnGetAppNewStates), nullptr);
}

void CCtrl_Application::ReadApps(const std::vector<CString>& jids) {
    if (m_proto) m_proto->ReadApps(jids);
}

void CCtrl_Application::SilentRequest(const CString& url, SilentFn done, AsyContext* context) {
    if (m_proto) return m_proto->SilentRequest(url, done, context);
    // The completion runs on this path too, with a default result that has to read as a failure.
    SilentResult failed;
    CompleteRequest(done, context, &failed);
}

// ---- the login task: applications, then notices, then new-states

void CCtrl_Application::DoGetApps(std::intptr_t, int*) {
    // Marks the next application list as the login task's. RequestApps can also be called by
    // others, and OnGetApps uses the flag to tell the two apart.
    m_loginTaskPending = 1;
    if (!m_proto) {
        // Nothing to ask: the queue goes on.
        m_loginTaskPending = 0;
        if (m_session) m_session->EndTask(m_loginTaskId);
        return;
    }
    RequestApps();
    KLOG_INFO(kCtrlApplicationTag, u"CCtrl_Application::DoGetApps");
}

void CCtrl_Application::OnGetApps(AsyContext*, void* argument) {
    auto& result = *static_cast<AppListsResult*>(argument);
    if (result.code != 0) {
        if (m_session) m_session->EndTask(m_loginTaskId);
    } else {
        // Moved, not copied: result.lists must not be read after this line.
        m_lists = std::move(result.lists);
        // With a successful reply the task ends only while the flag is set, so a list someone
        // requested on their own does not end a login task that is not running.
        if (m_loginTaskPending) {
            if (m_session) m_session->EndTask(m_loginTaskId);
            m_loginTaskPending = 0;
        }
        // The login task is already over here, so sign-in does not wait for notices and
        // new-states. Listeners get the applications now and the rest through AppNoticeChanged and
        // AppNewStateChanged.
        AppsLoaded.Emit();
        RequestAppNotices({});
    }
    KLOG_INFO(kCtrlApplicationTag, u"CCtrl_Application::OnGetApps");
}

void CCtrl_Application::OnGetAllAppInfos(AsyContext*, void* argument) {
    auto& result = *static_cast<AppListsResult*>(argument);
    // Replaces the lists silently: unlike OnGetApps it emits nothing, asks for no notices and
    // leaves the login task alone.
    if (result.code == 0) m_lists = std::move(result.lists);
}

void CCtrl_Application::OnGetAppNotices(AsyContext*, void* argument) {
    auto& result = *static_cast<AppNoticesResult*>(argument);
    if (result.code != 0) return;
    m_lists.notices = std::move(result.notices);
    std::vector<CString> ids;
    // The signal is emitted while the loop walks the live map, so a handler must not add or remove
    // notices.
    for (const auto& [appId, notice] : m_lists.notices) {
        AppNoticeChanged.Emit(AppNoticeChange{notice.appId, notice.isNotify, notice.label});
        ids.push_back(appId);
    }
    RequestAppNewStates(ids);
}

void CCtrl_Application::OnGetAppNewStates(AsyContext*, void* argument) {
    auto& result = *static_cast<AppNewStatesResult*>(argument);
    if (result.code != 0) return;
    // Goes through the same function as a push, so an application without a notice gets one and
    // listeners are told either way.
    for (const AppNewState& state : result.states) SetNewState(state);
}

// ---- the session

void CCtrl_Application::OnLogin() {
    if (!m_config) return;
    // Sent beside the login task, not as part of it, so a slow or failed answer holds nothing up.
    m_config->RequestGeneralConfig({kCorpFlagKey}, ReplyFn(this, &CCtrl_Application::OnGotCorpFlag), nullptr);
}

void CCtrl_Application::OnGotCorpFlag(AsyContext*, void* argument) {
    const auto& reply = *static_cast<PropertyListReply*>(argument);
    // A failed or empty reply keeps the value already held, which is 1 until the server has said
    // otherwise.
    if (reply.code != 0 || reply.properties.empty()) return;
    // Only the text "false" turns the flag off; "0" or an empty value still gives 1.
    m_corpFlagShow = reply.properties.front().second == u"false" ? 0 : 1;
}

// The session that ran the task is over. A successful reply that arrives late still fills the
// lists but no longer ends a task.
void CCtrl_Application::OnSessionEnded(int) { m_loginTaskPending = 0; }

// ---- identity URLs

CString CCtrl_Application::IdentityUrl(const CString& url, const CString& identity) {
    const int marker = url.Find(kChatRedirect);
    if (marker < 0) return url;
    // Whatever follows the marker is dropped along with it.
    const CString base = url.Left(marker);
    // Into the query: after "?" or "&" as it stands, else with the separator the URL lacks.
    const int query = base.Find(u'?');
    CString separator = u"&";
    // With identity "ab", "page" becomes "page?userIdentify=ab" and "page?x=1" becomes
    // "page?x=1&userIdentify=ab". "page?" and "page?x=1&" already end in a separator and get none.
    if (query < 0) {
        separator = u"?";
    } else if (query == base.GetLength() - 1 || base.Right(1) == u"&") {
        separator = CString();
    }
    // Encoding keeps characters such as "&" or "#" in the identity from being read as part of the
    // URL's structure.
    return base + separator + u"userIdentify=" + UrlHelper::EncodeQueryValue(identity);
}

void CCtrl_Application::GetUserIdentify(const CString& jid, const CString& tag) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (jid.IsEmpty() || !m_session) return;
    // The request carries no context, so jid and tag travel with it and come back in the reply as
    // tag1 and tag3; that is how OnUserIdentify knows which application was meant.
    m_session->GetSystemProperty({kUserIdentifyKey}, jid, CString(), tag,
                                 ReplyFn(this, &CCtrl_Application::OnUserIdentify), nullptr);
}

void CCtrl_Application::OnUserIdentify(AsyContext*, void* argument) {
    const auto& reply = *static_cast<SystemPropertyReply*>(argument);
    if (reply.properties.empty() || reply.properties.front().first != kUserIdentifyKey) return;
    // The application may have been deleted while the request was under way; then no URL is
    // announced.
    auto it = m_lists.apps.find(reply.tag1);
    if (it == m_lists.apps.end()) return;
    // A copy, because AdjustUrl works in place and the stored record must keep its own URL for the
    // next opening.
    CString url = it->second.url;
    VizHelper::AdjustUrl(url);
    // The identity is a credential: the URL is handed on, never logged.
    AppUrlReady.Emit(AppOpenUrl{reply.tag1, IdentityUrl(url, reply.properties.front().second), reply.tag3});
}

// ---- search

void CCtrl_Application::SearchApps(const AppSearchRequest& request, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString keyword = Lower(request.keyword);
    // Pointers into m_lists.apps, which spare copying every record; they hold only while the map
    // keeps those records.
    std::vector<const AppInfo*> candidates;
    // Offset and limit count along this order: the map's, by jid, when no ids are given, otherwise
    // the request's own. Unknown ids are skipped, and an id given twice is searched twice.
    if (request.appIds.empty()) {
        for (const auto& [jid, app] : m_lists.apps) candidates.push_back(&app);
    } else {
        for (const CString& id : request.appIds) {
            auto it = m_lists.apps.find(id);
            if (it != m_lists.apps.end()) candidates.push_back(&it->second);
        }
    }
    // Both modes ignore case: substring mode looks for the lowered keyword inside the lowered
    // text, the other wants the whole text to be equal.
    auto matches = [&](const CString& text) {
        return request.substring ? Lower(text).Find(keyword.GetString()) >= 0 : text.CompareNoCase(keyword.GetString()) == 0;
    };
    AppSearchResult result;
    int skipped = 0;
    for (const AppInfo* app : candidates) {
        // Tested before an application is looked at, so a limit of 0 or less gives an empty
        // result.
        if (static_cast<int>(result.matches.size()) >= request.limit) break;
        const CString* hit = nullptr;
        // `fields` is a bit set: 1 searches the name, 2 its spellings, 4 its initials. They are
        // tried in that order and the first hit wins, so an application appears once per
        // candidate, with the text that matched. With fields = 6 the name itself is not looked at.
        if ((request.fields & 1) && matches(app->name)) hit = &app->name;
        for (int bit : {2, 4}) {
            if (hit || !(request.fields & bit)) continue;
            for (const CString& spelling : bit == 2 ? app->nameSpellings : app->nameInitials) {
                if (matches(spelling)) {
                    hit = &spelling;
                    break;
                }
            }
        }
        if (!hit) continue;
        // The offset counts matches, not candidates: with hits A to E, offset 2 and limit 2, A and
        // B are skipped, C and D are returned, and E is never examined.
        if (skipped < request.offset) {
            ++skipped;
            continue;
        }
        result.matches.push_back(AppSearchMatch{app, *hit});
    }
    // `result` is local and its matches point at records in m_lists, so a receiver that needs them
    // later has to copy them. No match still completes, with an empty list.
    CompleteRequest(done, context, &result);
}

// ---- pushes

void CCtrl_Application::OnAppsCreated(const std::vector<AppInfo>& apps) {
    std::vector<CString> jids;
    for (const AppInfo& app : apps) {
        m_lists.apps.emplace(app.jid, app);  // a record already there stays
        auto tenement = m_lists.appsByTenement.find(app.tenementId);
        if (tenement != m_lists.appsByTenement.end()) {
            // Removing any earlier record first keeps one per application when a push is repeated:
            // [a, b] with a pushed again becomes [b, a].
            EraseFirst(tenement->second, app.jid);
            tenement->second.push_back(app);
        } else {
            m_lists.appsByTenement.emplace(app.tenementId, std::vector<AppInfo>{app});
        }
        jids.push_back(app.jid);
    }
    // Creation pushes bring no notices, so those of the new applications are asked for by id and
    // arrive after AppsCreated has its data in the lists.
    RequestAppNotices(jids);
    AppsCreated.Emit(apps);
}

void CCtrl_Application::OnAppsUpdated(const std::vector<AppInfo>& apps) {
    for (const AppInfo& app : apps) {
        auto it = m_lists.apps.find(app.jid);
        if (it != m_lists.apps.end()) {
            // The avatar is refreshed only for an application already in the list.
            if (m_avatars) m_avatars->SetAvatar(app.jid, app.icon);
            // emplace does not overwrite, so without this erase the old record would survive the
            // update.
            m_lists.apps.erase(it);
        }
        m_lists.apps.emplace(app.jid, app);
        auto tenement = m_lists.appsByTenement.find(app.tenementId);
        // EraseFirst serves as the membership test as well as the removal: the new record is
        // appended only where an old one stood, and moves to the end of the list.
        if (tenement != m_lists.appsByTenement.end() && EraseFirst(tenement->second, app.jid))
            tenement->second.push_back(app);
    }
    AppsUpdated.Emit(apps);
}

void CCtrl_Application::OnAppsDeleted(const std::vector<CString>& jids) {
    for (const CString& jid : jids) {
        m_lists.apps.erase(jid);
        // The push names only the jids, not their tenements, so each tenement's list is searched.
        // A list that becomes empty stays under its key.
        for (auto& [tenement, apps] : m_lists.appsByTenement) EraseFirst(apps, jid);
        m_lists.notices.erase(jid);
    }
    AppsDeleted.Emit(jids);
}

void CCtrl_Application::OnNoticeChanged(const AppNoticeChange& change) {
    auto it = m_lists.notices.find(change.appId);
    // This push says nothing about isNew, so the current value is read before the record is
    // overwritten; without a record it is "false".
    const CString isNew = it == m_lists.notices.end() ? CString(u"false") : it->second.isNew;
    m_lists.notices[change.appId] = AppNotice{change.appId, change.isNotify, change.label, isNew};
    AppNoticeChanged.Emit(change);
}

void CCtrl_Application::OnNewStateChanged(const AppNewState& state) { SetNewState(state); }

void CCtrl_Application::SetNewState(const AppNewState& state) {
    // Notice and new-state pushes may arrive in either order. Whichever comes first creates the
    // record, and the other then changes only its own part: here isNew, with isNotify and label
    // left as they are.
    auto it = m_lists.notices.find(state.appId);
    if (it == m_lists.notices.end()) {
        m_lists.notices.emplace(state.appId, AppNotice{state.appId, u"false", u"0", state.isNew});
    } else {
        it->second.isNew = state.isNew;
    }
    AppNewStateChanged.Emit(state);
}
