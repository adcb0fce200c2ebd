/*
 * Drives the tray, monitor and input calls of the Win32 layer against a FakeDesktop, whose public
 * fields stand for the screen: a test sets them, makes the Win32 call and checks the answer or
 * what the fake recorded. Events go the other way: TrayIconEvent, BalloonEvent and RestartTray
 * become window messages, which TrayWindow collects only once a run loop has delivered them. The
 * fake has to exist while the calls are made; the last test lets it go to see what they answer
 * without one.
 */
#include "platform/win32/desktop/Desktop.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/platform/win32/desktop/TrayWindow.h"

namespace {

using traytest::kTrayMessage;
using traytest::SolidIcon;
using traytest::TrayWindow;

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.Create(GetDesktopWindow(), u"tray", WS_POPUP);
        data.hWnd = window.m_hWnd;
        data.uID = 10;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayMessage;
    }
    // Clears the whole array before copying, so the end of an earlier, longer tip cannot remain.
    // At most 127 units are copied, which leaves the last of the 128 as terminator.
    void SetTip(const std::u16string& tip) {
        std::fill(std::begin(data.szTip), std::end(data.szTip), 0);
        std::copy_n(tip.begin(), std::min<std::size_t>(tip.size(), 127), data.szTip);
    }
    // Looks the icon up anew on each call, by window and id, because adding, deleting or a tray
    // restart changes the map. Null means the icon is not shown.
    const win32::TrayIconState* Shown() {
        auto it = desktop.icons.find({window.m_hWnd, 10});
        return it == desktop.icons.end() ? nullptr : &it->second;
    }
    // Members are destroyed in reverse order, so the window goes while the fake desktop is still
    // there.
    win32::FakeDesktop desktop;
    TrayWindow window;
    NOTIFYICONDATAW data;
};

TEST_F(TrayTest, TheIconShowsItsTipAndClicksComeBackAsItsMessage) {
    HICON online = SolidIcon(0xFF00FF00);
    data.hIcon = online;
    SetTip(std::u16string(127, u'x'));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));  // not there yet
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
    DestroyIcon(online);  // the area keeps its own copy
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Shown()->tip, std::u16string(127, u'x'));
    EXPECT_EQ(Shown()->icon.bgra.front(), 0xFF00FF00u);

    // a shorter tip leaves nothing of the longer one; a grey icon replaces the green one
    HICON offline = SolidIcon(0xFF808080);
    data.hIcon = offline;
    SetTip(u"Kestrix - 离线");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_EQ(Shown()->tip, u"Kestrix - 离线");
    EXPECT_EQ(Shown()->icon.bgra.front(), 0xFF808080u);
    // With NIF_ICON alone the call concerns only the picture: the null icon empties it, while the
    // tip and the entry itself stay.
    data.uFlags = NIF_ICON;
    data.hIcon = nullptr;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_TRUE(Shown()->icon.bgra.empty());
    EXPECT_EQ(Shown()->tip, u"Kestrix - 离线");
    DestroyIcon(offline);

    win32::TrayIconEvent(window.m_hWnd, 10, WM_LBUTTONUP);
    win32::TrayIconEvent(window.m_hWnd, 10, WM_RBUTTONUP);
    win32::TrayIconEvent(window.m_hWnd, 11, WM_LBUTTONUP);  // no such icon
    // The events arrive as messages, so the loop must run before the callbacks can be compared.
    // Icon 11 was never added and must leave no pair.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return window.callbacks.size() >= 2; }));
    EXPECT_EQ(window.callbacks, (std::vector<std::pair<WPARAM, LPARAM>>{{10, WM_LBUTTONUP}, {10, WM_RBUTTONUP}}));

    NOTIFYICONIDENTIFIER id;
    id.hWnd = window.m_hWnd;
    id.uID = 10;
    // Starts with non-zero sides, so that the zero seen after the failed call proves that the call
    // cleared it.
    RECT rect{1, 1, 1, 1};
    EXPECT_EQ(Shell_NotifyIconGetRect(&id, &rect), E_FAIL);
    EXPECT_EQ(rect.right, 0);
    // The fake knows an icon's place only from this map; until it has an entry, a shown icon has
    // no rectangle and the call gives E_FAIL.
    desktop.iconRects[{window.m_hWnd, 10}] = RECT{1800, 1040, 1824, 1064};
    EXPECT_EQ(Shell_NotifyIconGetRect(&id, &rect), S_OK);
    EXPECT_EQ(rect.left, 1800);

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_EQ(Shell_NotifyIconGetRect(&id, &rect), E_FAIL);
}

