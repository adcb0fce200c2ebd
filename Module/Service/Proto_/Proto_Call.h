#pragma once
// The call service's protocol module (see IProto_Call). Keeps nothing but its pending completions.
#include <string>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Call.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class CProto_Call : public IProto_Call, public ModuleImpl<CProto_Call> {
public:
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kIqSends = 3;
    static constexpr int kRecordSends = 1;

    CProto_Call() = default;
    // Pending completions are dropped without being called.
    ~CProto_Call() override;

    // IModule: finds the XMPP door and follows its messages.
    void Load() override;

    void GetPrivacyConfig(ReplyFn completion, AsyContext* context) override;
    void StartCallRecord(const CString& callId, const CString& serialNumber, ReplyFn completion,
                         AsyContext* context) override;
    void StopCallRecord(const CString& callId, const CString& serialNumber, ReplyFn completion,
                        AsyContext* context) override;
    void MakeServerCall(const CString& number, ReplyFn completion, AsyContext* context) override;

    // ---- texts and readers (pure; shared with the tests and the fuzz target). Values are escaped.
    static CString CallRecordBody(const char16_t* op, const CString& callId, const CString& serialNumber);
    static CString MakeCallBody(const CString& number);
    static PrivacyConfig ReadPrivacyConfig(const IqResult& result);
    static CtiResult ReadCtiResult(const IqResult& result);
    static ServerCallResult ReadServerCall(const IqResult& result);
    // An "updatePrivacySipConfig" push (the first element of xqEvent) from the call service of `domain`:
    // true and its texts; false for any other message.
    static bool ReadSipAccountPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                   SipAccountInfo& info);

private:
    void Send(const CString& body, CallbackMap::Callback reply, int sends, ReplyFn completion, AsyContext* context);
    void OnPrivacyConfig(AsyContext* context, void* result);
    void OnCtiResult(AsyContext* context, void* result);
    void OnServerCall(AsyContext* context, void* result);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
