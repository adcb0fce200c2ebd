/*
 * Answers Win32 questions about monitors, input, foreign windows and tray icons from whichever
 * IDesktop backend is installed. The public functions fetch the backend through Desktop(), turn
 * its plain facts into Win32 handles and results, and report failure when it has none. Window
 * rectangles, tray icons and balloons are recorded here in one State behind one mutex.
 * Shell_NotifyIconW sends icons and balloons out to the backend; events come back through
 * TrayIconEvent and BalloonEvent, which look up the record and post the icon's callback message.
 */
#include "platform/win32/desktop/Desktop.h"

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>

#include "platform/win32/Clock.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace win32 {
namespace {

// Without a screen: one full-HD monitor and nothing else.
class HeadlessDesktop : public IDesktop {
public:
    std::vector<MonitorFacts> Monitors() override {
        MonitorFacts m;
        m.monitor = RECT{0, 0, 1920, 1080};
        m.work = m.monitor;
        m.primary = true;
        return {m};
    }
    bool CursorPos(POINT&) override { return false; }
    bool KeyDown(int) override { return false; }
    bool KeyToggled(int) override { return false; }
    bool IdleMilliseconds(std::uint64_t&) override { return false; }
    UINT CaretBlinkTime() override { return 530; }
    std::uint64_t ForegroundWindow() override { return 0; }
    std::uint64_t ShellWindow() override { return 0; }
    bool WindowRect(std::uint64_t, RECT&) override { return false; }
    std::u16string WindowClass(std::uint64_t) override { return std::u16string(); }
    bool ShowTrayIcon(const TrayIconState&) override { return false; }
    void RemoveTrayIcon(HWND, UINT) override {}
    bool TrayIconRect(HWND, UINT, RECT&) override { return false; }
    bool ShowBalloon(const BalloonState&) override { return false; }
};

struct Icon {
    UINT callback = 0;  // 0: none
    TrayIconState state;
};

using IconKey = std::pair<HWND, UINT>;

// The mutex is not recursive and Desktop() takes it too, so no backend call may be made with it
// held. The functions below copy what they need under the lock, release it and then call out.
struct State {
    std::mutex mutex;
    IDesktop* screen = nullptr;
    IDesktop* test = nullptr;
    std::map<IconKey, Icon> icons;
    std::map<std::uint64_t, IconKey> balloons;
    std::uint64_t nextBalloon = 1;
    std::map<HWND, RECT> rects;
};

State& S() {
    static State* s = new State;  // never destroyed: backends may report during exit
    return *s;
}

HeadlessDesktop& Headless() {
    static HeadlessDesktop* h = new HeadlessDesktop;
    return *h;
}

constexpr std::size_t kMaxTip = 127;

// Stops at `max` even without a zero, so a field filled to its end is not read past.
std::u16string UpToZero(const char16_t* text, std::size_t max) {
    std::size_t n = 0;
    while (n < max && text[n]) ++n;
    return std::u16string(text, n);
}

// The shared area, 0 when the rectangles merely touch. {0,0,1920,1080} and {1900,1000,2000,1200}
// share 20 x 80 = 1600. Both sides are tested, since two negative ones would multiply to a
// positive area.
long long Overlap(const RECT& a, const RECT& b) {
    long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// The squared distance from a point to a rectangle (0 inside).
long long Distance(const RECT& r, POINT p) {
    // Right and bottom lie outside the rectangle, hence the + 1: for a right edge of 1920, x =
    // 1919 is inside and x = 1920 is 1 away.
    long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
    long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
    return dx * dx + dy * dy;
}

// A handle is the position in the backend's list plus one, which keeps null free for "no monitor".
// It holds no more than that, so after the list changes the same handle may mean another monitor.
HMONITOR Handle(std::size_t index) { return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(index + 1)); }

// The answer when nothing matched directly. Flags other than the null and nearest ones count as
// "primary", and the first monitor stands in when none is marked primary.
HMONITOR Fallback(const std::vector<MonitorFacts>& monitors, DWORD flags, std::size_t nearest) {
    if (monitors.empty() || flags == MONITOR_DEFAULTTONULL) return nullptr;
    if (flags == MONITOR_DEFAULTTONEAREST) return Handle(nearest);
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary) return Handle(i);
    return Handle(0);
}

