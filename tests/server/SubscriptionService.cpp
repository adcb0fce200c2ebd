/*
 * Keeps a table of who is online and who subscribed to whom, fed by the test component's
 * callbacks, and turns it into replies and forwarded stanzas. Once Install has hooked the
 * component, a presence updates the table and is copied to the other subscribed sessions, while
 * the two query operations read the table into `user` items. The tables and the counter are
 * guarded by one mutex, and a condition variable tells waiting tests of a change. Stanzas are
 * parsed before the lock is taken and sent after it is released.
 */
#include "tests/server/SubscriptionService.h"

#include <gloox/jid.h>
#include <gloox/tag.h>
#include <gloox/util.h>

#include <chrono>
#include <memory>

#include "tests/server/Fixtures.h"

namespace kxtest {
namespace {

// The request's operation element (the first child of its xqExtension).
const gloox::Tag* Operation(const gloox::Tag* iq) {
    // A null iq, a missing extension and an empty one all give null, so callers need one check.
    // The result points into the parsed tree and is valid only while the caller keeps that tree.
    const gloox::Tag* extension = iq ? iq->findChild("xqExtension") : nullptr;
    return extension && !extension->children().empty() ? extension->children().front() : nullptr;
}

}  // namespace

// Only a reference to the component is kept, so the component has to outlive this object.
SubscriptionService::SubscriptionService(TestComponent& component, std::string nsBase)
    : m_component(component), m_clientInfoNs(std::move(nsBase) + "/viz/client-info") {}

// The callbacks capture `this` and are not taken back here, so the object must live as long as the
// component can deliver to it. Fixtures loaded afterwards for the same operations would replace
// these responders.
void SubscriptionService::Install() {
    m_component.SetResponder(kService, "subscribe", [this](const auto& r) { return Answer(r, true); });
    m_component.SetResponder(kService, "getPresences", [this](const auto& r) { return Answer(r, false); });
    m_component.SetResponder(kService, "unSubscribe", [this](const auto& r) { return UnSubscribe(r); });
    // The component has one presence handler for all its services, hence the check of the service
    // name.
    m_component.SetPresenceHandler([this](const std::string& service, const std::string& from, const std::string& stanza) {
        if (service == kService) OnPresence(from, stanza);
    });
}

// Replaces the whole map: an account missing from the new one has no top contacts afterwards.
void SubscriptionService::SetTopContacts(const std::map<std::string, std::vector<std::string>>& contacts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_topContacts = contacts;
}

// The caller holds m_mutex, which is not recursive, so it must not be taken again here. A user
// with resources "pc" and "phone" gives two items in that order; an unknown or offline user gives
// an empty string.
std::string SubscriptionService::ItemsOf(const std::string& bareJid) const {
    std::string items;
    auto it = m_presences.find(bareJid);
    if (it == m_presences.end()) return items;
    for (const auto& [resource, r] : it->second) {
        items += "<user jid='" + XmlEscaped(bareJid + "/" + resource) + "' show='" + XmlEscaped(r.show) +
                 "'><xqExtension xmlns='" + XmlEscaped(m_clientInfoNs) + "'><tnType>" + XmlEscaped(r.clientType) +
                 "</tnType><tnVersion>" + XmlEscaped(r.clientVersion) + "</tnVersion></xqExtension></user>";
    }
    return items;
}

// Serves both operations: "subscribe" names its users in `jid` and records the requester,
// "getPresences" names them in `username` and records nothing. A request without an operation is
// answered with an empty element.
std::string SubscriptionService::Answer(const TestComponent::Request& request, bool subscribe) {
    const char* op = subscribe ? "subscribe" : "getPresences";
    std::unique_ptr<gloox::Tag> iq = ParseXml(request.stanza);
    const gloox::Tag* operation = Operation(iq.get());
    std::vector<std::string> users;
    if (operation) {
        const char* attribute = subscribe ? "jid" : "username";
        for (const gloox::Tag* user : operation->findChildren("user")) users.push_back(user->findAttribute(attribute));
        if (operation->findChild("topContacts")) {
            // This lock ends with its block, before the same mutex is taken again for the reply.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_topContacts.find(gloox::JID(request.from).username());
            if (it != m_topContacts.end()) users.insert(users.end(), it->second.begin(), it->second.end());
        }
    }
    std::string items;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& user : users) {
        // The tables are keyed by bare JID, so a resource in the request is cut off.
        const std::string bare = gloox::JID(user).bare();
        // The entry is created even for a user never seen online, so a subscription made before
        // his first presence works. Repeating it changes nothing, as the sessions are a set.
        if (subscribe) m_subscribers[bare].insert(request.from);
        items += ItemsOf(bare);
    }
    return "<" + std::string(op) + ">" + items + "</" + op + ">";
}

