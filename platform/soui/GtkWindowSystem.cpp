// The window system on screen, over GTK 3: one GtkWindow per host window (popups for menus and
// drop-downs) painted from the host's back buffer, its input turned into the host's (the input method
// through a GtkIMContext), the clipboard, dropped files, and the UI thread's loop as GLib's main loop with
// the thread's posted messages and timers dispatched from a GLib source.
#include <gtk/gtk.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/InputLimits.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/soui/DesktopScale.h"
#include "platform/soui/GtkDesktop.h"
#include "platform/soui/GtkForeignChildren.h"
#include "platform/soui/GtkScreenArea.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Display.h"
#include "platform/win32/Window.h"
#include "platform/win32/gdi/Gdiplus.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xresource.h>
#include <gdk/gdkx.h>

namespace SOUI {
namespace {

// The desktop's scale in percent, read once as the display opens.
int g_desktopScale = 100;

// --- the thread's messages inside GLib's loop

// The loops of the library running on this thread, innermost last.
struct LoopFrame {
    SMessageLoop* loop;
    GMainLoop* main;
};
thread_local std::vector<LoopFrame> t_frames;
// While a clipboard request runs GLib's loop for its answer, the thread's messages wait.
thread_local int t_suspended = 0;

// Messages handled before the desktop's events get their turn. The queue's source runs ahead of the
// desktop's (a turn of GLib's loop with messages waiting does not look at the X connection), so after
// this many messages in a row, or after messages for this long (a few slow ones), it stands aside for
// one turn: a stream of messages does not hold back painting and input.
constexpr int kBatch = 64;
constexpr auto kBatchTime = std::chrono::milliseconds(5);
using LoopClock = std::chrono::steady_clock;
thread_local int t_sinceTurn = 0;
thread_local LoopClock::time_point t_batchStart;  // the first message since the desktop's last turn
thread_local bool t_desktopTurn = false;

struct QueueSource {
    GSource base;
    int fd;
    gpointer tag;
};

bool Active() { return t_suspended == 0 && !t_frames.empty(); }

gboolean QueuePrepare(GSource*, gint* timeout) {
    if (!Active()) {
        *timeout = -1;
        return FALSE;
    }
    if (t_desktopTurn) {
        *timeout = 0;
        return FALSE;
    }
    int wait = -1;
    if (win32::PrepareToPoll(wait)) {
        *timeout = 0;
        return TRUE;
    }
    // nothing waits: the desktop's sources are looked at in this turn anyway
    t_sinceTurn = 0;
    *timeout = wait;
    return FALSE;
}

gboolean QueueCheck(GSource* source) {
    auto* q = reinterpret_cast<QueueSource*>(source);
    if (g_source_query_unix_fd(source, q->tag) & G_IO_IN) {
        std::uint64_t drained;
        [[maybe_unused]] ssize_t n = ::read(q->fd, &drained, sizeof drained);
    }
    if (t_desktopTurn) {
        t_desktopTurn = false;
        return FALSE;
    }
    int wait = -1;
    return Active() && win32::HasPendingWork(wait);
}

gboolean QueueDispatch(GSource*, GSourceFunc, gpointer) {
    if (!Active()) return G_SOURCE_CONTINUE;
    LoopFrame frame = t_frames.back();
    if (t_sinceTurn == 0) t_batchStart = LoopClock::now();
    bool going = true;
    // one message at a time, so that the clock is looked at between them
    for (int handled = 1; going && handled == 1;) {
        going = frame.loop->PumpReady(1, handled);
        t_sinceTurn += handled;
        if (t_sinceTurn >= kBatch || (handled && LoopClock::now() - t_batchStart >= kBatchTime)) {
            t_sinceTurn = 0;
            t_desktopTurn = true;
            break;
        }
    }
    if (!going) {
        g_main_loop_quit(frame.main);
        return G_SOURCE_CONTINUE;
    }
    int wait = -1;
    if (!win32::HasPendingWork(wait)) {
        frame.loop->RunIdle();
        if (frame.loop->QuitRequested()) g_main_loop_quit(frame.main);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_queueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

void EnsureQueueSource() {
    thread_local GSource* source = nullptr;
    if (source) return;
    source = g_source_new(&g_queueFuncs, sizeof(QueueSource));
    auto* q = reinterpret_cast<QueueSource*>(source);
    q->fd = win32::QueueWakeFd();
    q->tag = g_source_add_unix_fd(source, q->fd, G_IO_IN);
    // modal loops and menus run inside message handlers
    g_source_set_can_recurse(source, TRUE);
    // ahead of the desktop's events, which get their turn after kBatch messages or kBatchTime of them
    g_source_set_priority(source, G_PRIORITY_DEFAULT - 1);
    g_source_attach(source, nullptr);
}

// --- helpers

UINT KeyFlags(guint state) {
    UINT flags = 0;
    if (state & GDK_SHIFT_MASK) flags |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) flags |= MK_CONTROL;
    if (state & GDK_BUTTON1_MASK) flags |= MK_LBUTTON;
    if (state & GDK_BUTTON2_MASK) flags |= MK_MBUTTON;
    if (state & GDK_BUTTON3_MASK) flags |= MK_RBUTTON;
    return flags;
}

UINT VirtualKey(guint keyval) {
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter: return VK_RETURN;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab: return VK_TAB;
        case GDK_KEY_Escape: return VK_ESCAPE;
        case GDK_KEY_BackSpace: return VK_BACK;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete: return VK_DELETE;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: return VK_LEFT;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: return VK_RIGHT;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up: return VK_UP;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: return VK_DOWN;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home: return VK_HOME;
        case GDK_KEY_End:
        case GDK_KEY_KP_End: return VK_END;
        case GDK_KEY_Page_Up: return VK_PRIOR;
        case GDK_KEY_Page_Down: return VK_NEXT;
        case GDK_KEY_space: return VK_SPACE;
        default: return 0;
    }
}

// The library's cursor names to the desktop's.
const char* CursorName(const SStringW& name) {
    if (name.IsEmpty() || name.CompareNoCase(u"arrow") == 0) return "default";
    if (name.CompareNoCase(u"hand") == 0) return "pointer";
    if (name.CompareNoCase(u"ibeam") == 0) return "text";
    if (name.CompareNoCase(u"sizewe") == 0) return "ew-resize";
    if (name.CompareNoCase(u"sizens") == 0) return "ns-resize";
    if (name.CompareNoCase(u"wait") == 0) return "wait";
    return "default";
}

// Null for a picture above the image layer's limit (another program's clipboard is outside input).
IBitmap* BitmapFromPixbuf(GdkPixbuf* pb) {
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * h > Gdiplus::kMaxPixels) return nullptr;
    int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    bool alpha = gdk_pixbuf_get_has_alpha(pb);
    const guchar* data = gdk_pixbuf_read_pixels(pb);
    auto* out = new SBitmap(w, h);
    for (int y = 0; y < h; ++y) {
        const guchar* row = data + y * stride;
        for (int x = 0; x < w; ++x) {
            const guchar* p = row + x * channels;
            std::uint32_t a = alpha ? p[3] : 255;
            auto mul = [a](std::uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
            out->Pixels()[static_cast<std::size_t>(y) * w + x] = (a << 24) | (mul(p[0]) << 16) | (mul(p[1]) << 8) | mul(p[2]);
        }
    }
    return out;
}

GdkPixbuf* PixbufFromBitmap(IBitmap* bitmap) { return PixbufFromBgra(bitmap->Pixels(), bitmap->Width(), bitmap->Height()); }

// --- what another program offers (the clipboard or a drop), read within the limits

constexpr const char* kLogTag = "RichEdit";
// The program's own content (RichEditContent XML, as UTF-8).
constexpr const char* kRichTarget = "So_RichEdit_Format";
constexpr std::size_t kMaxFiles = 10000;

// An owner that has not answered by then is given up (what came is kept).
guint OfferTimeoutMs() { return static_cast<guint>(std::max(1, GetInputLimits().clipboardTimeoutMs)); }

bool IsTextTarget(const std::string& name) {
    return name == "UTF8_STRING" || name == "text/plain;charset=utf-8" || name == "STRING" || name == "TEXT" ||
           name == "COMPOUND_TEXT" || name == "text/plain";
}

// The targets to ask for, one of each kind, in the order they are read: the program's own content, files,
// a picture (PNG first), HTML, text.
std::vector<GdkAtom> WantedTargets(const std::vector<GdkAtom>& offered) {
    GdkAtom rich = nullptr, uris = nullptr, image = nullptr, html = nullptr, text = nullptr;
    int textRank = 99;
    for (GdkAtom a : offered) {
        gchar* n = gdk_atom_name(a);
        std::string name = n ? n : "";
        g_free(n);
        if (name == kRichTarget) rich = a;
        else if (name == "text/uri-list") uris = a;
        else if (name == "image/png") image = a;
        else if (!image && name.rfind("image/", 0) == 0) image = a;
        else if (name == "text/html") html = a;
        else if (IsTextTarget(name)) {
            int rank = name == "UTF8_STRING" ? 0 : name == "text/plain;charset=utf-8" ? 1 : 2;
            if (rank < textRank) textRank = rank, text = a;
        }
    }
    std::vector<GdkAtom> out;
    for (GdkAtom a : {rich, uris, image, html, text})
        if (a) out.push_back(a);
    return out;
}

// UTF-8 of data that may come as UTF-16 with a byte order mark (as some browsers give HTML); empty when
// it is not valid text.
std::string ValidUtf8(const guchar* bytes, std::size_t length) {
    std::string text;
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(bytes + 2), static_cast<glong>((length - 2) / 2),
                                      nullptr, nullptr, nullptr);
        if (utf8) text = utf8;
        g_free(utf8);
        return text;
    }
    text.assign(reinterpret_cast<const char*>(bytes), length);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : std::string();
}

