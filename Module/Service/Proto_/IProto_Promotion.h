#pragma once
// The promotion items of the user's server ("xqutils" of the account's domain, namespace
// "xq:viz:promotionPlatform").
//
// The completion (may be empty) runs exactly once on the user-interface thread with the caller's context
// (or null; owned from the call on) and a pointer to a PromotionListResult (valid only during the
// call), also on time-out and lost connection; the context is deleted right after. Call on the
// user-interface thread.
#include <Poco/LocalDateTime.h>

#include <list>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"

struct PromotionItem {
    CString Id;    // also the id of its picture in the avatar service
    CString Name;
    CString Icon;  // picture URL
    CString Url;   // page of the promotion
    Poco::LocalDateTime CreationDate;  // now, until the server's time is read
};

struct PromotionListResult {
    int Status = -1;  // 0 when the reply is a result carrying getPromotionItems
    std::list<PromotionItem> Items;  // in document order
};

class IProto_Promotion {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, PromotionListResult*)

    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;

    virtual void GetPromotionItems(ReplyFn done, AsyContext* context) = 0;

protected:
    virtual ~IProto_Promotion() = default;
};
