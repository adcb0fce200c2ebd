// Hot keys as passive key grabs on the X server's root window.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/win32/Thread.h"
#include "platform/win32/hotkey/HotKey.h"

namespace win32 {
namespace {

// The X key for a virtual-key code of the hot-key table; 0 for codes without one.
KeySym KeySymOf(UINT vk) {
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= 96 && vk <= 105) return XK_KP_0 + (vk - 96);
    if (vk >= 112 && vk <= 135) return XK_F1 + (vk - 112);
    switch (vk) {
    case 8: return XK_BackSpace;
    case 9: return XK_Tab;
    case 12: return XK_Clear;
    case 13: return XK_Return;
    case 20: return XK_Caps_Lock;
    case 27: return XK_Escape;
    case 32: return XK_space;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    case 35: return XK_End;
    case 36: return XK_Home;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 45: return XK_Insert;
    case 46: return XK_Delete;
    case 106: return XK_KP_Multiply;
    case 107: return XK_KP_Add;
    case 109: return XK_KP_Subtract;
    case 110: return XK_KP_Decimal;
    case 111: return XK_KP_Divide;
    case 144: return XK_Num_Lock;
    case 145: return XK_Scroll_Lock;
    case 186: return XK_semicolon;
    case 187: return XK_equal;
    case 188: return XK_comma;
    case 189: return XK_minus;
    case 190: return XK_period;
    case 191: return XK_slash;
    case 192: return XK_grave;
    case 219: return XK_bracketleft;
    case 220: return XK_backslash;
    case 221: return XK_bracketright;
    case 222: return XK_apostrophe;
    default: return 0;
    }
}

unsigned XModifiers(UINT mods) {
    return ((mods & MOD_ALT) ? Mod1Mask : 0) | ((mods & MOD_CONTROL) ? ControlMask : 0) |
           ((mods & MOD_SHIFT) ? ShiftMask : 0) | ((mods & MOD_WIN) ? Mod4Mask : 0);
}

// Caps Lock and Num Lock must not keep a hot key from firing: each grab is made with all four states.
constexpr unsigned kLockStates[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifierBits = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

constexpr unsigned char kGrabKeyRequest = 33;  // X_GrabKey of the core protocol

bool g_refused = false;  // set by the error handler while a grab is checked (under the backend's lock)
int OnXError(Display*, XErrorEvent* e) {
    if (e->request_code == kGrabKeyRequest) g_refused = true;
    return 0;
}

class X11HotKeys : public IHotKeyBackend {
public:
    ~X11HotKeys() override {
        if (m_preparing.joinable()) m_preparing.join();
        if (!m_display) return;
        char stop = 1;
        if (::write(m_wake[1], &stop, 1) != 1) {
        }
        m_thread.join();
        XCloseDisplay(m_display);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    bool Grab(UINT mods, UINT vk) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Connect()) return false;
        const KeySym sym = KeySymOf(vk);
        const KeyCode code = sym ? XKeysymToKeycode(m_display, sym) : 0;
        if (code == 0) return false;
        const unsigned xmods = XModifiers(mods);
        // No sync first: every grab before this one was synced, so a refusal seen now is this grab's.
        g_refused = false;
        XErrorHandler previous = XSetErrorHandler(&OnXError);
        for (unsigned lock : kLockStates)
            XGrabKey(m_display, code, xmods | lock, m_root, False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        if (g_refused) {
            // Another program holds it: give back what was taken.
            for (unsigned lock : kLockStates) XUngrabKey(m_display, code, xmods | lock, m_root);
            XSync(m_display, False);
            return false;
        }
        m_grabs[{code, xmods}] = {mods, vk};
        return true;
    }

    // The display's connection and the keyboard's map are made on a thread of their own: a grab then
    // finds them ready (or waits for them on the lock).
    void Prepare() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_display || m_failed || m_preparing.joinable()) return;
        m_preparing = StartThread([this] {
            std::lock_guard<std::mutex> held(m_mutex);
            if (Connect()) XKeysymToKeycode(m_display, XK_a);  // fetches the keyboard's map
        });
    }

    void Ungrab(UINT mods, UINT vk) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_display) return;
        const KeySym sym = KeySymOf(vk);
        const KeyCode code = sym ? XKeysymToKeycode(m_display, sym) : 0;
        const unsigned xmods = XModifiers(mods);
        if (!m_grabs.erase({code, xmods})) return;
        for (unsigned lock : kLockStates) XUngrabKey(m_display, code, xmods | lock, m_root);
        XFlush(m_display);
    }

private:
    // The display of DISPLAY and the thread that reads its key presses; false without a display.
    bool Connect() {
        if (m_display) return true;
        if (m_failed) return false;
        XInitThreads();
        m_display = XOpenDisplay(nullptr);
        if (!m_display || ::pipe(m_wake) != 0) {
            if (m_display) XCloseDisplay(m_display);
            m_display = nullptr;
            m_failed = true;
            return false;
        }
        m_root = DefaultRootWindow(m_display);
        m_thread = StartThread([this] { Run(); });
        return true;
    }

    void Run() {
        pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (;;) {
            std::vector<std::pair<UINT, UINT>> pressed;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                while (XPending(m_display) > 0) {
                    XEvent event;
                    XNextEvent(m_display, &event);
                    if (event.type != KeyPress) continue;
                    auto it = m_grabs.find({static_cast<KeyCode>(event.xkey.keycode), event.xkey.state & kModifierBits});
                    if (it != m_grabs.end()) pressed.push_back(it->second);
                }
            }
            for (auto [mods, vk] : pressed) HotKeyPressed(mods, vk);
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLHUP | POLLERR)) return;
        }
    }

    std::mutex m_mutex;  // every X call of this backend
    Display* m_display = nullptr;
    bool m_failed = false;
    Window m_root = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::thread m_preparing;  // Prepare's, joined by the destructor
    std::map<std::tuple<KeyCode, unsigned>, std::pair<UINT, UINT>> m_grabs;
};

}  // namespace

std::unique_ptr<IHotKeyBackend> CreateX11HotKeyBackend() { return std::make_unique<X11HotKeys>(); }

}  // namespace win32
