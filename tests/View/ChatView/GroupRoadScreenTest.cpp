// A mention on screen: the Kestrix program signed in as alice on the test's own X server, bob a
// kx_file_peer --im client of the test company server, both members of the room "Kestrix 全员群". Alice
// opens the room, types "@" and the first character of bob's name through GTK's input method; the
// drop-down under the caret offers "All staff" and bob; Down and Enter put the mention's marker in (drawn
// in the mention colour), "hi" and Enter send it as text; bob receives the room's message with the
// mention naming him. The drop-down and the room with the message sent against their reference pictures
// (the members' names come as the directory loads).
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "base/Base64.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
// The group view's input at scale 100.
constexpr int kInputX = 500, kInputY = 480;

class GroupRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(GroupRoadScreenTest, AliceMentionsBobInARoom) {
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    FilePeerDriver bob;
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, std::string(), &error, {"--im"})) << error;

    const std::string json = R"({"command":"openSession","data":{"id":"room0001","type":"chatroom"}})";
    std::string output;
    EXPECT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(json), kWaitMs, &output), 0) << output;
    Window chat = 0;
    client.WaitUntil([&] {
        return (chat = client.ChatWindow()) != 0;
    }, kWaitMs);
    ASSERT_NE(chat, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("init group users") >= 1 && client.LogCount("update group user") >= 1; }, kWaitMs))
        << client.LogTail();

    // "@" and 鲍: the drop-down offers everybody and bob, the first entry selected
    client.Click(chat, kInputX, kInputY);
    client.Type("@");
    client.TypeCode("9c8d");
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("show at candidates:1") >= 1; }, kWaitMs)) << client.LogTail();
    // the drop-down redrawn with the answer (under load a while after the answer came)
    const POINT origin = client.Origin(chat);
    SOUI::SAutoRefPtr<SOUI::IBitmap> offered;
    const auto drawn = [&] {
        offered.Attach(client.ScreenPicture(origin.x + 200, origin.y + 250, 420, 300));
        return bool(souitest::MatchesReference(offered, "View/references/group_road_dropdown"));
    };
    client.WaitUntil(drawn, kWaitMs);
    EXPECT_TRUE(souitest::MatchesReference(offered, "View/references/group_road_dropdown"));

    // Down to bob, Enter puts the mention in (and sends nothing); "hi" and Enter send
    client.Press(XK_Down);
    client.Press(XK_Return);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("at member chosen:1") >= 1; }, kWaitMs)) << client.LogTail();
    // the input holds the mention as its marker, drawn in the mention colour on the input's first line
    constexpr std::uint32_t kMentionColour = 0x006EFE;
    const RECT firstLine{224, 420, 760, 460};
    SOUI::SAutoRefPtr<SOUI::IBitmap> marked;
    EXPECT_TRUE(client.WaitUntil([&] {
        marked.Attach(client.SteadyPicture(chat));
        return souitest::HoldsColour(marked, firstLine, kMentionColour);
    }, kWaitMs)) << client.LogTail();
    client.Type("hi");
    client.Press(XK_Return);
    const std::string text = "@\xE9\xB2\x8D\xE5\x8B\x83 hi";  // "@鲍勃 hi"
    EXPECT_TRUE(bob.WaitText(FilePeerDriver::Hex(text), kWaitMs)) << bob.Output() << client.LogTail();
    // bob has it: alice's history shows it once its page has drawn, later under load. The shot leaves out the
    // member panel, whose order settles when the members' names and presence have come (their refresh
    // follows a subscription's answer or a minute's timer).
    // Carol's picture beside her archived message is blanked: under the suite's load its download has
    // been seen not to come, and a failed avatar download is not tried again in the session.
    constexpr int kMemberPanelLeft = 770, kChatHeight = 592;
    constexpr RECT kCarolsPicture{220, 88, 274, 142};
    const auto shot = [&] {
        return souitest::Blank(client.ScreenPicture(origin.x, origin.y, kMemberPanelLeft, kChatHeight), kCarolsPicture);
    };
    EXPECT_TRUE(souitest::ComesToMatchReference(
        shot,
        "View/references/group_road_sent",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, kWaitMs))
        << client.LogTail();
}

}  // namespace
