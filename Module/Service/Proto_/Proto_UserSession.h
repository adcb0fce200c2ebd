#pragma once
// The session's protocol module: the account query of the login and the IQs of the signed-in account.
// Keeps nothing but its pending completions; IQs are sent and answered on the user-interface thread.
// Values placed into requests are escaped for XML or JSON.
#include <string>

#include "Module/MappedIq.h"
#include "Module/Service/IModule.h"
#include "Module/Service/IProto_UserSession.h"
#include "Module/Service/VizRecords.h"

class IVizClient;

class CProto_UserSession : public IProto_UserSession, public ModuleImpl<CProto_UserSession> {
public:
    static constexpr int kAccountTimeoutMs = 5000;
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kIqSends = 3;
    // At most this much of the account query's answer reaches the log.
    static constexpr int kLoggedAnswerChars = 512;

    CProto_UserSession() = default;
    // Pending completions are dropped without being called.
    ~CProto_UserSession() override = default;

    // IProto_UserSession
    bool GetAccount(const CString& typedAccount, const CString& host, int port, AccountLookupResult& result) override;
    void QuerySipAccount(ReplyFn completion, AsyContext* context) override;
    void GetPrivacySipConfig(ReplyFn completion, AsyContext* context) override;
    void GetSystemProperty(const std::vector<CString>& keys, const CString& tag1, const CString& tag2,
                           const CString& tag3, ReplyFn completion, AsyContext* context) override;
    void GetSystemProperties(ReplyFn completion, AsyContext* context) override;
    void SetSupportAssociateState(int available, const CString& publicAccountJid) override;
    void IsForcePwdChange(ReplyFn completion, AsyContext* context) override;
    void GetCustomerServiceState(ReplyFn completion, AsyContext* context) override;
    void SetCustomerServiceState(int available) override;

    // IModule: finds the XMPP door.
    void Load() override;

    // ---- texts and readers (pure; shared with the tests and the fuzz target)
    // The account query: {"id":"01","jsonrpc":"2.0","method":"utils.client.searchUsername",
    // "params":{"key":…}} written compactly, members in name order, ending with a line feed.
    static CString AccountQueryText(const CString& typedAccount);
    // Fills status, error and account fields from the answer's text (status and network flag untouched
    // when it is no JSON object).
    static void ReadAccount(const std::string& body, AccountLookupResult& result);
    static CString SipAccountQueryText();
    static CString SupportAssociateBody(int available, const CString& publicAccountJid);
    static CString CustomerServiceBody(int available);
    static SipAccountReply ReadSipAccount(const IqResult& result);
    static PrivacySipConfig ReadPrivacySipConfig(const IqResult& result);
    static ForcePwdReply ReadForcePwd(const IqResult& result);
    static CustomerServiceReply ReadCustomerService(const IqResult& result);

private:
    // The request's own texts of GetSystemProperty travel with it.
    class PropertyContext : public AsyContext {
    public:
        PropertyContext(int id, CString t1, CString t2, CString t3)
            : AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(id))),
              tag1(std::move(t1)),
              tag2(std::move(t2)),
              tag3(std::move(t3)) {}
        CString tag1, tag2, tag3;
    };
    using Handler = void (CProto_UserSession::*)(AsyContext*, void*);

    // Registers the caller under a new request id (carried by the context makeCarrier returns) and sends
    // the IQ; without an XMPP door the handler runs at once with a lost-connection result.
    void Send(const CString& iq, Handler handler, ReplyFn completion, AsyContext* context,
              const MappedIq::MakeCarrier& makeCarrier = MappedIq::Carrier);
    CString Envelope(const CString& service, const CString& ns, const CString& body) const;

    void OnSipAccount(AsyContext* context, void* result);
    void OnPrivacySipConfig(AsyContext* context, void* result);
    void OnSystemProperty(AsyContext* context, void* result);
    void OnSystemProperties(AsyContext* context, void* result);
    void OnForcePwd(AsyContext* context, void* result);
    void OnCustomerService(AsyContext* context, void* result);
    void OnIgnored(AsyContext* context, void* result);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
