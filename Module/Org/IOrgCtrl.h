#pragma once
// The organisation directory as presenters and controllers see it: the tree of the user's tenements,
// departments and members, the members' vCards (cached), the requests about them that go to the server,
// and the contact-panel and main-tab configurations the server delivers.
//
// User-interface thread only. Asynchronous operations take a completion (may be empty) and a caller
// context (may be null): the completion runs once on the user-interface thread with (context, pointer to
// the result named beside the operation, valid during the call), then the context is deleted. Node and
// card pointers handed out stay valid until the next tree change (a completed update, a removed
// tenement, logout), respectively the next completion: use them at once.
#include <cstdint>
#include <vector>

#include "Module/Org/Component/OrgTree.h"
#include "Module/Org/IOrgProto.h"
#include "Module/VCardCodec.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

// The tenements an update or a removal changed (OrgChanged), valid during the emission.
struct OrgChangedArgs {
    std::vector<TenementNode*> Added;
    std::vector<TenementNode*> Updated;
    std::vector<CString> DeletedIds;
};

struct TenementRefreshedArgs {
    CString TenementId;
    std::uint8_t Flag = 0;
};

// An entry of the contact panel.
struct ContactPanelItem {
    CString Id, Type, RelativeId, Name, NameTw, NameEn, Icon;
    bool Visible = true;
    int Order = 0;
    bool operator==(const ContactPanelItem&) const = default;
};

struct OrgUiConfig {
    CString Version;
    std::vector<ContactPanelItem> CustomServiceItems, FriendItems, TopItems, SubscriptionItems, LocalContactItems;
    ContactPanelItem OrgItem, RoomItem, PublicAccountItem;
};

// A tab of the main window.
struct MainTab {
    CString Id, Name, NameTw, NameEn, WinIcon, AppJid, Url;
    bool Available = true;
    int Order = 0;
    bool operator==(const MainTab&) const = default;
};

struct MainTabConfig {
    CString Version;
    std::vector<MainTab> Tabs;
};

struct OrgCodeResult {  // UpdateOrganization, UpdateTenement, ExitTenement, SetMainCorp, a failed avatar upload
    int code = -1;
};

// SearchVCard: the cards found, valid during the completion only (the cached ones are the cache's; a
// search does not add cards to the cache).
struct OrgVCardsResult {
    int code = -1;
    std::vector<const VCard*> vcards;
};

// GetSelfVCardMetas: a copy of the own card with the server's metas; null on failure.
struct SelfVCardMetasResult {
    int code = -1;
    const VCard* card = nullptr;
};

class IOrgCtrl {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, result*)

    // The tree was loaded from the store at login.
    Signal<> OrgLoaded;
    Signal<const OrgChangedArgs*> OrgChanged;
    Signal<const TenementRefreshedArgs*> TenementRefreshed;
    // The cache took a new (old null) or changed card; the old one is destroyed after the emission.
    Signal<const VCard*, const VCard*> VCardChanged;
    // An update of the members' cards stored some in Org.db (by department or by change time).
    Signal<> VCardsStored;
    Signal<> UiConfigChanged;
    Signal<> MainTabsChanged;

    virtual void UpdateOrganization(ReplyFn done, AsyContext* context) = 0;  // OrgCodeResult
    virtual void UpdateTenement(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;  // OrgCodeResult
    // Null before the first load.
    virtual const OrgTree* GetTenements() = 0;
    virtual TenementNode* FindTenement(const CString& tenementId) = 0;
    virtual DepartmentNode* FindDepartment(const CString& departmentId) = 0;
    // The cached card, or null (it comes later through VCardChanged); `refresh` also asks the server.
    virtual const VCard* GetVCard(const CString& jid, bool refresh) = 0;
    virtual void GetAllMemberIds(std::vector<CString>& ids) = 0;
    // Depth first, parent before children; a member of two departments is listed twice.
    virtual bool GetTenementMembers(const CString& tenementId, std::vector<CString>& ids) = 0;
    virtual bool IsOrgMember(const CString& jid) = 0;
    virtual void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;  // OrgCodeResult
    // "avatar": `value` is a local picture, uploaded first. OrgPlainResult (OrgCodeResult -1 when the upload failed).
    virtual void SetSelfVCardAttr(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                                  AsyContext* context) = 0;
    virtual void IsChatAvailable(const CString& jid, ReplyFn done, AsyContext* context) = 0;  // ChatAvailableResult
    virtual void GetFullDepartment(const CString& jid, const CString& tenementId, ReplyFn done,
                                   AsyContext* context) = 0;  // OrgTextsResult
    virtual void SearchVCard(const VCardSearchRequest& request, ReplyFn done, AsyContext* context) = 0;  // OrgVCardsResult
    virtual void SubscribeVCard(const std::vector<CString>& jids, ReplyFn done,
                                AsyContext* context) = 0;  // VCardVersionsResult
    virtual void SetMainCorp(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;  // OrgCodeResult
    virtual int IsCorpControlEnabled() = 0;
    virtual void GetVCardByKey(const CString& key, ReplyFn done, AsyContext* context) = 0;  // VCardByKeyResult
    virtual void GetSelfVCardMetas(ReplyFn done, AsyContext* context) = 0;  // SelfVCardMetasResult
    // Appends every department (ascending id) whose members hold the JID; returns `out`.
    virtual std::vector<DepartmentNode*>& GetDepartmentsOfMember(std::vector<DepartmentNode*>& out,
                                                                 const CString& jid) = 0;
    virtual void GetUiConfig(OrgUiConfig& out) = 0;
    virtual void GetMainTabs(MainTabConfig& out) = 0;
    virtual void CheckPrivilege(const CString& jid, const CString& tenementId, int privilege, ReplyFn done,
                                AsyContext* context) = 0;  // PrivilegeResult
    // "zh-CN", "en-US" or "zh-TW".
    virtual void GetPlatformLang(CString& out) = 0;

protected:
    virtual ~IOrgCtrl() = default;
};
