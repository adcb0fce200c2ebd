/*
 * Answers the program's Win32-style questions about the desktop and shows its tray icons and
 * notifications, using Xlib, GDK, GTK, libnotify and the session bus. Key, idle-time and window
 * queries go to the X server on each call, while the monitor list is cached until a signal or a
 * property change on the root window clears it. Tray icons are held in two maps keyed by window
 * and id: items on the session bus where a watcher runs, status icons in the notification area
 * otherwise. Clicks, hovers and the end of a balloon travel back through the win32 functions, as
 * does the arrival of a new tray.
 */
#include "platform/soui/GtkDesktop.h"

// GtkStatusIcon is GTK 3's only door to the XEmbed notification area; it is deprecated, not gone.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "base/text/Encoding.h"
#include "platform/soui/StatusNotifierItem.h"
#include "platform/win32/SessionBus.h"
#include "platform/win32/Window.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

namespace SOUI {

// Converts premultiplied pixels, alpha in the top byte and blue in the lowest, to the straight
// RGBA bytes GdkPixbuf keeps. The input is w * h values with no padding between rows. The caller
// owns the returned reference.
GdkPixbuf* PixbufFromBgra(const std::uint32_t* pixels, int w, int h) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    guchar* data = gdk_pixbuf_get_pixels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = pixels[static_cast<std::size_t>(y) * w + x];
            std::uint32_t a = p >> 24;
            // Undoes the premultiplication, rounding to nearest: alpha 128 with a stored 64 gives
            // (64 * 255 + 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by
            // zero; a colour above its alpha, such as 200 with alpha 100, would give 510 and is
            // held at 255.
            auto un = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
            // Rows lie stride bytes apart, which may be more than w * 4.
            guchar* d = data + y * stride + x * 4;
            d[0] = static_cast<guchar>(un((p >> 16) & 0xFF));
            d[1] = static_cast<guchar>(un((p >> 8) & 0xFF));
            d[2] = static_cast<guchar>(un(p & 0xFF));
            d[3] = static_cast<guchar>(a);
        }
    }
    return pb;
}

