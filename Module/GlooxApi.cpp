/*
 * Turns client calls into texts for the XMPP library and the library's callbacks into signals and
 * reply functions. A request made with SendIqPrepared is entered in three tables under one id
 * (reply function, prepare function, pending entry) and then dispatched to thread 6. It leaves the
 * pending table by its reply, by running out of sends in the time-out scan, or by a disconnect,
 * and its reply function is then looked up by the same id. Incoming data goes from a static
 * callback through Target, which finds the loaded bridge, and Post to a handler on thread 2. Load
 * must have run before callbacks or sends can work, as it sets the handle, the dispatcher and the
 * bridge pointer.
 */
#include "Module/GlooxApi.h"

#include <tinyxml.h>

#include <regex>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kGlooxApiTag = "Gloox";
constexpr int kStreamErrorBufferSize = 1024;
constexpr const char16_t* kServiceUnavailable =
    u"<error type='cancel'>\t\t\t<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t</error>";

// A plain int is enough because RequestCounter::Next checks its thread; the first id given out is
// 1000.
int g_nextRequestId = 1000;       // thread 2 only
std::atomic<int> g_nextHandle{1};  // one per load

std::string U(const CString& text) { return StringHelper::CStringToUtf8(text); }
// Null gives an empty string, so callbacks can pass the library's pointers straight in.
CString W(const char* utf8) { return utf8 ? StringHelper::Utf8ToCString(utf8) : CString(); }

// Request and reply texts as they may be logged: the values of password elements and attributes (a
// password change, the SIP account) are masked, since the log is uploaded for support.
CString ForLog(const std::string& text) {
    // Group 1 is the opening tag and group 3 the closing one; \2 makes both carry the same name.
    // Thus <password>abc</password> is logged as <password>***</password>. Being static, the
    // expressions are compiled once, on first use.
    static const std::regex element(R"((<([\w.:-]*(?:pwd|passwd|password)[\w.:-]*)(?:\s[^>]*)?>)[^<]*(</\2\s*>))",
                                    std::regex::icase);
    // Group 1 keeps the leading space, the name and the equals sign; the quoted value is replaced
    // whichever quotes it had, so pwd="abc" is logged as pwd='***'.
    static const std::regex attribute(R"((\s[\w.:-]*(?:pwd|passwd|password)[\w.:-]*\s*=\s*)(?:'[^']*'|"[^"]*"))",
                                      std::regex::icase);
    std::string masked = std::regex_replace(text, element, "$1***$3");
    masked = std::regex_replace(masked, attribute, "$1'***'");
    return W(masked.c_str());
}
CString ForLog(const CString& text) { return ForLog(U(text)); }

// Takes the getter as a member pointer so that the four stream error texts share one buffer and
// one conversion.
CString ReadStreamErrorText(int (parvim::IParvim::*getter)(int, char*, int), int handle) {
    std::vector<char> buffer(kStreamErrorBufferSize, '\0');
    (parvim::Library().*getter)(handle, buffer.data(), kStreamErrorBufferSize);
    // Ends the text inside the buffer even if the getter filled all 1024 bytes; at most 1023 are
    // then read.
    buffer.back() = '\0';
    return W(buffer.data());
}

}  // namespace

int RequestCounter::Next() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    return g_nextRequestId++;
}

std::atomic<GlooxApi*> GlooxApi::s_bridge{nullptr};

GlooxApi::~GlooxApi() {
    GlooxApi* self = this;
    // Clears the pointer only if it still names this object; a bridge loaded since then keeps its
    // place. A failed exchange writes the found pointer into its first argument, hence the local
    // copy of this.
    s_bridge.compare_exchange_strong(self, nullptr);
}

// ---- life cycle

void GlooxApi::Load() {
    // Each load takes a fresh handle, so Target turns away callbacks that still carry the handle
    // of an earlier load.
    m_handle = g_nextHandle++;
    m_connected = 0;
    m_dispatcher = GetModule<ITrdDispatch>();
    if (IApp* app = GetModule<IApp>()) app->Started.Connect(this, &GlooxApi::OnAppStarted);
    // Set after the handle and the dispatcher, which callbacks use through this pointer, and
    // before the listeners are registered, since a callback that finds no bridge is dropped.
    s_bridge = this;
    // Other clients asking who this is hear this program's version.
    parvim::ClientIdentity identity;
    if (IConfig* config = GetModule<IConfig>())
        identity.version = U(config->GetStringResource()->GetString(u"Version"));
    parvim::SetClientIdentity(identity);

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
    m_scanTimer.Disarm();
}

