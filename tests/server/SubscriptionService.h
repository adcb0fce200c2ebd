#pragma once
// The company server's subscription service ("xqsubscribe") for tests, on the test component.
//
// It learns every account's presence: prosody sends each presence an account broadcasts to the service,
// which stands in every roster with a "from" subscription (ProsodyOptions::presenceWatchers). It answers
// "subscribe" (users, chat rooms, top contacts) and "getPresences" with the presences it knows (one
// "user" item per online resource, with the client type and version of its presence), remembers each
// subscriber of a user, and passes every later presence of that user on to each subscribing session.
// A component may only speak for its own address, so the presence goes into the subscriber's stream
// through prosody/mod_kx_raw.lua, with the user's own address as its sender, as the company server
// delivers it. "unSubscribe" forgets the subscriber; a session that goes offline is forgotten too.
// Chat rooms have no members here; each account's top contacts come from the fixtures.
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/server/TestComponent.h"

namespace kxtest {

class SubscriptionService {
public:
    static constexpr const char* kService = "xqsubscribe";

    // `nsBase`: the start of the server's http namespaces (the client information's namespace follows it).
    SubscriptionService(TestComponent& component, std::string nsBase);

    // Takes over the component's subscribe, unSubscribe and getPresences replies and its presences.
    void Install();
    // Account (user part) → the bare JIDs of its top contacts.
    void SetTopContacts(const std::map<std::string, std::vector<std::string>>& contacts);

    // The show of each online resource of the user ("available", "away", "chat", "dnd", "xa").
    std::map<std::string, std::string> PresencesOf(const std::string& bareJid) const;
    // Waits (real time, bounded) until the resource shows `show` ("" for offline).
    bool WaitForShow(const std::string& bareJid, const std::string& resource, const std::string& show,
                     int timeoutMs = 15000) const;
    // The sessions (full JIDs) subscribed to the user.
    std::set<std::string> SubscribersOf(const std::string& bareJid) const;
    // Presences passed on to subscribers so far.
    int Forwarded() const;

private:
    struct Resource {
        std::string show, clientType, clientVersion, stanza;
    };

    std::string Answer(const TestComponent::Request& request, bool subscribe);
    std::string UnSubscribe(const TestComponent::Request& request);
    void OnPresence(const std::string& from, const std::string& stanza);
    // <user jid='bare/resource' show='…'> items for every online resource of the user. Locked.
    std::string ItemsOf(const std::string& bareJid) const;

    TestComponent& m_component;
    std::string m_clientInfoNs;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::map<std::string, Resource>> m_presences;  // bare → resource → presence
    std::map<std::string, std::set<std::string>> m_subscribers;          // bare → full JIDs
    std::map<std::string, std::vector<std::string>> m_topContacts;       // account → bare JIDs
    int m_forwarded = 0;
};

}  // namespace kxtest
