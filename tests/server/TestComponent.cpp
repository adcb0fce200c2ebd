/*
 * Plays several server components at once: each service has its own gloox link, and one thread
 * polls all the sockets and answers requests by rules keyed by service and operation. Incoming
 * tags go from handleTag to OnIq, OnPresence or OnMessage on that thread. Other threads change the
 * rules under m_mutex, wait on m_changed for recorded requests, and send through Post, which
 * queues work and wakes the loop. The links are created before the thread starts and destroyed
 * after it is joined; the waiting replies belong to the thread alone, so neither has a lock.
 */
#include "tests/server/TestComponent.h"

#include <gloox/base64.h>
#include <gloox/component.h>
#include <gloox/connectionlistener.h>
#include <gloox/connectiontcpclient.h>
#include <gloox/tag.h>
#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "tests/server/Fixtures.h"

namespace kxtest {
namespace {

// A bound only: the handshakes end in milliseconds, but a prosody starved of processor time (16 server
// starts at once beside a sanitizer suite) answers them seconds late.
constexpr int kComponentStartTimeoutMs = 60000;

// Works in one pass, so the ampersands it writes are not escaped again. The quotes are covered
// because the results also go into quoted attributes.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

// One component connection: a gloox component that hands every IQ to the TestComponent.
class ComponentLink : public gloox::Component, public gloox::ConnectionListener {
public:
    // The base class is initialised before the members, so the address is built from the
    // parameters, not from m_owner and m_service. Service "xqsubscribe" in domain "localhost"
    // becomes "xqsubscribe.localhost".
    ComponentLink(TestComponent& owner, std::string service, const std::string& host, int port,
                  const std::string& secret)
        : gloox::Component(gloox::XMLNS_COMPONENT_ACCEPT, host, service + "." + owner.Domain(), secret, port),
          m_owner(owner),
          m_service(std::move(service)) {
        setTls(gloox::TLSDisabled);  // XEP-0114 on loopback
        registerConnectionListener(this);
    }
    ~ComponentLink() override { removeConnectionListener(this); }

    const std::string& Service() const { return m_service; }
    std::string Jid() const { return m_service + "." + m_owner.Domain(); }
    // -1 when the connection is not a plain TCP one; the poll loop leaves out links with a
    // negative socket.
    int Socket() const {
        auto* tcp = dynamic_cast<gloox::ConnectionTCPClient*>(connectionImpl());
        return tcp ? tcp->socket() : -1;
    }
    bool Up() const { return m_up; }
    bool Down() const { return m_down; }
    int Reason() const { return m_reason; }
    const std::string& StreamError() const { return m_streamError; }
    // Runs on the component thread; calls from other threads get here through Post.
    void SendText(const std::string& xml) { gloox::ClientBase::send(xml); }

