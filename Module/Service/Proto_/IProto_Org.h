#pragma once
// The older organisation protocol: tenements, departments, digests, user look-ups, the password change,
// tenement invitations, vCards, subscriptions and the organisation notifications, spread over several
// services of the account's domain; and the organisation pushes as signals.
//
// Every request with a reply takes its arguments, a completion (may be empty) and a caller context (or
// null; owned from the call on). The completion runs exactly once on the user-interface thread with the
// context and a pointer to the record named beside the request (valid during the call only); the context
// is deleted right after. Code 0 when the reply is a "result" holding the expected element, -1 with empty
// data for an error reply, a missing element, a time-out after the sends or a lost connection. Values put
// into requests are XML-escaped. Call on the user-interface thread; signals are emitted there with
// records valid during the emission.
#include <Poco/LocalDateTime.h>

#include <memory>
#include <vector>

#include "Module/Service/IData_UserSession.h"
#include "Module/Service/VizRecords.h"
#include "Module/VCardCodec.h"
#include "Module/Org/OrgRecords.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

namespace ORG {

// ---- request arguments

// A vCard asked for with the versions held locally (an empty LocalVersion asks without versions).
struct VCardVersionItem {
    CString Jid;
    CString LocalVersion;
    CString MainVersion;
    bool operator==(const VCardVersionItem&) const = default;
};

// ---- reply records

struct TenementEntry {
    TenementInfo Tenement;
    std::vector<DepartmentInfo> Departments;  // TenementId left empty
};

struct TenementResult {  // CreateTenement, GetTenement
    int Code = -1;
    TenementEntry Entry;
};

struct TenementListResult {  // GetTenements: never null; empty after a failure
    int Code = -1;
    std::shared_ptr<std::vector<TenementEntry>> Tenements = std::make_shared<std::vector<TenementEntry>>();
};

struct CodeResult {  // ExitTenement
    int Code = -1;
};

struct DownloadUrlResult {  // DownloadOrg2, DownloadOrgDigestCsv
    int Code = -1;
    CString Url;
};

struct DepartmentUsers {
    struct User {
        CString Jid;
        CString ModificationDate;
    };
    CString DepartmentId;
    std::vector<User> Users;
};

struct DepartmentUsersResult {  // GetUsersByDepartment
    int Code = -1;
    std::vector<DepartmentUsers> Departments;
};

struct Availability {
    CString Jid;
    int IsAvailable = 1;
};

struct ChatAvailabilityResult {  // IsChatAvailable
    int Code = -1;
    std::vector<Availability> Users;
    std::vector<Availability> Rooms;
};

struct AuthKeyUserResult {  // GetUsersWithAuthKey
    int Code = -1;
    CString Key, UserJid, Name, UserStatus;
    std::vector<CString> TenementIds;
};

struct UserBaseInfo {
    CString Jid, Name, Desc;
};

struct UserBaseInfoResult {  // QueryUserBaseInfo
    int Code = -1;
    std::vector<UserBaseInfo> Users;
};

struct PwdChangeResult {  // ModifyPwd
    int Code = -1;
    CString ErrorType;
    CString ErrorText;  // the error's text when its type is "modify", else its condition's name
};

struct FullDepartmentResult {  // GetFullDepartment
    int Code = -1;
    CString TenementId;
    std::vector<CString> Departments;
};

// The vCards of a reply are shared: receivers may keep them as long as they like.
struct VCardsResult {  // GetVCard, GetVCardWithVersions, GetVCards
    int Code = -1;
    std::vector<CString> Texts;        // left empty by the protocol
    std::vector<CString> MissingJids;  // users answered without a vCard (GetVCard, GetVCardWithVersions)
    std::intptr_t Tag = 0;             // the caller context's user word (GetVCard, GetVCardWithVersions)
    std::vector<std::shared_ptr<const VCard>> VCards;
};

struct VCardVersionResult {  // UpdateVCard
    int Code = -1;
    CString Version, MainVersion;
};

struct TenementMetas {
    struct Prop {
        CString Name, Value;
    };
    CString Id, TenementId;
    std::vector<Prop> Props;
};

struct VCardMetasResult {  // GetVCardMetasByTenement
    int Code = -1;
    std::vector<TenementMetas> Metas;
};

struct VCardVersionEntry {
    CString Jid, Version, MainVersion;
    bool operator==(const VCardVersionEntry&) const = default;
};

struct VCardVersionsResult {  // SubscribeVCard, UnSubscribeVCard (no entries)
    int Code = -1;
    std::vector<VCardVersionEntry> Versions;
};

}  // namespace ORG

// One tenement-invitation notification.
struct TeneRecord {
    CString Id;  // the tenement id when the event names an admin, else tenement id + the user's JID
    CString MessageId;
    CString TenementId;
    CString TenementName;
    CString Jid;  // the admin's JID, or the user's when the admin's is empty
    CString AdminName;
    FullJid Operator;
    int UserCount = 0;
    int State = 0;      // StrToState of the event's name
    int Processed = 1;  // 1 when nothing is left to do
    Poco::LocalDateTime Time;
    Poco::LocalDateTime CreationDate;
};

// One tenement-change notification.
struct TeneRecord2 {
    int State = 0;  // StrToState2 of the event's name
    CString TenementId;
    FullJid Operator;
    CString UserJid;
    Poco::LocalDateTime Time;
};

