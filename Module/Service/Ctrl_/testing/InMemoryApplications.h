#pragma once
// Work-bench applications the test fills (`lists`: applications by id, by company, notices), handed out
// as the controller hands them out: copies, and for an unknown id the controller's default record. It
// talks to no server: requests are recorded or complete at once with the failure their result record
// starts with. User-interface thread.
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/IModule.h"

class InMemoryApplications : public ICtrl_Application, public ModuleImpl<InMemoryApplications> {
public:
    // Adds the application to the index by id and to its company's list (in the order added).
    void Add(const AppInfo& app) {
        lists.apps[app.jid] = app;
        lists.appsByTenement[app.tenementId].push_back(app);
    }

    AppLists GetAppsByTenement() override { return lists; }
    std::map<CString, std::vector<AppInfo>> GetTenementApps() override { return lists.appsByTenement; }
    std::map<CString, AppInfo> GetAllApps() override { return lists.apps; }
    AppInfo GetApp(const CString& jid) override {
        auto it = lists.apps.find(jid);
        return it == lists.apps.end() ? AppInfo() : it->second;
    }
    AppNotice GetAppNotice(const CString& jid) override {
        auto it = lists.notices.find(jid);
        return it == lists.notices.end() ? AppNotice() : it->second;
    }
    // Recorded as "id tag"; nothing is emitted (the test emits AppUrlReady).
    void GetUserIdentify(const CString& jid, const CString& tag) override { identities.push_back(jid + u" " + tag); }
    void RequestApps() override {}
    void RequestAllAppInfos() override {}
    void RequestAppNotices(const std::vector<CString>&) override {}
    void RequestAppNewStates(const std::vector<CString>&) override {}
    void ReadApps(const std::vector<CString>& jids) override { read.insert(read.end(), jids.begin(), jids.end()); }
    int GetCorpFlagShow() override { return 1; }
    void SearchApps(const AppSearchRequest&, ReplyFn done, AsyContext* context) override {
        AppSearchResult result;
        result.code = -1;
        CompleteRequest(done, context, &result);
    }
    void SilentRequest(const CString& url, SilentFn done, AsyContext* context) override {
        silent.push_back(url);
        SilentResult result = silentAnswer;
        CompleteRequest(done, context, &result);
    }

    AppLists lists;
    std::vector<CString> read;
    std::vector<CString> identities;
    std::vector<CString> silent;  // the URLs of SilentRequest
    SilentResult silentAnswer;    // what every silent request answers
};
