#pragma once
// The screen of a test program: one X server (Xvfb) and GTK on it, started by the first screen test that
// asks and kept until the program ends. GTK keeps the first display of a process for the rest of its
// life, so the screen tests of one program share one server; each test still makes its own window
// system (and with it its own desktop: tray icons, notifications) and destroys its windows.
// The session bus (a private dbus-daemon) is shared the same way. Link kx_test_server.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/soui/NativeWindow.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"

namespace souitest {

class Screen {
public:
    // The program's screen, started on first use.
    static Screen& Get() {
        static Screen screen;
        return screen;
    }

    bool Ok() const { return m_xvfb.Ok(); }
    // ":123"
    const std::string& Name() const { return m_xvfb.Name(); }
    std::string Output() const { return m_xvfb.Output(); }
    // A window system on the program's display; null when GTK cannot open it.
    std::unique_ptr<SOUI::IWindowSystem> CreateWindowSystem() const {
        return Ok() ? SOUI::CreateGtkWindowSystem() : nullptr;
    }

private:
    // What GTK reads once, at its start: fonts of the tests' own, X11, scale 1, the simple input method,
    // settings in memory and no accessibility bus.
    static bool Environment() {
        ::setenv("FONTCONFIG_FILE", KX_SOURCE_DIR "/tests/platform/soui/fonts.conf", 1);
        ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("GDK_SCALE", "1", 1);
        ::setenv("GDK_DPI_SCALE", "1", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        return true;
    }
    Screen() : m_environment(Environment()), m_xvfb("1280x1024x24") {}

    bool m_environment;
    kxtest::XvfbDisplay m_xvfb;
};

// The session bus of a test program: a dbus-daemon of its own, started on first use, named in
// DBUS_SESSION_BUS_ADDRESS and kept until the program ends (GIO and libnotify keep the first session-bus
// connection of a process for its life). Services the tests play own their names on their own connections.
class SessionBus {
public:
    static SessionBus& Get() {
        static SessionBus bus;
        return bus;
    }
    bool Ok() const { return !m_address.empty(); }
    const std::string& Address() const { return m_address; }
    std::string Output() const { return m_daemon.Output(); }

private:
    SessionBus() {
        if (!m_daemon.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:dir=" + m_dir.path()}) ||
            !m_daemon.WaitForOutput("\n", 10000))
            return;
        m_address = m_daemon.Output().substr(0, m_daemon.Output().find('\n'));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }
    ~SessionBus() {
        if (m_daemon.Running()) {
            m_daemon.Signal(SIGTERM);
            m_daemon.Wait(10000);
        }
    }

    TempDir m_dir;
    kxtest::ChildProcess m_daemon;
    std::string m_address;
};

}  // namespace souitest
