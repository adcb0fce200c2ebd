/*
 * Builds the IQ texts of the call requests and turns the raw answers, plus one kind of push, into
 * plain records. A request makes its body, and Send wraps it in an IQ and hands over two
 * callbacks: the caller's completion, kept in m_replies, and the handler that gets the raw result.
 * The handler runs a static reader, then uses the request id in the context to pass the record to
 * the waiting completion. Pushes take their own path, from OnMessage through ReadSipAccountPush to
 * the SipAccountPushed signal. Load must run before a request, because it sets m_viz and connects
 * OnMessage.
 */
#include "Module/Service/Proto_/Proto_Call.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kProtoCallTag = "ProtoCall";

// The comparison is exact: "1" or "TRUE" reads as false, just like no text at all.
bool IsTrue(const TiXmlElement* e, const char* child) {
    CString text;
    XmlHelper::GetChildText(e, child, text);
    return text == u"true";
}

}  // namespace

CProto_Call::~CProto_Call() {
    // The client is looked up again instead of being reached through m_viz, which may point to a
    // module already destroyed. The disconnect runs only when the client found is the one
    // connected in Load.
    if (IVizClient* viz = GetExistingModule<IVizClient>(); viz && viz == m_viz)
        viz->MessageReceived.Disconnect(this, &CProto_Call::OnMessage);
}

void CProto_Call::Load() {
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &CProto_Call::OnMessage);
}

// `op` becomes the element name as it is, so it has to be a valid XML name. "startCallRecord" with
// call 7 and serial 12 gives
// <startCallRecord><callId>7</callId><serialNumber>12</serialNumber></startCallRecord>.
CString CProto_Call::CallRecordBody(const char16_t* op, const CString& callId, const CString& serialNumber) {
    const CString name = CString(op);
    return u"<" + name + u"><callId>" + XmlHelper::EscapeXml(callId) + u"</callId><serialNumber>" +
           XmlHelper::EscapeXml(serialNumber) + u"</serialNumber></" + name + u">";
}

CString CProto_Call::MakeCallBody(const CString& number) {
    return u"<makeCall><callNumber>" + XmlHelper::EscapeXml(number) + u"</callNumber></makeCall>";
}

void CProto_Call::Send(const CString& body, CallbackMap::Callback reply, int sends, ReplyFn completion,
                       AsyContext* context) {
    // The domain is read at each send, so a request goes to the service of the account current at
    // that moment. The IQ type is "get" for the commands too, not just for the query.
    const CString iq = VizHelper::FormatIq(u"get", VizDefine::kServiceCti, CurrentUserOrEmpty().domain, VizDefine::kNsCti, body);
    // `reply` receives the raw IqResult, while `completion` waits in m_replies until that handler
    // takes it out by request id.
    MappedIq::Send(m_viz, m_replies, completion, context, iq, reply, kIqTimeoutMs, sends);
}

void CProto_Call::GetPrivacyConfig(ReplyFn completion, AsyContext* context) {
    Send(u"<getPrivacyConfig />", CallbackMap::Callback(this, &CProto_Call::OnPrivacyConfig), kIqSends, completion,
         context);
}

void CProto_Call::StartCallRecord(const CString& callId, const CString& serialNumber, ReplyFn completion,
                                  AsyContext* context) {
    // kRecordSends is 1, against 3 for kIqSends: a repeated command could arrive after the first
    // had already been carried out.
    Send(CallRecordBody(u"startCallRecord", callId, serialNumber), CallbackMap::Callback(this, &CProto_Call::OnCtiResult),
         kRecordSends, completion, context);
}

void CProto_Call::StopCallRecord(const CString& callId, const CString& serialNumber, ReplyFn completion,
                                 AsyContext* context) {
    Send(CallRecordBody(u"stopCallRecord", callId, serialNumber), CallbackMap::Callback(this, &CProto_Call::OnCtiResult),
         kRecordSends, completion, context);
}

void CProto_Call::MakeServerCall(const CString& number, ReplyFn completion, AsyContext* context) {
    Send(MakeCallBody(number), CallbackMap::Callback(this, &CProto_Call::OnServerCall), kIqSends, completion, context);
}

