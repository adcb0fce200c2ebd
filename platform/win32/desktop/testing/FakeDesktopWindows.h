#pragma once
// Other programs' windows of the test's making: the list, states, pictures and icons it is given, the
// restores asked for, and screen copies painted in one colour at the size asked for. Puts itself in place
// for its lifetime.
#include <map>
#include <vector>

#include "platform/win32/desktop/DesktopWindows.h"

namespace win32 {

class FakeDesktopWindows : public IDesktopWindows {
public:
    FakeDesktopWindows() { SetDesktopWindowsForTesting(this); }
    ~FakeDesktopWindows() override { SetDesktopWindowsForTesting(nullptr); }
    FakeDesktopWindows(const FakeDesktopWindows&) = delete;
    FakeDesktopWindows& operator=(const FakeDesktopWindows&) = delete;

    bool readable = true;
    std::vector<DesktopWindowInfo> windows;
    std::map<std::uint64_t, DesktopWindowState> states;  // a window without one is gone
    std::map<std::uint64_t, DesktopPicture> pictures, icons;
    std::vector<std::uint64_t> restored;
    std::vector<RECT> screenCopies;  // every rectangle copied
    std::uint32_t screenColour = 0xFF3366CC;
    std::uint64_t root = 1;

    bool TopLevelWindows(std::vector<DesktopWindowInfo>& out) override {
        out = windows;
        return readable;
    }
    bool WindowState(std::uint64_t id, DesktopWindowState& state) override {
        auto it = states.find(id);
        if (it == states.end()) return false;
        state = it->second;
        return true;
    }
    bool Restore(std::uint64_t id) override {
        restored.push_back(id);
        return states.count(id) != 0;
    }
    bool WindowPicture(std::uint64_t id, DesktopPicture& out) override { return Find(pictures, id, out); }
    bool WindowIcon(std::uint64_t id, DesktopPicture& out) override { return Find(icons, id, out); }
    bool ScreenPicture(const RECT& rect, DesktopPicture& out) override {
        screenCopies.push_back(rect);
        if (rect.right <= rect.left || rect.bottom <= rect.top) return false;
        out.width = rect.right - rect.left;
        out.height = rect.bottom - rect.top;
        out.bgra.assign(static_cast<std::size_t>(out.width) * out.height, screenColour);
        return true;
    }
    std::uint64_t ScreenRoot() override { return root; }

private:
    static bool Find(const std::map<std::uint64_t, DesktopPicture>& from, std::uint64_t id, DesktopPicture& out) {
        auto it = from.find(id);
        if (it == from.end()) return false;
        out = it->second;
        return true;
    }
};

}  // namespace win32
