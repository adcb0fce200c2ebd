#pragma once
// The desktop seen through GTK and X11 (the on-screen window system puts it in place for as long as it
// runs): GDK's monitors and pointer, the keyboard and the last input from the X server (its screen
// saver extension), the window in front from the window manager's hints, tray icons as StatusNotifierItems
// where a watcher runs on the session bus and in the XEmbed notification area (GtkStatusIcon) otherwise,
// and balloons as desktop notifications (libnotify).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/desktop/Desktop.h"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkPixbuf GdkPixbuf;

namespace SOUI {

std::unique_ptr<win32::IDesktop> CreateGtkDesktop(GdkDisplay* display);
// The tip a tray icon of the newest GTK desktop carries (empty when none), for tests: the notification
// area shows it only on hover.
std::u16string GtkTrayTip(HWND hwnd, UINT id);
// The serial of the next request on the newest GTK desktop's X connection (0 when none), for tests: a
// reading the desktop keeps makes no request.
std::uint64_t GtkDesktopRequests();

// Premultiplied BGRA pixels (top row first) as a new pixbuf.
GdkPixbuf* PixbufFromBgra(const std::uint32_t* pixels, int width, int height);

}  // namespace SOUI