// Takes one answer into the record; an answer beyond the limits or malformed is left out with a log line.
void TakeOffer(GtkSelectionData* sel, ClipboardData& out) {
    gchar* n = gdk_atom_name(gtk_selection_data_get_target(sel));
    std::string name = n ? n : "";
    g_free(n);
    const gint length = gtk_selection_data_get_length(sel);
    const guchar* bytes = gtk_selection_data_get_data(sel);
    if (length < 0 || !bytes) {
        KLOG_WARN(kLogTag, u"the offer of %s brought nothing", StringHelper::Utf8ToWide(name));
        return;
    }
    const std::size_t limit = name.rfind("image/", 0) == 0 ? Gdiplus::kMaxFileBytes : GetInputLimits().clipboardMaxBytes;
    if (static_cast<std::size_t>(length) > limit) {
        KLOG_WARN(kLogTag, u"refused the offer of %s: %d bytes, more than %lld", StringHelper::Utf8ToWide(name), length,
                  static_cast<long long>(limit));
        return;
    }
    if (name == kRichTarget) {
        std::string text = ValidUtf8(bytes, static_cast<std::size_t>(length));
        if (text.empty() && length > 0) KLOG_WARN(kLogTag, u"refused the program's content offered: not UTF-8");
        else out.richContent = StringHelper::Utf8ToCString(text.c_str());
    } else if (name == "text/uri-list") {
        gchar** uris = gtk_selection_data_get_uris(sel);
        std::size_t count = 0;
        for (gchar** u = uris; u && *u; ++u, ++count) {
            if (count == kMaxFiles) {
                KLOG_WARN(kLogTag, u"took the first %lld files offered only", static_cast<long long>(kMaxFiles));
                break;
            }
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                out.files.push_back(StringHelper::Utf8ToCString(path));
                g_free(path);
            }
        }
        g_strfreev(uris);
    } else if (name.rfind("image/", 0) == 0) {
        out.image.Attach(DecodeBitmap(bytes, static_cast<std::size_t>(length)));
        if (!out.image) KLOG_WARN(kLogTag, u"refused the picture offered (%s): not one the image layer reads", StringHelper::Utf8ToWide(name));
    } else if (name == "text/html") {
        std::string html = ValidUtf8(bytes, static_cast<std::size_t>(length));
        if (html.empty() && length > 0) KLOG_WARN(kLogTag, u"refused the HTML offered: not UTF-8 or UTF-16");
        else out.html = std::move(html);
    } else if (name == "UTF8_STRING" || name == "text/plain;charset=utf-8") {
        std::string text = ValidUtf8(bytes, static_cast<std::size_t>(length));
        if (text.empty() && length > 0) KLOG_WARN(kLogTag, u"refused the text offered (%s): not UTF-8", StringHelper::Utf8ToWide(name));
        else out.text = StringHelper::Utf8ToCString(text.c_str());
    } else {
        guchar* text = gtk_selection_data_get_text(sel);
        if (text) out.text = StringHelper::Utf8ToCString(reinterpret_cast<const char*>(text));
        else KLOG_WARN(kLogTag, u"refused the text offered (%s): not convertible", StringHelper::Utf8ToWide(name));
        g_free(text);
    }
}

// One read of the clipboard: its targets, then each wanted target in turn, then `done`. The job lives until
// GTK has answered every request it made, even after a time-out handed `done` what had come.
// Each next request goes out from a turn of its own, never from within GTK's answer: GTK deletes the
// answer's property on the clipboard's window only once the answer's callback has returned, and a request
// made inside it goes out on that same window, so a quick owner's next answer could be deleted with it.
class ClipboardRead {
public:
    static void Start(GtkClipboard* clipboard, std::function<void(const ClipboardData&)> done, guint timeoutMs = 0) {
        auto* job = new ClipboardRead(clipboard, std::move(done));
        job->m_outstanding = 1;
        job->m_timeoutMs = timeoutMs ? timeoutMs : OfferTimeoutMs();
        job->m_timer = g_timeout_add(job->m_timeoutMs, OnTimeout, job);
        gtk_clipboard_request_targets(clipboard, OnTargets, job);
    }

private:
    ClipboardRead(GtkClipboard* clipboard, std::function<void(const ClipboardData&)> done)
        : m_clipboard(clipboard), m_done(std::move(done)) {}

    // An answer's turn is counted as outstanding until the next turn runs.
    static void OnTargets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer self) {
        auto* job = static_cast<ClipboardRead*>(self);
        if (!job->m_finished) job->m_queue = WantedTargets(std::vector<GdkAtom>(atoms, atoms + std::max(count, 0)));
        g_idle_add_full(G_PRIORITY_DEFAULT, OnNextTurn, job, nullptr);
    }
    static void OnContents(GtkClipboard*, GtkSelectionData* sel, gpointer self) {
        auto* job = static_cast<ClipboardRead*>(self);
        if (!job->m_finished && sel) TakeOffer(sel, job->m_data);
        g_idle_add_full(G_PRIORITY_DEFAULT, OnNextTurn, job, nullptr);
    }
    static gboolean OnNextTurn(gpointer self) {
        auto* job = static_cast<ClipboardRead*>(self);
        --job->m_outstanding;
        job->Next();
        return G_SOURCE_REMOVE;
    }
    static gboolean OnTimeout(gpointer self) {
        auto* job = static_cast<ClipboardRead*>(self);
        job->m_timer = 0;
        KLOG_WARN(kLogTag, u"the clipboard's owner did not answer within %d ms", static_cast<int>(job->m_timeoutMs));
        job->Finish();
        return G_SOURCE_REMOVE;
    }
    void Next() {
        if (!m_finished && !m_queue.empty()) {
            GdkAtom target = m_queue.front();
            m_queue.erase(m_queue.begin());
            ++m_outstanding;
            gtk_clipboard_request_contents(m_clipboard, target, OnContents, this);
            return;
        }
        Finish();
    }
    void Finish() {
        if (!m_finished) {
            m_finished = true;
            if (m_timer) g_source_remove(m_timer);
            m_timer = 0;
            auto done = std::move(m_done);
            ClipboardData data = std::move(m_data);
            if (m_outstanding == 0) delete this;
            done(data);
            return;
        }
        if (m_outstanding == 0) delete this;
    }

    GtkClipboard* m_clipboard;
    std::function<void(const ClipboardData&)> m_done;
    ClipboardData m_data;
    std::vector<GdkAtom> m_queue;
    int m_outstanding = 0;
    guint m_timer = 0;
    guint m_timeoutMs = 0;
    bool m_finished = false;
};

// Whether the clipboard holds anything to paste, kept from the owner's targets at each change of owner.
bool g_clipboardHasData = false;

void OnClipboardTargets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer) {
    g_clipboardHasData = !WantedTargets(std::vector<GdkAtom>(atoms, atoms + std::max(count, 0))).empty();
}

void OnClipboardOwnerChange(GtkClipboard* clipboard, GdkEvent*, gpointer) {
    gtk_clipboard_request_targets(clipboard, OnClipboardTargets, nullptr);
}

// --- native windows

class GtkPassThroughLayer;
// Below, with the layers.
void DrawLayers(const std::vector<GtkPassThroughLayer*>& layers, cairo_t* cr, const RECT& dirty);
void SizeLayers(const std::vector<GtkPassThroughLayer*>& layers, int width, int height);
void DetachLayers(std::vector<GtkPassThroughLayer*>& layers);

class GtkNativeWindow : public INativeWindow {
public:
    GtkNativeWindow(INativeHost* host, const NativeWindowParams& p);
    ~GtkNativeWindow() override;

