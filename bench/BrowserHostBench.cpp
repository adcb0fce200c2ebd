// The browser-host link's figures, with kx_fake_browser_host started by the client in Tessiv's place and
// a plain window in the main window's:
// - a page request's round trip host → client → host: the host sends "OnGetLanguage", the client's window
//   dispatches it to the link's listener, which answers with ExeCallbackList; against a bare Unix-socket
//   echo of the same frame (a thread of this program echoes what it reads) run by the same host in turns
//   with it. Median and 99th percentile of each, and their ratios (client / echo).
// - the host's death to a new host connected with the maps cleared, through the watchdog's 1 s timer;
//   against the start alone (StartBrowserHost right after the death, no timer). Median and largest.
// - OpenBrowserPage to the four opening messages at the host (CreateView, InitBrowserInfo, SetLoginState,
//   SetWatermarkText); against the same four calls on a bare link, in turns. Medians and their ratio.
//
//   kx_browser_host_bench [--rounds=2000] [--restarts=20] [--opens=400]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Presenter/Base/Watermark.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "base/StringHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "bench/RoundStats.h"
#include "tests/Presenter/SeparateBrowserInterface/FakeHostDriver.h"
#include "tests/Presenter/SeparateBrowserInterface/MainWindowStandIn.h"
#include "tests/support/AppEnvironment.h"

using kxbench::Flag;
using kxbench::Percentile;

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kWaitMs = 60000;

// Answers each "OnGetLanguage" of its link with the language JSON.
struct LanguageListener {
    explicit LanguageListener(CSeparateBrowserInterface& link) : m_link(link) {
        link.EventSignal.Connect(this, &LanguageListener::OnEvent);
    }
    void OnEvent(int code, void* argument) {
        if (code == 9) m_link.ExeCallbackList(u"{\"result\":\"true\",\"language\":\"zh-CN\"}", *static_cast<CString*>(argument));
    }
    CSeparateBrowserInterface& m_link;
};

