#pragma once
// The requests of the public-account service ("dururodi" of the account's domain, namespace
// /viz/public) and its pushes.
//
// Every request with a reply takes a completion (may be empty) and a caller context (or null; owned from
// the call on). The completion runs exactly once on the user-interface thread with that context and a
// pointer to the reply record named beside the request (valid only during the call); the context is
// deleted right after. Subscribe and UnSubscribe expect no answer. Values placed in a request are
// XML-escaped. Call on the user-interface thread.
//
// Pushes become the signals below, emitted on the user-interface thread, only for events of the
// public-account namespace sent by the public-account service of the signed-in account's domain; the
// customer-service switch only for an "updateProperty" of the privacy service in its namespace.
#include <map>
#include <vector>

#include "Module/Service/PublicAccountInfo.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

// GetPublicAccounts, GetPublicAccount, SearchPublicAccount: code 0 success, otherwise the reply check's
// non-zero code with no accounts.
struct PublicAccountsResult {
    int code = -1;
    std::vector<PublicAccountInfo> accounts;  // in document order
};

// SearchSubscribers: subscriber JID -> its "modification" text (the first of equal JIDs stays).
struct SubscriberMarks {
    int code = -1;
    std::map<CString, CString> marks;
};

struct SubscriberInfo {
    CString jid, id, name, type;
};

// GetSubscribers: keyed by the JID, or by the id when the JID is empty (the first of equal keys stays).
struct SubscriberList {
    int code = -1;
    std::map<CString, SubscriberInfo> subscribers;
};

class IProto_PublicAccount {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;
    static constexpr const char16_t* kCustomerServiceKey = u"publicAccount.customerservice.show";

    Signal<const PublicAccountInfo&> AccountCreated;
    Signal<const PublicAccountInfo&> AccountUpdated;
    // The signed-in user gained or lost a role of the account (its JID).
    Signal<const CString&> AdminGranted;
    Signal<const CString&> AdminRevoked;
    Signal<const CString&> SupportAssociateGranted;
    Signal<const CString&> SupportAssociateRevoked;
    Signal<const CString&> AccountDeleted;
    // The property "publicAccount.customerservice.show" was pushed (its value is to be asked again).
    Signal<> CustomerServicePropertyChanged;

    // The user's accounts; with `returnType` "full" every field, otherwise only jid and modificationDate.
    virtual void GetPublicAccounts(const CString& returnType, ReplyFn done,
                                   AsyContext* context) = 0;  // PublicAccountsResult
    virtual void GetPublicAccount(const std::vector<CString>& jids, ReplyFn done,
                                  AsyContext* context) = 0;  // PublicAccountsResult
    virtual void SearchSubscribers(const CString& jid, const CString& key, int maxNumber, ReplyFn done,
                                   AsyContext* context) = 0;                                   // SubscriberMarks
    virtual void GetSubscribers(const CString& jid, ReplyFn done, AsyContext* context) = 0;  // SubscriberList
    // The accounts open to subscription that the user does not follow (no callNum in them).
    virtual void SearchPublicAccount(ReplyFn done, AsyContext* context) = 0;  // PublicAccountsResult
    virtual void Subscribe(const CString& jid) = 0;
    virtual void UnSubscribe(const CString& jid) = 0;

protected:
    virtual ~IProto_PublicAccount() = default;
};
