/*
 * Shows one picture at a time in a top-most window and lets the user zoom, drag, turn and save it.
 * InitCurImage and UpdateCurImage load a picture, size the window if allowed and fit the picture
 * to the view. Wheel and drag then change m_zoom, m_imageRect and the anchor, with ClampRect
 * keeping the picture in place and MoveImage putting it on screen. Moving to another picture only
 * raises an event; the presenter answers with a new one. Closing starts a short timer whose end
 * raises kClosed, after which the object may be gone.
 */
#include "View/ImageView/ImageView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/IApp.h"
#include "Presenter/Base/LargeImages.h"
#include "UI/UIApplication.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/SWatermark.h"
#include "View/Main/DialogSupport.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/soui/FileDialog.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Files.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr char16_t kImageViewCtx[] = u"ImageViewCtx";
constexpr char kTag[] = "ImageView";
constexpr DWORD kViewerStyle = 0x800C0000;  // popup, system menu, thick frame
constexpr DWORD kViewerExStyle = 0x188;     // top-most tool window
constexpr int kFadeTimer = 1;
constexpr UINT kFadeMs = 50;
// The longest press, in milliseconds, that still counts as a click on the background.
constexpr std::uint64_t kClickMs = 180;
constexpr int kMinWidth = 600, kMinHeight = 400;
// Must match the inset "5,5,-5,-5" that Restore gives the view, or a window sized to its picture
// would come out too small or too large.
constexpr int kBorder = 5;

// The picture's place in a view of `view`'s size, counted from the view's centre: a plain number
// starting with "-" would count from the far edge.
SStringW PosText(const RECT& rc, SIZE view) {
    SStringW pos;
    // In an 800 by 600 view, a 600 by 500 picture at (100, 50) gives "|-300,|-250,@600,@500".
    pos.Format(u"|%d,|%d,@%d,@%d", static_cast<int>(rc.left - view.cx / 2), static_cast<int>(rc.top - view.cy / 2),
               static_cast<int>(RectWidth(rc)), static_cast<int>(RectHeight(rc)));
    return pos;
}

}  // namespace

// Not an owner: the newest viewer sets it, and a destructor clears it only if it still points to
// that same object.
ImageView* g_lastImageView = nullptr;

ImageView::ImageView() : SHostWnd(u"LAYOUT:ImageViewWindowLayout") { g_lastImageView = this; }

ImageView::~ImageView() {
    if (g_lastImageView == this) g_lastImageView = nullptr;
    // Gives back the reference LoadImageW kept for this object.
    if (m_skin) m_skin->Release();
}

ImageView* ImageView::LastForTesting() { return g_lastImageView; }

SStringW ImageView::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kImageViewCtx); }

// ---- IView

void ImageView::CreateView(int, int) {
    // Made with no size; SizeWindowToImage gives it one when the first picture is loaded.
    CreateEx(nullptr, kViewerStyle, kViewerExStyle, 0, 0, 0, 0);  // initialises the window
    if (!m_hWnd) KLOG_ERROR(kTag, u"the image viewer could not be made");
}

void ImageView::CloseView() {
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow();
}

// The object ends with its window, so it must come from new, and a pointer to it is dead once the
// window has been destroyed.
void ImageView::OnFinalMessage(HWND) { delete this; }

void ImageView::SetWatermarkText(CString text) {
    if (auto* mark = FindChildByName2<SWatermark>(u"Wmark")) {
        mark->SetWindowText(text);
        mark->Invalidate();
    }
}

// ---- the window

