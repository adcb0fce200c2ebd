#pragma once
// The requests of the application service ("raroz" of the account's domain, namespace "xq:viz:app"),
// its pushes, and the silent (background) HTTP request of an application URL.
//
// Every request with a reply takes a completion (may be empty) and a caller context (or null; owned from
// the call on). The completion runs exactly once on the user-interface thread with that context and a
// pointer to the reply record named beside the request (valid only during the call), also on time-out
// and lost connection; the context is deleted right after. Jids placed in a request are XML-escaped.
// Call on the user-interface thread.
//
// Pushes become the signals below, emitted on the user-interface thread, only for events of the
// application namespace sent by the application service of the signed-in account's domain.
#include <vector>

#include "Module/Service/AppInfo.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

class IProto_Application {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)
    using SilentFn = fastdelegate::FastDelegate<void(AsyContext*, SilentResult*)>;

    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;
    // Redirects (301, 302, 303) a silent request follows; one more ends it with result -1.
    static constexpr int kMaxSilentRedirects = 5;

    Signal<const std::vector<AppInfo>&> CreateAppEvent;
    Signal<const std::vector<AppInfo>&> UpdateAppEvent;
    Signal<const std::vector<CString>&> DeleteAppEvent;  // application jids
    Signal<const AppNoticeChange&> UpdateNoticeEvent;
    Signal<const AppNewState&> UpdateNewStateEvent;

    virtual void GetApps(ReplyFn done, AsyContext* context) = 0;         // AppListsResult, no notices
    virtual void GetAllAppInfos(ReplyFn done, AsyContext* context) = 0;  // AppListsResult with notices, isNew
    // Empty `jids`: every application.
    virtual void GetAppNotices(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) = 0;  // AppNoticesResult
    virtual void GetAppNewStates(const std::vector<CString>& jids, ReplyFn done,
                                 AsyContext* context) = 0;  // AppNewStatesResult
    // Tells the service the applications were read; no answer is awaited.
    virtual void ReadApps(const std::vector<CString>& jids) = 0;
    // GET of `url` on a temporary thread ("https" in any letter case stays on TLS; 301, 302 and 303 are
    // followed up to kMaxSilentRedirects times, never from TLS to plain HTTP). `done` runs on the calling
    // thread with `context` and the result; the context is deleted after it.
    virtual void SilentRequest(const CString& url, SilentFn done, AsyContext* context) = 0;

protected:
    virtual ~IProto_Application() = default;
};
