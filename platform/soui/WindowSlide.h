#pragma once
// A window's short horizontal slide in or out (what Win32's AnimateWindow does with AW_SLIDE and
// AW_HOR_POSITIVE or AW_HOR_NEGATIVE, hiding with AW_HIDE): the window moves a third of its width towards
// its place (or away from it) in steps on its own timer, then stays shown at its place (or is hidden
// there). Not blocking: the window hands its WM_TIMER to OnTimer. A new slide replaces one under way.
// User-interface thread only.
#include "platform/win32/Win32Types.h"

namespace SOUI {

class SHostWnd;

class WindowSlide {
public:
    static constexpr UINT_PTR kTimerId = 0x5A1D;
    static constexpr int kSteps = 5;

    // show: slides in towards (x, y) moving in `direction` (+1 rightwards, -1 leftwards); else slides out
    // from there in `direction` and hides. `durationMs` for the whole slide (at least one step).
    void Start(SHostWnd& window, int x, int y, bool show, int direction, int durationMs);
    // True when the timer was the slide's (handled).
    bool OnTimer(SHostWnd& window, UINT_PTR id);
    bool Running() const { return m_step < kSteps; }

private:
    void Place(SHostWnd& window) const;

    int m_x = 0, m_y = 0;
    int m_offset = 0;  // pixels of the distance, signed
    bool m_show = false;
    int m_step = kSteps;
};

}  // namespace SOUI
