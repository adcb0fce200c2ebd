/*
 * Sends and receives the five operations of remote assistance (request, accept, refuse, cancel,
 * busy) as iq stanzas of type set in one XML namespace. Each public call goes through Send, which
 * has MessageText build the text and hands it to IVizClient with an empty completion. The peer's
 * decision comes back as an iq request of its own: OnIqRequest claims it, checks the sender,
 * acknowledges it and then raises the matching event. Load has to find the client first, since
 * Send does nothing without it.
 */
#include "Module/Service/Proto_/Proto_RemoteAssist.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kRemoteAssistProtoTag = "RemoteAssistProto";

// Each name serves as the operation value and as the XML element name, both when sending and when
// matching a peer's request, so a changed name no longer matches what peers send.
constexpr const char16_t* kOpRequest = u"reqRemoteAssist";
constexpr const char16_t* kOpAccept = u"acceptRemoteAssist";
constexpr const char16_t* kOpRefuse = u"refuseRemoteAssist";
constexpr const char16_t* kOpCancel = u"cancelRemoteAssist";
constexpr const char16_t* kOpBusy = u"InRemoteAssist";

// The peer's desktop resource: its bare JID with the resource "kx".
CString DesktopJid(const CString& peer) {
    // A resource already present in the peer's JID is dropped first: a@b/phone and a@b both give
    // a@b/kx.
    return FullJid(FullJid::Parse(peer).bare, VizDefine::kResourcePc).ToString();
}

}  // namespace

CProto_RemoteAssist::~CProto_RemoteAssist() {
    // The client may be gone or replaced before this module is destroyed. m_viz is therefore used
    // only while the registry still holds that same object; otherwise the pointer could be
    // dangling.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->IqRequestReceived.Disconnect(this, &CProto_RemoteAssist::OnIqRequest);
}

void CProto_RemoteAssist::Load() {
    m_viz = GetModule<IVizClient>();
    if (!m_viz) {
        KLOG_ERROR(kRemoteAssistProtoTag, u"no XMPP client: remote assistance cannot be asked for or answered");
        return;
    }
    m_viz->IqRequestReceived.Connect(this, &CProto_RemoteAssist::OnIqRequest);
}

// ---- texts

CString CProto_RemoteAssist::MessageText(const CString& op, const CString& to, const CString& userId,
                                         const CString& type, const CString& idCode) {
    using XmlHelper::EscapeXml;
    // op becomes the tag name itself and is not escaped, so it has to be one of the five names
    // above.
    CString text = u"<iq type='set' to='" + EscapeXml(to) + u"'><xqExtension xmlns='" +
                   EscapeXml(VizDefine::kNsRemoteAssist) + u"'>";
    const bool typed = op == kOpRefuse || op == kOpCancel;
    if (op == kOpBusy) {
        text += u"<InRemoteAssist >";
    } else {
        text += u"<" + op + (typed ? u" type='" + EscapeXml(type) + u"'>" : CString(u">"));
    }
    text += u"<userId>" + EscapeXml(userId) + u"</userId>";
    if (op == kOpRequest || op == kOpAccept) text += u"<idCode>" + EscapeXml(idCode) + u"</idCode>";
    text += u"</" + op + u"></xqExtension></iq>";
    return text;
}

void CProto_RemoteAssist::Send(const CString& op, const CString& to, const CString& type, const CString& idCode) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Without a client the operation is dropped silently, and the caller is not told.
    if (!m_viz) return;
    auto* context = new AsyContext();
    context->m_user = RequestCounter::Next();
    // Nothing waits for the reply: the peer answers with requests of its own.
    m_viz->SendIq(MessageText(op, to, CurrentUserOrEmpty().bareJid, type, idCode), IVizClient::ReplyFn(), context,
                  kTimeoutMs, kSends);
}

