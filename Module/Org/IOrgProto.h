#pragma once
// The requests of the organisation service ("xqorganization", namespace "xq:viz:org") and its pushes.
//
// Every request takes its arguments, a completion (may be empty) and a caller context (or null; owned
// from the call on). The completion runs exactly once on the user-interface thread with that context
// and a pointer to the reply record named beside the request (valid only during the call; its lists may
// be moved out): code 0 for a reply of type "result" that holds the expected element, -1 with empty data
// for an error reply, a missing element, a time-out after the sends or a lost connection. The context is
// deleted right after. Values placed in the requests are XML-escaped. Call on the user-interface thread.
//
// Pushes become the signals below, emitted on the user-interface thread with records valid during the
// emission, only for events of the organisation namespace sent by the organisation service of the
// signed-in account's domain.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Org/OrgRecords.h"
#include "Module/VCardCodec.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

// ---- request arguments

// A department named in a membership package request.
struct OrgDepartmentRef {
    CString Id;
    CString Version;
};

// A vCard asked for, with the version held locally.
struct VCardVersionRef {
    CString Jid;
    CString LocalVersion;
};

// ---- reply records

// A tenement of a reply and, when asked for, its departments (TenementId left empty).
struct OrgTenementEntry {
    OrgTenementInfo Tenement;
    std::vector<DepartmentInfo> Departments;
};

struct OrgTenementsResult {  // GetTenements
    int code = -1;
    std::vector<OrgTenementEntry> tenements;
};

struct OrgTenementResult {  // GetTenement: an empty entry when the reply holds no tenement
    int code = -1;
    OrgTenementEntry tenement;
};

// Package URLs (LoadDepartments, LoadDepartmentMembers, LoadMainVCards) or department texts
// (GetFullDepartment), in reply order.
struct OrgTextsResult {
    int code = -1;
    std::vector<CString> texts;
};

struct OrgPlainResult {  // ExitTenement, SetMainCorp, UpdateVCard
    int code = -1;
};

struct VCardsPageResult {  // GetVCards
    int code = -1;
    std::vector<CString> urls;  // packages of changed vCards
    std::vector<VCard> vcards;  // carried in the reply itself
    int total = 0;              // changed vCards in all pages
};

struct VCardsResult {  // GetVCard
    int code = -1;
    std::vector<CString> missing;  // JIDs answered without a vCard
    std::vector<VCard> vcards;
};

struct ChatAvailableResult {  // IsChatAvailable
    int code = -1;
    bool available = true;  // false only when the server says "false"
};

// A person's card versions: SubscribeVCard entries and the vCard pushes.
struct VCardVersion {
    CString Jid;  // the person; the operator of a doUpdateVCard push
    CString Version;
    CString MainVersion;
};

struct VCardVersionsResult {  // SubscribeVCard
    int code = -1;
    std::vector<VCardVersion> versions;
};

struct VCardByKeyResult {  // GetVCardByKey
    struct Entry {
        VCard card;
        CString text;  // always empty
    };
    int code = -1;
    std::vector<Entry> entries;
};

// One display rule of a vCard field in one company, as the server defines it.
struct VCardMetaDef {
    CString AttrKey;
    CString TenementId;
    CString MetaName;
    CString Value;
};

struct VCardMetasResult {  // GetVCardMetas
    int code = -1;
    std::vector<VCardMetaDef> metas;
};

struct PrivilegeResult {  // CheckPrivilege
    static constexpr int kConference = 0;
    static constexpr int kUnknown = -1;  // no user element, or a privilege other than "conference"
    int code = -1;
    CString Jid;
    CString TenementId;
    int Privilege = kUnknown;
    bool Have = false;
};

// ---- push records

struct OrgTenementEvent {  // createTenement, deleteTenement, setMainCorp
    CString OperatorJid;
    CString TenementId;
};

struct OrgInviteEvent {  // doAcceptInvite
    CString OperatorJid;
    CString AdminJid;
    CString TenementId;
};

