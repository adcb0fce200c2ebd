#include "Module/GlooxApi.h"

#include <tinyxml.h>

#include <regex>
#include <vector>

#include "Module/ModuleRegistry.h"
#include "Module/Service/IApp.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kTag = "Gloox";
constexpr int kStreamErrorBufferSize = 1024;
constexpr const char16_t* kServiceUnavailable =
    u"<error type='cancel'>\t\t\t<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t</error>";

int g_nextRequestId = 1000;       // thread 2 only
std::atomic<int> g_nextHandle{1};  // one per load

std::string U(const CString& text) { return StringHelper::CStringToUtf8(text); }
CString W(const char* utf8) { return utf8 ? StringHelper::Utf8ToCString(utf8) : CString(); }

// Request and reply texts as they may be logged: the values of password elements and attributes (a
// password change, the SIP account) are masked, since the log is uploaded for support.
CString ForLog(const std::string& text) {
    static const std::regex element(R"((<([\w.:-]*(?:pwd|passwd|password)[\w.:-]*)(?:\s[^>]*)?>)[^<]*(</\2\s*>))",
                                    std::regex::icase);
    static const std::regex attribute(R"((\s[\w.:-]*(?:pwd|passwd|password)[\w.:-]*\s*=\s*)(?:'[^']*'|"[^"]*"))",
                                      std::regex::icase);
    std::string masked = std::regex_replace(text, element, "$1***$3");
    masked = std::regex_replace(masked, attribute, "$1'***'");
    return W(masked.c_str());
}
CString ForLog(const CString& text) { return ForLog(U(text)); }

CString AttributeOf(const TiXmlElement* element, const char* name) { return W(element->Attribute(name)); }

// Parses a stanza text; null when it is not one well-formed element, or lies beyond the stream limits
// (TinyXML recurses, and its time grows with the square of the depth).
TiXmlElement* ParseStanza(TiXmlDocument& doc, const std::string& text) {
    const parvim::StreamSettings limits = parvim::GetStreamSettings();
    if (!XmlHelper::WithinLimits(text, limits.maxDepth, limits.maxBytes)) {
        KLOG_ERROR(kTag, u"dropped a stanza of %lld bytes nested deeper than %lld levels or larger than %lld bytes",
                   static_cast<long long>(text.size()), static_cast<long long>(limits.maxDepth),
                   static_cast<long long>(limits.maxBytes));
        return nullptr;
    }
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return doc.Error() ? nullptr : doc.RootElement();
}

CString ReadStreamErrorText(int (parvim::IParvim::*getter)(int, char*, int), int handle) {
    std::vector<char> buffer(kStreamErrorBufferSize, '\0');
    (parvim::Library().*getter)(handle, buffer.data(), kStreamErrorBufferSize);
    buffer.back() = '\0';
    return W(buffer.data());
}

}  // namespace

int RequestCounter::Next() { return g_nextRequestId++; }

std::atomic<GlooxApi*> GlooxApi::s_bridge{nullptr};

GlooxApi::~GlooxApi() {
    GlooxApi* self = this;
    s_bridge.compare_exchange_strong(self, nullptr);
}

// ---- life cycle

void GlooxApi::Load() {
    m_handle = g_nextHandle++;
    m_connected = 0;
    m_dispatcher = GetModule<ITrdDispatch>();
    m_timer = GetModule<ITimer>();
    if (IApp* app = GetModule<IApp>()) app->Started.Connect(this, &GlooxApi::StartIqTimer);
    s_bridge = this;

    const int h = m_handle;
    parvim::IParvim& lib = parvim::Library();
    lib.InitListener(h);
    lib.RegFriendListListener(h, &GlooxApi::PresenceCb, &GlooxApi::PresenceCb);
    lib.RegIqRequestListener(h, &GlooxApi::IqResultCb, &GlooxApi::IqRequestCb, &GlooxApi::IqRequestCb);
    lib.RegLoginListener(h, &GlooxApi::ConnectedCb, &GlooxApi::DisconnectedCb, &GlooxApi::StreamEventCb,
                         &GlooxApi::ThreadStartedCb, &GlooxApi::ThreadEndedCb);
    lib.RegSessionListener(h, &GlooxApi::MessageCb);
    lib.RegIqRequest(h, U(VizDefine::kNsOnlineFile).c_str());
    lib.RegIqRequest(h, U(VizDefine::kNsRemoteAssist).c_str());
}

