#pragma once
// The company server's friend service ("xqprivatecontact") and the user look-up by key of the utilities
// service ("getUsersWithAuthKey" of "xqutils") for tests, on the test component.
//
// "apply" records a request from the asker to each user named, answers it done, and pushes "apply" (the
// asker) to the user and "doApply" (the user) to the asker; "acceptApply" makes both friends and pushes
// "acceptApply" to the one who asked and "doAcceptApply" to the one who accepted; "refuseApply" the same
// with the refuse events. "getApplyList" answers the requests made to the asker with their states,
// "getFriends" the asker's friends, "pullNotification" nothing. "getUsersWithAuthKey" finds a test
// account by its user part (its name from `names`, else the user part) and answers an empty user
// otherwise.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/server/TestComponent.h"

namespace kxtest {

class FriendService {
public:
    static constexpr const char* kService = "xqprivatecontact";
    static constexpr const char* kNs = "xq:viz:friend";

    // `accounts`: the user parts of the accounts that exist, each with its display name.
    FriendService(TestComponent& component, std::string domain, std::map<std::string, std::string> accounts);
    void Install();

    // The bare JIDs of the user's friends.
    std::set<std::string> FriendsOf(const std::string& bareJid) const;
    // "applying", "accept" or "refuse" of the request of `from` to `to`; empty without one.
    std::string RequestState(const std::string& from, const std::string& to) const;
    // Told of every request made or answered (the bare JIDs of the asker and the asked, the new state as
    // RequestState gives it), on the component thread outside the service's lock; set before the requests
    // come.
    using RequestChanged = std::function<void(const std::string& from, const std::string& to, const std::string& state)>;
    void OnRequestChanged(RequestChanged changed) { m_requestChanged = std::move(changed); }

private:
    struct Request {
        std::string from, to, status, time;
    };

    std::string Apply(const TestComponent::Request& request);
    std::string Answer(const TestComponent::Request& request, bool accept);
    std::string ApplyList(const TestComponent::Request& request) const;
    std::string Friends(const TestComponent::Request& request) const;
    std::string UserWithKey(const TestComponent::Request& request) const;
    void PushEvent(const std::string& to, const std::string& event, const std::string& user);

    TestComponent& m_component;
    std::string m_domain;
    std::map<std::string, std::string> m_accounts;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::map<std::string, std::set<std::string>> m_friends;
    RequestChanged m_requestChanged;
};

}  // namespace kxtest
