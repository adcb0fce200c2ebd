/*
 * Passes a heap-allocated function object through a thread message's lParam. Posting hands
 * ownership to the queue, and whoever takes the message out, to run it or to drop it, frees it.
 */
#include "platform/parvim/PostedCall.h"

#include <memory>

namespace parvim {
namespace {
constexpr UINT kMsgPostedCall = WM_APP + 0x2B1;
using Call = std::function<void()>;
}  // namespace

bool PostCall(DWORD threadId, std::function<void()> call) {
    auto owned = std::make_unique<Call>(std::move(call));
    if (!PostThreadMessageW(threadId, kMsgPostedCall, 0, reinterpret_cast<LPARAM>(owned.get()))) return false;
    owned.release();  // the receiving loop frees it
    return true;
}

bool RunIfPostedCall(const MSG& msg) {
    // A thread message has no window; the lParam of a window message with the same number is not a
    // Call.
    if (msg.hwnd || msg.message != kMsgPostedCall) return false;
    std::unique_ptr<Call> call(reinterpret_cast<Call*>(msg.lParam));
    if (*call) (*call)();
    return true;
}

void DropPostedCalls() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, kMsgPostedCall, kMsgPostedCall, PM_REMOVE)) {
        if (msg.message != kMsgPostedCall) continue;  // WM_QUIT passes every filter
        delete reinterpret_cast<Call*>(msg.lParam);
    }
}

}  // namespace parvim
