// The demo of scripts/run end to end, on the finished build: the script under the test's own X server
// with a notification area of the test's (TrayHost) starts the test company server, the client on its
// login page and the demo peers; alice signs in through the login window by XTEST and her soft phone
// registers with the server's registrar; once bob and carol have written, the pointer over the tray icon
// shows the new-message popup with carol's friend request, bob's conversation and the room's, and their
// counts (its picture). Ending the script ends the server, the peers and the client.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/support/PictureFixture.h"  // before Xlib's macros
#include "tests/View/Main/FriendsOnScreen.h"
#include "tests/View/Main/MainOnScreen.h"
#include "tests/View/Main/DemoRun.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/TrayHost.h"

namespace {

constexpr const char* kPopupTitle = "\xE6\x96\xB0\xE6\xB6\x88\xE6\x81\xAF";  // "新消息"
// In the main window: bob's conversation (the second row, below room0001's), her picture in the head and a
// point of it.
constexpr POINT kBobRow{150, 350}, kHead{44, 62}, kHeadFace{36, 72};
// The head's presence text, and "注销" (sign out) in the menu it opens.
constexpr POINT kPresence{206, 64}, kLogoutItem{60, 172};
// In the chat window: the input's file button, the input.
constexpr POINT kFileButton{322, 410}, kInput{600, 480};
constexpr int kButtonStep = 34;  // the picture button left of it, the capture's right of it
// Her card, its picture and its close button; the avatar dialog, its upload and accept buttons.
constexpr const char* kCardRole = "InfoWindowLayout";
constexpr POINT kAvatar{68, 92}, kCardClose{437, 20};
constexpr const char* kAvatarRole = "AvatarSettingWindowLayout";
constexpr POINT kUpload{126, 502}, kAccept{476, 502};

// The popup's rows come in the order their messages reached the client, which the peers' timing decides:
// they are put in the order of their pictures' colours (the mean over the picture) before the comparison,
// and the reference holds them in that order.
constexpr int kPopupRowsTop = 31, kPopupRowPitch = 40;
constexpr RECT kRowPicture{11, 2, 47, 38};  // in a row
void SortPopupRows(SOUI::IBitmap* shot, int count) {
    if (!shot || shot->Height() < kPopupRowsTop + count * kPopupRowPitch) return;
    const int width = shot->Width();
    std::vector<std::pair<std::array<int, 3>, std::vector<std::uint32_t>>> rows;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t* start = shot->Pixels() + (kPopupRowsTop + i * kPopupRowPitch) * width;
        std::vector<std::uint32_t> pixels(start, start + kPopupRowPitch * width);
        std::array<int, 3> mean{};
        const int n = (kRowPicture.right - kRowPicture.left) * (kRowPicture.bottom - kRowPicture.top);
        for (int y = kRowPicture.top; y < kRowPicture.bottom; ++y)
            for (int x = kRowPicture.left; x < kRowPicture.right; ++x)
                for (int c = 0; c < 3; ++c) mean[c] += static_cast<int>((pixels[y * width + x] >> (16 - 8 * c)) & 0xFF);
        for (int& m : mean) m = m / n / 32;  // coarse: a pixel's noise between runs changes no order
        rows.emplace_back(mean, std::move(pixels));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int i = 0; i < count; ++i)
        std::copy(rows[i].second.begin(), rows[i].second.end(),
                  shot->Pixels() + (kPopupRowsTop + i * kPopupRowPitch) * width);
}

class DemoRoadScreenTest : public kxtest::DemoRun {};