    void Show(int cmd) override;
    bool IsVisible() const override { return gtk_widget_get_visible(m_window); }
    void SetRect(const RECT& rc) override;
    RECT GetRect() const override;
    void SetTitle(const SStringW& title) override {
        gtk_window_set_title(GTK_WINDOW(m_window), StringHelper::CStringToUtf8(title).c_str());
    }
    void SetMinSize(int width, int height) override;
    void SetMaxSize(int width, int height) override;
    void SetTopMost(bool topMost) override { gtk_window_set_keep_above(GTK_WINDOW(m_window), topMost); }
    void SetSkipTaskbar(bool skip) override {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), skip);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(m_window), skip);
    }
    void SetIcons(IBitmap* big, IBitmap* small) override;
    void SetUrgent(bool urgent) override { gtk_window_set_urgency_hint(GTK_WINDOW(m_window), urgent); }
    bool IsUrgent() const override { return gtk_window_get_urgency_hint(GTK_WINDOW(m_window)); }
    // In memory shared with the X server where it has that: a paint then needs no copy on this side.
    _cairo_surface* CreateBackBuffer(int width, int height) override {
        GdkWindow* window = gtk_widget_get_window(m_window);
        return window ? gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, width, height, 1) : nullptr;
    }
    void Invalidate(const RECT& rc) override {
        gtk_widget_queue_draw_area(m_window, rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    }
    void Update() override {}
    bool BeginMoveDrag(POINT pt) override {
        // on X11 only a window manager that takes _NET_WM_MOVERESIZE moves windows well (GDK's stand-in
        // for the others grabs the pointer and leaks its state)
        GdkScreen* screen = gtk_widget_get_screen(m_window);
        if (GDK_IS_X11_SCREEN(screen) &&
            !gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_MOVERESIZE")))
            return false;
        gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, pt.x, pt.y, gtk_get_current_event_time());
        return true;
    }
    void SetCapture(bool capture, bool keyboard) override;
    void SetCursor(const SStringW& name) override;
    void SetToolTip(const SStringW& text, const RECT& area) override;
    void LoadDesktopFont() override {
        // the face, shaping and glyphs of GTK's own text (Latin and Chinese) in the window's font
        PangoLayout* layout = gtk_widget_create_pango_layout(m_window, "Ag \xE4\xB8\xAD\xE6\x96\x87");
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        g_object_unref(layout);
    }
    void SetCaretRect(const RECT& rc) override {
        GdkRectangle r{rc.left, rc.top, std::max(1, RectWidth(rc)), std::max(1, RectHeight(rc))};
        gtk_im_context_set_cursor_location(m_im, &r);
    }
    void SetModal(bool modal) override { gtk_window_set_modal(GTK_WINDOW(m_window), modal); }
    void SetEnabled(bool enabled) override { gtk_widget_set_sensitive(m_window, enabled); }
    void Activate() override {
        if (m_noActivate) return;
        gtk_window_present(GTK_WINDOW(m_window));
        if (GdkWindow* gw = gtk_widget_get_window(m_window); gw && gtk_widget_get_mapped(m_window))
            gdk_window_focus(gw, gtk_get_current_event_time());
    }
    bool HasKeyboardFocus() const override;
    void Maximize(bool maximize) override {
        if (maximize) gtk_window_maximize(GTK_WINDOW(m_window));
        else gtk_window_unmaximize(GTK_WINDOW(m_window));
    }
    bool IsMaximized() const override { return gtk_window_is_maximized(GTK_WINDOW(m_window)); }
    IBitmap* Capture() override;
    bool IsTranslucent() const override { return m_translucent; }
    void SetNativeChild(void* widget, const RECT& rc) override;
    void RemoveNativeChild(void* widget) override;

    GtkWidget* Widget() const { return m_window; }
    void* GetNativeHandle() const override { return m_window; }
    SIZE Size() const { return SIZE{m_width, m_height}; }

    // The pass-through layers over the native children, drawn in the order they came.
    void AddLayer(GtkPassThroughLayer* layer) { m_layers.push_back(layer); }
    void RemoveLayer(GtkPassThroughLayer* layer) { m_layers.erase(std::remove(m_layers.begin(), m_layers.end(), layer), m_layers.end()); }

    bool AdoptForeignChild(std::uint64_t id, const RECT& rc) override;
    void ReleaseForeignChild(std::uint64_t id) override;
    std::vector<ForeignChild> ForeignChildren() const override { return m_foreign; }
    std::uint64_t DesktopId() const override {
        gtk_widget_realize(m_window);  // an id before the window first shows (another program may ask for it)
        return gtkx::WindowId(m_window);
    }
    void Raise() override { gtkx::Raise(m_window); }
    bool IsComposited() const override { return gtkx::Composited(m_window); }
    void SetShape(const std::vector<RECT>* shown, const std::vector<RECT>* input) override {
        m_shape = shown ? *shown : std::vector<RECT>();
        m_shapedByOwner = true;
        gtkx::Shape(m_window, shown, input);
    }
    std::vector<RECT> ShownShape() const override { return m_shape; }

private:
    void Grab();
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    void ShapeToDrawing(cairo_surface_t* drawing, const GdkRectangle& clip);
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);
    static GdkFilterReturn OnXEvent(GdkXEvent* raw, GdkEvent*, gpointer self);
    static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer self);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self);
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self);
    static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer self);
    static gboolean OnFocus(GtkWidget*, GdkEventFocus* e, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer self);
    // The tip: a popup of its own below the tip's area (GTK's tooltips go by the pointer over the whole
    // window), shown after the pointer rested, sooner while another tip was just seen.
    void ShowTip();
    void HideTip();
    static void OnCommit(GtkIMContext*, gchar* text, gpointer self);
    static void OnPreeditChanged(GtkIMContext* im, gpointer self);
    static void OnPreeditEnd(GtkIMContext*, gpointer self);
    static gboolean OnDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static gboolean OnDragMotion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
    static void OnDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer self);
    static void OnDragData(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                           gpointer self);
    static gboolean OnDropTimeout(gpointer self);
    void FinishDrop(bool success);
    static void OnChildrenAllocated(GtkWidget*, GdkRectangle*, gpointer self);
    // a child taken out by its owner (a browser closing) is forgotten
    static void OnChildRemoved(GtkContainer*, GtkWidget* child, gpointer self);
    void AllocateChild(GtkWidget* child, const GdkRectangle& rc);
    bool ChildHasFocus() const;
    // An event's point in the window. An undecorated window's is the pointer's place on the screen less the
    // window's known place, so a point and the window's rectangle always agree: while the window moves, an
    // event made before the last move would otherwise put a dragged window a step behind the pointer.
    template <class Event>
    POINT ClientPoint(const Event* e) const {
        if (m_decorated) return POINT{static_cast<LONG>(e->x), static_cast<LONG>(e->y)};
        return POINT{static_cast<LONG>(std::floor(e->x_root)) - m_x, static_cast<LONG>(std::floor(e->y_root)) - m_y};
    }
    void ApplySizeHints();

    INativeHost* m_host;
    GtkWidget* m_window;
    GtkIMContext* m_im;
    bool m_translucent = false;
    bool m_resizable;
    bool m_popup;
    bool m_decorated;
    int m_width, m_height;
    // Where the window was put or last reported by the desktop: an undecorated window's rectangle is
    // known without asking the X server, which can keep the caller waiting while it is busy.
    int m_x, m_y;
    // The serial of the first request after the last move asked for. A report of the place the server
    // made before it is older than that move and does not replace it (a drag's next step starts there).
    unsigned long m_moveSerial = 0;
    bool m_staleReport = false;
    bool m_wantGrab = false, m_grabKeyboard = false, m_grabbed = false;
    bool m_focusOnMap = false;
    bool m_noActivate = false;
    SIZE m_minSize, m_maxSize;
    SStringW m_cursor, m_tip;
    RECT m_tipArea{};
    bool m_tipPressed = false;  // a press in the tip's area put it away
    GtkWidget* m_tipWindow = nullptr;
    GtkWidget* m_tipLabel = nullptr;
    guint m_tipTimer = 0;
    gint64 m_tipHiddenAt = 0;  // when a shown tip went (monotonic microseconds)
    // Windows of other programs adopted as X children, and the outline last set.
    std::vector<ForeignChild> m_foreign;
    std::vector<RECT> m_shape;
    bool m_shapedByOwner = false;  // SetShape was called: the window's owner decides its outline
    // A translucent window on a screen that no compositing manager draws would show its soft edges (its
    // shadow) as black: it is cut to where its drawing is more than half opaque, with its native children.
    cairo_region_t* m_drawnOpaque = nullptr;
    cairo_region_t* m_autoShape = nullptr;
    // Native children (browser views) in a GtkFixed over the window, each at its own rectangle.
    GtkWidget* m_children = nullptr;
    std::vector<GtkPassThroughLayer*> m_layers;
    std::vector<std::pair<GtkWidget*, GdkRectangle>> m_childRects;
    // A drop being read: its targets one after another, then the host is told.
    struct DropRead {
        GdkDragContext* context = nullptr;
        POINT pt;
        guint time = 0;
        std::vector<GdkAtom> queue;
        ClipboardData data;
        guint timer = 0;
    };
    std::unique_ptr<DropRead> m_drop;
};

