// The capture tool started for a window: a stand-in tool on PATH ends with the status the test gives it,
// and the window hears how it ended.
#include "platform/win32/ScreenCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/WindowImpl.h"
#include "platform/win32/testing/RunLoop.h"

namespace {

// Keeps the wParam of each kScreenCaptureFinished message, which carries the tool's exit status.
// Returning false marks other messages as not handled here.
class ReportWindow : public win32::WindowImpl {
public:
    std::vector<WPARAM> reports;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) override {
        if (msg != win32::kScreenCaptureFinished) return false;
        reports.push_back(wParam);
        result = 0;
        return true;
    }
};

TEST(ScreenCaptureTest, TheWindowHearsWhetherTheToolPutAPictureOnTheClipboard) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kx_capture_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Copied before setenv, because the pointer from getenv need not stay valid once the variable
    // changes.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    ReportWindow window;
    window.Create(GetDesktopWindow(), u"capture", WS_CHILD);
    for (int status : {0, 1}) {
        SCOPED_TRACE(status);
        const std::filesystem::path tool = dir / "gnome-screenshot";
        // The script exits 9 unless it is called with --area --clipboard, so a wrong command line
        // shows up as report 9, not 0 or 1. The temporary stream closes at the end of this
        // statement, so the script is complete before it is started.
        std::ofstream(tool) << "#!/bin/sh\n[ \"$1 $2\" = \"--area --clipboard\" ] || exit 9\nexit " << status << "\n";
        ::chmod(tool.c_str(), 0700);
        // Without this, the first round's report would end the second round's wait at once.
        window.reports.clear();
        ASSERT_TRUE(win32::StartScreenCapture(window.m_hWnd));
        EXPECT_TRUE(win32::RunLoopUntil([&] { return !window.reports.empty(); }));
        EXPECT_EQ(window.reports, std::vector<WPARAM>{WPARAM(status)});
    }
    // no tool at all: nothing starts
    std::filesystem::remove_all(dir);
    ::setenv("PATH", dir.string().c_str(), 1);
    // PATH now names only the removed folder, so a real tool installed on the machine cannot be
    // found.
    EXPECT_FALSE(win32::StartScreenCapture(window.m_hWnd));
    ::setenv("PATH", oldPath.c_str(), 1);
    window.DestroyWindow();
}

}  // namespace
