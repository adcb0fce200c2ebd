#pragma once
// A stand-in for the XMPP library in which the test plays the server. It records every text the code
// sends and lets the test inject what a server would send: connections, disconnections with a reason
// and a stream error, IQ replies, messages, presences and IQ requests of other clients.
//
// Like the real library it runs one network thread per sign-in, with a message loop (so a dispatcher
// can register it), and makes every callback on that thread. Inject* run their callback there and
// return once it has run; they return false when no session is running.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/parvim/Parvim.h"
#include "platform/win32/Thread.h"

namespace parvim::testing {

// What the stream-error getters report after an injected disconnection.
struct InjectedStreamError {
    int code = kStreamErrorNone;
    std::string text, textEn, textTw, appCondition;
};

class ScriptedParvim : public IParvim {
public:
    enum class Kind { Presence, Xml, Iq, Chat };
    struct Sent {
        Kind kind;
        std::string text;  // the stanza, or the body of a chat message
        int id = 0;        // SendIq's number
        std::string to;    // chat messages only
        bool onNetworkThread = false;
    };
    struct LoginRecord {
        int handle;
        std::string jid, host, password;
        int port;
    };
    using StreamError = InjectedStreamError;
    // What the network thread does right after it started.
    enum class LoginOutcome {
        Connect,  // report connected with the JID asked for (the default)
        Fail,     // report the failure reason set with SetLoginFailure and end
        Wait,     // nothing until the test injects it
    };

    ScriptedParvim() = default;
    // Ends a running session (its callbacks still run).
    ~ScriptedParvim() override;

    void SetLoginOutcome(LoginOutcome outcome) { m_outcome = outcome; }
    void SetLoginFailure(int reason, StreamError error = {}) {
        m_outcome = LoginOutcome::Fail;
        m_failReason = reason;
        m_failError = std::move(error);
    }

    bool InjectConnected(const std::string& boundJid);
    // Reports the end of the session with `reason`; its stream error is readable from then on, and the
    // network thread ends (thread-ended runs) before this returns.
    bool InjectDisconnected(int reason, StreamError error = {});
    bool InjectIqResult(int id, const std::string& reply);
    bool InjectMessage(const std::string& stanza, const std::string& from = std::string());
    bool InjectPresence(const std::string& jid, const std::string& resource, unsigned char code,
                        const std::string& stanza);
    // As the library does: only a registered namespace is delivered, to the get or the set callback. The
    // handled byte the listener left, or -1 when nothing was delivered. An unhandled request is answered
    // with service-unavailable, which is recorded as a sent Xml text.
    int InjectIqRequest(const std::string& ns, const std::string& stanza, bool set);

    // The next SendIq whose text contains `match` is answered with `reply` through the IQ-result callback
    // (after the send returned). Scripts are used once each, oldest first.
    void ScriptIqReply(const std::string& match, const std::string& reply);

    std::vector<Sent> SentTexts() const;
    // Waits (bounded, real time) until `count` texts have been sent in all.
    bool WaitForSent(std::size_t count, DWORD timeoutMs = 10000) const;
    void ClearSent();
    std::vector<LoginRecord> Logins() const;
    int LogoutCount() const;
    bool IsRunning() const;
    DWORD NetworkThreadId() const;
    std::set<std::string> Namespaces(int handle) const;
    bool HasListener(int handle) const;

    // IParvim
    int InitListener(int handle) override;
    int ReleaseListener(int handle) override;
    int RegFriendListListener(int handle, PresenceCallback others, PresenceCallback ownResources) override;
    int RegIqRequestListener(int handle, IqResultCallback result, IqRequestCallback getRequest,
                             IqRequestCallback setRequest) override;
    int RegLoginListener(int handle, ConnectedCallback connected, DisconnectedCallback disconnected,
                         StreamEventCallback streamEvent, ThreadCallback threadStarted,
                         ThreadCallback threadEnded) override;
    int RegSessionListener(int handle, MessageCallback message) override;
    int RegIqRequest(int handle, const char* ns) override;
    int Login(int handle, const char* fullJid, const char* host, const char* password, int port) override;
    int Logout(int handle) override;
    int SendPresence(int handle, const char* stanza) override;
    int SendXml(int handle, const char* stanza) override;
    int SendIq(int handle, const char* stanza, int id) override;
    void SendMessageSession(int handle, const char* to, const char* body, const char* subject, const char* thread,
                            const char* xmlLang) override;
    void CloseMessageSession(int handle, const char* to) override;
    int CloseAllMessageSession(int handle) override;
    int GetStreamError(int handle) override;
    int GetStreamErrorText(int handle, char* buffer, int size) override;
    int GetStreamErrorTextEn(int handle, char* buffer, int size) override;
    int GetStreamErrorTextTw(int handle, char* buffer, int size) override;
    int GetStreamErrorAppCondition(int handle, char* buffer, int size) override;

private:
    struct Listener : ListenerCallbacks {
        std::set<std::string> namespaces;
        std::set<std::string> chatPeers;
        StreamError lastError;
    };

    static DWORD ThreadMain(LPVOID self);
    void Run();
    // Runs `call` on the network thread and waits for it; false when no session runs.
    bool RunOnNetworkThread(const std::function<void()>& call);
    // Network thread: the end of the session.
    void EndSession(int reason, StreamError error);
    Listener CallbacksOf(int handle) const;
    int Record(int handle, Kind kind, const char* stanza, int id, bool presenceOnly);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;  // sends, finished calls, the end of a session
    std::map<int, Listener> m_listeners;
    std::vector<Sent> m_sent;
    std::vector<LoginRecord> m_logins;
    std::deque<std::pair<std::string, std::string>> m_scripts;
    int m_logouts = 0;
    LoginOutcome m_outcome = LoginOutcome::Connect;
    int m_failReason = kReasonAuthenticationFailed;
    StreamError m_failError;

    // the running session (one at a time)
    int m_handle = 0;
    std::string m_jid;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    bool m_running = false;    // from Login until the network thread leaves its loop
    bool m_connected = false;
    bool m_ended = false;      // network thread only
};

}  // namespace parvim::testing
