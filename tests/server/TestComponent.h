#pragma once
// The company server's extension services for tests: one XEP-0114 component connection per service
// ("xqutils" serves xqutils.<domain>, ...) to the test prosody. Requests are IQs carrying an
// `xqExtension` element whose first child names the operation; each is answered from fixtures
// ((service, operation) → payload of the result's xqExtension, or an error element). The test can
// also push `xqEvent` messages, hold replies until it releases them, delay or drop them, and read
// every request received.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

class ComponentLink;

class TestComponent {
public:
    struct Request {
        std::string service, op, ns, type, id, from, stanza;
    };

    TestComponent(std::string domain, int port, std::string secret, std::string host = "127.0.0.1");
    ~TestComponent();

    // Connects one component per service and waits for every handshake; false with the reason. Again
    // after Stop, with the replies set so far.
    bool Start(const std::vector<std::string>& services, std::string* error = nullptr);
    void Stop();

    // {"services": [...], "replies": [{"service", "op", "result" | "error", "delayMs"?}]}; every
    // "${NAME}" in a payload is replaced by vars[NAME]. Replies add to (and override) those set so far.
    bool LoadFixtures(const std::string& file, const std::map<std::string, std::string>& vars,
                      std::string* error = nullptr);
    static std::vector<std::string> ServicesIn(const std::string& file);

    // The reply to (service, op): a result whose xqExtension holds `payload`, or an error stanza whose
    // <error> element is `errorElement`. Operations without a reply get feature-not-implemented.
    void SetReply(const std::string& service, const std::string& op, const std::string& payload);
    void SetErrorReply(const std::string& service, const std::string& op, const std::string& errorElement);
    // The payload of the result to (service, op), made from each request on the component thread; a
    // payload that is an <error> element makes the reply an error holding it.
    using Responder = std::function<std::string(const Request&)>;
    void SetResponder(const std::string& service, const std::string& op, Responder responder);
    // Replies to (service, op) wait until Release (which sends those waiting, oldest first).
    void Hold(const std::string& service, const std::string& op);
    void Release(const std::string& service, const std::string& op);
    // Sends the newest reply waiting for (service, op) alone, ahead of the older ones, which keep waiting.
    void ReleaseNewest(const std::string& service, const std::string& op);
    void Delay(const std::string& service, const std::string& op, int ms);
    // The next `count` requests (-1: all from now on) get no reply at all.
    void Drop(const std::string& service, const std::string& op, int count = -1);
    // Presence stanzas that reach a service (service, sender, stanza), on the component thread; without a
    // handler they are dropped.
    using PresenceHandler = std::function<void(const std::string&, const std::string&, const std::string&)>;
    void SetPresenceHandler(PresenceHandler handler);

    // Message stanzas addressed to a service's component, handed to its handler on the component thread
    // (which may answer with SendRaw); without a handler they are dropped.
    struct Message {
        std::string service, from, to, type, id, stanza;
    };
    using MessageHandler = std::function<void(const Message&)>;
    void SetMessageHandler(const std::string& service, MessageHandler handler);

    // A server push to `to`: <message><xqEvent xmlns=ns>event</xqEvent></message> from service.domain; with
    // `stamp` (UTC text) the time it happened, as <delay stamp=…/>.
    bool Push(const std::string& service, const std::string& to, const std::string& ns, const std::string& event,
              const std::string& stamp = std::string());
    bool SendRaw(const std::string& service, const std::string& stanza);
    // Bytes the server writes into the stream of the signed-in client `to` (a full JID) as they are, as a
    // broken or hostile server would: each part repeated `repeat` times, in order. Nothing checks them.
    // In a numbered part every "{n}" becomes the repetition's number, 1 to `repeat`.
    struct RawPart {
        std::string bytes;
        std::size_t repeat = 1;
        bool numbered = false;
    };
    bool SendToClientStream(const std::string& service, const std::string& to, const std::vector<RawPart>& parts);

    std::vector<Request> Received() const;
    bool WaitForReceived(std::size_t count, int timeoutMs) const;
    // Requests of (service, op) received so far, and a wait until there are `count` of them.
    std::size_t CountOf(const std::string& service, const std::string& op) const;
    bool WaitForCount(const std::string& service, const std::string& op, std::size_t count, int timeoutMs) const;
    std::string Domain() const { return m_domain; }

    // Component thread only.
    void OnIq(ComponentLink& link, const std::string& stanza, const std::string& type, const std::string& id,
              const std::string& from, const std::string& to, const std::string& ns, const std::string& op);
    void OnMessage(const Message& message);
    void OnLinkChanged();
    void OnPresence(ComponentLink& link, const std::string& from, const std::string& stanza);

private:
    struct Rule {
        std::string payload;
        bool error = false;
        bool hold = false;
        int delayMs = 0;
        int drop = 0;  // -1: all
        Responder responder;
    };
    struct Waiting {
        std::chrono::steady_clock::time_point due;  // max() while held
        std::string service, op, stanza;
    };
    using Key = std::pair<std::string, std::string>;

    void Run();
    // Queues work for the component thread.
    bool Post(std::function<void()> work);
    void Wake();
    void SendDue(bool all, const Key* released);

    std::string m_domain, m_host, m_secret;
    int m_port;
    std::map<std::string, std::unique_ptr<ComponentLink>> m_links;
    std::thread m_thread;
    int m_wakeFd = -1;
    bool m_stop = false;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<Key, Rule> m_rules;
    std::map<std::string, MessageHandler> m_messageHandlers;
    std::vector<std::function<void()>> m_work;
    std::vector<Request> m_received;
    PresenceHandler m_presenceHandler;
    std::vector<Waiting> m_waiting;  // component thread only
    int m_pushes = 0;
};

}  // namespace kxtest
