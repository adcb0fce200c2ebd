#pragma once
// The application controller (see ICtrl_Application) over the application protocol. The lists live in
// memory only: a level-3 login task replaces them after every sign-in and reconnection (a failed request
// keeps the previous ones), pushes change them between.
#include <cstdint>

#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/IModule.h"

class IAvatarCtrl;
class IConfigCtrl;
class ICtrl_UserSession;

class CCtrl_Application : public ICtrl_Application, public ModuleImpl<CCtrl_Application> {
public:
    static constexpr const char* kTag = "AppCtrl";

    CCtrl_Application() = default;
    ~CCtrl_Application() override;

    // IModule: follows the protocol's pushes and the session, registers the login task; Clear takes the
    // task out again.
    void Load() override;
    void Clear() override;

    // ICtrl_Application
    AppLists GetAppsByTenement() override { return m_lists; }
    std::map<CString, std::vector<AppInfo>> GetTenementApps() override { return m_lists.appsByTenement; }
    std::map<CString, AppInfo> GetAllApps() override { return m_lists.apps; }
    AppInfo GetApp(const CString& jid) override;
    AppNotice GetAppNotice(const CString& jid) override;
    void GetUserIdentify(const CString& jid, const CString& tag) override;
    void RequestApps() override;
    void RequestAllAppInfos() override;
    void RequestAppNotices(const std::vector<CString>& jids) override;
    void RequestAppNewStates(const std::vector<CString>& jids) override;
    void ReadApps(const std::vector<CString>& jids) override;
    int GetCorpFlagShow() override { return m_corpFlagShow; }
    void SearchApps(const AppSearchRequest& request, ReplyFn done, AsyContext* context) override;
    void SilentRequest(const CString& url, SilentFn done, AsyContext* context) override;

    // The URL an application opens with: `url` cut before the first "#chat_redirect" with the identity
    // added as the query parameter "userIdentify" (URL-encoded); without the marker `url` unchanged.
    static CString IdentityUrl(const CString& url, const CString& identity);

private:
    void DoGetApps(std::intptr_t argument, int* reserved);
    void OnGetApps(AsyContext* context, void* result);
    void OnGetAllAppInfos(AsyContext* context, void* result);
    void OnGetAppNotices(AsyContext* context, void* result);
    void OnGetAppNewStates(AsyContext* context, void* result);
    void OnLogin();
    void OnSessionEnded(int reason);
    void OnGotCorpFlag(AsyContext* context, void* result);
    void OnUserIdentify(AsyContext* context, void* result);

    // Pushes.
    void OnAppsCreated(const std::vector<AppInfo>& apps);
    void OnAppsUpdated(const std::vector<AppInfo>& apps);
    void OnAppsDeleted(const std::vector<CString>& jids);
    void OnNoticeChanged(const AppNoticeChange& change);
    void OnNewStateChanged(const AppNewState& state);
    // Stores the application's isNew (a notice {false, 0} is made for one without) and tells the windows.
    void SetNewState(const AppNewState& state);

    AppLists m_lists;
    IProto_Application* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    int m_loginTaskPending = 0;
    IConfigCtrl* m_config = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    int m_corpFlagShow = 1;
    int m_loginTaskId = 0;
};
