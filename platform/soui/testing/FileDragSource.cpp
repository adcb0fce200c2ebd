/*
 * Shows a small undecorated window that is a GTK drag source for a fixed list of file URIs. GTK's
 * signals drive it: the handlers record that the window was mapped, keep the context of the latest
 * drag, note its end and hand over the URIs when a target asks. The query methods read only that
 * recorded state, so the GTK loop has to run between a test's input and its questions.
 */
#include "platform/soui/testing/FileDragSource.h"

#include <gtk/gtk.h>

#include <string>

#include "base/StringHelper.h"

namespace SOUI {

struct FileDragSource::Impl {
    GtkWidget* window = nullptr;
    std::vector<std::string> uris;
    GdkDragContext* drag = nullptr;
    bool mapped = false;
    bool ended = false;

    static void OnDragBegin(GtkWidget*, GdkDragContext* context, gpointer self) {
        auto* m = static_cast<Impl*>(self);
        // The reference keeps the context usable after the drag has ended, so DropAccepted can
        // still ask it; the next drag replaces it.
        if (m->drag) g_object_unref(m->drag);
        m->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
        m->ended = false;
    }
    static void OnDragEnd(GtkWidget*, GdkDragContext*, gpointer self) { static_cast<Impl*>(self)->ended = true; }
    static void OnDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
        auto* m = static_cast<Impl*>(self);
        std::vector<gchar*> list;
        for (auto& u : m->uris) list.push_back(u.data());
        // GTK takes a null-terminated array. The pointers borrow from uris, which outlives the
        // call.
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
    }
    static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<Impl*>(self)->mapped = true;
        return FALSE;
    }
};

FileDragSource::FileDragSource(const RECT& rc, std::vector<SStringW> files) : m(std::make_unique<Impl>()) {
    for (const SStringW& f : files) {
        gchar* uri = g_filename_to_uri(StringHelper::CStringToUtf8(f).c_str(), nullptr, nullptr);
        // The conversion gives null for a path that is not absolute, and such a file is left out
        // of the list.
        if (uri) m->uris.emplace_back(uri);
        g_free(uri);
    }
    m->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(m->window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(m->window), RectWidth(rc), RectHeight(rc));
    gtk_window_move(GTK_WINDOW(m->window), rc.left, rc.top);
    // Starts with no targets; the next call adds the URI ones and needs the window to be a drag
    // source already.
    gtk_drag_source_set(m->window, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(m->window);
    g_signal_connect(m->window, "drag-begin", G_CALLBACK(Impl::OnDragBegin), m.get());
    g_signal_connect(m->window, "drag-end", G_CALLBACK(Impl::OnDragEnd), m.get());
    g_signal_connect(m->window, "drag-data-get", G_CALLBACK(Impl::OnDataGet), m.get());
    g_signal_connect(m->window, "map-event", G_CALLBACK(Impl::OnMap), m.get());
    gtk_widget_show(m->window);
}

FileDragSource::~FileDragSource() {
    // Cut off first, so that nothing the destruction emits reaches Impl.
    g_signal_handlers_disconnect_by_data(m->window, m.get());
    gtk_widget_destroy(m->window);
    if (m->drag) g_object_unref(m->drag);
}

bool FileDragSource::IsShown() const { return m->mapped; }

bool FileDragSource::DragStarted() const { return m->drag && !m->ended; }

bool FileDragSource::DragEnded() const { return m->drag && m->ended; }

bool FileDragSource::DropAccepted() const {
    return m->drag && gdk_drag_context_get_selected_action(m->drag) != 0;
}

}  // namespace SOUI
