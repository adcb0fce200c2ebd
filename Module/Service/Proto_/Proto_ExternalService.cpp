/*
 * Asks the utility service for web links and user records over XMPP and hands each answer to the
 * caller's completion. The public methods build a request body, some through SendCmsLink or
 * SendLink, and Send wraps it in an IQ addressed to the current user's domain. MappedIq::Send
 * files the completion in m_replies under a request number. The answer comes back to OnReply,
 * where the ReplyContext tells which request it belongs to and so which result to fill. Load has
 * to run first, since sending goes through m_viz.
 */
#include "Module/Service/Proto_/Proto_ExternalService.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

using XmlHelper::Attribute;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;

// The parameter element after the action key, or nothing.
CString Parameter(const char16_t* element, const CString& value) {
    // A null element is how SendCmsLink and SendLink ask for an action key alone. Only the value
    // is escaped; the element name goes in as given, so it has to be a valid XML name.
    if (!element) return CString();
    return FormatW(u"\t\t\t\t<%s>%s</%s>", CString(element), EscapeXml(value), CString(element));
}

}  // namespace

// Travels with a request so that OnReply can find the completion (by the number in m_user) and
// knows how to read the reply (by m_kind).
class CProto_ExternalService::ReplyContext : public AsyContext {
public:
    ReplyContext(int requestId, Reply kind) : m_kind(kind) { m_user = requestId; }
    Reply m_kind;
};

void CProto_ExternalService::Load() { m_viz = GetModule<IVizClient>(); }

void CProto_ExternalService::Send(Reply kind, const CString& ns, const CString& body, ReplyFn done,
                                  AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString iq = VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, CurrentUserOrEmpty().domain, ns, body);
    // The request number exists only once MappedIq::Send has assigned it, so the carrier is made
    // by a callback that receives it. The lambda copies kind, which keeps it valid after Send
    // returns.
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &CProto_ExternalService::OnReply),
                   kTimeoutMs, kSends, [kind](int id) { return new ReplyContext(id, kind); });
}

void CProto_ExternalService::SendCmsLink(const CString& actionKey, const char16_t* parameter, const CString& value,
                                         ReplyFn done, AsyContext* context) {
    Send(Reply::CmsLink, VizDefine::kNsSimpleService,
         FormatW(u"<externalLinkCMS>\t\t\t\t<actionKey>%s</actionKey>%s\t\t\t</externalLinkCMS>", actionKey,
                 Parameter(parameter, value)),
         done, context);
}

void CProto_ExternalService::SendLink(const CString& service, const CString& actionKey, const char16_t* parameter,
                                      const CString& value, ReplyFn done, AsyContext* context) {
    // The service and the action key go in unescaped, so they have to be literals like those
    // passed below. Parameter escapes the caller's value.
    Send(Reply::Link, VizDefine::kNsSimpleService,
         FormatW(u"<externalLink service='%s'>\t\t\t\t<actionKey>%s</actionKey>%s\t\t\t</externalLink>", service,
                 actionKey, Parameter(parameter, value)),
         done, context);
}

void CProto_ExternalService::GetLoginLink(ReplyFn done, AsyContext* context) {
    // The body is fixed, so it skips SendCmsLink, but Reply::CmsLink makes OnReply read it like
    // the other externalLinkCMS answers.
    Send(Reply::CmsLink, VizDefine::kNsSimpleService, u"<externalLinkCMS><actionKey>login</actionKey></externalLinkCMS>",
         done, context);
}

void CProto_ExternalService::GetPublicAccountNewsLink(const CString& publicAccountId, ReplyFn done, AsyContext* context) {
    SendCmsLink(u"publicAccountPushNewsPage", u"publicAccountId", publicAccountId, done, context);
}

void CProto_ExternalService::GetOrgManageLink(const CString& tenementId, ReplyFn done, AsyContext* context) {
    SendCmsLink(u"orgManage", u"tenementId", tenementId, done, context);
}

void CProto_ExternalService::GetRegisterTenementLink(ReplyFn done, AsyContext* context) {
    SendCmsLink(u"registerTenement", nullptr, CString(), done, context);
}

void CProto_ExternalService::GetUnRegisterTenementLink(const CString& tenementId, ReplyFn done, AsyContext* context) {
    SendCmsLink(u"unRegisterTenement", u"tenementId", tenementId, done, context);
}

