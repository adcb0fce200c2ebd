#pragma once
// Calls handed to a thread through its message queue, for the network threads of the library and its
// doubles: the thread's loop runs each one between its other messages, in posting order.
#include <functional>

#include "platform/win32/Window.h"

namespace parvim {

// False (and the call is dropped) when the thread has no queue any more.
bool PostCall(DWORD threadId, std::function<void()> call);
// Runs `msg` when it carries a posted call; true when it did.
bool RunIfPostedCall(const MSG& msg);
// At a thread's end: frees the calls still queued for it without running them.
void DropPostedCalls();

}  // namespace parvim
