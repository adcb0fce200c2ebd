// A second program of the same user: finds a window of another process by its title and hands it a
// text by WM_COPYDATA, as a second start of the client hands its command line to the first.
// Usage: copydata_sender <title> <text> [timeout ms]: without a time-out as SendMessageW does.
// Exit status: the window's answer; 100 when no process has a window of the title (a launcher would
// start the client); 102 when a process of the user is there but did not answer or take the text in
// time (said on the standard error: a launcher starts no second client then).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text/Encoding.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 101;
    std::u16string title = encoding::Utf8ToUtf16(argv[1]);
    std::u16string text = encoding::Utf8ToUtf16(argv[2]);
    HWND target = FindWindowW(nullptr, title.c_str());
    if (!target && GetLastError() == ERROR_TIMEOUT) {
        std::fprintf(stderr, "a running instance does not answer\n");
        return 102;
    }
    if (!target) return 100;
    COPYDATASTRUCT data;
    data.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    data.lpData = text.c_str();
    const LPARAM cds = reinterpret_cast<LPARAM>(&data);
    DWORD_PTR answer = 0;
    bool delivered;
    SetLastError(ERROR_SUCCESS);
    if (argc == 4) {
        delivered = SendMessageTimeoutW(target, WM_COPYDATA, 0, cds, SMTO_NORMAL,
                                        static_cast<UINT>(std::strtoul(argv[3], nullptr, 10)), &answer) != 0;
    } else {
        answer = static_cast<DWORD_PTR>(SendMessageW(target, WM_COPYDATA, 0, cds));
        delivered = answer != 0 || GetLastError() != ERROR_TIMEOUT;
    }
    if (!delivered && GetLastError() == ERROR_TIMEOUT) {
        std::fprintf(stderr, "a running instance does not answer\n");
        return 102;
    }
    return static_cast<int>(answer);
}
