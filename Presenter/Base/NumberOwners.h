#pragma once
// Who has a telephone number, for the call windows, the incoming-call popup and the call records: the
// directory's card whose SIP account or mobile is the number, else (when asked) the public account whose
// call number it is, else the card the directory's key look-up gives. User-interface thread.
#include <functional>

#include "base/CString.h"

struct VCard;

namespace CommonCall {

struct NumberOwner {
    enum Source { kNone, kCard, kPublicAccount, kKeyCard };
    Source source = kNone;
    CString userId;                // the card's id or the public account's JID; empty for kNone
    const VCard* card = nullptr;   // kCard and kKeyCard: valid during the call only
    bool keyAnswered = true;       // false when the key look-up failed (no answer is no "nobody")
};
using NumberOwnerFn = std::function<void(const NumberOwner&)>;

// Runs the chain and calls `done` once with its outcome; never once `presenter` (of LivePresenterSet)
// has gone. Without a directory `done` runs at once with kNone.
void FindNumberOwner(const CString& number, bool withPublicAccounts, const void* presenter, NumberOwnerFn done);

}  // namespace CommonCall
