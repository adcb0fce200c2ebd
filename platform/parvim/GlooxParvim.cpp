#include "platform/parvim/GlooxParvim.h"

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/connectiontcpclient.h>
#include <gloox/disco.h>
#include <gloox/event.h>
#include <gloox/eventhandler.h>
#include <gloox/jid.h>
#include <gloox/message.h>
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "base/xml/XmlHelper.h"
#include "platform/parvim/GlooxTls.h"
#include "platform/parvim/PostedCall.h"
#include "platform/parvim/StanzaFilter.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace parvim {
namespace {

// The interface's numbers are gloox's own.
static_assert(int(kReasonStreamError) == int(gloox::ConnStreamError) && int(kReasonStreamClosed) == int(gloox::ConnStreamClosed) &&
              int(kReasonIoError) == int(gloox::ConnIoError) && int(kReasonConnectionRefused) == int(gloox::ConnConnectionRefused) &&
              int(kReasonDnsError) == int(gloox::ConnDnsError) && int(kReasonTlsFailed) == int(gloox::ConnTlsFailed) &&
              int(kReasonAuthenticationFailed) == int(gloox::ConnAuthenticationFailed) &&
              int(kReasonUserDisconnected) == int(gloox::ConnUserDisconnected) &&
              int(kReasonNotConnected) == int(gloox::ConnNotConnected));
static_assert(int(kStreamErrorConnectionTimeout) == int(gloox::StreamErrorConnectionTimeout) &&
              int(kStreamErrorPolicyViolation) == int(gloox::StreamErrorPolicyViolation) &&
              int(kStreamErrorRemoteConnectionFailed) == int(gloox::StreamErrorRemoteConnectionFailed) &&
              int(kStreamErrorSystemShutdown) == int(gloox::StreamErrorSystemShutdown) &&
              int(kStreamErrorNone) == int(gloox::StreamErrorUndefined));

constexpr const char* kGlooxParvimTag = "Parvim";
constexpr int kDefaultPort = 5222;  // never -1: that would make gloox ask DNS for SRV records
const std::string kStanzaErrors = "urn:ietf:params:xml:ns:xmpp-stanzas";

using Callbacks = ListenerCallbacks;

struct StreamErrorInfo {
    int code = kStreamErrorNone;
    std::string text, textEn, textTw, appCondition;
};

std::string RandomHex(int digits) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < digits; ++i) s += hex[rng() & 15];
    return s;
}

// One element parsed from a caller's text; null when the text is not exactly one well-formed element.
class OneElement : public gloox::TagHandler {
public:
    explicit OneElement(const std::string& text) {
        gloox::Parser parser(this);
        std::string copy = text;
        if (parser.feed(copy) >= 0 || m_count != 1) m_tag.reset();
    }
    const gloox::Tag* tag() const { return m_tag.get(); }

    void handleTag(gloox::Tag* tag) override {
        if (++m_count == 1 && tag) m_tag.reset(tag->clone());
    }

private:
    int m_count = 0;
    std::unique_ptr<gloox::Tag> m_tag;
};

// Puts id='...' on the root element of a text already known to be one iq element without an id.
std::string InsertId(const std::string& text, const std::string& id) {
    std::size_t pos = 0;
    for (;;) {
        pos = text.find('<', pos);
        if (pos == std::string::npos) return text;
        if (text.compare(pos, 2, "<?") == 0) {
            pos = text.find("?>", pos);
        } else if (text.compare(pos, 4, "<!--") == 0) {
            pos = text.find("-->", pos);
        } else {
            break;
        }
        if (pos == std::string::npos) return text;
    }
    return text.substr(0, pos + 3) + " id='" + id + "'" + text.substr(pos + 3);
}

// A stanza checked and ready for the network thread.
struct Outgoing {
    std::string text;
    int id = 0;             // the caller's number when a reply is awaited
    std::string stanzaId;   // the iq's own id, empty when the library gives one
    std::string to;
    bool iqWithoutId = false;  // an iq whose answer is not awaited, without an id of its own
};

// The start of a text for the log, cut at a character boundary.
std::u16string Shown(const std::string& text) {
    std::string shown = text.substr(0, 256);
    while (shown.size() < text.size() && !shown.empty() &&
           (static_cast<unsigned char>(text[shown.size()]) & 0xC0) == 0x80) {
        shown.pop_back();
    }
    return StringHelper::Utf8ToWide(shown);
}