void GlooxApi::OnAppStarted() {
    m_started = true;
    // Requests sent before the start are already pending but have no scan running; this arms it
    // for them.
    ArmScan();
}

void GlooxApi::ArmScan() {
    if (m_started && !m_pending.empty())
        m_scanTimer.Arm(kScanIntervalMs, TimerDelegate(this, &GlooxApi::OnIqTimeOut), nullptr, ITimer::kForever);
}

void GlooxApi::DisarmScanWhenIdle() {
    if (m_pending.empty()) m_scanTimer.Disarm();
}

// ---- IVizClient

int GlooxApi::Login(const CString& userId, const CString& password, const CString& host, int port) {
    CString jid = userId + u"@" + host + u"/" + VizDefine::kResourcePc;
    return parvim::Library().Login(m_handle, U(jid).c_str(), U(host).c_str(), U(password).c_str(), port);
}

int GlooxApi::Logout() { return parvim::Library().Logout(m_handle); }

int GlooxApi::SendPresence(const CString& stanza) { return DispatchSend(&GlooxApi::SendPresenceWork, stanza); }

void GlooxApi::SendMessageSession(const CString& to, const CString& body, const CString& subject,
                                  const CString& thread, const CString& xmlLang) {
    parvim::Library().SendMessageSession(m_handle, U(to).c_str(), U(body).c_str(), U(subject).c_str(),
                                         U(thread).c_str(), U(xmlLang).c_str());
}

void GlooxApi::CloseMessageSession(const CString& to) { parvim::Library().CloseMessageSession(m_handle, U(to).c_str()); }

int GlooxApi::CloseAllMessageSession() { return parvim::Library().CloseAllMessageSession(m_handle); }

int GlooxApi::SendIq(const CString& text, ReplyFn reply, AsyContext* context, int timeoutMs, int sends) {
    // The empty prepare function is not stored, so the reply is only parsed on the network thread.
    return SendIqPrepared(text, PrepareFn(), reply, context, timeoutMs, sends);
}

// Returns the result of the dispatch, not the request id. A refused dispatch leaves the request
// pending, so the reply function still runs later and the caller must not treat the refusal as its
// end.
int GlooxApi::SendIqPrepared(const CString& text, PrepareFn prepare, ReplyFn reply, AsyContext* context,
                             int timeoutMs, int sends) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    int id = RequestCounter::Next();
    // All tables are filled before the text is dispatched: the reply can reach the network thread
    // as soon as the text is out, and it looks for the prepare function there at once.
    m_replies.Add(id, context, reply);
    if (prepare) {
        std::lock_guard lock(m_prepareLock);
        m_prepare[id] = std::move(prepare);
    }
    m_pending[id] = PendingIq{id, text, GetTickCount(), timeoutMs, sends};
    ArmScan();
    return DispatchSend(&GlooxApi::SendIqWork, text, id);
}

// Goes to the library directly on the caller's thread and enters nothing in the tables. A reply
// with this id therefore runs no reply function and shows up only in the IqResultReceived signal.
int GlooxApi::SendIqNoReply(const CString& text, int id) { return parvim::Library().SendIq(m_handle, U(text).c_str(), id); }

int GlooxApi::SendXml(const CString& stanza) { return DispatchSend(&GlooxApi::SendXmlWork, stanza); }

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

// Refused while thread 6 is not registered (no session): nothing goes out; a pending IQ then ends by
// resend or time-out.
int GlooxApi::DispatchSend(void (GlooxApi::*work)(StrContext&), const CString& text, int id) {
    // The context owns a copy of the text, so the caller's string may go before thread 6 runs the
    // work.
    auto context = std::make_unique<StrContext>(nullptr, text);
    context->m_user = id;
    return DispatchTask(m_dispatcher, LogicalThread::Xmpp, std::move(context),
                        [this, work](StrContext& c) { (this->*work)(c); });
}

void GlooxApi::SendPresenceWork(StrContext& c) { parvim::Library().SendPresence(m_handle, U(c.m_str).c_str()); }

void GlooxApi::SendXmlWork(StrContext& c) { parvim::Library().SendXml(m_handle, U(c.m_str).c_str()); }

