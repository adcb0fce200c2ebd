/*
 * Plays the desktop's notification service on a test bus. Notify calls arrive on the BusService
 * thread, are given an id and are stored for the test to read, while the test plays the user by
 * sending signals back for such an id. The mutex guards the stored notifications, the closed ids
 * and the id counter, which both threads reach; signals are emitted outside it. Use it only after
 * Ok() has returned true, since signals need the connection.
 */
#include "platform/soui/testing/NotificationServer.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/soui/testing/BusService.h"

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
    std::unique_ptr<BusService> service;
    GDBusConnection* bus = nullptr;
    mutable std::mutex mutex;
    std::vector<Shown> shown;
    std::vector<unsigned> closed;
    unsigned nextId = 1;

    void Signal(const char* name, GVariant* args) {
        // No destination is named, so the signal goes to whichever clients subscribed to it. The
        // call takes over the floating args, so callers do not release them.
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      name, args, nullptr);
        // Emitting only queues the message; the flush waits until it has been written out, so the
        // signal is on its way when Click or Expire returns.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    void Close(unsigned id, unsigned reason) {
        {
            // The lock ends before the signal is sent, so the blocking flush does not hold up a
            // reader. The id is recorded first: a client reacting to the signal implies that
            // Closed already lists it. Ids are not checked, so closing the same one twice lists it
            // twice.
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
            // The "^as" format reads a C string array up to its null, so the terminator has to
            // stay last.
            const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "kx-test", "kestrix", "1", "1.2"));
        } else if (name == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint replaces;
            GVariant *actions, *hints;
            gint timeout;
            // The "&s" strings point into params and are copied into s below; "@as" and "@a{sv}"
            // give new references that are released here. The application name, hints and timeout
            // are read but not kept, so a notification never expires by itself.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Shown s;
            s.summary = summary;
            s.body = body;
            s.icon = icon;
            gsize count = 0;
            const gchar** list = g_variant_get_strv(actions, &count);
            // Kept flat, just as the client sent them.
            for (gsize i = 0; i < count; ++i) s.actions.push_back(list[i]);
            g_free(list);
            g_variant_unref(actions);
            g_variant_unref(hints);
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                // A non-zero replaces keeps its id and leaves the counter alone. A first Notify
                // with 0 gets id 1; a second one with replaces 1 gets 1 again, and shown then
                // holds two entries with id 1, in order of arrival; the next new one gets 2.
                s.id = replaces ? replaces : self->nextId++;
                self->shown.push_back(s);
            }
            // Answered after storing, so a client that knows its id can rely on Notifications
            // holding the entry.
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", s.id));
        } else if (name == "CloseNotification") {
            guint id = 0;
            g_variant_get(params, "(u)", &id);
            // The reply is sent before the signal, so the caller's request is answered before it
            // hears of the closing.
            g_dbus_method_invocation_return_value(call, nullptr);
            self->Close(id, 3);
        }
    }
};

NotificationServer::NotificationServer(const std::string& busAddress) : m_impl(std::make_unique<Impl>()) {
    static const GDBusInterfaceVTable vtable = {&Impl::OnCall, nullptr, nullptr, {}};
    m_impl->service = std::make_unique<BusService>(busAddress, "org.freedesktop.Notifications",
                                                   "/org/freedesktop/Notifications", kIntrospection, &vtable, m_impl.get());
    m_impl->bus = m_impl->service->Connection();
    m_ok = m_impl->service->Ok();
}

// the service's thread ends before what its calls use goes
NotificationServer::~NotificationServer() { m_impl->service.reset(); }

// Returns a copy, which the test can go through while further calls arrive.
std::vector<NotificationServer::Shown> NotificationServer::Notifications() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->shown;
}

std::vector<unsigned> NotificationServer::Closed() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->closed;
}

// Sends just the action: the notification is not marked as closed, and neither the id nor the
// action is compared with what was stored.
void NotificationServer::Click(unsigned id, const std::string& action) {
    m_impl->Signal("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

// Runs on the test's thread and shares Close with the CloseNotification call; the reason, 1 here
// and 3 there, is what tells the client the two apart.
void NotificationServer::Expire(unsigned id) { m_impl->Close(id, 1); }

}  // namespace SOUI