struct OrgExitEvent {  // exitTenement, doExitTenement
    CString OperatorJid;
    CString TenementId;
    CString TenementName;
    CString UserJid;
};

struct OrgMemberRemovedEvent {  // removeMember
    CString AdminJid;
    CString AdminName;
    CString TenementId;
    CString TenementName;
    CString UserJid;
};

class IOrgProto {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    static constexpr int kTimeoutMs = 20000;
    static constexpr int kMembersTimeoutMs = 60000;  // LoadDepartmentMembers
    static constexpr int kSends = 3;

    Signal<const CString*> TenementUpdated;                   // updateTenement: the tenement id
    Signal<const OrgTenementEvent*> TenementCreated;          // createTenement
    Signal<const OrgInviteEvent*> InviteAccepted;             // doAcceptInvite
    Signal<const OrgExitEvent*> TenementExited;               // exitTenement, doExitTenement
    Signal<const OrgTenementEvent*> TenementDeleted;          // deleteTenement
    Signal<const OrgMemberRemovedEvent*> MemberRemoved;       // removeMember
    Signal<const CString*> AdminGranted;                      // asAdmin: the tenement id
    Signal<const CString*> AdminRevoked;                      // loseAdmin: the tenement id
    Signal<const VCardVersion*> VCardUpdated;                 // vCardUpdated: the person
    Signal<const VCardVersion*> VCardChanged;                 // doUpdateVCard: the operator
    Signal<const OrgTenementEvent*> MainCorpSet;              // setMainCorp

    virtual void GetTenements(bool includeDeps, ReplyFn done, AsyContext* context) = 0;  // OrgTenementsResult
    virtual void GetTenement(const CString& tenementId, bool includeDeps, ReplyFn done,
                             AsyContext* context) = 0;  // OrgTenementResult
    virtual void LoadDepartments(const std::vector<CString>& tenementIds, ReplyFn done,
                                 AsyContext* context) = 0;  // OrgTextsResult
    virtual void LoadDepartmentMembers(const std::vector<CString>& tenementIds,
                                       const std::vector<OrgDepartmentRef>& departments, ReplyFn done,
                                       AsyContext* context) = 0;  // OrgTextsResult
    virtual void LoadMainVCards(const std::vector<CString>& departmentIds, ReplyFn done,
                                AsyContext* context) = 0;  // OrgTextsResult
    virtual void GetVCards(const Poco::LocalDateTime& startTime, int startIndex, int pageSize, ReplyFn done,
                           AsyContext* context) = 0;  // VCardsPageResult
    virtual void GetVCard(const std::vector<VCardVersionRef>& users, ReplyFn done,
                          AsyContext* context) = 0;  // VCardsResult
    virtual void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;  // OrgPlainResult
    virtual void UpdateVCard(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                             AsyContext* context) = 0;  // OrgPlainResult
    virtual void IsChatAvailable(const CString& jid, ReplyFn done, AsyContext* context) = 0;  // ChatAvailableResult
    virtual void GetFullDepartment(const CString& jid, const CString& tenementId, ReplyFn done,
                                   AsyContext* context) = 0;  // OrgTextsResult
    virtual void SubscribeVCard(const std::vector<CString>& jids, ReplyFn done,
                                AsyContext* context) = 0;  // VCardVersionsResult
    virtual void SetMainCorp(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;  // OrgPlainResult
    virtual void GetVCardByKey(const CString& key, ReplyFn done, AsyContext* context) = 0;  // VCardByKeyResult
    virtual void GetVCardMetas(ReplyFn done, AsyContext* context) = 0;  // VCardMetasResult
    // privilege: PrivilegeResult::kConference, or any other value for none.
    virtual void CheckPrivilege(const CString& jid, const CString& tenementId, int privilege, ReplyFn done,
                                AsyContext* context) = 0;  // PrivilegeResult

protected:
    virtual ~IOrgProto() = default;
};
