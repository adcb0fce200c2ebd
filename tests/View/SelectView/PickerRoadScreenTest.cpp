// The member picker end to end: the Kestrix program signed in as alice on the test's own X server
// against the test company server, bob and carol kx_file_peer --im clients of it. From the main window's
// add menu alice creates a room, bob and carol found by the picker's search (their pinyin) and chosen,
// confirmed: the room of the three exists at the chat-room service and her client has it. From the add
// menu again she starts a conference with bob: it reaches the call service with him. From bob's
// conversation she forwards his message to carol, found by the search: carol's client receives it. The
// room's picker with both chosen against its reference picture.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>

#include "base/Base64.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/View/Main/MainOnScreen.h"
#include "tests/View/SelectView/PickerOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
using kxtest::PickerOnScreen;
// Bob's message in his conversation (the chat window at scale 100).
constexpr POINT kBobsMessage{320, 338};

class PickerRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    Window Picker(int filled) { return PickerOnScreen::Wait(client, filled, kWaitMs); }
    void FromAddMenu(Window main, int entry) {
        ASSERT_TRUE(kxtest::MainOnScreen::FromAddMenu(client, main, entry, kWaitMs, PickerOnScreen::kRole));
    }
    void ChooseFound(Window picker, const std::string& text) {
        ASSERT_TRUE(PickerOnScreen::ChooseFound(client, picker, text, kWaitMs));
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(PickerRoadScreenTest, ARoomAForwardAndAConferenceFromThePicker) {
    const auto start = std::chrono::steady_clock::now();
    // where the road's time goes (printed: a road is costly on CI)
    const auto lap = [&](const char* step) {
        std::printf("picker road: %s at %.1f s\n", step,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    ASSERT_TRUE(client.Start());
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    FilePeerDriver bob, carol;
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, std::string(), &error, {"--im"})) << error;
    ASSERT_TRUE(carol.Start(KX_FILE_PEER, "carol", server, std::string(), &error, {"--im"})) << error;
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    ASSERT_FALSE(bob.SendAndWait("text\t" + alice + "\tpicker road", 1, kWaitMs).empty());

    // ---- a room: the add menu's room entry, a department opened, bob and carol found and chosen
    lap("signed in");
    const std::size_t roomsBefore = server.Groups().Snapshot().rooms.size();
    FromAddMenu(main, kxtest::MainOnScreen::kRoom);
    Window picker = Picker(0);
    ASSERT_NE(picker, 0u) << client.LogTail();
    ChooseFound(picker, "baobo");
    ChooseFound(picker, "kaluoer");
    SOUI::SAutoRefPtr<SOUI::IBitmap> chosen;
    chosen.Attach(client.SteadyPicture(picker));
    EXPECT_TRUE(souitest::MatchesReference(chosen, "View/references/picker-road-group"));
    ASSERT_TRUE(PickerOnScreen::Confirm(client, picker, PickerOnScreen::kOk, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return server.Groups().Snapshot().rooms.size() > roomsBefore; }, kWaitMs));
    const auto room = server.Groups().Snapshot().rooms.back();
    for (const char* user : {"alice", "bob", "carol"})
        EXPECT_NE(std::find(room.members.begin(), room.members.end(), user), room.members.end()) << user;
    EXPECT_TRUE(client.WaitUntil([&] { return client.LogCount(room.id) >= 1; }, kWaitMs)) << client.LogTail();

    lap("room");
    // ---- a conference: the add menu's conference entry, bob found and chosen, started at once
    const int confsBefore = server.Cti().LastSerial();
    FromAddMenu(main, kxtest::MainOnScreen::kConference);
    picker = Picker(1);
    ASSERT_NE(picker, 0u) << client.LogTail();
    ChooseFound(picker, "baobo");
    ASSERT_TRUE(PickerOnScreen::Confirm(client, picker, PickerOnScreen::kConfOk, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return server.Cti().LastSerial() > confsBefore; }, kWaitMs)) << client.LogTail();
    kxtest::CtiService::Conference conf;
    ASSERT_TRUE(server.Cti().FindConference(server.Cti().LastSerial(), conf));
    std::string members;
    for (const auto& m : conf.members) members += m.name + "/" + m.sipAccount + "/" + m.jid + " ";
    const std::string bobsName = "\xE9\xB2\x8D\xE5\x8B\x83";  // "鲍勃"
    EXPECT_TRUE(std::any_of(conf.members.begin(), conf.members.end(), [&](const auto& m) { return m.name == bobsName; }))
        << members;
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(PickerOnScreen::kRole) == 0; }, kWaitMs)) << client.LogTail();

    lap("conference");
    // ---- a forward: bob's message from his conversation's menu to carol, found by the search
    const std::string json = R"({"command":"openSession","data":{"id":"bob","type":"user"}})";
    std::string output;
    EXPECT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(json), kWaitMs, &output), 0) << output;
    Window chat = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (chat = client.ChatWindow()) != 0; }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("Insert Current Im To Show Ctrl") >= 1; }, kWaitMs)) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> conversation;
    conversation.Attach(client.SteadyPicture(chat));
    const int menus = client.LogCount("show menu, target:bob");
    client.RightClick(chat, kBobsMessage.x, kBobsMessage.y);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("show menu, target:bob") > menus; }, kWaitMs)) << client.LogTail();
    Window menu = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        return (menu = client.FindWindowIf([&](Window w) { return w != main && w != chat; })) != 0;
    }, kWaitMs)) << "no message menu";
    SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
    shown.Attach(client.SteadyPicture(menu));
    client.Press(XK_Down);  // its first entry: forward
    client.Press(XK_Return);
    picker = Picker(2);
    ASSERT_NE(picker, 0u) << client.LogTail();
    ChooseFound(picker, "kaluoer");
    ASSERT_TRUE(PickerOnScreen::Confirm(client, picker, PickerOnScreen::kOk, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(carol.WaitText(FilePeerDriver::Hex("picker road"), kWaitMs)) << carol.Output() << client.LogTail();
    lap("forward");
}

}  // namespace
