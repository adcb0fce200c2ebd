// The scripted user agent that the call controller's tests use.
#include "platform/qelsip/testing/ScriptedSipUA.h"

#include <gtest/gtest.h>

#include "platform/win32/desktop/Desktop.h"
#include "tests/platform/qelsip/SlotRecorder.h"

namespace {

// Exercises the scripted agent in its two roles: recording operations while answering with preset
// statuses, lines and windows, and firing listener slots. Operations answer without Start, but
// Fire delivers only between Start and Stop, and returns once the slot has run on the library
// thread.
TEST(ScriptedSipUATest, RecordsOperationsAndAnswersWhatWasScripted) {
    XQ::testing::ScriptedSipUA ua;
    // Statuses are kept by operation name, so the MakeCall below still succeeds.
    ua.SetStatus("AnswerCall", XQ::UA_AUDIO_DEVICE);
    // Holds for one call only: the first MakeCall gets 999, the second 1001.
    ua.SetNextLine(999);
    int line = 0;
    EXPECT_EQ(XQ::UA_SUCCESS, ua.MakeCall(0, "8002", &line, "cid=1"));
    EXPECT_EQ(999, line);
    EXPECT_EQ(XQ::UA_SUCCESS, ua.MakeCall(0, "8003", &line));
    EXPECT_EQ(1001, line);  // never the controller's dialling line
    EXPECT_EQ(XQ::UA_AUDIO_DEVICE, ua.AnswerCall(line));
    EXPECT_EQ(XQ::UA_SUCCESS, ua.AddAccount(0, "localhost", "8001", "8001", "secret"));

    const auto calls = ua.OpsNamed("MakeCall");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"0", "8002", "cid=1"}), calls[0].args);
    // The second call passed no extension, which is recorded as this text.
    EXPECT_EQ("(null)", calls[1].args[2]);
    // The password is kept as its length only.
    EXPECT_EQ("6", ua.OpsNamed("AddAccount")[0].args[4]);
    ASSERT_TRUE(ua.Account(0));
    EXPECT_FALSE(ua.Account(1));

    // Video operations hand the scripted window into an empty slot only.
    const HWND window = win32::ForeignWindow(77);
    ua.SetWindowToHand(window);
    HWND slot = nullptr;
    EXPECT_EQ(0, ua.LocalVideoSend2(line, true, &slot, XQ::kSourceCamera, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(window, slot);
    HWND own = win32::ForeignWindow(5);
    // With a failing status the slot stays null, although a window is still scripted.
    ua.SetStatus("RemoteVideoShow2", XQ::kVideoNotSupported);
    HWND empty = nullptr;
    EXPECT_EQ(XQ::kVideoNotSupported, ua.RemoteVideoShow2(line, 3, true, &empty));
    EXPECT_EQ(nullptr, empty);
    // The slot already holds a window of the caller's, which must survive a successful call.
    EXPECT_EQ(0, ua.RemoteSlidesShow(line, 0, true, &own));
    EXPECT_EQ(win32::ForeignWindow(5), own);
}

TEST(ScriptedSipUATest, FiresSlotsOnItsLibraryThread) {
    XQ::testing::ScriptedSipUA ua;
    qelsiptest::SlotRecorder slots;
    ua.RegisterListener(&slots);
    EXPECT_FALSE(ua.Fire([](XQ::QelSipUaListener& l) { l.OnRegState(200); }));  // not started

    ASSERT_EQ(XQ::UA_SUCCESS, ua.Start());
    ua.SetRemotePhoneCode(3, "sip:8001@localhost");
    std::string seen;
    ASSERT_TRUE(ua.Fire([&](XQ::QelSipUaListener& l) {
        l.OnIncomingCallEx(3, "cid=9", 5);
        seen = XQ::QelSipDlg(ua, 3).RemotePhoneCode();  // a slot may call back: it runs inline
    }));
    EXPECT_EQ("sip:8001@localhost", seen);
    const auto recorded = slots.Slots();  // Fire returned: the slot ran
    // Exactly one slot also shows that the Fire refused before Start was dropped, not queued for
    // later.
    ASSERT_EQ(1u, recorded.size());
    EXPECT_EQ(15, recorded[0].slot);
    EXPECT_EQ("cid=9", recorded[0].text);
    EXPECT_EQ(ua.LibraryThreadId(), recorded[0].thread);
    // The slot must not run on the test's own thread, which the comparison with LibraryThreadId
    // alone would not prove.
    EXPECT_NE(std::this_thread::get_id(), recorded[0].thread);
    EXPECT_TRUE(ua.OpsNamed("RemotePhoneCode")[0].onLibraryThread);
    // The recorder is declared after the agent and so destroyed first; from here on Fire no longer
    // reaches it.
    ua.Stop();
    EXPECT_FALSE(ua.Fire([](XQ::QelSipUaListener& l) { l.OnRegState(200); }));
}

}  // namespace