GtkNativeWindow::GtkNativeWindow(INativeHost* host, const NativeWindowParams& p)
    : m_host(host), m_resizable(p.resizable), m_popup(p.popup), m_decorated(p.decorated), m_width(RectWidth(p.rect)),
      m_height(RectHeight(p.rect)), m_x(p.rect.left), m_y(p.rect.top) {
    m_window = gtk_window_new(p.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m_window);
    GtkWindow* win = GTK_WINDOW(m_window);
    gtk_widget_set_app_paintable(m_window, TRUE);
    gtk_window_set_title(win, StringHelper::CStringToUtf8(p.title).c_str());
    if (!p.role.IsEmpty()) gtk_window_set_role(win, StringHelper::CStringToUtf8(p.role).c_str());
    gtk_window_set_decorated(win, p.decorated);
    gtk_window_set_resizable(win, p.resizable);
    if (p.translucent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window))) {
            gtk_widget_set_visual(m_window, visual);
            m_translucent = true;
        }
    }
    if (p.popup) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    if (p.toolWindow) {
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_skip_taskbar_hint(win, TRUE);
    }
    if (p.topMost) gtk_window_set_keep_above(win, TRUE);
    m_noActivate = p.noActivate;
    if (p.noActivate) {
        gtk_window_set_accept_focus(win, FALSE);
        gtk_window_set_focus_on_map(win, FALSE);
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_window_set_skip_taskbar_hint(win, TRUE);
        gtk_window_set_skip_pager_hint(win, TRUE);
    }
    if (auto* owner = dynamic_cast<GtkNativeWindow*>(p.owner)) gtk_window_set_transient_for(win, GTK_WINDOW(owner->m_window));
    gtk_widget_add_events(m_window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                        GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                        GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK |
                                        GDK_STRUCTURE_MASK);
    gtk_widget_set_can_focus(m_window, TRUE);
    gtk_window_set_default_size(win, m_width, m_height);
    if (!p.resizable) gtk_widget_set_size_request(m_window, m_width, m_height);
    gtk_window_move(win, p.rect.left, p.rect.top);

    g_signal_connect(m_window, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(m_window, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(m_window, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(m_window, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(m_window, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(m_window, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(m_window, "key-release-event", G_CALLBACK(OnKey), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(OnFocus), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(OnFocus), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(OnMap), this);
    // drops: files, the program's own content, pictures, HTML and text; read by OnDragDrop
    gtk_drag_dest_set(m_window, static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT), nullptr,
                      0, GDK_ACTION_COPY);
    GtkTargetList* dropTargets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(dropTargets, gdk_atom_intern_static_string(kRichTarget), 0, 0);
    gtk_target_list_add_uri_targets(dropTargets, 0);
    gtk_target_list_add_image_targets(dropTargets, 0, FALSE);
    gtk_target_list_add(dropTargets, gdk_atom_intern_static_string("text/html"), 0, 0);
    gtk_target_list_add_text_targets(dropTargets, 0);
    gtk_drag_dest_set_target_list(m_window, dropTargets);
    gtk_target_list_unref(dropTargets);
    g_signal_connect(m_window, "drag-drop", G_CALLBACK(OnDragDrop), this);
    g_signal_connect(m_window, "drag-motion", G_CALLBACK(OnDragMotion), this);
    g_signal_connect(m_window, "drag-leave", G_CALLBACK(OnDragLeave), this);
    g_signal_connect(m_window, "drag-data-received", G_CALLBACK(OnDragData), this);

    m_im = gtk_im_multicontext_new();
    g_signal_connect(m_im, "commit", G_CALLBACK(OnCommit), this);
    g_signal_connect(m_im, "preedit-changed", G_CALLBACK(OnPreeditChanged), this);
    g_signal_connect(m_im, "preedit-end", G_CALLBACK(OnPreeditEnd), this);
    gtk_widget_realize(m_window);
    gtk_im_context_set_client_window(m_im, gtk_widget_get_window(m_window));
    if (GdkWindow* gw = gtk_widget_get_window(m_window); GDK_IS_X11_WINDOW(gw)) gdk_window_add_filter(gw, &OnXEvent, this);
}

GtkNativeWindow::~GtkNativeWindow() {
    HideTip();
    if (m_tipWindow) {
        gtk_widget_destroy(m_tipWindow);
        g_object_unref(m_tipWindow);
    }
    if (m_drop) {
        if (m_drop->timer) g_source_remove(m_drop->timer);
        gtk_drag_finish(m_drop->context, FALSE, FALSE, m_drop->time);
        g_object_unref(m_drop->context);
        m_drop.reset();
    }
    if (m_grabbed) gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(m_window)));
    // given back before X destroys them with this window
    while (!m_foreign.empty()) ReleaseForeignChild(m_foreign.back().id);
    g_signal_handlers_disconnect_by_data(m_im, this);
    gtk_im_context_set_client_window(m_im, nullptr);
    g_object_unref(m_im);
    g_signal_handlers_disconnect_by_data(m_window, this);
    DetachLayers(m_layers);
    if (GdkWindow* gw = gtk_widget_get_window(m_window)) gdk_window_remove_filter(gw, &OnXEvent, this);
    if (m_children) {
        g_signal_handlers_disconnect_by_data(m_children, this);
        // native children belong to their owners: taken out, not destroyed with the window
        for (const auto& c : m_childRects) gtk_container_remove(GTK_CONTAINER(m_children), c.first);
        m_childRects.clear();
    }
    gtk_widget_destroy(m_window);
    g_object_unref(m_window);
    if (m_drawnOpaque) cairo_region_destroy(m_drawnOpaque);
    if (m_autoShape) cairo_region_destroy(m_autoShape);
}

void GtkNativeWindow::Show(int cmd) {
    GtkWindow* win = GTK_WINDOW(m_window);
    if (cmd == SW_HIDE) {
        HideTip();
        gtk_widget_hide(m_window);
        return;
    }
    if (cmd == SW_SHOWNOACTIVATE || m_popup || m_noActivate) {
        gtk_window_set_focus_on_map(win, FALSE);
        gtk_widget_show(m_window);
        return;
    }
    gtk_window_set_focus_on_map(win, TRUE);
    if (cmd == SW_SHOWMAXIMIZED) gtk_window_maximize(win);
    if (cmd == SW_SHOWMINIMIZED || cmd == SW_MINIMIZE) gtk_window_iconify(win);
    // without a window manager nobody gives a new window the keyboard: it asks once it is mapped
    m_focusOnMap = !gtk_widget_get_mapped(m_window);
    gtk_window_present(win);
}

void GtkNativeWindow::SetRect(const RECT& rc) {
    m_width = std::max(1, RectWidth(rc));
    m_height = std::max(1, RectHeight(rc));
    if (m_maxSize.cx > 0) m_width = std::min(m_width, static_cast<int>(m_maxSize.cx));
    if (m_maxSize.cy > 0) m_height = std::min(m_height, static_cast<int>(m_maxSize.cy));
    GtkWindow* win = GTK_WINDOW(m_window);
    if (!m_resizable) gtk_widget_set_size_request(m_window, m_width, m_height);
    m_x = rc.left;
    m_y = rc.top;
    if (GdkWindow* gw = gtk_widget_get_window(m_window); GDK_IS_X11_WINDOW(gw))
        m_moveSerial = XNextRequest(GDK_WINDOW_XDISPLAY(gw));
    gtk_window_move(win, rc.left, rc.top);
    gtk_window_resize(win, m_width, m_height);
    SizeLayers(m_layers, m_width, m_height);  // the desktop's report of the size will change nothing
}

RECT GtkNativeWindow::GetRect() const {
    if (!m_decorated) return MakeRect(m_x, m_y, m_x + m_width, m_y + m_height);
    // a frame's size is the window manager's: ask
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    return MakeRect(x, y, x + m_width, y + m_height);
}

void GtkNativeWindow::SetMinSize(int width, int height) {
    m_minSize = {width, height};
    ApplySizeHints();
}

void GtkNativeWindow::SetMaxSize(int width, int height) {
    m_maxSize = {width, height};
    ApplySizeHints();
}

void GtkNativeWindow::ApplySizeHints() {
    GdkGeometry g;
    int mask = 0;
    if (m_minSize.cx > 0 || m_minSize.cy > 0) {
        g.min_width = m_minSize.cx;
        g.min_height = m_minSize.cy;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (m_maxSize.cx > 0 || m_maxSize.cy > 0) {
        // a free side is as large as any screen
        g.max_width = m_maxSize.cx > 0 ? m_maxSize.cx : G_MAXINT16;
        g.max_height = m_maxSize.cy > 0 ? m_maxSize.cy : G_MAXINT16;
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &g, static_cast<GdkWindowHints>(mask));
    if (m_maxSize.cx > 0 && m_width > m_maxSize.cx) m_width = m_maxSize.cx;
    if (m_maxSize.cy > 0 && m_height > m_maxSize.cy) m_height = m_maxSize.cy;
}

void GtkNativeWindow::SetIcons(IBitmap* big, IBitmap* small) {
    GList* list = nullptr;
    for (IBitmap* b : {big, small})
        if (b) list = g_list_append(list, PixbufFromBgra(b->Pixels(), b->Width(), b->Height()));
    if (!list) return;
    gtk_window_set_icon_list(GTK_WINDOW(m_window), list);
    g_list_free_full(list, g_object_unref);
}

void GtkNativeWindow::Grab() {
    GdkWindow* gw = gtk_widget_get_window(m_window);
    if (!gw || !gtk_widget_get_mapped(m_window) || m_grabbed) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
    GdkSeatCapabilities caps = m_grabKeyboard ? GDK_SEAT_CAPABILITY_ALL : GDK_SEAT_CAPABILITY_ALL_POINTING;
    // every press, ours or not, reaches the popup (so that one outside closes it)
    m_grabbed = gdk_seat_grab(seat, gw, caps, FALSE, nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
}

void GtkNativeWindow::SetCapture(bool capture, bool keyboard) {
    m_wantGrab = capture;
    m_grabKeyboard = keyboard;
    if (capture) {
        Grab();
    } else if (m_grabbed) {
        gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(m_window)));
        m_grabbed = false;
    }
}

void GtkNativeWindow::SetCursor(const SStringW& name) {
    if (name == m_cursor) return;
    m_cursor = name;
    GdkWindow* gw = gtk_widget_get_window(m_window);
    if (!gw) return;
    GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(m_window), CursorName(name));
    gdk_window_set_cursor(gw, c);
    if (c) g_object_unref(c);
}

void GtkNativeWindow::SetToolTip(const SStringW& text, const RECT& area) {
    const bool samePlace = area.left == m_tipArea.left && area.top == m_tipArea.top && area.right == m_tipArea.right &&
                           area.bottom == m_tipArea.bottom;
    if (text == m_tip && (text.IsEmpty() || samePlace)) return;
    HideTip();
    m_tip = text;
    m_tipArea = area;
    m_tipPressed = false;
    if (text.IsEmpty()) return;
    constexpr guint kRestMs = 500, kBrowseMs = 60, kBrowseWindowUs = 500000;
    const bool browsing = m_tipHiddenAt && g_get_monotonic_time() - m_tipHiddenAt < kBrowseWindowUs;
    m_tipTimer = g_timeout_add(browsing ? kBrowseMs : kRestMs, +[](gpointer self) {
        auto* w = static_cast<GtkNativeWindow*>(self);
        w->m_tipTimer = 0;
        w->ShowTip();
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkNativeWindow::ShowTip() {
    GdkWindow* own = gtk_widget_get_window(m_window);
    if (m_tip.IsEmpty() || m_tipPressed || !own || !gtk_widget_get_mapped(m_window)) return;
    if (!m_tipWindow) {
        m_tipWindow = gtk_window_new(GTK_WINDOW_POPUP);
        g_object_ref_sink(m_tipWindow);
        gtk_window_set_type_hint(GTK_WINDOW(m_tipWindow), GDK_WINDOW_TYPE_HINT_TOOLTIP);
        gtk_window_set_resizable(GTK_WINDOW(m_tipWindow), FALSE);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "window { background-color: #1D2939; } label { color: #FFFFFF; padding: 4px 8px; }",
                                        -1, nullptr);
        m_tipLabel = gtk_label_new(nullptr);
        gtk_label_set_max_width_chars(GTK_LABEL(m_tipLabel), 60);
        gtk_label_set_line_wrap(GTK_LABEL(m_tipLabel), TRUE);
        for (GtkWidget* w : {m_tipWindow, m_tipLabel})
            gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        gtk_container_add(GTK_CONTAINER(m_tipWindow), m_tipLabel);
        gtk_widget_show(m_tipLabel);
    }
    gtk_label_set_text(GTK_LABEL(m_tipLabel), StringHelper::CStringToUtf8(m_tip).c_str());
    gtk_window_set_transient_for(GTK_WINDOW(m_tipWindow), GTK_WINDOW(m_window));
    gtk_window_resize(GTK_WINDOW(m_tipWindow), 1, 1);
    GtkRequisition size;
    gtk_widget_get_preferred_size(m_tipWindow, nullptr, &size);
    int ox = 0, oy = 0;
    gdk_window_get_origin(own, &ox, &oy);
    const RECT& a = m_tipArea;
    constexpr int kGap = 4;
    // below the area, centred on it, kept on its monitor; above it where there is no room below
    GdkRectangle screen{0, 0, 0, 0};
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(m_window), own))
        gdk_monitor_get_workarea(monitor, &screen);
    int x = ox + static_cast<int>(a.left + a.right) / 2 - size.width / 2;
    int y = oy + static_cast<int>(a.bottom) + kGap;
    if (screen.width > 0) {
        if (y + size.height > screen.y + screen.height) y = oy + static_cast<int>(a.top) - kGap - size.height;
        x = std::max(screen.x, std::min(x, screen.x + screen.width - size.width));
    }
    gtk_window_move(GTK_WINDOW(m_tipWindow), x, y);
    gtk_widget_show(m_tipWindow);
}

void GtkNativeWindow::HideTip() {
    if (m_tipTimer) g_source_remove(m_tipTimer);
    m_tipTimer = 0;
    if (m_tipWindow && gtk_widget_get_visible(m_tipWindow)) {
        gtk_widget_hide(m_tipWindow);
        m_tipHiddenAt = g_get_monotonic_time();
    }
}

void GtkNativeWindow::SetNativeChild(void* widget, const RECT& rc) {
    auto* child = static_cast<GtkWidget*>(widget);
    if (!child) return;
    if (!m_children) {
        m_children = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(m_window), m_children);
        gtk_widget_show(m_children);
        g_signal_connect_after(m_children, "size-allocate", G_CALLBACK(OnChildrenAllocated), this);
        g_signal_connect(m_children, "remove", G_CALLBACK(OnChildRemoved), this);
    }
    GdkRectangle r{rc.left, rc.top, std::max(1, RectWidth(rc)), std::max(1, RectHeight(rc))};
    auto it = std::find_if(m_childRects.begin(), m_childRects.end(), [child](const auto& c) { return c.first == child; });
    if (it == m_childRects.end()) {
        // placed by its own allocation below, so that it never holds the window at a minimum size
        gtk_widget_set_size_request(child, 1, 1);
        gtk_fixed_put(GTK_FIXED(m_children), child, 0, 0);
        m_childRects.emplace_back(child, r);
    } else {
        it->second = r;
    }
    AllocateChild(child, r);
}

