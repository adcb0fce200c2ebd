/*
 * Passes link and user queries on to the external-service protocol module without changing
 * arguments or replies. Each public method names the result type its reply uses and hands Forward
 * a lambda that makes the matching protocol call. Load has to run first, because Forward decides
 * by the pointer stored there: with a module the request goes on to it, without one the request is
 * completed on the spot with a default-built result.
 */
#include "Module/Service/Ctrl_/Ctrl_ExternalService.h"

#include "Module/Service/ModuleRegistry.h"

void CCtrl_ExternalService::Load() { m_proto = GetModule<IProto_ExternalService>(); }

// Result cannot be deduced from the arguments, so each caller names it. It must be the type the
// completion expects, since the failure goes out as a plain pointer to it.
template <class Result, class Call>
void CCtrl_ExternalService::Forward(ReplyFn done, AsyContext* context, Call&& call) {
    // The lambdas capture the arguments by reference, which holds because `call` runs before
    // Forward returns and is not kept.
    if (m_proto) return call(*m_proto);
    // Lives on this stack frame, so its address is valid only while CompleteRequest runs.
    Result failed;
    CompleteRequest(done, context, &failed);
}

void CCtrl_ExternalService::GetLoginLink(ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context, [&](auto& p) { p.GetLoginLink(done, context); });
}

void CCtrl_ExternalService::GetPublicAccountNewsLink(const CString& publicAccountId, ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context, [&](auto& p) { p.GetPublicAccountNewsLink(publicAccountId, done, context); });
}

void CCtrl_ExternalService::GetOrgManageLink(const CString& tenementId, ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context, [&](auto& p) { p.GetOrgManageLink(tenementId, done, context); });
}

void CCtrl_ExternalService::GetRegisterTenementLink(ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context, [&](auto& p) { p.GetRegisterTenementLink(done, context); });
}

void CCtrl_ExternalService::GetUnRegisterTenementLink(const CString& tenementId, ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context, [&](auto& p) { p.GetUnRegisterTenementLink(tenementId, done, context); });
}

void CCtrl_ExternalService::GetExternalAppLink(ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context, [&](auto& p) { p.GetExternalAppLink(done, context); });
}

void CCtrl_ExternalService::GetSystemHelpLink(ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context, [&](auto& p) { p.GetSystemHelpLink(done, context); });
}

void CCtrl_ExternalService::GetChatRoomNotificationsLink(const CString& chatRoomJid, ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context,
                                [&](auto& p) { p.GetChatRoomNotificationsLink(chatRoomJid, done, context); });
}

void CCtrl_ExternalService::GetVisitorDetailLink(const CString& visitorJid, ReplyFn done, AsyContext* context) {
    Forward<ExternalLinkResult>(done, context, [&](auto& p) { p.GetVisitorDetailLink(visitorJid, done, context); });
}

void CCtrl_ExternalService::QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) {
    Forward<UserBaseInfoResult>(done, context, [&](auto& p) { p.QueryUserBaseInfo(key, done, context); });
}

void CCtrl_ExternalService::GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) {
    Forward<AuthKeyUserResult>(done, context, [&](auto& p) { p.GetUsersWithAuthKey(key, done, context); });
}
