#pragma once
// GDI bitmaps as pixel memory behind handles (nothing is drawn), the parts of an icon, and the small
// icon size. Bitmaps hold 1, 24 or 32 bits per pixel, rows top first, each row padded to an even number
// of bytes, as CreateBitmap lays them out.
#include "platform/win32/gdi/Icon.h"
#include "platform/win32/Win32Types.h"

struct HBITMAP__;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*;

struct BITMAP {
    LONG bmType = 0;
    LONG bmWidth = 0;
    LONG bmHeight = 0;
    LONG bmWidthBytes = 0;
    WORD bmPlanes = 0;
    WORD bmBitsPixel = 0;
    LPVOID bmBits = nullptr;
};

struct ICONINFO {
    BOOL fIcon = TRUE;
    DWORD xHotspot = 0;
    DWORD yHotspot = 0;
    HBITMAP hbmMask = nullptr;
    HBITMAP hbmColor = nullptr;
};

constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;

// Null for sizes below 1, more than one plane, a depth other than 1, 24 or 32, or missing memory.
// `bits` may be null (the pixels are then zero).
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// For a bitmap handle: fills a BITMAP (bmBits stays null) and returns its size; 0 for anything else.
int GetObjectW(HGDIOBJ object, int size, void* out);
// Copies up to `count` bytes of the pixels; the bytes copied, 0 for an unknown handle.
LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* bits);
BOOL DeleteObject(HGDIOBJ object);
// Two new bitmaps the caller deletes: the colour bitmap (32 bits, straight alpha) and a 1-bit mask
// (zero: every pixel drawn from the colour bitmap).
BOOL GetIconInfo(HICON icon, ICONINFO* info);
// SM_CXSMICON, SM_CYSMICON: 16 at the standard density; 0 for other indexes.
int GetSystemMetrics(int index);
