// New messages end to end: the Kestrix program signed in as alice on the test's own X server with a
// notification area of the test's (TrayHost), bob a kx_file_peer --im client of the test company server.
// The message of bob's in the server's archive makes the tray icon blink with his picture; after his
// three messages the pointer over the icon shows the unread popup with bob's row (the reference
// picture); a click on the row opens his conversation; leaving the popup hides it. A second client of alice
// signing in ends her session with the conflict prompt, and she stays out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/Module/File/FilePeerDriver.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrayHost.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr const char* kPopupTitle = kxtest::ClientOnScreen::kPopupTitle;
constexpr const char* kPromptRole = "MessageBoxLayout";  // the program's message boxes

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
    // Whether the picture holds pure green, the colour of bob's picture on the test server.
    static bool ShowsBob(const std::vector<std::uint32_t>& icon) {
        return std::count(icon.begin(), icon.end(), 0xFF00FF00u) >= 16;
    }
    // The icon holds one picture for `ms` within the wait (a blinking icon never does).
    bool IconComesToRest(const kxtest::TrayHost& tray, int ms) {
        return client.WaitUntil([&] {
            const std::vector<std::uint32_t> first = Icon(tray);
            return client.WaitUntil([&] { return Icon(tray) != first; }, ms) == false;
        }, kWaitMs);
    }
    // The pointer over the tray icon: the popup, once it shows.
    Window HoverTray(const kxtest::TrayHost& tray) {
        client.MoveTo(tray.FirstIconCentreX(), tray.FirstIconCentreY());
        Window popup = 0;
        client.WaitUntil([&] { return (popup = client.FindWindow(kPopupTitle)) != 0; }, kWaitMs);
        return popup;
    }
    // A click on the popup's first row (under the title); true once a chat window shows.
    bool OpenFirstRow(Window popup) {
        const POINT at = client.Origin(popup);
        client.ClickAt(at.x + 120, at.y + 29 + 20);
        return client.WaitUntil([&] { return client.ChatWindow() != 0; }, kWaitMs);
    }

    // Messages to alice from `count` peers (c0001 … ) in the server's archive, the newest last.
    void ArchiveConversations(int count) {
        const long long now = static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::system_clock::now().time_since_epoch()).count());
        const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
        for (int i = 1; i <= count; ++i) {
            char peer[32];
            std::snprintf(peer, sizeof peer, "c%04d@%s", i, kxtest::TestServer::kDomain);
            const std::string id = "conv-" + std::to_string(i);
            server.Messages().AddArchive(peer, alice,
                                         "<message type='chat' id='" + id + "' from='" + peer + "/kx' to='" + alice +
                                             "/kx'><body>hello " + id + "</body></message>",
                                         now - (count - i) * 1000LL);
        }
    }
    // How many messages the program's conversation controller has taken, by its log.
    int ConversationMessages() {
        const std::string log = client.Log();
        const std::string key = "Insert Msgs To Conversation : count = ";
        int total = 0;
        for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            total += std::atoi(log.c_str() + at + key.size());
        return total;
    }
    // Until `count()` reaches `target`: the wait's limit runs from its last step, so that it ends only a
    // sync that stalls (one that is slow as a whole, in a sanitized build under load, goes on).
    bool WaitWhileProgressing(const std::function<int()>& count, int target) {
        for (int seen = count(); seen < target; seen = count())
            if (!client.WaitUntil([&] { return count() > seen; }, kWaitMs)) return false;
        return true;
    }
    // The program's last log line that holds `text`, for a failure's message.
    std::string LastLine(const std::string& text) {
        const std::string log = client.Log();
        const std::size_t at = log.rfind(text);
        if (at == std::string::npos) return "(none)";
        const std::size_t from = log.rfind('\n', at) + 1;
        return log.substr(from, log.find('\n', at) - from);
    }
    // The most rows the program's conversation list had, by its log.
    int ListedRows() {
        const std::string log = client.Log();
        const std::string key = "conversation list of ";
        int most = 0;
        for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            most = std::max(most, std::atoi(log.c_str() + at + key.size()));
        return most;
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
    // bob's message in the server's archive waits: the icon blinks between his picture and none
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("add session item:bob@") > 0; }, kWaitMs)) << client.LogTail();
    bool withBob = false, withoutBob = false;
    EXPECT_TRUE(client.WaitUntil([&] {
        (ShowsBob(Icon(tray)) ? withBob : withoutBob) = true;
        return withBob && withoutBob;
    }, 10000 * win32::kTestWaitScale)) << "bob's picture seen " << withBob << ", a picture without it " << withoutBob;

    FilePeerDriver bob;
    ASSERT_TRUE(StartPeer(bob, "bob"));
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    for (int i = 1; i <= 3; ++i) ASSERT_FALSE(bob.SendAndWait("text\t" + alice + "\thello " + std::to_string(i), i, kWaitMs).empty());
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("update session item:bob@localhost, unread:4") > 0; }, kWaitMs))
        << client.LogTail();

    // over the icon: the popup with bob's row
    const Window popup = HoverTray(tray);
    ASSERT_NE(popup, 0u) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
    shot.Attach(client.SteadyPicture(popup));
    EXPECT_TRUE(souitest::MatchesReference(shot, "View/references/imnotify-road"));

    // a click on bob's row opens his conversation: the chat window comes
    EXPECT_TRUE(OpenFirstRow(popup)) << client.LogTail();

    // away from icon and popup: it hides
    client.MoveTo(300, 300);
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindow(kPopupTitle) == 0; }, 5000 * win32::kTestWaitScale));
}

