#pragma once
// The work-bench applications of the signed-in user, in memory: loaded after every sign-in and
// reconnection (applications, then their notices, then their new-states), kept current from the
// application service's pushes, searched, and the door to application URLs that carry the user's
// identity and to the silent requests of application URLs.
//
// User-interface thread only; signals are emitted there, their payloads valid during the emission.
#include <map>
#include <vector>

#include "Module/Service/AppInfo.h"
#include "Module/Service/Proto_/IProto_Application.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/Signal.h"

struct AppSearchRequest {
    CString keyword;
    int substring = 1;  // non-zero: the keyword inside a text; 0: whole texts, letter case aside
    int fields = 1;     // bits: 1 the name, 2 the full-pinyin spellings, 4 the initials
    std::vector<CString> appIds;  // the applications to search; empty for all
    int limit = 0;                // the most matches returned
    int offset = 0;               // matches skipped first
};

struct AppSearchMatch {
    const AppInfo* app;  // inside the controller's lists: valid until they change
    CString text;        // the text that matched, as stored
};

struct AppSearchResult {
    int code = 0;
    std::vector<AppSearchMatch> matches;
};

class ICtrl_Application {
public:
    using ReplyFn = IProto_Application::ReplyFn;
    using SilentFn = IProto_Application::SilentFn;

    static constexpr const char16_t* kCorpFlagKey = u"app.agent.corpFlag.show";
    static constexpr const char16_t* kUserIdentifyKey = u"client.oauth.userIdentify";

    Signal<const std::vector<AppInfo>&> AppsCreated;
    Signal<const std::vector<AppInfo>&> AppsUpdated;
    Signal<const std::vector<CString>&> AppsDeleted;
    Signal<const AppNoticeChange&> AppNoticeChanged;
    Signal<const AppNewState&> AppNewStateChanged;
    // The identity URL GetUserIdentify asked for, with the caller's tag.
    Signal<const AppOpenUrl&> AppUrlReady;
    // A list reply replaced the applications.
    Signal<> AppsLoaded;

    virtual AppLists GetAppsByTenement() = 0;  // a copy of the three indexes
    virtual std::map<CString, std::vector<AppInfo>> GetTenementApps() = 0;
    virtual std::map<CString, AppInfo> GetAllApps() = 0;
    // A default record (empty jid) for an unknown jid.
    virtual AppInfo GetApp(const CString& jid) = 0;
    virtual AppNotice GetAppNotice(const CString& jid) = 0;
    // The application's URL carrying the user's identity, answered through AppUrlReady with `tag`;
    // nothing is emitted when the server has no identity or the application is unknown.
    virtual void GetUserIdentify(const CString& jid, const CString& tag) = 0;
    virtual void RequestApps() = 0;
    virtual void RequestAllAppInfos() = 0;
    virtual void RequestAppNotices(const std::vector<CString>& jids) = 0;
    virtual void RequestAppNewStates(const std::vector<CString>& jids) = 0;
    virtual void ReadApps(const std::vector<CString>& jids) = 0;
    // 0 when the server's general configuration says the company flag is not shown.
    virtual int GetCorpFlagShow() = 0;
    // Synchronous: `done` (AppSearchResult) runs before the call returns; the context is deleted after it.
    virtual void SearchApps(const AppSearchRequest& request, ReplyFn done, AsyContext* context) = 0;
    virtual void SilentRequest(const CString& url, SilentFn done, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_Application() = default;
};
