#include "platform/soui/GtkScreenArea.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace SOUI {
namespace {

constexpr int kMinSide = 2;
constexpr guint kSettleMs = 150;
constexpr double kVeil = 0.45;                      // the dimming outside the area
constexpr double kEdge[] = {0.16, 0.44, 0.96};      // the area's border
constexpr double kLabel[] = {0.11, 0.13, 0.16};     // the size label's back

// One pick: the frozen screen, the overlay window over it and the drag so far.
struct Pick {
    std::function<void(GdkPixbuf*)> done;
    GdkPixbuf* screen = nullptr;
    GtkWidget* window = nullptr;
    GdkSeat* seat = nullptr;
    guint grabRetry = 0;  // the timer of the grab asked again
    int grabAttempts = 0;
    bool dragging = false, over = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    GdkRectangle Area() const {
        return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
    }
};

// Ends the pick with the area's pixels or nothing; the overlay goes before `done` runs, so that a window
// the caller shows again is not under it.
void Finish(Pick* pick, bool take) {
    if (pick->over) return;
    pick->over = true;
    GdkPixbuf* area = nullptr;
    const GdkRectangle r = pick->Area();
    if (take && r.width >= kMinSide && r.height >= kMinSide)
        area = gdk_pixbuf_new_subpixbuf(pick->screen, r.x, r.y, r.width, r.height);
    if (area) {  // a copy of its own: the screen's pixels go with the pick
        GdkPixbuf* own = gdk_pixbuf_copy(area);
        g_object_unref(area);
        area = own;
    }
    auto done = std::move(pick->done);
    if (pick->grabRetry) g_source_remove(std::exchange(pick->grabRetry, 0));
    gdk_seat_ungrab(pick->seat);
    gtk_widget_destroy(pick->window);  // its "destroy" frees the pick
    if (done) done(area);
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    const Pick* pick = static_cast<const Pick*>(data);
    gdk_cairo_set_source_pixbuf(cr, pick->screen, 0, 0);
    cairo_paint(cr);
    const GdkRectangle r = pick->Area();
    // the veil everywhere but the area
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, 0, gdk_pixbuf_get_width(pick->screen), gdk_pixbuf_get_height(pick->screen));
    if (pick->dragging) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_set_source_rgba(cr, 0, 0, 0, kVeil);
    cairo_fill(cr);
    if (!pick->dragging) return TRUE;
    cairo_set_source_rgb(cr, kEdge[0], kEdge[1], kEdge[2]);
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, r.x - 1, r.y - 1, r.width + 2, r.height + 2);
    cairo_stroke(cr);
    // its size above its top left corner (inside it at the screen's top)
    char size[32];
    std::snprintf(size, sizeof size, "%d \xC3\x97 %d", r.width, r.height);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, size, &extents);
    const double w = extents.x_advance + 12, h = 20;
    const double y = r.y >= h + 4 ? r.y - h - 4 : r.y + 4;
    cairo_set_source_rgba(cr, kLabel[0], kLabel[1], kLabel[2], 0.85);
    cairo_rectangle(cr, r.x, y, w, h);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, r.x + 6, y + 14);
    cairo_show_text(cr, size);
    return TRUE;
}

gboolean OnPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    if (event->button == GDK_BUTTON_SECONDARY) {
        Finish(pick, false);
        return TRUE;
    }
    if (event->button != GDK_BUTTON_PRIMARY) return TRUE;
    pick->dragging = true;
    pick->x0 = pick->x1 = static_cast<int>(event->x);
    pick->y0 = pick->y1 = static_cast<int>(event->y);
    gtk_widget_queue_draw(widget);
    return TRUE;
}

// The drag's corner under the pointer, kept on the screen.
void Follow(Pick* pick, double x, double y) {
    pick->x1 = std::clamp(static_cast<int>(x), 0, gdk_pixbuf_get_width(pick->screen));
    pick->y1 = std::clamp(static_cast<int>(y), 0, gdk_pixbuf_get_height(pick->screen));
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    if (!pick->dragging) return TRUE;
    Follow(pick, event->x, event->y);
    gtk_widget_queue_draw(widget);
    return TRUE;
}

