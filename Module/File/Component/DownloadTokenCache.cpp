/*
 * Serves one shared token to many callers. Get answers from the stored token or queues the caller,
 * and only the first one queued sends a request. The reply comes back through a static function
 * and a weak link to the cache, is stored when good, and then answers the whole queue, good or
 * bad.
 */
#include "Module/File/Component/DownloadTokenCache.h"

#include "Module/IVizClient.h"
#include "base/Check.h"
#include "base/Logger.h"

namespace {
constexpr const char* kDownloadTokenCacheTag = "file";
}  // namespace

// Carries the way back to the cache through the protocol module's reply map.
class DownloadTokenCache::TokenContext : public AsyContext {
public:
    explicit TokenContext(std::weak_ptr<DownloadTokenCache*> cache) : m_cache(std::move(cache)) {}
    std::weak_ptr<DownloadTokenCache*> m_cache;
};

DownloadTokenCache::DownloadTokenCache(IFileProto* proto, IVizClient* viz)
    : DownloadTokenCache(proto ? Request(proto, &IFileProto::ApplyDownloadToken) : Request(), viz) {}

DownloadTokenCache::DownloadTokenCache(Request request, IVizClient* viz)
    : m_request(request), m_viz(viz), m_self(std::make_shared<DownloadTokenCache*>(this)) {
    if (m_viz) m_viz->Disconnected.Connect(this, &DownloadTokenCache::OnDisconnected);
}

DownloadTokenCache::~DownloadTokenCache() {
    if (m_viz) m_viz->Disconnected.Disconnect(this, &DownloadTokenCache::OnDisconnected);
    // These contexts were handed over by Get and have no other owner here.
    for (Waiter& w : m_waiting) delete w.context;
}

void DownloadTokenCache::Get(Callback completion, AsyContext* context) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the token cache is used on one thread");
    if (!m_token.IsEmpty()) {
        // The caller reads a copy, so a completion that calls Clear does not empty its own answer.
        FileTokenResult cached{0, m_token};
        CompleteRequest(completion, context, &cached);
        return;
    }
    m_waiting.push_back(Waiter{completion, context});
    if (m_inFlight) return;
    if (m_request.empty()) {
        OnToken(FileTokenResult());
        return;
    }
    // Set before the call: a reply that arrives inside it resets the flag, which would otherwise
    // stay true and block later requests.
    m_inFlight = true;
    m_request(IFileProto::ReplyFn(&DownloadTokenCache::OnTokenReply), new TokenContext(m_self));
}

void DownloadTokenCache::Clear() {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the token cache is used on one thread");
    m_token.Empty();
}

void DownloadTokenCache::OnTokenReply(AsyContext* context, void* result) {
    auto* reply = static_cast<TokenContext*>(context);
    // The lock fails once the cache and its `m_self` are gone, and the late reply is dropped.
    if (auto cache = reply->m_cache.lock()) (*cache)->OnToken(*static_cast<FileTokenResult*>(result));
}

void DownloadTokenCache::OnToken(const FileTokenResult& result) {
    m_inFlight = false;
    FileTokenResult answer;
    if (result.code == 0 && !result.token.IsEmpty()) {
        m_token = result.token;
        answer = FileTokenResult{0, m_token};
    } else {
        KLOG_ERROR(kDownloadTokenCacheTag, u"no download token from the file service");
    }
    // Callers may ask again from their completions: they find the token, or start a new request.
    std::deque<Waiter> waiting;
    // The queue is emptied first, so a Get made from a completion joins a new queue instead of
    // changing the one being walked.
    waiting.swap(m_waiting);
    for (Waiter& w : waiting) CompleteRequest(w.completion, w.context, &answer);
}

void DownloadTokenCache::OnDisconnected(int) { m_token.Empty(); }