PrivacyConfig CProto_Call::ReadPrivacyConfig(const IqResult& result) {
    PrivacyConfig reply;
    const TiXmlElement* e = VizHelper::GetIqResult(result, "/getPrivacyConfig", reply.code);
    // Without the element the code is forced to -1, so a caller can't mistake a record of
    // untouched fields for a real configuration.
    if (!e) {
        reply.code = -1;
        return reply;
    }
    reply.isExtCallLimitEnabled = IsTrue(e, "isExtCallLimitEnabled");
    reply.availableMinute = XmlHelper::GetChildInt(e, "availableMinute");
    // The city, country and international limits stay as the texts received; only the external
    // call limit is turned into a bool.
    XmlHelper::GetChildText(e, "cityCallLimitEnabled", reply.cityCallLimitEnabled);
    reply.cityAvailableMinute = XmlHelper::GetChildInt(e, "cityAvailableMinute");
    XmlHelper::GetChildText(e, "countryCallLimitEnabled", reply.countryCallLimitEnabled);
    reply.countryAvailableMinute = XmlHelper::GetChildInt(e, "countryAvailableMinute");
    XmlHelper::GetChildText(e, "internationalCallLimitEnabled", reply.internationalCallLimitEnabled);
    reply.internationalAvailableMinute = XmlHelper::GetChildInt(e, "internationalAvailableMinute");
    return reply;
}

CtiResult CProto_Call::ReadCtiResult(const IqResult& result) {
    CtiResult reply;
    // A zero code alone decides success. `reason` matters only after a failure, and no content of
    // the answer is read here.
    if (result.code == 0) {
        reply.status = CtiResult::kOk;
        return reply;
    }
    switch (result.reason) {
    case IqResult::kReasonTimeOut:
        reply.status = CtiResult::kTimeout;
        break;
    case IqResult::kReasonDisconnected:
        reply.status = CtiResult::kDisconnected;
        break;
    case IqResult::kReasonErrorReply:
        reply.status = CtiResult::kErrorReply;
        // An error reply may come without an error element; the status is then still kErrorReply,
        // with code and text left at their initial values.
        if (const TiXmlElement* error = VizHelper::GetIqError(result)) {
            reply.code = XmlHelper::GetChildInt(error, "code");
            XmlHelper::GetChildText(error, "text", reply.text);
        }
        break;
    default:
        reply.status = CtiResult::kOther;
    }
    return reply;
}

ServerCallResult CProto_Call::ReadServerCall(const IqResult& result) {
    ServerCallResult reply;
    if (const TiXmlElement* error = VizHelper::GetIqError(result)) {
        reply.flag = 0;
        XmlHelper::GetChildText(error, "text", reply.text);
    }
    return reply;
}

bool CProto_Call::ReadSipAccountPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                     SipAccountInfo& info) {
    // The tests run from general to specific, and the sender is checked last, so that the error is
    // logged only for a real configuration push and not for unrelated messages.
    if (head.eventNs != VizDefine::kNsCti) return false;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event || name != u"updatePrivacySipConfig") return false;
    // The push names the SIP proxy and carries the password: only the account's own call service speaks
    // for it.
    if (!VizHelper::IsFromService(head, VizDefine::kServiceCti, domain)) {
        KLOG_ERROR(kProtoCallTag, u"updatePrivacySipConfig from %s ignored: not the call service", head.fromBare);
        return false;
    }
    // `info` is first written here, after every test has passed, so a false return leaves the
    // caller's record untouched. Switches such as videoEnabled are kept as texts.
    XmlHelper::GetChildText(event, "sipAccount", info.sipAccount);
    XmlHelper::GetChildText(event, "authAccount", info.authAccount);
    XmlHelper::GetChildText(event, "password", info.password);
    XmlHelper::GetChildText(event, "sipServer", info.sipServer);
    XmlHelper::GetChildText(event, "sbcServer", info.sbcServer);
    XmlHelper::GetChildText(event, "state", info.state);
    XmlHelper::GetChildText(event, "useDTMFInnerFlag", info.useDTMFInnerFlag);
    XmlHelper::GetChildText(event, "speechCodec", info.speechCodec);
    XmlHelper::GetChildText(event, "callPrefix", info.callPrefix);
    XmlHelper::GetChildText(event, "conferenceEnabled", info.conferenceEnabled);
    XmlHelper::GetChildText(event, "conferenceVideoEnabled", info.conferenceVideoEnabled);
    XmlHelper::GetChildText(event, "videoEnabled", info.videoEnabled);
    return true;
}

void CProto_Call::OnPrivacyConfig(AsyContext* context, void* result) {
    // The record lives on this stack frame and the completion gets its address, so a completion
    // that needs it later must copy it.
    PrivacyConfig reply = ReadPrivacyConfig(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Call::OnCtiResult(AsyContext* context, void* result) {
    // Start and stop share this handler; the request id tells which completion is due.
    CtiResult reply = ReadCtiResult(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Call::OnServerCall(AsyContext* context, void* result) {
    ServerCallResult reply = ReadServerCall(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Call::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (!head) return;
    SipAccountInfo info;
    // The domain is fetched for each message, so a push is judged against the account current when
    // it arrives.
    if (ReadSipAccountPush(*head, stanza, CurrentUserOrEmpty().domain, info)) SipAccountPushed.Emit(info);
}
