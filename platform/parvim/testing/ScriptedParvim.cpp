/*
 * Plays the XMPP library for tests: Login starts a real thread with a message loop, and the
 * callbacks registered for a handle are called on it. The test injects events through
 * RunOnNetworkThread, which posts a call and waits for it, and what the client sends is recorded
 * in m_sent. m_mutex guards the shared state; m_changed announces new sends, finished calls and
 * the session's end. A handle needs InitListener before its callbacks can be registered or Login
 * can succeed. EndSession reports the end, after which Run leaves its loop and the thread
 * finishes.
 */
#include "platform/parvim/testing/ScriptedParvim.h"

#include <chrono>

#include "platform/parvim/PostedCall.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/TestWaitScale.h"

namespace parvim::testing {
namespace {

// An injected stanza's delivery (an 8 MB one is filtered for over 10 s under ThreadSanitizer).
constexpr DWORD kInjectWaitMs = 10000 * win32::kTestWaitScale;

// The value of attribute `name` on the first element of `stanza` (no entity decoding).
std::string RootAttribute(const std::string& stanza, const std::string& name) {
    // Cut at the first '>' so that attributes of child elements cannot match.
    std::size_t end = stanza.find('>');
    std::string head = stanza.substr(0, end);
    for (char quote : {'\'', '"'}) {
        // The leading space keeps "id" from matching the end of a longer name such as "xml:id".
        std::string key = " " + name + "=" + quote;
        std::size_t at = head.find(key);
        if (at == std::string::npos) continue;
        at += key.size();
        std::size_t close = head.find(quote, at);
        if (close != std::string::npos) return head.substr(at, close - at);
    }
    return std::string();
}

// Handed to ThreadMain, which deletes it. The event remains Login's, which closes it once the
// thread has signalled.
struct StartRecord {
    ScriptedParvim* self;
    HANDLE ready;
};

}  // namespace

ScriptedParvim::~ScriptedParvim() {
    // Without a running session this does nothing. Otherwise it sets m_ended so that the thread
    // leaves its loop. The thread uses this object on its way out, so it is waited for before the
    // members go, and outside the lock, which Run still needs.
    RunOnNetworkThread([this] { EndSession(kReasonUserDisconnected, StreamError{}); });
    HANDLE thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        thread = m_thread;
        m_thread = nullptr;
    }
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// ---- the test's side

bool ScriptedParvim::InjectConnected(const std::string& boundJid) {
    return RunOnNetworkThread([this, boundJid] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set before the callback so that a send made from within it is accepted; the lock is
            // released first because sending takes it too.
            m_connected = true;
        }
        Listener cb = CallbacksOf(m_handle);
        if (cb.connected) cb.connected(m_handle, boundJid.c_str());
    });
}

// True only once the thread has exited, so the disconnected and threadEnded callbacks have
// returned by then. The handle stays open for Login or the destructor to close.
bool ScriptedParvim::InjectDisconnected(int reason, StreamError error) {
    if (!RunOnNetworkThread([this, reason, error] { EndSession(reason, error); })) return false;
    HANDLE thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        thread = m_thread;
    }
    return thread && WaitForSingleObject(thread, kInjectWaitMs) == WAIT_OBJECT_0;
}

bool ScriptedParvim::InjectIqResult(int id, const std::string& reply) {
    return RunOnNetworkThread([this, id, reply] {
        Listener cb = CallbacksOf(m_handle);
        if (cb.iqResult) cb.iqResult(m_handle, reply.c_str(), id);
    });
}

bool ScriptedParvim::InjectMessage(const std::string& stanza, const std::string& from) {
    return RunOnNetworkThread([this, stanza, from] {
        Listener cb = CallbacksOf(m_handle);
        if (cb.message) cb.message(m_handle, from.c_str(), stanza.c_str());
    });
}

bool ScriptedParvim::InjectPresence(const std::string& jid, const std::string& resource, unsigned char code,
                                    const std::string& stanza) {
    return RunOnNetworkThread([this, jid, resource, code, stanza] {
        Listener cb = CallbacksOf(m_handle);
        // The own JID up to its '/', or all of it when there is none. Presence from it goes to
        // ownResources, or to others when no such callback is registered.
        std::string ownBare = m_jid.substr(0, m_jid.find('/'));
        PresenceCallback target = jid == ownBare && cb.ownResources ? cb.ownResources : cb.others;
        if (target) target(m_handle, jid.c_str(), resource.c_str(), code, stanza.c_str());
    });
}