bool GtkNativeWindow::AdoptForeignChild(std::uint64_t id, const RECT& rc) {
    auto it = std::find_if(m_foreign.begin(), m_foreign.end(), [id](const ForeignChild& c) { return c.id == id; });
    const bool already = it != m_foreign.end();
    if (!gtkx::Adopt(m_window, id, rc, already)) {
        if (already) m_foreign.erase(it);  // gone
        return false;
    }
    if (already) it->rect = rc;
    else m_foreign.push_back(ForeignChild{id, rc});
    return true;
}

void GtkNativeWindow::ReleaseForeignChild(std::uint64_t id) {
    auto it = std::find_if(m_foreign.begin(), m_foreign.end(), [id](const ForeignChild& c) { return c.id == id; });
    if (it == m_foreign.end()) return;
    m_foreign.erase(it);
    gtkx::Release(m_window, id);
}

void GtkNativeWindow::RemoveNativeChild(void* widget) {
    auto* child = static_cast<GtkWidget*>(widget);
    auto it = std::find_if(m_childRects.begin(), m_childRects.end(), [child](const auto& c) { return c.first == child; });
    if (it == m_childRects.end()) return;
    m_childRects.erase(it);
    gtk_container_remove(GTK_CONTAINER(m_children), child);
}

void GtkNativeWindow::OnChildRemoved(GtkContainer*, GtkWidget* child, gpointer self) {
    auto& rects = static_cast<GtkNativeWindow*>(self)->m_childRects;
    rects.erase(std::remove_if(rects.begin(), rects.end(), [child](const auto& c) { return c.first == child; }), rects.end());
}

void GtkNativeWindow::AllocateChild(GtkWidget* child, const GdkRectangle& rc) {
    if (!gtk_widget_get_visible(child) || !gtk_widget_get_realized(m_children)) return;
    GtkAllocation parent;
    gtk_widget_get_allocation(m_children, &parent);
    GtkRequisition min;
    gtk_widget_get_preferred_size(child, &min, nullptr);
    GtkAllocation a{parent.x + rc.x, parent.y + rc.y, rc.width, rc.height};
    gtk_widget_size_allocate(child, &a);
}

void GtkNativeWindow::OnChildrenAllocated(GtkWidget*, GdkRectangle*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    for (const auto& [child, rc] : w->m_childRects) w->AllocateChild(child, rc);
}

bool GtkNativeWindow::ChildHasFocus() const {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(m_window));
    return focus && focus != m_window;
}

bool GtkNativeWindow::HasKeyboardFocus() const {
    GdkWindow* gw = gtk_widget_get_window(m_window);
    if (!gw || !gtk_widget_get_mapped(m_window)) return false;
    if (!GDK_IS_X11_WINDOW(gw)) return gtk_window_has_toplevel_focus(GTK_WINDOW(m_window));
    GdkDisplay* display = gdk_window_get_display(gw);
    Display* x = GDK_WINDOW_XDISPLAY(gw);
    const Window mine = GDK_WINDOW_XID(gw);
    const Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gw)));
    gdk_x11_display_error_trap_push(display);  // the windows asked about may go meanwhile
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    if (focus == PointerRoot) {
        // the focus follows the pointer: the window under it
        Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        focus = XQueryPointer(x, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) ? child : 0;
    }
    bool inside = false;
    // up from the focus window (a window of GTK's inside ours, a browser's) to the screen's root
    for (int depth = 0; focus != 0 && focus != root && depth < 64 && !inside; ++depth) {
        inside = focus == mine;
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, focus, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return inside;
}

IBitmap* GtkNativeWindow::Capture() {
    GdkWindow* gw = gtk_widget_get_window(m_window);
    if (!gw || !gtk_widget_get_mapped(m_window)) return nullptr;
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, m_width, m_height);
    if (!pb) return nullptr;
    IBitmap* out = BitmapFromPixbuf(pb);
    g_object_unref(pb);
    if (out && m_autoShape) {
        // the cut edges show what lies under the window: none of its pixels
        std::vector<char> shown(static_cast<std::size_t>(out->Width()) * out->Height(), 0);
        for (int i = 0; i < cairo_region_num_rectangles(m_autoShape); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(m_autoShape, i, &r);
            for (int y = std::max(0, r.y); y < std::min(out->Height(), r.y + r.height); ++y)
                for (int x = std::max(0, r.x); x < std::min(out->Width(), r.x + r.width); ++x) shown[y * out->Width() + x] = 1;
        }
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (!shown[i]) out->Pixels()[i] = 0;
    }
    return out;
}

