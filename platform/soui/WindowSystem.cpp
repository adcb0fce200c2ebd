#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/soui/NativeWindow.h"

namespace SOUI {
namespace {
std::atomic<IWindowSystem*> g_testing{nullptr};
}

bool HeadlessRequested() {
    const char* headless = std::getenv("KX_UI_HEADLESS");
    return headless && std::strcmp(headless, "1") == 0;
}

bool ScreenRequested() {
    if (HeadlessRequested()) return false;
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

IWindowSystem& WindowSystem() {
    if (IWindowSystem* testing = g_testing.load()) return *testing;
    // made once on the UI thread and kept to the end of the process (windows may outlive main's objects)
    static IWindowSystem* chosen = [] {
        std::unique_ptr<IWindowSystem> system;
        if (ScreenRequested()) system = CreateGtkWindowSystem();
        if (!system) system = CreateHeadlessWindowSystem();
        return system.release();
    }();
    return *chosen;
}

void SetWindowSystemForTesting(IWindowSystem* system) { g_testing.store(system); }

}  // namespace SOUI
