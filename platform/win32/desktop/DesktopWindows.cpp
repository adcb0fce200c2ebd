/*
 * Chooses the source of facts and pictures about the desktop's windows, and holds helpers for
 * reading them. DesktopWindows() prefers a test's backend, then an X11 one made on first use for
 * the current $DISPLAY, and otherwise one that answers nothing. The helpers work without that
 * backend: they join the monitors into one rectangle, choose a small icon from raw icon data and
 * look up a process's state.
 */
#include "platform/win32/desktop/DesktopWindows.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/win32/desktop/Desktop.h"

namespace win32 {

std::unique_ptr<IDesktopWindows> CreateX11DesktopWindows();

namespace {

// Without a display: nothing to list or copy.
class NoDesktopWindows : public IDesktopWindows {
public:
    bool TopLevelWindows(std::vector<DesktopWindowInfo>&) override { return false; }
    bool WindowState(std::uint64_t, DesktopWindowState&) override { return false; }
    bool Restore(std::uint64_t) override { return false; }
    bool WindowPicture(std::uint64_t, DesktopPicture&) override { return false; }
    bool WindowIcon(std::uint64_t, DesktopPicture&) override { return false; }
    bool ScreenPicture(const RECT&, DesktopPicture&) override { return false; }
    std::uint64_t ScreenRoot() override { return 0; }
};

struct Backends {
    std::mutex mutex;
    IDesktopWindows* test = nullptr;
    std::unique_ptr<IDesktopWindows> x11;
    std::string display;  // the $DISPLAY the backend was made for
};

Backends& B() {
    static Backends* b = new Backends;
    return *b;
}

}  // namespace

// A changed $DISPLAY destroys the earlier X11 backend, so fetch the reference anew rather than
// keep it. When creation gave null, the next call tries again.
IDesktopWindows& DesktopWindows() {
    static NoDesktopWindows none;
    std::lock_guard<std::mutex> lock(B().mutex);
    if (B().test) return *B().test;
    const char* name = std::getenv("DISPLAY");
    const std::string display = name ? name : "";
    // made again for another display (a test program that starts its own server after another's)
    if (!B().x11 || B().display != display) {
        B().x11 = display.empty() ? nullptr : CreateX11DesktopWindows();
        B().display = display;
    }
    return B().x11 ? *B().x11 : none;
}

void SetDesktopWindowsForTesting(IDesktopWindows* windows) {
    std::lock_guard<std::mutex> lock(B().mutex);
    B().test = windows;
}

RECT VirtualScreenRect() {
    RECT all;
    bool first = true;
    for (const MonitorFacts& m : Desktop().Monitors()) {
        // Starting from a real monitor keeps the origin out of the result unless a monitor reaches
        // it. {-1280,0,0,1024} and {0,0,1920,1080} join to {-1280,0,1920,1080}.
        if (first) all = m.monitor;
        all.left = std::min(all.left, m.monitor.left);
        all.top = std::min(all.top, m.monitor.top);
        all.right = std::max(all.right, m.monitor.right);
        all.bottom = std::max(all.bottom, m.monitor.bottom);
        first = false;
    }
    return all;
}

// The data is a run of icons, each a width, a height and then width x height pixels. The one whose
// longer side is closest to 16 wins: 24 and 12 both score 8, and the earlier is kept.
bool PickWindowIcon(const unsigned long* v, std::size_t count, DesktopPicture& out) {
    constexpr unsigned long kMaxSide = 1024;
    constexpr int kSmall = 16;
    // smaller than the small size counts twice as far off as larger
    auto distance = [](int side) { return side >= kSmall ? side - kSmall : 2 * (kSmall - side); };
    std::size_t best = 0;
    int bestWidth = 0, bestHeight = 0;
    for (std::size_t i = 0; v && i + 2 <= count;) {
        const unsigned long w = v[i], h = v[i + 1];
        // The side limit keeps w * h from overflowing, and the loop condition keeps count - i - 2
        // from going below zero. A bad entry hides where the next begins, so the search ends with
        // the best so far.
        if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > count - i - 2) break;
        const int width = static_cast<int>(w), height = static_cast<int>(h);
        if (bestWidth == 0 || distance(std::max(width, height)) < distance(std::max(bestWidth, bestHeight))) {
            best = i + 2;
            bestWidth = width;
            bestHeight = height;
        }
        i += 2 + w * h;
    }
    if (bestWidth == 0) return false;
    out.width = bestWidth;
    out.height = bestHeight;
    out.bgra.resize(static_cast<std::size_t>(bestWidth) * bestHeight);
    // An unsigned long may be 64 bits wide; the pixel is its low 32.
    for (std::size_t p = 0; p < out.bgra.size(); ++p) out.bgra[p] = static_cast<std::uint32_t>(v[best + p]);
    return true;
}

bool ProcessRunsNow(std::uint32_t pid) {
    if (pid == 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return false;
    // "pid (name) S ...": the name may hold spaces and parentheses, the state follows the last ")"
    const std::size_t close = line.rfind(')');
    // For "42 (a) b) S 1" the last ")" is the one after b, and the state sits two places on.
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    // stopped, traced, a zombie or dead: not one whose window could be shared
    return state != 'T' && state != 't' && state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace win32