// Returns -1 when the namespace is not registered or the call did not run in time, otherwise the
// byte the handler wrote. At 0, which is also the result without a handler, a service-unavailable
// error is recorded as a send made on the network thread.
int ScriptedParvim::InjectIqRequest(const std::string& ns, const std::string& stanza, bool set) {
    auto handled = std::make_shared<int>(-1);
    RunOnNetworkThread([this, ns, stanza, set, handled] {
        Listener cb = CallbacksOf(m_handle);
        if (!cb.namespaces.count(ns)) return;
        unsigned char byte = 0;
        IqRequestCallback handler = set ? cb.setRequest : cb.getRequest;
        if (handler) handler(m_handle, ns.c_str(), stanza.c_str(), &byte);
        *handled = byte;
        if (byte) return;
        std::string answer = "<iq type='error' id='" + RootAttribute(stanza, "id") + "' to='" +
                             RootAttribute(stanza, "from") +
                             "'><error type='cancel'><service-unavailable "
                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(Sent{Kind::Xml, answer, 0, std::string(), true});
        m_changed.notify_all();
    });
    return *handled;  // written before the call reported itself done
}

void ScriptedParvim::ScriptIqReply(const std::string& match, const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.emplace_back(match, reply);
}

std::vector<ScriptedParvim::Sent> ScriptedParvim::SentTexts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

bool ScriptedParvim::WaitForSent(std::size_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_sent.size() >= count; });
}

void ScriptedParvim::ClearSent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
}

std::vector<ScriptedParvim::LoginRecord> ScriptedParvim::Logins() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logins;
}

int ScriptedParvim::LogoutCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logouts;
}

bool ScriptedParvim::IsRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

DWORD ScriptedParvim::NetworkThreadId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threadId;
}

std::set<std::string> ScriptedParvim::Namespaces(int handle) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    return it == m_listeners.end() ? std::set<std::string>() : it->second.namespaces;
}

bool ScriptedParvim::HasListener(int handle) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listeners.count(handle) != 0;
}

// ---- the library's side

int ScriptedParvim::InitListener(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listeners.emplace(handle, Listener{}).second ? 1 : 0;
}

int ScriptedParvim::ReleaseListener(int handle) {
    bool mine;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_listeners.count(handle)) return 0;
        mine = m_running && m_handle == handle;
    }
    // Done without the lock, as ending the session takes it on the network thread. The listener is
    // erased only afterwards, or the disconnected and threadEnded callbacks would not be found.
    if (mine) InjectDisconnected(kReasonUserDisconnected);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(handle);
    return 1;
}

int ScriptedParvim::RegFriendListListener(int handle, PresenceCallback others, PresenceCallback ownResources) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    if (it == m_listeners.end()) return 0;
    it->second.others = others;
    it->second.ownResources = ownResources;
    return 1;
}

int ScriptedParvim::RegIqRequestListener(int handle, IqResultCallback result, IqRequestCallback getRequest,
                                         IqRequestCallback setRequest) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    if (it == m_listeners.end()) return 0;
    it->second.iqResult = result;
    it->second.getRequest = getRequest;
    it->second.setRequest = setRequest;
    return 1;
}

int ScriptedParvim::RegLoginListener(int handle, ConnectedCallback connected, DisconnectedCallback disconnected,
                                     StreamEventCallback streamEvent, ThreadCallback threadStarted,
                                     ThreadCallback threadEnded) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    if (it == m_listeners.end()) return 0;
    it->second.connected = connected;
    it->second.disconnected = disconnected;
    it->second.streamEvent = streamEvent;
    it->second.threadStarted = threadStarted;
    it->second.threadEnded = threadEnded;
    return 1;
}

int ScriptedParvim::RegSessionListener(int handle, MessageCallback message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    if (it == m_listeners.end()) return 0;
    it->second.message = message;
    return 1;
}

int ScriptedParvim::RegIqRequest(int handle, const char* ns) {
    if (!ns || !*ns) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    if (it == m_listeners.end()) return 0;
    it->second.namespaces.insert(ns);
    return 1;
}

