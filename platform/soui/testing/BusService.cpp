/*
 * Runs a small D-Bus service on a thread of its own: it connects, exports the object, requests the
 * name and then serves calls from its main loop. The constructor blocks until that setup has
 * succeeded or failed, so the result and the connection are settled when it returns. The
 * destructor stops the loop from outside and joins the thread before releasing the loop and
 * context.
 */
#include "platform/soui/testing/BusService.h"

#include <gio/gio.h>

#include <future>

namespace SOUI {

BusService::BusService(const std::string& busAddress, const char* name, const char* path, const char* introspection,
                       const GDBusInterfaceVTable* vtable, void* data)
    : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
    std::promise<bool> ready;
    m_thread = std::thread([&] {
        // GDBus calls the vtable in the context that is the thread's default at registration, so
        // this must come before the object is registered; otherwise m_loop would not dispatch its
        // calls.
        g_main_context_push_thread_default(m_context);
        m_bus = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool ok = false;
        GDBusConnection* bus = m_bus;
        if (bus) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
            // Exported before the name is requested, so a client that sees the name finds the
            // object already there.
            ok = node && g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, data, nullptr, nullptr) != 0;
            if (node) g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            ok = ok && result == 1;  // the primary owner
        }
        ready.set_value(ok);  // the constructor's locals are not touched after this
        if (bus) {
            g_main_loop_run(m_loop);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(m_context);
    });
    m_ok = ready.get_future().get();
}

BusService::~BusService() {
    // through the context: a quit before the loop ran would be lost
    g_main_context_invoke(
        m_context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop);
    // If the connection failed, the thread ended without running the loop and this returns at
    // once.
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

}  // namespace SOUI
