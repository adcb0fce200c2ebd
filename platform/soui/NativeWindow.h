#pragma once
// The seam between the UI library and the desktop: the window system makes the native windows behind
// host windows, runs the UI thread's loop and holds the clipboard. Two backends: GTK on screen (when a
// display is there), and a headless one that keeps windows in memory (when KX_UI_HEADLESS=1, when there
// is no display, and in unit tests). Everything here runs on the UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/soui/Render.h"
#include "platform/soui/SouiBase.h"

namespace SOUI {

class SMessageLoop;
struct ClipboardData;

// What a native window reports to its host window.
class INativeHost {
public:
    virtual ~INativeHost() = default;
    // The native window needs `dirty` (window coordinates) drawn: the host brings its back buffer up to
    // date there and returns it.
    virtual SRenderTarget* OnNativePaint(const RECT& dirty) = 0;
    virtual void OnNativeSize(int width, int height) = 0;
    virtual void OnNativeMove(int x, int y) = 0;
    // WM_MOUSEMOVE, WM_LBUTTONDOWN ... WM_MOUSELEAVE; `flags` MK_ bits; `delta` for WM_MOUSEWHEEL.
    virtual void OnNativeMouse(UINT msg, UINT flags, POINT pt, int delta) = 0;
    // A key (VK_ code, MK_SHIFT / MK_CONTROL in flags); true when it was taken.
    virtual bool OnNativeKey(UINT msg, UINT vk, UINT flags) = 0;
    virtual void OnNativeText(const SStringW& text) = 0;
    virtual void OnNativePreedit(const SStringW& text, int cursor) = 0;
    virtual void OnNativeFocus(bool focused) = 0;
    // The user asked to close the window (false keeps it).
    virtual bool OnNativeClose() = 0;
    virtual void OnNativeDropFiles(const std::vector<SStringW>& files, POINT pt) = 0;
    // Something another program drags is over the window at `pt`, or left it without a drop.
    virtual void OnNativeDragOver(POINT pt) { (void)pt; }
    virtual void OnNativeDragLeave() {}
    // Data dropped (of another program, already read within the limits).
    virtual void OnNativeDrop(const ClipboardData& data, POINT pt);
    // Whether a text-input control has the focus (the input method is fed only then).
    virtual bool WantsTextInput() const = 0;
};

// A window of another program or of another layer (an X window, by its desktop id) shown inside one of
// ours at `rect` (window coordinates).
struct ForeignChild {
    std::uint64_t id = 0;
    RECT rect;
};

struct NativeWindowParams {
    SStringW title;
    // The name the desktop and its tools tell the window by whatever its title (X11's WM_WINDOW_ROLE): the
    // layout's; empty for none.
    SStringW role;
    RECT rect;                 // screen coordinates
    bool popup = false;        // menus and drop-downs: no decoration, no task-bar entry, above the owner
    bool decorated = false;    // the desktop's frame and caption (false when the layout draws its own)
    bool resizable = true;
    bool translucent = false;  // per-pixel alpha
    bool toolWindow = false;
    bool topMost = false;
    // never takes the activation nor the keyboard (notification popups), shown or clicked
    bool noActivate = false;
    class INativeWindow* owner = nullptr;
    // A pass-through layer of this window instead of a window of its own: drawn over its native children,
    // always as large as it, never taking any input (which goes to what lies below). Backends without
    // native children make a window as usual.
    class INativeWindow* layerOf = nullptr;
};

class INativeWindow {
public:
    virtual ~INativeWindow() = default;
    virtual void Show(int cmd) = 0;  // SW_ codes
    virtual bool IsVisible() const = 0;
    virtual void SetRect(const RECT& screenRect) = 0;
    virtual RECT GetRect() const = 0;  // screen coordinates
    virtual void SetTitle(const SStringW& title) = 0;
    virtual void SetMinSize(int width, int height) = 0;
    // The largest size the user (or the program) can give the window; 0 leaves that side free.
    virtual void SetMaxSize(int width, int height) = 0;
    // Kept above the other windows (or not), without moving or activating it.
    virtual void SetTopMost(bool topMost) = 0;
    // Whether the desktop lists the window in its task bar and pager.
    virtual void SetSkipTaskbar(bool skip) = 0;
    // The icons the desktop shows for the window (title bar, window switcher); null leaves them.
    virtual void SetIcons(IBitmap* big, IBitmap* small) {
        (void)big;
        (void)small;
    }
    // The desktop's urgency hint: the task bar entry asks for attention until it is cleared.
    virtual void SetUrgent(bool urgent) { (void)urgent; }
    virtual bool IsUrgent() const { return false; }
    // A surface for the window's back buffer (an ARGB32 image) that the display reads without copying it
    // first, such as one in memory shared with the X server; null for a plain image.
    virtual _cairo_surface* CreateBackBuffer(int width, int height) {
        (void)width;
        (void)height;
        return nullptr;
    }
    // Asks for a paint of `rc` (window coordinates) soon; Update paints what is pending now.
    virtual void Invalidate(const RECT& rc) = 0;
    virtual void Update() = 0;
    // Lets the desktop move the window with the pointer (a press on the caption); false when it cannot
    // (no window manager that does it), and the caption moves the window itself.
    virtual bool BeginMoveDrag(POINT screenPt) = 0;
    // Grabs the pointer (and the keyboard) so that presses outside the window reach it too (popups).
    virtual void SetCapture(bool capture, bool keyboard) = 0;
    virtual void SetCursor(const SStringW& name) = 0;
    // The tip of what is under the pointer (empty: none) and the part of the window it belongs to (window
    // coordinates): the tip shows beside that part, not over it, and goes when the pointer leaves it; after
    // a press there it stays away until the pointer comes to another tip.
    virtual void SetToolTip(const SStringW& text, const RECT& area) = 0;
    // Loads ahead the font that the desktop's own parts of the window (its tooltip) draw with.
    virtual void LoadDesktopFont() {}
    // The caret's rectangle (window coordinates), where the input method's candidate window goes.
    virtual void SetCaretRect(const RECT& rc) = 0;
    // Input goes to a modal child only.
    virtual void SetModal(bool modal) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void Activate() = 0;
    // Whether the window (or a window inside it) holds the keyboard focus at this moment, as the window
    // system has it now rather than as its focus events told so far (on X, a focus moved within the program
    // reaches it as a pair of events, and a timer may run between them); false when unknown.
    virtual bool HasKeyboardFocus() const { return false; }
    virtual void Maximize(bool maximize) = 0;
    virtual bool IsMaximized() const = 0;
    // The window's pixels as they are shown (the screen, or the back buffer when headless); null when it
    // has none. One reference.
    virtual IBitmap* Capture() = 0;
    // Whether the window got its per-pixel alpha.
    virtual bool IsTranslucent() const = 0;
    // A native widget of another platform layer (a browser's view: a GtkWidget on screen) shown inside
    // the window over the library's drawing at `rc` (window coordinates); added on first use, not owned.
    // The input goes to it directly. A backend without native widgets ignores it.
    virtual void SetNativeChild(void* widget, const RECT& rc) {
        (void)widget;
        (void)rc;
    }
    virtual void RemoveNativeChild(void* widget) { (void)widget; }
    // The window of the window system (a GtkWindow on screen) for dialogs of this layer placed over it;
    // null for a backend without one.
    virtual void* GetNativeHandle() const { return nullptr; }

