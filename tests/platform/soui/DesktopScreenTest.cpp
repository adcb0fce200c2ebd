// The desktop around the windows on an X server of the test's own (Xvfb): monitors, pointer, idle time
// and the window in front from the server, and tray icons in a notification area of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/soui/GtkDesktop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/soui/testing/NotificationServer.h"
#include "platform/soui/testing/StatusNotifierWatcher.h"
#include "platform/win32/Clock.h"
#include "platform/win32/desktop/Desktop.h"
#include "tests/platform/win32/desktop/TrayWindow.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/platform/soui/ScreenSupport.h"

// X11 last: its macros (None, Bool, Status) would break the project's headers
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "tests/platform/soui/XtestInput.h"

#include "tests/support/TrayHost.h"

namespace {

using traytest::kTrayMessage;
using traytest::SolidIcon;
using traytest::TrayWindow;

class DesktopScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        SOUI::SetWindowSystemForTesting(system.get());
        xtest = std::make_unique<souitest::XtestInput>(screen.Name());
        ASSERT_TRUE(xtest->Ok());
        input = xtest->Get();
    }
    void TearDown() override {
        SOUI::SetWindowSystemForTesting(nullptr);
        system.reset();
        xtest.reset();
    }
    void Click(int x, int y, unsigned button) {
        xtest->MoveTo(x, y);
        xtest->Button(static_cast<int>(button), true);
        xtest->Button(static_cast<int>(button), false);
    }
    souitest::Screen& screen = souitest::Screen::Get();
    // Icon 10 of `window` with its callback message, picture and tip.
    static NOTIFYICONDATAW IconData(const TrayWindow& window, HICON icon, const std::u16string& tip) {
        NOTIFYICONDATAW data;
        data.hWnd = window.m_hWnd;
        data.uID = 10;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = icon;
        std::fill(std::begin(data.szTip), std::end(data.szTip), 0);
        std::copy(tip.begin(), tip.end(), data.szTip);
        return data;
    }
    std::unique_ptr<SOUI::IWindowSystem> system;
    std::unique_ptr<souitest::XtestInput> xtest;
    Display* input = nullptr;  // xtest's connection, for the checks that make and read windows
};

