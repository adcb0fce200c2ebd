/*
 * Builds the login's account query and the signed-in account's IQs, and turns the replies into
 * plain records. GetAccount stands apart: it posts JSON over HTTP and has read the answer by the
 * time it returns. A request with a completion takes one road: the public method builds the text,
 * Send files the completion in m_replies and gives the IQ to m_viz, and the matching handler
 * parses the reply and passes the record to Take. The two state setters bypass Send and ignore
 * their replies. Load must run before IQs can go out, since it sets m_viz.
 */
#include "Module/Service/Proto_/Proto_UserSession.h"

#include <Poco/Net/HTTPResponse.h>
#include <json/json.h>
#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/ConfigProto.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kProtoUserSessionTag = "ProtoUserSession";

// Absent, null and non-string members all give an empty text; nothing is converted, so a "name" of
// 7 reads as empty. The value passed in must be a JSON object or null, because jsoncpp rejects
// lookup by name on other kinds.
CString Utf8Member(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    return v.isString() ? StringHelper::Utf8ToCString(v.asCString()) : CString();
}

// An "error" member that says something: not null and not an empty array or object.
bool IsError(const Json::Value& error) {
    if (error.isNull()) return false;
    if ((error.isObject() || error.isArray()) && error.empty()) return false;
    // Whatever is left counts as an error, even false, 0 or an empty string. A missing member
    // reads as null and was sorted out above.
    return true;
}

}  // namespace

// The client is looked up once and kept, so its module has to be available by now. While m_viz is
// null the setters do nothing.
void CProto_UserSession::Load() { m_viz = GetModule<IVizClient>(); }

// ---- the account query

CString CProto_UserSession::AccountQueryText(const CString& typedAccount) {
    Json::Value request(Json::objectValue);
    request["jsonrpc"] = "2.0";
    request["method"] = "utils.client.searchUsername";
    request["id"] = "01";
    // Indexing the still missing "params" creates it as an object. The JSON writer escapes the
    // typed text, so a quote in it cannot end the string early.
    request["params"]["key"] = StringHelper::CStringToUtf8(typedAccount);
    Json::StreamWriterBuilder writer;
    // An empty indentation keeps the whole request on one line.
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return StringHelper::Utf8ToCString((Json::writeString(writer, request) + "\n").c_str());
}

void CProto_UserSession::ReadAccount(const std::string& body, AccountLookupResult& result) {
    Json::Value root;
    if (!JsonHelper::Parse(body, root) || !root.isObject()) return;
    // The error is examined before the result, so an answer that carries both is a failure.
    const Json::Value& error = root["error"];
    if (IsError(error)) {
        // An error given as a bare string or number still fails the lookup, but leaves text and
        // code as they were.
        if (error.isObject()) {
            result.errorText = Utf8Member(error, "message");
            // asInt fails on a value that is no integer, hence the test; a code sent as the text
            // "5" leaves errorCode alone.
            if (error["code"].isInt()) result.errorCode = error["code"].asInt();
        }
        result.status = -1;
        return;
    }
    const Json::Value& answer = root["result"];
    if (!answer.isObject()) return;
    const Json::Value& username = answer["username"];
    if (!username.isNull() && !username.isString()) return;  // a number is nobody's name
    // A result without "username" still answers: the account stays empty (the sign-in with it fails later).
    result.account = Utf8Member(answer, "username");
    result.name = Utf8Member(answer, "name");
    result.state = Utf8Member(answer, "status");
    result.status = 0;
}

