#pragma once
// The requests to end the program that the desktop session or a terminal sends (SIGTERM, SIGINT, SIGHUP),
// taken as GLib's signal sources instead of ending the process at once: `onEnd` runs with the signal's
// number for the first request, on a thread of the watch's own; a second request ends the process with the
// signal's default action (an exit that hangs can still be ended) (it posts what it does to the user interface's
// thread: its loop may be GLib's or the program's own queue). StopWatchingEndSignals gives the signals
// their default action back.
#include <functional>

void WatchEndSignals(std::function<void(int signal)> onEnd);
void StopWatchingEndSignals();
