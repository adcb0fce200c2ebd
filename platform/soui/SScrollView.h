#pragma once
// A scrolled view ("scrollview"): its children are laid out in a view of "viewSize" (w,h; -1 for what
// the children need) and shown through the client area, moved by the wheel and by scroll bars ("sbWidth",
// "sbSkin" naming a scroll-bar skin) that appear when the view is larger than the area.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SScrollView : public SWindow {
    SOUI_CLASS_NAME(SScrollView, u"scrollview")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    RECT GetClientRect() const override;
    RECT GetChildrenLayoutRect() const override;
    void UpdateChildrenPosition() override;

    POINT GetViewOrigin() const { return m_origin; }
    void SetViewOrigin(POINT origin);
    SIZE GetViewSize() const { return m_view; }
    // -1 for a side that follows the children.
    void SetViewSize(int width, int height);
    // The largest origin along one axis.
    int GetScrollRange(bool vertical) const;

    void OnNcPaint(SRenderTarget* rt) override;
    bool OnMouseWheel(UINT flags, int delta, POINT pt) override;
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;
    void OnMouseLeave() override;

protected:
    // The view's content size for the given visible size (the children's by default).
    virtual SIZE MeasureView(int visibleWidth, int visibleHeight);
    // The origin moved: subclasses place their content again.
    virtual void OnViewOriginChanged(POINT oldOrigin, POINT newOrigin);
    int ScrollBarWidth() const;
    bool HasBar(bool vertical) const { return vertical ? m_vBar : m_hBar; }
    RECT BarRect(bool vertical) const;
    RECT ThumbRect(bool vertical) const;

    // Sizes the view and shows or hides the bars for the current client area.
    void UpdateBars();

private:

    SLength m_viewWidth{-1, false}, m_viewHeight{-1, false};
    SIZE m_view;
    POINT m_origin;
    bool m_vBar = false, m_hBar = false;
    SLength m_sbWidth{10, true};
    SStringW m_sbSkin;
    int m_dragBar = -1;  // 1 vertical, 0 horizontal
    int m_dragOffset = 0;
    int m_hotBar = -1;
};

}  // namespace SOUI