bool CProto_UserSession::GetAccount(const CString& typedAccount, const CString& host, int port,
                                    AccountLookupResult& result) {
    const CString text = AccountQueryText(typedAccount);
    // Failure is the starting point: ReadAccount returns early on answers it cannot use and relies
    // on this -1 to stand. Fields other than these two keep what the caller's record held until
    // ReadAccount fills them.
    result.status = -1;
    result.networkError = 0;
    CString answer;
    Poco::Net::HTTPResponse response;
    if (!HttpHelper::SendPosts(JsonRpcUrl(host, port), text, answer, response, kAccountTimeoutMs)) {
        // Sets a failed exchange apart from a refusal: false with networkError 0 means that an
        // answer came but named no usable account.
        result.networkError = 1;
        return false;
    }
    KLOG_INFO(kProtoUserSessionTag, u"get account response:%s", answer.Left(kLoggedAnswerChars));
    ReadAccount(StringHelper::CStringToUtf8(answer), result);
    return result.status == 0;
}

// ---- IQs

CString CProto_UserSession::Envelope(const CString& service, const CString& ns, const CString& body) const {
    // The domain is fetched anew for each IQ, so a changed one takes effect with the next request.
    // Without a session module it is empty.
    IData_UserSession* session = GetModule<IData_UserSession>();
    return VizHelper::FormatIq(u"get", service, session ? session->GetUserFolders().domain : CString(), ns, body);
}

void CProto_UserSession::Send(const CString& iq, Handler handler, ReplyFn completion, AsyContext* context,
                              const MappedIq::MakeCarrier& makeCarrier) {
    // The reply comes back to the handler, not to the caller. The handler must pass the context's
    // request id to m_replies.Take, which is how the filed completion is found again.
    MappedIq::Send(m_viz, m_replies, completion, context, iq, IVizClient::ReplyFn(this, handler), kIqTimeoutMs,
                   kIqSends, makeCarrier);
}

CString CProto_UserSession::SipAccountQueryText() {
    // Does not go through Envelope: the IQ names no service or domain, and the namespace sits on
    // the query element itself.
    return u"<iq type='get'><querysipaccount xmlns='" + XmlHelper::EscapeXml(VizDefine::kNsBase) +
           u"/viz/groupanduser'/></iq>";
}

void CProto_UserSession::QuerySipAccount(ReplyFn completion, AsyContext* context) {
    Send(SipAccountQueryText(), &CProto_UserSession::OnSipAccount, completion, context);
}

void CProto_UserSession::GetPrivacySipConfig(ReplyFn completion, AsyContext* context) {
    Send(Envelope(VizDefine::kServiceCti, VizDefine::kNsCti, u"<getPrivacySipConfig />"),
         &CProto_UserSession::OnPrivacySipConfig, completion, context);
}

void CProto_UserSession::GetSystemProperty(const std::vector<CString>& keys, const CString& tag1, const CString& tag2,
                                           const CString& tag3, ReplyFn completion, AsyContext* context) {
    Send(Envelope(VizDefine::kServicePrivacy, VizDefine::kNsPrivacy, ConfigProto::SystemPropertyBody(keys)),
         &CProto_UserSession::OnSystemProperty, completion, context,
         [&](int id) { return new PropertyContext(id, tag1, tag2, tag3); });
}

void CProto_UserSession::GetSystemProperties(ReplyFn completion, AsyContext* context) {
    Send(Envelope(VizDefine::kServicePrivacy, VizDefine::kNsPrivacy, u"<getSystemProperties/>"),
         &CProto_UserSession::OnSystemProperties, completion, context);
}

CString CProto_UserSession::SupportAssociateBody(int available, const CString& publicAccountJid) {
    // The JID is escaped because it stands inside a quoted attribute. Any nonzero value of
    // available gives "normal", 0 gives "busy".
    return u"<setSupportAssociateState> <publicAccount jid='" + XmlHelper::EscapeXml(publicAccountJid) + u"' state='" +
           (available ? u"normal" : u"busy") + u"'/> </setSupportAssociateState>";
}

void CProto_UserSession::SetSupportAssociateState(int available, const CString& publicAccountJid) {
    // Without a client the change is dropped and the caller is not told. With one, the outcome
    // stays unknown too, as the reply goes to OnIgnored.
    if (!m_viz) return;
    m_viz->SendIq(
        Envelope(VizDefine::kServicePublic, VizDefine::kNsPublic, SupportAssociateBody(available, publicAccountJid)),
        IVizClient::ReplyFn(this, &CProto_UserSession::OnIgnored), nullptr, kIqTimeoutMs, kIqSends);
}

