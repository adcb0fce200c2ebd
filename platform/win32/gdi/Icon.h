#pragma once
// Icons loaded from files at a requested size, as 32-bit BGRA pixels (premultiplied alpha).
#include <cstdint>
#include <vector>

#include "platform/win32/Win32Types.h"

struct HICON__;
using HICON = HICON__*;

constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_LOADFROMFILE = 0x00000010;

// Only icons from files (LR_LOADFROMFILE) are supported; null when the file is missing or unreadable.
HANDLE LoadImageW(HINSTANCE instance, const char16_t* path, UINT type, int cx, int cy, UINT flags);
BOOL DestroyIcon(HICON icon);

namespace win32 {
struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> bgra;  // top row first
};
// The icon's pixels; false for an unknown handle.
bool GetIconPixels(HICON icon, IconPixels& out);
// A new icon of these pixels (premultiplied BGRA, top row first); null for an empty or inconsistent set.
HICON CreateIconFromPixels(IconPixels pixels);
}  // namespace win32
