// A second program with a window that other processes of the user may reach, as a second client's
// companion window is: it counts the messages of the program's own range (WM_USER and above) it gets.
// Usage: kx_theme_peer <title>. WM_COPYDATA "count" answers the count + 1, "quit" ends it.
#include <string>

#include "base/text/Encoding.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WindowImpl.h"

namespace {

class PeerWindow : public win32::WindowImpl {
public:
    int count = 0;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT& result) override {
        if (msg == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            const std::u16string text(static_cast<const char16_t*>(data->lpData), data->cbData / sizeof(char16_t));
            if (text.rfind(u"quit", 0) == 0) PostQuitMessage(0);
            result = count + 1;  // 0 would read as "not delivered"
            return true;
        }
        if (msg >= WM_USER) ++count;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    PeerWindow window;
    if (!window.Create(GetDesktopWindow(), encoding::Utf8ToUtf16(argv[1]).c_str(), WS_POPUP)) return 3;
    if (!ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr)) return 4;
    return win32::RunMessageLoop();
}
