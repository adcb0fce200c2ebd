#pragma once
// The desktop session's message bus, for the platform layers that talk to desktop services.

typedef struct _GDBusConnection GDBusConnection;

namespace win32 {

// The session bus when the environment names one or the user's runtime folder has one (no bus is ever
// started for us), set not to end the program when it closes; a reference the caller drops. Null when
// there is none.
GDBusConnection* SessionBusIfAny();

}  // namespace win32