gboolean GtkNativeWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    GdkRectangle clip{0, 0, w->m_width, w->m_height};
    gdk_cairo_get_clip_rectangle(cr, &clip);
    SRenderTarget* rt = w->m_host->OnNativePaint(MakeRect(clip.x, clip.y, clip.x + clip.width, clip.y + clip.height));
    if (!rt) return TRUE;
    rt->Cairo();  // takes in direct pixel writes
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, rt->Surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // native children over the drawing, the layers over them
    if (w->m_children) gtk_container_propagate_draw(GTK_CONTAINER(w->m_window), w->m_children, cr);
    DrawLayers(w->m_layers, cr, MakeRect(clip.x, clip.y, clip.x + clip.width, clip.y + clip.height));
    if (w->m_translucent && !w->m_shapedByOwner) w->ShapeToDrawing(rt->Surface(), clip);
    return TRUE;
}

void GtkNativeWindow::ShapeToDrawing(cairo_surface_t* drawing, const GdkRectangle& clip) {
    if (gtkx::Composited(m_window)) {
        if (m_autoShape) {  // a compositing manager came: the whole window shows again
            cairo_region_destroy(m_autoShape);
            m_autoShape = nullptr;
            gtkx::Shape(m_window, nullptr, nullptr);
        }
        return;
    }
    // the drawing's opaque part changes only where it was drawn again
    if (!m_drawnOpaque) m_drawnOpaque = cairo_region_create();
    const cairo_rectangle_int_t drawn{clip.x, clip.y, clip.width, clip.height};
    cairo_region_subtract_rectangle(m_drawnOpaque, &drawn);
    cairo_surface_t* part = cairo_surface_create_for_rectangle(drawing, clip.x, clip.y, clip.width, clip.height);
    cairo_region_t* opaque = gdk_cairo_region_create_from_surface(part);  // more than half opaque
    cairo_surface_destroy(part);
    cairo_region_translate(opaque, clip.x, clip.y);
    cairo_region_union(m_drawnOpaque, opaque);
    cairo_region_destroy(opaque);
    cairo_region_t* shape = cairo_region_copy(m_drawnOpaque);
    for (const auto& [child, rc] : m_childRects)
        if (gtk_widget_get_visible(child)) cairo_region_union_rectangle(shape, &rc);
    for (const ForeignChild& c : m_foreign) {
        const cairo_rectangle_int_t r{c.rect.left, c.rect.top, RectWidth(c.rect), RectHeight(c.rect)};
        cairo_region_union_rectangle(shape, &r);
    }
    if (m_autoShape && cairo_region_equal(m_autoShape, shape)) {
        cairo_region_destroy(shape);
        return;
    }
    if (m_autoShape) cairo_region_destroy(m_autoShape);
    m_autoShape = shape;
    std::vector<RECT> rects(cairo_region_num_rectangles(shape));
    for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(shape, i, &r);
        rects[i] = MakeRect(r.x, r.y, r.x + r.width, r.y + r.height);
    }
    gtkx::Shape(m_window, &rects, &rects);  // the pointer passes the cut edges too
}

gboolean GtkNativeWindow::OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (!w->m_staleReport) {
        w->m_x = e->x;
        w->m_y = e->y;
        w->m_host->OnNativeMove(e->x, e->y);
    }
    if (e->width != w->m_width || e->height != w->m_height) {
        w->m_width = e->width;
        w->m_height = e->height;
        w->m_host->OnNativeSize(e->width, e->height);
        SizeLayers(w->m_layers, e->width, e->height);
    }
    return FALSE;
}

// Seen before the report is made from it: GDK hands the configure event on at once.
GdkFilterReturn GtkNativeWindow::OnXEvent(GdkXEvent* raw, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    const auto* x = static_cast<const XEvent*>(raw);
    if (x->type == ConfigureNotify) w->m_staleReport = x->xconfigure.serial < w->m_moveSerial;
    return GDK_FILTER_CONTINUE;
}

gboolean GtkNativeWindow::OnButton(GtkWidget*, GdkEventButton* e, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    // a press on the library's drawing takes the keys back from a native child
    if (e->type == GDK_BUTTON_PRESS && w->ChildHasFocus()) gtk_window_set_focus(GTK_WINDOW(w->m_window), nullptr);
    POINT pt = w->ClientPoint(e);
    UINT flags = KeyFlags(e->state);
    UINT msg = 0;
    if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS) {
        w->m_tipPressed = !w->m_tip.IsEmpty();
        w->HideTip();
    }
    if (e->type == GDK_BUTTON_PRESS) {
        if (e->button == 1) msg = WM_LBUTTONDOWN, flags |= MK_LBUTTON;
        else if (e->button == 3) msg = WM_RBUTTONDOWN, flags |= MK_RBUTTON;
        else if (e->button == 2) msg = WM_MBUTTONDOWN, flags |= MK_MBUTTON;
    } else if (e->type == GDK_2BUTTON_PRESS) {
        if (e->button == 1) msg = WM_LBUTTONDBLCLK, flags |= MK_LBUTTON;
    } else if (e->type == GDK_BUTTON_RELEASE) {
        if (e->button == 1) msg = WM_LBUTTONUP, flags &= ~MK_LBUTTON;
        else if (e->button == 3) msg = WM_RBUTTONUP, flags &= ~MK_RBUTTON;
        else if (e->button == 2) msg = WM_MBUTTONUP, flags &= ~MK_MBUTTON;
    }
    if (msg) w->m_host->OnNativeMouse(msg, flags, pt, 0);
    return TRUE;
}

gboolean GtkNativeWindow::OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->m_host->OnNativeMouse(WM_MOUSEMOVE, KeyFlags(e->state), w->ClientPoint(e), 0);
    return TRUE;
}

gboolean GtkNativeWindow::OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->HideTip();
    if (e->mode == GDK_CROSSING_NORMAL)
        w->m_host->OnNativeMouse(WM_MOUSELEAVE, KeyFlags(e->state), w->ClientPoint(e), 0);
    return FALSE;
}

gboolean GtkNativeWindow::OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->HideTip();
    UINT flags = KeyFlags(e->state);
    int delta = 0;
    switch (e->direction) {
        case GDK_SCROLL_UP: delta = WHEEL_DELTA; break;
        case GDK_SCROLL_DOWN: delta = -WHEEL_DELTA; break;
        case GDK_SCROLL_LEFT: delta = WHEEL_DELTA, flags |= MK_SHIFT; break;
        case GDK_SCROLL_RIGHT: delta = -WHEEL_DELTA, flags |= MK_SHIFT; break;
        case GDK_SCROLL_SMOOTH: delta = static_cast<int>(-e->delta_y * WHEEL_DELTA); break;
    }
    if (delta) w->m_host->OnNativeMouse(WM_MOUSEWHEEL, flags, w->ClientPoint(e), delta);
    return TRUE;
}

gboolean GtkNativeWindow::OnKey(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (e->type == GDK_KEY_PRESS) w->HideTip();
    if (w->ChildHasFocus()) return FALSE;  // GTK passes it on to the native child
    if (w->m_host->WantsTextInput() && gtk_im_context_filter_keypress(w->m_im, e)) return TRUE;
    if (e->type != GDK_KEY_PRESS) return FALSE;
    UINT vk = VirtualKey(e->keyval);
    return vk && w->m_host->OnNativeKey(WM_KEYDOWN, vk, KeyFlags(e->state));
}

gboolean GtkNativeWindow::OnFocus(GtkWidget*, GdkEventFocus* e, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (e->in) gtk_im_context_focus_in(w->m_im);
    else gtk_im_context_focus_out(w->m_im);
    w->m_host->OnNativeFocus(e->in != 0);
    return FALSE;
}

gboolean GtkNativeWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->m_host->OnNativeClose();
    return TRUE;  // the host destroys its window
}

gboolean GtkNativeWindow::OnMap(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (w->m_wantGrab) w->Grab();
    if (w->m_focusOnMap) {
        w->m_focusOnMap = false;
        gdk_window_focus(gtk_widget_get_window(w->m_window), gtk_get_current_event_time());
    }
    return FALSE;
}

void GtkNativeWindow::OnCommit(GtkIMContext*, gchar* text, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->m_host->OnNativeText(StringHelper::Utf8ToCString(text));
}

void GtkNativeWindow::OnPreeditChanged(GtkIMContext* im, gpointer self) {
    gchar* text = nullptr;
    gint cursor = 0;
    gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
    std::u16string wide = StringHelper::Utf8ToWide(text ? text : "");
    // the cursor counts characters; the library counts UTF-16 units
    int units = 0;
    for (int chars = 0; units < static_cast<int>(wide.size()) && chars < cursor; ++chars)
        units += (wide[units] >= 0xD800 && wide[units] < 0xDC00) ? 2 : 1;
    static_cast<GtkNativeWindow*>(self)->m_host->OnNativePreedit(CString(wide), units);
    g_free(text);
}

void GtkNativeWindow::OnPreeditEnd(GtkIMContext*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->m_host->OnNativePreedit(SStringW(), 0);
}

// The motion's status is GTK's (the targets are set); the host only hears where the drag is.
gboolean GtkNativeWindow::OnDragMotion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->m_host->OnNativeDragOver(POINT{x, y});
    return FALSE;
}