// Accepts one well-formed iq, message or presence within the stream limits (presence only for
// SendPresence; an iq get or set when a reply is awaited). Anything else is refused and logged.
bool Prepare(const std::string& text, int id, bool presenceOnly, Outgoing& out) {
    // gloox's parser and its tree recurse: a text beyond the limits is never handed to them
    const StreamSettings limits = GetStreamSettings();
    if (!XmlHelper::WithinLimits(text, limits.maxDepth, limits.maxBytes, limits.maxAttributes)) {
        KLOG_ERROR(kGlooxParvimTag,
                   u"refused to send %lld bytes: nested deeper than %lld levels, larger than %lld bytes or with too "
                   u"many attributes: %s",
                   static_cast<long long>(text.size()), static_cast<long long>(limits.maxDepth),
                   static_cast<long long>(limits.maxBytes), Shown(text));
        return false;
    }
    // The server ends the whole stream on a character XML does not allow, and every later stanza with it.
    if (!XmlHelper::HasOnlyXmlChars(text)) {
        KLOG_ERROR(kGlooxParvimTag, u"refused to send, holds a character XML does not allow: %s", Shown(text));
        return false;
    }
    OneElement element(text);
    const gloox::Tag* tag = element.tag();
    const std::string name = tag && tag->prefix().empty() ? tag->name() : std::string();
    bool ok = name == "iq" || name == "message" || name == "presence";
    if (ok && presenceOnly) ok = name == "presence";
    if (ok && id != 0) {
        const std::string& type = tag->findAttribute("type");
        ok = name == "iq" && (type == "get" || type == "set");
    }
    if (!ok) {
        KLOG_ERROR(kGlooxParvimTag, u"refused to send, not a well-formed %s: %s",
                   presenceOnly ? u"presence" : (id ? u"iq request" : u"stanza"), Shown(text));
        return false;
    }
    out.text = text;
    out.id = id;
    if (id != 0) {
        out.stanzaId = tag->findAttribute("id");
        out.to = tag->findAttribute("to");
    } else {
        out.iqWithoutId = name == "iq" && !tag->hasAttribute("id");
    }
    return true;
}

std::string FirstText(const gloox::ClientBase& client, std::initializer_list<const char*> langs) {
    for (const char* lang : langs) {
        const std::string& t = client.streamErrorText(lang);
        if (!t.empty()) return t;
    }
    return client.streamErrorText("default");
}

}  // namespace

class GlooxParvimImpl;
class Session;

// gloox's client with the hooks the library needs: the received stream filtered before gloox parses it,
// raw stanzas before gloox's own dispatch, raw sends, pings, and no presence of its own after sign-in.
class KxClient : public gloox::Client, public gloox::ConnectionListener, public gloox::EventHandler {
public:
    KxClient(Session& session, const gloox::JID& jid, const std::string& password, int port,
             const StreamSettings& limits)
        : gloox::Client(jid, password, port),
          m_session(session),
          m_filter(limits.maxDepth, limits.maxBytes, limits.maxAttributes) {
        registerConnectionListener(this);
    }
    ~KxClient() override { removeConnectionListener(this); }

    void SendText(const std::string& xml) { gloox::ClientBase::send(xml); }
    // Ends the session with `reason`, as gloox ends it for its own (the client is not used again).
    void EndWith(gloox::ConnectionError reason) { gloox::ClientBase::disconnect(reason); }
    // Items of the stream passed to the parser so far: every one shows the server alive.
    std::size_t Heard() const { return m_filter.Passed(); }
    int Socket() const {
        auto* tcp = dynamic_cast<gloox::ConnectionTCPClient*>(connectionImpl());
        return tcp ? tcp->socket() : -1;
    }
    bool PeerEndedStream() const { return m_peerEndedStream; }

    void handleTag(gloox::Tag* tag) override;
    // The stream before TLS, and after it, reach gloox's parser through the filter.
    void handleReceivedData(const gloox::ConnectionBase* connection, const std::string& data) override;
    void handleDecryptedData(const gloox::TLSBase* base, const std::string& data) override;
    void handleEvent(const gloox::Event& event) override;
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError e) override;
    bool onTLSConnect(const gloox::CertInfo& info) override;
    void onStreamEvent(gloox::StreamEvent event) override;

private:
    // gloox would send an initial presence here; the caller announces itself with SendPresence.
    void rosterFilled() override {
        notifyStreamEvent(gloox::StreamEventFinished);
        notifyOnConnect();
    }

    // What of `data` may reach the parser. A stream the filter refuses ends the session.
    std::string Filtered(const std::string& data);
    void EndIfRefused();

    Session& m_session;
    bool m_peerEndedStream = false;
    StanzaFilter m_filter;
    std::size_t m_dropsLogged = 0;
    bool m_refusalEnded = false;
};