void GlooxApi::Clear() {
    parvim::Library().ReleaseListener(m_handle);
    if (m_timer && m_timerId) m_timer->KillTimer(m_timerId);
    m_timerId = 0;
}

void GlooxApi::StartIqTimer() {
    if (m_timer && !m_timerId) {
        m_timerId = m_timer->SetTimer(kScanIntervalMs, TimerDelegate(this, &GlooxApi::OnIqTimeOut), ITimer::kForever,
                                      nullptr);
    }
}

// ---- IVizClient

int GlooxApi::Login(const CString& userId, const CString& password, const CString& host, int port) {
    CString jid = userId + u"@" + host + u"/" + VizDefine::kResourcePc;
    return parvim::Library().Login(m_handle, U(jid).c_str(), U(host).c_str(), U(password).c_str(), port);
}

int GlooxApi::Logout() { return parvim::Library().Logout(m_handle); }

int GlooxApi::SendPresence(const CString& stanza) {
    auto* context = new StrContext(nullptr, stanza);
    int task = m_dispatcher ? m_dispatcher->Dispatch(TaskDelegate(this, &GlooxApi::SendPresenceWork),
                                                     LogicalThread::Xmpp, context, TaskDelegate(), 0)
                            : 0;
    if (!task) delete context;
    return task;
}

void GlooxApi::SendMessageSession(const CString& to, const CString& body, const CString& subject,
                                  const CString& thread, const CString& xmlLang) {
    parvim::Library().SendMessageSession(m_handle, U(to).c_str(), U(body).c_str(), U(subject).c_str(),
                                         U(thread).c_str(), U(xmlLang).c_str());
}

void GlooxApi::CloseMessageSession(const CString& to) { parvim::Library().CloseMessageSession(m_handle, U(to).c_str()); }

int GlooxApi::CloseAllMessageSession() { return parvim::Library().CloseAllMessageSession(m_handle); }

int GlooxApi::SendIq(const CString& text, ReplyFn reply, AsyContext* context, int timeoutMs, int sends) {
    int id = RequestCounter::Next();
    m_replies.Add(id, context, reply);
    m_pending[id] = PendingIq{id, text, GetTickCount(), timeoutMs, sends};
    return DispatchIq(id, text);
}

int GlooxApi::SendIqNoReply(const CString& text, int id) { return parvim::Library().SendIq(m_handle, U(text).c_str(), id); }

int GlooxApi::SendXml(const CString& stanza) {
    auto* context = new StrContext(nullptr, stanza);
    int task = m_dispatcher ? m_dispatcher->Dispatch(TaskDelegate(this, &GlooxApi::SendXmlWork), LogicalThread::Xmpp,
                                                     context, TaskDelegate(), 0)
                            : 0;
    if (!task) delete context;
    return task;
}

int GlooxApi::GetStreamError() { return parvim::Library().GetStreamError(m_handle); }
CString GlooxApi::GetStreamErrorText() { return ReadStreamErrorText(&parvim::IParvim::GetStreamErrorText, m_handle); }
CString GlooxApi::GetStreamErrorTextEn() {
    return ReadStreamErrorText(&parvim::IParvim::GetStreamErrorTextEn, m_handle);
}
CString GlooxApi::GetStreamErrorTextTw() {
    return ReadStreamErrorText(&parvim::IParvim::GetStreamErrorTextTw, m_handle);
}
CString GlooxApi::GetStreamErrorAppCondition() {
    return ReadStreamErrorText(&parvim::IParvim::GetStreamErrorAppCondition, m_handle);
}

// ---- sending, on thread 6

int GlooxApi::DispatchIq(int id, const CString& text) {
    auto* context = new StrContext(nullptr, text);
    context->m_user = id;
    // Refused while thread 6 is not registered (no session): the request stays pending and ends by
    // resend or time-out.
    int task = m_dispatcher ? m_dispatcher->Dispatch(TaskDelegate(this, &GlooxApi::SendIqWork), LogicalThread::Xmpp,
                                                     context, TaskDelegate(), 0)
                            : 0;
    if (!task) delete context;
    return task;
}

