#pragma once
// The watermark text drawn over a window's content.
// The UI library creates it by its class name "watermark" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SWatermark : public SWindow {
    SOUI_CLASS_NAME(SWatermark, u"watermark")

public:
    // Mouse input passes through to the content below.
    SWatermark() { m_msgTransparent = true; }

    // The text tiled over the window; empty draws nothing.
    void SetText(const SStringW& text);
    const SStringW& GetText() const { return m_watermark; }

protected:
    void OnPaint(SRenderTarget* rt) override;

private:
    SStringW m_watermark;
};

}  // namespace SOUI
