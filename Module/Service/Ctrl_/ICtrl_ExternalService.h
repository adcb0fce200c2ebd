#pragma once
// The door of the windows to the server's external pages and the user look-ups by key: every operation
// is the external-service protocol's of the same name (IProto_ExternalService), with its completion,
// context and result records. A call without the protocol module completes at once with Status -1.
// User-interface thread only.
#include "Module/Service/Proto_/IProto_ExternalService.h"

class ICtrl_ExternalService {
public:
    using ReplyFn = IProto_ExternalService::ReplyFn;

    virtual void GetLoginLink(ReplyFn done, AsyContext* context) = 0;
    virtual void GetPublicAccountNewsLink(const CString& publicAccountId, ReplyFn done, AsyContext* context) = 0;
    virtual void GetOrgManageLink(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;
    virtual void GetRegisterTenementLink(ReplyFn done, AsyContext* context) = 0;
    virtual void GetUnRegisterTenementLink(const CString& tenementId, ReplyFn done, AsyContext* context) = 0;
    virtual void GetExternalAppLink(ReplyFn done, AsyContext* context) = 0;
    virtual void GetSystemHelpLink(ReplyFn done, AsyContext* context) = 0;
    virtual void GetChatRoomNotificationsLink(const CString& chatRoomJid, ReplyFn done, AsyContext* context) = 0;
    virtual void GetVisitorDetailLink(const CString& visitorJid, ReplyFn done, AsyContext* context) = 0;
    virtual void QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) = 0;
    virtual void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_ExternalService() = default;
};
