#include "View/UICommon/ThemeMessageHandler.h"

#include <cerrno>

#include "base/Logger.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {

// User-interface thread only.
int g_kind = 0;
bool g_loaded = false;

constexpr char16_t kColorSkin[] = u"skin.theme.color";
constexpr char16_t kImageSkin[] = u"skin.theme.image";

}  // namespace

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
    background->Invalidate();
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
    } else if (kind == kThemeImage) {
        ISkinObj* found = app->GetSkin(kImageSkin, scale);
        auto* skin = found && CString(found->GetObjectClass()) == u"imgframe" ? static_cast<SSkinImgFrame*>(found) : nullptr;
        if (!skin) {
            KLOG_ERROR("Theme", u"Could not find skin.theme.image");
            return false;
        }
        errno = 0;
        SAutoRefPtr<IBitmap> picture;
        picture.Attach(app->LoadImage(u"file:" + value.imagePath));
        if (!picture) {
            KLOG_ERROR("Theme", u"Could not load theme image:%s, error:%d", value.imagePath, errno);
            return false;
        }
        skin->SetImage(picture);
    } else {
        return false;
    }
    g_loaded = true;
    return true;
}

}  // namespace SOUI
