// The chat window end to end: the Kestrix program against the test company server on the test's own X
// server, alice signed in as the sign-in road does it, conversations opened by the launcher's start
// commands; the window as the reference shows it, tabs switched and closed with the pointer (XTEST), a
// file dragged over a tab as another program drags it, and a saved position too small to keep.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "base/Base64.h"
#include "platform/win32/Profile.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/Text.h"

namespace {

using Spot = kxtest::ClientOnScreen::Spot;
constexpr const char* kLoginTitle = kxtest::ClientOnScreen::kLoginTitle;
// Only ends a hang: at load 27 the program's restart to its main window took 36 s of a 40 s limit.
constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
// The chat window's tabs at scale 100: 52 pixels high from 12 down, the list 220 wide.
constexpr int kTabX = 100, kTabTop = 12, kTabHeight = 52, kTabCloseX = 194;
Spot Tab(int index) { return {kTabX, kTabTop + index * kTabHeight + kTabHeight / 2}; }
// The first application tab of a one-to-one conversation: its icon, 5 dp into the 200 dp right panel,
// in the 70 dp tab row 99 dp above the window's foot (592 high).
constexpr Spot kAppIcon{972 - 200 + 35, 592 - 99 + 25};
// A room's: the second, after the group notice (60 dp buttons 5 dp apart).
constexpr Spot kRoomAppIcon{kAppIcon.x + 65, kAppIcon.y};
// The approval application's picture on the test server: red.
constexpr std::uint32_t kAppPicture = 0xFF0000;
// The group part reloads a room's member list (its order) a minute after members' details changed.
constexpr int kMemberReloadMs = 60000;
// The conversation's messages in the window (between its title bar and its tool bar, left of the members),
// and the input's text (a caret blinks there while the window holds the keyboard).
constexpr RECT kMessagesArea{222, 58, 770, 390}, kInputText{222, 420, 770, 550};

class ChatWindowScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.Ok()) << screen.Output(); }

    Window WaitForWindow(const std::string& role) {
        Window w = 0;
        client.WaitUntil([&] { return (w = client.FindWindowOfRole(role)) != 0 || !client.Running(); }, kWaitMs);
        return w;
    }
    Window WaitForChatWindow() { return WaitForWindow(kxtest::ClientOnScreen::kChatRole); }
    void SignIn() {
        std::string error;
        ASSERT_TRUE(client.Prepare(true, &error)) << error;
        ASSERT_TRUE(client.Start());
        ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs, true), 0u) << client.LogTail();
    }
    // The launcher's start command "openSession", as a desktop shortcut runs it.
    void OpenSession(const std::string& id, const std::string& type) {
        const std::string json = R"({"command":"openSession","data":{"id":")" + id + R"(","type":")" + type + R"("}})";
        std::string output;
        EXPECT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(json), kWaitMs, &output), 0) << output;
    }
    // The picture changed at a spot (a tab's selection shows in its colour).
    std::uint32_t PixelAt(Window w, Spot at) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(w));
        return shot ? shot->Pixels()[at.y * shot->Width() + at.x] : 0;
    }
    // A colour in the 9 x 9 box around a spot: a mark's digit or antialiased edge may cover the spot.
    bool ColourNear(Window w, Spot at, std::uint32_t colour) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(w));
        return shot && souitest::HoldsColour(shot, RECT{at.x - 4, at.y - 4, at.x + 5, at.y + 5}, colour, 0);
    }
    static std::string Colour(std::uint32_t pixel) {
        char text[8];
        std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(pixel & 0xFFFFFF));
        return text;
    }
    // The first two tabs' colours at their left edge, for a failure.
    std::string Tabs(Window w) { return "tabs " + Colour(PixelAt(w, {10, Tab(0).y})) + ", " + Colour(PixelAt(w, {10, Tab(1).y})); }
    bool Selected(Window w, int index) {
        // the selected tab's background (skin.cv.btn.tab "checked", #DCE8FD) at its left edge
        return (PixelAt(w, {10, Tab(index).y}) & 0xFFFFFF) == 0xDCE8FD;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    kxtest::ClientOnScreen client;
};

