#include "platform/win32/RemoteWindows.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/TempDir.h"

namespace {

constexpr UINT kPing = WM_USER + 7;

// Keeps the texts that WM_COPYDATA brings and answers 1.
class ReceiveWindow : public win32::WindowImpl {
public:
    std::vector<std::u16string> texts;
    int pings = 0;
    bool closeOnText = false;  // as a window that ends on the command it gets

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT& result) override {
        if (msg == kPing) {
            ++pings;
            return true;
        }
        if (msg != WM_COPYDATA) return false;
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* text = static_cast<const char16_t*>(data->lpData);
        texts.emplace_back(text, text + data->cbData / 2);
        if (!texts.back().empty() && texts.back().back() == 0) texts.back().pop_back();
        result = 1;
        if (closeOnText) DestroyWindow();
        return true;
    }
};

// The user's runtime folder in a temporary folder of the test's own.
class RemoteWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    // Starts the sender program (a second start, in a process of its own).
    PROCESS_INFORMATION StartSender(const std::vector<std::u16string>& arguments) {
        PROCESS_INFORMATION info;
        EXPECT_TRUE(CreateProcessW(u"" KX_COPYDATA_SENDER, arguments, nullptr, &info));
        return info;
    }
    // Runs this thread's loop until the sender ended (killed past `ms`: 999); its exit status.
    DWORD Wait(PROCESS_INFORMATION& info, DWORD ms = 20000) {
        if (!info.hProcess) return 999;
        DWORD code = STILL_ACTIVE;
        auto ended = [&] { return GetExitCodeProcess(info.hProcess, &code) && code != STILL_ACTIVE; };
        if (!win32::RunLoopUntil(ended, ms)) {
            ::kill(static_cast<pid_t>(info.dwProcessId), SIGKILL);
            win32::RunLoopUntil(ended);
            code = 999;
        }
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        info = PROCESS_INFORMATION{};
        return code;
    }
    // The socket of this process's listener (empty for none).
    std::string ListenerSocket() {
        std::string socket;
        for (const auto& e : std::filesystem::directory_iterator(runtime / "kestrix-windows")) socket = e.path();
        return socket;
    }
    DWORD RunSender(const std::u16string& title, const std::u16string& text) {
        PROCESS_INFORMATION info = StartSender({title, text});
        return Wait(info);
    }
    TempDir runtime;
};

// The first instance's window on a thread of its own, which stays busy (takes no message) until Free;
// then it runs its loop until Join posts it a ping (posted messages come after those sent before).
class BusyWindow {
public:
    explicit BusyWindow(const char16_t* title) {
        std::promise<HWND> made;
        m_thread = std::thread([this, title, &made] {
            ReceiveWindow window;
            window.Create(GetDesktopWindow(), title, WS_POPUP);
            ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
            made.set_value(window.m_hWnd);
            m_free.get_future().wait();  // busy
            win32::RunLoopUntil([&] { return window.pings > 0; }, 30000);
            m_texts = window.texts;
            window.DestroyWindow();
        });
        m_hwnd = made.get_future().get();
    }
    ~BusyWindow() {
        if (m_thread.joinable()) Join();
    }
    void Free() {
        if (!m_freed) m_free.set_value();
        m_freed = true;
    }
    std::vector<std::u16string> Join() {
        Free();
        PostMessageW(m_hwnd, kPing, 0, 0);
        m_thread.join();
        return m_texts;
    }

private:
    std::thread m_thread;
    std::promise<void> m_free;
    bool m_freed = false;
    HWND m_hwnd = nullptr;
    std::vector<std::u16string> m_texts;
};

// A busy window thread holds up no search: later starts find the window at once and their texts wait
// for the thread, which takes them all once it is free.
TEST_F(RemoteWindowsTest, SecondStartsFindABusyWindowAndHandOverOnceItsThreadIsFree) {
    BusyWindow first(u"msg_receive_wnd");
    PROCESS_INFORMATION a = StartSender({u"msg_receive_wnd", u"/command=one"});
    PROCESS_INFORMATION b = StartSender({u"msg_receive_wnd", u"/command=two"});
    ASSERT_TRUE(win32::RunLoopUntil([] { return win32::remote::HandOversWaiting() == 2; }, 15000));
    first.Free();
    EXPECT_EQ(Wait(a), 1u);
    EXPECT_EQ(Wait(b), 1u);
    std::vector<std::u16string> texts = first.Join();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"/command=one", u"/command=two"}));
}

