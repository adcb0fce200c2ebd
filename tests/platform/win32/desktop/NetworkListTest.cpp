/*
 * Checks that a change of connectivity, reported on any thread, reaches the advised sinks through
 * the message loop of the thread that advised them. FakeNetworkMonitor supplies the changes and
 * RecordingSink keeps each value with the thread it came on; the second test asks the machine's
 * real monitor instead.
 */
#include "platform/win32/desktop/NetworkList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32/desktop/testing/FakeNetworkMonitor.h"
#include "platform/win32/testing/RunLoop.h"

namespace {

class RecordingSink : public INetworkListManagerEvents {
public:
    std::vector<DWORD> seen;
    std::vector<std::thread::id> threads;
    HRESULT ConnectivityChanged(DWORD connectivity) override {
        seen.push_back(connectivity);
        threads.push_back(std::this_thread::get_id());
        return S_OK;
    }
};

TEST(NetworkListTest, ChangesReachTheSinksOnTheirOwnThread) {
    win32::FakeNetworkMonitor network;
    NetworkListManager manager;
    RecordingSink sink, other;
    DWORD cookie = 0, otherCookie = 0;
    ASSERT_EQ(manager.Advise(&sink, &cookie), S_OK);
    ASSERT_EQ(manager.Advise(&other, &otherCookie), S_OK);
    EXPECT_NE(cookie, otherCookie);
    DWORD now = 0;
    ASSERT_EQ(manager.GetConnectivity(&now), S_OK);
    EXPECT_EQ(now, NLM_CONNECTIVITY_IPV4_INTERNET);

    // GIO reports from its own thread, also route changes that leave the connectivity as it was
    std::thread([&] {
        // Repeats the state the manager already has, as does the third call, so only the second is
        // a change and each sink is called once.
        network.Set(NLM_CONNECTIVITY_IPV4_INTERNET);
        network.Set(NLM_CONNECTIVITY_DISCONNECTED);
        network.Set(NLM_CONNECTIVITY_DISCONNECTED);
    }).join();
    ASSERT_TRUE(win32::RunLoopUntil([&] { return sink.seen.size() == 1 && other.seen.size() == 1; }));
    // Empties the queue, so that a surplus call would show in the comparison.
    win32::PumpPendingMessages();
    EXPECT_EQ(sink.seen, std::vector<DWORD>{NLM_CONNECTIVITY_DISCONNECTED});
    EXPECT_EQ(sink.threads[0], std::this_thread::get_id());

    EXPECT_EQ(manager.Unadvise(otherCookie), S_OK);
    // A cookie is good for one Unadvise.
    EXPECT_EQ(manager.Unadvise(otherCookie), static_cast<HRESULT>(CONNECT_E_NOCONNECTION));
    network.Set(NLM_CONNECTIVITY_IPV4_INTERNET);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return sink.seen.size() == 2; }));
    EXPECT_EQ(sink.seen[1], NLM_CONNECTIVITY_IPV4_INTERNET);
    EXPECT_EQ(other.seen.size(), 1u);
    EXPECT_NE(manager.Advise(nullptr, &cookie), S_OK);
}

TEST(NetworkListTest, TheMachinesOwnMonitorAnswers) {
    NetworkListManager manager;
    // Neither of the accepted answers, so a call that wrote nothing would fail.
    DWORD now = 0xFFFF;
    ASSERT_EQ(manager.GetConnectivity(&now), S_OK);
    EXPECT_TRUE(now == NLM_CONNECTIVITY_DISCONNECTED || now == NLM_CONNECTIVITY_IPV4_INTERNET) << now;
}

}  // namespace
