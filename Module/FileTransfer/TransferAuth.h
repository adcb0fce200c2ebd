#pragma once
// The download token of the service-layer transfer controller: asked with the older file protocol's
// applyDownloadToken, cached, and asked again when the file service refuses it. One request at a time:
// while one is on its way (for at most 20 s) a further ask joins it. Each new token goes to the listener
// with the ids of the tasks that waited for it. User-interface thread only.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/FastDelegate.h"

class IProto_FileTransfer;

class TransferAuth {
public:
    static constexpr std::int32_t kRetryAfterMs = 20000;

    // (new token, ids of the tasks waiting for it)
    using Listener = fastdelegate::FastDelegate<void(const CString&, const std::vector<CString>&)>;
    using Callback = CallbackMap::Callback;  // (caller's context, int* code: 0 a token came, -1 none)

    TransferAuth() = default;
    ~TransferAuth();
    TransferAuth(const TransferAuth&) = delete;
    TransferAuth& operator=(const TransferAuth&) = delete;

    void Init(IProto_FileTransfer* proto, Listener listener);

    // Asks for a new token unless one is on its way (force asks anyway). The completion (optional) runs
    // once with the code of the answer it waited for, then the context is deleted.
    void GetDownloadToken(bool force, Callback completion, AsyContext* context);
    // The file service refused the token for task `id`: forgets it, queues the id for the next token and
    // asks for one.
    void ResetToken(const CString& id);
    const CString& Token() const { return m_token; }
    // Queues a task for the next token (an empty id is not queued).
    void Wait(const CString& id);
    // The connection is gone: no token, no waiting task, no request on its way.
    void Forget();

private:
    struct Waiter {
        Callback completion;
        AsyContext* context = nullptr;
    };
    class GetTokenContext;

    void OnGetDownloadToken(AsyContext* context, void* reply);

    Listener m_listener;
    std::uint32_t m_lastTick = 0;
    int m_pending = 0;
    CString m_token;
    std::vector<CString> m_waitingIds;
    IProto_FileTransfer* m_proto = nullptr;
    std::vector<Waiter> m_joined;  // callers that joined a request on its way
};
