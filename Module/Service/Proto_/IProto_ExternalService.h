#pragma once
// Links to the server's external web pages, each named by an action key, and two user look-ups by key
// ("xqutils" of the account's domain; the links in the simple-service namespace, the look-ups in the
// utilities namespace).
//
// Every operation takes a completion (may be empty) and the caller's context (or null; owned from the
// call on); the text argument, when there is one, comes first and is XML-escaped into the request. The
// completion runs exactly once on the user-interface thread with the context and a pointer to the result
// record named beside the operation (valid only during the call), also on time-out and lost connection;
// the context is deleted right after. Call on the user-interface thread.
#include <list>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"

struct ExternalLinkResult {
    int Status = -1;  // 0 when the reply is a result carrying the expected element
    CString Url;      // its child url, resolved as a file-service URL; empty when absent
};

struct UserBaseInfo {
    CString Jid;
    CString Name;
    CString Desc;
};

struct UserBaseInfoResult {
    int Status = -1;
    std::list<UserBaseInfo> Users;  // in document order
};

// The first user of a getUsersWithAuthKey reply.
struct AuthKeyUserResult {
    int Status = -1;
    CString Key;
    CString UserId;  // completed to a JID with the account's domain; empty stays empty
    CString Name;
    CString UserStatus;
    std::vector<CString> TenementIds;
};

class IProto_ExternalService {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, result record*)

    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;

    // ExternalLinkResult
    virtual void GetLoginLink(ReplyFn done, AsyContext* context) = 0;
    virtual void GetPublicAccountNewsLink(const CString& publicAccountId, ReplyFn done, AsyContext* context) = 0;
    virtual void GetOrgManageLink(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;
    virtual void GetRegisterTenementLink(ReplyFn done, AsyContext* context) = 0;
    virtual void GetUnRegisterTenementLink(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;
    virtual void GetExternalAppLink(ReplyFn done, AsyContext* context) = 0;
    virtual void GetSystemHelpLink(ReplyFn done, AsyContext* context) = 0;
    virtual void GetChatRoomNotificationsLink(const CString& chatRoomJid, ReplyFn done, AsyContext* context) = 0;
    virtual void GetVisitorDetailLink(const CString& visitorJid, ReplyFn done, AsyContext* context) = 0;
    // UserBaseInfoResult
    virtual void QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) = 0;
    // AuthKeyUserResult
    virtual void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) = 0;

protected:
    virtual ~IProto_ExternalService() = default;
};
