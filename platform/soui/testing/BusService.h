#pragma once
// For the services tests play on a session bus (notifications, the tray watcher): a connection of its own
// to the bus, one object exported on it and one name owned, served from a thread with its own main
// context until the object goes.
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace SOUI {

class BusService {
public:
    // `introspection`: the XML of one interface, exported at `path` with `vtable` and `data`.
    BusService(const std::string& busAddress, const char* name, const char* path, const char* introspection,
               const GDBusInterfaceVTable* vtable, void* data);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // True once the object is exported and the name owned.
    bool Ok() const { return m_ok; }
    GDBusConnection* Connection() const { return m_bus; }

private:
    GMainContext* m_context;
    GMainLoop* m_loop;
    GDBusConnection* m_bus = nullptr;
    std::thread m_thread;
    bool m_ok = false;
};

}  // namespace SOUI
