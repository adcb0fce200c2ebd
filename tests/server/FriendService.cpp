/*
 * Plays the friend service behind a test component: Install registers a responder for each
 * operation, and each responder builds its answer from the request's stanza and sender. A friend
 * request is a record that Apply sets to "applying" and Answer moves to "accept" or "refuse";
 * accepting also links both users as friends. Both methods push events to the two sides, while the
 * list queries only read. The mutex guards the records and the friend sets, and is released before
 * callbacks and pushes.
 */
#include "tests/server/FriendService.h"

#include <gloox/jid.h>
#include <gloox/tag.h>

#include <memory>

#include "tests/server/Fixtures.h"

namespace kxtest {
namespace {

// The request's operation element (the first child of its xqExtension).
const gloox::Tag* Operation(const gloox::Tag* iq) {
    // The operation is taken by position, not by name, so one helper serves every responder here.
    // The result points into `iq`, which must outlive it.
    const gloox::Tag* extension = iq ? iq->findChild("xqExtension") : nullptr;
    return extension && !extension->children().empty() ? extension->children().front() : nullptr;
}

// The JIDs of the operation's "user" children.
std::vector<std::string> UsersOf(const TestComponent::Request& request) {
    // A stanza that does not parse, or has no operation, yields an empty list, so Apply and Answer
    // then change nothing and return an empty element.
    std::vector<std::string> users;
    std::unique_ptr<gloox::Tag> iq = ParseXml(request.stanza);
    if (const gloox::Tag* operation = Operation(iq.get()))
        for (const gloox::Tag* user : operation->findChildren("user")) users.push_back(BareJid(user->findAttribute("jid")));
    return users;
}

}  // namespace

FriendService::FriendService(TestComponent& component, std::string domain, std::map<std::string, std::string> accounts)
    : m_component(component), m_domain(std::move(domain)), m_accounts(std::move(accounts)) {}

// The responders capture `this`, so this object must live as long as the component may call them.
void FriendService::Install() {
    m_component.SetResponder(kService, "apply", [this](const auto& r) { return Apply(r); });
    m_component.SetResponder(kService, "acceptApply", [this](const auto& r) { return Answer(r, true); });
    m_component.SetResponder(kService, "refuseApply", [this](const auto& r) { return Answer(r, false); });
    m_component.SetResponder(kService, "getApplyList", [this](const auto& r) { return ApplyList(r); });
    m_component.SetResponder(kService, "getFriends", [this](const auto& r) { return Friends(r); });
    m_component.SetResponder(kService, "pullNotification",
                             [](const auto&) { return std::string("<pullNotification><notifications/></pullNotification>"); });
    m_component.SetResponder("xqutils", "getUsersWithAuthKey", [this](const auto& r) { return UserWithKey(r); });
}

// Returns a copy made under the lock, so the caller can walk it while other requests change the
// friendships.
std::set<std::string> FriendService::FriendsOf(const std::string& bareJid) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_friends.find(bareJid);
    return it == m_friends.end() ? std::set<std::string>() : it->second;
}

// Empty when `from` never asked `to`. The direction matters: a request from A to B is not found as
// one from B to A.
std::string FriendService::RequestState(const std::string& from, const std::string& to) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Request& r : m_requests)
        if (r.from == from && r.to == to) return r.status;
    return std::string();
}

void FriendService::PushEvent(const std::string& to, const std::string& event, const std::string& user) {
    // stamped with the time it happened, as the company's service does
    m_component.Push(kService, to, kNs, "<" + event + "><user" + XmlAttribute("jid", user) + "/></" + event + ">",
                     UtcText(NowMs()));
}

