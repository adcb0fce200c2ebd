#pragma once
// A small popup of ours kept over a part of another window (its "host"): a video's tool bar, a tip over a
// video. A window cannot draw over the video windows it adopted, so what the video windows would make
// their children floats above them instead, at a rectangle given in the host's window coordinates, and
// follows the host when the host calls Follow (after it moved, was laid out or raised). Created hidden,
// never activated. UI thread only.
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class FloatingPopup : public SHostWnd {
public:
    explicit FloatingPopup(const SStringW& layout);

    // Creates the window (hidden) at `scale` percent.
    HWND CreatePopup(int scale);
    // Over `host` at `rect` (the host's window coordinates, pixels), shown and raised above the host.
    void PlaceOver(SHostWnd& host, const RECT& rect);
    // To where the host is now (after it moved or was raised); nothing when not placed.
    void Follow();
    // Hidden until placed again.
    void HidePopup();
    // Where it was placed last (the host's window coordinates), and over which host; null when hidden.
    const RECT& PlacedAt() const { return m_placed; }
    SHostWnd* PlacedOver() const { return m_host; }

private:
    SHostWnd* m_host = nullptr;
    RECT m_placed;
};

}  // namespace SOUI
