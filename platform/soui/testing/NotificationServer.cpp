#include "platform/soui/testing/NotificationServer.h"

#include <gio/gio.h>

#include <future>

namespace SOUI {

namespace {

const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

struct NotificationServer::Impl {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Shown> shown;
    std::vector<unsigned> closed;
    unsigned nextId = 1;

    void Signal(const char* name, GVariant* args) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      name, args, nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    void Close(unsigned id, unsigned reason) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed.push_back(id);
        }
        Signal("NotificationClosed", g_variant_new("(uu)", id, reason));
    }

    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer p) {
        auto* self = static_cast<Impl*>(p);
        std::string name = method;
        if (name == "GetCapabilities") {
            const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "kx-test", "kestrix", "1", "1.2"));
        } else if (name == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint replaces;
            GVariant *actions, *hints;
            gint timeout;
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Shown s;
            s.summary = summary;
            s.body = body;
            s.icon = icon;
            gsize count = 0;
            const gchar** list = g_variant_get_strv(actions, &count);
            for (gsize i = 0; i < count; ++i) s.actions.push_back(list[i]);
            g_free(list);
            g_variant_unref(actions);
            g_variant_unref(hints);
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                s.id = replaces ? replaces : self->nextId++;
                self->shown.push_back(s);
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", s.id));
        } else if (name == "CloseNotification") {
            guint id = 0;
            g_variant_get(params, "(u)", &id);
            g_dbus_method_invocation_return_value(call, nullptr);
            self->Close(id, 3);
        }
    }
};

NotificationServer::NotificationServer(const std::string& busAddress) : m_impl(std::make_unique<Impl>()) {
    std::promise<bool> ready;
    Impl* impl = m_impl.get();
    impl->thread = std::thread([impl, busAddress, &ready] {
        g_main_context_push_thread_default(impl->context);
        impl->bus = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool ok = false;
        if (impl->bus) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&Impl::OnCall, nullptr, nullptr, {}};
            ok = g_dbus_connection_register_object(impl->bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                   &vtable, impl, nullptr, nullptr) != 0;
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            ok = ok && result == 1;  // the primary owner
        }
        ready.set_value(ok);
        if (impl->bus) g_main_loop_run(impl->loop);
        if (impl->bus) {
            g_dbus_connection_close_sync(impl->bus, nullptr, nullptr);
            g_object_unref(impl->bus);
        }
        g_main_context_pop_thread_default(impl->context);
    });
    m_ok = ready.get_future().get();
}

NotificationServer::~NotificationServer() {
    g_main_loop_quit(m_impl->loop);
    m_impl->thread.join();
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

std::vector<NotificationServer::Shown> NotificationServer::Notifications() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->shown;
}

std::vector<unsigned> NotificationServer::Closed() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->closed;
}

void NotificationServer::Click(unsigned id, const std::string& action) {
    m_impl->Signal("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

void NotificationServer::Expire(unsigned id) { m_impl->Close(id, 1); }

}  // namespace SOUI