void GtkNativeWindow::OnDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->m_host->OnNativeDragLeave();
}

gboolean GtkNativeWindow::OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    std::vector<GdkAtom> offered;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) offered.push_back(GDK_POINTER_TO_ATOM(t->data));
    std::vector<GdkAtom> wanted = WantedTargets(offered);
    if (wanted.empty() || w->m_drop) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    w->m_drop = std::make_unique<DropRead>();
    w->m_drop->context = GDK_DRAG_CONTEXT(g_object_ref(context));
    w->m_drop->pt = POINT{x, y};
    w->m_drop->time = time;
    w->m_drop->queue.assign(wanted.begin() + 1, wanted.end());
    w->m_drop->timer = g_timeout_add(OfferTimeoutMs(), OnDropTimeout, w);
    gtk_drag_get_data(widget, context, wanted.front(), time);
    return TRUE;
}

void GtkNativeWindow::OnDragData(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                                 gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (!w->m_drop || w->m_drop->context != context) return;
    if (data) TakeOffer(data, w->m_drop->data);
    if (!w->m_drop->queue.empty()) {
        GdkAtom next = w->m_drop->queue.front();
        w->m_drop->queue.erase(w->m_drop->queue.begin());
        gtk_drag_get_data(widget, context, next, w->m_drop->time);
        return;
    }
    w->FinishDrop(true);
}

gboolean GtkNativeWindow::OnDropTimeout(gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->m_drop->timer = 0;
    KLOG_WARN(kLogTag, u"the drag source did not answer within %d ms", static_cast<int>(OfferTimeoutMs()));
    w->FinishDrop(false);
    return G_SOURCE_REMOVE;
}

void GtkNativeWindow::FinishDrop(bool success) {
    std::unique_ptr<DropRead> drop = std::move(m_drop);
    if (drop->timer) g_source_remove(drop->timer);
    gtk_drag_finish(drop->context, success, FALSE, drop->time);
    g_object_unref(drop->context);
    if (!drop->data.IsEmpty()) m_host->OnNativeDrop(drop->data, drop->pt);
}

// --- the clipboard

enum ClipTarget : guint { kClipText = 1, kClipHtml, kClipImage, kClipUris, kClipRich };

void ClipGet(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer owner) {
    auto* d = static_cast<ClipboardData*>(owner);
    switch (info) {
        case kClipText: {
            std::string utf8 = StringHelper::CStringToUtf8(d->text);
            gtk_selection_data_set_text(sel, utf8.c_str(), static_cast<gint>(utf8.size()));
            break;
        }
        case kClipHtml:
            gtk_selection_data_set(sel, gdk_atom_intern_static_string("text/html"), 8,
                                   reinterpret_cast<const guchar*>(d->html.data()), static_cast<gint>(d->html.size()));
            break;
        case kClipImage:
            if (d->image) {
                GdkPixbuf* pb = PixbufFromBitmap(d->image);
                gtk_selection_data_set_pixbuf(sel, pb);
                g_object_unref(pb);
            }
            break;
        case kClipRich: {
            std::string utf8 = StringHelper::CStringToUtf8(d->richContent);
            gtk_selection_data_set(sel, gdk_atom_intern_static_string(kRichTarget), 8,
                                   reinterpret_cast<const guchar*>(utf8.data()), static_cast<gint>(utf8.size()));
            break;
        }
        case kClipUris: {
            std::vector<std::string> uris;
            for (const SStringW& f : d->files) {
                gchar* uri = g_filename_to_uri(StringHelper::CStringToUtf8(f).c_str(), nullptr, nullptr);
                if (uri) uris.emplace_back(uri);
                g_free(uri);
            }
            std::vector<gchar*> list;
            for (auto& u : uris) list.push_back(u.data());
            list.push_back(nullptr);
            gtk_selection_data_set_uris(sel, list.data());
            break;
        }
        default: break;
    }
}

void ClipClear(GtkClipboard*, gpointer owner) { delete static_cast<ClipboardData*>(owner); }

// --- pass-through layers

// A layer of a host window drawn over its native children (a browser's view): no window of its own, so
// every press, key and pointer move goes to what lies below it. It always covers its owner's whole
// window, following its size, and shows while it is shown and its owner is.
class GtkPassThroughLayer : public INativeWindow {
public:
    GtkPassThroughLayer(INativeHost* host, GtkNativeWindow* owner) : m_host(host), m_owner(owner) { owner->AddLayer(this); }
    ~GtkPassThroughLayer() override {
        if (m_owner) {
            m_owner->RemoveLayer(this);
            InvalidateAll();
        }
    }

    void Show(int cmd) override {
        const bool visible = cmd != SW_HIDE;
        if (visible == m_visible) return;
        m_visible = visible;
        InvalidateAll();
    }
    bool IsVisible() const override { return m_visible && m_owner && gtk_widget_get_visible(m_owner->Widget()); }
    void SetRect(const RECT&) override {}  // it keeps its owner's place and size
    RECT GetRect() const override { return m_owner ? m_owner->GetRect() : RECT(); }
    void SetTitle(const SStringW&) override {}
    void SetMinSize(int, int) override {}
    void SetMaxSize(int, int) override {}
    void SetTopMost(bool) override {}
    void SetSkipTaskbar(bool) override {}
    void Invalidate(const RECT& rc) override {
        if (m_owner && m_visible) gtk_widget_queue_draw_area(m_owner->Widget(), rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    }
    void Update() override {}
    bool BeginMoveDrag(POINT) override { return false; }
    void SetCapture(bool, bool) override {}
    void SetCursor(const SStringW&) override {}
    void SetToolTip(const SStringW&, const RECT&) override {}
    void SetCaretRect(const RECT&) override {}
    void SetModal(bool) override {}
    void SetEnabled(bool) override {}
    void Activate() override {}
    void Maximize(bool) override {}
    bool IsMaximized() const override { return false; }
    IBitmap* Capture() override { return nullptr; }  // its pixels show in its owner's
    bool IsTranslucent() const override { return true; }

    void Draw(cairo_t* cr, const RECT& dirty) {
        if (!m_visible) return;
        SRenderTarget* rt = m_host->OnNativePaint(dirty);
        if (!rt) return;
        rt->Cairo();  // takes in direct pixel writes
        cairo_save(cr);
        cairo_rectangle(cr, dirty.left, dirty.top, RectWidth(dirty), RectHeight(dirty));
        cairo_clip(cr);
        cairo_set_source_surface(cr, rt->Surface(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    void OwnerSized(int width, int height) { m_host->OnNativeSize(width, height); }
    void OwnerGone() { m_owner = nullptr; }

private:
    void InvalidateAll() {
        if (!m_owner) return;
        const SIZE size = m_owner->Size();
        gtk_widget_queue_draw_area(m_owner->Widget(), 0, 0, size.cx, size.cy);
    }

    INativeHost* m_host;
    GtkNativeWindow* m_owner;
    bool m_visible = false;
};

void DrawLayers(const std::vector<GtkPassThroughLayer*>& layers, cairo_t* cr, const RECT& dirty) {
    for (GtkPassThroughLayer* layer : layers) layer->Draw(cr, dirty);
}

void SizeLayers(const std::vector<GtkPassThroughLayer*>& layers, int width, int height) {
    const auto copy = layers;  // a host may take its layer away as it hears of the size
    for (GtkPassThroughLayer* layer : copy) layer->OwnerSized(width, height);
}

void DetachLayers(std::vector<GtkPassThroughLayer*>& layers) {
    for (GtkPassThroughLayer* layer : layers) layer->OwnerGone();
    layers.clear();
}

class GtkWindowSystem : public IWindowSystem {
public:
    explicit GtkWindowSystem(GdkDisplay* display) : m_display(display), m_desktop(CreateGtkDesktop(display)) {
        win32::SetScreenDesktop(m_desktop.get());
        m_ownerChange = g_signal_connect(Clipboard(), "owner-change", G_CALLBACK(OnClipboardOwnerChange), nullptr);
        OnClipboardOwnerChange(Clipboard(), nullptr, nullptr);
    }
    ~GtkWindowSystem() override {
        g_signal_handler_disconnect(Clipboard(), m_ownerChange);
        if (m_selectionChange) g_signal_handler_disconnect(Selection(), m_selectionChange);
        win32::SetScreenDesktop(nullptr);
        m_desktop.reset();
        // the display stays open: it is the process's one display (see CreateGtkWindowSystem)
        gdk_display_flush(m_display);
    }

    bool IsOnScreen() const override { return true; }
    std::unique_ptr<INativeWindow> CreateNativeWindow(INativeHost* host, const NativeWindowParams& params) override {
        if (auto* owner = dynamic_cast<GtkNativeWindow*>(params.layerOf)) return std::make_unique<GtkPassThroughLayer>(host, owner);
        return std::make_unique<GtkNativeWindow>(host, params);
    }
    void RunLoop(SMessageLoop& loop) override {
        EnsureQueueSource();
        GMainLoop* main = g_main_loop_new(nullptr, FALSE);
        t_frames.push_back({&loop, main});
        if (!loop.QuitRequested()) g_main_loop_run(main);
        t_frames.pop_back();
        g_main_loop_unref(main);
    }
    void QuitLoop(SMessageLoop& loop) override {
        for (LoopFrame& f : t_frames)
            if (f.loop == &loop) g_main_loop_quit(f.main);
    }
    RECT GetWorkArea() const override {
        GdkMonitor* m = gdk_display_get_primary_monitor(m_display);
        if (!m) m = gdk_display_get_monitor(m_display, 0);
        GdkRectangle r{0, 0, 1024, 768};
        if (m) gdk_monitor_get_workarea(m, &r);
        return MakeRect(r.x, r.y, r.x + r.width, r.y + r.height);
    }
    POINT GetCursorPos() const override {
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(m_display)), nullptr, &x, &y);
        return POINT{x, y};
    }
    int GetScreenScale() const override { return g_desktopScale; }
    void SetClipboard(const ClipboardData& data) override;
    ClipboardData GetClipboard() override;
    void RequestClipboard(std::function<void(const ClipboardData&)> done) override;
    bool ClipboardHasData() override { return g_clipboardHasData; }
    void WatchSelection(std::function<void()> changed) override {
        if (m_selectionChange) g_signal_handler_disconnect(Selection(), m_selectionChange);
        m_selectionChange = 0;
        m_selectionChanged = std::move(changed);
        if (m_selectionChanged)
            m_selectionChange = g_signal_connect(Selection(), "owner-change", G_CALLBACK(OnSelectionOwnerChange), this);
    }
    void RequestSelection(int timeoutMs, std::function<void(const ClipboardData&)> done) override {
        ClipboardRead::Start(Selection(), std::move(done), static_cast<guint>(std::max(1, timeoutMs)));
    }
    bool PickScreenArea(std::function<void(SAutoRefPtr<IBitmap>)> done) override {
        return PickGtkScreenArea(m_display, [done = std::move(done)](GdkPixbuf* area) {
            SAutoRefPtr<IBitmap> picture;
            if (area) {
                picture.Attach(BitmapFromPixbuf(area));
                g_object_unref(area);
            }
            done(picture);
        });
    }

private:
    GtkClipboard* Clipboard() const { return gtk_clipboard_get_for_display(m_display, GDK_SELECTION_CLIPBOARD); }
    GtkClipboard* Selection() const { return gtk_clipboard_get_for_display(m_display, GDK_SELECTION_PRIMARY); }
    static void OnSelectionOwnerChange(GtkClipboard*, GdkEvent* event, gpointer self) {
        // an owner that went leaves no selection: read late, the selection would be the next owner's,
        // which its own notice offers again
        if (event && event->type == GDK_OWNER_CHANGE && event->owner_change.reason != GDK_OWNER_CHANGE_NEW_OWNER) return;
        auto* system = static_cast<GtkWindowSystem*>(self);
        if (system->m_selectionChanged) system->m_selectionChanged();
    }
    GdkDisplay* m_display;
    std::function<void()> m_selectionChanged;
    gulong m_selectionChange = 0;
    std::unique_ptr<win32::IDesktop> m_desktop;
    gulong m_ownerChange = 0;
};

void GtkWindowSystem::SetClipboard(const ClipboardData& data) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    if (!data.text.IsEmpty()) gtk_target_list_add_text_targets(list, kClipText);
    if (!data.html.empty()) gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kClipHtml);
    if (data.image) gtk_target_list_add_image_targets(list, kClipImage, TRUE);
    if (!data.files.empty()) gtk_target_list_add_uri_targets(list, kClipUris);
    if (!data.richContent.IsEmpty()) gtk_target_list_add(list, gdk_atom_intern_static_string(kRichTarget), 0, kClipRich);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    if (count > 0) gtk_clipboard_set_with_data(Clipboard(), targets, count, ClipGet, ClipClear, new ClipboardData(data));
    else gtk_clipboard_clear(Clipboard());
    g_clipboardHasData = count > 0;
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
}

