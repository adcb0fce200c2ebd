#pragma once
// Code built with a sanitizer runs several times slower (under ThreadSanitizer a web view's start holds
// a window thread for about 10 s, an answer to an incoming video call took over 5 s): there, bounds that
// only end what hangs — product operation limits and tests' waits alike — are this many times longer.
#include "platform/win32/Win32Types.h"

namespace win32 {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr DWORD kSanitizerSlowdown = 4;
#else
inline constexpr DWORD kSanitizerSlowdown = 1;
#endif

}  // namespace win32