TEST_F(ChatWindowScreenTest, BobAndARoomOpenAsTwoTabsThatThePointerSwitchesAndCloses) {
    SignIn();
    // a saved 800 x 600 position is narrower than the window may be: ignored
    {
        client.Stop();
        const CString config = W((client.Accounts() / "alice#localhost" / "config.ini").string());
        ASSERT_TRUE(WritePrivateProfileStringW(u"User_Profile", u"ChatWndPosInfo", u"100, 100, 900, 700, 0", config.GetString()));
        ASSERT_TRUE(client.Start());
        ASSERT_NE(WaitForWindow(kxtest::ClientOnScreen::kMainRole), 0u) << client.LogTail();
    }
    OpenSession("bob", "user");
    Window chat = WaitForChatWindow();
    ASSERT_NE(chat, 0u) << client.LogTail();
    OpenSession("room0001", "chatroom");
    // two tabs: the title counts them
    ASSERT_TRUE(client.WaitUntil([&] { return client.Title(chat).find('2') != std::string::npos; }, kWaitMs))
        << client.Title(chat) << client.LogTail();
    // drawn: the tab list's grey at its foot
    ASSERT_TRUE(client.WaitUntil([&] { return (PixelAt(chat, {3, 580}) & 0xFFFFFF) == 0xF2F4F7; }, kWaitMs))
        << "the tab list's foot is not drawn: " << Colour(PixelAt(chat, {3, 580}));
    // bob writes twice while the room is shown: his tab counts them
    const std::string log = client.Log();
    const size_t at = log.find("alice@localhost/");
    ASSERT_NE(at, std::string::npos);
    size_t end = at + 16;
    while (end < log.size() && (std::isalnum(static_cast<unsigned char>(log[end])) || log[end] == '-' || log[end] == '_')) ++end;
    const std::string alice = log.substr(at, end - at);
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(client.Server()->Components().SendToClientStream(
            "xqmessage", alice,
            {{"<message type='chat' from='bob@localhost/kx' to='" + alice + "' id='bob-" + std::to_string(i) +
              "'><body>hello " + std::to_string(i) + "</body></message>"}}));
    EXPECT_TRUE(client.WaitUntil([&] { return ColourNear(chat, {194, Tab(1).y}, 0xF04438); }, kWaitMs))
        << "no unread mark on bob's tab (" << alice << "): " << Colour(PixelAt(chat, {194, Tab(1).y})) << client.LogTail();
    // The room's application tab shows its application's picture (red) from the file service, in place of
    // the default icon it was built with when the picture came later.
    EXPECT_TRUE(client.WaitUntil([&] { return (PixelAt(chat, kRoomAppIcon) & 0xFFFFFF) == kAppPicture; }, kWaitMs))
        << "the room's application tab has not its picture: " << Colour(PixelAt(chat, kRoomAppIcon)) << client.LogTail();
    // The shot is taken again until it shows the settled room: the member list in its order (owner, then
    // by pinyin) once the members' cards have come, at the latest on the group part's one-minute reload.
    // The messages are left out: whether the room's archived file is shown above the history line or as
    // the session's own message depends on whether the room's archive came before the chat opened; nor is
    // the caret.
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] {
            SOUI::IBitmap* shot = client.SteadyPicture(chat);
            EXPECT_TRUE(shot && shot->Width() == 972 && shot->Height() == 592);
            return souitest::Blank(souitest::Blank(shot, kMessagesArea), kInputText);
        },
        "View/references/chat_two_tabs",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); },
        kMemberReloadMs + kWaitMs))
        << client.LogTail();
    // the room, opened last, is on top and shown
    EXPECT_TRUE(Selected(chat, 0)) << Tabs(chat);
    EXPECT_FALSE(Selected(chat, 1)) << Tabs(chat);

    // a click on bob's tab shows him (clicked again while a busy machine loses it)
    EXPECT_TRUE(client.Again([&] { client.Click(chat, Tab(1).x, Tab(1).y); },
                             [&] { return Selected(chat, 1) && !Selected(chat, 0); }, kWaitMs))
        << "the click did not select bob's tab: " << Tabs(chat);

    // his right panel ends with the company's approval application as a tab (its picture over its name,
    // the default icon until the picture is there); a click opens the application's page for him
    EXPECT_TRUE(client.WaitUntil([&] { return (PixelAt(chat, kAppIcon) & 0xFFFFFF) == kAppPicture; }, kWaitMs))
        << "bob's application tab has not its picture: " << Colour(PixelAt(chat, kAppIcon)) << client.LogTail();
    EXPECT_TRUE(client.Again([&] { client.Click(chat, kAppIcon.x, kAppIcon.y); },
                             [&] { return client.Log().find("CreateView:oa@raroz.") != std::string::npos; }, kWaitMs))
        << "the application's page was not opened (no \"CreateView:oa@raroz.\" in the log)" << client.LogTail();

    // a file held over the room's tab for less than half a second (it leaves at once: the program takes its
    // place and its leave in one go, as slow as it may be) leaves it; longer selects it
    ASSERT_TRUE(client.DragPast(chat, Tab(0).x, Tab(0).y));
    // nothing marks a hold's timer that did not fire (any drag's answer that would mark the leave as taken
    // moves the hold): a pause longer than the hold's half second, then the picture once drawn and still
    client.WaitUntil([] { return false; }, 600);
    SOUI::SAutoRefPtr<SOUI::IBitmap> left;
    left.Attach(client.SteadyPicture(chat));
    EXPECT_TRUE(Selected(chat, 1)) << "a hold shorter than half a second selected the room: " << Tabs(chat);
    ASSERT_TRUE(client.DragOver(chat, Tab(0).x, Tab(0).y));
    EXPECT_TRUE(client.WaitUntil([&] { return Selected(chat, 0); }, kWaitMs))
        << "the hover did not select the tab: " << Tabs(chat);
    client.DragLeave(chat);

    // closing bob's tab (its close button shows under the pointer) leaves the room
    EXPECT_TRUE(client.Again(
        [&] {
            client.Click(chat, Tab(1).x, Tab(1).y);
            client.Click(chat, kTabCloseX, Tab(1).y);
        },
        [&] { return client.Title(chat).find('2') == std::string::npos; }, kWaitMs))
        << client.Title(chat) << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] { return Selected(chat, 0); }, kWaitMs))
        << "the room's tab is not selected after bob's closed: " << Tabs(chat);
    // and the last tab's close button closes the window
    EXPECT_TRUE(client.Again(
        [&] {
            if (!client.ChatWindow()) return;
            client.Click(chat, Tab(0).x, Tab(0).y);
            client.Click(chat, kTabCloseX, Tab(0).y, false);
        },
        [&] { return client.ChatWindow() == 0; }, kWaitMs))
        << "the last tab's close button left the window open: " << client.Title(chat) << client.LogTail();
    EXPECT_TRUE(client.Running()) << client.LogTail();
}

}  // namespace
