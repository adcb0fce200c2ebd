#pragma once
// The protocol module of the older organisation stack (see IProto_Org): request texts, the reading of
// replies and pushes. Keeps the completions of the requests in flight and the most recent vCards it
// received (bounded).
#include <deque>
#include <memory>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Org.h"

class IVizClient;
class TiXmlElement;

class CProto_Org : public IProto_Org, public ModuleImpl<CProto_Org> {
public:
    // The retained vCards: the newest this many.
    static constexpr std::size_t kMaxRetainedVCards = 2000;

    CProto_Org() = default;
    ~CProto_Org() override;

    // IModule: finds IVizClient and listens to its messages.
    void Load() override;

    // IProto_Org
    void CreateTenement(const CString& name, ReplyFn done, AsyContext* context) override;
    void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void GetTenement(int includeDeps, ReplyFn done, AsyContext* context) override;
    void GetTenements(int includeDeps, ReplyFn done, AsyContext* context) override;
    void DownloadOrg2(ReplyFn done, AsyContext* context) override;
    void DownloadOrgDigestCsv(ReplyFn done, AsyContext* context) override;
    void GetUsersByDepartment(const std::vector<CString>& departmentIds, ReplyFn done, AsyContext* context) override;
    void GetVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void GetVCardWithVersions(const std::vector<ORG::VCardVersionItem>& items, ReplyFn done,
                              AsyContext* context) override;
    void UpdateVCard(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                     AsyContext* context) override;
    void GetVCardMetasByTenement(const std::vector<CString>& tenementIds, ReplyFn done, AsyContext* context) override;
    void IsChatAvailable(const std::vector<CString>& userJids, const std::vector<CString>& roomJids, ReplyFn done,
                         AsyContext* context) override;
    void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) override;
    void QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) override;
    void ModifyPwd(const CString& oldPwd, const CString& newPwd, ReplyFn done, AsyContext* context) override;
    void Invite(const CString& tenementId, const std::vector<CString>& userJids) override;
    void CancelInvite(const CString& tenementId, const CString& userJid) override;
    void AcceptInvite(const CString& tenementId, const CString& adminJid) override;
    void RefuseInvite(const CString& tenementId, const CString& adminJid) override;
    void SendProcessed(const std::vector<CString>& messageIds) override;
    void PullNotification(const Poco::LocalDateTime& startTime, ReplyFn done, AsyContext* context) override;
    void GetVCards(const CString& tenementId, const Poco::LocalDateTime& startTime, const Poco::LocalDateTime& endTime,
                   ReplyFn done, AsyContext* context) override;
    void SubscribeVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void UnSubscribeVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void GetFullDepartment(const CString& userJid, const CString& tenementId, ReplyFn done,
                           AsyContext* context) override;

    // Event names as states: 1..8 for the invitation events, 0 otherwise (logged).
    static int StrToState(const CString& name);
    // 1..5 for the tenement changes, 0 otherwise (logged).
    static int StrToState2(const CString& name);
    // A message element of an invitation notification into `record`; false when it is none.
    static bool ParseTeneRecord(const TiXmlElement* message, TeneRecord& record);
    static bool ParseTeneRecord2(const TiXmlElement* message, TeneRecord2& record);
    // A tenement element: the form of the single-tenement replies, or (list) of the getTenements items.
    static ORG::TenementEntry ReadTenement(const TiXmlElement* tenement, bool list);

    std::size_t RetainedVCards() const { return m_vcards.size(); }

private:
    enum class Reply {
        CreateTenement, ExitTenement, GetTenement, GetTenements, DownloadUrl, DigestUrl, UsersByDepartment,
        VCards, VCardWindow, UpdateVCard, Metas, ChatAvailable, AuthKey, BaseInfo, ModifyPwd, Pull, Subscribe,
        UnSubscribe, FullDepartment
    };
    class ReplyContext;

    void Send(Reply kind, const CString& type, const CString& service, const CString& ns, const CString& body,
              int timeoutMs, ReplyFn done, AsyContext* context, const CString& extra = CString());
    void SendUnanswered(const CString& body);
    void OnReply(AsyContext* context, void* argument);
    void OnIgnoredReply(AsyContext*, void*) {}
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);
    std::shared_ptr<const VCard> Retain(VCard card);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
    std::deque<std::shared_ptr<const VCard>> m_vcards;
};