void CProto_UserSession::IsForcePwdChange(ReplyFn completion, AsyContext* context) {
    Send(Envelope(VizDefine::kServicePrivacy, VizDefine::kNsPrivacy, u"<isForcePwdChange/>"),
         &CProto_UserSession::OnForcePwd, completion, context);
}

void CProto_UserSession::GetCustomerServiceState(ReplyFn completion, AsyContext* context) {
    Send(Envelope(VizDefine::kServiceVisitor, VizDefine::kNsVisitor, u"<getCustomerServiceState/>"),
         &CProto_UserSession::OnCustomerService, completion, context);
}

CString CProto_UserSession::CustomerServiceBody(int available) {
    // The explicit CString is needed: both the literal and the chosen state are plain character
    // pointers, which cannot be added.
    return CString(u"<setCustomerServiceState><customerService  state='") + (available ? u"normal" : u"busy") +
           u"'/></setCustomerServiceState>";
}

void CProto_UserSession::SetCustomerServiceState(int available) {
    if (!m_viz) return;
    m_viz->SendIq(Envelope(VizDefine::kServiceVisitor, VizDefine::kNsVisitor, CustomerServiceBody(available)),
                  IVizClient::ReplyFn(this, &CProto_UserSession::OnIgnored), nullptr, kIqTimeoutMs, kIqSends);
}

// ---- replies

SipAccountReply CProto_UserSession::ReadSipAccount(const IqResult& result) {
    SipAccountReply reply;
    TiXmlElement* item = VizHelper::GetIqResultAt(result, "/querysipaccount/accountitem", reply.code);
    // A missing item and a nonzero code both become -1, so receivers see just 0 or -1 and read the
    // fields only on 0.
    if (!item || reply.code != 0) {
        reply.code = -1;
        return reply;
    }
    XmlHelper::GetAttribute(item, "type", reply.type);
    XmlHelper::GetAttribute(item, "username", reply.username);
    XmlHelper::GetAttribute(item, "password", reply.password);
    XmlHelper::GetAttribute(item, "server", reply.server);
    XmlHelper::GetAttribute(item, "port", reply.port);
    return reply;
}

PrivacySipConfig CProto_UserSession::ReadPrivacySipConfig(const IqResult& result) {
    PrivacySipConfig info;
    TiXmlElement* e = VizHelper::GetIqResult(result, "/getPrivacySipConfig", info.code);
    // Without the element the record goes out with its defaults and the code that GetIqResult set.
    if (!e) return info;
    XmlHelper::GetChildText(e, "sipAccount", info.sipAccount);
    XmlHelper::GetChildText(e, "authAccount", info.authAccount);
    XmlHelper::GetChildText(e, "password", info.password);
    XmlHelper::GetChildText(e, "sipServer", info.sipServer);
    CString sbc;
    XmlHelper::GetChildText(e, "sbcServer", sbc);
    // Host and port share one text, split at the first semicolon: for "gw;5060" Find gives 2, so
    // Left(2) is "gw" and Mid(3) is "5060". A second semicolon would stay in the port, and without
    // one the whole text is the host and sbcPort keeps its default.
    const int semicolon = sbc.Find(u';');
    if (semicolon >= 0) {
        info.sbcHost = sbc.Left(semicolon);
        info.sbcPort = sbc.Mid(semicolon + 1);
    } else {
        info.sbcHost = sbc;
    }
    info.state = XmlHelper::GetChildInt(e, "state");
    info.dtmfInner = XmlHelper::GetChildBoolInt(e, "useDTMFInnerFlag", 1);
    XmlHelper::GetChildText(e, "speechCodec", info.speechCodec);
    XmlHelper::GetChildText(e, "callPrefix", info.callPrefix);
    info.conferenceEnabled = XmlHelper::GetChildBoolInt(e, "conferenceEnabled", 1);
    info.conferenceVideoEnabled = XmlHelper::GetChildBoolInt(e, "conferenceVideoEnabled", 0);
    info.videoEnabled = XmlHelper::GetChildBoolInt(e, "videoEnabled", 0);
    return info;
}