// Echoes every byte it reads on one connection, until that connection ends.
class EchoServer {
public:
    explicit EchoServer(const std::string& path) : m_path(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 4);
        m_thread = std::thread([this] {
            for (;;) {
                int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                char chunk[65536];
                for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
                    if (::send(fd, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
                ::close(fd);
            }
        });
    }
    ~EchoServer() {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }

private:
    std::string m_path;
    int m_listen = -1;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = Flag(argc, argv, "rounds", 2000);
    const int restarts = Flag(argc, argv, "restarts", 20);
    const int opens = Flag(argc, argv, "opens", 400);
    AppEnvironment env;
    FakeHostDriver driver(env.dir / "App/bin");

    // ---- round trips
    std::vector<long long> client, echo;
    {
        MainWindowStandIn window;
        if (!win32::RunLoopUntil([&] { return driver.At(0).connected; }, kWaitMs)) {
            std::fprintf(stderr, "the host did not connect\n");
            return 1;
        }
        CSeparateBrowserInterface link;
        LanguageListener listener(link);
        link.CreateView(0, u"bench");
        win32::RunLoopUntil([&] { return link.GetWindowHandle() != 0; }, kWaitMs);
        EchoServer echoServer(env.dir / "echo.sock");
        const std::string request = R"({"callBackId":"cb-1","serviceId":"bench","type":"OnGetLanguage"})";
        constexpr int kBatch = 100;
        for (int done = 0; done < rounds; done += kBatch) {
            // in turns, so that both see the same machine
            driver.Command(0, "ping\t" + std::to_string(kBatch) + "\t" + request);
            win32::RunLoopUntil([&] { return driver.At(0).rtt.size() >= client.size() + kBatch; }, kWaitMs);
            client = driver.At(0).rtt;
            driver.Command(0, "echo\t" + std::to_string(kBatch) + "\t" + (env.dir / "echo.sock") + "\t" + request);
            win32::RunLoopUntil([&] { return driver.At(0).echoRtt.size() >= echo.size() + kBatch; }, kWaitMs);
            echo = driver.At(0).echoRtt;
        }
    }
    const double cm = Percentile(client, 0.5), c99 = Percentile(client, 0.99);
    const double em = Percentile(echo, 0.5), e99 = Percentile(echo, 0.99);
    std::printf("page request round trip host -> client -> host, %zu rounds: median %.3f ms, p99 %.3f ms\n",
                client.size(), cm, c99);
    std::printf("bare Unix-socket echo of the same frame, %zu rounds:      median %.3f ms, p99 %.3f ms\n",
                echo.size(), em, e99);
    std::printf("ratio (client / echo): median %.2f, p99 %.2f\n", cm / std::max(em, 1e-9), c99 / std::max(e99, 1e-9));

    // ---- the host's death to a new host connected
    std::vector<long long> watched, bare;
    {
        std::size_t host = driver.Count();  // the one this window starts
        MainWindowStandIn window(true);
        win32::RunLoopUntil([&] { return driver.Count() > host && driver.At(host).connected; }, kWaitMs);
        for (int i = 0; i < restarts; ++i) {
            const bool viaWatchdog = i % 2 == 0;
            CSeparateBrowserInterface link;
            link.CreateView(0, u"bench");
            win32::RunLoopUntil([&] { return link.GetWindowHandle() != 0; }, kWaitMs);
            const long pid = driver.At(host).pid;
            const int before = window.restarts;
            const auto start = Clock::now();
            driver.Kill(host);
            if (viaWatchdog) {
                win32::RunLoopUntil([&] { return window.restarts > before; }, kWaitMs);
            } else {
                // the reference: the same start at once, when the end is seen (unless the timer was first)
                bool restarted = false;
                win32::RunLoopUntil(
                    [&] { return restarted || (restarted = window.restarts > before || CheckBrowserHost() == 0); },
                    kWaitMs);
            }
            win32::RunLoopUntil(
                [&] {
                    return driver.Count() > host + 1 && driver.At(host + 1).connected && BrowserViewMap().empty();
                },
                kWaitMs);
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            (viaWatchdog ? watched : bare).push_back(ns);
            ++host;
            if (driver.At(host).pid == pid) break;
        }
    }
    // ---- a browser page opened to its four messages at the host
    std::vector<long long> opened, linked;
    {
        std::size_t host = driver.Count();
        MainWindowStandIn window;
        win32::RunLoopUntil([&] { return driver.Count() > host && driver.At(host).connected; }, kWaitMs);
        for (int i = 0; i < opens; ++i) {
            const bool presenter = i % 2 == 0;
            const CString wide = StringHelper::Utf8ToCString(("page" + std::to_string(i)).c_str());
            const std::size_t before = driver.GotCount(host);
            const auto start = Clock::now();
            CSeparateBrowserInterface link;
            if (presenter) {
                BrowserInfo info;
                info.key = wide;
                info.title = u"审批";
                info.url = u"https://apps.test/oa";
                BrowserPresenter::OpenBrowserPage(info);
            } else {
                link.CreateView(0, wide);
                link.InitBrowserInfo(u"审批", u"https://apps.test/oa", 0, 0);
                link.SetLoginState(0);
                CommonCall::RegisterBrowserWatermark(&link);
            }
            win32::RunLoopUntil([&] { return driver.GotCount(host) >= before + 4; }, kWaitMs);
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            (presenter ? opened : linked).push_back(ns);
            // closed before the next, outside the figure
            if (presenter) {
                BrowserPresenter::EraseByKey(wide);
            } else {
                CommonCall::UnregisterBrowserWatermark(&link);
                link.CloseView();
            }
            win32::RunLoopUntil([&] { return driver.GotCount(host) >= before + 5; }, kWaitMs);
        }
    }

    const double wm = Percentile(watched, 0.5), wmax = Percentile(watched, 1.0);
    const double bm = Percentile(bare, 0.5), bmax = Percentile(bare, 1.0);
    std::printf("host death to a new host connected, maps cleared, through the 1 s watchdog (%zu): median %.1f ms, "
                "largest %.1f ms\n",
                watched.size(), wm, wmax);
    std::printf("the same restart started at once (%zu): median %.1f ms, largest %.1f ms; ratio of medians %.1f\n",
                bare.size(), bm, bmax, wm / std::max(bm, 1e-9));
    const double om = Percentile(opened, 0.5), o99 = Percentile(opened, 0.99);
    const double lm = Percentile(linked, 0.5), l99 = Percentile(linked, 0.99);
    std::printf("OpenBrowserPage to the four opening messages at the host (%zu): median %.3f ms, p99 %.3f ms\n",
                opened.size(), om, o99);
    std::printf("the same four messages on a bare link (%zu): median %.3f ms, p99 %.3f ms; ratio of medians %.2f\n",
                linked.size(), lm, l99, om / std::max(lm, 1e-9));
    return 0;
}
