/*
 * Decodes icon files into premultiplied pixels of exactly the requested size and keeps all icons
 * in one table, g_icons, under g_iconsMutex. LoadImageW and CreateIconFromPixels append an icon
 * and return its handle; GetIconPixels copies the pixels out, and DestroyIcon empties the slot.
 */
#include "platform/win32/gdi/Icon.h"

#include <Magick++.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/win32/gdi/ImageFiles.h"
#include "platform/win32/Thread.h"

namespace {

std::mutex g_iconsMutex;
// Slots are emptied but not erased, so the handles of later icons keep their meaning and a
// destroyed handle is not given out again. Handle 0 stays free to mean failure.
std::vector<std::unique_ptr<win32::IconPixels>> g_icons;  // slot index + 1 is the handle

// Icon files are small; anything larger is not an icon.
constexpr std::size_t kMaxIconFileBytes = 16u << 20;

}  // namespace

HANDLE LoadImageW(HINSTANCE, const char16_t* path, UINT type, int cx, int cy, UINT flags) {
    if (!path || type != IMAGE_ICON || !(flags & LR_LOADFROMFILE) || cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    win32::InitImageLibrary();
    auto icon = std::make_unique<win32::IconPixels>();
    try {
        // An icon file holds several sizes: take the one closest to the request, then fit it exactly.
        // Magick never sees the file name, whose prefixes ("xc:", "|") it would honour.
        std::string bytes;
        if (!win32::ReadFileBytes(path, bytes, kMaxIconFileBytes)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // Icon files carry no signature the library recognises: name the format.
        Magick::ReadOptions options;
        // The length 4 is given because the literal begins with a zero byte; a file shorter than 4
        // bytes simply compares unequal.
        if (bytes.compare(0, 4, std::string("\0\0\1\0", 4)) == 0)
            MagickCore::CopyMagickString(options.imageInfo()->magick, "ICO", MaxTextExtent);
        std::vector<Magick::Image> frames;
        Magick::readImages(&frames, Magick::Blob(bytes.data(), bytes.size()), options);
        if (frames.empty()) return nullptr;
        Magick::Image* best = &frames[0];
        for (auto& f : frames) {
            // Only widths are compared, and a tie keeps the earlier frame: for cx 40 and frames of
            // 16, 32 and 48, the 32 wins.
            auto d = [&](Magick::Image& i) { return std::abs(static_cast<int>(i.columns()) - cx); };
            if (d(f) < d(*best)) best = &f;
        }
        Magick::Image img = *best;
        Magick::Geometry size(cx, cy);
        // Lets the resize ignore the proportions, so that a 48x32 frame really becomes cx x cy,
        // the area written out below.
        size.aspect(true);
        if (static_cast<int>(img.columns()) != cx || static_cast<int>(img.rows()) != cy) img.resize(size);
        std::vector<unsigned char> rgba(static_cast<std::size_t>(cx) * cy * 4);
        img.write(0, 0, cx, cy, "BGRA", Magick::CharPixel, rgba.data());
        icon->width = cx;
        icon->height = cy;
        icon->bgra.resize(static_cast<std::size_t>(cx) * cy);
        for (std::size_t i = 0; i < icon->bgra.size(); ++i) {
            // Premultiplies: r 200 at a 128 gives 200 * 128 / 255 = 100.
            std::uint32_t b = rgba[i * 4], g = rgba[i * 4 + 1], r = rgba[i * 4 + 2], a = rgba[i * 4 + 3];
            icon->bgra[i] = (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
        }
    } catch (const Magick::Exception&) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Locked only now, so that a slow decode does not hold up other icon calls.
    std::lock_guard<std::mutex> lock(g_iconsMutex);
    g_icons.push_back(std::move(icon));
    return reinterpret_cast<HANDLE>(g_icons.size());
}

BOOL DestroyIcon(HICON icon) {
    std::lock_guard<std::mutex> lock(g_iconsMutex);
    auto index = reinterpret_cast<std::uintptr_t>(icon);
    if (index == 0 || index > g_icons.size() || !g_icons[index - 1]) return FALSE;
    g_icons[index - 1].reset();
    return TRUE;
}

namespace win32 {
bool GetIconPixels(HICON icon, IconPixels& out) {
    std::lock_guard<std::mutex> lock(g_iconsMutex);
    auto index = reinterpret_cast<std::uintptr_t>(icon);
    if (index == 0 || index > g_icons.size() || !g_icons[index - 1]) return false;
    // Copied under the lock, so the caller's pixels outlive a DestroyIcon on another thread.
    out = *g_icons[index - 1];
    return true;
}

HICON CreateIconFromPixels(IconPixels pixels) {
    // The signs are checked first, since a negative side would turn huge in the size_t product.
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.bgra.size() != static_cast<std::size_t>(pixels.width) * pixels.height)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_iconsMutex);
    g_icons.push_back(std::make_unique<IconPixels>(std::move(pixels)));
    return reinterpret_cast<HICON>(g_icons.size());
}
}  // namespace win32
