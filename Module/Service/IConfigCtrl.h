#pragma once
// What the server decides and the client obeys: the system properties and the general configuration,
// cached at every login and reconnection and patched by the server's pushes; and the door to the
// server-configuration requests, whose operations pass their arguments unchanged to the protocol module.
//
// User-interface thread only. The readers return a copy and never send or wait; a missing key reads as
// an empty text. The request operations take a completion and a caller context: the completion runs
// exactly once on the user-interface thread with (context, pointer to the reply record of
// ConfigRecords.h, valid during the call), and the context is deleted right after.
#include <vector>

#include "Module/Service/ConfigRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IConfigCtrl {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    // The server pushed new values: the pairs pushed, already merged into the caches.
    Signal<const PropertyList*> PropertiesUpdated;

    // The cached system property; empty when absent.
    virtual CString GetSystemProperty(const CString& key) = 0;
    // Asks the general configuration for these names; the reply (PropertyListReply) goes to the caller
    // only and leaves the cache alone.
    virtual void RequestGeneralConfig(const std::vector<CString>& names, ReplyFn completion, AsyContext* context) = 0;
    // The cached general configuration value; empty when absent.
    virtual CString GetGeneralConfig(const CString& key) = 0;

    // The requests of IConfigProto, passed through unchanged; the reply record of each is named there.
    virtual void SearchUsername(const CString& key, ReplyFn completion, AsyContext* context) = 0;
    virtual void ApplyAuthCodeByAuthKey(const AuthCodeRequest& request, ReplyFn completion, AsyContext* context) = 0;
    virtual void BindAuthKey(const BindAuthKeyRequest& request, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetServerAddrConfig(const ServerAddrRequest& request, ReplyFn completion, AsyContext* context) = 0;
    virtual void QueryInstallation(const CString& localVersion, ReplyFn completion, AsyContext* context) = 0;
    // Blocks the calling thread for the HTTPS exchange; the completion runs before the call returns.
    virtual void GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) = 0;
    virtual void SsoLogin(const CString& ticket, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetLangConfig(const CString& userName, ReplyFn completion, AsyContext* context) = 0;
    virtual void IsForceBindMobile(ReplyFn completion, AsyContext* context) = 0;
    virtual void GetMainTabs(const CString& localVersion, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetUserIdentify(ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IConfigCtrl() = default;
};