// Posts nothing when the icon is forgotten or has no callback. The callback number is copied out
// so that posting happens without the lock.
void PostIconMessage(const IconKey& key, LPARAM event) {
    UINT callback = 0;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().icons.find(key);
        if (it == S().icons.end()) return;
        callback = it->second.callback;
    }
    if (callback) PostMessageW(key.first, callback, key.second, event);
}

}  // namespace

// The lock covers the choice alone; the caller uses the reference after it is released, so a
// backend has to outlive the calls already under way.
IDesktop& Desktop() {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().test) return *S().test;
    if (S().screen) return *S().screen;
    return Headless();
}

void SetScreenDesktop(IDesktop* desktop) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().screen = desktop;
}

void SetDesktopForTesting(IDesktop* desktop) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().test = desktop;
    // Icons and balloons shown through the previous backend mean nothing to the next one.
    // nextBalloon keeps counting, so a late event with an old key cannot hit a new balloon.
    S().icons.clear();
    S().balloons.clear();
}

// Id 5 becomes (5 << 2) | 1 = 21, and IsForeignWindow gets 5 back from 21 >> 2. Id 0, the
// backend's "none", becomes a null handle.
HWND ForeignWindow(std::uint64_t id) {
    return id ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>((id << 2) | 1)) : nullptr;
}

bool IsForeignWindow(HWND hwnd, std::uint64_t* id) {
    auto value = reinterpret_cast<std::uintptr_t>(hwnd);
    if ((value & 3) != 1) return false;
    if (id) *id = value >> 2;
    return true;
}

// The note stays until the next one replaces it or GetWindowRect finds the window gone.
void NoteWindowRect(HWND hwnd, const RECT& rect) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().rects[hwnd] = rect;
}

void TrayIconEvent(HWND hwnd, UINT id, UINT mouseMessage) { PostIconMessage({hwnd, id}, mouseMessage); }

void TrayHostLost() {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().icons.clear();
    S().balloons.clear();
}

void TrayHostArrived() {
    // Has to come before the broadcast: a window answers it with NIM_ADD, which is refused while
    // its icon is still on record.
    TrayHostLost();
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(u"TaskbarCreated"), 0, 0);
}

void BalloonEvent(std::uint64_t key, UINT event) {
    IconKey icon;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().balloons.find(key);
        if (it == S().balloons.end()) return;
        icon = it->second;
        // A shown balloon still awaits its click or closing, so its entry stays. Another event
        // ends it, and a second one for the same key is then dropped.
        if (event != NIN_BALLOONSHOW) S().balloons.erase(it);
    }
    PostIconMessage(icon, event);
}

}  // namespace win32

using namespace win32;

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
    if (dc || !proc) return FALSE;
    std::vector<MonitorFacts> monitors = Desktop().Monitors();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // A copy, so a callback that writes through the pointer does not alter the list.
        RECT r = monitors[i].monitor;
        if (clip && !Overlap(*clip, r)) continue;
        if (!proc(Handle(i), nullptr, &r, data)) break;
    }
    return TRUE;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    auto index = reinterpret_cast<std::uintptr_t>(monitor);
    std::vector<MonitorFacts> monitors = Desktop().Monitors();
    // The list is read afresh, so a handle beyond its present end fails here.
    if (!info || index == 0 || index > monitors.size()) return FALSE;
    const MonitorFacts& m = monitors[index - 1];
    info->rcMonitor = m.monitor;
    info->rcWork = m.work;
    info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
    std::vector<MonitorFacts> monitors = Desktop().Monitors();
    std::size_t nearest = 0;
    long long best = LLONG_MAX;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        long long d = Distance(monitors[i].monitor, pt);
        // A point inside a monitor gives that monitor whatever the flags say; they matter only for
        // a point outside them all.
        if (d == 0) return Handle(i);
        if (d < best) best = d, nearest = i;
    }
    return Fallback(monitors, flags, nearest);
}