std::string SubscriptionService::UnSubscribe(const TestComponent::Request& request) {
    std::unique_ptr<gloox::Tag> iq = ParseXml(request.stanza);
    const gloox::Tag* operation = Operation(iq.get());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (operation) {
        // Removes the requesting session alone; other sessions of the same account stay
        // subscribed.
        for (const gloox::Tag* user : operation->findChildren("user"))
            m_subscribers[gloox::JID(user->findAttribute("jid")).bare()].erase(request.from);
    }
    return "<unSubscribe/>";
}

void SubscriptionService::OnPresence(const std::string& from, const std::string& stanza) {
    std::unique_ptr<gloox::Tag> presence = ParseXml(stanza);
    const gloox::JID sender(from);
    // A resource is the key of the inner table, so a presence from a bare JID or a server address
    // cannot be stored.
    if (!presence || sender.username().empty() || sender.resource().empty()) return;
    const std::string type = presence->findAttribute("type");
    if (!type.empty() && type != "unavailable") return;  // probes, subscriptions, errors

    // The outer element is rebuilt with new addresses below, so just the children are kept as
    // text.
    std::string children;
    for (const gloox::Tag* child : presence->children()) children += child->xml();
    std::vector<std::string> subscribers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& resources = m_presences[sender.bare()];
        if (type == "unavailable") {
            resources.erase(sender.resource());
            for (auto& [user, sessions] : m_subscribers) sessions.erase(from);  // the session is gone
        } else {
            // Starts from an empty record: a presence without client information clears what an
            // earlier one gave.
            Resource r;
            const gloox::Tag* show = presence->findChild("show");
            r.show = show && !show->cdata().empty() ? show->cdata() : "available";
            if (const gloox::Tag* extension = presence->findChild("xqExtension")) {
                if (const gloox::Tag* t = extension->findChild("tnType")) r.clientType = t->cdata();
                if (const gloox::Tag* v = extension->findChild("tnVersion")) r.clientVersion = v->cdata();
            }
            resources[sender.resource()] = r;
        }
        for (const auto& session : m_subscribers[sender.bare()]) {
            if (session != from) subscribers.push_back(session);  // prosody shows a session its own presence
        }
        // Counts one per recipient, before the sending: three subscribers with the sender among
        // them add 2.
        m_forwarded += static_cast<int>(subscribers.size());
        m_changed.notify_all();
    }
    for (const auto& to : subscribers) {
        // The check above lets through no type but "unavailable", so the literal is enough.
        const std::string copy = "<presence from='" + XmlEscaped(from) + "' to='" + XmlEscaped(to) + "'" +
                                 (type.empty() ? "" : " type='unavailable'") + ">" + children + "</presence>";
        m_component.SendToClientStream(kService, to, {TestComponent::RawPart{copy}});
    }
}

std::map<std::string, std::string> SubscriptionService::PresencesOf(const std::string& bareJid) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, std::string> shows;
    auto it = m_presences.find(bareJid);
    if (it != m_presences.end()) {
        for (const auto& [resource, r] : it->second) shows[resource] = r.show;
    }
    return shows;
}

// Tests a state, not an event: it returns at once if the resource already shows `show`, and
// waiting for "" succeeds for a resource never seen.
bool SubscriptionService::WaitForShow(const std::string& bareJid, const std::string& resource,
                                      const std::string& show, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::string now;  // offline
        auto user = m_presences.find(bareJid);
        if (user != m_presences.end()) {
            auto it = user->second.find(resource);
            if (it != user->second.end()) now = it->second.show;
        }
        return now == show;
    });
}

std::set<std::string> SubscriptionService::SubscribersOf(const std::string& bareJid) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_subscribers.find(bareJid);
    return it == m_subscribers.end() ? std::set<std::string>() : it->second;
}

int SubscriptionService::Forwarded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_forwarded;
}

}  // namespace kxtest