// A window thread that does not take the text within the start's bound: the start says the instance
// is there but does not answer (no second client), and the text never arrives later.
TEST_F(RemoteWindowsTest, AHungWindowThreadIsReportedAndNeverGetsTheTextLate) {
    BusyWindow first(u"hung");
    PROCESS_INFORMATION late = StartSender({u"hung", u"/command=late", u"300"});
    EXPECT_EQ(Wait(late), 102u);
    EXPECT_TRUE(win32::RunLoopUntil([] { return win32::remote::HandOversWaiting() == 0; }));
    EXPECT_TRUE(first.Join().empty());
}

// A connection to the listener of this process's sockets folder.
int ConnectTo(const std::string& socket) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Peers that connect and say nothing hold their own connections only, and lose them in time.
TEST_F(RemoteWindowsTest, SilentPeersDoNotHideTheWindow) {
    ReceiveWindow window;
    window.Create(GetDesktopWindow(), u"msg_receive_wnd", WS_POPUP);
    ASSERT_TRUE(ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr));
    const std::string socket = ListenerSocket();
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) silent.push_back(ConnectTo(socket));
    ASSERT_EQ(std::count(silent.begin(), silent.end(), -1), 0);
    EXPECT_EQ(RunSender(u"msg_receive_wnd", u"/command=past them"), 1u);
    EXPECT_EQ(window.texts, std::vector<std::u16string>{u"/command=past them"});
    // each silent connection ends at its deadline: its end of the socket reads the close
    for (int fd : silent) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_TRUE(win32::RunLoopUntil([&] { return ::poll(&p, 1, 0) == 1; }, 10000));
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
}

// A process whose listener takes no connection (its backlog full) is there but does not answer: the
// start gives up after the connect deadline and says so, and a window of another process is still found.
TEST_F(RemoteWindowsTest, AListenerThatTakesNoConnectionIsReportedWithinTheConnectDeadline) {
    std::filesystem::create_directories(runtime / "kestrix-windows");
    std::filesystem::permissions(runtime / "kestrix-windows", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);  // the user's own, as the layer makes it
    const std::string stuck = runtime / "kestrix-windows/1-1.sock";  // the oldest process
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stuck.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    int queued = ConnectTo(stuck);  // fills the backlog: the next connect would wait
    ASSERT_GE(queued, 0);

    EXPECT_EQ(RunSender(u"anyone", u"/command=x"), 102u);

    ReceiveWindow window;
    window.Create(GetDesktopWindow(), u"elsewhere", WS_POPUP);
    ASSERT_TRUE(ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr));
    EXPECT_EQ(RunSender(u"elsewhere", u"/command=y"), 1u);
    EXPECT_EQ(window.texts, std::vector<std::u16string>{u"/command=y"});
    EXPECT_TRUE(std::filesystem::exists(stuck)) << "a live listener's socket stays";
    ::close(queued);
    ::close(listener);
}

TEST_F(RemoteWindowsTest, ASecondProgramHandsItsTextToTheWindowFoundByTitle) {
    ReceiveWindow window;
    window.Create(GetDesktopWindow(), u"msg_receive_wnd", WS_POPUP);
    EXPECT_EQ(RunSender(u"msg_receive_wnd", u"/command=e30"), 100u);  // not reachable yet

    ASSERT_TRUE(ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr));
    EXPECT_EQ(RunSender(u"msg_receive_wnd", u"/command=eyJjb21tYW5kIjoibWFpbiJ9 \"$(id)\""), 1u);
    EXPECT_EQ(window.texts, std::vector<std::u16string>{u"/command=eyJjb21tYW5kIjoibWFpbiJ9 \"$(id)\""});

    // the title is looked up afresh at each search
    SetWindowTextW(window.m_hWnd, u"msg_receive_wnd_alice");
    EXPECT_EQ(RunSender(u"msg_receive_wnd", u"x"), 100u);
    EXPECT_EQ(RunSender(u"msg_receive_wnd_alice", u"登录 alice"), 1u);
    EXPECT_EQ(window.texts.back(), u"登录 alice");

    ASSERT_TRUE(ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_DISALLOW, nullptr));
    EXPECT_EQ(RunSender(u"msg_receive_wnd_alice", u"late"), 100u);
    EXPECT_EQ(window.texts.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(runtime / "kestrix-windows"));  // the listener went with its window
}