    // Foreign children: an X window made a child of this one at `rc`, shown and put above the other
    // foreign children (one adopted already is moved and raised: the last placed lies on top); false
    // when it is not there. A foreign child draws over the library's drawing, which
    // cannot draw over it. Given back (Release): hidden, and a child of the screen's root again. Every
    // window still adopted when this one goes is given back first (X destroys children with their
    // parent). The headless backend keeps the records alone.
    virtual bool AdoptForeignChild(std::uint64_t id, const RECT& rc) {
        (void)id;
        (void)rc;
        return false;
    }
    virtual void ReleaseForeignChild(std::uint64_t id) { (void)id; }
    // The adopted windows, in the order they were first adopted.
    virtual std::vector<ForeignChild> ForeignChildren() const { return {}; }
    // The window's own desktop id (its X window), which other programs can name it by; 0 for a backend
    // without one.
    virtual std::uint64_t DesktopId() const { return 0; }
    // Puts the window above its siblings without activating it.
    virtual void Raise() {}
    // Whether a compositing manager draws the screen: only then does a translucent window show what lies
    // under it.
    virtual bool IsComposited() const { return false; }
    // The parts of the window that show (`shown`) and that take the pointer (`input`), each a list of
    // rectangles in window coordinates; null leaves that one whole. What is not shown shows what lies
    // under the window; the pointer passes what does not take it.
    virtual void SetShape(const std::vector<RECT>* shown, const std::vector<RECT>* input) {
        (void)shown;
        (void)input;
    }
    // The last shape set (empty: whole), for tests.
    virtual std::vector<RECT> ShownShape() const { return {}; }
};

// What the clipboard holds (or a drop brings): any of a text, an HTML fragment, a picture, a list of local
// files and the program's own content (RichEditContent XML, under the private target
// "So_RichEdit_Format").
struct ClipboardData {
    SStringW text;
    std::string html;                 // UTF-8
    SAutoRefPtr<IBitmap> image;
    std::vector<SStringW> files;      // local paths
    SStringW richContent;
    bool IsEmpty() const { return text.IsEmpty() && html.empty() && !image && files.empty() && richContent.IsEmpty(); }
};

inline void INativeHost::OnNativeDrop(const ClipboardData& data, POINT pt) {
    if (!data.files.empty()) OnNativeDropFiles(data.files, pt);
}

class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;
    // True for a backend that shows windows.
    virtual bool IsOnScreen() const = 0;
    virtual std::unique_ptr<INativeWindow> CreateNativeWindow(INativeHost* host, const NativeWindowParams& params) = 0;
    // Runs `loop` until it quits: every ready message through SMessageLoop::PumpReady, the idle hook when
    // the queue runs dry, and the desktop's own events.
    virtual void RunLoop(SMessageLoop& loop) = 0;
    // Ends the innermost RunLoop of `loop` soon (from the UI thread).
    virtual void QuitLoop(SMessageLoop& loop) = 0;
    virtual RECT GetWorkArea() const = 0;
    virtual POINT GetCursorPos() const = 0;
    // The desktop's scale in percent (100 for 96 dots per inch).
    virtual int GetScreenScale() const = 0;
    virtual void SetClipboard(const ClipboardData& data) = 0;
    // Reads the clipboard, the UI thread waiting in a nested loop (its messages wait too).
    virtual ClipboardData GetClipboard() = 0;
    // Reads the clipboard without holding the UI thread: `done` runs on it once all that is offered
    // arrived, or with what came when the owner stopped answering. It may run before the call returns.
    // What another program offers is read within the input limits; a malformed offer is left out and logged.
    virtual void RequestClipboard(std::function<void(const ClipboardData&)> done) { done(GetClipboard()); }
    // Whether the clipboard holds anything to paste, known without asking its owner now.
    virtual bool ClipboardHasData() { return !GetClipboard().IsEmpty(); }
    // The desktop's selection (X11's PRIMARY: what is selected in any program now). `changed` runs on the
    // UI thread whenever another owner takes it, until it is set to null; a backend without a selection
    // never calls it.
    virtual void WatchSelection(std::function<void()> changed) { (void)changed; }
    // The screen held still for the user to drag out an area: `done` runs once on the UI thread with the
    // area's picture, or null when the user cancelled (Escape, a right click). False, `done` never run,
    // where there is no screen to show or it cannot be had.
    virtual bool PickScreenArea(std::function<void(SAutoRefPtr<IBitmap>)> done) {
        (void)done;
        return false;
    }
    // Reads the selection as RequestClipboard reads the clipboard, giving its owner at most `timeoutMs`.
    virtual void RequestSelection(int timeoutMs, std::function<void(const ClipboardData&)> done) {
        (void)timeoutMs;
        done(ClipboardData());
    }
};

// The window system of this process: chosen on first use (see the top of this file).
IWindowSystem& WindowSystem();
// Whether the first use will choose (or chose) the screen: false with KX_UI_HEADLESS=1 or without a display.
bool ScreenRequested();
// KX_UI_HEADLESS=1: windows in memory on purpose (tests), whether a display is there or not.
bool HeadlessRequested();
// A double, or the headless backend, in place until the test takes it away (null). Not owned.
void SetWindowSystemForTesting(IWindowSystem* system);
// The language of the desktop's own texts in this process (GTK's file chooser, the web views' menus):
// a gettext language ("zh_CN", "zh_TW", "en"), the client's rather than the environment's. Takes effect
// for every dialog made from then on.
void SetDesktopLanguage(const char* language);

std::unique_ptr<IWindowSystem> CreateHeadlessWindowSystem();
// Null when GTK cannot open the display.
std::unique_ptr<IWindowSystem> CreateGtkWindowSystem();

}  // namespace SOUI
