/*
 * Shows one frame of a skin and moves to the next when the frame's time has run out. OnPaint or
 * OnShown reads the delay of the current frame and registers with the host's timeline; OnNextFrame
 * then counts the delay down, advances the frame and asks for a repaint, which starts the cycle
 * again. The countdown runs only while m_delayKnown is set.
 */
#include "View/ExtendedControls/SImageView.h"

#include <algorithm>

#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Clock.h"

namespace SOUI {
namespace {
// How long a frame without a delay of its own stays when the control is shown.
constexpr int kDefaultFirstDelayMs = 90;
}  // namespace

SImageView::SImageView() {
    SubscribeEvent(EVT_VISIBLECHANGED, [this](EventArgs* e) {
        OnShown(static_cast<EventSwndVisibleChanged*>(e)->bVisible);
        return false;
    });
}

SImageView::~SImageView() {
    // The host must drop its pointer to this control before the control is gone.
    Unregister();
    if (m_skin) m_skin->Release();
}

bool SImageView::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name.CompareNoCase(u"skin") == 0) {
        SApplication* app = SApplication::getSingletonPtr();
        if (auto* skin = dynamic_cast<SAntialiasSkin*>(app ? app->GetSkin(value, 100) : nullptr)) SetSkin(skin);
        return true;  // a missing skin or one of another class is ignored
    }
    if (name.CompareNoCase(u"autoPlay") == 0) return ParseInt(value, m_autoPlay);
    return SWindow::SetAttribute(name, value);
}

void SImageView::SetSkin(SAntialiasSkin* skin) {
    // The new reference is taken before the old one is released, so setting the same skin again
    // cannot destroy it in between.
    if (skin) skin->AddRef();
    if (m_skin) m_skin->Release();
    m_skin = skin;
    m_frame = 0;
    m_delayKnown = false;
    if (!Animated()) Unregister();
    Invalidate();
}

void SImageView::StartAnimation() {
    m_autoPlay = 1;
    if (Animated()) Register();
}

void SImageView::StopAnimation() {
    m_autoPlay = 0;
    if (Animated()) Unregister();
}

void SImageView::SetFrame(int index) {
    if (!m_skin || index < 0 || index >= m_skin->GetFrameCount()) return;
    m_frame = index;
    Invalidate();
}

void SImageView::Register() {
    SHostWnd* host = GetContainer();
    if (!host) return;
    // Painting calls Register repeatedly, so the clock starts only on the first call; restarting
    // it each time would lose elapsed time. After a stop it does restart, and the pause is not
    // charged to the frame.
    if (!m_registered) m_lastTick = ::GetTickCount64();
    host->RegisterTimelineHandler(this);
    m_registered = true;
}

void SImageView::Unregister() {
    if (SHostWnd* host = GetContainer()) host->UnregisterTimelineHandler(this);
    m_registered = false;
}

void SImageView::OnShown(bool visible) {
    if (!visible) {
        Unregister();
        return;
    }
    if (!Animated() || !m_autoPlay) return;
    Register();
    int delay = m_skin->GetFrameDelay(m_frame) * 10;
    m_remaining = delay > 0 ? delay : kDefaultFirstDelayMs;
    m_delayKnown = true;
}

void SImageView::OnPaint(SRenderTarget* rt) {
    SWindow::OnPaint(rt);
    if (!m_skin) return;
    m_skin->Draw(rt, m_rcWindow, m_frame);
    if (!m_delayKnown) {
        m_remaining = m_skin->GetFrameDelay(m_frame) * 10;
        m_delayKnown = true;
    }
    if (m_autoPlay && Animated()) Register();
}

// The time that passed since the last tick comes off the frame's delay (ticks are not exact).
void SImageView::OnNextFrame() {
    if (!m_registered) return;
    const std::uint64_t now = ::GetTickCount64();
    // The cap of one minute keeps the difference within int.
    const int elapsed = static_cast<int>(std::min<std::uint64_t>(now - m_lastTick, 60000));
    m_lastTick = now;
    // The tick time above is updated even while the delay is unknown, so waiting for a paint does
    // not shorten the frame.
    if (!m_delayKnown || !Animated()) return;
    // A delay of 10 is 100 ms: with ticks 16 ms apart, 4 ms are left after six and the seventh
    // gives -12, which ends the frame. The overshoot is not carried over.
    m_remaining -= elapsed;
    if (m_remaining > 0) return;
    Unregister();
    // Animated() above guarantees at least two frames, so the modulo is never by zero; after the
    // last frame comes frame 0.
    m_frame = (m_frame + 1) % m_skin->GetFrameCount();
    m_delayKnown = false;
    Invalidate();
    // a frame that is not painted (hidden by its parent, off screen) still moves on
    if (!IsVisible(true) || !GetContainer()) return;
    if (m_autoPlay) Register();
}

SIZE SImageView::GetDesiredSize(int, int) { return m_skin ? m_skin->GetSkinSize() : SIZE(); }

}  // namespace SOUI
