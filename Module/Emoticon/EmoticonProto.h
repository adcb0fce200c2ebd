#pragma once
// The emoticon protocol module (see IEmoticonProto): four IQs to the utilities service of the account's
// domain and the pushes "packageState" and "doCollect", taken only from that service. Keeps nothing but
// its pending completions.
#include "Module/Emoticon/IEmoticonProto.h"
#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class EmoticonProto : public ModuleImpl<EmoticonProto>, public IEmoticonProto {
public:
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kIqSends = 3;

    EmoticonProto() = default;
    // Pending completions are dropped without being called; their contexts are deleted.
    ~EmoticonProto() override;

    // IModule: finds the XMPP door and follows its messages.
    void Load() override;

    // IEmoticonProto
    void GetPackages(const CString& localVersion, ReplyFn completion, AsyContext* context) override;
    void GetPackage(const CString& packageId, const CString& localVersion, ReplyFn completion,
                    AsyContext* context) override;
    void GetCollections(const CString& localVersion, ReplyFn completion, AsyContext* context) override;
    void Collect(const EmoticonCollectRequest& request, ReplyFn completion, AsyContext* context) override;

    // ---- bodies and readers (pure; shared with the tests and the fuzz target). Values go in escaped.
    static CString GetPackagesBody(const CString& localVersion);
    static CString GetPackageBody(const CString& packageId, const CString& localVersion);
    static CString GetCollectionsBody(const CString& localVersion);
    static CString CollectBody(const EmoticonCollectRequest& request);
    static EmoticonPackageInfo ReadPackage(const TiXmlElement* element);
    static EmoticonCollection ReadFile(const TiXmlElement* element);
    static EmoticonPackagesReply ReadPackages(const IqResult& result);
    static EmoticonPackageReply ReadPackageReply(const IqResult& result);
    static EmoticonCollectionsReply ReadCollections(const IqResult& result);
    static EmoticonCollectResult ReadCollect(const IqResult& result);
    // A push of the utilities service of `domain`: 1 "packageState" (version), 2 "doCollect" (event);
    // 0 for anything else, a push from anybody else included.
    static int ReadPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain, CString& version,
                        EmoticonCollectEvent& event);

private:
    void Send(const CString& body, ReplyFn reply, ReplyFn completion, AsyContext* context);
    void OnPackages(AsyContext* context, void* result);
    void OnPackage(AsyContext* context, void* result);
    void OnCollections(AsyContext* context, void* result);
    void OnCollect(AsyContext* context, void* result);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