// The XMPP service stopped: the tray icon goes offline; started again: alice is back without any input
// (the randomised wait of 15 to 20 s), the tray online again, and bob's next message reaches her
// conversations. Bob's message in the server's archive would keep the icon blinking: alice reads it first.
TEST_F(ConversationsRoadScreenTest, AliceReconnectsByHerselfAfterTheXmppServiceCameBack) {
    kxtest::TrayHost tray(screen.Name());
    ASSERT_TRUE(tray.Ok());
    // No input comes while the service is away: in a sanitized build under load that outlasts the five
    // minutes after which she would be set away, and the icon would show that.
    std::filesystem::create_directories(client.Accounts() / "alice#localhost");
    std::ofstream(client.Accounts() / "alice#localhost" / "config.ini") << "[User_Profile]\r\nAutoAwayTime=600\r\n";
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return tray.Icons() == 1; }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("add session item:bob@") > 0; }, kWaitMs)) << client.LogTail();
    int online = client.LogCount("set tray icon to online.");
    const Window popup = HoverTray(tray);
    ASSERT_NE(popup, 0u) << client.LogTail();
    ASSERT_TRUE(OpenFirstRow(popup)) << client.LogTail();
    // read: the blinking ends and the icon shows her presence
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("set tray icon to online.") > online; }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(IconComesToRest(tray, 1500));
    const std::vector<std::uint32_t> onlineIcon = Icon(tray);
    EXPECT_FALSE(ShowsBob(onlineIcon));

    const int connections = client.LogCount("connected to server!!"), offline = client.LogCount("set tray icon to offline.");
    online = client.LogCount("set tray icon to online.");
    server.StopXmpp();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("set tray icon to offline.") > offline; }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] { return Icon(tray) != onlineIcon; }, kWaitMs)) << "the offline picture";
    std::string error;
    ASSERT_TRUE(server.StartXmpp(&error)) << error;
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("connected to server!!") > connections; }, 90000 * win32::kTestWaitScale)) << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] { return client.LogCount("set tray icon to online.") > online; }, 30000 * win32::kTestWaitScale)) << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] { return Icon(tray) == onlineIcon; }, kWaitMs))
        << "the online picture again; last: " << LastLine("set tray icon to") << ", " << LastLine("connected to server!!")
        << client.LogTail();

    // bob's next message reaches alice's conversations
    FilePeerDriver bob;
    ASSERT_TRUE(StartPeer(bob, "bob"));
    const int inserted = client.LogCount("session = bob@localhost");
    ASSERT_FALSE(bob.SendAndWait(std::string("text\talice@") + kxtest::TestServer::kDomain + "\tback?", 1, kWaitMs).empty());
    EXPECT_TRUE(client.WaitUntil([&] { return client.LogCount("session = bob@localhost") > inserted; }, kWaitMs)) << client.LogTail();
}