// One sign-in: its network thread, its gloox client and the ids of its pending IQs. The client and the
// id tables are touched on the network thread only.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(GlooxParvimImpl& library, int handle, std::string jid, std::string host, std::string password,
            int port)
        : m_library(library),
          m_settings(GetStreamSettings()),
          m_handle(handle),
          m_jid(std::move(jid)),
          m_host(std::move(host)),
          m_password(std::move(password)),
          m_port(port > 0 && port < 65536 ? port : kDefaultPort),
          m_idPrefix("kx" + RandomHex(8) + "-"),
          m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Session() {
        if (m_thread) CloseHandle(m_thread);
        CloseHandle(m_ready);
    }

    // Starts the network thread; true once it has run the thread-started callback.
    bool Start() {
        auto* self = new std::shared_ptr<Session>(shared_from_this());
        m_thread = CreateThread(nullptr, 0, &Session::ThreadMain, self, 0, nullptr);
        if (!m_thread) {
            delete self;
            return false;
        }
        WaitForSingleObject(m_ready, INFINITE);
        return true;
    }
    // Ends the stream as the user's request (disconnected follows with kReasonUserDisconnected).
    bool RequestEnd() {
        return RunOnNetworkThread([this] { EndByUser(); });
    }
    // Waits for the network thread unless called on it.
    void Join() {
        if (m_thread && GetCurrentThreadId() != m_threadId.load()) WaitForSingleObject(m_thread, INFINITE);
    }
    bool Ended() const { return m_ended.load(); }
    bool Connected() const { return m_connected.load(); }

    // Runs `call` now when on the network thread, else queues it there; false when the thread is gone.
    bool RunOnNetworkThread(std::function<void()> call) {
        if (GetCurrentThreadId() == m_threadId.load()) {
            call();
            return true;
        }
        if (m_ended.load()) return false;
        return PostCall(m_threadId.load(), std::move(call));
    }

    // Network thread only.
    void Transmit(const Outgoing& out);
    void SendChat(const std::string& to, const std::string& body, const std::string& subject,
                  const std::string& thread, const std::string& lang);

    // From KxClient, on the network thread.
    bool Intercept(gloox::Tag* tag);
    void OnConnect();
    void OnDisconnect(int reason);
    bool OnTls(const gloox::CertInfo& info);
    void OnStreamEvent(int stage);
    void OnPong();
    // A reply the stream filter left out fails its request at once (instead of by its time-out).
    void OnReplyDropped(const StanzaFilter::Head& head);

private:
    using Clock = std::chrono::steady_clock;
    struct PendingIq {
        int number;
        std::string to;
    };

    static DWORD ThreadMain(LPVOID param) {
        std::unique_ptr<std::shared_ptr<Session>> self(static_cast<std::shared_ptr<Session>*>(param));
        (*self)->Run();
        return 0;
    }
    void Run();
    // The keepalive: pings a quiet server and ends a session whose server stopped answering.
    void KeepAlive();
    DWORD MsUntilKeepAlive() const;
    void PumpQueue();
    void EndAsLost();
    void EndByUser();
    bool InterceptIq(gloox::Tag* tag);
    void DeliverPresence(gloox::Tag* tag);
    void AnswerServiceUnavailable(const gloox::Tag* request);
    bool ReplyComesFromAddressee(const std::string& to, const std::string& from) const;

    GlooxParvimImpl& m_library;
    const StreamSettings m_settings;
    const int m_handle;
    const std::string m_jid, m_host, m_password;
    const int m_port;
    const std::string m_idPrefix;
    HANDLE m_thread = nullptr;
    HANDLE m_ready;
    std::atomic<DWORD> m_threadId{0};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_ended{false};
    bool m_disconnected = false;  // reported once per session
    std::unique_ptr<KxClient> m_client;
    std::map<std::string, PendingIq> m_pending;  // stanza id → request
    unsigned long long m_unawaited = 0;          // ids given to iqs sent without awaiting an answer
    std::map<int, std::string> m_stanzaIds;      // caller's number → stanza id
    std::size_t m_heard = 0;                     // KxClient::Heard() when last looked at
    Clock::time_point m_lastHeard;               // when the server was last heard (or the session began)
    Clock::time_point m_pingSent;
    bool m_pingPending = false;
};