namespace {

std::string Utf8(const std::u16string& text) { return encoding::Utf16ToUtf8(text); }

class GtkDesktop;
GtkDesktop* g_newest = nullptr;  // UI thread only

// What a status icon's signal handlers get as user data, so its address must stay the same while
// they are connected. Deleting it does not release the icon: DropIcon has to run first.
struct TrayIcon {
    GtkDesktop* owner = nullptr;
    HWND hwnd = nullptr;
    UINT id = 0;
    GtkStatusIcon* icon = nullptr;
};

// Gives its own address to the root window's filter, the screen's signal, the bus subscription and
// the notifications, so the object must stay where it was built. The destructor takes those
// registrations back; a new one needs its counterpart there.
class GtkDesktop : public win32::IDesktop {
public:
    explicit GtkDesktop(GdkDisplay* display) : m_display(display), m_x(gdk_x11_display_get_xdisplay(display)) {
        GdkScreen* screen = gdk_display_get_default_screen(display);
        // For screen 0 this is _NET_SYSTEM_TRAY_S0, the selection a notification area owns while
        // it runs. ShowTrayIcon asks for its owner, and RootFilter looks for it in the
        // announcement of a new area.
        m_trayAtom = XInternAtom(m_x, ("_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen))).c_str(), False);
        m_managerAtom = XInternAtom(m_x, "MANAGER", False);
        // the properties the work area is read from: the window manager's, per monitor on some desktops
        std::vector<std::string> names{"_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK"};
        for (int desktop = 0; desktop < 16; ++desktop) names.push_back("_GTK_WORKAREAS_D" + std::to_string(desktop));
        // XInternAtoms takes the names as one batch, which spares a round trip for each. raw
        // points into the strings of names, so names must not grow or change from here on.
        std::vector<char*> raw;
        for (std::string& name : names) raw.push_back(name.data());
        m_workAreaAtoms.resize(raw.size());
        XInternAtoms(m_x, raw.data(), static_cast<int>(raw.size()), False, m_workAreaAtoms.data());
        // a notification area that starts announces itself on the root window, and a window manager's
        // work area (panels coming or going) is a property of it
        m_root = gdk_screen_get_root_window(screen);
        // The call replaces the window's event mask, so the events already selected are added back
        // in. The structure mask brings the announcement of a notification area, the property mask
        // the changes of the work area.
        gdk_window_set_events(m_root, static_cast<GdkEventMask>(gdk_window_get_events(m_root) | GDK_STRUCTURE_MASK |
                                                                GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(m_root, &GtkDesktop::RootFilter, this);
        // monitors added, removed or changed in size reach the windows as WM_DISPLAYCHANGE
        m_screen = screen;
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(&GtkDesktop::OnMonitorsChanged), this);
        g_newest = this;
    }
    ~GtkDesktop() override {
        // A desktop made later may have taken the place already, and it must keep it.
        if (g_newest == this) g_newest = nullptr;
        // The items were built on m_bus, so they go while this object still holds its reference to
        // it.
        m_items.clear();
        if (m_bus) {
            if (m_watcherSubscription) g_dbus_connection_signal_unsubscribe(m_bus, m_watcherSubscription);
            g_object_unref(m_bus);
        }
        gdk_window_remove_filter(m_root, &GtkDesktop::RootFilter, this);
        g_signal_handlers_disconnect_by_data(m_screen, this);
        for (auto& [key, tray] : m_icons) DropIcon(*tray);
        for (auto& [key, n] : m_notes) {
            // Others may still hold the notification; without this its "closed" signal could call
            // into a deleted desktop.
            g_signal_handlers_disconnect_by_data(n, this);
            g_object_unref(n);
        }
    }

    // Kept until the monitors or the work area change: each reading asks the X server for the work area
    // (round trips), and placing one window asks for the monitors several times.
    std::vector<win32::MonitorFacts> Monitors() override {
        if (!m_monitorsKnown) {
            m_monitors = ReadMonitors();
            m_monitorsKnown = true;
        }
        return m_monitors;
    }
    // The serial number the next X request will get: the difference between two readings is the
    // number of requests sent between them.
    std::uint64_t Requests() const { return XNextRequest(m_x); }
    // Lists the primary monitor first and the others in GDK's order. A single monitor counts as
    // primary even when GDK does not mark it; with several and none marked, no entry is primary.
    // Right and bottom are exclusive: a monitor at x 1920 that is 1280 wide gets right = 3200.
    std::vector<win32::MonitorFacts> ReadMonitors() {
        std::vector<win32::MonitorFacts> out;
        for (int i = 0, n = gdk_display_get_n_monitors(m_display); i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(m_display, i);
            GdkRectangle g, w;
            gdk_monitor_get_geometry(m, &g);
            gdk_monitor_get_workarea(m, &w);
            win32::MonitorFacts f;
            f.monitor = RECT{g.x, g.y, g.x + g.width, g.y + g.height};
            f.work = RECT{w.x, w.y, w.x + w.width, w.y + w.height};
            f.primary = gdk_monitor_is_primary(m) || n == 1;
            if (f.primary) out.insert(out.begin(), f);
            else out.push_back(f);
        }
        return out;
    }
    bool CursorPos(POINT& pt) override {
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(m_display)), nullptr, &x, &y);
        pt = POINT{x, y};
        return true;
    }
    // Asks the X server for the state at this moment, whatever events still wait in the queue. For
    // a key with a left and a right form, either one held is enough; a code KeySyms does not know
    // counts as up.
    bool KeyDown(int vk) override {
        if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
            Window root, child;
            int rx, ry, wx, wy;
            unsigned mask = 0;
            XQueryPointer(m_x, DefaultRootWindow(m_x), &root, &child, &rx, &ry, &wx, &wy, &mask);
            // X numbers the buttons from the left, so 2 is the middle one and 3 the right one.
            return mask & (vk == VK_LBUTTON ? Button1Mask : vk == VK_RBUTTON ? Button3Mask : Button2Mask);
        }
        char keys[32];
        XQueryKeymap(m_x, keys);
        for (KeySym sym : KeySyms(vk)) {
            KeyCode code = XKeysymToKeycode(m_x, sym);
            // The key map has one bit per key code: code 38 is bit 6 of byte 4. A code of 0 means
            // that the keyboard has no such key.
            if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
        }
        return false;
    }
    // Asked of the server, as KeyDown is: GDK's own note of the locks changes only when the loop has read
    // the server's news, which comes after the key's events (a page's answer to the key can come first).
    bool KeyToggled(int vk) override {
        if (vk != VK_CAPITAL && vk != VK_NUMLOCK) return false;
        XkbStateRec state{};
        if (XkbGetState(m_x, XkbUseCoreKbd, &state) != Success) return false;
        // Caps Lock has a fixed modifier in X, but Num Lock sits on whichever one the keyboard map
        // gives it, so it is looked up. A mask of 0 means it has none, and the answer is false.
        // locked_mods leaves out modifiers that are merely held down.
        const unsigned mask = vk == VK_CAPITAL ? LockMask : XkbKeysymToModifiers(m_x, XK_Num_Lock);
        return mask && (state.locked_mods & mask);
    }
    // The time since the user's last input to any program, as the X server counts it. Without the
    // screen saver extension, or when the query fails, the answer is false and ms stays as it was.
    bool IdleMilliseconds(std::uint64_t& ms) override {
        int event = 0, error = 0;
        if (!XScreenSaverQueryExtension(m_x, &event, &error)) return false;
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        bool ok = info && XScreenSaverQueryInfo(m_x, DefaultRootWindow(m_x), info);
        if (ok) ms = info->idle;
        XFree(info);
        return ok;
    }
    UINT CaretBlinkTime() override {
        gint cycle = 1200;
        g_object_get(gtk_settings_get_for_screen(gdk_display_get_default_screen(m_display)), "gtk-cursor-blink-time",
                     &cycle, nullptr);
        // GTK's setting is a whole cycle, on and off, while the Win32 value is the time between
        // two changes: 1200 becomes 600. The lower bound keeps a setting of 0 or 1 from giving 0.
        return static_cast<UINT>(std::max(cycle / 2, 1));
    }
    std::uint64_t ForegroundWindow() override { return RootWindowProperty("_NET_ACTIVE_WINDOW"); }
    std::uint64_t ShellWindow() override {
        // the window of the desktop type among the window manager's clients
        Atom type = XInternAtom(m_x, "_NET_WM_WINDOW_TYPE", False);
        Atom desktop = XInternAtom(m_x, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        // Reading the types costs a round trip for each client, so this is slow with many windows.
        // A window may name several types, of which up to 16 are looked at; the first desktop
        // window found is the answer.
        for (std::uint64_t w : WindowList(DefaultRootWindow(m_x), "_NET_CLIENT_LIST", 4096))
            for (std::uint64_t t : WindowList(static_cast<Window>(w), "_NET_WM_WINDOW_TYPE", 16, XA_ATOM))
                if (t == desktop && type) return w;
        return 0;
    }
    // The window may belong to another program and vanish at any moment. The error trap turns the
    // X error into false, where GDK's usual handling would end the program. rect is written only
    // on success.
    bool WindowRect(std::uint64_t id, RECT& rect) override {
        XWindowAttributes a;
        Window child;
        int x = 0, y = 0;
        gdk_x11_display_error_trap_push(m_display);
        // The attributes give a position relative to the parent, often the window manager's frame,
        // so the window's corner is translated to the root instead: a client at (4, 30) in a frame
        // at (100, 50) is reported at (104, 80).
        bool ok = XGetWindowAttributes(m_x, static_cast<Window>(id), &a) &&
                  XTranslateCoordinates(m_x, static_cast<Window>(id), a.root, 0, 0, &x, &y, &child);
        if (gdk_x11_display_error_trap_pop(m_display)) ok = false;  // gone meanwhile
        if (ok) rect = RECT{x, y, x + a.width, y + a.height};
        return ok;
    }
    // Gives the class part of WM_CLASS, not the instance name, and an empty text when the window
    // is gone or has none. Its owner chooses the length, so at most 256 bytes are taken. Xlib
    // allocates the two strings separately, and each is freed.
    std::u16string WindowClass(std::uint64_t id) override {
        XClassHint hint{nullptr, nullptr};
        std::u16string out;
        gdk_x11_display_error_trap_push(m_display);
        if (XGetClassHint(m_x, static_cast<Window>(id), &hint) && hint.res_class)
            out = encoding::Utf8ToUtf16(std::string(hint.res_class, strnlen(hint.res_class, 256)));
        gdk_x11_display_error_trap_pop_ignored(m_display);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return out;
    }

    // Adds the icon or updates the one with the same window and id. The session bus is tried
    // first; when the new item cannot be registered there, the call goes on to the notification
    // area. False means that neither took the icon.
    bool ShowTrayIcon(const win32::TrayIconState& state) override {
        // a StatusNotifierItem where a watcher runs, else the XEmbed notification area
        std::pair<HWND, UINT> key{state.hwnd, state.id};
        GDBusConnection* bus = SessionBus();
        // An item made earlier is updated even while the watcher is away; the watcher's return
        // clears the items and asks for them anew.
        if (bus && (m_items.count(key) || WatcherPresent(bus))) {
            auto& item = m_items[key];
            bool fresh = !item;
            if (fresh) item = std::make_unique<StatusNotifierItem>(bus, state.hwnd, state.id);
            item->Update(state);
            // Only a new item has to be announced; an older one went through this before. One that
            // fails is erased, or the next call would find it, take it for a registered item and
            // answer true.
            if (!fresh || (item->Ok() && item->Announce())) return true;
            m_items.erase(key);
        }
        // a docked icon has its notification area: asked of the server only for one that is not
        auto docked = m_icons.find(key);
        if ((docked == m_icons.end() || !gtk_status_icon_is_embedded(docked->second->icon)) &&
            XGetSelectionOwner(m_x, m_trayAtom) == None)
            return false;
        auto& tray = m_icons[key];
        if (!tray) {
            tray = std::make_unique<TrayIcon>();
            tray->owner = this;
            tray->hwnd = state.hwnd;
            tray->id = state.id;
            tray->icon = gtk_status_icon_new();
            g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(&GtkDesktop::OnButton), tray.get());
            g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(&GtkDesktop::OnButton), tray.get());
            g_signal_connect(tray->icon, "query-tooltip", G_CALLBACK(&GtkDesktop::OnHover), tray.get());
        }
        // The pixel count must match the size, because PixbufFromBgra reads width * height values
        // without checking. Otherwise a transparent 16 x 16 picture is set, so the icon still
        // exists and takes clicks. The status icon holds its own reference to the picture, hence
        // the unref after each call.
        if (state.icon.width > 0 && state.icon.height > 0 &&
            state.icon.bgra.size() == static_cast<std::size_t>(state.icon.width) * state.icon.height) {
            GdkPixbuf* pb = PixbufFromBgra(state.icon.bgra.data(), state.icon.width, state.icon.height);
            gtk_status_icon_set_from_pixbuf(tray->icon, pb);
            g_object_unref(pb);
        } else {
            GdkPixbuf* empty = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
            gdk_pixbuf_fill(empty, 0);
            gtk_status_icon_set_from_pixbuf(tray->icon, empty);
            g_object_unref(empty);
        }
        gtk_status_icon_set_tooltip_text(tray->icon, state.tip.empty() ? nullptr : Utf8(state.tip).c_str());
        return true;
    }
    void RemoveTrayIcon(HWND hwnd, UINT id) override {
        // The key is removed from both maps, since ShowTrayIcon may have used either.
        m_items.erase({hwnd, id});
        auto it = m_icons.find({hwnd, id});
        if (it == m_icons.end()) return;
        DropIcon(*it->second);
        m_icons.erase(it);
    }
    // Only status icons have a known place: an icon held just as an item on the bus gives false,
    // and rect stays as it was.
    bool TrayIconRect(HWND hwnd, UINT id, RECT& rect) override {
        auto it = m_icons.find({hwnd, id});
        GdkRectangle area;
        if (it == m_icons.end() || !gtk_status_icon_get_geometry(it->second->icon, nullptr, &area, nullptr)) return false;
        rect = RECT{area.x, area.y, area.x + area.width, area.y + area.height};
        return true;
    }
    // The tooltip the icon carries, for tests (the notification area shows it on hover).
    std::u16string TrayTip(HWND hwnd, UINT id) {
        auto it = m_icons.find({hwnd, id});
        if (it == m_icons.end()) return std::u16string();
        gchar* text = gtk_status_icon_get_tooltip_text(it->second->icon);
        std::u16string out = text ? encoding::Utf8ToUtf16(text) : u"";
        g_free(text);
        return out;
    }

