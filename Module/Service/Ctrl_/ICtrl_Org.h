#pragma once
// The controller of the older organisation stack: the directory that its updater builds, vCards kept
// current through the older organisation protocol, the password change, and forwarders to the protocol
// and the store. User-interface thread only; signals are emitted there.
//
// Requests with a completion answer exactly once, also when no directory is loaded yet (code -1), and the
// caller's context is deleted right after.
#include <vector>

#include "Module/Service/Ctrl_/OldOrgData.h"
#include "Module/Service/Proto_/IProto_Org.h"
#include "Module/Service/Storage_/IStorage_Org.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

struct ModifyPwdResult {
    int ok = 0;  // 1 success
    CString ErrorType;
    CString ErrorText;
};

struct OrgUpdatedInfo {
    bool success = false;
    int changed = 0;
};

class ICtrl_Org {
public:
    using ReplyFn = CallbackMap::Callback;

    // (previous card or null, new card), valid during the emission.
    Signal<const VCard*, const VCard*> VCardChanged;
    Signal<const OrgUpdatedInfo&> OrgUpdated;

    // The card held now (valid until it is replaced); null without one or without data. With `fetch`, a
    // missing card is asked for.
    virtual const VCard* GetVCard(const CString& id, bool fetch) = 0;
    // ORG::VCardsResult.
    virtual void UpdateVCard(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) = 0;
    virtual void SetSelfVCard(const CString& key, const CString& tenementId, const CString& value) = 0;
    // True when every id was subscribed already (nothing sent).
    virtual bool SubscribeVCard(const std::vector<CString>& ids) = 0;
    virtual void IsChatAvailable(const std::vector<CString>& userJids, const std::vector<CString>& roomJids,
                                 ReplyFn done, AsyContext* context) = 0;
    virtual void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) = 0;
    virtual void QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) = 0;
    virtual void GetFullDepartment(const CString& userJid, const CString& tenementId, ReplyFn done,
                                   AsyContext* context) = 0;
    virtual bool IsTenementMember(const CString& userId, const CString& tenementId) = 0;
    virtual bool IsOrgMember(const CString& userId) = 0;
    virtual std::vector<const TeneInfo*> GetTenements() = 0;
    virtual const OldOrgData* GetOrgData() = 0;
    // Asks for the id's card with the versions held; the card held now, or null.
    virtual const VCard* RefreshVCard(const CString& id) = 0;
    virtual const Depart2* FindDepartment(const CString& id) = 0;
    virtual const CString& GetMetaValue(const CString& first, const CString& second, const CString& name) = 0;
    // Runs an update of the directory when connected and none is running.
    virtual void StartUpdateOrg() = 0;
    virtual void UpdateVCardIfNoExist(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) = 0;
    virtual void CreateTenement(const CString& name, ReplyFn done, AsyContext* context) = 0;
    virtual void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;
    // ModifyPwdResult. The new password is kept for the session only.
    virtual void ModifyPwd(const CString& oldPwd, const CString& newPwd, ReplyFn done, AsyContext* context) = 0;
    virtual void UpdateGroupVCard(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) = 0;
    virtual bool HasTenement(const CString& tenementId) = 0;
    // Forwarders.
    virtual void GetTenementsRequest(int includeDeps, ReplyFn done, AsyContext* context) = 0;
    virtual void DownloadOrg2(ReplyFn done, AsyContext* context) = 0;
    virtual void GetUsersByDepartment(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) = 0;
    virtual void GetVCardRequest(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) = 0;
    virtual void GetVCardWithVersions(const std::vector<ORG::VCardVersionItem>& items, ReplyFn done,
                                      AsyContext* context) = 0;
    virtual void UpdateVCardRequest(const CString& key, const CString& tenementId, const CString& value,
                                    ReplyFn done, AsyContext* context) = 0;
    virtual void GetVCardMetasByTenement(const std::vector<CString>& ids, ReplyFn done, AsyContext* context) = 0;
    virtual bool BeginTransaction() = 0;
    virtual void CommitTransaction() = 0;
    virtual int GetDeparts(std::vector<OrgDepartRow>& rows) = 0;
    virtual void SetDeparts(const std::vector<OrgDepartRow>& rows) = 0;
    virtual void SaveVCard(const CString& id, const CString& version, const CString& content,
                           const CString& mainVersion, const CString& name) = 0;
    virtual int GetVCardRows(std::vector<OrgVCardRow>& rows) = 0;
    virtual void SetMembers(const CString& departId, const std::vector<CString>& members) = 0;
    virtual int GetRelations(std::map<CString, std::vector<CString>>& relations) = 0;

protected:
    virtual ~ICtrl_Org() = default;
};