    // Stanzas are taken over only once the link is up. Before that, and for other tags at any
    // time, gloox has to see them, as the handshake and stream errors are its work.
    void handleTag(gloox::Tag* tag) override {
        if (tag && m_up && tag->name() == "iq") {
            const std::string& type = tag->findAttribute("type");
            if (type == "get" || type == "set") {
                const gloox::Tag* ext = tag->findChild("xqExtension");
                // The operation is the name of the extension's first child. Without an extension
                // or a child it is an empty string, and the request is still recorded and
                // answered.
                const gloox::TagList& inner = ext ? ext->children() : gloox::TagList();
                m_owner.OnIq(*this, tag->xml(), type, tag->findAttribute("id"), tag->findAttribute("from"),
                             tag->findAttribute("to"), ext ? ext->xmlns() : std::string(),
                             inner.empty() ? std::string() : inner.front()->name());
            }
            return;  // results and errors addressed to the component are not expected
        }
        if (tag && m_up && tag->name() == "presence") {
            m_owner.OnPresence(*this, tag->findAttribute("from"), tag->xml());
            return;
        }
        if (tag && m_up && tag->name() == "message") {
            m_owner.OnMessage(TestComponent::Message{m_service, tag->findAttribute("from"), tag->findAttribute("to"),
                                                     tag->findAttribute("type"), tag->findAttribute("id"), tag->xml()});
            return;
        }
        gloox::Component::handleTag(tag);
    }
    void onConnect() override {
        // Answers go out at once: small writes held back for the server's delayed acknowledgement
        // would stall every burst of replies by tens of milliseconds.
        const int one = 1;
        if (Socket() >= 0) ::setsockopt(Socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Set before the notice, because the wait in Start reads it when woken.
        m_up = true;
        m_owner.OnLinkChanged();
    }
    void onDisconnect(gloox::ConnectionError e) override {
        // which stream error the server sent, read once the owner hears of the change
        if (e == gloox::ConnStreamError)
            m_streamError = std::to_string(streamError()) + (streamErrorText().empty() ? "" : " " + streamErrorText());
        m_up = false;
        m_down = true;
        m_reason = e;
        m_owner.OnLinkChanged();
    }
    bool onTLSConnect(const gloox::CertInfo&) override { return false; }

private:
    TestComponent& m_owner;
    std::string m_service;
    // Atomic because the component thread writes these while the thread in Start reads them.
    std::atomic<bool> m_up{false};
    std::atomic<bool> m_down{false};
    std::atomic<int> m_reason{0};
    std::string m_streamError;
};

TestComponent::TestComponent(std::string domain, int port, std::string secret, std::string host)
    : m_domain(std::move(domain)), m_host(std::move(host)), m_secret(std::move(secret)), m_port(port) {}

TestComponent::~TestComponent() { Stop(); }

// Returns true only when every link has finished its handshake. On failure everything is stopped
// again, so the caller has nothing to clean up.
bool TestComponent::Start(const std::vector<std::string>& services, std::string* error) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;  // started again after a Stop
    }
    // Non-blocking because Run reads it in every round, also when a socket ended the poll; a
    // blocking read would then hang the loop.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (const auto& service : services) {
        auto link = std::make_unique<ComponentLink>(*this, service, m_host, m_port, m_secret);
        link->connect(false);  // TCP now; the handshake completes on the component thread
        m_links.emplace(service, std::move(link));
    }
    // Started after the last link is in the map, which Run walks without a lock.
    m_thread = std::thread(&TestComponent::Run, this);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ends when all links are up, or when the first one that is not up, in map order, has gone
    // down.
    bool settled = m_changed.wait_for(lock, std::chrono::milliseconds(kComponentStartTimeoutMs), [&] {
        for (auto& [s, link] : m_links) {
            if (!link->Up()) return link->Down();  // a failed link settles the wait too
        }
        return true;
    });
    // `settled` tells a refused link, which has a reason to report, from one that was still
    // pending at the timeout.
    for (auto& [s, link] : m_links) {
        if (!link->Up()) {
            if (error) {
                *error = "component " + link->Jid() + " did not connect" +
                         (settled ? " (gloox reason " + std::to_string(link->Reason()) +
                                        (link->StreamError().empty() ? "" : ", stream error " + link->StreamError()) + ")"
                                  : " in time");
            }
            // Stop takes the same mutex, and the thread it joins needs it as well, so holding it
            // here would deadlock.
            lock.unlock();
            Stop();
            return false;
        }
    }
    return true;
}

// The flag is set before the wake so that the woken loop sees it. Links and descriptor are touched
// only after the join, when no other thread polls them. A second call finds nothing to do. It must
// not be called from a handler or responder, since the component thread would then join itself.
void TestComponent::Stop() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        Wake();
        m_thread.join();
    }
    for (auto& [s, link] : m_links) link->disconnect();
    m_links.clear();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_wakeFd = -1;
}

// Turns each entry of "replies" into a rule, with `vars` substituted in its payload. A later entry
// for the same service and operation replaces the payload, but without its own "delayMs" it keeps
// the delay already set.
bool TestComponent::LoadFixtures(const std::string& file, const std::map<std::string, std::string>& vars,
                                 std::string* error) {
    Json::Value root;
    if (!ReadJson(file, root, error)) return false;
    for (const auto& r : root["replies"]) {
        std::string service = r["service"].asString();
        std::string op = r["op"].asString();
        if (r.isMember("error")) {
            SetErrorReply(service, op, Substitute(r["error"].asString(), vars));
        } else {
            SetReply(service, op, Substitute(r["result"].asString(), vars));
        }
        if (r.isMember("delayMs")) Delay(service, op, r["delayMs"].asInt());
    }
    return true;
}

