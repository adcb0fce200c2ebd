/*
 * Gives benchmarks a plain GTK text view to compare with, and a counter of the frames a window has
 * painted. TextViewReference builds its own window and learns from signals when it was mapped and
 * when the buffer changed; PaintClock looks up an existing toplevel by title and listens to its
 * frame clock. Both take their times from SteadyNowNs, so a change and a later frame can be
 * subtracted directly. The signal handlers hold a raw pointer to Impl, so the destructors
 * disconnect them before it goes.
 */
#include "platform/soui/testing/TextViewReference.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/StringHelper.h"

namespace SOUI {

long long SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TextViewReference::Impl {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    GtkWidget* scrolled = nullptr;
    GtkTextBuffer* buffer = nullptr;
    GtkCssProvider* css = nullptr;
    // Set by the first map event and not cleared again.
    bool mapped = false;
    // Stays 0 until the buffer changes after construction.
    long long changed = 0;

    static void OnChanged(GtkTextBuffer*, gpointer self) { static_cast<Impl*>(self)->changed = SteadyNowNs(); }
    static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<Impl*>(self)->mapped = true;
        // FALSE lets the event go on to GTK's other handlers.
        return FALSE;
    }
};

TextViewReference::TextViewReference(const RECT& rc, const SStringW& title, const SStringW& text, const SStringW& family,
                                     int sizePx, int anchors)
    : m(std::make_unique<Impl>()) {
    m->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m->window), StringHelper::CStringToUtf8(title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(m->window), RectWidth(rc), RectHeight(rc));
    gtk_window_move(GTK_WINDOW(m->window), rc.left, rc.top);
    GtkWidget* scrolled = m->scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    m->view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(m->view), GTK_WRAP_WORD_CHAR);
    m->css = gtk_css_provider_new();
    std::string css = "textview { font-family: \"" + StringHelper::CStringToUtf8(family) + "\"; font-size: " +
                      std::to_string(sizePx) + "px; }";
    gtk_css_provider_load_from_data(m->css, css.c_str(), -1, nullptr);
    // Added to this view's own style context, not to the screen, so the font does not spread to
    // other widgets of the process.
    gtk_style_context_add_provider(gtk_widget_get_style_context(m->view), GTK_STYLE_PROVIDER(m->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    m->buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(m->view));
    std::string utf8 = StringHelper::CStringToUtf8(text);
    gtk_text_buffer_set_text(m->buffer, utf8.c_str(), static_cast<gint>(utf8.size()));
    const int chars = gtk_text_buffer_get_char_count(m->buffer);
    for (int i = 0; i < anchors; ++i) {
        GtkTextIter at;
        // An anchor takes up one character, so "+ i" makes up for those already inserted; chars
        // was counted before them. With 100 characters and 3 anchors the offsets are 25, 51 and
        // 77. The product is computed as long long so that a long text with many anchors does not
        // overflow int.
        gtk_text_buffer_get_iter_at_offset(m->buffer, &at, static_cast<gint>((static_cast<long long>(chars) * (i + 1)) / (anchors + 1) + i));
        gtk_text_buffer_create_child_anchor(m->buffer, &at);
    }
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(m->buffer, &end);
    gtk_text_buffer_place_cursor(m->buffer, &end);
    // Connected only after the text and anchors are in, so that filling the buffer does not count
    // as a change.
    g_signal_connect(m->buffer, "changed", G_CALLBACK(Impl::OnChanged), m.get());
    g_signal_connect(m->window, "map-event", G_CALLBACK(Impl::OnMap), m.get());
    gtk_container_add(GTK_CONTAINER(scrolled), m->view);
    gtk_container_add(GTK_CONTAINER(m->window), scrolled);
    gtk_widget_show_all(m->window);
}

TextViewReference::~TextViewReference() {
    // The buffer belongs to the view and may go with the window, so its handlers are removed
    // before the window is destroyed.
    g_signal_handlers_disconnect_by_data(m->buffer, m.get());
    g_signal_handlers_disconnect_by_data(m->window, m.get());
    gtk_widget_destroy(m->window);
    g_object_unref(m->css);
}

