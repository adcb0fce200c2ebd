#pragma once
// The signed-in user's public accounts: fetched after every sign-in and reconnection, kept current from
// the service's pushes, looked up and searched from memory. The only door to them for the rest of the
// client. Lists are handed out as copies, sorted by PublicAccountInfoLess (stable).
//
// User-interface thread only.
#include <vector>

#include "Module/Service/IProto_PublicAccount.h"
#include "Module/Service/PublicAccountInfo.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/Signal.h"

class ICtrl_PublicAccount {
public:
    using ReplyFn = IProto_PublicAccount::ReplyFn;

    Signal<const PublicAccountInfo&> AccountCreated;
    Signal<const PublicAccountInfo&> AccountUpdated;
    // The signed-in user gained or lost a role of the account (its JID).
    Signal<const CString&> AdminGranted;
    Signal<const CString&> AdminRevoked;
    Signal<const CString&> SupportAssociateGranted;
    Signal<const CString&> SupportAssociateRevoked;
    Signal<const PublicAccountInfo&> AccountDeleted;
    // The subscribers a SearchPubAccUser found (JIDs).
    Signal<const std::vector<CString>&> SubscribersFound;
    // An update of the whole list ended (also when it failed).
    Signal<> AccountsUpdated;
    Signal<> CustomerServiceShownChanged;

    // Each appends copies of the accounts it names to `out`, then sorts the whole of `out`.
    virtual void GetSubscribedAccounts(std::vector<PublicAccountInfo>& out) = 0;  // subscribeEnabled 0
    virtual void GetAccounts2(std::vector<PublicAccountInfo>& out) = 0;           // subscribeEnabled not 0
    virtual void GetAllAccounts(std::vector<PublicAccountInfo>& out) = 0;
    // The account from the cache, else from the last account search; false when neither holds it.
    virtual bool GetAccount(const CString& jid, PublicAccountInfo& out) = 0;
    virtual void GetSubscribers(const CString& jid, ReplyFn done, AsyContext* context) = 0;  // SubscriberList
    // Searches the subscribers of an account; the answer is SubscribersFound. Refused (logged) while one
    // is under way; a reconnection ends the wait.
    virtual void SearchPubAccUser(const CString& jid, const CString& key, int maxNumber) = 0;
    // The accounts open to subscription, with spellings, sorted. PublicAccountsResult.
    virtual void SearchPublicAccount(ReplyFn done, AsyContext* context) = 0;
    virtual void Subscribe(const CString& jid) = 0;
    virtual void UnSubscribe(const CString& jid) = 0;
    virtual int IsCustomerServiceShown() = 0;
    // The accounts the user sees: subscribeEnabled not 0, or type exactly "system".
    virtual void GetVisibleAccounts(std::vector<PublicAccountInfo>& out) = 0;
    // Cached accounts whose name, joined initials or joined spellings hold the keyword (case ignored), in
    // cache order; an empty keyword matches all.
    virtual void SearchAccounts(const CString& keyword, std::vector<PublicAccountInfo>& out) = 0;

protected:
    virtual ~ICtrl_PublicAccount() = default;
};