// A file that cannot be read gives an empty list, without a reason.
std::vector<std::string> TestComponent::ServicesIn(const std::string& file) {
    Json::Value root;
    std::vector<std::string> services;
    if (ReadJson(file, root, nullptr)) {
        for (const auto& s : root["services"]) services.push_back(s.asString());
    }
    return services;
}

// Clears the responder, which OnIq would otherwise prefer to the payload. Hold, delay and drop
// settings of the rule stay as they are.
void TestComponent::SetReply(const std::string& service, const std::string& op, const std::string& payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Rule& r = m_rules[{service, op}];
    r.payload = payload;
    r.error = false;
    r.responder = nullptr;
}

// `errorElement` is the whole error element as XML, put into the reply as it stands.
void TestComponent::SetErrorReply(const std::string& service, const std::string& op,
                                  const std::string& errorElement) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Rule& r = m_rules[{service, op}];
    r.payload = errorElement;
    r.error = true;
    r.responder = nullptr;
}

// The fixed payload is cleared because the responder's return value takes its place for each
// request, and also decides between result and error.
void TestComponent::SetResponder(const std::string& service, const std::string& op, Responder responder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Rule& r = m_rules[{service, op}];
    r.payload.clear();
    r.error = false;
    r.responder = std::move(responder);
}

// Holding alone does not make an operation known: without a payload or responder its requests are
// still refused at once.
void TestComponent::Hold(const std::string& service, const std::string& op) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules[{service, op}].hold = true;
}

// The flag is cleared first, so requests handled from then on are no longer held; the replies
// already waiting are sent on the component thread in their order of arrival. Delayed replies of
// the same operation go out with them, even before they are due.
void TestComponent::Release(const std::string& service, const std::string& op) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rules[{service, op}].hold = false;
    }
    Key key{service, op};
    // The pointer refers to the lambda's own copy of the key, which lives as long as the work
    // does.
    Post([this, key] { SendDue(false, &key); });
}

// Sends the latest waiting reply and leaves the hold in place, so a test can have requests
// answered in reverse order.
void TestComponent::ReleaseNewest(const std::string& service, const std::string& op) {
    Post([this, service, op] {
        for (auto it = m_waiting.rbegin(); it != m_waiting.rend(); ++it) {
            if (it->service != service || it->op != op) continue;
            auto link = m_links.find(service);
            if (link != m_links.end()) link->second->SendText(it->stanza);
            // A reverse iterator's base() is one element further on: with a, b, c waiting and `it`
            // at b, it.base() is c and std::next(it).base() is b. The loop must end here, as the
            // erase invalidates its iterators.
            m_waiting.erase(std::next(it).base());
            return;
        }
    });
}

// Applies to requests that arrive later; a reply already waiting keeps its time. Zero or less
// means at once.
void TestComponent::Delay(const std::string& service, const std::string& op, int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules[{service, op}].delayMs = ms;
}

// With a count of 2 the next two requests get no reply and the third is answered. A negative count
// is not used up, so it drops requests until it is set anew.
void TestComponent::Drop(const std::string& service, const std::string& op, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules[{service, op}].drop = count;
}

void TestComponent::SetPresenceHandler(PresenceHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_presenceHandler = std::move(handler);
}

void TestComponent::OnPresence(ComponentLink& link, const std::string& from, const std::string& stanza) {
    PresenceHandler handler;
    {
        // The handler is copied under the lock and called without it, because it may call methods
        // of this class that take the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_presenceHandler;
    }
    if (handler) handler(link.Service(), from, stanza);
}

void TestComponent::SetMessageHandler(const std::string& service, MessageHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messageHandlers[service] = std::move(handler);
}

void TestComponent::OnMessage(const Message& message) {
    MessageHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Messages to a service without a handler are dropped.
        auto it = m_messageHandlers.find(message.service);
        if (it != m_messageHandlers.end()) handler = it->second;
    }
    if (handler) handler(message);
}

