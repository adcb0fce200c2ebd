#pragma once
// The client's requests to the server's configuration services, and the one push that belongs to them.
// Every operation takes its request, a completion and a caller context (or null); the completion runs
// exactly once with that context and a pointer to the reply record (valid only during the call), and
// the context is deleted right after. Callers are on the user-interface thread, where the completions
// and the push run too. Its one direct user is the configuration controller (IConfigCtrl).
#include <vector>

#include "Module/Service/ConfigRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IConfigProto {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    // The server changed properties ("updateProperty"): the pairs in push order (perhaps none).
    Signal<const PropertyList*> PropertiesPushed;

    // IQs to the privacy service. Reply: PropertyListReply.
    virtual void GetSystemProperties(ReplyFn completion, AsyContext* context) = 0;
    virtual void GetSystemProperty(const std::vector<CString>& keys, ReplyFn completion, AsyContext* context) = 0;
    // JSON-RPC "utils.client.getGeneralConfig". Reply: PropertyListReply.
    virtual void GetGeneralConfig(const std::vector<CString>& names, ReplyFn completion, AsyContext* context) = 0;
    // JSON-RPC. Reply: UsernameSearchReply.
    virtual void SearchUsername(const CString& key, ReplyFn completion, AsyContext* context) = 0;
    // JSON-RPC. Reply: AuthCodeReply.
    virtual void ApplyAuthCodeByAuthKey(const AuthCodeRequest& request, ReplyFn completion, AsyContext* context) = 0;
    // IQ to the organisation service. Reply: int code.
    virtual void BindAuthKey(const BindAuthKeyRequest& request, ReplyFn completion, AsyContext* context) = 0;
    // JSON-RPC. Reply: ServerAddrConfig.
    virtual void GetServerAddrConfig(const ServerAddrRequest& request, ReplyFn completion, AsyContext* context) = 0;
    // JSON-RPC. Reply: InstallationInfo.
    virtual void QueryInstallation(const CString& localVersion, ReplyFn completion, AsyContext* context) = 0;
    // Resolves a corporate code through the lookup service (reply: CorpDomainInfo). Blocks the calling
    // thread for the HTTPS exchange; the completion runs before the call returns.
    virtual void GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) = 0;
    // JSON-RPC. Reply: SsoLoginReply.
    virtual void SsoLogin(const CString& ticket, ReplyFn completion, AsyContext* context) = 0;
    // JSON-RPC. Reply: LangConfigReply.
    virtual void GetLangConfig(const CString& userName, ReplyFn completion, AsyContext* context) = 0;
    // IQs to the privacy service. Replies: ForceBindInfo, MainTabsReply, UserIdentifyReply.
    virtual void IsForceBindMobile(ReplyFn completion, AsyContext* context) = 0;
    virtual void GetMainTabs(const CString& localVersion, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetUserIdentify(ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IConfigProto() = default;
};
