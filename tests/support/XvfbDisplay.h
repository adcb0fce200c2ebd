#pragma once
// An X server of its own for a test or a benchmark: Xvfb on a free display number, named in DISPLAY while
// the object lives, stopped (with its socket and lock file) when it goes. Link kx_test_server.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "tests/server/ChildProcess.h"

namespace kxtest {

class XvfbDisplay {
public:
    // `screen`: width x height x depth of screen 0.
    explicit XvfbDisplay(const std::string& screen = "1280x1024x24") {
        // A display number of this process's own; one that another server holds makes Xvfb end, and the
        // next is tried. Xvfb writes the number once it accepts connections.
        for (int n = 100 + ::getpid() % 800, tries = 0; m_name.empty() && tries < 20; ++n, ++tries) {
            m_server = std::make_unique<ChildProcess>();
            if (!m_server->Start({"Xvfb", ":" + std::to_string(n), "-displayfd", "1", "-nolisten", "tcp", "-screen",
                                  "0", screen}))
                return;
            if (m_server->WaitForOutput(std::to_string(n) + "\n", 20000)) m_name = ":" + std::to_string(n);
        }
        if (m_name.empty()) return;
        const char* old = std::getenv("DISPLAY");
        m_hadDisplay = old != nullptr;
        if (old) m_savedDisplay = old;
        ::setenv("DISPLAY", m_name.c_str(), 1);
    }
    ~XvfbDisplay() {
        if (!m_name.empty()) {
            if (m_hadDisplay) ::setenv("DISPLAY", m_savedDisplay.c_str(), 1);
            else ::unsetenv("DISPLAY");
        }
        // asked to end, the server removes its socket and lock file
        if (m_server && m_server->Running()) {
            m_server->Signal(SIGTERM);
            m_server->Wait(10000);
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Ok() const { return !m_name.empty(); }
    // ":123"
    const std::string& Name() const { return m_name; }
    std::string Output() const { return m_server ? m_server->Output() : std::string(); }

private:
    std::unique_ptr<ChildProcess> m_server;
    std::string m_name, m_savedDisplay;
    bool m_hadDisplay = false;
};

}  // namespace kxtest