void CProto_RemoteAssist::ReqRemoteAssist(const CString& peer, int, const CString& idCode) {
    Send(kOpRequest, VizHelper::ToPcJid(peer), CString(), idCode);
}

void CProto_RemoteAssist::AcceptRemoteAssist(const CString& peer, const CString&, const CString& idCode) {
    Send(kOpAccept, DesktopJid(peer), CString(), idCode);
}

void CProto_RemoteAssist::RefuseRemoteAssist(const CString& peer, const CString& type) {
    Send(kOpRefuse, DesktopJid(peer), type, CString());
}

void CProto_RemoteAssist::CancelRemoteAssist(const CString& peer, const CString& type) {
    Send(kOpCancel, DesktopJid(peer), type, CString());
}

void CProto_RemoteAssist::InRemoteAssist(const CString& peer) { Send(kOpBusy, DesktopJid(peer), CString(), CString()); }

// ---- the peer's requests

void CProto_RemoteAssist::OnIqRequest(IqRequest* request, const std::string&, int* handled) {
    // A nonzero *handled means that another listener has already taken the request. It is set
    // before op is examined, so this module claims the whole namespace, unknown operations
    // included.
    if (request->ns != VizDefine::kNsRemoteAssist || *handled) return;
    *handled = 1;
    const CString& op = request->op;
    if (op != kOpRequest && op != kOpAccept && op != kOpRefuse && op != kOpCancel && op != kOpBusy) {
        KLOG_WARN(kRemoteAssistProtoTag, u"unknown remote-assistance request %s from %s", op, request->from);
        return;  // taken, and left without an answer
    }
    TiXmlElement* extension = request->element ? request->element->FirstChildElement("xqExtension") : nullptr;
    TiXmlElement* element = extension ? extension->FirstChildElement(StringHelper::CStringToUtf8(op).c_str()) : nullptr;
    if (!element) return;
    // The peer is the authenticated sender; a userId naming anyone else is a forgery.
    const CString peer = FullJid::Parse(request->from).bare;
    const CString userId = XmlHelper::ChildText(element, "userId");
    CString reply;
    // An empty userId is accepted and case is ignored. From a@b/kx, a userId of A@B passes, while
    // c@b is answered with a not-acceptable error and raises no event.
    if (peer.IsEmpty() || (!userId.IsEmpty() && userId.CompareNoCase(peer) != 0)) {
        KLOG_ERROR(kRemoteAssistProtoTag, u"%s from %s dropped: it names %s as its sender", op, request->from, userId);
        VizHelper::MakeIqReply(*request, 0, VizDefine::kNsRemoteAssist,
                               VizHelper::StanzaError(VizHelper::kErrorNotAcceptable), reply);
        m_viz->SendXml(reply);
        return;
    }
    // The acknowledgement is handed over before the event is raised, so a listener that answers at
    // once, for example through AcceptRemoteAssist, sends its own request after this reply.
    VizHelper::MakeIqReply(*request, 1, VizDefine::kNsRemoteAssist, CString(), reply);
    m_viz->SendXml(reply);

    const CString type = XmlHelper::Attribute(element, "type");
    if (op == kOpRequest || op == kOpAccept) {
        RemoteAssistRequest r;
        // Listeners get the sender's bare JID rather than the userId text, so the name is present
        // and spelled as in the stanza even when that element was empty.
        r.userId = peer;
        r.type = type;
        r.idCode = XmlHelper::ChildText(element, "idCode");
        (op == kOpRequest ? RequestReceived : AcceptReceived).Emit(r);
    } else if (op == kOpRefuse) {
        RefuseReceived.Emit(peer, type);
    } else if (op == kOpCancel) {
        CancelReceived.Emit(peer, type);
    } else {
        // op was checked against the five names above, so kOpBusy is what remains here. A new
        // operation needs both an entry in that check and a branch of its own, or it would be
        // reported as busy.
        InRemoteAssistReceived.Emit(peer);
    }
}
