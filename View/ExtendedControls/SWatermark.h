#pragma once
// The watermark over a window ("watermark"): one text for the whole process, drawn once into a
// 2000 x 2000 picture (the text and four blanks twenty times in a line, fifty lines turned by -45
// degrees, alternately white and black at alpha 20) and laid over every watermark control where it
// lies in its host window. An empty text shows no watermark anywhere.
#include <memory>

#include "platform/soui/SWindow.h"

namespace SOUI {

class SWatermark : public SWindow {
    SOUI_CLASS_NAME(SWatermark, u"watermark")

public:
    static constexpr int kPictureSize = 2000;

    SWatermark();
    ~SWatermark() override;

    // Sets the process's watermark text; the same text again changes nothing. Every watermark control
    // is redrawn.
    static void SetText(const SStringW& text);
    static SStringW GetText();
    // How many times the picture was drawn (it is drawn once per new text).
    static int GetPictureVersion();
    // The picture (null before the first text).
    static SRenderTarget* GetPicture();

    void OnPaint(SRenderTarget* rt) override;
};

}  // namespace SOUI