void GlooxApi::SendPresenceWork(AsyContext* context) {
    auto* c = static_cast<StrContext*>(context);
    parvim::Library().SendPresence(m_handle, U(c->m_str).c_str());
    delete c;
}

void GlooxApi::SendXmlWork(AsyContext* context) {
    auto* c = static_cast<StrContext*>(context);
    parvim::Library().SendXml(m_handle, U(c->m_str).c_str());
    delete c;
}

void GlooxApi::SendIqWork(AsyContext* context) {
    auto* c = static_cast<StrContext*>(context);
    parvim::Library().SendIq(m_handle, U(c->m_str).c_str(), static_cast<int>(c->m_user));
    delete c;
}

// ---- replies and time-outs, on thread 2

void GlooxApi::OnIqResult(AsyContext* context) {
    auto* c = static_cast<OnIqResultContext*>(context);
    auto it = m_pending.find(c->id);
    if (it != m_pending.end()) {
        PendingIq request = it->second;
        m_pending.erase(it);
        IqResult result;
        result.text = c->reply;
        IqResultDeal(request, result);
    }
    IqResultReceived.Emit(c->reply, c->id);
    delete c;
}

void GlooxApi::IqResultDeal(const PendingIq& request, IqResult& result) {
    TiXmlDocument doc;  // lives until the reply function has returned
    result.element = ParseStanza(doc, result.text);
    if (result.element) {
        result.type = AttributeOf(result.element, "type");
        result.id = AttributeOf(result.element, "id");
        result.from = AttributeOf(result.element, "from");
        result.to = AttributeOf(result.element, "to");
    }
    result.code = 0;
    if (result.type != u"result") {
        result.code = -1;
        result.reason = IqResult::kReasonErrorReply;
        KLOG_ERROR(kTag, u"Dump Error Iq:");
        KLOG_ERROR(kTag, u"%s", ForLog(request.text));
        KLOG_ERROR(kTag, u"%s", ForLog(result.text));
    }
    m_replies.Take(request.id, &result);
}

void GlooxApi::OnIqTimeOut(AsyContext*, TimerTick*) {
    const std::uint32_t now = GetTickCount();
    std::vector<int> expired;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        PendingIq& p = it->second;
        if (static_cast<std::int32_t>(now - p.sent) <= p.timeout) {
            ++it;
            continue;
        }
        if (--p.tries > 0) {
            KLOG_ERROR(kTag, u"Iq ReTry By Time Out: %s", ForLog(p.text));
            DispatchIq(p.id, p.text);
            p.sent = GetTickCount();
            ++it;
        } else {
            KLOG_ERROR(kTag, u"Iq Time Out: %s", ForLog(p.text));
            expired.push_back(p.id);
            it = m_pending.erase(it);
        }
    }
    for (int id : expired) {
        IqResult result;
        result.code = -1;
        result.reason = IqResult::kReasonTimeOut;
        m_replies.Take(id, &result);
    }
}

// ---- connection changes and received stanzas, on thread 2

void GlooxApi::OnConnect(AsyContext* context) {
    auto* c = static_cast<OnConnectContext*>(context);
    m_connected = 1;
    Connected.Emit(c->jid);
    delete c;
}

void GlooxApi::OnDisConnect(AsyContext* context) {
    auto* c = static_cast<OnDisConnectContext*>(context);
    m_connected = 0;
    std::vector<int> ids;
    for (const auto& [id, request] : m_pending) ids.push_back(id);
    m_pending.clear();
    for (int id : ids) {
        IqResult result;
        result.code = -1;
        result.reason = IqResult::kReasonDisconnected;
        m_replies.Take(id, &result);
    }
    Disconnected.Emit(c->reason);
    delete c;
}

void GlooxApi::OnMessage(AsyContext* context) {
    auto* c = static_cast<OnMsgContext*>(context);
    if (!c->stanza.IsEmpty()) {
        TiXmlDocument doc;
        if (TiXmlElement* root = ParseStanza(doc, U(c->stanza))) {
            StanzaHead head;
            VizHelper::ParseStanzaHead(root, head);
            MessageReceived.Emit(&head, root, c->stanza);
        }
    }
    delete c;
}

