#pragma once
// The frame shadow and the watermark of a browser window (layout "shadowLayout"). Made as a layer of the
// browser window rather than a window of its own: drawn over the web view in the same window and
// covering all of it, the shadow frame in the window's translucent margin, the watermark "Wmark" across
// the rest; it takes no input, so the page below gets every click. User-interface thread only.
#include "platform/soui/SHostWnd.h"

namespace tessiv {

class CShadowDlg : public SOUI::SHostWnd {
public:
    CShadowDlg();
    ~CShadowDlg() override;

    // A layer of the host window `owner`, shown; without a host window as owner, a window of its own in
    // the screen's centre. False when the layout does not load.
    virtual bool Create(HWND owner);
    virtual void Destroy();
    // The watermark's text (the process's one watermark text), drawn again. Nothing without "Wmark".
    virtual void SetWatermarkText(const SOUI::SStringW& text);
    // Shows or hides "Wmark"; its text stays.
    virtual void SetWatermarkVisible(bool visible);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    SOUI::SWindow* Watermark() const;
};

}  // namespace tessiv
