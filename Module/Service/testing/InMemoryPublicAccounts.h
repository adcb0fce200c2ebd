#pragma once
// Public accounts the test fills, handed out as the controller hands them out: copies, each list sorted
// by PublicAccountInfoLess (stable). It talks to no server: requests complete at once with the failure
// their result record starts with; subscriptions are recorded. User-interface thread.
#include <algorithm>
#include <vector>

#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/IModule.h"

class InMemoryPublicAccounts : public ICtrl_PublicAccount, public ModuleImpl<InMemoryPublicAccounts> {
public:
    void GetSubscribedAccounts(std::vector<PublicAccountInfo>& out) override {
        Copy(out, [](const PublicAccountInfo& a) { return a.subscribeEnabled == 0; });
    }
    void GetAccounts2(std::vector<PublicAccountInfo>& out) override {
        Copy(out, [](const PublicAccountInfo& a) { return a.subscribeEnabled != 0; });
    }
    void GetAllAccounts(std::vector<PublicAccountInfo>& out) override {
        Copy(out, [](const PublicAccountInfo&) { return true; });
    }
    void GetVisibleAccounts(std::vector<PublicAccountInfo>& out) override {
        Copy(out, [](const PublicAccountInfo& a) { return a.subscribeEnabled != 0 || a.type == u"system"; });
    }
    // As the controller: its own list first, then the last search's results.
    bool GetAccount(const CString& jid, PublicAccountInfo& out) override {
        for (const auto* list : {&accounts, &searchResult.accounts})
            for (const PublicAccountInfo& a : *list)
                if (a.jid == jid) {
                    out = a;
                    return true;
                }
        return false;
    }
    void GetSubscribers(const CString&, ReplyFn done, AsyContext* context) override {
        SubscriberList result;
        CompleteRequest(done, context, &result);
    }
    void SearchPubAccUser(const CString&, const CString&, int) override {}
    // Answered at once with `searchResult`.
    void SearchPublicAccount(ReplyFn done, AsyContext* context) override {
        ++searches;
        PublicAccountsResult result = searchResult;
        CompleteRequest(done, context, &result);
    }
    void Subscribe(const CString& jid) override { subscribed.push_back(jid); }
    void UnSubscribe(const CString& jid) override { unsubscribed.push_back(jid); }
    int IsCustomerServiceShown() override { return 0; }
    void SearchAccounts(const CString&, std::vector<PublicAccountInfo>& out) override { GetAllAccounts(out); }

    std::vector<PublicAccountInfo> accounts;
    std::vector<CString> subscribed, unsubscribed;
    PublicAccountsResult searchResult;
    int searches = 0;

private:
    template <class Keep>
    void Copy(std::vector<PublicAccountInfo>& out, Keep keep) {
        for (const PublicAccountInfo& a : accounts)
            if (keep(a)) out.push_back(a);
        std::stable_sort(out.begin(), out.end(), PublicAccountInfoLess);
    }
};
