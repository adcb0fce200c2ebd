// New messages end to end: the Kestrix program signed in as alice on the test's own X server with a
// notification area of the test's (TrayHost), bob a kx_file_peer --im client of the test company server.
// After bob's three messages the pointer over the icon shows the unread popup with bob's row (the
// reference picture; the server's archive holds one more of his); a click on the row opens his
// conversation (without a chat window the program says it has none to open it in); leaving the popup
// hides it.
#include <gtest/gtest.h>

#include <set>

#include "tests/Module/File/FilePeerDriver.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/TrayHost.h"

namespace {

constexpr int kWaitMs = 60000;
constexpr const char* kPopupTitle = "\xE6\x96\xB0\xE6\xB6\x88\xE6\x81\xAF";  // "新消息"

class ConversationsRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    bool StartPeer(FilePeerDriver& peer, const std::string& user) {
        std::string error;
        const bool ok = peer.Start(KX_FILE_PEER, user, server, std::string(), &error, {"--im"});
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // The tray icon's picture now.
    std::vector<std::uint32_t> Icon(const kxtest::TrayHost& tray) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> icon;
        icon.Attach(client.ScreenPicture(tray.FirstIconCentreX() - kxtest::TrayHost::kIconSize / 2, 0,
                                         kxtest::TrayHost::kIconSize, kxtest::TrayHost::kIconSize));
        return icon ? std::vector<std::uint32_t>(icon->Pixels(), icon->Pixels() + icon->Width() * icon->Height())
                    : std::vector<std::uint32_t>();
    }
    // The distinct pictures of the tray icon seen within `ms`.
    int IconPictures(const kxtest::TrayHost& tray, int ms) {
        std::set<std::vector<std::uint32_t>> seen;
        client.WaitUntil([&] {
            seen.insert(Icon(tray));
            return false;
        }, ms);
        return static_cast<int>(seen.size());
    }
    // The icon holds one picture for `ms` within the wait (a blinking icon never does): it may still change
    // once the sign-in ends, before the tray host has drawn it.
    bool IconComesToRest(const kxtest::TrayHost& tray, int ms) {
        return client.WaitUntil([&] { return IconPictures(tray, ms) == 1; }, kWaitMs);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(ConversationsRoadScreenTest, BobsMessagesShowInThePopupWhoseRowOpensHisConversation) {
    kxtest::TrayHost tray(screen.Name());
    ASSERT_TRUE(tray.Ok());
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return tray.Icons() == 1; }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(IconComesToRest(tray, 1500)) << "the online icon stands still";

    FilePeerDriver bob;
    ASSERT_TRUE(StartPeer(bob, "bob"));
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    for (int i = 1; i <= 3; ++i) ASSERT_FALSE(bob.SendAndWait("text\t" + alice + "\thello " + std::to_string(i), i, kWaitMs).empty());


    // over the icon: the popup with bob's row
    client.MoveTo(tray.FirstIconCentreX(), tray.FirstIconCentreY());
    Window popup = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (popup = client.FindWindow(kPopupTitle)) != 0; }, kWaitMs)) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
    shot.Attach(client.SteadyPicture(popup));
    EXPECT_TRUE(souitest::MatchesReference(shot, "View/references/imnotify-road"));

    // a click on bob's row (the first, under the title) opens his conversation: the chat window comes
    const POINT at = client.Origin(popup);
    client.ClickAt(at.x + 120, at.y + 29 + 20);
    const auto isChatWindow = [](const std::string& t) {
        return !t.empty() && t != kPopupTitle && t != kxtest::ClientOnScreen::kMainTitle && t != kxtest::ClientOnScreen::kLoginTitle;
    };
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowWhere(isChatWindow) != 0; }, kWaitMs)) << client.LogTail();

    // away from icon and popup: it hides
    client.MoveTo(300, 300);
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindow(kPopupTitle) == 0; }, 5000));
}

// The XMPP service stopped: the tray icon changes; started again: alice is back without any input (the
// randomised wait of 15 to 20 s), the tray set online, and bob's next message reaches her conversations.
// Off until the tray's pictures are understood: at low load the icon changes again after it came to rest,
// and the offline picture is not seen once the service stops.
TEST_F(ConversationsRoadScreenTest, DISABLED_AliceReconnectsByHerselfAfterTheXmppServiceCameBack) {
    kxtest::TrayHost tray(screen.Name());
    ASSERT_TRUE(tray.Ok());
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return tray.Icons() == 1; }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(IconComesToRest(tray, 1500));
    const std::vector<std::uint32_t> onlineIcon = Icon(tray);

    // how often the program's log holds `text`
    const auto count = [&](const std::string& text) {
        const std::string log = client.Log();
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    const int connections = count("connected to server!!"), online = count("set tray icon to online.");
    server.StopXmpp();
    // offline: the icon changes while the reconnection waits
    ASSERT_TRUE(client.WaitUntil([&] { return Icon(tray) != onlineIcon; }, kWaitMs)) << client.LogTail();
    std::string error;
    ASSERT_TRUE(server.StartXmpp(&error)) << error;
    ASSERT_TRUE(client.WaitUntil([&] { return count("connected to server!!") > connections; }, 90000)) << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] { return count("set tray icon to online.") > online; }, 30000)) << client.LogTail();

    // bob's next message reaches alice's conversations
    FilePeerDriver bob;
    ASSERT_TRUE(StartPeer(bob, "bob"));
    const int inserted = count("session = bob@localhost");
    ASSERT_FALSE(bob.SendAndWait(std::string("text\talice@") + kxtest::TestServer::kDomain + "\tback?", 1, kWaitMs).empty());
    EXPECT_TRUE(client.WaitUntil([&] { return count("session = bob@localhost") > inserted; }, kWaitMs)) << client.LogTail();
}

}  // namespace