TEST_F(DemoRoadScreenTest, AliceSignsInAndTheDemoPeersMessagesWaitInThePopup) {
    kxtest::TrayHost tray(screen.Name());
    ASSERT_TRUE(tray.Ok());
    // a log folder in the build, as a direct run of the program leaves one: the demo writes none of its files there
    const std::filesystem::path buildLog = KX_SOURCE_DIR "/build/bin/log";
    const bool hadBuildLog = std::filesystem::exists(buildLog);
    std::filesystem::create_directories(buildLog);
    const auto buildLogFiles = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(buildLog, ec)) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = buildLogFiles();
    const Window main = Start();
    ASSERT_NE(main, 0u) << Facts();
    // where things are, for a second client
    for (const char* line : {"XMPP (TLS)            localhost:", "HTTPS services        https://", "Certificate to trust  /",
                             "Client's log          /"})
        EXPECT_NE(client.Output().find(line), std::string::npos) << line << "\n" << client.Output();
    ASSERT_TRUE(WaitForPeers()) << Facts();
    // the client's soft phone registered with the server's registrar, and bob's answers calls
    EXPECT_TRUE(client.WaitUntil([&] { return ClientLog().find("OnSipRegEvent Code = 200") != std::string::npos; }, kWaitMs))
        << Facts();
    // (the script writes it just after the peers' line)
    EXPECT_TRUE(client.WaitUntil([&] { return client.Output().find("Demo: call bob at 8002") != std::string::npos; }, kWaitMs))
        << Facts();

    // over the icon: the popup
    client.MoveTo(tray.FirstIconCentreX(), tray.FirstIconCentreY());
    Window popup = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (popup = client.FindWindow(kPopupTitle)) != 0; }, kWaitMs)) << Facts();
    // the friend request and both conversations listed: the room's messages may reach the client after bob's
    constexpr int kThreeRows = 203;
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(popup));
        return p && p->Height() >= kThreeRows;
    }, kWaitMs)) << Facts();
    // and both counts: carol's second message may come after the rows are there
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.SteadyPicture(popup));
        SortPopupRows(shot, 3);
        return static_cast<bool>(souitest::MatchesReference(shot, "View/references/demo-road-popup"));
    }, kWaitMs)) << "the popup differs from its reference (see test-output/demo-road-popup.actual.png)";

    // the terminal holds the run's facts only: no toolkit faults, no failed writes of the desktop's settings
    for (const char* fault : {"-CRITICAL **", "-WARNING **", "dbus-launch"})
        EXPECT_EQ(client.Output().find(fault), std::string::npos) << fault << "\n" << client.Output();

    // the end of the run, as an interrupt in its terminal (the whole process group): nothing of it stays
    client.Stop();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the run's temporary folder: " << testing::PrintToString(left);
    EXPECT_EQ(buildLogFiles(), before) << "written into the build";
    if (!hadBuildLog) std::filesystem::remove_all(buildLog);
}

// The client comes up while the server still starts (held still here once it has told its ports): a
// sign-in then meets the network error, and once the server serves, the same login window signs in.
TEST_F(DemoRoadScreenTest, ASignInBeforeTheServerServesMeetsANetworkErrorAndWorksOnceItDoes) {
    ASSERT_TRUE(client.RunCommand({"env", "KESTRIX_RUN_BUILT=1", "TMPDIR=" + dir.path(), KX_SOURCE_DIR "/scripts/run"}));
    long server = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        if (ServerOutput().find("Starting;") == std::string::npos) return false;
        const std::vector<long> found = ChildProcesses(client.Pid(), "kx-test-server");
        server = found.empty() ? 0 : found.front();
        return server != 0;
    }, kWaitMs)) << Facts();
    ASSERT_EQ(::kill(static_cast<pid_t>(server), SIGSTOP), 0);
    struct LetGo {
        long pid;
        ~LetGo() { ::kill(static_cast<pid_t>(pid), SIGCONT); }
    } letGo{server};
    if (ServerOutput().find("\nServing;") != std::string::npos) GTEST_SKIP() << "the server served before it was held";

    Window login = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (login = client.FindWindow(client.kLoginTitle)) != 0; }, kWaitMs)) << Facts();
    SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
    drawn.Attach(client.SteadyPicture(login, kWaitMs));
    // keys the page has not taken yet are typed again
    ASSERT_TRUE(client.Again(
        [&] {
            client.FillIn(login, "alice", "alice-secret");
            client.Press(XK_Return);
        },
        [&] { return LogCount("Login Error: Network Error") > 0; }, kWaitMs, 10000 * win32::kTestWaitScale)) << Facts();
    EXPECT_NE(client.FindWindow(client.kLoginTitle), 0u);
    EXPECT_EQ(client.MainWindow(), 0u);

    ::kill(static_cast<pid_t>(server), SIGCONT);
    ASSERT_TRUE(ServerServes()) << Facts();
    EXPECT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << Facts();
}

