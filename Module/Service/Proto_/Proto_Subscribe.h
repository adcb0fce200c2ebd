#pragma once
// The subscription service's protocol module. Keeps nothing but its pending completions; user-interface
// thread only. Every value placed into a stanza is escaped, so none can change its shape.
#include <string>
#include <vector>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Subscribe.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class CProto_Subscribe : public IProto_Subscribe, public ModuleImpl<CProto_Subscribe> {
public:
    CProto_Subscribe() = default;
    // Pending completions are dropped without being called.
    ~CProto_Subscribe() override;

    // IProto_Subscribe
    void SendPresence(const CString& show, const std::vector<CString>& features, const CString& status) override;
    void SubscribeRoom(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) override;
    void SubscribeUsers(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) override;
    void SubscribeTopContacts(ReplyFn completion, AsyContext* context) override;
    void UnSubscribeUsers(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) override;
    void GetRoomPresences(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) override;
    void GetUserPresences(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) override;
    void GetTopContactPresences(ReplyFn completion, AsyContext* context) override;

    // IModule: follows the XMPP door's presences.
    void Load() override;

    // ---- the texts and readers (pure; shared with the tests and the fuzz target)
    // The own presence with the client's version.
    static CString PresenceText(const CString& show, const std::vector<CString>& features, const CString& status,
                                const CString& version);
    // The body of a request: <op attributes>items</op>, one <element attribute='text'/> per text.
    static CString ListBody(const CString& open, const CString& close, const CString& element, const CString& attribute,
                            const std::vector<CString>& texts);
    // A reply read at "/iq/xqExtension" + path; the presences of its "user" children unless `withItems`
    // is false.
    static ClientPresenceReply ReadReply(const IqResult& result, const char* path, bool withItems);
    // The client type and version (tnType, tnVersion of the first xqExtension child) of a presence
    // stanza; both empty when it has none or cannot be read.
    static void ReadClientInfo(const std::string& stanza, CString& clientType, CString& clientVersion);

private:
    using Handler = void (CProto_Subscribe::*)(AsyContext*, void*);
    void SendIq(const CString& body, Handler handler, ReplyFn completion, AsyContext* context);
    // Sends a list request, or completes at once with code 0 for an empty list.
    void SendList(const std::vector<CString>& list, const CString& body, Handler handler, ReplyFn completion,
                  AsyContext* context);
    void OnSubscribe(AsyContext* carrier, void* result);
    void OnGetPresences(AsyContext* carrier, void* result);
    void OnUnSubscribe(AsyContext* carrier, void* result);
    void OnPresence(const CString& jid, const CString& resource, int code, const CString& stanza);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
