#pragma once
// A button with an icon ("buttonex"): the icon skin ("icon", taken at the button's scale) fitted into
// "maxIconSize" (at scale 100) and scaled, placed by "iconHAlign" / "iconValign", and icon and text
// shifted per state ("iconNormalOffset", "iconHoverOffset", "iconPressOffset", and the same for "text").
// Attribute names compare without regard to case.
#include "platform/soui/Controls.h"

namespace SOUI {

class SButtonEx : public SButton {
    SOUI_CLASS_NAME(SButtonEx, u"buttonex")

public:
    // Alignment values of the attributes.
    static constexpr int kIconLeft = 0, kIconCenter = 256, kIconRight = 512;
    static constexpr int kIconTop = 0, kIconMiddle = 4096, kIconBottom = 8192;

    ~SButtonEx() override;
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // Takes a reference to the skin (null removes the icon); false when there is none now. The same
    // skin again changes nothing. It replaces the "icon" attribute's skin for good: a scale change keeps it.
    bool SetIcon(ISkinObj* icon);
    ISkinObj* GetIcon() const { return m_icon; }
    // Where the icon is drawn now (host coordinates), empty without an icon.
    RECT GetIconRect() const;
    // Where the text is drawn now.
    RECT GetTextRect();

    void OnEraseBkgnd(SRenderTarget* rt) override;
    void OnPaint(SRenderTarget* rt) override;
    bool DrawsState(DWORD) const override { return true; }
    void OnScaleChanged(int scale) override;
    SIZE GetDesiredSize(int width, int height) override;

private:
    // 0 normal or disabled, 1 hovered, 2 pushed or checked.
    int OffsetIndex() const;
    // The icon's size at this scale (0 x 0 without one).
    SIZE IconSize() const;
    // SetIcon without forgetting the attribute's skin name.
    bool HoldIcon(ISkinObj* icon);

    ISkinObj* m_icon = nullptr;
    bool m_ownsIcon = false;
    SStringW m_iconName;
    int m_iconHAlign = kIconCenter, m_iconVAlign = kIconMiddle;
    POINT m_iconOffset[3] = {}, m_textOffset[3] = {};
    SIZE m_maxIconSize{500, 500};
};

}  // namespace SOUI