TEST_F(TrayTest, ANewTrayAsksForTheIconsAgain) {
    desktop.hasTray = false;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
    desktop.hasTray = true;
    SetTip(u"tip");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));

    // A restart drops the icons and announces the new tray with TaskbarCreated, which the window
    // counts. Its icons do not return by themselves.
    desktop.RestartTray();
    ASSERT_TRUE(win32::RunLoopUntil([&] { return window.taskbarCreated == 1; }));
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));  // forgotten: the window adds it again
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_EQ(Shown()->tip, u"tip");
}

TEST_F(TrayTest, ABalloonIsANotificationWhoseClickComesBack) {
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    // The icon is already there, so the balloon goes through NIM_MODIFY, and NIF_INFO alone leaves
    // its picture and tip out of the call.
    data.uFlags = NIF_INFO;
    std::u16string text = u"3 new messages";
    std::copy(text.begin(), text.end(), data.szInfo);
    std::copy_n(u"Kestrix", 7, data.szInfoTitle);
    data.dwInfoFlags = NIIF_INFO;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    ASSERT_EQ(desktop.balloons.size(), 1u);
    EXPECT_EQ(desktop.balloons[0].title, u"Kestrix");
    EXPECT_EQ(desktop.balloons[0].text, text);
    EXPECT_EQ(desktop.balloons[0].flags, NIIF_INFO);

    // The click ends the balloon, so the timeout with the same key reports nothing. The expected
    // list still has two entries, because showing the balloon already sent NIN_BALLOONSHOW.
    win32::BalloonEvent(desktop.balloons[0].key, NIN_BALLOONUSERCLICK);
    win32::BalloonEvent(desktop.balloons[0].key, NIN_BALLOONTIMEOUT);  // already over
    ASSERT_TRUE(win32::RunLoopUntil([&] { return window.callbacks.size() >= 2; }));
    EXPECT_EQ(window.callbacks,
              (std::vector<std::pair<WPARAM, LPARAM>>{{10, NIN_BALLOONSHOW}, {10, NIN_BALLOONUSERCLICK}}));

    // The icon is still there, so this failure comes from the notification alone.
    desktop.canNotify = false;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

TEST(MonitorTest, PointsRectanglesAndWindowsFindTheirMonitor) {
    win32::FakeDesktop desktop;
    win32::MonitorFacts right;
    // Adjoins the primary monitor's right edge but begins 200 pixels higher, so negative
    // coordinates are covered too.
    right.monitor = RECT{1920, -200, 3200, 824};
    right.work = RECT{1920, -200, 3200, 800};
    desktop.monitors.push_back(right);
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    HMONITOR second = MonitorFromPoint(POINT{1920, 0}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(primary, second);

    // Right and bottom sides are exclusive: x 1919 is still the primary and x 3199 the last column
    // of the second. (3300, 900) lies on neither, so the flag decides: null, the nearest or the
    // primary.
    struct Case {
        POINT pt;
        DWORD flags;
        HMONITOR expected;
    } points[] = {
        {{1919, 1079}, MONITOR_DEFAULTTONULL, primary},   {{3199, -200}, MONITOR_DEFAULTTONULL, second},
        {{3300, 900}, MONITOR_DEFAULTTONULL, nullptr},    {{3300, 900}, MONITOR_DEFAULTTONEAREST, second},
        {{3300, 900}, MONITOR_DEFAULTTOPRIMARY, primary}, {{-50, 500}, MONITOR_DEFAULTTONEAREST, primary},
    };
    for (const Case& c : points)
        EXPECT_EQ(MonitorFromPoint(c.pt, c.flags), c.expected) << c.pt.x << "," << c.pt.y;

    // 120 of its 600 columns lie on the primary and 480 on the second; the larger share wins.
    RECT mostlyRight{1800, 0, 2400, 400};
    EXPECT_EQ(MonitorFromRect(&mostlyRight, MONITOR_DEFAULTTONULL), second);
    MONITORINFO info;
    ASSERT_TRUE(GetMonitorInfoW(second, &info));
    EXPECT_EQ(info.rcWork.bottom, 800);
    EXPECT_EQ(info.dwFlags, 0u);
    ASSERT_TRUE(GetMonitorInfoW(primary, &info));
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(7), &info));
    RECT work;
    // This call knows no monitor argument and answers for the primary, hence 1040 and not 800.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.bottom, 1040);

    std::vector<HMONITOR> listed;
    // Lies wholly on the second monitor, so the primary must not be listed.
    RECT clip{2000, 0, 2100, 100};
    EnumDisplayMonitors(
        nullptr, &clip,
        [](HMONITOR m, HDC, RECT*, LPARAM p) {
            // A lambda passed as a plain callback cannot capture, so the vector travels through
            // the LPARAM. Returning TRUE keeps the enumeration going.
            reinterpret_cast<std::vector<HMONITOR>*>(p)->push_back(m);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&listed));
    EXPECT_EQ(listed, std::vector<HMONITOR>{second});

    TrayWindow w;
    w.Create(GetDesktopWindow(), u"w", WS_POPUP);
    win32::NoteWindowRect(w.m_hWnd, RECT{2000, 100, 2400, 500});
    EXPECT_EQ(MonitorFromWindow(w.m_hWnd, MONITOR_DEFAULTTONEAREST), second);
}

