#pragma once
// The system clock being set (by the user, NTP stepping it, a resume from sleep): while a ClockWatch
// lives, every time the wall clock is set WM_TIMECHANGE is posted to every top-level window of the
// process, as the desktop does on Windows. A thread of its own waits on a timer descriptor armed with
// cancel-on-set; more watches at once share nothing and each posts.
#include <thread>

namespace win32 {

class ClockWatch {
public:
    ClockWatch();
    // Ends and joins its thread.
    ~ClockWatch();
    ClockWatch(const ClockWatch&) = delete;
    ClockWatch& operator=(const ClockWatch&) = delete;

    // False when the timer descriptor could not be made (nothing is watched then).
    bool Watching() const { return m_timer >= 0; }

    // What the watch does when the clock was set: posts WM_TIMECHANGE to every top-level window.
    static void ClockWasSet();

private:
    void Run();
    bool Arm();

    int m_timer = -1;
    int m_stop = -1;
    std::thread m_thread;
};

}  // namespace win32
