/*
 * Turns a presenter's theme into the theme handler's value and applies it, either directly or in
 * answer to the theme broadcast.
 */
#include "View/PageWindow/WindowTheme.h"


namespace SOUI {

static_assert(kThemeMessage == UM_SETTHEME);

namespace {

// The lowest byte is red: 0x336699 gives red 0x99, green 0x66 and blue 0x33.
SColor Opaque(int rgb) {
    const auto value = static_cast<unsigned>(rgb);
    return RGBA(static_cast<BYTE>(value & 0xFF), static_cast<BYTE>((value >> 8) & 0xFF), static_cast<BYTE>((value >> 16) & 0xFF));
}

}  // namespace

ThemeValue ToThemeValue(const ThemeData& theme) {
    ThemeValue value;
    value.colorFrom = Opaque(theme.colors.color1);
    value.colorTo = Opaque(theme.colors.color2);
    value.imagePath = theme.image.imagePath;
    return value;
}

void ApplyWindowTheme(SHostWnd& host, const ThemeData& theme, int kind) {
    ThemeMessageHandler(&host).SetTheme(ToThemeValue(theme), kind);
}

bool HandleThemeMessage(SHostWnd& host, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg != UM_SETTHEME) return false;
    result = 0;
    const auto* theme = reinterpret_cast<const ThemeData*>(wParam);
    // A null pointer in wParam applies a default-made ThemeData instead of being ignored.
    ApplyWindowTheme(host, theme ? *theme : ThemeData(), static_cast<int>(lParam));
    return true;
}

}  // namespace SOUI
