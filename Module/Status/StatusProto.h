#pragma once
// The presence protocol module. Keeps nothing but its pending reply functions; user-interface thread only.
// Every value placed into a stanza is escaped, so none can change its shape.
#include <vector>

#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"
#include "Module/Status/IStatusProto.h"

class IVizClient;

class StatusProto : public IStatusProto, public ModuleImpl<StatusProto> {
public:
    StatusProto() = default;
    // Pending reply functions are dropped without being called.
    ~StatusProto() override;

    // IStatusProto
    void SendPresence(const DeviceInfo& info) override;
    void Subscribe(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) override;
    void UnSubscribe(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) override;

    // IModule: follows the XMPP door's presences.
    void Load() override;

    // ---- the texts and readers (pure)
    // The own presence stanza.
    static CString PresenceText(const DeviceInfo& info);
    // "<subscribe>" / "<unSubscribe>" with one user item per JID.
    static CString SubscribeBody(const std::vector<CString>& jids);
    static CString UnSubscribeBody(const std::vector<CString>& jids);
    // The subscription reply: code, and the listed users' presences in document order.
    static SubscribeReply ReadSubscribeReply(const IqResult& result);
    static int ReadUnSubscribeReply(const IqResult& result);

private:
    void OnSubscribe(AsyContext* carrier, void* result);
    void OnUnSubscribe(AsyContext* carrier, void* result);
    void OnPresence(const CString& jid, const CString& resource, int code, const CString& stanza);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
