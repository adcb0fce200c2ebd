/*
 * Exports one tray icon as a D-Bus object and translates both ways between it and a Win32-style
 * window. Update converts the icon's pixels and tip, keeps them in Impl and emits signals without
 * content; a host then reads the properties, which OnGet builds from Impl at that moment. Method
 * calls arrive in OnCall and go on to the window as pairs of mouse messages. The constructor
 * registers the object, and Announce has to follow to tell the watcher of it. When registration
 * failed, Announce and Update send nothing.
 */
#include "platform/soui/StatusNotifierItem.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text/Encoding.h"

namespace SOUI {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr int kCallTimeoutMs = 2000;

// GDBus checks incoming calls and property reads against this description, so a name handled in
// OnCall or OnGet takes effect only when it is listed here, with the type returned there.
const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

int g_nextItem = 1;  // UI thread only

}  // namespace

struct StatusNotifierItem::Impl {
    GDBusConnection* bus = nullptr;
    guint registration = 0;
    std::string path;
    HWND hwnd = nullptr;
    UINT id = 0;
    std::string tip;
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;  // network byte order, not premultiplied

    // Builds a list of one picture, or of none while there is no icon. The builder gets its type
    // at the start, so an empty list is still a valid a(iiay).
    GVariant* Pixmaps() const {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        if (width > 0 && height > 0) {
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
        }
        return g_variant_builder_end(&list);
    }
    void Emit(const char* signal) {
        g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kItem, signal, nullptr, nullptr);
    }

    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                       GDBusMethodInvocation* call, gpointer p) {
        auto* self = static_cast<Impl*>(p);
        // A copy, because the reply on the next line gives up the invocation that the method
        // string belongs to. Replying first also spares the caller the wait while the window
        // handles the messages.
        std::string name = method;
        g_dbus_method_invocation_return_value(call, nullptr);
        UINT down = 0, up = 0;
        if (name == "Activate") down = WM_LBUTTONDOWN, up = WM_LBUTTONUP;
        else if (name == "SecondaryActivate") down = WM_MBUTTONDOWN, up = WM_MBUTTONUP;
        else if (name == "ContextMenu") down = WM_RBUTTONDOWN, up = WM_RBUTTONUP;
        // Scroll is answered like the others but maps to no button, so it ends here.
        if (!down) return;
        win32::TrayIconEvent(self->hwnd, self->id, down);
        win32::TrayIconEvent(self->hwnd, self->id, up);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                           gpointer p) {
        auto* self = static_cast<Impl*>(p);
        std::string name = property;
        if (name == "Category") return g_variant_new_string("Communications");
        if (name == "Id") return g_variant_new_string("kestrix");
        if (name == "Title") return g_variant_new_string(self->tip.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return self->Pixmaps();
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 self->tip.c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
        return g_variant_new_string("");  // the names of icons: none, the pixmaps carry them
    }
};

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, HWND hwnd, UINT id) : m_impl(std::make_unique<Impl>()) {
    m_impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    m_impl->hwnd = hwnd;
    m_impl->id = id;
    m_impl->path = "/org/kestrix/StatusNotifierItem/" + std::to_string(g_nextItem++);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&Impl::OnCall, &Impl::OnGet, nullptr, {}};
    // The raw Impl pointer becomes the callbacks' user data. It stays valid because Impl keeps its
    // place on the heap until the destructor has unregistered the object.
    if (node)
        m_impl->registration = g_dbus_connection_register_object(bus, m_impl->path.c_str(), node->interfaces[0], &vtable,
                                                                 m_impl.get(), nullptr, nullptr);
    if (node) g_dbus_node_info_unref(node);
}

// Unregistering comes first so that no call reaches an Impl about to be freed; the flush then
// sends what is still queued before the item's reference to the connection goes.
StatusNotifierItem::~StatusNotifierItem() {
    if (m_impl->registration) g_dbus_connection_unregister_object(m_impl->bus, m_impl->registration);
    g_dbus_connection_flush_sync(m_impl->bus, nullptr, nullptr);
    g_object_unref(m_impl->bus);
}

bool StatusNotifierItem::Ok() const { return m_impl->registration != 0; }

const std::string& StatusNotifierItem::Path() const { return m_impl->path; }

// Blocks until the watcher answers or kCallTimeoutMs runs out; an error, a missing watcher and a
// timeout all give a null reply, hence false. Only the object path is sent, so the bus name has to
// come from the message's sender.
bool StatusNotifierItem::Announce() {
    if (!Ok()) return false;
    GVariant* reply = g_dbus_connection_call_sync(m_impl->bus, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                                  "RegisterStatusNotifierItem", g_variant_new("(s)", m_impl->path.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

void StatusNotifierItem::Update(const win32::TrayIconState& state) {
    Impl& d = *m_impl;
    std::string tip = encoding::Utf16ToUtf8(state.tip);
    bool newTip = tip != d.tip;
    d.tip = tip;
    d.width = d.height = 0;
    d.argb.clear();
    // Pixels are accepted only when their count matches the size; otherwise width and height stay
    // 0 and Pixmaps offers no icon.
    if (state.icon.width > 0 && state.icon.height > 0 &&
        state.icon.bgra.size() == static_cast<std::size_t>(state.icon.width) * state.icon.height) {
        d.width = state.icon.width;
        d.height = state.icon.height;
        d.argb.reserve(state.icon.bgra.size() * 4);
        for (std::uint32_t p : state.icon.bgra) {
            std::uint32_t a = p >> 24;
            // Dividing by alpha, with rounding, undoes the premultiplication: 0x80402010 has a =
            // 128, so red 64 gives (64 * 255 + 64) / 128 = 128, and the bytes pushed are 80 80 40
            // 20 in hex. Alpha 0 gives 0 instead of a division by zero, and the cap holds a
            // channel larger than its alpha at 255.
            auto un = [a](std::uint32_t c) { return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a)); };
            d.argb.push_back(static_cast<std::uint8_t>(a));
            d.argb.push_back(un((p >> 16) & 0xFF));
            d.argb.push_back(un((p >> 8) & 0xFF));
            d.argb.push_back(un(p & 0xFF));
        }
    }
    // The new values are kept even without an export. NewIcon goes out on every update, while
    // tooltip and title share one text and are signalled together, only when it changed.
    if (!Ok()) return;
    d.Emit("NewIcon");
    if (newTip) {
        d.Emit("NewToolTip");
        d.Emit("NewTitle");
    }
}

bool StatusNotifierItem::WatcherPresent(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    // A gboolean, not a bool: g_variant_get writes a whole int through the pointer.
    gboolean present = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &present);
        g_variant_unref(reply);
    }
    return present != FALSE;
}

}  // namespace SOUI