// `event` is XML and goes in as it stands, while the other texts are escaped. The counter is
// shared by all services, so two pushes never carry the same id. An empty `stamp` leaves out the
// delay element.
bool TestComponent::Push(const std::string& service, const std::string& to, const std::string& ns,
                         const std::string& event, const std::string& stamp) {
    int n;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        n = ++m_pushes;
    }
    std::string stanza = "<message to='" + Escape(to) + "' from='" + Escape(service + "." + m_domain) +
                         "' id='push-" + std::to_string(n) + "'><xqEvent xmlns='" + Escape(ns) + "'>" + event +
                         "</xqEvent>" +
                         (stamp.empty() ? std::string()
                                        : "<delay xmlns='urn:xmpp:delay' stamp='" + Escape(stamp) + "'/>") +
                         "</message>";
    return SendRaw(service, stanza);
}

// True means that the stanza was queued, not that it was sent; an unknown service or a stopped
// component gives false.
bool TestComponent::SendRaw(const std::string& service, const std::string& stanza) {
    auto it = m_links.find(service);
    if (it == m_links.end()) return false;
    ComponentLink* link = it->second.get();
    return Post([link, stanza] { link->SendText(stanza); });
}

bool TestComponent::SendToClientStream(const std::string& service, const std::string& to,
                                       const std::vector<RawPart>& parts) {
    // carried to the server's test module (tests/server/prosody/mod_kx_raw.lua), which writes the bytes
    std::string carrier = "<message to='" + Escape(to) + "' from='" + Escape(service + "." + m_domain) +
                          "'><kx-raw xmlns='urn:kx:test:raw'>";
    // Base64 lets a part hold any bytes, even broken XML, while the carrier itself stays a
    // well-formed stanza.
    for (const auto& part : parts) {
        carrier += "<part repeat='" + std::to_string(part.repeat) + (part.numbered ? "' numbered='1'>" : "'>") +
                   gloox::Base64::encode64(part.bytes) + "</part>";
    }
    return SendRaw(service, carrier + "</kx-raw></message>");
}

std::vector<TestComponent::Request> TestComponent::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// Requests are recorded before they are answered, so held and dropped ones count too.
bool TestComponent::WaitForReceived(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= count; });
}

namespace {
// Called with m_received, so the caller holds m_mutex.
std::size_t Matching(const std::vector<TestComponent::Request>& received, const std::string& service, const std::string& op) {
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(), [&](const TestComponent::Request& r) {
        return r.service == service && r.op == op;
    }));
}
}  // namespace

std::size_t TestComponent::CountOf(const std::string& service, const std::string& op) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Matching(m_received, service, op);
}

// Requests that came before the call count as well: a test waiting for one more has to ask for the
// earlier count plus one.
bool TestComponent::WaitForCount(const std::string& service, const std::string& op, std::size_t count,
                                 int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return Matching(m_received, service, op) >= count; });
}

// The links change their flags without the mutex. Taking it here keeps the notice from falling
// between a waiter's look at the flags and its going to sleep, where it would be lost.
void TestComponent::OnLinkChanged() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

// Records the request, picks the rule, builds the reply and either sends it or puts it among the
// waiting ones. Runs on the component thread, so a slow responder holds up every service.
void TestComponent::OnIq(ComponentLink& link, const std::string& stanza, const std::string& type,
                         const std::string& id, const std::string& from, const std::string& to, const std::string& ns,
                         const std::string& op) {
    Rule rule;
    bool known;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(Request{link.Service(), op, ns, type, id, from, stanza});
        m_changed.notify_all();
        auto it = m_rules.find({link.Service(), op});
        // A rule with nothing but a hold or a delay does not count as known, and its requests get
        // the "feature-not-implemented" error without waiting.
        known = it != m_rules.end() &&
                (!it->second.payload.empty() || it->second.drop != 0 || it->second.responder);
        if (known) {
            if (it->second.drop != 0) {
                if (it->second.drop > 0) --it->second.drop;
                return;
            }
            // Copied so that the responder and the building of the reply need no lock.
            rule = it->second;
        }
    }
    if (rule.responder) {
        // Called without the mutex, so a responder may use the component. A return value that
        // begins with "<error" turns the reply into an error.
        rule.payload = rule.responder(Request{link.Service(), op, ns, type, id, from, stanza});
        rule.error = rule.payload.rfind("<error", 0) == 0;
    }
    // The addresses are swapped and the id is kept, since the client matches the reply by them. A
    // request without `to` is answered from the link's own address.
    std::string head = "<iq type='" + std::string(known && !rule.error ? "result" : "error") + "' id='" +
                       Escape(id) + "' to='" + Escape(from) + "' from='" + Escape(to.empty() ? link.Jid() : to) +
                       "'>";
    std::string reply;
    if (!known) {
        reply = head +
                "<error type='cancel'><feature-not-implemented xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                "</error></iq>";
    } else if (rule.error) {
        reply = head + rule.payload + "</iq>";
    } else {
        reply = head + "<xqExtension xmlns='" + Escape(ns) + "'>" + rule.payload + "</xqExtension></iq>";
    }
    if (!rule.hold && rule.delayMs <= 0) {
        link.SendText(reply);
        return;
    }
    // A hold outranks a delay: its due time is the largest there is, which the clock does not
    // reach, so the reply waits for a release.
    auto due = rule.hold ? std::chrono::steady_clock::time_point::max()
                         : std::chrono::steady_clock::now() + std::chrono::milliseconds(rule.delayMs);
    m_waiting.push_back(Waiting{due, link.Service(), op, reply});
}

