// Tessiv's end of the pipes against listeners of this test in the client's place: frames in one write, in
// pieces and over the bound, messages that wait for the receiver, the queue written in order, a listener of
// another process refused (nothing read from it), the client's close, and a stop while connecting.
#include "browser-host/NamePipeClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Format.h"
#include "base/InputLimits.h"
#include "base/PipeFrames.h"
#include "platform/win32/NamedPipe.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"

namespace tessiv {
namespace {

// The manager's part: a message-only window that keeps what the link posts.
class Receiver : public win32::WindowImpl {
public:
    Receiver() {
        Create(HWND_MESSAGE, u"receiver", 0);
        message = RegisterWindowMessageW(u"test pipe data");
        end = RegisterWindowMessageW(u"test pipe end");
    }
    ~Receiver() override { DestroyWindow(); }
    std::vector<std::string> got;
    std::vector<int> ends;
    UINT message = 0, end = 0;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        result = 0;
        if (msg == message) {
            got.emplace_back(reinterpret_cast<const char*>(wParam), static_cast<std::size_t>(lParam));
            NamePipeClient::FreeBuffer(wParam);
            return true;
        }
        if (msg == end) {
            ends.push_back(static_cast<int>(wParam));
            return true;
        }
        return false;
    }
};

class TessivNamePipeClientTest : public ::testing::Test {
protected:
    void SetUp() override { limits = GetInputLimits(); }
    void TearDown() override {
        link.Stop();
        link.SetReceiver(nullptr, 0, 0);
        std::string rest;
        while (link.PopMessage(rest)) {
        }
        SetInputLimits(limits);
    }
    // Listens as the client `pid` does, starts the link for it and takes both of its connections.
    void Connect(DWORD pid) {
        const std::u16string name = FormatW(u"QRNBrowserPipe%u", static_cast<unsigned>(pid));
        auto toHost = win32::PipeListener::Create(name);
        auto fromHost = win32::PipeListener::Create(name + u"_1");
        ASSERT_TRUE(toHost && fromHost);
        ASSERT_TRUE(link.Start(pid));
        const auto any = [](const win32::PipePeer&) { return true; };
        toClient = toHost->Accept(stop, any, nullptr);
        fromClient = fromHost->Accept(stop, any, nullptr);
        ASSERT_TRUE(toClient && fromClient);
    }
    void Write(const std::string& bytes) { ASSERT_TRUE(toClient->Write(bytes.data(), bytes.size())); }
    // The next `count` messages the link writes.
    std::vector<std::string> Read(std::size_t count) {
        std::vector<std::string> out;
        PipeFrameReader frames(1 << 20);
        char chunk[4096];
        while (out.size() < count) {
            const long n = fromClient->Read(chunk, sizeof chunk);
            if (n <= 0) break;
            frames.Feed(chunk, static_cast<std::size_t>(n), [&](std::string&& text) { out.push_back(text); },
                        [](std::uint32_t) {});
        }
        return out;
    }

    AppEnvironment env;  // a runtime folder of the test's own
    InputLimits limits;
    NamePipeClient& link = NamePipeClient::Instance();
    win32::PipeStop stop;
    std::unique_ptr<win32::PipeStream> toClient, fromClient;
};

TEST_F(TessivNamePipeClientTest, EveryWholeMessageArrivesOnceWhateverTheWrites) {
    InputLimits small = limits;
    small.pipeMessageMaxBytes = 64;
    SetInputLimits(small);
    Connect(static_cast<DWORD>(::getpid()));
    Receiver receiver;
    // before the receiver exists: they wait, in order
    Write(EncodePipeFrame(R"({"n":1})") + EncodePipeFrame(R"({"n":2,"t":"审批 😀"})"));
    // a frame in pieces, one over the bound between two good ones, an empty one
    const std::string third = EncodePipeFrame(R"({"n":3})");
    Write(third.substr(0, 2));
    Write(third.substr(2, 5));
    Write(third.substr(7) + EncodePipeFrame(std::string(65, 'x')) + EncodePipeFrame(R"({"n":4})") + EncodePipeFrame(""));
    Write(EncodePipeFrame(R"({"n":5})"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return link.WaitingForReceiver() == 6; }));
    link.SetReceiver(receiver.GetHwnd(), receiver.message, receiver.end);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return receiver.got.size() >= 6; }));
    EXPECT_EQ(receiver.got, (std::vector<std::string>{R"({"n":1})", R"({"n":2,"t":"审批 😀"})", R"({"n":3})",
                                                      R"({"n":4})", "", R"({"n":5})"}));
    EXPECT_TRUE(receiver.ends.empty());
}