class GlooxParvimImpl : public IParvim {
public:
    ~GlooxParvimImpl() override {
        std::vector<int> handles;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& [h, l] : m_listeners) handles.push_back(h);
        }
        for (int h : handles) ReleaseListener(h);
    }

    int InitListener(int handle) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listeners.emplace(handle, Listener{}).second ? 1 : 0;
    }

    int ReleaseListener(int handle) override {
        std::shared_ptr<Session> session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_listeners.find(handle);
            if (it == m_listeners.end()) return 0;
            session = it->second.session;
        }
        // End the session while its callbacks are still known, so it reports its end.
        if (session) {
            session->RequestEnd();
            session->Join();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.erase(handle);
        return 1;
    }

    int RegFriendListListener(int handle, PresenceCallback others, PresenceCallback ownResources) override {
        return Update(handle, [&](Listener& l) {
            l.callbacks.others = others;
            l.callbacks.ownResources = ownResources;
        });
    }
    int RegIqRequestListener(int handle, IqResultCallback result, IqRequestCallback getRequest,
                             IqRequestCallback setRequest) override {
        return Update(handle, [&](Listener& l) {
            l.callbacks.iqResult = result;
            l.callbacks.getRequest = getRequest;
            l.callbacks.setRequest = setRequest;
        });
    }
    int RegLoginListener(int handle, ConnectedCallback connected, DisconnectedCallback disconnected,
                         StreamEventCallback streamEvent, ThreadCallback threadStarted,
                         ThreadCallback threadEnded) override {
        return Update(handle, [&](Listener& l) {
            l.callbacks.connected = connected;
            l.callbacks.disconnected = disconnected;
            l.callbacks.streamEvent = streamEvent;
            l.callbacks.threadStarted = threadStarted;
            l.callbacks.threadEnded = threadEnded;
        });
    }
    int RegSessionListener(int handle, MessageCallback message) override {
        return Update(handle, [&](Listener& l) { l.callbacks.message = message; });
    }
    int RegIqRequest(int handle, const char* ns) override {
        if (!ns || !*ns) return 0;
        return Update(handle, [&](Listener& l) { l.namespaces.insert(ns); });
    }

    int Login(int handle, const char* fullJid, const char* host, const char* password, int port) override {
        if (!fullJid || !host || !password || !*host) return 0;
        gloox::JID jid(fullJid);
        if (jid.username().empty() || jid.server().empty()) {
            KLOG_ERROR(kGlooxParvimTag, u"Login refused: not a user JID: %s", StringHelper::Utf8ToWide(fullJid));
            return 0;
        }
        auto session = std::make_shared<Session>(*this, handle, fullJid, host, password, port);
        std::shared_ptr<Session> previous;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_listeners.find(handle);
            if (it == m_listeners.end()) return 0;
            if (it->second.session && !it->second.session->Ended()) return 0;
            previous = it->second.session;
            it->second.session = session;
            it->second.lastError = StreamErrorInfo{};
        }
        if (previous) previous->Join();  // it has reported its end and is leaving
        if (session->Start()) return 1;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        if (it != m_listeners.end() && it->second.session == session) it->second.session.reset();
        return 0;
    }

    int Logout(int handle) override {
        auto s = SessionOf(handle);
        return s && !s->Ended() && s->RequestEnd() ? 1 : 0;
    }

    int SendPresence(int handle, const char* stanza) override { return Send(handle, stanza, 0, true); }
    int SendXml(int handle, const char* stanza) override { return Send(handle, stanza, 0, false); }
    int SendIq(int handle, const char* stanza, int id) override { return Send(handle, stanza, id, false); }

    void SendMessageSession(int handle, const char* to, const char* body, const char* subject, const char* thread,
                            const char* xmlLang) override {
        if (!to || !*to) return;
        auto s = SessionOf(handle);
        if (!s || !s->Connected()) return;
        std::string threadId;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_listeners.find(handle);
            if (it == m_listeners.end()) return;
            std::string& known = it->second.chatThreads[to];
            if (thread && *thread) known = thread;
            if (known.empty()) known = RandomHex(16);
            threadId = known;
        }
        s->RunOnNetworkThread([s, to = std::string(to), body = std::string(body ? body : ""),
                               subject = std::string(subject ? subject : ""), threadId,
                               lang = std::string(xmlLang ? xmlLang : "")] {
            s->SendChat(to, body, subject, threadId, lang);
        });
    }
    void CloseMessageSession(int handle, const char* to) override {
        if (!to) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        if (it != m_listeners.end()) it->second.chatThreads.erase(to);
    }
    int CloseAllMessageSession(int handle) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        if (it == m_listeners.end()) return 0;
        int n = static_cast<int>(it->second.chatThreads.size());
        it->second.chatThreads.clear();
        return n;
    }

    int GetStreamError(int handle) override { return LastError(handle).code; }
    int GetStreamErrorText(int handle, char* buffer, int size) override {
        return CopyOut(LastError(handle).text, buffer, size);
    }
    int GetStreamErrorTextEn(int handle, char* buffer, int size) override {
        return CopyOut(LastError(handle).textEn, buffer, size);
    }
    int GetStreamErrorTextTw(int handle, char* buffer, int size) override {
        return CopyOut(LastError(handle).textTw, buffer, size);
    }
    int GetStreamErrorAppCondition(int handle, char* buffer, int size) override {
        return CopyOut(LastError(handle).appCondition, buffer, size);
    }

    // For sessions, from their network threads.
    Callbacks CallbacksOf(int handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        return it == m_listeners.end() ? Callbacks{} : it->second.callbacks;
    }
    bool Claims(int handle, const std::string& ns) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        return it != m_listeners.end() && it->second.namespaces.count(ns) != 0;
    }
    void SetLastError(int handle, StreamErrorInfo info) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        if (it != m_listeners.end()) it->second.lastError = std::move(info);
    }

