#pragma once
// A tray icon as a StatusNotifierItem: an object of its own on the session bus (interface
// "org.kde.StatusNotifierItem") with the icon, its tip and title, announced to the desktop's watcher
// ("org.kde.StatusNotifierWatcher"). The watcher's host calls Activate, SecondaryActivate and
// ContextMenu on it; they reach the icon's window as its callback message (left, middle and right button
// down and up). Calls arrive on the thread whose main context was the default when it was made (the UI
// thread).
#include <memory>
#include <string>

#include "platform/win32/desktop/Desktop.h"

typedef struct _GDBusConnection GDBusConnection;

namespace SOUI {

class StatusNotifierItem {
public:
    // Exports the item on `bus` (kept referenced) under a path of its own; Ok() tells whether it is.
    StatusNotifierItem(GDBusConnection* bus, HWND hwnd, UINT id);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    bool Ok() const;
    // Tells the watcher of the item (again when a new watcher came); false when none took it.
    bool Announce();
    // The icon and the tip; the host hears of the change.
    void Update(const win32::TrayIconState& state);
    const std::string& Path() const;

    // Whether a watcher runs on `bus`.
    static bool WatcherPresent(GDBusConnection* bus);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace SOUI