// The largest shared area wins, and the earlier monitor on a tie. With monitors spanning x 0 to
// 1920 and 1920 to 3840, {1800,0,2200,100} shares 12000 with the first and 28000 with the second,
// so the second is returned.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (!rect) return nullptr;
    std::vector<MonitorFacts> monitors = Desktop().Monitors();
    std::size_t found = 0;
    long long most = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        long long area = Overlap(monitors[i].monitor, *rect);
        if (area > most) most = area, found = i;
    }
    if (most) return Handle(found);
    // Also reached by an empty rectangle, which has no area to share: {10,10,10,10} is still found
    // by its centre.
    POINT centre{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2};
    return MonitorFromPoint(centre, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    RECT rect{};
    if (GetWindowRect(hwnd, &rect)) return MonitorFromRect(&rect, flags);
    // Without a rectangle nothing can be nearest, so that flag is answered with the primary
    // monitor.
    return Fallback(Desktop().Monitors(), flags == MONITOR_DEFAULTTONULL ? flags : MONITOR_DEFAULTTOPRIMARY, 0);
}

BOOL SystemParametersInfoW(UINT action, UINT, void* param, UINT) {
    if (action != SPI_GETWORKAREA || !param) return FALSE;
    std::vector<MonitorFacts> monitors = Desktop().Monitors();
    if (monitors.empty()) return FALSE;
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const MonitorFacts& m) { return m.primary; });
    *static_cast<RECT*>(param) = (primary == monitors.end() ? monitors.front() : *primary).work;
    return TRUE;
}

UINT GetCaretBlinkTime() { return Desktop().CaretBlinkTime(); }

BOOL GetCursorPos(POINT* pt) {
    if (!pt) return FALSE;
    POINT p{};
    if (!Desktop().CursorPos(p)) return FALSE;
    *pt = p;
    return TRUE;
}

SHORT GetKeyState(int virtualKey) {
    IDesktop& d = Desktop();
    // Both bits set give 0x8001, which is -32767 as a SHORT.
    int state = (d.KeyDown(virtualKey) ? 0x8000 : 0) | (d.KeyToggled(virtualKey) ? 1 : 0);
    return static_cast<SHORT>(state);
}

SHORT GetAsyncKeyState(int virtualKey) { return static_cast<SHORT>(Desktop().KeyDown(virtualKey) ? 0x8000 : 0); }

BOOL GetLastInputInfo(LASTINPUTINFO* info) {
    std::uint64_t idle = 0;
    if (!info || !Desktop().IdleMilliseconds(idle)) return FALSE;
    // Unsigned arithmetic wraps, which keeps the difference right after the tick count rolls over:
    // tick 1000 with 5000 idle gives 4294963296, still 5000 before 1000.
    info->dwTime = GetTickCount() - static_cast<DWORD>(idle);
    return TRUE;
}

HWND GetForegroundWindow() { return ForeignWindow(Desktop().ForegroundWindow()); }

HWND GetShellWindow() { return ForeignWindow(Desktop().ShellWindow()); }

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (!rect) return FALSE;
    std::uint64_t id = 0;
    if (IsForeignWindow(hwnd, &id)) return Desktop().WindowRect(id, *rect) ? TRUE : FALSE;
    bool alive = IsWindow(hwnd);
    std::lock_guard<std::mutex> lock(S().mutex);
    // A living window without a note succeeds with an empty rectangle.
    auto it = S().rects.find(hwnd);
    if (!alive) {
        if (it != S().rects.end()) S().rects.erase(it);  // a note of a window that is gone
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = it == S().rects.end() ? RECT{} : it->second;
    return TRUE;
}

