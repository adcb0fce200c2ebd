/*
 * Counts the slots in use and keeps the requests that find none in a queue. Acquire and Release
 * both end in Grant, which calls the requester and then frees its context.
 */
#include "Module/File/Component/TransferSlotLimiter.h"

#include <cassert>

TransferSlotLimiter::~TransferSlotLimiter() {
    for (const Request& request : m_waiting) delete request.context;
}

void TransferSlotLimiter::Acquire(bool append, GrantDelegate grant, AsyContext* context) {
    if (m_max == kUnlimited || m_inUse < m_max) {
        // Counted before the call, because the requester may take or give back slots from inside
        // it.
        ++m_inUse;
        Grant({grant, context});
    } else if (append) {
        m_waiting.push_back({grant, context});
    } else {
        m_waiting.push_front({grant, context});
    }
}

void TransferSlotLimiter::Release() {
    // A release without a slot taken is a caller's fault; counting below 0 would let extra transfers in.
    assert(m_inUse > 0);
    if (m_inUse > 0) --m_inUse;
    if (m_waiting.empty()) return;
    if (m_max != kUnlimited && m_inUse >= m_max) return;
    // Copied and removed first, so that a nested Release cannot grant it again.
    Request request = m_waiting.front();
    m_waiting.pop_front();
    ++m_inUse;
    Grant(request);
}

void TransferSlotLimiter::Grant(const Request& request) {
    int granted = 0;
    if (!request.grant.empty()) request.grant(request.context, &granted);
    delete request.context;
}
