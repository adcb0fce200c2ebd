/*
 * Declares the controller through which the rest of the program asks for external links and user
 * lookups. Every request method takes a completion and a context and returns nothing, so results
 * and failures alike arrive through the completion.
 */
#pragma once
// The external-service controller (see ICtrl_ExternalService): forwards to the protocol module.
#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/IModule.h"

class CCtrl_ExternalService : public ICtrl_ExternalService, public ModuleImpl<CCtrl_ExternalService> {
public:
    CCtrl_ExternalService() = default;

    // IModule: finds the protocol module.
    void Load() override;

    // ICtrl_ExternalService
    void GetLoginLink(ReplyFn done, AsyContext* context) override;
    void GetPublicAccountNewsLink(const CString& publicAccountId, ReplyFn done, AsyContext* context) override;
    void GetOrgManageLink(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void GetRegisterTenementLink(ReplyFn done, AsyContext* context) override;
    void GetUnRegisterTenementLink(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void GetExternalAppLink(ReplyFn done, AsyContext* context) override;
    void GetSystemHelpLink(ReplyFn done, AsyContext* context) override;
    void GetChatRoomNotificationsLink(const CString& chatRoomJid, ReplyFn done, AsyContext* context) override;
    void GetVisitorDetailLink(const CString& visitorJid, ReplyFn done, AsyContext* context) override;
    // Without a protocol module this completes with a UserBaseInfoResult, not the
    // ExternalLinkResult of the link methods.
    void QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) override;
    // Fails with an AuthKeyUserResult, again a type of its own.
    void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) override;

private:
    // Runs `call` on the protocol module, or completes at once with a failed Result.
    template <class Result, class Call>
    void Forward(ReplyFn done, AsyContext* context, Call&& call);

    // Set by Load and not owned. While it is null, Forward fails each request at once.
    IProto_ExternalService* m_proto = nullptr;
};