TEST(DesktopInputTest, KeysPointerIdleTimeAndTheWindowInFront) {
    {
        // Lives only to the end of this block; the calls after it run without a fake desktop.
        win32::FakeDesktop desktop;
        // Caps Lock is both held and toggled: the sign bit of the key state tells the first, the
        // lowest bit the second.
        desktop.down = {VK_LBUTTON, VK_CAPITAL};
        desktop.toggled = {VK_CAPITAL};
        desktop.cursor = POINT{640, 480};
        desktop.idleMs = 1500;
        // The id belongs to no window of this process. The handle made for it therefore fails
        // IsWindow, yet its rectangle and class can be asked for.
        desktop.foreground = 0x3a00007;
        desktop.windowRects[0x3a00007] = RECT{0, 0, 1920, 1080};
        desktop.windowClasses[0x3a00007] = u"Navigator";

        EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
        EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
        EXPECT_EQ(GetKeyState(VK_NUMLOCK), 0);
        EXPECT_LT(GetAsyncKeyState(VK_CAPITAL), 0);
        POINT pt;
        ASSERT_TRUE(GetCursorPos(&pt));
        EXPECT_EQ(pt.x, 640);
        LASTINPUTINFO input;
        ASSERT_TRUE(GetLastInputInfo(&input));
        // dwTime is the tick of the last input, not a duration, so the idle time is the difference
        // from now.
        EXPECT_EQ(GetTickCount() - input.dwTime, 1500u);

        HWND front = GetForegroundWindow();
        std::uint64_t id = 0;
        ASSERT_TRUE(win32::IsForeignWindow(front, &id));
        EXPECT_EQ(id, 0x3a00007u);
        EXPECT_FALSE(IsWindow(front));
        RECT rect;
        ASSERT_TRUE(GetWindowRect(front, &rect));
        EXPECT_EQ(rect.right, 1920);
        char16_t cls[32];
        // The returned length, 9, leaves out the terminator.
        EXPECT_EQ(GetClassNameW(front, cls, 32), 9);
        EXPECT_EQ(std::u16string(cls), u"Navigator");
        EXPECT_EQ(GetShellWindow(), nullptr);
    }
    // without a screen: one monitor, and nothing to tell about input
    POINT pt;
    EXPECT_FALSE(GetCursorPos(&pt));
    LASTINPUTINFO input;
    EXPECT_FALSE(GetLastInputInfo(&input));
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right, 1920);
    NOTIFYICONDATAW data;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
}

}  // namespace