    bool ShowBalloon(const win32::BalloonState& balloon) override {
        if (!notify_is_initted()) {
            if (!notify_init("Kestrix")) return false;
            // the client ends through its own shutdown, not by GIO's signal when the session bus goes
            if (GDBusConnection* bus = win32::SessionBusIfAny()) g_object_unref(bus);
        }
        // the text may come from a peer: a service that reads markup in bodies gets it escaped, so that
        // it shows as written and carries no links or images of the sender's choosing
        std::string body = Utf8(balloon.text);
        // Only a service that announces "body-markup" gets the text escaped; another one would
        // show the escapes themselves to the user.
        if (ServiceReadsMarkup()) {
            gchar* escaped = g_markup_escape_text(body.c_str(), -1);
            body = escaped;
            g_free(escaped);
        }
        // The flags are compared as a whole, so a value with further bits set gets no named icon.
        NotifyNotification* n = notify_notification_new(Utf8(balloon.title).c_str(), body.c_str(),
                                                         balloon.flags == NIIF_ERROR     ? "dialog-error"
                                                         : balloon.flags == NIIF_WARNING ? "dialog-warning"
                                                         : balloon.flags == NIIF_INFO    ? "dialog-information"
                                                                                         : nullptr);
        if (balloon.icon.width > 0 &&
            balloon.icon.bgra.size() == static_cast<std::size_t>(balloon.icon.width) * balloon.icon.height) {
            GdkPixbuf* pb = PixbufFromBgra(balloon.icon.bgra.data(), balloon.icon.width, balloon.icon.height);
            notify_notification_set_image_from_pixbuf(n, pb);
            g_object_unref(pb);
        }
        // The action owns this allocation and frees it through the function passed with it. The
        // object data below points to the same number without owning it, so it must not get a
        // destroy function as well.
        auto key = new std::uint64_t(balloon.key);
        notify_notification_add_action(n, "default", "Open", &GtkDesktop::OnAction, key,
                                       [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
        g_object_set_data(G_OBJECT(n), "kx-balloon", key);
        g_signal_connect(n, "closed", G_CALLBACK(&GtkDesktop::OnClosed), this);
        // The key goes with the notification here, as its last reference releases the action. On
        // success the reference passes to m_notes instead.
        if (!notify_notification_show(n, nullptr)) {
            g_object_unref(n);
            return false;
        }
        m_notes[balloon.key] = n;
        return true;
    }

private:
    // The session bus, where there is one to reach (none is started for us); watched for a tray watcher.
    GDBusConnection* SessionBus() {
        // A failed attempt is remembered in m_noBus, so the bus is not looked for again at every
        // icon change.
        if (m_bus || m_noBus) return m_bus;
        m_bus = win32::SessionBusIfAny();
        if (!m_bus) {
            m_noBus = true;
            return nullptr;
        }
        // The name given as the first argument limits the signal to changes of the watcher's
        // owner; without it each program joining or leaving the bus would call the handler.
        m_watcherSubscription = g_dbus_connection_signal_subscribe(
            m_bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            "org.kde.StatusNotifierWatcher", G_DBUS_SIGNAL_FLAGS_NONE, &GtkDesktop::OnWatcherChanged, this, nullptr);
        return m_bus;
    }
    // Asked of the bus once; its owner's changes keep the answer (every icon change would wait for it).
    bool WatcherPresent(GDBusConnection* bus) {
        if (!m_watcherKnown) {
            m_watcherPresent = StatusNotifierItem::WatcherPresent(bus);
            m_watcherKnown = true;
        }
        return m_watcherPresent;
    }
    // A watcher that starts has none of the icons: they are made again when the program adds them.
    static void OnWatcherChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer self) {
        auto* d = static_cast<GtkDesktop*>(self);
        const gchar *name = nullptr, *before = nullptr, *after = nullptr;
        // The "&s" formats lend strings that belong to params, so they are not freed and must not
        // be kept. An empty new owner means that the watcher has left.
        g_variant_get(params, "(&s&s&s)", &name, &before, &after);
        d->m_watcherKnown = true;
        d->m_watcherPresent = after && *after;
        if (!d->m_watcherPresent) return;
        // This comes before the call below: ShowTrayIcon announces only items it has just made, so
        // an old one left in the map would be updated but never registered with the new watcher.
        d->m_items.clear();
        win32::TrayHostArrived();
    }
    static bool ServiceReadsMarkup() {
        bool markup = false;
        GList* caps = notify_get_server_caps();
        for (GList* c = caps; c; c = c->next)
            if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
        g_list_free_full(caps, g_free);
        return markup;
    }
    static std::vector<KeySym> KeySyms(int vk) {
        // Capital letters and digits have the same numbers as virtual keys and as X key symbols,
        // so they pass unchanged: 'A' is 0x41 in both.
        if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return {static_cast<KeySym>(vk)};
        switch (vk) {
            case VK_SHIFT: return {XK_Shift_L, XK_Shift_R};
            case VK_CONTROL: return {XK_Control_L, XK_Control_R};
            case VK_MENU: return {XK_Alt_L, XK_Alt_R};
            case VK_LSHIFT: return {XK_Shift_L};
            case VK_RSHIFT: return {XK_Shift_R};
            case VK_LCONTROL: return {XK_Control_L};
            case VK_RCONTROL: return {XK_Control_R};
            case VK_LMENU: return {XK_Alt_L};
            case VK_RMENU: return {XK_Alt_R};
            case VK_CAPITAL: return {XK_Caps_Lock};
            case VK_NUMLOCK: return {XK_Num_Lock};
            case VK_ESCAPE: return {XK_Escape};
            case VK_RETURN: return {XK_Return};
            case VK_SPACE: return {XK_space};
            default: return {};
        }
    }

    // Reads a list of windows or atoms from a property, at most max entries. A window that is
    // gone, a property that is not set or one of another type gives an empty list.
    std::vector<std::uint64_t> WindowList(Window w, const char* property, long max, Atom type = XA_WINDOW) {
        Atom actual;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<std::uint64_t> out;
        gdk_x11_display_error_trap_push(m_display);
        if (XGetWindowProperty(m_x, w, XInternAtom(m_x, property, False), 0, max, False, type, &actual, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            // Xlib hands out format 32 as an array of unsigned long, 8 bytes each on 64-bit Linux,
            // so reading it as 32-bit integers would take every value apart.
            auto* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + count);
        }
        gdk_x11_display_error_trap_pop_ignored(m_display);
        if (data) XFree(data);
        return out;
    }
    std::uint64_t RootWindowProperty(const char* property) {
        auto list = WindowList(DefaultRootWindow(m_x), property, 1);
        return list.empty() ? 0 : list.front();
    }

    // Releases the icon but leaves the map entry, which the caller must erase next. The handlers
    // go first, since they point to the struct about to be deleted. The sync makes the server
    // report errors about a vanished window while the trap is still in place.
    void DropIcon(TrayIcon& tray) {
        g_signal_handlers_disconnect_by_data(tray.icon, &tray);
        // the notification area may have taken the icon's window with it when it ended
        gdk_x11_display_error_trap_push(m_display);
        gtk_status_icon_set_visible(tray.icon, FALSE);
        g_object_unref(tray.icon);
        gdk_display_sync(m_display);
        gdk_x11_display_error_trap_pop_ignored(m_display);
    }

    // wParam the colour depth, lParam the screen's width (low word) and height (high word).
    static void OnMonitorsChanged(GdkScreen* screen, gpointer self) {
        // Cleared before the message is posted, so that a window which asks for the monitors in
        // answer to it gets the new ones.
        static_cast<GtkDesktop*>(self)->m_monitorsKnown = false;
        GdkRectangle all{0, 0, 0, 0};
        GdkDisplay* display = gdk_screen_get_display(screen);
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkRectangle g;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
            gdk_rectangle_union(&all, &g, &all);
        }
        // Two monitors of 1920 x 1080 side by side form 3840 x 1080, which is sent as 0x04380F00.
        LPARAM size = static_cast<LPARAM>((all.height & 0xFFFF) << 16 | (all.width & 0xFFFF));
        PostMessageW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, size);
    }
    // Sees the root window's raw X events before GDK does, and lets them all go on to GDK.
    static GdkFilterReturn RootFilter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
        auto* d = static_cast<GtkDesktop*>(self);
        auto* e = static_cast<XEvent*>(xevent);
        if (e->type == PropertyNotify &&
            std::find(d->m_workAreaAtoms.begin(), d->m_workAreaAtoms.end(), e->xproperty.atom) != d->m_workAreaAtoms.end())
            d->m_monitorsKnown = false;
        // Owners of other selections announce themselves with the same MANAGER message. The second
        // data value names the selection, so only this screen's notification area passes.
        if (e->type == ClientMessage && e->xclient.message_type == d->m_managerAtom &&
            static_cast<Atom>(e->xclient.data.l[1]) == d->m_trayAtom) {
            // a new notification area: the icons of the old one are gone
            for (auto& [key, tray] : d->m_icons) d->DropIcon(*tray);
            // Emptied before the program hears of the new area, so that adding an icon again makes
            // a new one instead of finding a released one.
            d->m_icons.clear();
            win32::TrayHostArrived();
        }
        return GDK_FILTER_CONTINUE;
    }
    // Translates GDK's button events to mouse messages for the icon's window. GDK sends an
    // ordinary press before the double one, so the second click arrives as a button down and then
    // a double click. Buttons other than left and right send nothing. TRUE ends the handling here,
    // so GTK raises no activation or menu signal of its own.
    static gboolean OnButton(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
        auto* tray = static_cast<TrayIcon*>(p);
        UINT msg = 0;
        bool left = e->button == 1, right = e->button == 3;
        if (e->type == GDK_BUTTON_PRESS) msg = left ? WM_LBUTTONDOWN : right ? WM_RBUTTONDOWN : 0;
        else if (e->type == GDK_2BUTTON_PRESS) msg = left ? WM_LBUTTONDBLCLK : right ? WM_RBUTTONDBLCLK : 0;
        else if (e->type == GDK_BUTTON_RELEASE) msg = left ? WM_LBUTTONUP : right ? WM_RBUTTONUP : 0;
        if (msg) win32::TrayIconEvent(tray->hwnd, tray->id, msg);
        return TRUE;
    }
    static gboolean OnHover(GtkStatusIcon*, gint, gint, gboolean, GtkTooltip*, gpointer p) {
        auto* tray = static_cast<TrayIcon*>(p);
        win32::TrayIconEvent(tray->hwnd, tray->id, WM_MOUSEMOVE);
        return FALSE;  // the tip itself is GTK's
    }
    static void OnAction(NotifyNotification* n, char*, gpointer key) {
        // The number belongs to the notification, which may be released while it closes, so it is
        // copied first. The click is reported before the close, because OnClosed reports a timeout
        // for the same key.
        std::uint64_t k = *static_cast<std::uint64_t*>(key);
        win32::BalloonEvent(k, NIN_BALLOONUSERCLICK);
        notify_notification_close(n, nullptr);
    }
    static void OnClosed(NotifyNotification* n, gpointer self) {
        auto* d = static_cast<GtkDesktop*>(self);
        auto* key = static_cast<std::uint64_t*>(g_object_get_data(G_OBJECT(n), "kx-balloon"));
        if (!key) return;
        std::uint64_t k = *key;
        win32::BalloonEvent(k, NIN_BALLOONTIMEOUT);  // nothing when a click ended it
        auto it = d->m_notes.find(k);
        if (it != d->m_notes.end()) {
            g_signal_handlers_disconnect_by_data(n, d);
            // The entry goes before the reference, as the unref may free the notification and the
            // key stored with it; from here on only the copy k may be used.
            d->m_notes.erase(it);
            g_object_unref(n);
        }
    }

    GdkDisplay* m_display;
    Display* m_x;
    GdkWindow* m_root = nullptr;
    GdkScreen* m_screen = nullptr;
    Atom m_trayAtom = None;
    Atom m_managerAtom = None;
    std::vector<Atom> m_workAreaAtoms;
    std::vector<win32::MonitorFacts> m_monitors;
    // Set by Monitors, cleared by OnMonitorsChanged and RootFilter. While it is true, m_monitors
    // is handed out without asking the server.
    bool m_monitorsKnown = false;
    std::map<std::pair<HWND, UINT>, std::unique_ptr<TrayIcon>> m_icons;
    // The balloons on show by the program's key, with one reference held for each entry.
    std::map<std::uint64_t, NotifyNotification*> m_notes;
    GDBusConnection* m_bus = nullptr;
    bool m_noBus = false;
    guint m_watcherSubscription = 0;
    // m_watcherPresent means something only once m_watcherKnown is set, by the first question to
    // the bus or by a change of the watcher's owner.
    bool m_watcherKnown = false, m_watcherPresent = false;
    std::map<std::pair<HWND, UINT>, std::unique_ptr<StatusNotifierItem>> m_items;
};

}  // namespace

// The display is borrowed and must stay open longer than the desktop, whose destructor still talks
// to it.
std::unique_ptr<win32::IDesktop> CreateGtkDesktop(GdkDisplay* display) { return std::make_unique<GtkDesktop>(display); }

// Knows the tips of status icons only. An unknown icon, an icon without a tip and a missing
// desktop all give an empty text.
std::u16string GtkTrayTip(HWND hwnd, UINT id) { return g_newest ? g_newest->TrayTip(hwnd, id) : std::u16string(); }

std::uint64_t GtkDesktopRequests() { return g_newest ? g_newest->Requests() : 0; }

}  // namespace SOUI