// Each user named in the stanza is handled on its own, with one record per pair of asker and
// target. Asking again, even after a refusal, reopens the existing record with a new time instead
// of adding a second one.
std::string FriendService::Apply(const TestComponent::Request& request) {
    const std::string asker = BareJid(request.from);
    std::string users;
    for (const std::string& to : UsersOf(request)) {
        {
            // The lock ends with this block, before the callback and the pushes run; a callback
            // that calls RequestState or FriendsOf would otherwise deadlock on the same mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            bool found = false;
            for (Request& r : m_requests)
                if (r.from == asker && r.to == to) {
                    r.status = "applying";
                    r.time = UtcText(NowMs());
                    found = true;
                }
            if (!found) m_requests.push_back({asker, to, "applying", UtcText(NowMs())});
        }
        if (m_requestChanged) m_requestChanged(asker, to, "applying");
        users += "<user" + XmlAttribute("jid", to) + " isDone='true'/>";
        PushEvent(to, "apply", asker);
        // the asking session hears at once
        PushEvent(request.from, "doApply", to);
    }
    return "<apply>" + users + "</apply>";
}

// The roles are reversed here: the sender is the one who was asked, and the stanza's users are the
// askers, so records are searched with `to` equal to the sender.
std::string FriendService::Answer(const TestComponent::Request& request, bool accept) {
    const std::string me = BareJid(request.from);
    for (const std::string& asker : UsersOf(request)) {
        bool asked = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only a request still "applying" can be answered, so a repeated answer finds nothing
            // and cannot turn an earlier refusal into a friendship.
            for (Request& r : m_requests)
                if (r.from == asker && r.to == me && r.status == "applying") {
                    r.status = accept ? "accept" : "refuse";
                    r.time = UtcText(NowMs());
                    asked = true;
                }
            if (asked && accept) {
                // Friendship is stored in both directions, because FriendsOf looks up one side
                // only; the sets absorb duplicates.
                m_friends[asker].insert(me);
                m_friends[me].insert(asker);
            }
        }
        // Without an open request there is no callback and no event, though the sender still gets
        // the usual answer element.
        if (!asked) continue;
        if (m_requestChanged) m_requestChanged(asker, me, accept ? "accept" : "refuse");
        PushEvent(asker, accept ? "acceptApply" : "refuseApply", me);
        PushEvent(request.from, accept ? "doAcceptApply" : "doRefuseApply", asker);
    }
    return accept ? "<acceptApply/>" : "<refuseApply/>";
}

std::string FriendService::ApplyList(const TestComponent::Request& request) const {
    const std::string me = BareJid(request.from);
    std::string items;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Answered requests are listed too, with their status, in the order in which each pair first
    // asked.
    for (const Request& r : m_requests)
        if (r.to == me)
            items += "<friendApply" + XmlAttribute("from", r.from) + XmlAttribute("applyStatus", r.status) +
                     " isChecked='false'" + XmlAttribute("modificationTime", r.time) + "/>";
    return "<getApplyList>" + items + "</getApplyList>";
}

std::string FriendService::Friends(const TestComponent::Request& request) const {
    std::string items;
    // FriendsOf takes the mutex itself, so it must not be held here.
    for (const std::string& jid : FriendsOf(BareJid(request.from))) items += "<friend" + XmlAttribute("jid", jid) + "/>";
    return "<getFriends><items>" + items + "</items></getFriends>";
}

std::string FriendService::UserWithKey(const TestComponent::Request& request) const {
    std::unique_ptr<gloox::Tag> iq = ParseXml(request.stanza);
    const gloox::Tag* operation = Operation(iq.get());
    const gloox::Tag* user = operation ? operation->findChild("user") : nullptr;
    const std::string key = user ? user->findAttribute("key") : std::string();
    auto it = m_accounts.find(key);
    // An unknown key is echoed in a user element without a userId; that missing child is what
    // tells it from a match, where the key itself is returned as the userId.
    if (it == m_accounts.end()) return "<getUsersWithAuthKey><user" + XmlAttribute("key", key) + "/></getUsersWithAuthKey>";
    return "<getUsersWithAuthKey><user" + XmlAttribute("key", key) + "><userId>" + XmlEscaped(it->first) + "</userId><name>" +
           XmlEscaped(it->second) + "</name><userStatus>active</userStatus></user></getUsersWithAuthKey>";
}

}  // namespace kxtest
