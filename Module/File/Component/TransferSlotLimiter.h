#pragma once
// Limits how many transfers run at once: a request either gets a slot at once or waits in line until
// a slot is given back. Used on one thread only (the user-interface thread).
#include <deque>

#include "base/AsyContext.h"
#include "base/FastDelegate.h"

class TransferSlotLimiter {
public:
    static constexpr int kUnlimited = -1;

    // Called once when the slot is granted, with the requester's context and a pointer to 0; the
    // context is deleted right after.
    using GrantDelegate = fastdelegate::FastDelegate<void(AsyContext*, int*)>;

    explicit TransferSlotLimiter(int max) : m_max(max) {}
    // Requests still waiting are dropped: their contexts are deleted, their delegates never called.
    ~TransferSlotLimiter();
    TransferSlotLimiter(const TransferSlotLimiter&) = delete;
    TransferSlotLimiter& operator=(const TransferSlotLimiter&) = delete;

    // Grants at once when a slot is free; otherwise the request waits at the back of the line
    // (`append`) or at its front. Takes `context`.
    void Acquire(bool append, GrantDelegate grant, AsyContext* context);
    // Gives one slot back; the first waiting request gets it when the limit allows.
    void Release();

    int Max() const { return m_max; }
    int InUse() const { return m_inUse; }
    int Waiting() const { return static_cast<int>(m_waiting.size()); }

private:
    struct Request {
        GrantDelegate grant;
        AsyContext* context;
    };
    static void Grant(const Request& request);

    int m_max;
    int m_inUse = 0;
    std::deque<Request> m_waiting;
};
