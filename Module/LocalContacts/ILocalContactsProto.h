#pragma once
// The personal-contact synchronisation of the privacy service ("ruzirezad" of the account's domain,
// namespace "xq:x:localContacts"): the request that asks the server for a synchronisation, and the pushed
// "sync" that names the archive to download. User-interface thread only.
#include <functional>

#include "Module/LocalContacts/LocalContact.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class ILocalContactsProto {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, LocalContactsSyncResult*)

    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;

    // A "sync" pushed by the privacy service of the account's domain (others are dropped).
    Signal<const LocalContactsSyncEvent*> SyncSignal;

    // Asks for a synchronisation; the contacts come later by the push. The completion runs once on this
    // thread, then the context is deleted.
    virtual void ApplySync(const CString& localVersion, ReplyFn done, AsyContext* context) = 0;

protected:
    virtual ~ILocalContactsProto() = default;
};