TEST_F(RemoteWindowsTest, AWindowMayEndWhileItHandlesTheText) {
    ReceiveWindow window;
    window.closeOnText = true;
    window.Create(GetDesktopWindow(), u"ending", WS_POPUP);
    ASSERT_TRUE(ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr));
    EXPECT_EQ(RunSender(u"ending", u"quit"), 1u);
    EXPECT_EQ(window.m_hWnd, nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(runtime / "kestrix-windows"));
}

TEST_F(RemoteWindowsTest, BrokenOrForgedPacketsReachNoWindow) {
    ReceiveWindow window;
    window.Create(GetDesktopWindow(), u"target", WS_POPUP);
    ASSERT_TRUE(ChangeWindowMessageFilterEx(window.m_hWnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr));
    const std::string socket = ListenerSocket();
    ASSERT_FALSE(socket.empty());

    auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window.m_hWnd));
    auto copyData = [&](std::uint64_t target, std::uint32_t declared, std::size_t actual) {
        std::string p(4, '\0');
        p[0] = 'C';
        std::uint64_t data = 0;
        p.append(reinterpret_cast<const char*>(&target), 8);
        p.append(reinterpret_cast<const char*>(&data), 8);
        p.append(reinterpret_cast<const char*>(&declared), 4);
        const std::uint32_t timeoutMs = 1000;
        p.append(reinterpret_cast<const char*>(&timeoutMs), 4);
        return p + std::string(actual, 'a');
    };
    const std::vector<std::string> packets = {
        "",
        "Z\0\0\0junk",
        "C\0\0",
        copyData(handle, 10, 4),                      // shorter than it says
        copyData(handle + 8, 4, 4),                   // a window it never published
        copyData(handle, 70 * 1024, 70 * 1024),       // above the limit
        std::string(200 * 1024, 'C'),
    };
    std::atomic<bool> done{false};
    std::thread peer([&] {
        for (const std::string& packet : packets) {
            int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
                char answer[64];
                ::recv(fd, answer, sizeof answer, 0);  // an answer or the end of the connection
            }
            ::close(fd);
        }
        done = true;
    });
    EXPECT_TRUE(win32::RunLoopUntil([&] { return done.load(); }));
    peer.join();
    EXPECT_TRUE(window.texts.empty());
    // and the listener still serves
    EXPECT_EQ(RunSender(u"target", u"after"), 1u);
    EXPECT_EQ(window.texts, std::vector<std::u16string>{u"after"});
}

TEST_F(RemoteWindowsTest, WindowsOfThisProcessComeFirstAndBroadcastsReachTopLevelOnes) {
    ReceiveWindow first, second, child;
    first.Create(GetDesktopWindow(), u"same", WS_POPUP);
    second.Create(GetDesktopWindow(), u"same", WS_POPUP);
    child.Create(first.m_hWnd, u"inner", WS_CHILD);
    EXPECT_EQ(FindWindowW(nullptr, u"same"), first.m_hWnd);
    EXPECT_EQ(FindWindowW(nullptr, u"nobody"), nullptr);
    char16_t title[8];
    EXPECT_EQ(GetWindowTextW(second.m_hWnd, title, 3), 2);
    EXPECT_EQ(std::u16string(title), u"sa");

    std::vector<HWND> listed;
    EnumWindows(
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&listed));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), first.m_hWnd), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), child.m_hWnd), 0);

    EXPECT_TRUE(PostMessageW(HWND_BROADCAST, kPing, 0, 0));
    EXPECT_TRUE(win32::RunLoopUntil([&] { return first.pings && second.pings; }));
    EXPECT_EQ(child.pings, 0);
    EXPECT_FALSE(ChangeWindowMessageFilterEx(first.m_hWnd, WM_USER, MSGFLT_ALLOW, nullptr));
}

}  // namespace
