/*
 * Fills a native window with theme tiles and turns clicks on them into presenter events.
 * InitThemeInfo has GridXml call EnsurePreviewSkin per theme, so a preview is in the built-in skin
 * pool before the layout text naming it becomes windows; FitToGrid then adapts the window to the
 * row count. Clicks arrive in _HandleEvent, which tells tiles apart by user data and the add
 * button by name.
 */
#include "View/Set/ThemeDlg.h"

#include "UI/UIApplication.h"
#include "View/UICommon/FileDialogHelper.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "base/Logger.h"
#include "platform/soui/Attributes.h"
#include "platform/soui/Controls.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/Skins.h"
#include "platform/win32/Thread.h"

namespace SOUI {
namespace {

constexpr const char* kThemeDlgTag = "ThemeDlg";
constexpr const char16_t* kThemeDlgCtx = u"ThemeSettingViewCtx";

// A colour of the UI library (0xAARRGGBB) as a Windows RGB value (0x00BBGGRR).
int WindowsRgb(SColor color) {
    // The alpha byte is dropped and red and blue change places: 0xFF112233 gives r 0x11, g 0x22, b
    // 0x33 and so 0x00332211.
    const int r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    return r | (g << 8) | (b << 16);
}

}  // namespace

// a native window: its layout has no web view
const PageSpec CThemeDlg::kSpec{u"LAYOUT:ThemeWindowLayout", u"", u"", false};

CThemeDlg::CThemeDlg() : PageWindow<IThemeView>(kSpec) {}

CThemeDlg::~CThemeDlg() = default;

bool CThemeDlg::EnsurePreviewSkin(const ThemeImage& theme) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app) return false;
    SSkinPool* pool = app->GetBuiltinSkinPool();
    const SStringW name = theme.themeId + u"_preview";
    // The name must match the "%s_preview" that GridXml writes. A skin found here is used as it
    // is, so a changed previewPath under the same theme id has no effect; a failed load leaves no
    // entry and is tried again next time.
    if (pool->GetSkin(name, 100)) return true;
    IBitmap* picture = app->LoadImage(u"file:" + theme.previewPath);
    if (!picture) {
        KLOG_ERROR(kThemeDlgTag, u"Could not load theme image:%s, error:%d", theme.previewPath, static_cast<int>(GetLastError()));
        return false;
    }
    auto* skin = new SSkinImgFrame;
    skin->SetImage(picture);
    picture->Release();
    // it stays in the pool for the life of the process
    return pool->AddKeyObject(name, 100, skin);
}

void CThemeDlg::InitThemeInfo(const std::vector<ThemeImage>& themes) {
    SWindow* container = FindChildByName(u"WndThemeContainer");
    if (!container) return;
    int rows = 1;
    // With eight readable previews the tiles fill two rows, the add button starts a third, and
    // rows becomes 3.
    const SStringW xml = GridXml(themes, [](const ThemeImage& theme) { return EnsurePreviewSkin(theme); }, &rows);
    if (!container->CreateChildren(xml)) KLOG_ERROR(kThemeDlgTag, u"the theme grid could not be made");
    FitToGrid(rows);
    container->Invalidate();
}

void CThemeDlg::FitToGrid(int rows) {
    SWindow* container = FindChildByName(u"WndThemeContainer");
    if (!container || !m_hWnd) return;
    UpdateLayout();
    // Pixels the container has beyond its need, negative when it is too low. Three rows need 3 *
    // 126 + 14 = 392 dp; the first UpdateLayout makes the measured height current.
    const int extra = RectHeight(container->GetWindowRect()) - ScaleValue(GridHeight(rows), GetScale());
    if (extra == 0) return;
    const RECT window = GetWindowRect();
    // Half of the difference goes to the top edge, which keeps the middle in place: an extra of
    // 126 moves the top down by 63 and takes 126 off the height.
    MoveWindow(window.left, window.top + extra / 2, RectWidth(window), RectHeight(window) - extra);
    UpdateLayout();
}

void CThemeDlg::ActiveWindow() {
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

void CThemeDlg::HideWindow() {
    if (m_hWnd) ShowWindow(SW_HIDE);
}

bool CThemeDlg::ChoosePicture(CString& path) {
    return FileDialogHelper::SelectThemePicture(nullptr, UIApplication::TranslateOrKey(u"image", kThemeDlgCtx),
                                                UIApplication::TranslateOrKey(u"selectTheme", kThemeDlgCtx), path);
}

void CThemeDlg::ChooseCustomImage() {
    CString path;
    // A cancelled dialog leaves before the loaded mark is cleared, so the present theme is not
    // disturbed.
    if (!ChoosePicture(path)) return;
    ThemeMessageHandler::ClearThemeLoaded();
    RaiseEvent(kCustom, &path);
}

bool CThemeDlg::_HandleEvent(EventArgs* evt) {
    SWindow* sender = evt->Sender();
    if (evt->GetID() != EVT_CMD || !sender) return PageWindow<IThemeView>::_HandleEvent(evt);
    const SStringW name = sender->GetName();
    if (name == u"BtnSysClose" || name == u"BtnSysMin") return PageWindow<IThemeView>::_HandleEvent(evt);
    if (name == u"BtnSetCustomTheme") {
        // the chooser runs its own loop: it opens once this click's handling returned
        Defer(kPictureTimer, [this] { ChooseCustomImage(); });
        return true;
    }
    if (!dynamic_cast<SImageButton*>(sender)) return true;
    ThemeMessageHandler::ClearThemeLoaded();
    // A colour tile has no id of its own to send: its colour is read from the background of the
    // button's parent, while a preview tile's name is the theme id.
    if (sender->GetUserData() == kColorTile) {
        const int color = sender->GetParent() ? WindowsRgb(sender->GetParent()->GetBkgndColor()) : 0;
        ThemeColors colors{color, color};
        RaiseEvent(kColor, &colors);
    } else if (sender->GetUserData() == kPreviewTile) {
        CString id = name;
        RaiseEvent(kBuildin, &id);
    }
    return true;
}

}  // namespace SOUI
