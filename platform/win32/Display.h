#pragma once
// The screen's device context, for the pixel density. Nothing is drawn here: the density is 96 per
// inch until the windowing backend (or a test) tells the real one.
#include "platform/win32/Win32Types.h"

struct HDC__;
using HDC = HDC__*;

constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
// LOGPIXELSX / LOGPIXELSY; 0 for other indexes.
int GetDeviceCaps(HDC dc, int index);

namespace win32 {
void SetScreenDpi(int dotsPerInch);
}  // namespace win32
