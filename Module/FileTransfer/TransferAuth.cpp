/*
 * Turns many asks for a download token into few requests. The first asker's completion travels in
 * the request's context, later ones wait in m_joined, and a single answer serves them all. Task
 * ids wait separately in m_waitingIds, which is emptied when a token arrives or by Forget. Without
 * a protocol module from Init, a fresh ask completes at once with -1.
 */
#include "Module/FileTransfer/TransferAuth.h"

#include <algorithm>

#include "Module/File/IFileProto.h"
#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "base/Logger.h"
#include "platform/win32/Clock.h"

class TransferAuth::GetTokenContext : public AsyContext {
public:
    GetTokenContext(TransferAuth* owner, Callback completion, AsyContext* context)
        : AsyContext(owner), m_waiter{completion, context} {}
    Waiter m_waiter;
};

// Callers still waiting for an answer are not called back; only their contexts are released.
TransferAuth::~TransferAuth() {
    for (Waiter& w : m_joined) delete w.context;
}

void TransferAuth::Init(IProto_FileTransfer* proto, Listener listener) {
    m_proto = proto;
    m_listener = listener;
}

void TransferAuth::GetDownloadToken(bool force, Callback completion, AsyContext* context) {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 gives 512
    // ms.
    const auto elapsed = static_cast<std::int32_t>(GetTickCount() - m_lastTick);
    if (!force && m_pending && elapsed <= kRetryAfterMs) {
        // Join the request on its way, so that every caller hears an answer.
        if (!completion.empty() || context) m_joined.push_back({completion, context});
        return;
    }
    if (!m_proto) {
        int code = -1;
        CompleteRequest(completion, context, &code);
        return;
    }
    m_pending = 1;
    m_lastTick = GetTickCount();
    m_proto->ApplyDownloadToken(Callback(this, &TransferAuth::OnGetDownloadToken),
                                new GetTokenContext(this, completion, context));
}

void TransferAuth::ResetToken(const CString& id) {
    m_token.Empty();
    Wait(id);
    GetDownloadToken(false, Callback(), nullptr);
}

void TransferAuth::Wait(const CString& id) {
    if (!id.IsEmpty() && std::find(m_waitingIds.begin(), m_waitingIds.end(), id) == m_waitingIds.end())
        m_waitingIds.push_back(id);
}

void TransferAuth::Forget() {
    m_token.Empty();
    m_waitingIds.clear();
    m_pending = 0;
}

// m_pending is cleared first, so an ask made from the listener or a completion starts a new
// request. On failure the waiting ids stay queued for the next token.
void TransferAuth::OnGetDownloadToken(AsyContext* context, void* reply) {
    m_pending = 0;
    const auto* r = static_cast<const FileTokenResult*>(reply);
    int code = r ? r->code : -1;
    if (code == 0) {
        m_token = r->token;
        std::vector<CString> waiting;
        waiting.swap(m_waitingIds);
        if (!m_listener.empty()) m_listener(m_token, waiting);
    }
    // Swapped out before the calls, because a completion may ask again and add to m_joined during
    // the loop.
    std::vector<Waiter> answered;
    answered.swap(m_joined);
    if (context) answered.insert(answered.begin(), static_cast<GetTokenContext*>(context)->m_waiter);
    for (Waiter& w : answered) CompleteRequest(w.completion, w.context, &code);
    KLOG_INFO("TransferAuth", u"TransferAuth::OnGetDownloadToken: Result\uFF1A %d", code);
}
