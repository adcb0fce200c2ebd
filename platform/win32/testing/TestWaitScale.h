#pragma once
// A test's wait limit only ends a test that hangs. Code built with a sanitizer runs several times
// slower, so there the limits of test waits (RunLoopUntil's among them) are this many times longer.
#include "platform/win32/Win32Types.h"

namespace win32 {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr DWORD kTestWaitScale = 4;
#else
inline constexpr DWORD kTestWaitScale = 1;
#endif

}  // namespace win32
