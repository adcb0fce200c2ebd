#pragma once
// The server-configuration controller: the system-property and general-configuration caches, filled by
// two level-0 login tasks at every login and reconnection (a successful reply replaces a cache whole, a
// failed one leaves it), patched by the server's pushes; and the door to the configuration protocol,
// whose requests pass through unchanged. User-interface thread only; nothing is stored on disk.
#include <map>

#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/IModule.h"

class IConfigProto;
class ICtrl_UserSession;

class ConfigCtrl : public IConfigCtrl, public ModuleImpl<ConfigCtrl> {
public:
    // The general configuration asked for at every login, in this order.
    static constexpr const char16_t* kOnlinePreviewKey = u"onlinePreview.enable";
    static constexpr const char16_t* kWatermarkKey = u"watermark.enable";

    ConfigCtrl() = default;
    ~ConfigCtrl() override;

    // IConfigCtrl
    CString GetSystemProperty(const CString& key) override;
    void RequestGeneralConfig(const std::vector<CString>& names, ReplyFn completion, AsyContext* context) override;
    CString GetGeneralConfig(const CString& key) override;
    void SearchUsername(const CString& key, ReplyFn completion, AsyContext* context) override;
    void ApplyAuthCodeByAuthKey(const AuthCodeRequest& request, ReplyFn completion, AsyContext* context) override;
    void BindAuthKey(const BindAuthKeyRequest& request, ReplyFn completion, AsyContext* context) override;
    void GetServerAddrConfig(const ServerAddrRequest& request, ReplyFn completion, AsyContext* context) override;
    void QueryInstallation(const CString& localVersion, ReplyFn completion, AsyContext* context) override;
    void GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) override;
    void SsoLogin(const CString& ticket, ReplyFn completion, AsyContext* context) override;
    void GetLangConfig(const CString& userName, ReplyFn completion, AsyContext* context) override;
    void IsForceBindMobile(ReplyFn completion, AsyContext* context) override;
    void GetMainTabs(const CString& localVersion, ReplyFn completion, AsyContext* context) override;
    void GetUserIdentify(ReplyFn completion, AsyContext* context) override;

    // IModule: follows the protocol's pushes and registers the two login tasks.
    void Load() override;

private:
    void LoadSystemProperties(std::intptr_t, int*);
    void DoneSystemProperties(AsyContext* context, void* reply);
    void LoadGeneralConfig(std::intptr_t, int*);
    void DoneGeneralConfig(AsyContext* context, void* reply);
    void OnPropertiesPushed(const PropertyList* pushed);
    // Replaces the cache with a successful reply and ends the task either way.
    void Refill(std::map<CString, CString>& cache, const PropertyListReply& reply, int task);

    IConfigProto* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    std::map<CString, CString> m_systemProperties;
    std::map<CString, CString> m_generalConfig;
    int m_propertiesTask = -1;
    int m_generalTask = -1;
};