// Alice sends bob a picture, a capture of the screen, then a file, through the chat input's buttons (the
// file chooser, the area picker) while bob's peer is signed in: her file's card comes to its done state and
// bob's peer saves the file whole.
TEST_F(DemoRoadScreenTest, AliceSendsBobAPictureAndAFileFromTheChatInput) {
    const std::string notes = "notes 11 B\n";
    const std::filesystem::path files = std::filesystem::path(dir.path()) / "alice-files";
    std::filesystem::create_directories(files);
    TempDir::Write((files / "notes.txt").string(), notes);
    const std::string picture = (files / "dusk.png").string();
    std::filesystem::copy_file(KX_SOURCE_DIR "/tests/View/ChatView/pictures/dusk.png", picture);

    const Window main = Start();
    ASSERT_NE(main, 0u) << Facts();
    ASSERT_TRUE(WaitForPeers()) << Facts();

    // bob's conversation from the main window's list (below room0001's, where carol wrote last)
    Window chat = 0;
    for (int attempt = 0; attempt < 3 && !chat; ++attempt) {
        client.Raise(main);
        client.DoubleClick(main, kBobRow.x, kBobRow.y);
        client.WaitUntil([&] { return (chat = client.ChatWindow()) != 0; }, kWaitMs / 6);
    }
    ASSERT_NE(chat, 0u) << Facts();
    ASSERT_EQ(client.Title(chat), "\xE9\xB2\x8D\xE5\x8B\x83") << Facts();  // "鲍勃", bob's name in the directory
    SOUI::SAutoRefPtr<SOUI::IBitmap> opened;
    opened.Attach(client.SteadyPicture(chat));

    const auto send = [&] {
        client.Click(chat, kInput.x, kInput.y);
        client.Press(XK_End);
        client.Press(XK_Return);
    };
    const auto fromAlice = [&] {
        const std::string out = PeerOutput("bob"), line = " alice@";
        int n = 0;
        for (std::size_t at = out.find("arrived "); at != std::string::npos; at = out.find("arrived ", at + 1))
            n += out.compare(out.find(' ', at + 8), line.size(), line) == 0;
        return n;
    };

    // first a picture from the picture button, as a person sends one before a file: bob's peer gets it
    client.Click(chat, kFileButton.x - kButtonStep, kFileButton.y, false);
    ASSERT_TRUE(client.AnswerChooser(picture, [&] { return LogCount("insert input rich edit") >= 1; }, kWaitMs)) << Facts();
    send();
    ASSERT_TRUE(client.WaitUntil([&] { return fromAlice() >= 1; }, kWaitMs)) << PeerOutput("bob") << Facts();

    // a capture from the scissors: with no desktop tool, an area dragged out on the screen held still (her
    // chat's history) lands in the input and goes to bob as a picture
    client.Click(chat, kFileButton.x + kButtonStep, kFileButton.y, false);
    ASSERT_TRUE(client.WaitUntil([&] { return client.KeyboardGrabbed(); }, kWaitMs)) << Facts();
    const POINT at = client.Origin(chat);
    client.DragAt(at.x + 300, at.y + 100, at.x + 420, at.y + 180);
    ASSERT_TRUE(client.WaitUntil([&] { return !client.KeyboardGrabbed(); }, kWaitMs)) << Facts();
    send();
    ASSERT_TRUE(client.WaitUntil([&] { return fromAlice() >= 2; }, kWaitMs)) << PeerOutput("bob") << Facts();

    // the file button, the chooser, Enter: alice's card comes to done, and bob's peer saves the file
    client.Click(chat, kFileButton.x, kFileButton.y, false);
    ASSERT_TRUE(client.AnswerChooser((files / "notes.txt").string(), [&] { return LogCount("drop file:") >= 1; }, kWaitMs))
        << Facts();
    send();
    ASSERT_TRUE(client.WaitUntil([&] { return LogCount("result:1, desc:") >= 1; }, kWaitMs)) << Facts();
    std::string saved;
    ASSERT_TRUE(client.WaitUntil([&] {
        const std::string out = PeerOutput("bob");
        const std::size_t line = out.find("\nfile ");
        if (line == std::string::npos) return false;
        std::istringstream fields(out.substr(line + 1, out.find('\n', line + 1) - line - 1));
        std::string word, item, result;
        fields >> word >> item >> result;
        std::getline(fields >> std::ws, saved);
        return result == "0";
    }, kWaitMs)) << PeerOutput("bob") << Facts();
    EXPECT_EQ(client.ReadFile(saved), notes) << saved;
    EXPECT_EQ(std::filesystem::path(saved).filename(), "notes.txt");
}

