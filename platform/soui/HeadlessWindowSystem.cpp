// The window system without a screen: native windows are records in memory whose pixels are the host's
// back buffer, painted when asked (UpdateWindow, Capture); the loop waits on the thread's queue; the
// clipboard is a variable of the process.
#include <algorithm>
#include <vector>

#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

// One window record. It holds m_host without owning it, so the host has to outlive the record, and
// it turns size changes and paint requests into calls on that host. Setters with an empty body
// accept the request and keep nothing. A new record starts hidden, not maximized and without size
// limits, and the constructor takes the given rectangle as it is, without calling the host.
class HeadlessNativeWindow : public INativeWindow {
public:
    HeadlessNativeWindow(INativeHost* host, const NativeWindowParams& p) : m_host(host), m_rect(p.rect) {}

    void Show(int cmd) override {
        m_visible = cmd != SW_HIDE;
        if (cmd == SW_SHOWMAXIMIZED) Maximize(true);
    }
    bool IsVisible() const override { return m_visible; }
    // Fits the asked size to the limits with the top left corner held still. With a minimum width
    // of 200, an asked span of 100 to 150 becomes 100 to 300. The maximum is applied last, so it
    // wins when the two conflict, and a maximum of 0 means no limit.
    void SetRect(const RECT& rcAsked) override {
        RECT rc = rcAsked;
        if (RectWidth(rc) < m_minWidth) rc.right = rc.left + m_minWidth;
        if (RectHeight(rc) < m_minHeight) rc.bottom = rc.top + m_minHeight;
        if (m_maxWidth > 0 && RectWidth(rc) > m_maxWidth) rc.right = rc.left + m_maxWidth;
        if (m_maxHeight > 0 && RectHeight(rc) > m_maxHeight) rc.bottom = rc.top + m_maxHeight;
        m_rect = rc;
        // m_rect is stored before these calls, so a host that asks GetRect from inside them gets
        // the new rectangle. Both calls are made even when nothing changed.
        m_host->OnNativeMove(rc.left, rc.top);
        m_host->OnNativeSize(RectWidth(rc), RectHeight(rc));
    }
    RECT GetRect() const override { return m_rect; }
    void SetTitle(const SStringW&) override {}
    void SetUrgent(bool urgent) override { m_urgent = urgent; }
    bool IsUrgent() const override { return m_urgent; }
    // As the desktop's window manager would: a size asked later stays within the limits.
    void SetMinSize(int width, int height) override {
        m_minWidth = width;
        m_minHeight = height;
    }
    void SetMaxSize(int width, int height) override {
        m_maxWidth = width;
        m_maxHeight = height;
        // A lowered maximum shrinks the window at once through SetRect, which also tells the host;
        // a raised minimum waits for the next SetRect.
        if ((width > 0 && RectWidth(m_rect) > width) || (height > 0 && RectHeight(m_rect) > height)) SetRect(m_rect);
    }
    void SetSkipTaskbar(bool) override {}
    void SetTopMost(bool) override {}
    void Invalidate(const RECT&) override {}
    // Invalidate records no dirty area, so the host is asked for the whole window, in coordinates
    // that start at 0,0.
    void Update() override { m_host->OnNativePaint(MakeRect(0, 0, RectWidth(m_rect), RectHeight(m_rect))); }
    bool BeginMoveDrag(POINT) override { return false; }
    void SetCapture(bool, bool) override {}
    void SetCursor(const SStringW&) override {}
    void SetToolTip(const SStringW&, const RECT&) override {}
    void SetCaretRect(const RECT&) override {}
    void SetModal(bool) override {}
    void SetEnabled(bool) override {}
    void Activate() override {}
    void Maximize(bool maximize) override { m_maximized = maximize; }
    bool IsMaximized() const override { return m_maximized; }
    bool IsTranslucent() const override { return false; }
    // The list holds one entry per id: adopting a known id only replaces its rectangle.
    bool AdoptForeignChild(std::uint64_t id, const RECT& rc) override {
        auto it = Find(id);
        if (it == m_foreign.end()) m_foreign.push_back(ForeignChild{id, rc});
        else it->rect = rc;
        return true;
    }
    void ReleaseForeignChild(std::uint64_t id) override {
        auto it = Find(id);
        if (it != m_foreign.end()) m_foreign.erase(it);
    }
    std::vector<ForeignChild> ForeignChildren() const override { return m_foreign; }
    void SetShape(const std::vector<RECT>* shown, const std::vector<RECT>*) override {
        m_shape = shown ? *shown : std::vector<RECT>();
    }
    std::vector<RECT> ShownShape() const override { return m_shape; }
    // Paints first, so the picture is current, and hands the caller a new bitmap that later
    // painting does not alter. The result is null when the host gives no render target.
    IBitmap* Capture() override {
        SRenderTarget* rt = m_host->OnNativePaint(MakeRect(0, 0, RectWidth(m_rect), RectHeight(m_rect)));
        if (!rt) return nullptr;
        auto* out = new SBitmap(rt->Width(), rt->Height());
        // The pixels are copied as one run of width times height, which relies on rows without
        // padding. The cast makes the product a std::size_t, so it is not computed in int.
        std::copy(rt->Pixels(), rt->Pixels() + static_cast<std::size_t>(rt->Width()) * rt->Height(), out->Pixels());
        return out;
    }

private:
    std::vector<ForeignChild>::iterator Find(std::uint64_t id) {
        return std::find_if(m_foreign.begin(), m_foreign.end(), [id](const ForeignChild& c) { return c.id == id; });
    }

    INativeHost* m_host;
    RECT m_rect;
    std::vector<ForeignChild> m_foreign;
    std::vector<RECT> m_shape;
    bool m_visible = false, m_maximized = false, m_urgent = false;
    int m_minWidth = 0, m_minHeight = 0, m_maxWidth = 0, m_maxHeight = 0;
};

class HeadlessWindowSystem : public IWindowSystem {
public:
    bool IsOnScreen() const override { return false; }
    std::unique_ptr<INativeWindow> CreateNativeWindow(INativeHost* host, const NativeWindowParams& params) override {
        return std::make_unique<HeadlessNativeWindow>(host, params);
    }
    // Each round handles the ready messages, runs the idle work and then looks for a quit request,
    // so a quit made by either step ends the loop before it can wait.
    void RunLoop(SMessageLoop& loop) override {
        MSG msg;
        for (;;) {
            int handled = 0;
            if (!loop.PumpReady(1 << 30, handled)) break;
            loop.RunIdle();
            if (loop.QuitRequested()) break;
            // Idle work may have posted a message. Peeking without removing it leaves it for
            // PumpReady and skips the wait.
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
        }
    }
    // With a null window the message goes to the calling thread's own queue, so this has to run on
    // the loop's thread. It sets no flag itself: RunLoop leaves on what the loop object reports.
    void QuitLoop(SMessageLoop&) override {
        PostMessageW(nullptr, WM_NULL, 0, 0);  // wake the loop if it is waiting
    }
    RECT GetWorkArea() const override { return MakeRect(0, 0, 1920, 1080); }
    POINT GetCursorPos() const override { return POINT(); }
    int GetScreenScale() const override { return 100; }
    void SetClipboard(const ClipboardData& data) override { m_clipboard = data; }
    ClipboardData GetClipboard() override { return m_clipboard; }

private:
    ClipboardData m_clipboard;
};

}  // namespace

std::unique_ptr<IWindowSystem> CreateHeadlessWindowSystem() { return std::make_unique<HeadlessWindowSystem>(); }

}  // namespace SOUI