ClipboardData GtkWindowSystem::GetClipboard() {
    ClipboardData out;
    bool done = false;
    // the thread's messages wait meanwhile, as in the nested loop of a modal wait
    ++t_suspended;
    ClipboardRead::Start(Clipboard(), [&](const ClipboardData& data) {
        out = data;
        done = true;
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    --t_suspended;
    return out;
}

void GtkWindowSystem::RequestClipboard(std::function<void(const ClipboardData&)> done) {
    ClipboardRead::Start(Clipboard(), std::move(done));
}

// "Xft.dpi" of the X server's resources (what xrdb loads); -1 when there is none.
double XftDpiResource(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return -1;
    const char* resources = XResourceManagerString(GDK_DISPLAY_XDISPLAY(display));
    if (!resources) return -1;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (!db) return -1;
    char* type = nullptr;
    XrmValue value{};
    double dpi = -1;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        const std::string text(value.addr, strnlen(value.addr, value.size));
        char* end = nullptr;
        dpi = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || !std::isfinite(dpi)) dpi = -1;
    }
    XrmDestroyDatabase(db);
    return dpi;
}

// Whether a settings daemon serves the desktop's settings (XSETTINGS): then GTK's font resolution is the
// desktop's (Xft/DPI, with GNOME's text scale in it). Not on X11: GDK reads the desktop's settings itself.
bool XSettingsManagerRuns(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return true;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string name = "_XSETTINGS_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != 0;
}

// GNOME's text scale, where its settings' schema is installed; -1 otherwise.
double GnomeTextScale() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema) return -1;
    double factor = -1;
    if (g_settings_schema_has_key(schema, "text-scaling-factor")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        factor = g_settings_get_double(settings, "text-scaling-factor");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return factor;
}

// The desktop's scale, read as the display opens, before any window; GDK's own window scale is then
// fixed at 1, since the library scales its windows itself and draws them at the screen's pixels.
int ReadDesktopScale(GdkDisplay* display) {
    DesktopScaleSettings settings;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) settings.monitorScale = gdk_monitor_get_scale_factor(monitor);
    GdkScreen* screen = gdk_display_get_default_screen(display);
    if (XSettingsManagerRuns(display)) {
        gtk_settings_get_for_screen(screen);  // GTK's settings set the screen's font resolution
        settings.fontDpi = gdk_screen_get_resolution(screen);
    }
    settings.xftDpiResource = XftDpiResource(display);
    settings.gnomeTextScale = GnomeTextScale();
    const int percent = DesktopScalePercent(settings);
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_window_scale(display, 1);
    // GTK's own windows (the pages' tips and menus, the file chooser) at scale 1 take the whole scale in
    // their text; the web engine zooms pages by it too, which the web views divide out
    gdk_screen_set_resolution(screen, 96.0 * percent / 100);
    return percent;
}

// Where GTK keeps its own settings (the file chooser's size, sort order, last folder): the desktop's store
// (dconf) writes only through the session bus; on a display without one (a bare X server) every write
// fails with a warning on the terminal. The settings then go to GLib's key file under the user's
// configuration folder, unless the environment chose a store already.
void ChooseSettingsStore() {
    if (g_getenv("GSETTINGS_BACKEND")) return;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        gchar* socket = g_build_filename(runtime, "bus", nullptr);
        const bool bus = g_file_test(socket, G_FILE_TEST_EXISTS);
        g_free(socket);
        if (bus) return;
    }
    g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
}

// The toolkit's texts follow LANGUAGE, which SetDesktopLanguage sets later, with other threads running:
// it is put in the environment now, still empty (no choice), so that setting it then only replaces its value.
void PrepareDesktopLanguage() {
    if (!g_getenv("LANGUAGE")) g_setenv("LANGUAGE", "", FALSE);
}

// gettext ignores LANGUAGE in the "C" locale: messages then use C.UTF-8 (built into the C library), which
// translates nothing by itself.
void KeepTranslatedMessages() {
    const char* messages = setlocale(LC_MESSAGES, nullptr);
    if (messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0))
        setlocale(LC_MESSAGES, "C.UTF-8");
}

}  // namespace

void SetDesktopLanguage(const char* language) {
    if (!g_getenv("LANGUAGE")) return;  // no screen: no dialogs of the desktop
    g_setenv("LANGUAGE", language ? language : "", TRUE);
    // a change of the message catalogues' choice: gettext forgets the translations it looked up so far
    textdomain(textdomain(nullptr));
}

std::unique_ptr<IWindowSystem> CreateGtkWindowSystem() {
    // GTK opens the display once and keeps it for the life of the process: a closed display leaves
    // GTK's and WebKit's caches (screens, visuals, settings, the status icons' and clipboards' windows)
    // pointing at it, and the next one crashes in them. A later window system of the process (tests make
    // one per test) works on the same display; one on another server is refused.
    static GdkDisplay* display = nullptr;
    static std::string name;
    const char* wanted = g_getenv("DISPLAY");
    if (!display) {
        PrepareDesktopLanguage();
        ChooseSettingsStore();
        if (!gtk_init_check(nullptr, nullptr)) return nullptr;
        KeepTranslatedMessages();
        display = gdk_display_get_default();
        if (!display) return nullptr;
        name = wanted ? wanted : "";
        // what the screen's device context answers from now on (GetDeviceCaps)
        g_desktopScale = ReadDesktopScale(display);
        win32::SetScreenDpi(96 * g_desktopScale / 100);
    } else if (!wanted || name != wanted) {
        return nullptr;
    }
    return std::make_unique<GtkWindowSystem>(display);
}

}  // namespace SOUI
