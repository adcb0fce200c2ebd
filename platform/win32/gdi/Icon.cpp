#include "platform/win32/gdi/Icon.h"

#include <Magick++.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text/Encoding.h"
#include "platform/win32/Thread.h"

namespace {

std::mutex g_mutex;
std::vector<std::unique_ptr<win32::IconPixels>> g_icons;  // slot index + 1 is the handle

void InitMagick() {
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

}  // namespace

HANDLE LoadImageW(HINSTANCE, const char16_t* path, UINT type, int cx, int cy, UINT flags) {
    if (!path || type != IMAGE_ICON || !(flags & LR_LOADFROMFILE) || cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    InitMagick();
    auto icon = std::make_unique<win32::IconPixels>();
    try {
        // An icon file holds several sizes: take the one closest to the request, then fit it exactly.
        std::vector<Magick::Image> frames;
        Magick::readImages(&frames, encoding::Utf16ToUtf8(path));
        if (frames.empty()) return nullptr;
        Magick::Image* best = &frames[0];
        for (auto& f : frames) {
            auto d = [&](Magick::Image& i) { return std::abs(static_cast<int>(i.columns()) - cx); };
            if (d(f) < d(*best)) best = &f;
        }
        Magick::Image img = *best;
        Magick::Geometry size(cx, cy);
        size.aspect(true);
        if (static_cast<int>(img.columns()) != cx || static_cast<int>(img.rows()) != cy) img.resize(size);
        std::vector<unsigned char> rgba(static_cast<std::size_t>(cx) * cy * 4);
        img.write(0, 0, cx, cy, "BGRA", Magick::CharPixel, rgba.data());
        icon->width = cx;
        icon->height = cy;
        icon->bgra.resize(static_cast<std::size_t>(cx) * cy);
        for (std::size_t i = 0; i < icon->bgra.size(); ++i) {
            std::uint32_t b = rgba[i * 4], g = rgba[i * 4 + 1], r = rgba[i * 4 + 2], a = rgba[i * 4 + 3];
            icon->bgra[i] = (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
        }
    } catch (const Magick::Exception&) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_icons.push_back(std::move(icon));
    return reinterpret_cast<HANDLE>(g_icons.size());
}

BOOL DestroyIcon(HICON icon) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto index = reinterpret_cast<std::uintptr_t>(icon);
    if (index == 0 || index > g_icons.size() || !g_icons[index - 1]) return FALSE;
    g_icons[index - 1].reset();
    return TRUE;
}

namespace win32 {
bool GetIconPixels(HICON icon, IconPixels& out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto index = reinterpret_cast<std::uintptr_t>(icon);
    if (index == 0 || index > g_icons.size() || !g_icons[index - 1]) return false;
    out = *g_icons[index - 1];
    return true;
}
}  // namespace win32
