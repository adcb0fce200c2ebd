/*
 * Turns a set of the wall clock into a broadcast WM_TIMECHANGE. The constructor arms a timer
 * descriptor and starts a thread that sleeps in poll on it and on an eventfd. The destructor
 * writes to the eventfd to end that sleep, joins the thread and then closes both descriptors, so
 * Run does not poll a closed one.
 */
#include "platform/win32/desktop/ClockWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace win32 {

ClockWatch::ClockWatch() {
    m_timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    m_stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_timer < 0 || m_stop < 0 || !Arm()) {
        if (m_timer >= 0) close(m_timer);
        if (m_stop >= 0) close(m_stop);
        // With both at -1 Watching() is false and the destructor returns early, as no thread was
        // started.
        m_timer = m_stop = -1;
        return;
    }
    m_thread = StartThread([this] { Run(); });
}

ClockWatch::~ClockWatch() {
    if (m_stop < 0) return;
    std::uint64_t one = 1;
    if (write(m_stop, &one, sizeof one) < 0) {
    }
    if (m_thread.joinable()) m_thread.join();
    close(m_timer);
    close(m_stop);
}

// An absolute expiry far away with cancel-on-set: the descriptor never fires by itself, and a read fails
// with ECANCELED once the clock was set.
bool ClockWatch::Arm() {
    itimerspec spec{};
    spec.it_value.tv_sec = INT32_MAX;
    return timerfd_settime(m_timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void ClockWatch::Run() {
    pollfd fds[2] = {{m_timer, POLLIN, 0}, {m_stop, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the timer, so a stop wins when both are ready.
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        std::uint64_t expirations = 0;
        if (read(m_timer, &expirations, sizeof expirations) < 0 && errno == ECANCELED) ClockWasSet();
        if (!Arm()) return;
    }
}

void ClockWatch::ClockWasSet() { PostMessageW(HWND_BROADCAST, WM_TIMECHANGE, 0, 0); }

}  // namespace win32
