#pragma once
// A desktop of the test's making: the monitors, pointer, keys, idle time and windows it is given, and a
// notification area that keeps the icons and balloons it is shown (or none, with `hasTray` false).
// Puts itself in place for its lifetime. Tests play the user with the win32 backend calls
// (TrayIconEvent, BalloonEvent, TrayHostArrived).
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/win32/desktop/Desktop.h"

namespace win32 {

class FakeDesktop : public IDesktop {
public:
    FakeDesktop() {
        MonitorFacts m;
        m.monitor = RECT{0, 0, 1920, 1080};
        m.work = RECT{0, 0, 1920, 1040};
        m.primary = true;
        monitors.push_back(m);
        SetDesktopForTesting(this);
    }
    ~FakeDesktop() override { SetDesktopForTesting(nullptr); }
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    std::vector<MonitorFacts> monitors;
    bool hasCursor = true;
    POINT cursor{};
    std::set<int> down, toggled;
    bool canTellIdle = true;
    std::uint64_t idleMs = 0;
    UINT caretBlink = 530;
    std::uint64_t foreground = 0, shell = 0;
    std::map<std::uint64_t, RECT> windowRects;
    std::map<std::uint64_t, std::u16string> windowClasses;

    bool hasTray = true;
    std::map<std::pair<HWND, UINT>, TrayIconState> icons;  // as shown now
    int iconChanges = 0;
    std::map<std::pair<HWND, UINT>, RECT> iconRects;
    bool canNotify = true;
    std::vector<BalloonState> balloons;  // every one shown

    std::vector<MonitorFacts> Monitors() override { return monitors; }
    bool CursorPos(POINT& pt) override {
        pt = cursor;
        return hasCursor;
    }
    bool KeyDown(int vk) override { return down.count(vk) != 0; }
    bool KeyToggled(int vk) override { return toggled.count(vk) != 0; }
    bool IdleMilliseconds(std::uint64_t& ms) override {
        ms = idleMs;
        return canTellIdle;
    }
    UINT CaretBlinkTime() override { return caretBlink; }
    std::uint64_t ForegroundWindow() override { return foreground; }
    std::uint64_t ShellWindow() override { return shell; }
    bool WindowRect(std::uint64_t id, RECT& rect) override {
        auto it = windowRects.find(id);
        if (it == windowRects.end()) return false;
        rect = it->second;
        return true;
    }
    std::u16string WindowClass(std::uint64_t id) override {
        auto it = windowClasses.find(id);
        return it == windowClasses.end() ? std::u16string() : it->second;
    }
    bool ShowTrayIcon(const TrayIconState& icon) override {
        if (!hasTray) return false;
        icons[{icon.hwnd, icon.id}] = icon;
        ++iconChanges;
        return true;
    }
    void RemoveTrayIcon(HWND hwnd, UINT id) override { icons.erase({hwnd, id}); }
    bool TrayIconRect(HWND hwnd, UINT id, RECT& rect) override {
        auto it = iconRects.find({hwnd, id});
        if (it == iconRects.end()) return false;
        rect = it->second;
        return true;
    }
    bool ShowBalloon(const BalloonState& balloon) override {
        if (!canNotify) return false;
        balloons.push_back(balloon);
        return true;
    }

    // The desktop's shell ends and comes back: its icons are gone, then it asks for them again.
    void RestartTray() {
        icons.clear();
        TrayHostArrived();
    }
};

}  // namespace win32
