/*
 * Declares a controller that answers directory lookups at once from an in-memory tree and sends
 * other work to the protocol, the store or an updater. The tree is null until a first update
 * succeeds, so lookups can come back empty or null before that. Methods with a callback return no
 * result themselves: the answer comes through the callback, during the call itself when there is
 * no protocol or nothing to ask for. Pointers returned by lookups belong to the tree and must not
 * be kept across an update.
 */
#pragma once
// The older organisation controller (see ICtrl_Org). Registered and loaded like every module; nothing in
// the client calls it, and it registers no login task.
#include <memory>
#include <set>

#include "Module/Service/Ctrl_/ICtrl_Org.h"
#include "Module/Service/IModule.h"

class ICtrl_UserSession;
class ITrdDispatch;
namespace ORG {
class OldOrgUpdater;
}

class CCtrl_Org : public ICtrl_Org, public ModuleImpl<CCtrl_Org> {
public:
    CCtrl_Org() = default;
    ~CCtrl_Org() override;

    // IModule: takes the protocol, the store, the session and the dispatcher.
    void Load() override;
    // Lets the updater go.
    void Clear() override;

    // ICtrl_Org
    const VCard* GetVCard(const CString& id, bool fetch) override;
    void UpdateVCard(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) override;
    void SetSelfVCard(const CString& key, const CString& tenementId, const CString& value) override;
    bool SubscribeVCard(const std::vector<CString>& ids) override;
    void IsChatAvailable(const std::vector<CString>& userJids, const std::vector<CString>& roomJids, ReplyFn done,
                         AsyContext* context) override;
    void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) override;
    void QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) override;
    void GetFullDepartment(const CString& userJid, const CString& tenementId, ReplyFn done,
                           AsyContext* context) override;
    bool IsTenementMember(const CString& userId, const CString& tenementId) override;
    bool IsOrgMember(const CString& userId) override;
    std::vector<const TeneInfo*> GetTenements() override;
    // Null before the first successful update. The next one replaces the whole tree, so fetch the
    // pointer anew each time.
    const OldOrgData* GetOrgData() override { return m_data.get(); }
    const VCard* RefreshVCard(const CString& id) override;
    const Depart2* FindDepartment(const CString& id) override;
    const CString& GetMetaValue(const CString& first, const CString& second, const CString& name) override;
    void StartUpdateOrg() override;
    void UpdateVCardIfNoExist(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) override;
    void CreateTenement(const CString& name, ReplyFn done, AsyContext* context) override;
    void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void ModifyPwd(const CString& oldPwd, const CString& newPwd, ReplyFn done, AsyContext* context) override;
    void UpdateGroupVCard(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) override;
    bool HasTenement(const CString& tenementId) override;
    void GetTenementsRequest(int includeDeps, ReplyFn done, AsyContext* context) override;
    void DownloadOrg2(ReplyFn done, AsyContext* context) override;
    void GetUsersByDepartment(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) override;
    void GetVCardRequest(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void GetVCardWithVersions(const std::vector<ORG::VCardVersionItem>& items, ReplyFn done,
                              AsyContext* context) override;
    void UpdateVCardRequest(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                            AsyContext* context) override;
    void GetVCardMetasByTenement(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) override;
    bool BeginTransaction() override;
    void CommitTransaction() override;
    int GetDeparts(std::vector<OrgDepartRow>& rows) override;
    void SetDeparts(const std::vector<OrgDepartRow>& rows) override;
    void SaveVCard(const CString& id, const CString& version, const CString& content, const CString& mainVersion,
                   const CString& name) override;
    int GetVCardRows(std::vector<OrgVCardRow>& rows) override;
    void SetMembers(const CString& departId, const std::vector<CString>& members) override;
    int GetRelations(std::map<CString, std::vector<CString>>& relations) override;

    // True from the start of an update until OnUpdated has finished, so still true while
    // OrgUpdated is being emitted.
    bool IsUpdating() const { return m_updating; }

private:
    // Versions sends both held versions and announces changed cards; GroupVersions leaves
    // MainVersion empty and merges without announcing.
    enum class Fetch { Versions, GroupVersions };
    void UpdateVCardInner(const std::vector<CString>& ids, ReplyFn done, AsyContext* context, Fetch fetch);
    // Without data: logs, answers the caller with code -1 and returns true.
    bool NoData(const char16_t* function, ReplyFn done, AsyContext* context);
    void OnUpdated(ORG::OldOrgUpdater* updater, void* result);
    // Each handler casts the untyped result to its own result type unchecked, so a handler must be
    // passed only to the protocol call that delivers that type.
    void OnVCards(AsyContext* context, void* result);
    void OnGroupVCards(AsyContext* context, void* result);
    void OnChangedVCards(AsyContext* context, void* result);
    void OnMetas(AsyContext* context, void* result);
    void OnSubscribeVCard(AsyContext* context, void* result);
    void OnSetVCard(AsyContext* context, void* result);
    void OnModifyPwd(AsyContext* context, void* result);
    // Replaces the held cards with the result's; the changed pairs (previous or null, new).
    using Pairs = std::vector<std::pair<std::shared_ptr<const VCard>, std::shared_ptr<const VCard>>>;
    // Also queues the cards for the store. The returned pairs keep replaced cards alive until the
    // caller has announced or dropped them.
    Pairs Merge(const ORG::VCardsResult& result);
    void Announce(const Pairs& pairs);

    // Looked up in Load and not owned.
    IProto_Org* m_proto = nullptr;
    IStorage_Org* m_store = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    // Replaced as a whole by OnUpdated; a failed update and Clear leave it as it was.
    std::unique_ptr<OldOrgData> m_data;
    ORG::OldOrgUpdater* m_updater = nullptr;  // owned; let go through OldOrgUpdater::Abandon
    // Callbacks and contexts by request id, from sending until OnVCards, OnGroupVCards or
    // OnModifyPwd takes them.
    CallbackMap m_pending;
    // Ids entered by UpdateVCardInner and released by the card replies; while an id is here it is
    // not requested again that way.
    std::set<CString> m_requested;
    // Ids are only added, so each is subscribed once in the controller's life.
    std::set<CString> m_subscribed;
    // Keeps updates from overlapping; reset by OnUpdated and Clear.
    bool m_updating = false;
};
