/*
 * Plays the desktop's side of tray icons over D-Bus. Items announce themselves through OnCall,
 * which stores their address and signals the registration. Read then sends one request per
 * property, OnProperty gathers the replies into a single Shown, and Seen copies it out; Call sends
 * a click and forgets it. The item list and the gathered replies can be touched from the service's
 * thread and the caller's, so both are guarded by the same mutex.
 */
#include "platform/soui/testing/StatusNotifierWatcher.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/soui/testing/BusService.h"

namespace SOUI {

namespace {

const char* kWatcherIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

constexpr const char* kItem = "org.kde.StatusNotifierItem";

}  // namespace

struct StatusNotifierWatcher::Impl {
    // As the first member this would be destroyed last, after the mutex and the items its
    // callbacks use; that is why the destructor resets it explicitly.
    std::unique_ptr<BusService> service;
    GDBusConnection* bus = nullptr;
    mutable std::mutex mutex;
    std::vector<Item> items;

    static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer p) {
        auto* self = static_cast<Impl*>(p);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // "&s" borrows the string from params, so Item has to copy it. A caller ":1.7" passing
            // "/Tray" is stored as ":1.7" with "/Tray"; one passing "org.example.Tray" is stored
            // under that name with "/StatusNotifierItem".
            g_variant_get(params, "(&s)", &service);
            // a path names an object of the caller; a bus name the item's usual path there
            Item item{service[0] == '/' ? sender : service, service[0] == '/' ? service : "/StatusNotifierItem"};
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->items.push_back(item);
            }
            // Sent after the lock is released. The null destination broadcasts it, and the
            // argument is sender and path joined, such as ":1.7/StatusNotifierItem", the same form
            // OnGet lists.
            g_dbus_connection_emit_signal(self->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", (item.sender + item.path).c_str()), nullptr);
        }
        // Unknown to the branch above or not, a method gets an empty reply,
        // RegisterStatusNotifierHost included; without one the caller would wait until its
        // timeout.
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                           gpointer p) {
        auto* self = static_cast<Impl*>(p);
        std::string name = property;
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        // The introspection data declares three properties, so what gets past the two tests above
        // is the item list.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        std::lock_guard<std::mutex> lock(self->mutex);
        for (const Item& i : self->items) g_variant_builder_add(&list, "s", (i.sender + i.path).c_str());
        return g_variant_builder_end(&list);
    }

    Shown seen;
    int answers = 0;

    // A reply does not say which property it answers, so the name travels with the request. Read
    // allocates one per request and OnProperty deletes it.
    struct Ask {
        Impl* impl;
        std::string name;
    };
    static void OnProperty(GObject* source, GAsyncResult* result, gpointer p) {
        auto* ask = static_cast<Ask*>(p);
        Impl* self = ask->impl;
        // Null when the call failed or timed out. Then value stays null too, the answer is not
        // counted, and ok remains false.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        GVariant* value = nullptr;
        if (reply) g_variant_get(reply, "(v)", &value);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (value && ask->name == "Title") {
            self->seen.title = g_variant_get_string(value, nullptr);
        } else if (value && ask->name == "ToolTip") {
            const gchar* text = nullptr;
            // ToolTip is a structure whose member at index 2 is the title. The text is borrowed
            // from value, so it must be copied before value is released below.
            g_variant_get_child(value, 2, "&s", &text);
            self->seen.tooltip = text ? text : "";
        } else if (value && ask->name == "IconPixmap" && g_variant_n_children(value) > 0) {
            GVariant* first = g_variant_get_child_value(value, 0);
            GVariant* bytes = nullptr;
            g_variant_get(first, "(ii@ay)", &self->seen.width, &self->seen.height, &bytes);
            gsize n = 0;
            auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
            // The bytes are read in the order A, R, G, B whatever the machine's byte order: ff 10
            // 20 30 gives 0xff102030. Fewer than four bytes leave firstPixel at 0.
            if (n >= 4) self->seen.firstPixel = (unsigned(data[0]) << 24) | (unsigned(data[1]) << 16) | (unsigned(data[2]) << 8) | data[3];
            g_variant_unref(bytes);
            g_variant_unref(first);
        }
        if (value) g_variant_unref(value);
        if (reply) g_variant_unref(reply);
        // An IconPixmap without pictures still counts as an answer, so ok can be true with width
        // and height 0.
        if (value && ++self->answers == 3) self->seen.ok = true;
        delete ask;
    }
};

StatusNotifierWatcher::StatusNotifierWatcher(const std::string& busAddress) : m_impl(std::make_unique<Impl>()) {
    static const GDBusInterfaceVTable vtable = {&Impl::OnCall, &Impl::OnGet, nullptr, {}};
    m_impl->service = std::make_unique<BusService>(busAddress, "org.kde.StatusNotifierWatcher",
                                                   "/StatusNotifierWatcher", kWatcherIntrospection, &vtable,
                                                   m_impl.get());
    m_impl->bus = m_impl->service->Connection();
    m_ok = m_impl->service->Ok();
}

// the service's thread ends before what its calls use goes
StatusNotifierWatcher::~StatusNotifierWatcher() { m_impl->service.reset(); }

std::vector<StatusNotifierWatcher::Item> StatusNotifierWatcher::Items() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->items;
}

void StatusNotifierWatcher::Read(const Item& item) {
    {
        // Cleared before any request goes out, because OnProperty counts the answers up from zero
        // to three.
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->seen = Shown{};
        m_impl->answers = 0;
    }
    // The requests go out together without waiting. One left unanswered for 5000 ms ends in
    // OnProperty as a failure.
    for (const char* name : {"Title", "ToolTip", "IconPixmap"})
        g_dbus_connection_call(m_impl->bus, item.sender.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", kItem, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                               5000, nullptr, &Impl::OnProperty, new Impl::Ask{m_impl.get(), name});
}

StatusNotifierWatcher::Shown StatusNotifierWatcher::Seen() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->seen;
}

// With no callback the reply is dropped, so an error, such as a method the item does not have,
// goes unnoticed.
void StatusNotifierWatcher::Call(const Item& item, const std::string& method, int x, int y) {
    g_dbus_connection_call(m_impl->bus, item.sender.c_str(), item.path.c_str(), kItem, method.c_str(),
                           g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

}  // namespace SOUI