bool TextViewReference::IsShown() const { return m->mapped; }

void TextViewReference::Focus() {
    gtk_window_present(GTK_WINDOW(m->window));
    // There is no GdkWindow until the widget is realized.
    if (GdkWindow* gw = gtk_widget_get_window(m->window)) gdk_window_focus(gw, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(m->view);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(m->buffer, &end);
    gtk_text_buffer_place_cursor(m->buffer, &end);
    // With no margin and no alignment this scrolls just as far as it takes to bring the caret into
    // view.
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(m->view), gtk_text_buffer_get_insert(m->buffer), 0, FALSE, 0, 0);
}

bool TextViewReference::HasFocus() const {
    return gtk_window_has_toplevel_focus(GTK_WINDOW(m->window)) && gtk_widget_has_focus(m->view);
}

int TextViewReference::CharCount() const { return gtk_text_buffer_get_char_count(m->buffer); }

long long TextViewReference::LastChangeNs() const { return m->changed; }

struct PaintClock::Impl {
    GtkWidget* window = nullptr;
    GdkFrameClock* clock = nullptr;
    int frames = 0;
    long long last = 0;
    static void OnAfterPaint(GdkFrameClock*, gpointer self) {
        auto* m = static_cast<Impl*>(self);
        ++m->frames;
        m->last = SteadyNowNs();
    }
};

PaintClock::PaintClock(const SStringW& title) : m(std::make_unique<Impl>()) {
    const std::string wanted = StringHelper::CStringToUtf8(title);
    GList* all = gtk_window_list_toplevels();
    // The first toplevel with exactly this title wins; a window may have no title at all, hence
    // the null test.
    for (GList* w = all; w && !m->window; w = w->next) {
        const gchar* t = gtk_window_get_title(GTK_WINDOW(w->data));
        if (t && wanted == t) m->window = GTK_WIDGET(w->data);
    }
    g_list_free(all);
    // An unrealized window has no frame clock. Then clock stays null, Attached is false and no
    // reference is taken, which is why the destructor tests clock before releasing anything.
    if (!m->window || !(m->clock = gtk_widget_get_frame_clock(m->window))) return;
    // Both references are held until the destructor, so disconnecting there works even if the
    // window was destroyed earlier.
    g_object_ref(m->window);
    g_object_ref(m->clock);
    g_signal_connect(m->clock, "after-paint", G_CALLBACK(Impl::OnAfterPaint), m.get());
}

PaintClock::~PaintClock() {
    if (!m->clock) return;
    g_signal_handlers_disconnect_by_data(m->clock, m.get());
    g_object_unref(m->clock);
    g_object_unref(m->window);
}

void TextViewReference::Redraw() { gtk_widget_queue_draw(m->window); }

bool PaintClock::Attached() const { return m->clock != nullptr; }
int PaintClock::Frames() const { return m->frames; }
long long PaintClock::LastFrameNs() const { return m->last; }
bool PaintClock::HasFocus() const { return m->window && gtk_window_has_toplevel_focus(GTK_WINDOW(m->window)); }

bool TextViewReference::ScrollBy(int px) {
    GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m->scrolled));
    const double low = gtk_adjustment_get_lower(a);
    const double high = gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a);
    const double from = gtk_adjustment_get_value(a);
    // If the content is shorter than the page, high falls below low, and std::clamp requires
    // ordered bounds; the max pins the range to low. With bounds 0 to 1000 and a page of 300,
    // scrolling 100 from 650 stops at 700, and the next call returns false.
    const double to = std::clamp(from + px, low, std::max(low, high));
    if (to == from) return false;
    gtk_adjustment_set_value(a, to);
    return true;
}

void TextViewReference::ScrollToEnd() {
    GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m->scrolled));
    // GtkAdjustment clamps the value itself, so text shorter than the page stays at the top.
    gtk_adjustment_set_value(a, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a));
}

}  // namespace SOUI