bool ImageView::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (msg) {
        case WM_INITDIALOG: OnInitDialog(); break;
        // Answered with the fade instead of the default handling, which would destroy the window
        // at once.
        case WM_CLOSE: Close(); return true;
        case WM_SIZE:
            // The base goes first so that the new size is known before OnSize fits the picture to
            // it.
            SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
            OnSize();
            return true;
        case WM_TIMER:
            if (wParam == kFadeTimer) {
                ::KillTimer(hwnd, kFadeTimer);
                // the presenter destroys the window (and this object) while it hears the event: the
                // event is the last thing done here
                const int maximised = IsMaximizedView() ? 1 : 0;
                // Hidden after the maximised state was read, so the value passed on is the one the
                // user left.
                ShowWindow(SW_HIDE);
                Event.Emit2(kClosed, maximised);
                return true;
            }
            if (wParam == kPercentTimer) {
                ::KillTimer(hwnd, kPercentTimer);
                if (m_percent) m_percent->SetVisible(false);
                return true;
            }
            break;
        default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

void ImageView::OnInitDialog() {
    // Until this is set, OnSize does nothing and mouse input goes straight to the base.
    m_initialised = true;
    // The controls are looked up once and kept. A layout may lack some of them, which is why later
    // uses check for null.
    m_parent = FindChildByName(u"WndParent");
    m_bk = FindChildByName(u"WndBk");
    m_holder = FindChildByName2<SImageView>(u"ImgHolder");
    m_btnRotate = FindChildByName(u"BtnRotate");
    m_btnNext = FindChildByName(u"BtnNextImage");
    m_btnPrev = FindChildByName(u"BtnPrevImage");
    m_btnRestore = FindChildByName(u"BtnRestoreWindow");
    m_btnMax = FindChildByName(u"BtnMaxWindow");
    m_toolBar = FindChildByName(u"WndToolBar");
    m_percent = FindChildByName(u"WndPercent");
    m_loading = FindChildByName(u"WndLoading");
    m_loadingPercent = FindChildByName(u"WndLoadingPercent");
    SetProgramIcons(*this);
    SetSkipTaskbar(true);
    // the loading animation: every PNG of the loading folder, one frame each
    if (auto* loading = FindChildByName2<SImageView>(u"ImgLoading")) {
        auto* frames = new SAntialiasSkin;
        const CString folder = GetAppPaths().rootFolder + u"res/image/loading/";
        std::vector<std::string> files;
        std::error_code error;
        // With the error code given, a missing folder yields an empty range instead of an
        // exception, and the animation simply has no frames.
        for (const auto& entry : std::filesystem::directory_iterator(StringHelper::CStringToUtf8(folder), error))
            if (entry.path().extension() == ".png") files.push_back(entry.path().string());
        // The directory is listed in no fixed order, so the frames are sorted by path. The order
        // is textual: "10.png" would come before "2.png".
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) frames->AddFrame(StringHelper::Utf8ToCString(file.c_str()), 10);
        loading->SetSkin(frames);
        // The control holds the skin from here on; this drops the reference that came with new.
        frames->Release();
    } else {
        KLOG_ERROR(kTag, u"not found loading image");
    }
    // Raised last, so that listeners find the controls already looked up.
    ReadySignal.Emit0();
}

SIZE ImageView::ViewSize() const {
    // The view is smaller than the client area while the frame is shown, so the client size only
    // stands in when there is no view control.
    if (!m_bk) return GetClientSize();
    const RECT rc = m_bk->GetWindowRect();
    return SIZE{RectWidth(rc), RectHeight(rc)};
}

SIZE ImageView::ImageSize() const { return m_skin ? m_skin->GetSkinSize() : SIZE{0, 0}; }

bool ImageView::IsMaximizedView() const { return GetNative() && GetNative()->IsMaximized(); }

POINT ImageView::ToView(POINT hostPt) const {
    if (!m_bk) return hostPt;
    const RECT rc = m_bk->GetWindowRect();
    // With the view inset by 5, host point (105, 55) is (100, 50) in the view. m_imageRect and the
    // drag points are in these view coordinates.
    return POINT{hostPt.x - rc.left, hostPt.y - rc.top};
}

// ---- pictures

