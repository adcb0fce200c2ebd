#pragma once
// An image control ("image") that shows an "antialias" skin and plays its frames: each frame stays for
// its delay (hundredths of a second; when shown the first stays 90 ms when it has none), counted on the
// host's frame ticks while the control is shown and "autoPlay" (default 1) is on.
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "platform/soui/SWindow.h"

namespace SOUI {

class SImageView : public SWindow {
    SOUI_CLASS_NAME(SImageView, u"image")

public:
    SImageView();
    ~SImageView() override;

    // "skin": the named skin of the pool at scale 100, taken only when it is an "antialias" skin;
    // "autoPlay".
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // Takes a reference (the previous one is released) and shows frame 0 of it; null shows nothing.
    void SetSkin(SAntialiasSkin* skin);
    SAntialiasSkin* GetImageSkin() const { return m_skin; }
    void StartAnimation();
    void StopAnimation();
    // Shows frame `index` when the skin has it.
    void SetFrame(int index);
    int GetFrame() const { return m_frame; }
    bool IsPlaying() const { return m_autoPlay != 0; }
    // What is left of the shown frame's time, in ms; -1 while it is not known yet.
    int GetRemainingDelay() const { return m_delayKnown ? m_remaining : -1; }

    void OnPaint(SRenderTarget* rt) override;
    void OnNextFrame() override;
    SIZE GetDesiredSize(int width, int height) override;

private:
    bool Animated() const { return m_skin && m_skin->GetFrameCount() > 1; }
    void Register();
    void Unregister();
    void OnShown(bool visible);

    SAntialiasSkin* m_skin = nullptr;
    int m_autoPlay = 1;
    int m_frame = 0;
    int m_remaining = 0;  // ms
    bool m_delayKnown = false;
    std::uint64_t m_lastTick = 0;
    bool m_registered = false;
};

}  // namespace SOUI
