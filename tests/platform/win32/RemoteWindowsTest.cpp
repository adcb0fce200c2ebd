#include "platform/win32/RemoteWindows.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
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

    // Runs the sender program and this thread's loop until it ended; its exit status.
    DWORD RunSender(const std::u16string& title, const std::u16string& text) {
        PROCESS_INFORMATION info;
        if (!CreateProcessW(u"" KX_COPYDATA_SENDER, {title, text}, nullptr, &info)) return 999;
        DWORD code = STILL_ACTIVE;
        win32::RunLoopUntil([&] { return GetExitCodeProcess(info.hProcess, &code) && code != STILL_ACTIVE; });
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        return code;
    }
    TempDir runtime;
};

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
    std::string socket;
    for (const auto& e : std::filesystem::directory_iterator(runtime / "kestrix-windows")) socket = e.path();
    ASSERT_FALSE(socket.empty());

    auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window.m_hWnd));
    auto copyData = [&](std::uint64_t target, std::uint32_t declared, std::size_t actual) {
        std::string p(4, '\0');
        p[0] = 'C';
        std::uint64_t data = 0;
        p.append(reinterpret_cast<const char*>(&target), 8);
        p.append(reinterpret_cast<const char*>(&data), 8);
        p.append(reinterpret_cast<const char*>(&declared), 4);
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
