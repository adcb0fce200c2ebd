// The pointer watch over XInput 2's raw events on the root window: they come for every pointer device
// (the test's XTEST device too) whatever window is under the pointer and whoever grabbed it.
#include "platform/win32/desktop/PointerWatch.h"

#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/X11Connection.h"

namespace win32 {
namespace {

// Open and Close run on the caller's threads under m_mutex; the watching thread never takes it, so
// it can be joined while the mutex is held.
class XInputPointerWatch : public IPointerWatch {
public:
    ~XInputPointerWatch() override { Close(); }

    bool Open(HWND window, UINT message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Stop();
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) return false;
        // The thread gets this promise by reference, so Run has to answer it once on every path,
        // and Open stays here until it has.
        std::promise<bool> started;
        std::future<bool> ready = started.get_future();
        m_thread = StartThread([this, window, message, &started] { Run(window, message, started); });
        if (ready.get()) return true;
        // The thread is ending by itself, but it still has to be joined before m_thread can be
        // assigned again, and the eventfd closed.
        Stop();
        return false;
    }

    void Close() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Stop();
    }

private:
    // Called with m_mutex held; does nothing when no watch is open. The order matters: wake the
    // thread, join it, and only then close the descriptor its poll uses.
    void Stop() {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
            m_thread.join();
        }
        if (m_wake >= 0) ::close(m_wake);
        m_wake = -1;
    }

    // The connection is opened, used and closed on this thread alone.
    void Run(HWND window, UINT message, std::promise<bool>& started) {
        std::unique_ptr<X11Connection> x = X11Connection::Open();
        int opcode = 0, event = 0, error = 0;
        int major = 2, minor = 0;
        bool ok = x && XQueryExtension(x->Get(), "XInputExtension", &opcode, &event, &error) &&
                  XIQueryVersion(x->Get(), &major, &minor) == Success;
        if (ok) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
            XISetMask(bits, XI_RawMotion);
            XISetMask(bits, XI_RawButtonPress);
            XISetMask(bits, XI_RawButtonRelease);
            // Checked waits for the server, so a refused selection is known before Open reports
            // success.
            ok = x->Checked([&] { XISelectEvents(x->Get(), x->Root(), &mask, 1); });
        }
        started.set_value(ok);  // the promise's owner may go from here on
        if (!ok) return;
        Display* d = x->Get();
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            // Moves read in one go are merged, yet keep their place around the button: move, move,
            // press, move, release is posted as move, down, move, up.
            bool moved = false;
            // The queue is emptied before poll: events Xlib has already read, during the XSync
            // above for instance, no longer make the socket readable.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                // When XGetEventData fails there is no data to free, so skipping the
                // XFreeEventData below is right.
                if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie)) continue;
                const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
                if (e.xcookie.evtype == XI_RawMotion) {
                    moved = true;
                } else if (raw->detail == 1) {
                    // a press or release comes after the moves that led to it
                    if (moved) Post(window, message, WM_MOUSEMOVE);
                    moved = false;
                    Post(window, message, e.xcookie.evtype == XI_RawButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP);
                }
                XFreeEventData(d, &e.xcookie);
            }
            if (moved) Post(window, message, WM_MOUSEMOVE);
            fds[0].revents = fds[1].revents = 0;
            // An interrupted poll just starts the round again.
            if (::poll(fds, 2, -1) < 0) continue;
            // The counter is never read back, so the wake-up stays readable until the thread has
            // seen it.
            if (fds[1].revents) break;
            if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the display went away
        }
    }

    static void Post(HWND window, UINT message, UINT what) { PostMessageW(window, message, what, 0); }

    std::mutex m_mutex;
    std::thread m_thread;
    // -1 while there is no eventfd.
    int m_wake = -1;
};

std::atomic<IPointerWatch*> g_testing{nullptr};

}  // namespace

IPointerWatch& PointerWatch() {
    if (IPointerWatch* test = g_testing.load()) return *test;
    static XInputPointerWatch* watch = new XInputPointerWatch;  // left to the process's end
    return *watch;
}

void SetPointerWatchForTesting(IPointerWatch* watch) { g_testing.store(watch); }

}  // namespace win32
