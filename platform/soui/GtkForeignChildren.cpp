#include "platform/soui/GtkForeignChildren.h"

#include <gtk/gtk.h>

#include <algorithm>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace SOUI::gtkx {
namespace {

GdkWindow* X11Window(GtkWidget* window) {
    GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
    return gw && GDK_IS_X11_WINDOW(gw) ? gw : nullptr;
}

void SetRegion(Display* x, Window w, int kind, const std::vector<RECT>* rects) {
    if (!rects) {
        XShapeCombineMask(x, w, kind, 0, 0, None, ShapeSet);  // the whole window again
        return;
    }
    std::vector<XRectangle> xr;
    for (const RECT& r : *rects)
        if (r.right > r.left && r.bottom > r.top)
            xr.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                    static_cast<unsigned short>(r.right - r.left), static_cast<unsigned short>(r.bottom - r.top)});
    XShapeCombineRectangles(x, w, kind, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet, Unsorted);
}

}  // namespace

std::uint64_t WindowId(GtkWidget* window) {
    GdkWindow* gw = X11Window(window);
    return gw ? GDK_WINDOW_XID(gw) : 0;
}

bool Adopt(GtkWidget* window, std::uint64_t id, const RECT& rc, bool already) {
    GdkWindow* gw = X11Window(window);
    if (!gw || !id) return false;
    GdkDisplay* display = gdk_window_get_display(gw);
    Display* x = GDK_WINDOW_XDISPLAY(gw);
    const int width = std::max(1, static_cast<int>(rc.right - rc.left)), height = std::max(1, static_cast<int>(rc.bottom - rc.top));
    gdk_x11_display_error_trap_push(display);  // another program's window may go at any time
    if (!already) XReparentWindow(x, id, GDK_WINDOW_XID(gw), rc.left, rc.top);
    XMoveResizeWindow(x, id, rc.left, rc.top, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // the last placed on top: a call window's preview, placed after a remote video that came later
    // than it, stays above that video
    XRaiseWindow(x, id);
    XMapWindow(x, id);
    return gdk_x11_display_error_trap_pop(display) == 0;
}

void Release(GtkWidget* window, std::uint64_t id) {
    GdkWindow* gw = X11Window(window);
    if (!gw || !id) return;
    GdkDisplay* display = gdk_window_get_display(gw);
    Display* x = GDK_WINDOW_XDISPLAY(gw);
    gdk_x11_display_error_trap_push(display);
    XUnmapWindow(x, id);
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(x, id, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
    XReparentWindow(x, id, DefaultRootWindow(x), rx, ry);
    // done before the caller may destroy this window (and with it every child still there)
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(display);
}

void Raise(GtkWidget* window) {
    if (GdkWindow* gw = gtk_widget_get_window(window)) gdk_window_raise(gw);
}

bool Composited(GtkWidget* window) { return gdk_screen_is_composited(gtk_widget_get_screen(window)); }

void Shape(GtkWidget* window, const std::vector<RECT>* shown, const std::vector<RECT>* input) {
    GdkWindow* gw = X11Window(window);
    if (!gw) return;
    Display* x = GDK_WINDOW_XDISPLAY(gw);
    int event = 0, error = 0;
    if (!XShapeQueryExtension(x, &event, &error)) return;
    GdkDisplay* display = gdk_window_get_display(gw);
    gdk_x11_display_error_trap_push(display);
    SetRegion(x, GDK_WINDOW_XID(gw), ShapeBounding, shown);
    SetRegion(x, GDK_WINDOW_XID(gw), ShapeInput, input);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace SOUI::gtkx