void GlooxApi::SendIqWork(StrContext& c) {
    parvim::Library().SendIq(m_handle, U(c.m_str).c_str(), static_cast<int>(c.m_user));
}

// ---- replies and time-outs, on thread 2

void GlooxApi::OnIqResult(OnIqResultContext& c) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto it = m_pending.find(c.id);
    if (it != m_pending.end()) {
        // Copied because the entry is erased before the reply function runs; that function may
        // itself send an IQ and change the table.
        PendingIq request = it->second;
        m_pending.erase(it);
        DisarmScanWhenIdle();
        IqResultDeal(request, c.result);  // its element lives in c.doc until the reply function has returned
    }
    IqResultReceived.Emit(c.reply, c.id);
}

void GlooxApi::DropPrepare(int id) {
    std::lock_guard lock(m_prepareLock);
    m_prepare.erase(id);
}

// Logs both the request and the answer when the code is not 0, then hands the result to the reply
// function in either case.
void GlooxApi::IqResultDeal(const PendingIq& request, IqResult& result) {
    if (result.code != 0) {
        KLOG_ERROR(kGlooxApiTag, u"Dump Error Iq:");
        KLOG_ERROR(kGlooxApiTag, u"%s", ForLog(request.text));
        KLOG_ERROR(kGlooxApiTag, u"%s", ForLog(result.text));
    }
    m_replies.Take(request.id, &result);
}

// Resends or ends overdue requests. With sends = 3 the text goes out at first and after the first
// and second time-outs; the third brings tries to 0 and ends the request. With sends = 1 the first
// time-out ends it. As the scan runs once a second, a time-out is noticed somewhat late.
void GlooxApi::OnIqTimeOut(AsyContext*, TimerTick*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const std::uint32_t now = GetTickCount();
    std::vector<int> expired;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        PendingIq& p = it->second;
        // The unsigned difference stays right when the tick count wraps: sent at 0xFFFFFF00 and
        // checked at 0x100 gives 512 ms. Exactly the time-out still counts as waiting.
        if (static_cast<std::int32_t>(now - p.sent) <= p.timeout) {
            ++it;
            continue;
        }
        if (--p.tries > 0) {
            KLOG_ERROR(kGlooxApiTag, u"Iq ReTry By Time Out: %s", ForLog(p.text));
            // The resend keeps its id, so a late reply to an earlier send still completes the
            // request. A refused dispatch uses up a try as well.
            DispatchSend(&GlooxApi::SendIqWork, p.text, p.id);
            p.sent = GetTickCount();
            ++it;
        } else {
            KLOG_ERROR(kGlooxApiTag, u"Iq Time Out: %s", ForLog(p.text));
            expired.push_back(p.id);
            DropPrepare(p.id);
            it = m_pending.erase(it);
        }
    }
    DisarmScanWhenIdle();
    // Reply functions run only after the scan has finished, because they may send new IQs and so
    // change the table being walked.
    for (int id : expired) {
        IqResult result;
        result.code = -1;
        result.reason = IqResult::kReasonTimeOut;
        m_replies.Take(id, &result);
    }
}

// ---- connection changes and received stanzas, on thread 2

void GlooxApi::OnConnect(OnConnectContext& c) {
    // Set before the signal, so listeners that ask IsConnected get the new state.
    m_connected = 1;
    Connected.Emit(c.jid);
}

// Ends all pending requests at once instead of leaving them to time out, and announces the
// disconnect only after their reply functions have run.
void GlooxApi::OnDisConnect(OnDisConnectContext& c) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_connected = 0;
    std::vector<int> ids;
    for (const auto& [id, request] : m_pending) {
        ids.push_back(id);
        DropPrepare(id);
    }
    // Cleared before any reply function runs. A request sent from one of them is a new entry and
    // stays pending; clearing afterwards would lose it without a reply.
    m_pending.clear();
    DisarmScanWhenIdle();
    for (int id : ids) {
        IqResult result;
        result.code = -1;
        result.reason = IqResult::kReasonDisconnected;
        m_replies.Take(id, &result);
    }
    Disconnected.Emit(c.reason);
}

void GlooxApi::OnMessage(OnMsgContext& c) {
    if (c.stanza.IsEmpty()) return;
    TiXmlDocument doc;
    StanzaHead head;
    // The element belongs to the local document, so listeners must copy what they want to keep. A
    // stanza that cannot be read emits nothing.
    if (TiXmlElement* root = VizHelper::ReadStanza(doc, U(c.stanza), head)) MessageReceived.Emit(&head, root, c.stanza);
}

