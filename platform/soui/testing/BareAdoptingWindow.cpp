/*
 * Creates an undecorated GTK toplevel, reparents the given X windows into it and keeps their
 * geometry in step with its size. A resize only asks GTK; the configure-event handler then runs
 * the layout and moves the children through Xlib. Release undoes the adoption, and the destructor
 * calls it before destroying the toplevel, because X destroys the children of a destroyed window
 * with it.
 */
#include "platform/soui/testing/BareAdoptingWindow.h"

#include <gtk/gtk.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace SOUI {

struct BareAdoptingWindow::Impl {
    GtkWidget* window = nullptr;
    std::vector<std::uint64_t> children;
    Layout layout;
    int width = 0, height = 0;
    int placements = 0;
    bool adopted = false;

    Display* X() const { return GDK_WINDOW_XDISPLAY(gtk_widget_get_window(window)); }
    void Place(int w, int h) {
        const std::vector<RECT> rects = layout(w, h);
        // Stops at the shorter list: with 3 children and 2 rectangles the third child keeps its
        // geometry.
        for (std::size_t i = 0; i < children.size() && i < rects.size(); ++i) {
            const RECT& r = rects[i];
            XMoveResizeWindow(X(), children[i], r.left, r.top, static_cast<unsigned>(r.right - r.left),
                              static_cast<unsigned>(r.bottom - r.top));
        }
        XFlush(X());
        ++placements;
    }
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
        auto* m = static_cast<Impl*>(self);
        // A configure-event also comes when the window merely moves, so only a changed size places
        // the children and counts as a placement.
        if (e->width != m->width || e->height != m->height) {
            m->width = e->width;
            m->height = e->height;
            m->Place(e->width, e->height);
        }
        return FALSE;
    }
};

BareAdoptingWindow::BareAdoptingWindow(const RECT& rc, std::vector<std::uint64_t> children, Layout layout)
    : m(std::make_unique<Impl>()) {
    m->children = std::move(children);
    m->layout = std::move(layout);
    m->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(m->window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(m->window), rc.right - rc.left, rc.bottom - rc.top);
    gtk_window_move(GTK_WINDOW(m->window), rc.left, rc.top);
    g_signal_connect(m->window, "configure-event", G_CALLBACK(&Impl::OnConfigure), m.get());
    gtk_widget_show(m->window);
    // A toplevel has its X window only once it is realized, which showing it does; before that
    // there is no XID to reparent into.
    const Window parent = GDK_WINDOW_XID(gtk_widget_get_window(m->window));
    for (std::uint64_t child : m->children) {
        XReparentWindow(m->X(), child, parent, 0, 0);
        XMapWindow(m->X(), child);
    }
    XSync(m->X(), False);
    m->adopted = true;
}

BareAdoptingWindow::~BareAdoptingWindow() {
    Release();
    gtk_widget_destroy(m->window);
}

void BareAdoptingWindow::Resize(int width, int height) { gtk_window_resize(GTK_WINDOW(m->window), width, height); }

int BareAdoptingWindow::Placements() const { return m->placements; }

void BareAdoptingWindow::Release() {
    // Makes a second call harmless, such as the destructor's after a test has already released the
    // children.
    if (!m->adopted) return;
    for (std::uint64_t child : m->children) {
        XUnmapWindow(m->X(), child);
        XReparentWindow(m->X(), child, DefaultRootWindow(m->X()), 0, 0);
    }
    XSync(m->X(), False);
    m->adopted = false;
}

}  // namespace SOUI