bool ImageView::LoadImageW(const CString& path, bool isThumbnail) {
    // The new skin is loaded completely before the old one is let go, so a failed load leaves
    // picture, path and zoom as they were.
    auto* skin = new SAntialiasSkin;
    skin->SetFit(false);
    bool loaded = skin->LoadFromFile(path);
    if (!loaded) {
        KLOG_ERROR(kTag, u"can not load image:%s", path);
        const CString smaller = CommonCall::CompressLargeImage(path);
        // Getting the same path back means there is no smaller copy, so a second attempt would be
        // pointless.
        loaded = smaller != path && skin->LoadFromFile(smaller);
    }
    if (!loaded) {
        skin->Release();
        return false;
    }
    if (m_skin) m_skin->Release();
    m_skin = skin;
    if (m_holder) m_holder->SetSkin(skin);
    // The path asked for is kept even when the smaller copy was loaded, so SaveAs copies the
    // original file.
    m_currentPath = path;
    m_manualZoom = false;
    // While a thumbnail is shown, the wheel, moving to another picture and the click on the
    // background are ignored.
    m_showingThumbnail = isThumbnail;
    if (m_loading) m_loading->SetVisible(isThumbnail);
    // an animation is never rotated
    if (skin->GetFrameCount() > 1 && m_btnRotate) m_btnRotate->EnableWindow(false);
    return true;
}

void ImageView::InitCurImage(const CString& path, bool isOriginal) {
    KLOG_INFO(kTag, u"init current image path:%s, isOriginal:%d", path, isOriginal ? 1 : 0);
    if (!LoadImageW(path, !isOriginal)) return;  // logged there
    if (m_loadingPercent) m_loadingPercent->SetWindowText(u"0%");
    // Lets UpdateCurImage size the window again when a fuller version of this picture arrives.
    // Previous and Next clear it, so browsing keeps the window's size.
    m_sizeToImage = true;
    if (!IsMaximizedView()) SizeWindowToImage();
    // Must follow the sizing, because the fit is calculated from the view's current size.
    FitToWindow();
    if (GetNative()) GetNative()->Activate();
}

void ImageView::UpdateCurImage(const CString& path, bool isOriginal) {
    KLOG_INFO(kTag, u"update current image path:%s, isOriginal:%d", path, isOriginal ? 1 : 0);
    if (!LoadImageW(path, !isOriginal)) return;  // logged there
    if (m_loadingPercent) m_loadingPercent->SetWindowText(u"0%");
    if (m_sizeToImage && !IsMaximizedView()) SizeWindowToImage();
    FitToWindow();
    if (m_bk) m_bk->Invalidate();
}

void ImageView::UpdateImageProgress(int percent) {
    KLOG_INFO(kTag, u"update image progress:%d", percent);
    SStringW text;
    text.Format(u"%d%%", percent);
    if (m_loadingPercent) m_loadingPercent->SetWindowText(text);
}

void ImageView::ShowImageTips(const CString& text) {
    for (const char16_t* name : {u"ImgLoading", u"WndPercent", u"WndLoadingPercent"})
        if (SWindow* w = FindChildByName(name)) w->SetVisible(false);
    if (SWindow* tips = FindChildByName(u"imageTips")) {
        tips->SetWindowText(text);
        tips->SetVisible(true);
    }
}

void ImageView::SetButtonState(const char16_t* name, bool enable, const char16_t* onTip, const char16_t* offTip) {
    SWindow* button = FindChildByName(name);
    if (!button) return;
    // The arrow keys look at this state too, so a disabled button also stops its key.
    button->EnableWindow(enable);
    button->SetAttribute(u"tip", Tr(enable ? onTip : offTip));
}

void ImageView::SetUpButtonState(bool enable) {
    KLOG_INFO(kTag, u"enable prev image btn :%d", enable ? 1 : 0);
    SetButtonState(u"BtnPrevImage", enable, u"prevImage", u"theFirstImage");
}

void ImageView::SetDownButtonState(bool enable) {
    KLOG_INFO(kTag, u"enable next image btn :%d", enable ? 1 : 0);
    SetButtonState(u"BtnNextImage", enable, u"nextImage", u"theLastImage");
}

// ---- placing and zooming