void GlooxApi::OnPresence(OnPresenceContext& c) {
    PresenceReceived.Emit(c.jid, c.resource, static_cast<int>(c.code), c.stanza);
}

void GlooxApi::OnIqRequest(OnIqRequestContext& c) {
    TiXmlDocument doc;
    IqRequest request;
    // The library hands over only requests it parsed; one that is not an element has nobody to answer.
    if (!VizHelper::ReadIqRequest(doc, c.stanza, W(c.ns.c_str()), request)) return;
    // A listener that answers the request sets this to nonzero; if it stays 0, the error reply
    // goes out, so the sender is not left waiting.
    int handled = 0;
    IqRequestReceived.Emit(&request, c.stanza, &handled);
    if (!handled) {
        CString reply;
        VizHelper::MakeIqReply(request, 0, request.ns, kServiceUnavailable, reply);
        SendXml(reply);
    }
}

// ---- the library's callbacks, on its network thread: copy, post, return

GlooxApi* GlooxApi::Target(int handle) {
    GlooxApi* self = s_bridge.load();
    return self && self->m_handle.load() == handle ? self : nullptr;
}

// Refused (no thread 2 any more): the context is dropped, as the bridge is going.
template <class Context>
void GlooxApi::Post(void (GlooxApi::*handler)(Context&), std::unique_ptr<Context> context) {
    DispatchTask(m_dispatcher, LogicalThread::UI, std::move(context),
                 [this, handler](Context& c) { (this->*handler)(c); });
}

void GlooxApi::ConnectedCb(int handle, const char* boundJid) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto c = std::make_unique<OnConnectContext>();
    c->jid = W(boundJid);
    self->Post(&GlooxApi::OnConnect, std::move(c));
}

void GlooxApi::DisconnectedCb(int handle, int reason) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto c = std::make_unique<OnDisConnectContext>();
    c->reason = reason;
    self->Post(&GlooxApi::OnDisConnect, std::move(c));
}

void GlooxApi::StreamEventCb(int, int, int) {}

// Called directly rather than posted, because it is the running network thread that has to be
// registered. Dispatches to thread 6 can be accepted from here on.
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
    auto c = std::make_unique<OnMsgContext>();
    c->from = W(from);
    c->stanza = W(stanza);
    self->Post(&GlooxApi::OnMessage, std::move(c));
}

void GlooxApi::IqResultCb(int handle, const char* reply, int id) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto c = std::make_unique<OnIqResultContext>();
    c->id = id;
    c->reply = reply ? reply : "";
    c->result.text = c->reply;
    // The document travels in the context with the result, since the result's element points into
    // it.
    c->doc = std::make_shared<TiXmlDocument>();
    VizHelper::ReadIqReply(*c->doc, c->result);
    // Taken out under the lock but run after it is released, so a slow function does not hold up
    // thread 2 when it adds or drops others. Removal also means a second reply to a resent request
    // finds none to run.
    PrepareFn prepare;
    {
        std::lock_guard lock(self->m_prepareLock);
        auto it = self->m_prepare.find(id);
        if (it != self->m_prepare.end()) {
            prepare = std::move(it->second);
            self->m_prepare.erase(it);
        }
    }
    if (prepare) c->result.prepared = prepare(c->result);
    self->Post(&GlooxApi::OnIqResult, std::move(c));
}

void GlooxApi::IqRequestCb(int handle, const char* ns, const char* stanza, unsigned char* handled) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    // The bridge answers every request itself, on thread 2: a listener's answer or service-unavailable.
    if (handled) *handled = 1;
    auto c = std::make_unique<OnIqRequestContext>();
    c->ns = ns ? ns : "";
    c->stanza = stanza ? stanza : "";
    self->Post(&GlooxApi::OnIqRequest, std::move(c));
}

void GlooxApi::PresenceCb(int handle, const char* jid, const char* resource, unsigned char code, const char* stanza) {
    GlooxApi* self = Target(handle);
    if (!self) return;
    auto c = std::make_unique<OnPresenceContext>();
    c->jid = W(jid);
    c->resource = W(resource);
    c->code = code;
    c->stanza = W(stanza);
    self->Post(&GlooxApi::OnPresence, std::move(c));
}
