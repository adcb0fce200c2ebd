#pragma once
// The file-service token that every transfer of the newer file stack shares: asked for once
// (applyDownloadToken) and kept until an HTTP 401 (Clear) or a lost connection empties it. Callers that
// ask while the request is out wait for its answer, in the order they asked. User-interface thread only.
#include <deque>
#include <memory>

#include "Module/File/IFileProto.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/ThreadChecker.h"

class IVizClient;

class DownloadTokenCache {
public:
    // (caller's context, {code 0 and the token, or code -1 and an empty token}) valid during the call.
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, const FileTokenResult*)>;

    // Asks for the token: (reply function, carrier context); the reply brings a FileTokenResult.
    using Request = fastdelegate::FastDelegate<void(IFileProto::ReplyFn, AsyContext*)>;

    // `proto` asks for the token. `viz`, when given, empties the token whenever the connection is lost;
    // it must outlive the cache.
    explicit DownloadTokenCache(IFileProto* proto, IVizClient* viz = nullptr);
    // `request` asks for the token (an empty one fails every caller).
    explicit DownloadTokenCache(Request request, IVizClient* viz = nullptr);
    // Callers still waiting are not called; their contexts are deleted.
    ~DownloadTokenCache();
    DownloadTokenCache(const DownloadTokenCache&) = delete;
    DownloadTokenCache& operator=(const DownloadTokenCache&) = delete;

    // The cached token at once, or the answer of the (single) request for it later; `completion` runs
    // once with `context`, then `context` is deleted.
    void Get(Callback completion, AsyContext* context);
    // The service refused the token: the next Get asks again.
    void Clear();
    const CString& Token() const { return m_token; }
    bool InFlight() const { return m_inFlight; }

private:
    struct Waiter {
        Callback completion;
        AsyContext* context;
    };
    class TokenContext;
    static void OnTokenReply(AsyContext* context, void* result);
    void OnToken(const FileTokenResult& result);
    void OnDisconnected(int reason);

    Request m_request;
    IVizClient* m_viz;
    CString m_token;
    bool m_inFlight = false;
    std::deque<Waiter> m_waiting;
    std::shared_ptr<DownloadTokenCache*> m_self;  // the reply finds the cache only while it lives
    ThreadChecker m_thread;
};