void ImageView::SizeWindowToImage() {
    const RECT work = WindowSystem().GetWorkArea();
    // On a 1920 by 1040 work area the window may reach 1810 by 1030. A 3000 by 200 picture gives
    // 1810 by 210, raised to the minimum height of 400 and centred at (55, 320).
    const RECT shrunk{work.left + 55, work.top + 5, work.right - 55, work.bottom - 5};
    const SIZE image = ImageSize();
    // the picture plus the frame around the view
    int w = std::min<int>(image.cx + 2 * kBorder, RectWidth(shrunk));
    int h = std::min<int>(image.cy + 2 * kBorder, RectHeight(shrunk));
    // Applied after the upper limit, so the minimum wins on a very small screen.
    w = std::max(w, kMinWidth);
    h = std::max(h, kMinHeight);
    const int x = work.left + (RectWidth(work) - w) / 2;
    const int y = work.top + (RectHeight(work) - h) / 2;
    MoveWindow(x, y, w, h);
    ShowWindow(SW_SHOWNORMAL);
    // The layout must be current before FitToWindow reads the view's size.
    UpdateLayout();
}

void ImageView::FitToWindow() {
    const SIZE view = ViewSize(), image = ImageSize();
    if (image.cx <= 0 || image.cy <= 0) return;
    // Pictures are only ever shrunk here. A 1600 by 900 picture in an 800 by 600 view has factors
    // 0.5 and 0.67; the smaller gives 800 by 450, placed at (0, 75).
    const double sx = view.cx < image.cx ? static_cast<double>(view.cx) / image.cx : 1.0;
    const double sy = view.cy < image.cy ? static_cast<double>(view.cy) / image.cy : 1.0;
    m_zoom = std::min(sx, sy);
    const int w = static_cast<int>(image.cx * m_zoom), h = static_cast<int>(image.cy * m_zoom);
    MoveImage(RECT{(view.cx - w) / 2, (view.cy - h) / 2, (view.cx - w) / 2 + w, (view.cy - h) / 2 + h});
    UpdateAnchor();
}

void ImageView::UpdateAnchor() {
    const SIZE view = ViewSize(), image = ImageSize();
    if (m_zoom <= 0) return;
    // The anchor is the picture's own pixel that lies at the view's centre. In a view 800 wide at
    // zoom 2 with left at -200, it is (400 + 200) / 2 = 300. An axis whose near edge is inside the
    // view uses the picture's middle.
    m_anchorX = m_imageRect.left < 1 ? static_cast<int>((view.cx / 2 - m_imageRect.left) / m_zoom) : image.cx / 2;
    m_anchorY = m_imageRect.top < 1 ? static_cast<int>((view.cy / 2 - m_imageRect.top) / m_zoom) : image.cy / 2;
}

double ImageView::NextZoom(double zoom, int delta) {
    double z = delta > 0 ? zoom * kZoomStep : zoom / kZoomStep;
    // Results between 0.9 and 1.1 snap to exactly 1.0, so repeated steps cannot miss the original
    // size. kZoomStep must therefore stay above about 1.11, or zooming out from 1.0 would fall
    // back into that band.
    if (z > kMaxZoom) z = kMaxZoom;
    else if (z < kMinZoomBound) z = kMinZoom;
    else if (z > 0.9f && z < 1.1f) z = 1.0;
    return z;
}

void ImageView::ApplyZoom(double z) {
    const SIZE view = ViewSize(), image = ImageSize();
    const int w = static_cast<int>(image.cx * z), h = static_cast<int>(image.cy * z);
    int left = (view.cx - w) / 2;
    // Too wide for the view, the picture is placed with its anchor at the centre: anchor 300 at
    // zoom 2.5 in a view 800 wide gives left = 400 - 750 = -350. The anchor is not recalculated
    // here, so successive steps stay around the same point.
    if (left < 0) left = static_cast<int>(view.cx / 2 - m_anchorX * z);
    int top = (view.cy - h) / 2;
    if (top < 0) top = static_cast<int>(view.cy / 2 - m_anchorY * z);
    MoveImage(ClampRect(RECT{left, top, left + w, top + h}));
    m_zoom = z;
}

