#pragma once
// The signed-in session's requests to the server: the account query of the login (one synchronous
// JSON-RPC call over HTTPS) and IQs through the XMPP door (SIP account and configuration, server
// properties, the forced password change, support-associate and customer-service states).
//
// IQ operations are called on the user-interface thread; each completion runs exactly once there with
// (context, pointer to its reply record, valid during the call), also on error, time-out and lost
// connection, and the context is deleted right after. The "set" operations report nothing.
#include <vector>

#include "Module/Service/UserSessionRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Format.h"

class IProto_UserSession {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    // The server's JSON-RPC service at one of its addresses.
    static CString JsonRpcUrl(const CString& host, int port) {
        return CString(FormatW(u"https://%s:%d/plugins/eimplugin/jsonrpc", host, port).c_str());
    }

    // "utils.client.searchUsername" for the typed account at https://host:port; blocks the calling thread
    // (up to 5 s) and fills `result`. True when its status is 0. Any thread: it touches no state of the
    // module (the account login calls it on a temporary thread).
    virtual bool GetAccount(const CString& typedAccount, const CString& host, int port,
                            AccountLookupResult& result) = 0;
    // Reply: SipAccountReply.
    virtual void QuerySipAccount(ReplyFn completion, AsyContext* context) = 0;
    // Reply: PrivacySipConfig.
    virtual void GetPrivacySipConfig(ReplyFn completion, AsyContext* context) = 0;
    // Reply: SystemPropertyReply with the three texts given here.
    virtual void GetSystemProperty(const std::vector<CString>& keys, const CString& tag1, const CString& tag2,
                                   const CString& tag3, ReplyFn completion, AsyContext* context) = 0;
    // Reply: SystemPropertyReply (empty texts).
    virtual void GetSystemProperties(ReplyFn completion, AsyContext* context) = 0;
    // "normal" when available is not 0, else "busy".
    virtual void SetSupportAssociateState(int available, const CString& publicAccountJid) = 0;
    // Reply: ForcePwdReply.
    virtual void IsForcePwdChange(ReplyFn completion, AsyContext* context) = 0;
    // Reply: CustomerServiceReply.
    virtual void GetCustomerServiceState(ReplyFn completion, AsyContext* context) = 0;
    virtual void SetCustomerServiceState(int available) = 0;

protected:
    virtual ~IProto_UserSession() = default;
};