// Alice changes her avatar, twice: her picture in the head opens her card, whose picture opens the avatar
// dialog; its upload button opens the file chooser, and each picture chosen there and accepted reaches her
// card at the server and her card; the main window's head shows the new picture, and so does the login
// window once she has signed out.
TEST_F(DemoRoadScreenTest, AliceChangesHerAvatarFromHerCard) {
    const std::string picture = std::string(dir.path()) + "/dusk.png", halves = std::string(dir.path()) + "/halves.png";
    std::filesystem::copy_file(KX_SOURCE_DIR "/tests/View/ChatView/pictures/dusk.png", picture);
    kxtest::MakePicture(halves, 300, 300);
    const Window main = Start();
    ASSERT_NE(main, 0u) << Facts();
    ASSERT_TRUE(WaitForPeers()) << Facts();
    // her picture in the head as the server has it (the main window alone on the screen)
    const auto headFace = [&] {
        const POINT at = client.Origin(main);
        SOUI::SAutoRefPtr<SOUI::IBitmap> face;
        face.Attach(client.ScreenPicture(at.x + kHeadFace.x - 6, at.y + kHeadFace.y - 6, 12, 12));
        return face ? std::vector<std::uint32_t>(face->Pixels(), face->Pixels() + 144) : std::vector<std::uint32_t>();
    };
    SOUI::SAutoRefPtr<SOUI::IBitmap> signedIn;
    signedIn.Attach(client.SteadyPicture(main));
    const std::vector<std::uint32_t> oldFace = headFace();

    client.Raise(main);
    Window card = 0;
    for (int attempt = 0; attempt < 3 && !card; ++attempt) {
        client.Click(main, kHead.x, kHead.y);
        client.WaitUntil([&] { return (card = client.FindWindowOfRole(kCardRole)) != 0; }, kWaitMs / 6);
    }
    ASSERT_NE(card, 0u) << Facts();
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(card));
        return souitest::HoldsColour(shot, SOUI::MakeRect(100, 40, 400, 120), 0x1D2939, 40);
    }, kWaitMs)) << Facts();
    const auto cardFace = [&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(card));
        std::vector<std::uint32_t> face;
        for (int y = kAvatar.y - 6; shot && y < kAvatar.y + 6; ++y)
            face.insert(face.end(), shot->Pixels() + y * shot->Width() + kAvatar.x - 6, shot->Pixels() + y * shot->Width() + kAvatar.x + 6);
        return face;
    };
    // the avatar dialog from her picture on the card, `path` chosen in it (shown there in `colour`), accepted
    const auto choose = [&](const std::string& path, std::uint32_t colour) {
        Window avatar = 0;
        for (int attempt = 0; attempt < 3 && !avatar; ++attempt) {
            client.Click(card, kAvatar.x, kAvatar.y, false);
            client.WaitUntil([&] { return (avatar = client.FindWindowOfRole(kAvatarRole)) != 0; }, kWaitMs / 6);
        }
        if (!avatar) return false;
        if (!client.ChooseThrough(avatar, kUpload.x, kUpload.y, path, kWaitMs)) return false;
        if (!client.WaitUntil([&] {
                SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
                shot.Attach(client.Picture(avatar));
                return souitest::HoldsColour(shot, SOUI::MakeRect(200, 160, 400, 240), colour, 40);
            }, kWaitMs))
            return false;
        // accepted again while the dialog stays: a busy machine can lose the click
        return client.Again([&] { client.Click(avatar, kAccept.x, kAccept.y, false); },
                            [&] { return client.FindWindowOfRole(kAvatarRole) == 0; }, kWaitMs);
    };
    const auto changes = [&] {
        const std::string out = ServerOutput(), line = "Card changed         alice avatar http";
        int n = 0;
        for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    };
    const std::vector<std::uint32_t> oldCardFace = cardFace();
    // the dusk picture (its orange sky in the dialog)
    ASSERT_TRUE(choose(picture, 0xFFB050)) << Facts();
    EXPECT_TRUE(client.WaitUntil([&] { return changes() == 1; }, kWaitMs)) << ServerOutput() << Facts();
    client.Raise(card);
    EXPECT_TRUE(client.WaitUntil([&] { return cardFace() != oldCardFace; }, kWaitMs)) << Facts();
    // and again, another picture (red and blue halves): a second upload is a picture of its own
    const std::vector<std::uint32_t> duskFace = cardFace();
    ASSERT_TRUE(choose(halves, 0x0000FF)) << Facts();
    EXPECT_TRUE(client.WaitUntil([&] { return changes() == 2; }, kWaitMs)) << ServerOutput() << Facts();
    client.Raise(card);
    EXPECT_TRUE(client.WaitUntil([&] { return cardFace() != duskFace; }, kWaitMs)) << Facts();
    client.Click(card, kCardClose.x, kCardClose.y);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCardRole) == 0; }, kWaitMs));
    client.Raise(main);
    EXPECT_TRUE(client.WaitUntil([&] { return headFace() != oldFace; }, kWaitMs)) << Facts();

    // signed out (the head's presence menu, "注销" below the presence items): the login window shows her new
    // picture, its red and blue halves
    client.Click(main, kPresence.x, kPresence.y, false);
    Window presenceMenu = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        return (presenceMenu = client.FindWindowIf([&](Window w) { return w != main && client.Role(w).empty(); })) != 0;
    }, kWaitMs)) << Facts();
    client.Click(presenceMenu, kLogoutItem.x, kLogoutItem.y, false);
    Window login = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (login = client.FindWindow(kxtest::ClientOnScreen::kLoginTitle)) != 0; }, kWaitMs))
        << Facts();
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(login));
        return shot && souitest::HoldsColour(shot, SOUI::MakeRect(0, 0, shot->Width(), shot->Height()), 0x0000FF, 40) &&
               souitest::HoldsColour(shot, SOUI::MakeRect(0, 0, shot->Width(), shot->Height()), 0xFF0000, 40);
    }, kWaitMs)) << Facts();
}

