#include "View/UICommon/ThemeMessageHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/Logger.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {

// User-interface thread only.
int g_kind = 0;
bool g_loaded = false;

// the loaded gradient, and the loaded picture's caption strip, are dark: captions draw light on them
bool g_darkColor = false;
bool g_darkImage = false;

// a picture read ahead for the next load of its file
SStringW g_aheadPath;
SAutoRefPtr<IBitmap> g_ahead;

constexpr char16_t kColorSkin[] = u"skin.theme.color";
constexpr char16_t kImageSkin[] = u"skin.theme.image";
// where a caption's text keeps its own colour while the theme's dark ground asks for a light one
constexpr char16_t kOwnColor[] = u"themeOwnColorText";
constexpr SColor kLightText = RGBA(0xFF, 0xFF, 0xFF);

// The caption's height in the picture's pixels: the picture tiles from the window's top left at the
// windows' scale, so 30 dp of caption show its top 30 rows.
constexpr int kCaptionRows = 30;

int Luma(SColor c) { return (299 * static_cast<int>((c >> 16) & 0xFF) + 587 * static_cast<int>((c >> 8) & 0xFF) + 114 * static_cast<int>(c & 0xFF)) / 1000; }

// The caption's texts and buttons, light on a dark theme, their own colours otherwise.
void FitCaption(SWindow* window, bool dark) {
    for (SWindow* child = window->GetWindow(GSW_FIRSTCHILD); child; child = child->GetWindow(GSW_NEXTSIBLING)) {
        const SStringW own = child->GetAttribute(kOwnColor);
        if (dark && own.IsEmpty()) {
            SStringW color;
            color.Format(u"#%08X", ((child->GetTextColor() & 0xFFFFFF) << 8) | (child->GetTextColor() >> 24));
            child->SetAttribute(kOwnColor, color);
        }
        if (dark || !own.IsEmpty()) {
            SColor color = kLightText;
            if (!dark) ParseColor(own, color);
            SStringW text;
            text.Format(u"#%06X", color & 0xFFFFFF);
            child->SetAttribute(u"colorText", text);
        }
        FitCaption(child, dark);
    }
}

}  // namespace

SColor ThemeMessageHandler::StripColor(IBitmap* picture) {
    const int width = picture ? picture->Width() : 0;
    const int rows = picture ? std::min(picture->Height(), kCaptionRows) : 0;
    if (width <= 0 || rows <= 0) return kColorNone;
    // premultiplied: a see-through pixel counts as the dark it shows on a clear window
    std::uint64_t sum[3] = {};
    const std::uint32_t* pixels = picture->Pixels();
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * rows; i < n; ++i)
        for (int c = 0; c < 3; ++c) sum[c] += (pixels[i] >> (16 - 8 * c)) & 0xFF;
    const std::uint64_t n = static_cast<std::uint64_t>(width) * rows;
    return RGBA(static_cast<BYTE>(sum[0] / n), static_cast<BYTE>(sum[1] / n), static_cast<BYTE>(sum[2] / n));
}

bool ThemeMessageHandler::IsDarkColor(SColor from, SColor to) { return (Luma(from) + Luma(to)) / 2 < 140; }

int ThemeMessageHandler::GetCurrentKind() { return g_kind; }
bool ThemeMessageHandler::IsThemeLoaded() { return g_loaded; }
void ThemeMessageHandler::ClearThemeLoaded() { g_loaded = false; }

void ThemeMessageHandler::SetTheme(const ThemeValue& value, int kind) {
    g_kind = kind;
    if (!g_loaded) LoadTheme(value, kind, m_host ? m_host->GetScale() : 100);
    if (kind != kThemeColor && kind != kThemeImage) return;
    SWindow* background = m_host ? m_host->FindChildByName(u"WndBk") : nullptr;
    if (!background) {
        KLOG_ERROR("Theme", u"Not found bk window.");
        return;
    }
    background->SetAttribute(u"skin", kind == kThemeColor ? kColorSkin : kImageSkin);
    // a caption on a ground of its own is not on the theme
    SWindow* caption = background->FindChildByName(u"caption");
    if (caption && caption->GetBkgndColor() == kColorNone) FitCaption(caption, kind == kThemeColor ? g_darkColor : g_darkImage);
    background->Invalidate();
}

IBitmap* ThemeMessageHandler::ReadPicture(const SStringW& path) {
    SApplication* app = SApplication::getSingletonPtr();
    return app ? app->LoadImage(u"file:" + path) : nullptr;
}

void ThemeMessageHandler::UsePictureReadAhead(const SStringW& path, IBitmap* picture) {
    g_aheadPath = path;
    g_ahead = picture;
}

bool ThemeMessageHandler::LoadTheme(const ThemeValue& value, int kind, int scale) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app) return false;
    if (kind == kThemeColor) {
        auto* skin = dynamic_cast<SSkinGradation*>(app->GetSkin(kColorSkin, 100));
        if (!skin) {
            KLOG_ERROR("Theme", u"Could not find skin.theme.color");
            return false;
        }
        skin->SetColors(value.colorFrom, value.colorTo);
        g_darkColor = IsDarkColor(value.colorFrom, value.colorTo);
    } else if (kind == kThemeImage) {
        ISkinObj* found = app->GetSkin(kImageSkin, scale);
        auto* skin = found && CString(found->GetObjectClass()) == u"imgframe" ? static_cast<SSkinImgFrame*>(found) : nullptr;
        if (!skin) {
            KLOG_ERROR("Theme", u"Could not find skin.theme.image");
            return false;
        }
        errno = 0;
        SAutoRefPtr<IBitmap> picture;
        if (g_ahead && g_aheadPath == value.imagePath) picture = g_ahead;
        else picture.Attach(ReadPicture(value.imagePath));
        g_ahead = nullptr;
        g_aheadPath.Empty();
        if (!picture) {
            KLOG_ERROR("Theme", u"Could not load theme image:%s, error:%d", value.imagePath, errno);
            return false;
        }
        skin->SetImage(picture);
        const SColor strip = StripColor(picture);
        g_darkImage = strip != kColorNone && IsDarkColor(strip, strip);
    } else {
        return false;
    }
    g_loaded = true;
    return true;
}

}  // namespace SOUI
