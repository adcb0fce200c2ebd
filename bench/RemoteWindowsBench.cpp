// A second start handing its command line to the first instance's window (copydata_sender, a process of
// its own, as tests/platform/win32 builds it) against a reference: while the window's thread is busy for
// 5 s, the time from the start to its end against the busy time itself (goal: within the busy time plus
// 1 s); while 10 silent peers hold connections to the first instance's listener, the same hand-over
// against one without them. Every run must hand over (exit status 1): a start that finds no window would
// start a second client.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/SideBySide.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/TempDir.h"

namespace {

constexpr auto kBusy = std::chrono::seconds(5);

class ReceiveWindow : public win32::WindowImpl {
public:
    std::atomic<int> texts{0};

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        if (msg != WM_COPYDATA) return false;
        ++texts;
        result = 1;
        return true;
    }
};

// The first instance: its window on a thread of its own, busy for `busy` before it takes messages.
class FirstInstance {
public:
    explicit FirstInstance(std::chrono::milliseconds busy, std::promise<void>* busyStarts = nullptr) {
        std::promise<void> made;
        m_thread = std::thread([this, &made, busy, busyStarts] {
            ReceiveWindow window;
            window.Create(GetDesktopWindow(), u"msg_receive_wnd", WS_POPUP);
            ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
            made.set_value();
            if (busyStarts) busyStarts->set_value();
            std::this_thread::sleep_for(busy);  // the UI thread at work, taking no message
            win32::RunLoopUntil([&] { return m_stop.load(); }, 600000);
            window.DestroyWindow();
        });
        made.get_future().wait();
    }
    ~FirstInstance() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs a second start and waits for its end; its exit status (999 when it could not run).
DWORD SecondStart() {
    PROCESS_INFORMATION info;
    if (!CreateProcessW(u"" KX_COPYDATA_SENDER, {u"msg_receive_wnd", u"/command=eyJjb21tYW5kIjoibWFpbiJ9"}, nullptr,
                        &info))
        return 999;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 999;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return code;
}

// The user's runtime folder of the run's own.
struct Runtime {
    TempDir dir;
    Runtime() { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
    ~Runtime() { ::unsetenv("XDG_RUNTIME_DIR"); }
    std::string Socket() const {
        for (const auto& e : std::filesystem::directory_iterator(dir / "kestrix-windows")) return e.path();
        return std::string();
    }
};

void BM_SecondStartWhileTheWindowThreadIsBusy(benchmark::State& state) {
    Runtime runtime;
    double handOver = 0, busy = 0;
    for (auto _ : state) {
        std::promise<void> busyStarts;
        auto started = busyStarts.get_future();
        FirstInstance first(std::chrono::duration_cast<std::chrono::milliseconds>(kBusy), &busyStarts);
        started.wait();
        const auto start = std::chrono::steady_clock::now();
        const DWORD code = SecondStart();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code != 1) {
            state.SkipWithError(("the second start ended with " + std::to_string(code)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        handOver += seconds;
        busy += std::chrono::duration<double>(kBusy).count();
    }
    state.counters["client_ns"] = handOver / state.iterations() * 1e9;
    state.counters["reference_ns"] = busy / state.iterations() * 1e9;
    state.counters["ratio"] = handOver / busy;
}
BENCHMARK(BM_SecondStartWhileTheWindowThreadIsBusy)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SecondStartPastTenSilentPeers(benchmark::State& state) {
    Runtime runtime;
    FirstInstance first(std::chrono::milliseconds(0));
    const std::string socket = runtime.Socket();
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            std::vector<int> silent;
            for (int i = 0; i < 10; ++i) {
                int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) silent.push_back(fd);
                else ::close(fd);
            }
            ok = ok && silent.size() == 10;
            DWORD code = 0;
            const double seconds = kxbench::Seconds([&] { code = SecondStart(); });
            ok = ok && code == 1;
            for (int fd : silent) ::close(fd);
            return seconds;
        },
        [&]() -> double {
            DWORD code = 0;
            const double seconds = kxbench::Seconds([&] { code = SecondStart(); });
            ok = ok && code == 1;
            return seconds;
        });
    if (!ok) state.SkipWithError("a second start did not hand over");
}
BENCHMARK(BM_SecondStartPastTenSilentPeers)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