int GetClassNameW(HWND hwnd, char16_t* name, int size) {
    std::u16string cls;
    std::uint64_t id = 0;
    if (IsForeignWindow(hwnd, &id)) cls = Desktop().WindowClass(id);
    else WindowClassName(hwnd, cls);
    if (!name || size <= 0 || cls.empty()) return 0;
    // One place is kept for the zero: "Button" with size 4 is copied as "But" and returns 3.
    std::size_t n = std::min<std::size_t>(cls.size(), static_cast<std::size_t>(size - 1));
    std::copy(cls.begin(), cls.begin() + static_cast<std::ptrdiff_t>(n), name);
    name[n] = 0;
    return static_cast<int>(n);
}

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
    if (!data) return FALSE;
    const IconKey key{data->hWnd, data->uID};
    Icon icon;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().icons.find(key);
        bool known = it != S().icons.end();
        if (message == NIM_ADD ? known : !known) return FALSE;
        // NIM_MODIFY starts from the stored icon, so whatever its flags leave out keeps its former
        // value.
        if (known) icon = it->second;
    }
    if (message == NIM_DELETE) {
        Desktop().RemoveTrayIcon(key.first, key.second);
        std::lock_guard<std::mutex> lock(S().mutex);
        S().icons.erase(key);
        return TRUE;
    }
    if (message != NIM_ADD && message != NIM_MODIFY) return FALSE;
    icon.state.hwnd = key.first;
    icon.state.id = key.second;
    if (data->uFlags & NIF_MESSAGE) icon.callback = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON) {
        // Emptied first, so a null hIcon replaces the old picture with an empty one.
        icon.state.icon = IconPixels();
        if (data->hIcon) GetIconPixels(data->hIcon, icon.state.icon);
    }
    if (data->uFlags & NIF_TIP) icon.state.tip = UpToZero(data->szTip, kMaxTip);
    // Recorded only once the backend has accepted it: a failed NIM_ADD can be tried again, and a
    // failed NIM_MODIFY leaves the old record.
    if (!Desktop().ShowTrayIcon(icon.state)) return FALSE;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().icons[key] = icon;
    }
    if ((data->uFlags & NIF_INFO) && data->szInfo[0]) {
        BalloonState balloon;
        balloon.title = UpToZero(data->szInfoTitle, 63);
        balloon.text = UpToZero(data->szInfo, 255);
        balloon.flags = data->dwInfoFlags;
        if (data->hBalloonIcon) GetIconPixels(data->hBalloonIcon, balloon.icon);
        {
            // Entered before the balloon is shown, so that an event the backend reports from
            // within ShowBalloon already finds its icon.
            std::lock_guard<std::mutex> lock(S().mutex);
            balloon.key = S().nextBalloon++;
            S().balloons[balloon.key] = key;
        }
        if (!Desktop().ShowBalloon(balloon)) {
            std::lock_guard<std::mutex> lock(S().mutex);
            S().balloons.erase(balloon.key);
            return FALSE;
        }
        BalloonEvent(balloon.key, NIN_BALLOONSHOW);
    }
    return TRUE;
}

HRESULT Shell_NotifyIconGetRect(const NOTIFYICONIDENTIFIER* identifier, RECT* rect) {
    if (!rect) return E_FAIL;
    *rect = RECT{};
    if (!identifier) return E_FAIL;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        if (!S().icons.count({identifier->hWnd, identifier->uID})) return E_FAIL;
    }
    // The backend fills a local, so a failed call cannot leave half an answer in *rect.
    RECT found{};
    if (!Desktop().TrayIconRect(identifier->hWnd, identifier->uID, found)) return E_FAIL;
    *rect = found;
    return S_OK;
}
