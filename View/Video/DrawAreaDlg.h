#pragma once
// The drawing overlay over what the user shares: a translucent top-most window holding the page
// "draw.html" (drawing tools, save, laser pointer, close) over the shared rectangle with a 10-pixel margin.
// In window mode it follows the shared window every 300 ms (hidden while that is minimised, kept within the
// virtual screen while it is maximised) and asks its owner to end it (kMsgStopSharing) on every tick once
// the window is gone; in area mode it covers a fixed rectangle. The page's save writes a picture of the
// shared rectangle; its laser shows VideoCursorDlg wherever the pointer goes, through the desktop's pointer
// watch. Without a compositing manager a translucent window would hide what it covers: the overlay then
// keeps only its frame and the page's tool bar. The owner creates and deletes it. UI thread only.
#include <memory>
#include <vector>

#include "platform/soui/SHostWnd.h"

namespace SOUI {

class SCefWebView;
class VideoCursorDlg;

class DrawAreaDlg : public SHostWnd {
public:
    static constexpr int kModeArea = 1;
    static constexpr int kModeWindow = 0;
    static constexpr int kFollowTimer = 1546;
    static constexpr int kSaveTimer = 1563;
    static constexpr int kCaptureTimer = 1564;
    static constexpr int kFollowMs = 300;
    static constexpr int kCaptureDelayMs = 500;
    static constexpr int kMargin = 10;

    // `target` and the rectangle (screen pixels) by mode; `owner` hears kMsgStopSharing in both modes.
    DrawAreaDlg(int mode, int scale, int reserved, HWND target, HWND owner, int left, int top, int right, int bottom);
    ~DrawAreaDlg() override;

    // The path a save writes for the path chosen in the dialog and its filter (1 PNG, 2 BMP, 3 JPEG): a
    // known extension in any case is written in lower case, anything else gets the filter's appended.
    static CString SavePathFor(const CString& chosen, int filter);

    void OnPageEvent(const SStringW& name, const std::vector<SStringW>& args);
    SCefWebView* WebView() const { return m_webView; }
    VideoCursorDlg* Cursor() const { return m_cursor.get(); }
    UINT MouseMessage() const { return m_mouseMessage; }
    const RECT& VirtualScreen() const { return m_virtualScreen; }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void OnInitDialog();
    void FollowTarget();
    void Place(const RECT& target);
    void AskSavePath();
    void SaveShot();
    void LaserOn();
    void LaserOff();
    void OnPointer(WPARAM what);
    void FitShape();

    int m_mode;
    int m_scale;
    HWND m_target;
    HWND m_owner;
    RECT m_last;
    bool m_placed = false;
    RECT m_virtualScreen;
    UINT m_mouseMessage = 0;
    bool m_watching = false;
    std::unique_ptr<VideoCursorDlg> m_cursor;
    CString m_shotPath;
    SCefWebView* m_webView = nullptr;
};

}  // namespace SOUI
