#pragma once
// The image viewer window on the layout "ImageViewWindowLayout": one picture at a time on a dark
// backdrop, fitted into the window (never enlarged), zoomed with the wheel by steps of 1.2 between 0.05
// and 16 (snapping to 1.0 near it), dragged, rotated, saved, paged with the buttons or the arrow keys;
// a loading overlay while a thumbnail stands for a picture still downloading, tips, the zoom
// percentage for a second. It implements IImageView; paging and closing go back to the presenter on
// IImageView::Event. User-interface thread; the object deletes itself when its window is gone.
#include "Presenter/Image/IImageView.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class SAntialiasSkin;
class SImageView;

class ImageView : public SHostWnd, public IImageView {
public:
    static constexpr float kZoomStep = 1.2f;
    static constexpr double kMaxZoom = 16.0;
    static constexpr float kMinZoomBound = 0.06f;
    static constexpr float kMinZoom = 0.05f;
    static constexpr int kPercentTimer = 1528;

    ImageView();
    ~ImageView() override;
    // The window made last while it lives (tests).
    static ImageView* LastForTesting();

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    void SetWatermarkText(CString text) override;

    // IImageView
    void Maximize() override;
    void InitCurImage(const CString& path, bool isOriginal) override;
    void UpdateCurImage(const CString& path, bool isOriginal) override;
    void UpdateImageProgress(int percent) override;
    void ShowImageTips(const CString& text) override;
    void SetUpButtonState(bool enable) override;
    void SetDownButtonState(bool enable) override;

    // The next zoom of a wheel step from `zoom` (delta > 0 enlarges).
    static double NextZoom(double zoom, int delta);

    // State, for tests: the picture's rectangle in the view's client ("WndBk") coordinates.
    double Zoom() const { return m_zoom; }
    RECT ImageRect() const { return m_imageRect; }
    SIZE ImageSize() const;
    SIZE ViewSize() const;
    const CString& CurrentPath() const { return m_currentPath; }
    bool ShowingThumbnail() const { return m_showingThumbnail; }
    bool IsMaximizedView() const;
    void Restore();
    void Rotate();
    void SaveAs();
    void Previous();
    void Next();
    // The close path: fades the window out and then raises Event(kClosed, maximised).
    void Close();

    // Native input (host coordinates).
    void OnNativeMouse(UINT msg, UINT flags, POINT pt, int delta) override;
    bool OnNativeClose() override;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;
    bool OnUnhandledKey(UINT vk, UINT flags) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void OnInitDialog();
    void OnSize();
    void OnTimer(UINT_PTR id);
    bool LoadImageW(const CString& path, bool isThumbnail);
    void SizeWindowToImage();
    void FitToWindow();
    void UpdateAnchor();
    void ApplyZoom(double z);
    RECT ClampRect(RECT rc) const;
    void MoveImage(const RECT& rc);
    void ShowZoomPercent();
    void OnWheel(int delta);
    // 0 nothing, 1 the background, 2 the picture.
    int HitTest(POINT pt) const;
    void OnBackgroundClick();
    void SetButtonState(const char16_t* name, bool enable, const char16_t* onTip, const char16_t* offTip);
    POINT ToView(POINT hostPt) const;
    SStringW Tr(const char16_t* key) const;

    CString m_currentPath;
    int m_anchorX = 0, m_anchorY = 0;
    POINT m_lastPoint{0, 0}, m_pressPoint{0, 0};
    std::uint64_t m_pressTick = 0;
    bool m_windowDrag = false, m_imageDrag = false;
    bool m_manualZoom = false;
    bool m_sizeToImage = true;
    double m_zoom = 1.0;
    bool m_initialised = false;
    bool m_showingThumbnail = false;
    bool m_closing = false;
    RECT m_imageRect{0, 0, 0, 0};
    SAntialiasSkin* m_skin = nullptr;  // one reference; shared with "ImgHolder"
    SWindow* m_parent = nullptr;
    SWindow* m_bk = nullptr;
    SImageView* m_holder = nullptr;
    SWindow* m_btnRotate = nullptr;
    SWindow* m_btnNext = nullptr;
    SWindow* m_btnPrev = nullptr;
    SWindow* m_btnRestore = nullptr;
    SWindow* m_btnMax = nullptr;
    SWindow* m_toolBar = nullptr;
    SWindow* m_percent = nullptr;
    SWindow* m_loading = nullptr;
    SWindow* m_loadingPercent = nullptr;
};

}  // namespace SOUI