// A second client of alice signs in (the same resource: the server ends the first one's session with a
// conflict): the first shows the login-conflict prompt and stays out, scheduling no reconnection that
// would throw the second out in turn. Prints the time from the second client's start to the prompt.
// The seconds since midnight, local time, of a moment; of the first line of a log's text (in its
// "hh:mm:ss(mmm" form) that holds `text`, -1 when none does.
double SecondsOfDay(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + ms / 1000.0;
}
double LoggedSecondsOfDay(const std::string& all, const std::string& text) {
    const std::size_t at = all.find(text);
    if (at == std::string::npos) return -1;
    const std::string line = all.substr(all.rfind('\n', at) + 1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d(%3d", &y, &mo, &d, &h, &mi, &sec, &ms) != 7) return -1;
    return h * 3600 + mi * 60 + sec + ms / 1000.0;
}

TEST_F(ConversationsRoadScreenTest, ASecondClientOfAliceSignsInAndTheFirstShowsTheConflictAndStaysOut) {
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("connected to server!!") > 0; }, kWaitMs)) << client.LogTail();
    FilePeerDriver second;
    bool signedIn = false;
    const std::string logs = dir / "second-logs";
    std::filesystem::create_directories(logs);
    const auto start = std::chrono::steady_clock::now();
    std::thread signIn([&] {
        std::string error;
        signedIn = second.Start(KX_FILE_PEER, "alice", server, logs, &error, {"--im"});
    });
    Window prompt = 0;
    const bool shown = client.WaitUntil([&] { return (prompt = client.FindWindowOfRole(kPromptRole)) != 0; }, kWaitMs);
    const auto shownAt = std::chrono::system_clock::now();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    signIn.join();
    ASSERT_TRUE(signedIn) << second.Output();
    ASSERT_TRUE(shown) << client.LogTail();
    EXPECT_EQ(client.LogCount("reconnect in"), 0) << "a reconnection was scheduled: " << client.LogTail();
    EXPECT_EQ(second.Output().find("disconnected"), std::string::npos) << second.Output();
    // answered "No": the prompt goes, alice stays out
    client.Press(XK_Escape);
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kPromptRole) == 0; }, kWaitMs));
    EXPECT_EQ(client.LogCount("reconnect in"), 0);

    // From the second client's session (its log's "Login Success"; its server's conflict for the first
    // follows at once) to the prompt on the first's screen, by the wall clock its log uses.
    second.Stop();  // its session's log joins the others
    std::string secondLog;
    for (const auto& e : std::filesystem::directory_iterator(logs)) secondLog += TempDir::Read(e.path().string());
    std::printf("second client's session to the first client's conflict prompt: %.2f s (from its start %.2f s)\n",
                SecondsOfDay(shownAt) - LoggedSecondsOfDay(secondLog, "Login Success"), seconds);
}

// A restart with many stored conversations: the first run ends as a session's end ends it (SIGTERM) and
// keeps all of them; the second sign-in lists them all and shows their rows without any input.
TEST_F(ConversationsRoadScreenTest, StoredConversationsShowAfterARestartWithoutInput) {
    constexpr int kConversations = 1000;
    ArchiveConversations(kConversations);
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    ASSERT_TRUE(WaitWhileProgressing([&] { return ConversationMessages(); }, kConversations))
        << ConversationMessages() << " of " << kConversations << " messages taken, the last batch: " << LastLine("Insert Msgs To Conversation")
        << "\n" << client.LogTail();
    // the session's end: the program exits by its own path, its last log lines written
    client.Stop();
    EXPECT_EQ(client.LogCount("signal 15: exiting"), 1) << client.LogTail();
    EXPECT_EQ(client.LogCount("the app has been exited!"), 1) << client.LogTail();

    // again, signed in with keys alone: no input from then on
    ASSERT_TRUE(client.Start());
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return ListedRows() > 0; }, kWaitMs)) << client.LogTail();
    const bool rows = client.WaitUntil([&] { return client.ShowsConversationRow(main); }, kWaitMs);
    if (!rows) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(main));
        SOUI::SaveBitmapPng(shot, souitest::OutputPath("restart-list.actual.png"));
    }
    EXPECT_TRUE(rows);
}

}  // namespace