namespace ORG {

struct NotificationPullResult {  // PullNotification
    int Code = -1;
    std::vector<TeneRecord> Invitations;
    std::vector<TeneRecord2> Changes;
};

// ---- push records

struct UserTenementEvent {  // inviteUser, removeUser
    CString TenementId, TenementName, AdminName;
};

struct RoleChange {  // userRoleChanged
    CString OldRole, NewRole;
};

struct MemberRemovedInfo {  // removeMember
    CString TenementId, TenementName, UserJid, AdminJid, AdminName;
};

struct SelfExitInfo {  // doExitTenement
    CString TenementId;
    FullJid Operator;
};

struct MemberExitInfo {  // exitTenement
    CString TenementId, UserJid;
};

}  // namespace ORG

class IProto_Org {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    static constexpr int kTimeoutMs = 20000;
    static constexpr int kDownloadTimeoutMs = 60000;  // DownloadOrg2
    static constexpr int kSends = 3;

    Signal<const ORG::UserTenementEvent&> UserInvited;
    Signal<const ORG::UserTenementEvent&> UserRemoved;
    Signal<const ORG::RoleChange&> UserRoleChanged;
    Signal<const TeneRecord&> TenementRecordReceived;
    Signal<const std::vector<CString>&> NotificationsProcessed;  // message ids
    Signal<const CString&> TenementCreated;                       // tenement ids
    Signal<const CString&> TenementUpdated;
    Signal<const CString&> TenementDeleted;
    Signal<const ORG::MemberRemovedInfo&> MemberRemoved;
    Signal<const ORG::SelfExitInfo&> SelfExitedTenement;
    Signal<const ORG::MemberExitInfo&> MemberExitedTenement;
    Signal<const ORG::VCardVersionEntry&> VCardChanged;
    Signal<const CString&> AdminGranted;
    Signal<const CString&> AdminRevoked;

    virtual void CreateTenement(const CString& name, ReplyFn done, AsyContext* context) = 0;  // TenementResult
    virtual void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;  // CodeResult
    // includeDeps 1 sends "true", anything else "false".
    virtual void GetTenement(int includeDeps, ReplyFn done, AsyContext* context) = 0;   // TenementResult
    virtual void GetTenements(int includeDeps, ReplyFn done, AsyContext* context) = 0;  // TenementListResult
    virtual void DownloadOrg2(ReplyFn done, AsyContext* context) = 0;                   // DownloadUrlResult
    virtual void DownloadOrgDigestCsv(ReplyFn done, AsyContext* context) = 0;           // DownloadUrlResult
    virtual void GetUsersByDepartment(const std::vector<CString>& departmentIds, ReplyFn done,
                                      AsyContext* context) = 0;  // DepartmentUsersResult
    // An empty list completes at once with code 0 and sends nothing.
    virtual void GetVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) = 0;  // VCardsResult
    virtual void GetVCardWithVersions(const std::vector<ORG::VCardVersionItem>& items, ReplyFn done,
                                      AsyContext* context) = 0;  // VCardsResult
    virtual void UpdateVCard(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                             AsyContext* context) = 0;  // VCardVersionResult
    virtual void GetVCardMetasByTenement(const std::vector<CString>& tenementIds, ReplyFn done,
                                         AsyContext* context) = 0;  // VCardMetasResult
    virtual void IsChatAvailable(const std::vector<CString>& userJids, const std::vector<CString>& roomJids,
                                 ReplyFn done, AsyContext* context) = 0;  // ChatAvailabilityResult
    virtual void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) = 0;  // AuthKeyUserResult
    virtual void QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) = 0;  // UserBaseInfoResult
    // The passwords are escaped in the request and never logged.
    virtual void ModifyPwd(const CString& oldPwd, const CString& newPwd, ReplyFn done,
                           AsyContext* context) = 0;  // PwdChangeResult
    // Invitations: the outcome comes back as pushes.
    virtual void Invite(const CString& tenementId, const std::vector<CString>& userJids) = 0;
    virtual void CancelInvite(const CString& tenementId, const CString& userJid) = 0;
    virtual void AcceptInvite(const CString& tenementId, const CString& adminJid) = 0;
    virtual void RefuseInvite(const CString& tenementId, const CString& adminJid) = 0;
    // A "processed" message for the notifications; nothing waits for an answer.
    virtual void SendProcessed(const std::vector<CString>& messageIds) = 0;
    virtual void PullNotification(const Poco::LocalDateTime& startTime, ReplyFn done,
                                  AsyContext* context) = 0;  // NotificationPullResult
    // The first 30 cards changed in the window.
    virtual void GetVCards(const CString& tenementId, const Poco::LocalDateTime& startTime,
                           const Poco::LocalDateTime& endTime, ReplyFn done, AsyContext* context) = 0;  // VCardsResult
    // Empty lists complete at once with code 0 and send nothing.
    virtual void SubscribeVCard(const std::vector<CString>& jids, ReplyFn done,
                                AsyContext* context) = 0;  // VCardVersionsResult
    virtual void UnSubscribeVCard(const std::vector<CString>& jids, ReplyFn done,
                                  AsyContext* context) = 0;  // VCardVersionsResult, code only
    virtual void GetFullDepartment(const CString& userJid, const CString& tenementId, ReplyFn done,
                                   AsyContext* context) = 0;  // FullDepartmentResult

protected:
    virtual ~IProto_Org() = default;
};
