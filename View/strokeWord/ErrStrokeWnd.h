#pragma once
// The tip that a selection is no number (IErrStrokeWnd): white text on a dark strip at a given place,
// top-most and never activated, 260 px wide in English and 170 otherwise, gone 2 s after it showed.
// Layout "errStrokeCallLayout". User-interface thread only.
#include "Presenter/Main/IErrStrokeWnd.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class CErrStrokeWnd : public SHostWnd, public IErrStrokeWnd {
public:
    static constexpr UINT_PTR kHideTimer = 1000;
    static constexpr UINT kShownMs = 2000;

    CErrStrokeWnd();
    ~CErrStrokeWnd() override;

    // IErrStrokeWnd
    void ShowAt(int x, int y) override;
    void Release() override;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

}  // namespace SOUI