// Sends what is due, what matches `released`, or everything with `all`, oldest first. A reply
// whose service has no link stays in the list.
void TestComponent::SendDue(bool all, const Key* released) {
    auto now = std::chrono::steady_clock::now();
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        bool go = all || it->due <= now || (released && it->service == released->first && it->op == released->second);
        auto link = m_links.find(it->service);
        if (go && link != m_links.end()) {
            link->second->SendText(it->stanza);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
}

bool TestComponent::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a running loop the work would never be done, so it is refused.
        if (m_stop || !m_thread.joinable()) return false;
        m_work.push_back(std::move(work));
    }
    // Comes after the push, so that the woken loop finds the work; it may be sleeping without a
    // time limit.
    Wake();
    return true;
}

// The eventfd adds up what is written, so several wakes before one read become one. Nothing is
// lost by that, as the loop takes the whole queue each time.
void TestComponent::Wake() {
    if (m_wakeFd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void TestComponent::Run() {
    std::vector<pollfd> fds;
    std::vector<ComponentLink*> owners;
    for (;;) {
        // Slot 0 is the wake descriptor with a null owner, so the two vectors share their indexes
        // and the links begin at 1. Both are rebuilt in each round because a link's socket can go
        // away.
        fds.assign(1, pollfd{m_wakeFd, POLLIN, 0});
        owners.assign(1, nullptr);
        for (auto& [s, link] : m_links) {
            if (link->Socket() < 0) continue;
            fds.push_back(pollfd{link->Socket(), POLLIN, 0});
            owners.push_back(link.get());
        }
        // -1 lets poll sleep until a descriptor is ready. Held replies are passed over below, as
        // they have no time to wake for.
        int timeoutMs = -1;
        auto now = std::chrono::steady_clock::now();
        for (const auto& w : m_waiting) {
            if (w.due == std::chrono::steady_clock::time_point::max()) continue;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.due - now).count();
            // The cast cuts off fractions, so one is added to avoid waking too early: 2.7 ms left
            // become 2, and poll waits 3.
            int bounded = ms <= 0 ? 0 : static_cast<int>(ms + 1);
            if (timeoutMs < 0 || bounded < timeoutMs) timeoutMs = bounded;
        }
        ::poll(fds.data(), fds.size(), timeoutMs);
        std::uint64_t drained;
        // Resets the counter, or the next poll would return at once. With nothing written it fails
        // immediately, which is fine.
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &drained, sizeof drained);
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) return;
            // Taken out under the lock and run without it, since the work may itself post more or
            // take the mutex.
            work.swap(m_work);
        }
        for (auto& w : work) w();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            // Any event counts, errors and hang-ups included, so that gloox reads the socket and
            // notices a closed connection. The timeout of 0 keeps one link from holding up the
            // others.
            if (fds[i].revents) owners[i]->recv(0);
        }
        // Comes last, so replies that fell due during this round go out before the next sleep.
        SendDue(false, nullptr);
    }
}

}  // namespace kxtest