void GlooxApi::OnPresence(AsyContext* context) {
    auto* c = static_cast<OnPresenceContext*>(context);
    PresenceReceived.Emit(c->jid, c->resource, static_cast<int>(c->code), c->stanza);
    delete c;
}

void GlooxApi::OnIqRequest(AsyContext* context) {
    auto* c = static_cast<OnIqRequestContext*>(context);
    TiXmlDocument doc;
    // The library hands over only requests it parsed; one that is not an element has nobody to answer.
    if (TiXmlElement* root = ParseStanza(doc, c->stanza)) {
        IqRequest request;
        request.id = AttributeOf(root, "id");
        request.from = AttributeOf(root, "from");
        request.to = AttributeOf(root, "to");
        request.type = AttributeOf(root, "type");
        request.ns = W(c->ns.c_str());
        if (const TiXmlElement* extension = root->FirstChildElement("xqExtension")) {
            if (const TiXmlElement* op = extension->FirstChildElement()) request.op = W(op->Value());
        }
        request.element = root;
        int handled = 0;
        IqRequestReceived.Emit(&request, c->stanza, &handled);
        if (!handled) {
            CString reply;
            VizHelper::MakeIqReply(request, 0, request.ns, kServiceUnavailable, reply);
            SendXml(reply);
        }
    }
    delete c;
}

// ---- the library's callbacks, on its network thread: copy, post, return

GlooxApi* GlooxApi::Target(int handle) {
    GlooxApi* self = s_bridge.load();
    return self && self->m_handle.load() == handle ? self : nullptr;
}

void GlooxApi::Post(void (GlooxApi::*work)(AsyContext*), AsyContext* context) {
    int task = m_dispatcher ? m_dispatcher->Dispatch(TaskDelegate(this, work), LogicalThread::UI, context,
                                                     TaskDelegate(), 0)
                            : 0;
    if (!task) delete context;
}

void GlooxApi::ConnectedCb(int handle, const char* boundJid) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto* c = new OnConnectContext;
    c->jid = W(boundJid);
    self->Post(&GlooxApi::OnConnect, c);
}

void GlooxApi::DisconnectedCb(int handle, int reason) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto* c = new OnDisConnectContext;
    c->reason = reason;
    self->Post(&GlooxApi::OnDisConnect, c);
}

void GlooxApi::StreamEventCb(int, int, int) {}

void GlooxApi::ThreadStartedCb(int handle) {
    GlooxApi* self = Target(handle);
    if (self && self->m_dispatcher) self->m_dispatcher->RegThread(LogicalThread::Xmpp, true);
}

void GlooxApi::ThreadEndedCb(int handle) {
    GlooxApi* self = Target(handle);
    if (self && self->m_dispatcher) self->m_dispatcher->UnRegThread(LogicalThread::Xmpp);
}

void GlooxApi::MessageCb(int handle, const char* from, const char* stanza) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto* c = new OnMsgContext;
    c->from = W(from);
    c->stanza = W(stanza);
    self->Post(&GlooxApi::OnMessage, c);
}

void GlooxApi::IqResultCb(int handle, const char* reply, int id) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto* c = new OnIqResultContext;
    c->id = id;
    c->reply = reply ? reply : "";
    self->Post(&GlooxApi::OnIqResult, c);
}

void GlooxApi::IqRequestCb(int handle, const char* ns, const char* stanza, unsigned char* handled) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    // The bridge answers every request itself, on thread 2: a listener's answer or service-unavailable.
    if (handled) *handled = 1;
    auto* c = new OnIqRequestContext;
    c->ns = ns ? ns : "";
    c->stanza = stanza ? stanza : "";
    self->Post(&GlooxApi::OnIqRequest, c);
}

void GlooxApi::PresenceCb(int handle, const char* jid, const char* resource, unsigned char code, const char* stanza) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto* c = new OnPresenceContext;
    c->jid = W(jid);
    c->resource = W(resource);
    c->code = code;
    c->stanza = W(stanza);
    self->Post(&GlooxApi::OnPresence, c);
}
