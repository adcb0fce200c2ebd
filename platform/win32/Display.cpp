/*
 * Keeps one process-wide pixel density in an atomic; GetDC hands out a fixed non-null token, so
 * GetDeviceCaps merely checks for null before reading it.
 */
#include "platform/win32/Display.h"

#include <atomic>
#include <cstdint>

namespace win32 {
namespace {
std::atomic<int> g_dpi{96};
}
void SetScreenDpi(int dotsPerInch) { g_dpi.store(dotsPerInch > 0 ? dotsPerInch : 96); }
}  // namespace win32

HDC GetDC(HWND) { return reinterpret_cast<HDC>(static_cast<std::intptr_t>(0x5C)); }
int ReleaseDC(HWND, HDC dc) { return dc ? 1 : 0; }
int GetDeviceCaps(HDC dc, int index) {
    if (!dc) return 0;
    return index == LOGPIXELSX || index == LOGPIXELSY ? win32::g_dpi.load() : 0;
}