// Alice asks bob to be her friend: the add menu's "添加好友" opens the friends manager on its search page;
// bob found by his account there and added, his request reaches the server, and bob's peer accepts it.
TEST_F(DemoRoadScreenTest, AliceAsksBobToBeHerFriendFromTheAddMenu) {
    using kxtest::FriendsOnScreen;
    const Window main = Start();
    ASSERT_NE(main, 0u) << Facts();
    ASSERT_TRUE(WaitForPeers()) << Facts();
    const std::string asked = "Friend request       alice@localhost bob@localhost applying";
    ASSERT_EQ(ServerOutput().find(asked), std::string::npos);

    client.Raise(main);
    ASSERT_TRUE(kxtest::MainOnScreen::FromAddMenu(client, main, kxtest::MainOnScreen::kAddFriends, kWaitMs, FriendsOnScreen::kRole));
    Window friends = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (friends = client.FindWindowOfRole(FriendsOnScreen::kRole)) != 0; }, kWaitMs))
        << Facts();
    client.Raise(friends);
    SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
    shown.Attach(client.SteadyPicture(friends));
    SOUI::SaveBitmapPng(shown, souitest::OutputPath("demo-friends-search.png"));
    client.Click(friends, FriendsOnScreen::kSearch.x, FriendsOnScreen::kSearch.y);
    client.Type("bob");
    // searched and added again until the request is there: a busy machine may lose a click
    EXPECT_TRUE(client.WaitUntil([&] {
        client.Click(friends, FriendsOnScreen::kSearchButton.x, FriendsOnScreen::kSearchButton.y);
        SOUI::SAutoRefPtr<SOUI::IBitmap> found;
        found.Attach(client.SteadyPicture(friends));
        client.Click(friends, FriendsOnScreen::kAdd.x, FriendsOnScreen::kAdd.y);
        return client.WaitUntil([&] { return ServerOutput().find(asked) != std::string::npos; }, 3000);
    }, kWaitMs)) << ServerOutput() << Facts();
    SOUI::SAutoRefPtr<SOUI::IBitmap> done;
    done.Attach(client.SteadyPicture(friends));
    SOUI::SaveBitmapPng(done, souitest::OutputPath("demo-friends-asked.png"));
    // bob's peer accepts it: they are friends at the server
    EXPECT_TRUE(client.WaitUntil(
        [&] { return ServerOutput().find("Friend request       alice@localhost bob@localhost accept") != std::string::npos; }, kWaitMs))
        << ServerOutput() << Facts();
}

}  // namespace
