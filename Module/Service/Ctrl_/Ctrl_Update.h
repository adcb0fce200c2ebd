#pragma once
// The version check's controller: the versions it knows, the rules that compare them, and its two login
// tasks (level 0: is there a newer client; level 3: is the server new enough). User-interface thread only.
#include <cstdint>

#include "Module/Service/ConfigRecords.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/IModule.h"

class ICtrl_UserSession;
class IConfigCtrl;
class IProto_Update;

class CCtrl_Update : public ICtrl_Update, public ModuleImpl<CCtrl_Update> {
public:
    // The general-configuration name of the server's version.
    static constexpr const char16_t* kServerVersionName = u"version.viz";

    CCtrl_Update() = default;
    ~CCtrl_Update() override;

    void QueryVersion(ReplyFn completion, AsyContext* context) override;
    void QueryInstallation(ReplyFn completion, AsyContext* context) override;
    const VersionInfo* GetVersionInfo() override { return &m_info; }
    int HasNewVersion() override;
    int IsForceUpdate() override;
    void EndUpdateTask() override;

    // IModule: finds its modules, follows the pushes, registers its two tasks, reads the local versions.
    void Load() override;

    // -1, 0 or 1 as a is lower than, equal to or higher than b: dot-separated decimal pieces compared in
    // turn (empty pieces do not count; a piece reads its leading digits, none giving 0), and a text that
    // runs out first is the lower. So 2.10 > 2.9, 1.2 < 1.2.0 and 1..2 == 1.2.
    static int CompareVersions(const CString& a, const CString& b);
    CString MinimumServerVersion() const { return m_minServerVersion; }

private:
    void VersionTask(std::intptr_t argument, int* reserved);
    void ServerVersionTask(std::intptr_t argument, int* reserved);
    void OnQueryReply(AsyContext* context, void* reply);
    void FinishQuery(int id, const VersionQueryResult& result);
    void OnLoginRunVersion(AsyContext* context, void* reply);
    void OnConnectRunVersion(AsyContext* context, void* reply);
    void OnVersionTaskReply(const VersionQueryReply& reply, bool loginRun);
    void OnServerVersion(AsyContext* context, void* reply);
    void OnInstallation(AsyContext* context, void* reply);
    void FinishInstallation(int id, const InstallationInfo& info);
    void OnAnnounced(const VersionAnnouncement* offer);
    void Store(const VersionAnnouncement& offer);

    VersionInfo m_info;
    int m_versionTask = -1;
    int m_serverTask = -1;
    CString m_minServerVersion;  // "ServerVersion" of the string resources
    CallbackMap m_queries;
    CallbackMap m_installations;
    IProto_Update* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IConfigCtrl* m_config = nullptr;
};