void CProto_ExternalService::GetExternalAppLink(ReplyFn done, AsyContext* context) {
    SendLink(u"ext.app", u"externalAppPage", nullptr, CString(), done, context);
}

void CProto_ExternalService::GetSystemHelpLink(ReplyFn done, AsyContext* context) {
    SendLink(u"ext.help.page", u"systemHelpPage", nullptr, CString(), done, context);
}

void CProto_ExternalService::GetChatRoomNotificationsLink(const CString& chatRoomJid, ReplyFn done, AsyContext* context) {
    SendLink(u"chatRoom", u"notifications", u"chatRoomJID", chatRoomJid, done, context);
}

void CProto_ExternalService::GetVisitorDetailLink(const CString& visitorJid, ReplyFn done, AsyContext* context) {
    SendLink(u"ext.visitor", u"showDetail", u"visitorJID", visitorJid, done, context);
}

void CProto_ExternalService::QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) {
    // The key comes from the caller and sits inside a quoted attribute, so a quote in it would end
    // the attribute early without EscapeXml.
    Send(Reply::UserBaseInfo, VizDefine::kNsUtils,
         FormatW(u"<queryUserBaseInfo><user key='%s' /></queryUserBaseInfo>", EscapeXml(key)), done, context);
}

void CProto_ExternalService::GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) {
    Send(Reply::AuthKeyUser, VizDefine::kNsUtils,
         FormatW(u"<getUsersWithAuthKey><user key='%s' /></getUsersWithAuthKey>", EscapeXml(key)), done, context);
}

// Take runs in every case, even when the expected element is missing. The completion then gets an
// otherwise empty result and judges the outcome by Status.
void CProto_ExternalService::OnReply(AsyContext* context, void* argument) {
    const auto* carrier = static_cast<ReplyContext*>(context);
    const IqResult& reply = *static_cast<IqResult*>(argument);
    const int id = MappedIq::RequestId(carrier);
    switch (carrier->m_kind) {
        case Reply::CmsLink:
        case Reply::Link: {
            ExternalLinkResult result;
            // The two link requests differ only in the element that wraps the answer; both carry
            // the address in a url child.
            const TiXmlElement* link = VizHelper::GetIqResult(
                reply, carrier->m_kind == Reply::CmsLink ? "/externalLinkCMS" : "/externalLink", result.Status);
            if (link) {
                result.Url = ChildText(link, "url");
                VizHelper::ResolveFileUrl(result.Url, CString());
            }
            m_replies.Take(id, &result);
            break;
        }
        case Reply::UserBaseInfo: {
            UserBaseInfoResult result;
            const TiXmlElement* users = VizHelper::GetIqResult(reply, "/queryUserBaseInfo/users", result.Status);
            XmlHelper::ForEachChild(users, "user", [&](const TiXmlElement& e) {
                result.Users.push_back(UserBaseInfo{Attribute(&e, "jid"), ChildText(&e, "name"), ChildText(&e, "desc")});
            });
            m_replies.Take(id, &result);
            break;
        }
        case Reply::AuthKeyUser: {
            AuthKeyUserResult result;
            const TiXmlElement* user = VizHelper::GetIqResult(reply, "/getUsersWithAuthKey/user", result.Status);
            if (user) {
                result.Key = Attribute(user, "key");
                result.UserId = ChildText(user, "userId");
                result.Name = ChildText(user, "name");
                result.UserStatus = ChildText(user, "userStatus");
                // The service sends the id without a domain: u1 in domain d becomes u1@d. An empty
                // id stays empty, so callers can still test for it and never see a lone @d.
                if (!result.UserId.IsEmpty()) result.UserId = result.UserId + u"@" + CurrentUserOrEmpty().domain;
                XmlHelper::ForEachChild(user, "tenementId", [&](const TiXmlElement& e) {
                    // TinyXML returns null for an element without text. It is stored as an empty
                    // string, so TenementIds keeps one entry per tenementId element.
                    const char* text = e.GetText();
                    result.TenementIds.push_back(StringHelper::Utf8ToCString(text ? text : ""));
                });
            }
            m_replies.Take(id, &result);
            break;
        }
    }
}
