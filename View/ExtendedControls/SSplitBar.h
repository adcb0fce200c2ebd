#pragma once
// A splitter ("splitbar") that moves itself: its position is the first coordinate of its own "pos"
// along its axis (the left edge of a "vertical" bar, which moves left and right; the top edge of a
// horizontal one), counted from the parent's near edge or, written with "-", from its far edge.
// Dragging moves it within "minSize" ... "maxSize" (plain numbers in the units of "pos"; a "dp" suffix
// is ignored), at most one step per 30 ms. With "resizeHostWnd" the host window grows or shrinks with
// the bar instead (unless it is maximised); a bar counted from the far edge then stays in place while
// the window's size changes. When a drag ends elsewhere than it began, WM_USER + 245 is posted to the
// host window with wParam = the vertical flag.
#include "platform/soui/SWindow.h"

namespace SOUI {

constexpr UINT UM_SPLITBAR_MOVED = WM_USER + 245;

class SSplitBar : public SWindow {
    SOUI_CLASS_NAME(SSplitBar, u"splitbar")

public:
    static constexpr UINT kStepMs = 30;

    SSplitBar();
    // "resizeHostWnd", "vertical", "minSize", "maxSize"; "pos" as any window.
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // Moves the bar to `position` (in "dp" from the near edge of a vertical bar, from the far edge of a
    // horizontal one).
    void SetSplitPos(int position);
    // The position (without its sign) and the sign: +1 from the near edge, -1 from the far edge.
    int GetSplitPos() const;
    int GetSign() const;

    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;

protected:
    void OnInitFinished(pugi::xml_node node) override;

private:
    // Puts the bar where the pointer at pt puts it (within its limits, or the host resized).
    void DragTo(POINT pt);
    void SetPosition(int position);
    void ResizeHost(int amount);
    bool HostMaximized() const;

    int m_resizeHost = 0;
    int m_vertical = 0;
    int m_minSize = 0, m_maxSize = 0;
    POINT m_press;
    bool m_dragging = false;
    int m_pressPos = 0, m_lastPos = 0;
    std::uint64_t m_lastStep = 0;
};

}  // namespace SOUI