TEST_F(DesktopScreenTest, TheServerTellsMonitorsPointerIdleTimeAndTheWindowInFront) {
    MONITORINFO info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{5, 5}, MONITOR_DEFAULTTONULL), &info));
    EXPECT_EQ(info.rcMonitor.right, 1280);
    EXPECT_EQ(info.rcMonitor.bottom, 1024);
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);

    XTestFakeMotionEvent(input, 0, 321, 123, CurrentTime);
    XTestFakeButtonEvent(input, 1, True, CurrentTime);
    XSync(input, False);
    POINT pt;
    ASSERT_TRUE(GetCursorPos(&pt));
    EXPECT_EQ(pt.x, 321);
    EXPECT_EQ(pt.y, 123);
    EXPECT_LT(GetAsyncKeyState(VK_LBUTTON), 0);
    XTestFakeButtonEvent(input, 1, False, CurrentTime);
    XSync(input, False);
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
    // a lock key's state as the server has it once the key has gone, before this thread's loop has read
    // the server's news of it (a page's key-up can be answered before that)
    for (const int on : {1, 0}) {
        xtest->Keys({XK_Caps_Lock});
        xtest->Sync();
        EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, on) << "Caps Lock pressed " << (on ? "once" : "twice");
    }
    LASTINPUTINFO last;
    ASSERT_TRUE(GetLastInputInfo(&last));
    EXPECT_LT(GetTickCount() - last.dwTime, 5000u);

    // a window manager names the active window on the root window
    Window other = XCreateSimpleWindow(input, DefaultRootWindow(input), 40, 50, 300, 200, 0, 0, 0);
    XClassHint hint{const_cast<char*>("navigator"), const_cast<char*>("Navigator")};
    XSetClassHint(input, other, &hint);
    XMapWindow(input, other);
    long active = static_cast<long>(other);
    XChangeProperty(input, DefaultRootWindow(input), XInternAtom(input, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
    XSync(input, False);
    HWND front = GetForegroundWindow();
    ASSERT_NE(front, nullptr);
    EXPECT_FALSE(IsWindow(front));
    char16_t cls[32];
    EXPECT_EQ(GetClassNameW(front, cls, 32), 9);
    EXPECT_EQ(std::u16string(cls), u"Navigator");
    RECT rect;
    ASSERT_TRUE(GetWindowRect(front, &rect));
    EXPECT_EQ(rect.left, 40);
    EXPECT_EQ(rect.right, 340);
    XDestroyWindow(input, other);
    XSync(input, False);
    EXPECT_FALSE(GetWindowRect(front, &rect));
}

// The monitors are read from the server once and again only when a window manager changes its work area.
TEST_F(DesktopScreenTest, TheWorkAreaIsKeptUntilTheWindowManagerChangesIt) {
    Window root = DefaultRootWindow(input);
    auto atom = [&](const char* name) { return XInternAtom(input, name, False); };
    auto setWorkArea = [&](long bottom) {
        long area[4] = {0, 0, 1280, bottom};
        XChangeProperty(input, root, atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(area), 4);
        XSync(input, False);
    };
    // a window manager that says it keeps a work area
    Window check = XCreateSimpleWindow(input, root, 0, 0, 1, 1, 0, 0, 0);
    long checkId = static_cast<long>(check);
    for (Window w : {root, check})
        XChangeProperty(input, w, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&checkId), 1);
    long supported = static_cast<long>(atom("_NET_WORKAREA"));
    XChangeProperty(input, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&supported), 1);
    setWorkArea(1000);
    auto workBottom = [] {
        MONITORINFO info;
        return GetMonitorInfoW(MonitorFromPoint(POINT{5, 5}, MONITOR_DEFAULTTONULL), &info) ? info.rcWork.bottom : -1;
    };
    EXPECT_EQ(workBottom(), 1000);

    // read again: no request to the server
    const std::uint64_t next = SOUI::GtkDesktopRequests();
    ASSERT_NE(next, 0u);
    EXPECT_EQ(workBottom(), 1000);
    EXPECT_EQ(SOUI::GtkDesktopRequests(), next) << "the kept monitors were asked of the server again";

    // a panel comes: the next reading after the server's news has the new work area
    setWorkArea(900);
    EXPECT_TRUE(SOUI::LoopUntil([&] { return workBottom() == 900; }));

    for (const char* name : {"_NET_WORKAREA", "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK"})
        XDeleteProperty(input, root, atom(name));
    XDestroyWindow(input, check);
    XSync(input, False);
}

TEST_F(DesktopScreenTest, TheTrayIconAppearsAnswersClicksChangesAndGoes) {
    TrayWindow window;
    window.Create(GetDesktopWindow(), u"tray", WS_POPUP);
    HICON online = SolidIcon(0xFF00A000), offline = SolidIcon(0xFF808080);
    NOTIFYICONDATAW data = IconData(window, online, u"Kestrix - alice");
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));  // nothing shows icons yet

    kxtest::TrayHost host(screen.Name());
    ASSERT_TRUE(host.Ok());
    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.taskbarCreated == 1; }));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    ASSERT_TRUE(SOUI::LoopUntil([&] { return host.Icons() == 1; }));
    EXPECT_EQ(SOUI::GtkTrayTip(window.m_hWnd, 10), u"Kestrix - alice");
    NOTIFYICONIDENTIFIER id;
    id.hWnd = window.m_hWnd;
    id.uID = 10;
    RECT rect{};
    ASSERT_TRUE(SOUI::LoopUntil([&] { return Shell_NotifyIconGetRect(&id, &rect) == S_OK && rect.right > rect.left; }));
    EXPECT_EQ(rect.top, 0);

    Click(host.FirstIconCentreX(), host.FirstIconCentreY(), 1);
    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.Buttons().size() >= 2; }));
    EXPECT_EQ(window.Buttons()[0], static_cast<LPARAM>(WM_LBUTTONDOWN));
    EXPECT_EQ(window.Buttons()[1], static_cast<LPARAM>(WM_LBUTTONUP));
    window.callbacks.clear();
    Click(host.FirstIconCentreX(), host.FirstIconCentreY(), 3);
    ASSERT_TRUE(SOUI::LoopUntil([&] {
        return std::count(window.callbacks.begin(), window.callbacks.end(), std::pair<WPARAM, LPARAM>(10, WM_RBUTTONUP)) == 1;
    }));

    data = IconData(window, offline, u"Kestrix - 离线");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_EQ(SOUI::GtkTrayTip(window.m_hWnd, 10), u"Kestrix - 离线");
    EXPECT_EQ(host.Icons(), 1);  // the same icon, changed in place

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_TRUE(SOUI::LoopUntil([&] { return host.Icons() == 0; }));
    DestroyIcon(online);
    DestroyIcon(offline);
}