int ScriptedParvim::Login(int handle, const char* fullJid, const char* host, const char* password, int port) {
    HANDLE previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!fullJid || !host || !password || !m_listeners.count(handle)) return 0;
        // Recorded after the null checks, since a std::string cannot be made from null, and before
        // the m_running test, so an attempt refused during a session is listed too.
        m_logins.push_back(LoginRecord{handle, fullJid, host, password, port});
        if (m_running) return 0;
        previous = m_thread;
        m_thread = nullptr;
    }
    if (previous) {  // the last session has ended and its thread is leaving
        // Waited for without the lock, which that thread may still need. Login must not be called
        // from threadEnded: m_running is already false there, so the thread would wait for itself.
        WaitForSingleObject(previous, INFINITE);
        CloseHandle(previous);
    }
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool started;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handle = handle;
        m_jid = fullJid;
        m_running = true;
        m_connected = false;
        m_ended = false;
        m_threadId = 0;
        m_listeners[handle].lastError = StreamError{};
        m_thread = CreateThread(nullptr, 0, &ScriptedParvim::ThreadMain, new StartRecord{this, ready}, 0, nullptr);
        started = m_thread != nullptr;
        if (!started) m_running = false;
    }
    // After this wait the thread has its queue and id and threadStarted has returned, so calls can
    // be posted to it straight away. The scripted outcome is reported later and may overlap with
    // the caller.
    if (started) WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    return started ? 1 : 0;
}

int ScriptedParvim::Logout(int handle) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || handle != m_handle) return 0;
        ++m_logouts;
    }
    DWORD tid = NetworkThreadId();
    // Like the library: the end is reported later, on the network thread.
    auto end = [this] { EndSession(kReasonUserDisconnected, StreamError{}); };
    // On the network thread the disconnected callback runs before Logout returns; from another
    // thread the call is queued and Logout does not wait for it.
    if (GetCurrentThreadId() == tid) {
        end();
        return 1;
    }
    return PostCall(tid, end) ? 1 : 0;
}

int ScriptedParvim::Record(int handle, Kind kind, const char* stanza, int id, bool presenceOnly) {
    if (!stanza || !IsSendable(stanza, id, presenceOnly)) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running || !m_connected || handle != m_handle) return 0;
    m_sent.push_back(Sent{kind, stanza, id, std::string(), GetCurrentThreadId() == m_threadId});
    if (kind == Kind::Iq && id != 0) {
        for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
            // Scripts match by substring, first added first, and are used once: with two for the
            // same text, the first IQ gets the first reply and the second IQ the other.
            if (std::string(stanza).find(it->first) == std::string::npos) continue;
            std::string reply = it->second;
            m_scripts.erase(it);
            // Queued rather than called here, so the sender is not called back from inside SendIq,
            // even on the network thread. The lock is held at this point and CallbacksOf needs it.
            PostCall(m_threadId, [this, handle, id, reply] {
                Listener cb = CallbacksOf(handle);
                if (cb.iqResult) cb.iqResult(handle, reply.c_str(), id);
            });
            break;
        }
    }
    m_changed.notify_all();
    return 1;
}

int ScriptedParvim::SendPresence(int handle, const char* stanza) { return Record(handle, Kind::Presence, stanza, 0, true); }
int ScriptedParvim::SendXml(int handle, const char* stanza) { return Record(handle, Kind::Xml, stanza, 0, false); }
int ScriptedParvim::SendIq(int handle, const char* stanza, int id) { return Record(handle, Kind::Iq, stanza, id, false); }

void ScriptedParvim::SendMessageSession(int handle, const char* to, const char* body, const char* subject,
                                        const char* thread, const char* xmlLang) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!to || !m_running || !m_connected || handle != m_handle) return;
    m_listeners[handle].chatPeers.insert(to);
    // A chat message is recorded as its body, null as empty, together with its peer; subject,
    // thread and language are not recorded.
    m_sent.push_back(Sent{Kind::Chat, body ? body : "", 0, to, GetCurrentThreadId() == m_threadId});
    m_changed.notify_all();
}

void ScriptedParvim::CloseMessageSession(int handle, const char* to) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    if (it != m_listeners.end() && to) it->second.chatPeers.erase(to);
}

int ScriptedParvim::CloseAllMessageSession(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    if (it == m_listeners.end()) return 0;
    int n = static_cast<int>(it->second.chatPeers.size());
    it->second.chatPeers.clear();
    return n;
}