RECT ImageView::ClampRect(RECT rc) const {
    const SIZE view = ViewSize();
    // Works on one axis and keeps the length. A shorter picture is centred; a longer one may leave
    // no gap at either end. With an extent of 800, -500 to 700 becomes -400 to 800, and 50 to 1250
    // becomes 0 to 1200.
    auto clamp = [](LONG& nearEdge, LONG& farEdge, LONG extent) {
        const LONG e = farEdge - nearEdge;
        LONG start = nearEdge;
        if (e < extent) start = (extent - e) / 2;
        else if (farEdge < extent) start = extent - e;
        else if (nearEdge > 0) start = 0;
        nearEdge = start;
        farEdge = start + e;
    };
    clamp(rc.left, rc.right, view.cx);
    clamp(rc.top, rc.bottom, view.cy);
    return rc;
}

void ImageView::MoveImage(const RECT& rc) {
    // Stored even without a holder, since hit tests and drags work from this rectangle and not
    // from the control.
    m_imageRect = rc;
    if (!m_holder) return;
    m_holder->SetAttribute(u"offset", u"0,0");
    m_holder->SetAttribute(u"pos", PosText(rc, ViewSize()));
    UpdateLayout();
    m_holder->Invalidate();
    // The view is redrawn too, to cover the area the picture has left.
    if (m_bk) m_bk->Invalidate();
}

void ImageView::ShowZoomPercent() {
    if (!m_percent) return;
    SStringW text;
    // Cut, not rounded: a zoom of 0.756 shows 75%.
    text.Format(u"%d%%", static_cast<int>(m_zoom * 100.0));
    m_percent->SetWindowText(text);
    m_percent->SetVisible(true);
    // Setting the timer again restarts it, so the label stays up while the wheel keeps turning and
    // goes one second after the last step.
    if (m_hWnd) ::SetTimer(m_hWnd, kPercentTimer, 1000, nullptr);
}

void ImageView::OnWheel(int delta) {
    if (m_showingThumbnail || !m_skin) return;
    const double z = NextZoom(m_zoom, delta);
    // At either limit the zoom comes back unchanged, and nothing is redrawn or marked as manual.
    if (z == m_zoom) return;
    m_manualZoom = true;
    ApplyZoom(z);
    ShowZoomPercent();
}

void ImageView::OnSize() {
    if (!m_initialised) return;
    UpdateLayout();
    // An untouched picture is fitted again on each resize; one zoomed by the wheel keeps its size
    // and is only moved back within bounds.
    if (!m_manualZoom) FitToWindow();
    else MoveImage(ClampRect(m_imageRect));
}

// ---- mouse and keys

int ImageView::HitTest(POINT pt) const {
    // The answer is 2 for the picture, 1 for the background and 0 for anything else. Controls
    // report host coordinates, so the view's origin is added back first.
    const POINT host{pt.x + (m_bk ? m_bk->GetWindowRect().left : 0), pt.y + (m_bk ? m_bk->GetWindowRect().top : 0)};
    // Asked before the picture because these controls can lie over it; a press on one must not
    // start a drag.
    for (const char16_t* name : {u"BtnClose", u"BtnPrevImage", u"BtnNextImage", u"WndToolBar"}) {
        SWindow* w = FindChildByName(name);
        if (w && w->IsVisible(true) && PtInRect(w->GetWindowRect(), host)) return 0;
    }
    if (PtInRect(m_imageRect, pt)) return 2;
    SWindow* hit = GetRoot() ? GetRoot()->SwndFromPoint(host) : nullptr;
    if (hit && (hit == m_bk || hit == m_loading || hit->GetName() == u"imageTips" || hit->GetName() == u"Wmark")) return 1;
    return 0;
}

