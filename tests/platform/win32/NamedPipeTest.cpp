// Named pipes between processes of the user: one connection taken per pipe, by the serving side's
// check of the peer's process id; others refused; bytes both ways in any amount; and the stop that ends
// a wait for a peer or for bytes from another thread.
#include "platform/win32/NamedPipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/win32/Thread.h"
#include "tests/support/TempDir.h"

namespace {

class NamedPipeTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    TempDir runtime;
    win32::PipeStop stop;
};

TEST_F(NamedPipeTest, OnlyThePeerTheCheckTakesIsConnectedAndBytesFlowBothWays) {
    auto listener = win32::PipeListener::Create(u"kx-pipe");
    ASSERT_NE(listener, nullptr);
    struct stat st;
    ASSERT_EQ(::stat((runtime.path() + "/kestrix-pipes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // two knock, the check refuses the first and takes the second (both are this process: told apart by order)
    auto refusedOne = win32::ConnectPipe(u"kx-pipe");
    auto takenOne = win32::ConnectPipe(u"kx-pipe");
    ASSERT_TRUE(refusedOne && takenOne);
    int asked = 0;
    std::vector<DWORD> refused;
    auto server = listener->Accept(
        stop,
        [&](const win32::PipePeer& peer) {
            EXPECT_EQ(peer.processId, GetCurrentProcessId());
            EXPECT_EQ(peer.userId, static_cast<DWORD>(::getuid()));
            return ++asked == 2;
        },
        [&](const win32::PipePeer& peer) { refused.push_back(peer.processId); });
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(refused, std::vector<DWORD>{GetCurrentProcessId()});
    char byte;
    EXPECT_EQ(refusedOne->Read(&byte, 1), 0) << "the refused connection is closed";
    EXPECT_EQ(win32::ConnectPipe(u"kx-pipe"), nullptr) << "one connection per pipe";
    EXPECT_EQ(server->PeerProcessId(), GetCurrentProcessId());

    // more than the socket holds at once, while the other side reads
    std::string big(4 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        while (received.size() < big.size()) {
            long n = takenOne->Read(chunk, sizeof chunk);
            if (n <= 0) break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    EXPECT_TRUE(server->Write(big.data(), big.size(), &stop));
    reader.join();
    EXPECT_TRUE(received == big);
    EXPECT_TRUE(takenOne->Write("ok", 2));
    char two[2];
    EXPECT_EQ(server->Read(two, 2, &stop), 2);
    takenOne.reset();
    EXPECT_EQ(server->Read(two, 2, &stop), 0) << "the peer's end";
    EXPECT_FALSE(server->Write("x", 1, &stop));
}

TEST_F(NamedPipeTest, TheStopEndsWaitsForAPeerAndForBytes) {
    auto listener = win32::PipeListener::Create(u"kx-pipe");
    ASSERT_NE(listener, nullptr);
    std::atomic<bool> acceptReturned{false};
    std::thread waiter([&] {
        EXPECT_EQ(listener->Accept(stop, [](const win32::PipePeer&) { return true; }, nullptr), nullptr);
        acceptReturned = true;
    });
    stop.Signal();
    waiter.join();
    EXPECT_TRUE(acceptReturned);
    EXPECT_TRUE(stop.Signalled());

    win32::PipeStop readStop;
    auto second = win32::PipeListener::Create(u"kx-pipe-2");
    auto client = win32::ConnectPipe(u"kx-pipe-2");
    auto server = second->Accept(readStop, [](const win32::PipePeer&) { return true; }, nullptr);
    ASSERT_TRUE(client && server);
    std::thread reader([&] {
        char byte;
        EXPECT_EQ(server->Read(&byte, 1, &readStop), -1);
    });
    readStop.Signal();
    reader.join();
    // a listener that goes removes its socket
    listener.reset();
    EXPECT_EQ(win32::ConnectPipe(u"kx-pipe"), nullptr);
    EXPECT_EQ(win32::PipePath(u"a/b"), "") << "a name is no path";
}

}  // namespace
