// A second program of the same user: finds a window of another process by its title and hands it a
// text by WM_COPYDATA, as a second start of the client hands its command line to the first.
// Usage: copydata_sender <title> <text>. Exit status: the window's answer, or 100 when no window has
// the title.
#include <string>

#include "base/text/Encoding.h"
#include "platform/win32/Window.h"

int main(int argc, char** argv) {
    if (argc != 3) return 101;
    std::u16string title = encoding::Utf8ToUtf16(argv[1]);
    std::u16string text = encoding::Utf8ToUtf16(argv[2]);
    HWND target = FindWindowW(nullptr, title.c_str());
    if (!target) return 100;
    COPYDATASTRUCT data;
    data.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    data.lpData = text.c_str();
    return static_cast<int>(SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
}
