#pragma once
// The protocol module of the external services (see IProto_ExternalService): request texts and the
// reading of replies. Keeps only the completions of the requests in flight.
#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_ExternalService.h"

class IVizClient;

class CProto_ExternalService : public IProto_ExternalService, public ModuleImpl<CProto_ExternalService> {
public:
    CProto_ExternalService() = default;

    // IModule: finds IVizClient.
    void Load() override;

    // IProto_ExternalService
    void GetLoginLink(ReplyFn done, AsyContext* context) override;
    void GetPublicAccountNewsLink(const CString& publicAccountId, ReplyFn done, AsyContext* context) override;
    void GetOrgManageLink(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void GetRegisterTenementLink(ReplyFn done, AsyContext* context) override;
    void GetUnRegisterTenementLink(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void GetExternalAppLink(ReplyFn done, AsyContext* context) override;
    void GetSystemHelpLink(ReplyFn done, AsyContext* context) override;
    void GetChatRoomNotificationsLink(const CString& chatRoomJid, ReplyFn done, AsyContext* context) override;
    void GetVisitorDetailLink(const CString& visitorJid, ReplyFn done, AsyContext* context) override;
    void QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) override;
    void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) override;

private:
    enum class Reply { CmsLink, Link, UserBaseInfo, AuthKeyUser };
    class ReplyContext;

    void Send(Reply kind, const CString& ns, const CString& body, ReplyFn done, AsyContext* context);
    // An externalLinkCMS request: the action key and the optional parameter element.
    void SendCmsLink(const CString& actionKey, const char16_t* parameter, const CString& value, ReplyFn done,
                     AsyContext* context);
    // An externalLink request of a service.
    void SendLink(const CString& service, const CString& actionKey, const char16_t* parameter, const CString& value,
                  ReplyFn done, AsyContext* context);
    void OnReply(AsyContext* context, void* argument);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
