#pragma once
// A test's wait limit only ends a test that hangs: in sanitized builds the limits of test waits
// (RunLoopUntil's among them) are longer by the builds' slowdown.
#include "platform/win32/SanitizerSlowdown.h"

namespace win32 {

inline constexpr DWORD kTestWaitScale = kSanitizerSlowdown;

}  // namespace win32
