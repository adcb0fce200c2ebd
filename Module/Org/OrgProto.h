#pragma once
// The protocol module of the organisation directory (see IOrgProto): request texts, the reading of
// replies and pushes. Keeps its pending completions in a reply map; used on the user-interface thread.
#include "Module/Org/IOrgProto.h"
#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class OrgProto : public IOrgProto, public ModuleImpl<OrgProto> {
public:
    OrgProto() = default;
    ~OrgProto() override;

    // IModule: finds IVizClient and listens to its messages (the organisation service's pushes).
    void Load() override;

    // IOrgProto
    void GetTenements(bool includeDeps, ReplyFn done, AsyContext* context) override;
    void GetTenement(const CString& tenementId, bool includeDeps, ReplyFn done, AsyContext* context) override;
    void LoadDepartments(const std::vector<CString>& tenementIds, ReplyFn done, AsyContext* context) override;
    void LoadDepartmentMembers(const std::vector<CString>& tenementIds, const std::vector<OrgDepartmentRef>& departments,
                               ReplyFn done, AsyContext* context) override;
    void LoadMainVCards(const std::vector<CString>& departmentIds, ReplyFn done, AsyContext* context) override;
    void GetVCards(const Poco::LocalDateTime& startTime, int startIndex, int pageSize, ReplyFn done,
                   AsyContext* context) override;
    void GetVCard(const std::vector<VCardVersionRef>& users, ReplyFn done, AsyContext* context) override;
    void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void UpdateVCard(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                     AsyContext* context) override;
    void IsChatAvailable(const CString& jid, ReplyFn done, AsyContext* context) override;
    void GetFullDepartment(const CString& jid, const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void SubscribeVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void SetMainCorp(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void GetVCardByKey(const CString& key, ReplyFn done, AsyContext* context) override;
    void GetVCardMetas(ReplyFn done, AsyContext* context) override;
    void CheckPrivilege(const CString& jid, const CString& tenementId, int privilege, ReplyFn done,
                        AsyContext* context) override;

    // The reading of a reply's tenement element (shared with the tests).
    static OrgTenementEntry ReadTenement(const TiXmlElement* tenement);

private:
    enum class ReplyKind {
        Tenements, Tenement, Urls, VCardPage, VCards, Plain, ChatAvailable, FullDepartment, Versions,
        VCardByKey, Metas, Privilege
    };
    class ReplyContext;

    // Sends the body to the organisation service and keeps the completion under a new request id.
    void Send(const char16_t* type, const CString& body, ReplyKind kind, int timeoutMs, ReplyFn done,
              AsyContext* context);
    void OnReply(AsyContext* context, void* argument);
    // Completes request `id` with a record R: its code from the reply (the element at `path` below the
    // xqExtension, or with an empty path the reply's type alone), read(element, record) when there is one.
    template <class R, class Read>
    void Complete(int id, const IqResult& reply, const char* path, Read&& read);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
