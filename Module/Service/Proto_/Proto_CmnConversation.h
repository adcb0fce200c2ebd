#pragma once
// The frequent contacts' protocol module (see IProto_CmnConversation): three IQs to the private-contact
// service in the topContact namespace, and the service's "addTopContacts" and "deleteTopContacts"
// pushes, which count only from that service of the account's domain. Keeps nothing but its pending
// completions; user-interface thread only.
#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_CmnConversation.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class CProto_CmnConversation : public IProto_CmnConversation, public ModuleImpl<CProto_CmnConversation> {
public:
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kIqSends = 3;

    // A push as read: which one, and its two lists.
    struct Push {
        enum Kind { kNone, kAdded, kRemoved } kind = kNone;
        std::vector<CString> contacts;
        std::vector<CString> chatRooms;
    };

    CProto_CmnConversation() = default;
    // Pending completions are dropped without being called; their contexts are deleted.
    ~CProto_CmnConversation() override;

    // IModule: finds the XMPP door and follows its messages.
    void Load() override;

    // IProto_CmnConversation
    void AddTopContacts(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms, ReplyFn completion,
                        AsyContext* context) override;
    void DeleteTopContacts(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms,
                           ReplyFn completion, AsyContext* context) override;
    void QueryTopContact(ReplyFn completion, AsyContext* context) override;

    // ---- texts and readers (pure; shared with the tests and the fuzz target)
    // "<op>CONTACTS CHATROOMS</op>": one <topContact jid='…'/> per contact, then a space, then one
    // <topChatRoom jid='…'/> per chat room; the jids go in escaped.
    static CString ListBody(const CString& op, const std::vector<CString>& contacts,
                            const std::vector<CString>& chatRooms);
    static TopContactResult ReadQuery(const IqResult& result);
    // 0 for a reply of type "result", -1 for anything else.
    static int ReadChange(const IqResult& result);
    // A push of the topContact namespace from the private-contact service of `domain`; kind kNone for any
    // other stanza, a push from anybody else included.
    static Push ReadPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain);

private:
    void Send(const CString& body, ReplyFn reply, ReplyFn completion, AsyContext* context);
    void OnQueryReply(AsyContext* context, void* result);
    void OnChangeReply(AsyContext* context, void* result);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