void ImageView::OnNativeMouse(UINT msg, UINT flags, POINT hostPt, int delta) {
    if (!m_initialised) {
        SHostWnd::OnNativeMouse(msg, flags, hostPt, delta);
        return;
    }
    const POINT pt = ToView(hostPt);
    switch (msg) {
        case WM_MOUSEWHEEL: OnWheel(delta); return;
        case WM_LBUTTONDOWN: {
            m_lastPoint = m_pressPoint = pt;
            const int hit = HitTest(pt);
            const SIZE view = ViewSize();
            if (hit == 2) {
                // A picture reaching past the view is dragged inside it. One that fits entirely
                // moves the window instead, just as the background does.
                const bool beyond = m_imageRect.left < 0 || m_imageRect.top < 0 || m_imageRect.right > view.cx ||
                                    m_imageRect.bottom > view.cy;
                (beyond ? m_imageDrag : m_windowDrag) = true;
            } else if (hit == 1) {
                m_windowDrag = true;
            }
            // A maximised window stays where it is, but a large picture in it can still be
            // dragged.
            if (IsMaximizedView()) m_windowDrag = false;
            m_pressTick = GetTickCount();
            break;
        }
        case WM_MOUSEMOVE:
            if (m_imageDrag) {
                RECT rc = m_imageRect;
                const LONG dx = pt.x - m_lastPoint.x, dy = pt.y - m_lastPoint.y;
                rc.left += dx;
                rc.right += dx;
                rc.top += dy;
                rc.bottom += dy;
                MoveImage(ClampRect(rc));
                // Moves the anchor along, so the next zoom step keeps the spot the user has
                // dragged to the centre.
                UpdateAnchor();
                m_lastPoint = pt;
                return;
            }
            if (m_windowDrag) {
                const RECT wr = GetWindowRect();
                // m_lastPoint is left alone here because the view travels with the window. Pressed
                // at x 100 and moved to 110, the window shifts by 10 and the pointer is at 100 in
                // the view again; updating the point would make the window jump.
                MoveWindow(wr.left + pt.x - m_lastPoint.x, wr.top + pt.y - m_lastPoint.y, RectWidth(wr), RectHeight(wr));
                return;
            }
            break;
        case WM_LBUTTONUP:
            // Both drags end before the click is judged, since the click may restore the window.
            m_imageDrag = m_windowDrag = false;
            // a click where it was pressed, not the end of a drag
            if (pt.x == m_pressPoint.x && pt.y == m_pressPoint.y && HitTest(pt) == 1) OnBackgroundClick();
            break;
        default: break;
    }
    SHostWnd::OnNativeMouse(msg, flags, hostPt, delta);
}

void ImageView::OnBackgroundClick() {
    // A click on the background only leaves the maximised state; in a normal window it does
    // nothing.
    if (m_showingThumbnail || !IsMaximizedView()) return;
    if (GetTickCount() - m_pressTick > kClickMs) return;
    if (!m_btnRestore || !m_btnRestore->IsVisible()) return;
    Restore();
}

bool ImageView::OnUnhandledKey(UINT vk, UINT flags) {
    if (vk == VK_ESCAPE) {
        // Posted, so the closing starts from the message loop after this key has been handled.
        if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
        return true;
    }
    if (vk == VK_LEFT) {
        if (m_btnPrev && !m_btnPrev->IsDisabled()) Previous();
        // The key counts as handled even at the first picture, so it does not move on to the base.
        return true;
    }
    if (vk == VK_RIGHT) {
        if (m_btnNext && !m_btnNext->IsDisabled()) Next();
        return true;
    }
    return SHostWnd::OnUnhandledKey(vk, flags);
}

bool ImageView::OnNativeClose() {
    Close();
    return false;  // closed by the presenter, after the fade
}

// ---- the buttons

bool ImageView::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() != EVT_CMD) return SHostWnd::_HandleEvent(evt);
    SWindow* sender = evt->Sender();
    const SStringW name = sender ? sender->GetName() : SStringW();
    if (name == u"BtnClose") Close();
    else if (name == u"BtnPrevImage") Previous();
    else if (name == u"BtnNextImage") Next();
    else if (name == u"BtnRawSize") {
        // Maximising comes first because ApplyZoom places the picture by the view's size, which
        // this changes.
        Maximize();
        ApplyZoom(1.0);
    } else if (name == u"BtnMaxWindow") Maximize();
    else if (name == u"BtnRestoreWindow") Restore();
    else if (name == u"BtnSave") SaveAs();
    else if (name == u"BtnRotate") Rotate();
    return true;
}

