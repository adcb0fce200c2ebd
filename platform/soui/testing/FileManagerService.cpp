/*
 * Plays the desktop's file manager on a test bus and remembers which items it was asked to show.
 * Calls arrive on the BusService thread and are appended to a list, which the test copies from its
 * own thread; one mutex guards both sides. ShowFolders and ShowItemProperties are answered but
 * leave no record.
 */
#include "platform/soui/testing/FileManagerService.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/soui/testing/BusService.h"

namespace SOUI {

namespace {

const char* kFileManagerInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

}  // namespace

struct FileManagerService::Impl {
    std::unique_ptr<BusService> service;
    mutable std::mutex mutex;
    std::vector<std::vector<std::string>> shown;

    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer p) {
        auto* self = static_cast<Impl*>(p);
        if (std::string(method) == "ShowItems") {
            GVariant* uris = nullptr;
            const gchar* startup = nullptr;
            // "@as" hands out a new reference, released below, while "&s" only borrows a pointer
            // into params and must not be freed.
            g_variant_get(params, "(@as&s)", &uris, &startup);
            gsize count = 0;
            const gchar** list = g_variant_get_strv(uris, &count);
            std::vector<std::string> items(list, list + count);
            // Frees just the array: its strings belong to the variant, which is why they are
            // copied into items first.
            g_free(list);
            g_variant_unref(uris);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->shown.push_back(std::move(items));
        }
        // Sent after the call is recorded, so a client that has its answer will find the call in
        // Shown.
        g_dbus_method_invocation_return_value(call, nullptr);
    }
};

FileManagerService::FileManagerService(const std::string& busAddress) : m_impl(std::make_unique<Impl>()) {
    static const GDBusInterfaceVTable vtable = {&Impl::OnCall, nullptr, nullptr, {}};
    // Created last, because calls can arrive on the service's thread as soon as the name is owned,
    // and they use the mutex and list in Impl.
    m_impl->service = std::make_unique<BusService>(busAddress, "org.freedesktop.FileManager1",
                                                   "/org/freedesktop/FileManager1", kFileManagerInterface, &vtable,
                                                   m_impl.get());
    m_ok = m_impl->service->Ok();
}

// the service's thread ends before what its calls use goes
FileManagerService::~FileManagerService() { m_impl->service.reset(); }

std::vector<std::vector<std::string>> FileManagerService::Shown() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->shown;
}

}  // namespace SOUI
