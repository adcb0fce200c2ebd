/*
 * Keeps bitmaps as pixel memory in one process-wide table and hands out handles that stand for its
 * slots. CreateBitmap adds a slot; the other bitmap calls turn a handle back into its object
 * through Find while holding the table's mutex. GetIconInfo builds an icon's two bitmaps with
 * CreateBitmap, so those handles live in the same table and end with DeleteObject.
 */
#include "platform/win32/gdi/Gdi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct BitmapObject {
    int width = 0, height = 0, bitsPerPixel = 0, rowBytes = 0;
    std::vector<unsigned char> bits;
};

// Guards the table and the objects in it. A deleted slot stays null and is not used again, so a
// stale handle cannot reach a later bitmap.
std::mutex g_bitmapsMutex;
std::vector<std::unique_ptr<BitmapObject>> g_bitmaps;  // handle = kBitmapBase + slot index
constexpr std::uintptr_t kBitmapBase = 0x40000;      // apart from the icon handles

// Takes no lock itself: the caller holds g_bitmapsMutex for as long as it uses the result. Null
// for a foreign value or a deleted slot.
BitmapObject* Find(const void* handle) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value < kBitmapBase || value - kBitmapBase >= g_bitmaps.size()) return nullptr;
    return g_bitmaps[value - kBitmapBase].get();
}

}  // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (width <= 0 || height <= 0 || planes != 1 || (bitCount != 1 && bitCount != 24 && bitCount != 32) ||
        std::uint64_t(width) * height > (1u << 28))
        return nullptr;
    auto bitmap = std::make_unique<BitmapObject>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = static_cast<int>(bitCount);
    // Rounds the row up to whole 16-bit words: 3 pixels of 24 bits are 72 bits, so 87 / 16 * 2 =
    // 10 bytes.
    bitmap->rowBytes = static_cast<int>((std::uint64_t(width) * bitCount + 15) / 16 * 2);
    bitmap->bits.assign(static_cast<std::size_t>(bitmap->rowBytes) * height, 0);
    // Reads rowBytes * height bytes, so the caller's rows need the same padding.
    if (bits) std::memcpy(bitmap->bits.data(), bits, bitmap->bits.size());
    std::lock_guard<std::mutex> lock(g_bitmapsMutex);
    g_bitmaps.push_back(std::move(bitmap));
    return reinterpret_cast<HBITMAP>(kBitmapBase + g_bitmaps.size() - 1);
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
    std::lock_guard<std::mutex> lock(g_bitmapsMutex);
    const BitmapObject* b = Find(object);
    if (!b || !out || size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP info;
    info.bmWidth = b->width;
    info.bmHeight = b->height;
    info.bmWidthBytes = b->rowBytes;
    info.bmPlanes = 1;
    info.bmBitsPixel = static_cast<WORD>(b->bitsPerPixel);
    std::memcpy(out, &info, sizeof info);
    return sizeof info;
}

LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* bits) {
    std::lock_guard<std::mutex> lock(g_bitmapsMutex);
    const BitmapObject* b = Find(bitmap);
    if (!b || !bits || count <= 0) return 0;
    std::size_t n = std::min(static_cast<std::size_t>(count), b->bits.size());
    std::memcpy(bits, b->bits.data(), n);
    return static_cast<LONG>(n);
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(g_bitmapsMutex);
    if (!Find(object)) return FALSE;
    g_bitmaps[reinterpret_cast<std::uintptr_t>(object) - kBitmapBase].reset();
    return TRUE;
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
    win32::IconPixels pixels;
    if (!info || !win32::GetIconPixels(icon, pixels)) return FALSE;
    // The icon keeps premultiplied pixels; its colour bitmap has straight alpha.
    std::vector<std::uint32_t> colour(pixels.bgra.size());
    for (std::size_t i = 0; i < colour.size(); ++i) {
        std::uint32_t v = pixels.bgra[i], a = v >> 24;
        if (a == 0 || a == 255) {
            colour[i] = v;
            continue;
        }
        // Undoes the premultiplication: alpha 128 with channel 64 gives 64 * 255 / 128 = 127. The
        // cap keeps a channel larger than its alpha from spilling into the next one.
        auto un = [&](int shift) { return std::min<std::uint32_t>(((v >> shift) & 0xFF) * 255 / a, 255) << shift; };
        colour[i] = (a << 24) | un(16) | un(8) | un(0);
    }
    info->fIcon = TRUE;
    info->xHotspot = static_cast<DWORD>(pixels.width / 2);
    info->yHotspot = static_cast<DWORD>(pixels.height / 2);
    info->hbmColor = CreateBitmap(pixels.width, pixels.height, 1, 32, colour.data());
    info->hbmMask = CreateBitmap(pixels.width, pixels.height, 1, 1, nullptr);
    if (!info->hbmColor || !info->hbmMask) {
        // Either handle may be null here; DeleteObject turns null away and frees the one that was
        // made.
        DeleteObject(info->hbmColor);
        DeleteObject(info->hbmMask);
        return FALSE;
    }
    return TRUE;
}

int GetSystemMetrics(int index) { return index == SM_CXSMICON || index == SM_CYSMICON ? 16 : 0; }