void ImageView::Previous() {
    if (m_showingThumbnail) return;
    m_sizeToImage = false;
    m_manualZoom = false;
    Event.Emit2(kPrevious, 0);
}

void ImageView::Next() {
    if (m_showingThumbnail) return;
    // The coming picture is fitted to the window as it stands, without resizing it and without the
    // zoom of this one.
    m_sizeToImage = false;
    m_manualZoom = false;
    Event.Emit2(kNext, 0);
}

void ImageView::Close() {
    // A second request during the fade is dropped, as it would start the timer afresh.
    if (m_closing || !m_hWnd) return;
    m_closing = true;
    // the fade: the window goes after 50 ms, then the presenter hears of it
    ::SetTimer(m_hWnd, kFadeTimer, kFadeMs, nullptr);
}

void ImageView::Maximize() {
    ShowWindow(SW_SHOWMAXIMIZED);
    if (GetNative()) GetNative()->Maximize(true);
    if (m_btnRestore) m_btnRestore->SetVisible(true);
    if (m_btnMax) m_btnMax->SetVisible(false);
    // The frame's skin is taken off and the view spread over the whole window; Restore puts both
    // back.
    if (m_parent) m_parent->SetAttribute(u"skin", u"");
    if (m_bk) m_bk->SetAttribute(u"pos", u"0,0,-0,-0");
    UpdateLayout();
    // Called after the layout so that the picture is placed in the view's new size.
    OnSize();
}

void ImageView::Restore() {
    if (GetNative()) GetNative()->Maximize(false);
    ShowWindow(SW_SHOWNORMAL);
    if (m_btnRestore) m_btnRestore->SetVisible(false);
    if (m_btnMax) m_btnMax->SetVisible(true);
    if (m_parent) m_parent->SetAttribute(u"skin", u"skin.iv.bk");
    if (m_bk) m_bk->SetAttribute(u"pos", u"5,5,-5,-5");
    UpdateLayout();
    OnSize();
}

void ImageView::SaveAs() {
    CString folder, title, ext;
    FileHelper::SplitPath(m_currentPath, folder, title, ext);
    if (!ext.IsEmpty() && ext[0] == u'.') ext = ext.Mid(1);
    // A known extension replaces this: "a.png" offers "*.png|*.png|". Any other file is offered as
    // bmp, which changes the name filter and not the contents.
    SStringW filter = u"*.bmp|*.bmp|";
    for (const char16_t* known : {u"gif", u"png", u"jpg", u"jpeg"})
        if (ext == known) filter = u"*." + ext + u"|*." + ext + u"|";
    FileDialogRequest request;
    request.kind = FileDialogRequest::SaveFile;
    request.owner = this;
    request.fileName = ext.IsEmpty() ? title : title + u"." + ext;
    request.filters = ParseFilterText(filter);
    // The dialog has to ask, because the copy below replaces an existing file without a question.
    request.overwritePrompt = true;
    SStringW chosen;
    if (!FileDialogs().Run(request, chosen)) return;
    // the file as stored: a rotation is not saved
    if (!CopyFileW(m_currentPath, chosen, FALSE)) KLOG_ERROR(kTag, u"can not save image to:%s", chosen);
}

void ImageView::Rotate() {
    // Only a picture of a single frame can be turned; a failed turn leaves the view as it is.
    if (!m_skin || m_skin->GetFrameCount() != 1) return;
    if (!m_skin->RotateClockwise()) return;
    if (m_holder) m_holder->SetSkin(m_skin);
    // The zoom chosen by the wheel is given up, because the turned picture has to be fitted
    // afresh.
    m_manualZoom = false;
    FitToWindow();
    if (m_holder) m_holder->Invalidate();
}

}  // namespace SOUI
