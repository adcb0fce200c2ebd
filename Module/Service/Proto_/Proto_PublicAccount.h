#pragma once
// The protocol module of public accounts (see IProto_PublicAccount): request texts, the reading of
// replies and pushes. Keeps only the completions of the requests in flight.
#include "Module/Service/IModule.h"
#include "Module/Service/IProto_PublicAccount.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class CProto_PublicAccount : public IProto_PublicAccount, public ModuleImpl<CProto_PublicAccount> {
public:
    CProto_PublicAccount() = default;
    ~CProto_PublicAccount() override;

    // IModule: finds IVizClient and listens to its messages.
    void Load() override;

    // IProto_PublicAccount
    void GetPublicAccounts(const CString& returnType, ReplyFn done, AsyContext* context) override;
    void GetPublicAccount(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void SearchSubscribers(const CString& jid, const CString& key, int maxNumber, ReplyFn done,
                           AsyContext* context) override;
    void GetSubscribers(const CString& jid, ReplyFn done, AsyContext* context) override;
    void SearchPublicAccount(ReplyFn done, AsyContext* context) override;
    void Subscribe(const CString& jid) override;
    void UnSubscribe(const CString& jid) override;

    // One publicAccount element with every field (an empty record for a null element).
    static PublicAccountInfo ReadAccount(const TiXmlElement* account);

private:
    enum class Reply { Visible, Account, Search, SearchSubscribers, Subscribers };
    class ReplyContext;

    void Send(Reply kind, const CString& body, ReplyFn done, AsyContext* context);
    void OnReply(AsyContext* context, void* argument);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
