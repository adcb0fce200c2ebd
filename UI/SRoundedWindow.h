#pragma once
// A window whose four corners are softened so that it looks rounded.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SRoundedWindow : public SWindow {
    SOUI_CLASS_NAME(SRoundedWindow, u"shadow")

public:
    ~SRoundedWindow() override;

    // "rcRound": "left,top,right,bottom" rounding margins.
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // Margins follow the scale, rounded up; successive changes compound.
    void OnScaleChanged(int scale) override;
    void OnEraseBkgnd(SRenderTarget* rt) override;

    // Keeps a reference until the window goes.
    void SetHeldObject(IObjRef* object);

    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;

private:
    IObjRef* m_held = nullptr;
};

}  // namespace SOUI
