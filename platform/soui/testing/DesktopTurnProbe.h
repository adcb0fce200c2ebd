#pragma once
// How a test sees that the thread's messages leave the desktop its turns in GLib's loop.
#include <functional>

namespace SOUI {

// While it lives, calls `onTurn` at every turn GLib's loop on this thread gives the sources of the
// desktop's priority (input, paints). On screen only (the headless loop has no such turns).
class DesktopTurnProbe {
public:
    explicit DesktopTurnProbe(std::function<void()> onTurn);
    ~DesktopTurnProbe();
    DesktopTurnProbe(const DesktopTurnProbe&) = delete;
    DesktopTurnProbe& operator=(const DesktopTurnProbe&) = delete;

private:
    std::function<void()> m_onTurn;
    unsigned m_source = 0;
};

}  // namespace SOUI
