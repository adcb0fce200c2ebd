#include "platform/win32/ScreenCapture.h"

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Files.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace win32 {
namespace {

std::function<bool(HWND)>& StartForTesting() {
    static std::function<bool(HWND)> start;
    return start;
}

// The tools that capture an area straight to the clipboard, and their arguments for it.
struct Tool {
    const char16_t* program;
    std::vector<std::u16string> arguments;
};
const Tool kTools[] = {
    {u"gnome-screenshot", {u"--area", u"--clipboard"}},
    {u"xfce4-screenshooter", {u"--region", u"--clipboard"}},
    {u"spectacle", {u"--background", u"--region", u"--copy-image", u"--nonotify"}},
};

}  // namespace

bool StartScreenCapture(HWND report) {
    if (StartForTesting()) return StartForTesting()(report);
    for (const Tool& tool : kTools) {
        PROCESS_INFORMATION info;
        if (!CreateProcessW(tool.program, tool.arguments, nullptr, &info)) continue;
        CloseHandle(info.hThread);
        // the window hears of the end from a waiter of its own; a window gone by then gets nothing
        StartThread([process = info.hProcess, report] {
            WaitForSingleObject(process, INFINITE);
            DWORD code = 1;
            GetExitCodeProcess(process, &code);
            CloseHandle(process);
            if (report) PostMessageW(report, kScreenCaptureFinished, code == 0 ? 0 : 1, 0);
        }).detach();
        return true;
    }
    return false;
}

void SetScreenCaptureForTesting(std::function<bool(HWND)> start) { StartForTesting() = std::move(start); }

}  // namespace win32