private:
    struct Listener {
        Callbacks callbacks;
        std::set<std::string> namespaces;
        std::shared_ptr<Session> session;
        StreamErrorInfo lastError;
        std::map<std::string, std::string> chatThreads;  // peer → thread id
    };

    template <class F>
    int Update(int handle, F change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        if (it == m_listeners.end()) return 0;
        change(it->second);
        return 1;
    }
    std::shared_ptr<Session> SessionOf(int handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        return it == m_listeners.end() ? nullptr : it->second.session;
    }
    StreamErrorInfo LastError(int handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listeners.find(handle);
        return it == m_listeners.end() ? StreamErrorInfo{} : it->second.lastError;
    }
    int Send(int handle, const char* stanza, int id, bool presenceOnly) {
        if (!stanza) return 0;
        auto s = SessionOf(handle);
        if (!s || !s->Connected()) return 0;
        Outgoing out;
        if (!Prepare(stanza, id, presenceOnly, out)) return 0;
        return s->RunOnNetworkThread([s, out = std::move(out)] { s->Transmit(out); }) ? 1 : 0;
    }

    std::mutex m_mutex;
    std::map<int, Listener> m_listeners;
};

// ---- KxClient

void KxClient::handleTag(gloox::Tag* tag) {
    if (!tag) {
        m_peerEndedStream = true;  // </stream:stream>: an orderly close by the server
    } else if (m_session.Intercept(tag)) {
        return;
    }
    gloox::Client::handleTag(tag);
}

void KxClient::handleReceivedData(const gloox::ConnectionBase* connection, const std::string& data) {
    if (m_encryption && m_encryptionActive) {
        gloox::ClientBase::handleReceivedData(connection, data);  // decrypted, it comes back below
        return;
    }
    std::string passed = Filtered(data);
    if (!passed.empty()) gloox::ClientBase::handleReceivedData(connection, passed);
    EndIfRefused();
}

void KxClient::handleDecryptedData(const gloox::TLSBase* base, const std::string& data) {
    std::string passed = Filtered(data);
    if (!passed.empty()) gloox::ClientBase::handleDecryptedData(base, passed);
    EndIfRefused();
}

std::string KxClient::Filtered(const std::string& data) {
    std::string passed;
    if (m_filter.Refused()) return passed;
    const bool ok = m_filter.Feed(data, passed);
    if (m_filter.Dropped() != m_dropsLogged) {
        KLOG_WARN(kGlooxParvimTag, u"dropped %lld received stanza(s), the last one %s",
                  static_cast<long long>(m_filter.Dropped() - m_dropsLogged),
                  StringHelper::Utf8ToWide(m_filter.LastDrop()));
        m_dropsLogged = m_filter.Dropped();
        for (const StanzaFilter::Head& head : m_filter.TakeDropped()) m_session.OnReplyDropped(head);
    }
    if (!ok)
        KLOG_ERROR(kGlooxParvimTag, u"the server's stream is not XML (%s); ending the session",
                   StringHelper::Utf8ToWide(m_filter.Problem()));
    return passed;
}