// EndSession stores the error before it calls disconnected, so it can be read from that callback;
// the next Login on the handle clears it.
int ScriptedParvim::GetStreamError(int handle) { return CallbacksOf(handle).lastError.code; }
int ScriptedParvim::GetStreamErrorText(int handle, char* buffer, int size) {
    return CopyOut(CallbacksOf(handle).lastError.text, buffer, size);
}
int ScriptedParvim::GetStreamErrorTextEn(int handle, char* buffer, int size) {
    return CopyOut(CallbacksOf(handle).lastError.textEn, buffer, size);
}
int ScriptedParvim::GetStreamErrorTextTw(int handle, char* buffer, int size) {
    return CopyOut(CallbacksOf(handle).lastError.textTw, buffer, size);
}
int ScriptedParvim::GetStreamErrorAppCondition(int handle, char* buffer, int size) {
    return CopyOut(CallbacksOf(handle).lastError.appCondition, buffer, size);
}

// ---- the network thread

DWORD ScriptedParvim::ThreadMain(LPVOID param) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(param));
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue, before anyone posts to it
    ScriptedParvim* self = start->self;
    int handle;
    LoginOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_threadId = GetCurrentThreadId();
        handle = self->m_handle;
        outcome = self->m_outcome;
    }
    Listener cb = self->CallbacksOf(handle);
    if (cb.threadStarted) cb.threadStarted(handle);
    // threadStarted has to return first, or Login stays blocked. From here on Login may close the
    // event, so it is not used again.
    SetEvent(start->ready);
    // This is already the network thread, so InjectConnected runs inline. Fail sets m_ended and
    // Run goes straight to its end; with any other outcome the session waits for the test to
    // inject an event.
    if (outcome == LoginOutcome::Connect) {
        self->InjectConnected(self->m_jid);
    } else if (outcome == LoginOutcome::Fail) {
        self->EndSession(self->m_failReason, self->m_failError);
    }
    self->Run();
    return 0;
}

void ScriptedParvim::Run() {
    MSG msg;
    // m_ended is tested again after each message, and a posted EndSession wakes GetMessageW by its
    // own message. GetMessageW returns 0 for WM_QUIT and -1 for an error; both leave the loop.
    while (!m_ended && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (RunIfPostedCall(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (!m_ended) EndSession(kReasonUserDisconnected, StreamError{});  // told to quit
    int handle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared under the lock and announced, so a thread waiting in RunOnNetworkThread gives up
        // instead of sitting out its timeout, and no further call is accepted there.
        m_running = false;
        handle = m_handle;
        m_changed.notify_all();
    }
    Listener cb = CallbacksOf(handle);
    if (cb.threadEnded) cb.threadEnded(handle);
    // Comes last, once m_running keeps RunOnNetworkThread and Record from posting: calls still
    // queued would leak when the thread exits.
    DropPostedCalls();
}

void ScriptedParvim::EndSession(int reason, StreamError error) {
    // The first end wins, so disconnected is called once per session. m_ended is used without the
    // lock: Login resets it before the thread exists, and after that it is touched only on the
    // network thread.
    if (m_ended) return;
    m_ended = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = false;
        auto it = m_listeners.find(m_handle);
        if (it != m_listeners.end()) it->second.lastError = std::move(error);
    }
    Listener cb = CallbacksOf(m_handle);
    if (cb.disconnected) cb.disconnected(m_handle, reason);
}

bool ScriptedParvim::RunOnNetworkThread(const std::function<void()>& call) {
    DWORD tid;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_threadId == 0) return false;
        tid = m_threadId;
    }
    // Posting to itself and waiting would block the very loop that has to run the call.
    if (GetCurrentThreadId() == tid) {
        call();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Posted under the lock: the thread cannot leave its loop unnoticed between the check and the post.
    if (!m_running || !PostCall(tid, [this, call, done] {
            call();
            std::lock_guard<std::mutex> inner(m_mutex);
            *done = true;
            m_changed.notify_all();
        })) {
        return false;
    }
    // A session that ends first drops the call; then there is nothing to wait for.
    m_changed.wait_for(lock, std::chrono::milliseconds(kInjectWaitMs), [&] { return *done || !m_running; });
    // False after a timeout does not mean the call will not run: it is still queued and may run
    // later, which is why it holds its own copy of `call` and shares `done`.
    return *done;
}

ScriptedParvim::Listener ScriptedParvim::CallbacksOf(int handle) const {
    // Returns a copy, so that callbacks are called without the lock and may call back into this
    // object. An unknown handle gives an empty Listener.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(handle);
    return it == m_listeners.end() ? Listener{} : it->second;
}

}  // namespace parvim::testing