// A panel that restarts: its icons outlive it (back on the root window, where their program may still
// draw them) and the program docks them again in the next one.
TEST_F(DesktopScreenTest, TheTrayIconOutlivesItsNotificationAreaAndDocksInTheNextOne) {
    TrayWindow window;
    window.Create(GetDesktopWindow(), u"tray", WS_POPUP);
    HICON online = SolidIcon(0xFF00A000), offline = SolidIcon(0xFF808080);
    NOTIFYICONDATAW data = IconData(window, online, u"Kestrix - alice");
    auto first = std::make_unique<kxtest::TrayHost>(screen.Name());
    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.taskbarCreated == 1; }));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    ASSERT_TRUE(SOUI::LoopUntil([&] { return first->Icons() == 1; }));
    first.reset();
    data = IconData(window, offline, u"Kestrix - 离线");

    kxtest::TrayHost second(screen.Name());
    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.taskbarCreated == 2; }));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    ASSERT_TRUE(SOUI::LoopUntil([&] { return second.Icons() == 1; }));
    EXPECT_EQ(SOUI::GtkTrayTip(window.m_hWnd, 10), u"Kestrix - 离线");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_TRUE(SOUI::LoopUntil([&] { return second.Icons() == 0; }));
    DestroyIcon(online);
    DestroyIcon(offline);
}

TEST_F(DesktopScreenTest, ABalloonIsShownByTheNotificationServiceAndItsClickComesBack) {
    souitest::SessionBus& bus = souitest::SessionBus::Get();
    ASSERT_TRUE(bus.Ok()) << bus.Output();
    SOUI::NotificationServer server(bus.Address());
    ASSERT_TRUE(server.Ok());

    kxtest::TrayHost host(screen.Name());
    TrayWindow window;
    window.Create(GetDesktopWindow(), u"tray", WS_POPUP);
    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.taskbarCreated == 1; }));
    NOTIFYICONDATAW data;
    data.hWnd = window.m_hWnd;
    data.uID = 10;
    data.uFlags = NIF_MESSAGE;
    data.uCallbackMessage = kTrayMessage;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    data.uFlags = NIF_INFO;
    std::u16string title = u"Kestrix", text = u"bob: 你好 <b>&amp;";
    std::copy(title.begin(), title.end(), data.szInfoTitle);
    std::copy(text.begin(), text.end(), data.szInfo);
    data.dwInfoFlags = NIIF_INFO;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    ASSERT_TRUE(SOUI::LoopUntil([&] { return !server.Notifications().empty(); }));
    SOUI::NotificationServer::Shown shown = server.Notifications()[0];
    EXPECT_EQ(shown.summary, "Kestrix");
    EXPECT_EQ(shown.body, "bob: 你好 &lt;b&gt;&amp;amp;");  // shown as written, not as markup
    EXPECT_EQ(shown.icon, "dialog-information");
    ASSERT_GE(shown.actions.size(), 2u);
    EXPECT_EQ(shown.actions[0], "default");

    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.callbacks.size() == 1; }));
    EXPECT_EQ(window.Events()[0], static_cast<LPARAM>(NIN_BALLOONSHOW));
    server.Click(shown.id);
    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.callbacks.size() >= 2; }));
    EXPECT_EQ(window.Events()[1], static_cast<LPARAM>(NIN_BALLOONUSERCLICK));
    // the click ends it; its closing is not reported a second time
    ASSERT_TRUE(SOUI::LoopUntil([&] { return !server.Closed().empty(); }));

    // one that the user lets go by reports its time-out
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    ASSERT_TRUE(SOUI::LoopUntil([&] { return server.Notifications().size() == 2; }));
    server.Expire(server.Notifications()[1].id);
    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.callbacks.size() >= 4; }));
    EXPECT_EQ(window.Events()[2], static_cast<LPARAM>(NIN_BALLOONSHOW));
    EXPECT_EQ(window.Events()[3], static_cast<LPARAM>(NIN_BALLOONTIMEOUT));
    EXPECT_EQ(window.callbacks.size(), 4u);
}