// What came before the fault has been parsed; the stream ends as gloox ends it on a parse error.
void KxClient::EndIfRefused() {
    if (!m_filter.Refused() || m_refusalEnded) return;
    m_refusalEnded = true;
    gloox::ClientBase::send("<stream:error><not-well-formed xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
    EndWith(gloox::ConnParseError);
}

void KxClient::handleEvent(const gloox::Event& event) {
    if (event.eventType() == gloox::Event::PingPong || event.eventType() == gloox::Event::PingError) m_session.OnPong();
}

void KxClient::onConnect() { m_session.OnConnect(); }
void KxClient::onDisconnect(gloox::ConnectionError e) {
    int reason = e;
    // gloox reports a socket that simply closed as a closed stream; without the closing tag the
    // server vanished, which is a broken connection.
    if (e == gloox::ConnStreamClosed && !m_peerEndedStream) reason = kReasonIoError;
    m_session.OnDisconnect(reason);
}
bool KxClient::onTLSConnect(const gloox::CertInfo& info) { return m_session.OnTls(info); }
void KxClient::onStreamEvent(gloox::StreamEvent event) { m_session.OnStreamEvent(event); }

// ---- Session

void Session::Run() {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make this thread's queue before anyone posts to it
    m_threadId = GetCurrentThreadId();
    Callbacks cb = m_library.CallbacksOf(m_handle);
    if (cb.threadStarted) cb.threadStarted(m_handle);
    SetEvent(m_ready);

    gloox::JID jid(m_jid);
    m_client = std::make_unique<KxClient>(*this, jid, m_password, m_port, m_settings);
    m_client->setServer(m_host);
    m_client->disableRoster();
    m_client->setCompression(false);
    // Others asking who this is hear of this program, not of the library under it.
    const ClientIdentity identity = GetClientIdentity();
    m_client->disco()->setIdentity("client", "pc", identity.name);
    m_client->disco()->setVersion(identity.name, identity.version);
    m_client->setTls(gloox::TLSRequired);
    // The certificate must name the XMPP domain, whatever address the session connects to.
    m_client->setEncryptionImpl(CreateGlooxTls(m_client.get(), jid.server()));

    m_lastHeard = Clock::now();
    m_client->connect(false);  // a failure has been reported through onDisconnect
    while (!m_disconnected) {
        DWORD w = win32::MsgWaitForFd(m_client->Socket(), MsUntilKeepAlive());
        if (w == WAIT_OBJECT_0) {
            m_client->recv(0);
        } else if (w == WAIT_FAILED) {
            KLOG_ERROR(kGlooxParvimTag, u"network thread cannot wait: %d", errno);
            EndByUser();
        }
        if (!m_disconnected) KeepAlive();
        if (!m_disconnected) PumpQueue();
    }
    m_ended = true;
    cb = m_library.CallbacksOf(m_handle);
    if (cb.threadEnded) cb.threadEnded(m_handle);
    DropPostedCalls();
    m_client.reset();
}

void Session::KeepAlive() {
    const Clock::time_point now = Clock::now();
    if (m_client->Heard() != m_heard) {
        m_heard = m_client->Heard();
        m_lastHeard = now;
    }
    const auto timeout = std::chrono::milliseconds(m_settings.pingTimeoutMs);
    if (m_settings.pingTimeoutMs <= 0) return;
    if (!m_connected) {
        if (now - m_lastHeard < timeout) return;
        KLOG_ERROR(kGlooxParvimTag,
                   u"the server has not answered for %d ms while signing in; the connection counts as lost",
                   m_settings.pingTimeoutMs);
        EndAsLost();
        return;
    }
    if (m_pingPending) {
        if (now - m_pingSent < timeout) return;
        KLOG_ERROR(kGlooxParvimTag, u"no answer to a ping within %d ms; the connection counts as lost",
                   m_settings.pingTimeoutMs);
        EndAsLost();
        return;
    }
    if (m_settings.pingIntervalMs > 0 && now - m_lastHeard >= std::chrono::milliseconds(m_settings.pingIntervalMs)) {
        m_pingPending = true;
        m_pingSent = now;
        m_client->xmppPing(gloox::JID(m_client->jid().server()), m_client.get());
    }
}

DWORD Session::MsUntilKeepAlive() const {
    if (m_settings.pingTimeoutMs <= 0) return INFINITE;
    Clock::time_point due;
    if (!m_connected) {
        due = m_lastHeard + std::chrono::milliseconds(m_settings.pingTimeoutMs);
    } else if (m_pingPending) {
        due = m_pingSent + std::chrono::milliseconds(m_settings.pingTimeoutMs);
    } else if (m_settings.pingIntervalMs > 0) {
        due = m_lastHeard + std::chrono::milliseconds(m_settings.pingIntervalMs);
    } else {
        return INFINITE;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left + 1);
}

void Session::OnPong() {
    m_pingPending = false;
    m_lastHeard = Clock::now();
}

void Session::PumpQueue() {
    MSG msg;
    while (!m_disconnected && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            EndByUser();
            break;
        }
        if (RunIfPostedCall(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void Session::EndAsLost() {
    m_client->EndWith(gloox::ConnIoError);
    if (!m_disconnected) OnDisconnect(kReasonIoError);  // before the stream exists gloox reports nothing
}

void Session::EndByUser() {
    if (m_disconnected) return;
    m_client->disconnect();
    // Before the stream exists gloox has nothing to close and reports nothing.
    if (!m_disconnected) OnDisconnect(kReasonUserDisconnected);
}

void Session::Transmit(const Outgoing& out) {
    if (!m_connected || m_disconnected) return;
    if (out.id == 0) {
        // every iq needs an id (the server refuses one without): an unawaited one gets its own, whose answer
        // matches no request
        m_client->SendText(out.iqWithoutId ? InsertId(out.text, m_idPrefix + "u" + std::to_string(++m_unawaited)) : out.text);
        return;
    }
    // A resend under the same number keeps its stanza id, so a late reply to either copy matches.
    std::string stanzaId = out.stanzaId;
    std::string text = out.text;
    auto known = m_stanzaIds.find(out.id);
    if (stanzaId.empty()) {
        stanzaId = known != m_stanzaIds.end() ? known->second : m_idPrefix + std::to_string(out.id);
        text = InsertId(text, stanzaId);
    }
    if (known != m_stanzaIds.end() && known->second != stanzaId) m_pending.erase(known->second);
    m_pending[stanzaId] = PendingIq{out.id, out.to};
    m_stanzaIds[out.id] = stanzaId;
    m_client->SendText(text);
}

void Session::SendChat(const std::string& to, const std::string& body, const std::string& subject,
                       const std::string& thread, const std::string& lang) {
    if (!m_connected || m_disconnected) return;
    // gloox escapes the texts but keeps what XML cannot carry, which would end the stream.
    using XmlHelper::StripControlCharsUtf8;
    gloox::Message msg(gloox::Message::Chat, gloox::JID(StripControlCharsUtf8(to)), StripControlCharsUtf8(body),
                       StripControlCharsUtf8(subject), StripControlCharsUtf8(thread), StripControlCharsUtf8(lang));
    m_client->send(msg);
}

bool Session::Intercept(gloox::Tag* tag) {
    if (!m_connected) return false;  // stream negotiation is gloox's
    const std::string ns = tag->xmlns();
    if (!ns.empty() && ns != "jabber:client") return false;
    const std::string& name = tag->name();
    if (name == "iq") return InterceptIq(tag);
    if (name == "message") {
        Callbacks cb = m_library.CallbacksOf(m_handle);
        if (cb.message) cb.message(m_handle, tag->findAttribute("from").c_str(), tag->xml().c_str());
        return true;
    }
    if (name == "presence") {
        DeliverPresence(tag);
        return true;
    }
    return false;
}

bool Session::InterceptIq(gloox::Tag* tag) {
    const std::string& type = tag->findAttribute("type");
    const std::string& from = tag->findAttribute("from");
    if (type == "result" || type == "error") {
        auto it = m_pending.find(tag->findAttribute("id"));
        if (it == m_pending.end()) return false;  // one of gloox's own, or late
        if (!ReplyComesFromAddressee(it->second.to, from)) {
            KLOG_WARN(kGlooxParvimTag, u"dropped a reply to %s from %s, which was not asked",
                      StringHelper::Utf8ToWide(it->second.to), StringHelper::Utf8ToWide(from));
            return true;
        }
        int number = it->second.number;
        m_stanzaIds.erase(number);
        m_pending.erase(it);
        Callbacks cb = m_library.CallbacksOf(m_handle);
        if (cb.iqResult) cb.iqResult(m_handle, tag->xml().c_str(), number);
        return true;
    }
    if (type != "get" && type != "set") return false;
    const gloox::TagList& children = tag->children();
    std::string payloadNs = children.empty() ? std::string() : children.front()->xmlns();
    if (payloadNs.empty() || !m_library.Claims(m_handle, payloadNs)) return false;  // gloox answers
    Callbacks cb = m_library.CallbacksOf(m_handle);
    IqRequestCallback handler = type == "get" ? cb.getRequest : cb.setRequest;
    unsigned char handled = 0;
    if (handler) handler(m_handle, payloadNs.c_str(), tag->xml().c_str(), &handled);
    if (!handled) AnswerServiceUnavailable(tag);
    return true;
}

void Session::DeliverPresence(gloox::Tag* tag) {
    gloox::JID from(tag->findAttribute("from"));
    const std::string& type = tag->findAttribute("type");
    unsigned char code = kPresenceUnknown;
    if (type.empty()) {
        const gloox::Tag* show = tag->findChild("show");
        const std::string s = show ? show->cdata() : std::string();
        code = s == "away" ? kPresenceAway
             : s == "chat" ? kPresenceChat
             : s == "dnd"  ? kPresenceDnd
             : s == "xa"   ? kPresenceXa
                           : kPresenceAvailable;
    } else if (type == "unavailable") {
        code = kPresenceUnavailable;
    }
    Callbacks cb = m_library.CallbacksOf(m_handle);
    bool own = from.bare() == m_client->jid().bare();
    PresenceCallback target = own && cb.ownResources ? cb.ownResources : cb.others;
    if (target) target(m_handle, from.bare().c_str(), from.resource().c_str(), code, tag->xml().c_str());
}

void Session::AnswerServiceUnavailable(const gloox::Tag* request) {
    auto* iq = new gloox::Tag("iq");
    iq->addAttribute("type", "error");
    iq->addAttribute("id", request->findAttribute("id"));
    const std::string& from = request->findAttribute("from");
    if (!from.empty()) iq->addAttribute("to", from);
    auto* error = new gloox::Tag(iq, "error");
    error->addAttribute("type", "cancel");
    auto* condition = new gloox::Tag(error, "service-unavailable");
    condition->setXmlns(kStanzaErrors);
    m_client->send(iq);  // takes the tag
}

// A reply counts only from the address the request went to; a request without one (or to the account
// itself) is answered by the server for the account.
bool Session::ReplyComesFromAddressee(const std::string& to, const std::string& from) const {
    const gloox::JID& self = m_client->jid();
    gloox::JID f(from);
    gloox::JID t(to);
    if (to.empty() || t.bare() == self.bare()) {
        return from.empty() || f.bare() == self.bare() || (to.empty() && f.full() == self.server());
    }
    return f.full() == t.full();
}

void Session::OnReplyDropped(const StanzaFilter::Head& head) {
    if (head.name != "iq" || (head.type != "result" && head.type != "error")) return;
    auto it = m_pending.find(head.id);
    if (it == m_pending.end() || !ReplyComesFromAddressee(it->second.to, head.from)) return;
    const int number = it->second.number;
    KLOG_ERROR(kGlooxParvimTag, u"the reply to request %d was %s: it fails with resource-constraint", number,
               StringHelper::Utf8ToWide(head.why));
    gloox::Tag iq("iq");
    iq.addAttribute("type", "error");
    iq.addAttribute("id", head.id);
    if (!it->second.to.empty()) iq.addAttribute("from", it->second.to);
    auto* error = new gloox::Tag(&iq, "error");
    error->addAttribute("type", "cancel");
    new gloox::Tag(error, "resource-constraint", "xmlns", kStanzaErrors);
    auto* text = new gloox::Tag(error, "text", "the reply was " + head.why);
    text->setXmlns(kStanzaErrors);
    m_stanzaIds.erase(number);
    m_pending.erase(it);
    Callbacks cb = m_library.CallbacksOf(m_handle);
    if (cb.iqResult) cb.iqResult(m_handle, iq.xml().c_str(), number);
}

void Session::OnConnect() {
    m_connected = true;
    Callbacks cb = m_library.CallbacksOf(m_handle);
    std::string bound = m_client->jid().full();
    KLOG_INFO(kGlooxParvimTag, u"signed in as %s", StringHelper::Utf8ToWide(bound));
    if (cb.connected) cb.connected(m_handle, bound.c_str());
}

void Session::OnDisconnect(int reason) {
    if (m_disconnected) return;
    m_disconnected = true;
    m_connected = false;
    m_pending.clear();
    m_stanzaIds.clear();
    StreamErrorInfo info;
    if (reason == kReasonStreamError) {
        info.code = m_client->streamError();
        info.text = FirstText(*m_client, {"zh-CN", "zh", "zh-Hans"});
        info.textEn = FirstText(*m_client, {"en", "en-US", "en-GB"});
        info.textTw = FirstText(*m_client, {"zh-TW", "zh-Hant", "zh-HK"});
        if (const gloox::Tag* app = m_client->streamErrorAppCondition()) info.appCondition = app->xml();
    }
    KLOG_INFO(kGlooxParvimTag, u"session ended: reason %d, stream error %d", reason, info.code);
    // Readable before the caller hears of the end.
    m_library.SetLastError(m_handle, std::move(info));
    Callbacks cb = m_library.CallbacksOf(m_handle);
    if (cb.disconnected) cb.disconnected(m_handle, reason);
}

bool Session::OnTls(const gloox::CertInfo& info) {
    TlsTrust trust = GetTlsTrust();
    if (!trust.verify) {
        KLOG_WARN(kGlooxParvimTag, u"TLS certificate verification is switched off; accepted %s",
                  StringHelper::Utf8ToWide(info.server));
        return true;
    }
    if (info.status == gloox::CertOk) return true;
    KLOG_ERROR(kGlooxParvimTag, u"TLS certificate refused (status %d): %s, issuer %s", info.status,
               StringHelper::Utf8ToWide(info.server), StringHelper::Utf8ToWide(info.issuer));
    return false;
}

void Session::OnStreamEvent(int stage) {
    Callbacks cb = m_library.CallbacksOf(m_handle);
    if (cb.streamEvent) cb.streamEvent(m_handle, stage, 0);
}

bool IsSendable(const std::string& text, int id, bool presenceOnly) {
    Outgoing unused;
    return Prepare(text, id, presenceOnly, unused);
}

std::unique_ptr<IParvim> CreateGlooxParvim() { return std::make_unique<GlooxParvimImpl>(); }

}  // namespace parvim