ForcePwdReply CProto_UserSession::ReadForcePwd(const IqResult& result) {
    ForcePwdReply reply;
    TiXmlElement* e = VizHelper::GetIqResult(result, "/isForcePwdChange", reply.code);
    if (!e) return reply;
    // Only "false" clears the flag; a reply that does not say keeps the queue going.
    const TiXmlElement* isForce = e->FirstChildElement("isForce");
    // The child is looked up first because its absence has to give 0, whereas GetChildBoolInt is
    // called with 1.
    reply.isForce = isForce ? XmlHelper::GetChildBoolInt(e, "isForce", 1) : 0;
    XmlHelper::GetChildText(e, "text", reply.text);
    return reply;
}

CustomerServiceReply CProto_UserSession::ReadCustomerService(const IqResult& result) {
    CustomerServiceReply reply;
    TiXmlElement* e = VizHelper::GetIqResult(result, "/getCustomerServiceState", reply.code);
    const TiXmlElement* service = e ? e->FirstChildElement("customerService") : nullptr;
    // Covers a missing reply element as well as one without the child; both are reported as -1,
    // whatever code was read before.
    if (!service) {
        reply.code = -1;
        return reply;
    }
    XmlHelper::GetAttribute(service, "state", reply.state);
    return reply;
}

void CProto_UserSession::OnSipAccount(AsyContext* context, void* result) {
    // Time-outs and lost connections are answered too: the requester learns that nothing came.
    SipAccountReply reply = ReadSipAccount(*static_cast<IqResult*>(result));
    // Take gets the address of a local record, so a completion must copy what it wants to keep.
    m_replies.Take(context->RequestId(), &reply);
}

void CProto_UserSession::OnPrivacySipConfig(AsyContext* context, void* result) {
    PrivacySipConfig info = ReadPrivacySipConfig(*static_cast<IqResult*>(result));
    m_replies.Take(context->RequestId(), &info);
}

void CProto_UserSession::OnSystemProperty(AsyContext* context, void* result) {
    // This cast holds only because GetSystemProperty, the sole user of this handler, has Send
    // create a PropertyContext. Another request routed here would need the same carrier.
    auto* request = static_cast<PropertyContext*>(context);
    PropertyListReply list = ConfigProto::ReadPropertyList(*static_cast<IqResult*>(result), "/getSystemProperty");
    SystemPropertyReply reply{list.code, request->tag1, request->tag2, request->tag3, std::move(list.properties)};
    m_replies.Take(context->RequestId(), &reply);
}

void CProto_UserSession::OnSystemProperties(AsyContext* context, void* result) {
    PropertyListReply list = ConfigProto::ReadPropertyList(*static_cast<IqResult*>(result), "/getSystemProperties");
    // Same record type as for GetSystemProperty; the tags are empty because this request takes
    // none.
    SystemPropertyReply reply{list.code, {}, {}, {}, std::move(list.properties)};
    m_replies.Take(context->RequestId(), &reply);
}

void CProto_UserSession::OnForcePwd(AsyContext* context, void* result) {
    ForcePwdReply reply = ReadForcePwd(*static_cast<IqResult*>(result));
    m_replies.Take(context->RequestId(), &reply);
}

void CProto_UserSession::OnCustomerService(AsyContext* context, void* result) {
    CustomerServiceReply reply = ReadCustomerService(*static_cast<IqResult*>(result));
    m_replies.Take(context->RequestId(), &reply);
}

// Gives SendIq a reply function for requests whose outcome nobody waits for.
void CProto_UserSession::OnIgnored(AsyContext*, void*) {}