TEST_F(TessivNamePipeClientTest, QueuedMessagesAreWrittenInOrderOnceConnected) {
    link.PushMessage("first", 5);
    link.PushMessage("second 审批", std::string("second 审批").size());
    Connect(static_cast<DWORD>(::getpid()));
    link.PushMessage("third", 5);
    EXPECT_EQ(Read(3), (std::vector<std::string>{"first", "second 审批", "third"}));
    EXPECT_EQ(link.Queued(), 0u);
}

// Pipes under the client's name whose listener is another process: refused at once, nothing read, and
// the link ends so that Tessiv does.
TEST_F(TessivNamePipeClientTest, AListenerOfAnotherProcessIsRefused) {
    PROCESS_INFORMATION other;
    ASSERT_TRUE(CreateProcessW(u"sleep", {u"60"}, nullptr, &other));
    CloseHandle(other.hThread);
    Receiver receiver;
    link.SetReceiver(receiver.GetHwnd(), receiver.message, receiver.end);
    link.PushMessage("for the client only", 19);
    Connect(other.dwProcessId);  // this process listens under the other's name
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !receiver.ends.empty(); }));
    EXPECT_EQ(receiver.ends, (std::vector<int>{NamePipeClient::kPeerRefused}));
    char byte;
    EXPECT_EQ(fromClient->Read(&byte, 1), 0);  // closed without a byte
    EXPECT_FALSE(win32::RunLoopUntil([&] { return !receiver.got.empty() || receiver.ends.size() > 1; }, 300));
    TerminateProcess(other.hProcess, 1);
    WaitForSingleObject(other.hProcess, INFINITE);
    CloseHandle(other.hProcess);
}

TEST_F(TessivNamePipeClientTest, TheClientsCloseEndsTheLinkOnce) {
    Connect(static_cast<DWORD>(::getpid()));
    Receiver receiver;
    link.SetReceiver(receiver.GetHwnd(), receiver.message, receiver.end);
    Write(EncodePipeFrame("last"));
    toClient.reset();
    fromClient.reset();
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !receiver.ends.empty(); }));
    EXPECT_EQ(receiver.got, (std::vector<std::string>{"last"}));
    EXPECT_EQ(receiver.ends, (std::vector<int>{NamePipeClient::kClientClosed}));
}

// A stop while the pipes are still tried for ends both threads at once; what was queued is not written.
TEST_F(TessivNamePipeClientTest, AStopWhileConnectingEndsAtOnce) {
    Receiver receiver;
    link.SetReceiver(receiver.GetHwnd(), receiver.message, receiver.end);
    ASSERT_TRUE(link.Start(static_cast<DWORD>(::getpid())));
    EXPECT_FALSE(link.Start(static_cast<DWORD>(::getpid())));  // once
    link.PushMessage("never", 5);
    const auto before = std::chrono::steady_clock::now();
    link.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_FALSE(link.Running());
    EXPECT_EQ(link.Queued(), 1u);
    EXPECT_FALSE(win32::RunLoopUntil([&] { return !receiver.ends.empty(); }, 200));  // a stop is no end
}

}  // namespace
}  // namespace tessiv