gboolean OnRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    if (event->button != GDK_BUTTON_PRIMARY || !pick->dragging) return TRUE;
    Follow(pick, event->x, event->y);
    Finish(pick, true);
    return TRUE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval == GDK_KEY_Escape) Finish(static_cast<Pick*>(data), false);
    return TRUE;
}

// The grab once the overlay is on screen. Another client may hold the keyboard a moment longer (the hot key
// that asked for the pick, until its key is released): the grab is asked again for a while; a pick that
// cannot have it ends with nothing.
constexpr guint kGrabRetryMs = 30;
constexpr int kGrabAttempts = 50;

gboolean Grab(gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    pick->grabRetry = 0;
    GdkWindow* own = gtk_widget_get_window(pick->window);
    GdkCursor* cross = gdk_cursor_new_from_name(gdk_window_get_display(own), "crosshair");
    const GdkGrabStatus status =
        gdk_seat_grab(pick->seat, own, GDK_SEAT_CAPABILITY_ALL, TRUE, cross, nullptr, nullptr, nullptr);
    if (cross) g_object_unref(cross);
    const bool held = status == GDK_GRAB_ALREADY_GRABBED || status == GDK_GRAB_FROZEN;
    if (held && ++pick->grabAttempts < kGrabAttempts) pick->grabRetry = g_timeout_add(kGrabRetryMs, Grab, pick);
    else if (status != GDK_GRAB_SUCCESS) Finish(pick, false);
    return G_SOURCE_REMOVE;
}

void OnMapped(GtkWidget*, GdkEvent*, gpointer data) { Grab(data); }

void OnDestroy(GtkWidget*, gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    if (pick->grabRetry) g_source_remove(std::exchange(pick->grabRetry, 0));
    if (!pick->over) {  // destroyed from outside (the display went): the caller still hears of it
        pick->over = true;
        if (auto done = std::move(pick->done)) done(nullptr);
    }
    g_object_unref(pick->screen);
    delete pick;
}

// The screen read and the overlay shown: a moment after the ask, once a window hidden for the capture has
// left the screen and what lay under it has been drawn again.
gboolean Begin(gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    GdkScreen* gscreen = gdk_display_get_default_screen(gdk_seat_get_display(pick->seat));
    GdkWindow* root = gdk_screen_get_root_window(gscreen);
    const int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
    pick->screen = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (!pick->screen) {
        if (pick->done) pick->done(nullptr);
        delete pick;
        return G_SOURCE_REMOVE;
    }
    // a popup: above the other windows with or without a window manager, and none of its decorations
    pick->window = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWindow* window = GTK_WINDOW(pick->window);
    gtk_window_set_screen(window, gscreen);
    gtk_window_move(window, 0, 0);
    gtk_window_set_default_size(window, width, height);
    gtk_widget_set_app_paintable(pick->window, TRUE);
    gtk_widget_add_events(pick->window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                            GDK_KEY_PRESS_MASK);
    g_signal_connect(pick->window, "draw", G_CALLBACK(OnDraw), pick);
    g_signal_connect(pick->window, "button-press-event", G_CALLBACK(OnPress), pick);
    g_signal_connect(pick->window, "motion-notify-event", G_CALLBACK(OnMotion), pick);
    g_signal_connect(pick->window, "button-release-event", G_CALLBACK(OnRelease), pick);
    g_signal_connect(pick->window, "key-press-event", G_CALLBACK(OnKey), pick);
    g_signal_connect(pick->window, "map-event", G_CALLBACK(OnMapped), pick);
    g_signal_connect(pick->window, "destroy", G_CALLBACK(OnDestroy), pick);
    gtk_widget_show(pick->window);
    return G_SOURCE_REMOVE;
}

}  // namespace

bool PickGtkScreenArea(GdkDisplay* display, std::function<void(GdkPixbuf*)> done) {
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    if (!root || gdk_window_get_width(root) <= 0 || gdk_window_get_height(root) <= 0) return false;
    auto* pick = new Pick;
    pick->done = std::move(done);
    pick->seat = gdk_display_get_default_seat(display);
    gdk_display_flush(display);
    g_timeout_add(kSettleMs, Begin, pick);
    return true;
}

}  // namespace SOUI