// Where the desktop runs a tray watcher the icon is a StatusNotifierItem on the session bus: the host
// reads its tip and picture, its clicks reach the callback message, it changes in place and goes; a new
// watcher has the program add its icons again.
TEST_F(DesktopScreenTest, WithATrayWatcherTheIconIsAStatusNotifierItem) {
    souitest::SessionBus& bus = souitest::SessionBus::Get();
    ASSERT_TRUE(bus.Ok()) << bus.Output();
    auto watcher = std::make_unique<SOUI::StatusNotifierWatcher>(bus.Address());
    ASSERT_TRUE(watcher->Ok());
    // a desktop that finds the session bus now there
    SOUI::SetWindowSystemForTesting(nullptr);
    system.reset();
    system = screen.CreateWindowSystem();
    SOUI::SetWindowSystemForTesting(system.get());

    TrayWindow window;
    window.Create(GetDesktopWindow(), u"tray", WS_POPUP);
    HICON online = SolidIcon(0xFF00A000), offline = SolidIcon(0xFF808080);
    NOTIFYICONDATAW data = IconData(window, online, u"Kestrix - alice");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    ASSERT_EQ(watcher->Items().size(), 1u);
    SOUI::StatusNotifierWatcher::Item item = watcher->Items()[0];
    watcher->Read(item);
    ASSERT_TRUE(SOUI::LoopUntil([&] { return watcher->Seen().ok; }));
    EXPECT_EQ(watcher->Seen().tooltip, "Kestrix - alice");
    EXPECT_EQ(watcher->Seen().width, 16);
    EXPECT_EQ(watcher->Seen().firstPixel, 0xFF00A000u);

    struct Case {
        const char* method;
        UINT down, up;
    } cases[] = {{"Activate", WM_LBUTTONDOWN, WM_LBUTTONUP},
                 {"ContextMenu", WM_RBUTTONDOWN, WM_RBUTTONUP},
                 {"SecondaryActivate", WM_MBUTTONDOWN, WM_MBUTTONUP}};
    for (const Case& c : cases) {
        window.callbacks.clear();
        watcher->Call(item, c.method, 5, 5);
        ASSERT_TRUE(SOUI::LoopUntil([&] { return window.Buttons().size() >= 2; })) << c.method;
        EXPECT_EQ(window.Buttons(), (std::vector<LPARAM>{static_cast<LPARAM>(c.down), static_cast<LPARAM>(c.up)})) << c.method;
        EXPECT_EQ(window.callbacks[0].first, 10u);
    }

    data = IconData(window, offline, u"Kestrix - 离线");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_EQ(watcher->Items().size(), 1u);  // the same item, changed in place
    watcher->Read(item);
    ASSERT_TRUE(SOUI::LoopUntil([&] { return watcher->Seen().ok; }));
    EXPECT_EQ(watcher->Seen().title, "Kestrix - 离线");
    EXPECT_EQ(watcher->Seen().firstPixel, 0xFF808080u);

    // the tray comes back: the program hears of it and adds its icon to the new watcher
    watcher.reset();
    watcher = std::make_unique<SOUI::StatusNotifierWatcher>(bus.Address());
    ASSERT_TRUE(watcher->Ok());
    ASSERT_TRUE(SOUI::LoopUntil([&] { return window.taskbarCreated == 1; }));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_EQ(watcher->Items().size(), 1u);

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    item = watcher->Items()[0];
    watcher->Read(item);
    SOUI::LoopUntil([&] { return watcher->Seen().ok; }, 1000);
    EXPECT_FALSE(watcher->Seen().ok);  // the object is gone from the bus
    DestroyIcon(online);
    DestroyIcon(offline);
}

}  // namespace
