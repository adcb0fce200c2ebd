// The cards end to end. A personal contact's card: the Kestrix program signed in as alice on the test's own X server
// against the test company server and its registrar (kamailio), bob as kx_file_peer --call registered
// there. The privacy service's sync brings alice's personal contacts; from the contacts tab a double click
// opens the card of "Bob 分机" (compared with its reference), and its call button rings bob at his SIP
// number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/Presenter/SeparateBrowserInterface/FakeHostDriver.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/server/SipServer.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr const char* kCardRole = "InfoWindowLayout";

class InfoRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::filesystem::create_directories(dir / "sip");
        std::filesystem::create_directories(logs);
        // bob's microphone plays a tone (without one his agent would open sound devices)
        ASSERT_TRUE(qelsiptest::WriteTone(dir / "play.wav", 500, 10));
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(sip.Start(server.Certificate())) << sip.Error();
        server.Cti().SetSbcServer("127.0.0.1:" + std::to_string(sip.Port()));
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
        // her soft phone reaches the registrar over UDP, as bob's does
        std::ofstream(client.app / "config/AppConfig.ini", std::ios::app) << "[Qel]\nSipTransportType=0\n";
    }
    ::testing::AssertionResult Looks(Window w, const std::string& reference) {
        return souitest::ComesToMatchReference(
            [&] { return client.WindowShot(w); }, "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 10000 * win32::kTestWaitScale);
    }
    int Height(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        return p ? p->Height() : 0;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    std::string logs = dir / "logs";
    kxtest::TestServer server{dir.path()};
    kxtest::SipServer sip{dir / "sip"};
    kxtest::ClientOnScreen client;
};

TEST_F(InfoRoadScreenTest, APersonalContactsCardOpensFromTheContactsTabAndItsCallRingsTheNumber) {
    FilePeerDriver bob;
    std::string error;
    std::filesystem::create_directories(dir / "home-bob");
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, logs, &error,
                          {"--call", dir.path(), "--call-transport", "0", "--home", dir / "home-bob"}))
        << error;
    ASSERT_FALSE(bob.WaitLine("reg 200 ", kWaitMs).empty()) << bob.Output() << sip.Log();

    ASSERT_TRUE(client.Start());
    Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    // her soft phone registered, then her personal contacts arrive from the privacy service
    ASSERT_TRUE(client.WaitUntil([&] { return client.Log().find("OnSipRegEvent Code = 200") != std::string::npos; }, kWaitMs))
        << client.LogLinesWith({"Call", "Sip", "SIP", "sip"});
    ASSERT_TRUE(server.PushLocalContacts("alice@localhost/kx"));

    // the contacts tab, its list turned to the end, the personal contacts' entry
    client.Click(main, 200, Height(main) - 25);
    client.Wheel(main, 160, 400, 10, false);
    SOUI::SAutoRefPtr<SOUI::IBitmap> scrolled;
    scrolled.Attach(client.SteadyPicture(main));
    client.Click(main, 90, 541);
    const POINT at = client.Origin(main);
    client.MoveTo(at.x + 400, at.y + 40);  // no row under the pointer
    EXPECT_TRUE(Looks(main, "info-road-contacts"));

    // a double click on "Bob 分机": his card, with his number
    client.DoubleClick(main, 95, 220);
    Window card = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (card = client.FindWindowOfRole(kCardRole)) != 0; }, kWaitMs)) << client.LogTail();
    const POINT corner = client.Origin(card);
    client.MoveTo(corner.x + 600, corner.y + 40);
    // drawn once its page has loaded and been filled: the number in the card's text colour
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.WindowShot(card));
        return souitest::HoldsColour(shot, SOUI::MakeRect(120, 75, 300, 110), 0x1D2939, 40);
    }, kWaitMs));
    EXPECT_TRUE(Looks(card, "info-road-card"));

    // its call button: bob's soft phone rings with alice's number
    client.Click(card, 70, 163, false);
    const std::vector<std::string> ring = bob.WaitLine("event 1 ", kWaitMs);
    ASSERT_GE(ring.size(), 4u) << bob.Output() << client.LogLinesWith({"Call", "call"});
    EXPECT_EQ(ring[3], "8001");
    bob.Command("call-end");
}

// Alice's own card end to end, without calls: the Kestrix program signed in as alice against the test
// company server; her head in the main window opens her card, filled from her vCard and then from the
// server's answers; its edit button opens the profile fields, her name alone in the name field (compared
// with its reference, the card's top down to the panel's end); a new signature saved reaches the
// organisation service, and her mobile number changes in three steps against the JSON-RPC and
// organisation services; the pointer resting on her name in the head shows her user card (compared with
// its reference), whose presence menu sets her away at the server; bob's chat title opens his card (his
// two companies, his masked position as the mask; compared with its reference); room0001's card renamed
// by its owner; a new avatar chosen in the avatar dialog (a fixture picture through the file chooser),
// cropped and uploaded, shown on her card and in the main window's head; the "canteen" account found
// through the public-account search of her subscriptions, subscribed from its card at the public-account
// service, and its history page opened in the browser host (kx_fake_browser_host) under its key, at the
// server's client pages with her token.
class OwnCardRoadScreenTest : public ::testing::Test {
protected:
    // Where alice clicks: her picture in the main window's head; on her card the edit button.
    static constexpr POINT kHead{44, 62};
    static constexpr POINT kEdit{413, 91};
    // In the edit panel: the signature's field, the save button.
    static constexpr POINT kSign{270, 307};
    static constexpr POINT kSave{385, 350};
    static constexpr std::uint32_t kSaveBlue = 0x2D7FF9;  // the save button
    // The change-mobile button under her name; the card's close button; the chat window's title.
    static constexpr POINT kChangeMobile{90, 163};
    static constexpr POINT kClose{437, 20};
    static constexpr POINT kChatTitle{300, 22};
    // Her name in the main window's head; on her user card the computer's line and, in its presence
    // menu, "away".
    static constexpr POINT kHeadName{110, 64};
    static constexpr POINT kCardComputer{60, 85};
    static constexpr POINT kMenuAway{60, 50};
    static constexpr const char* kUserCardRole = "UserInfoWindowLayout";
    // The card's top down to the end of the edit panel.
    static constexpr int kEditPanelBottom = 390;
    // Her picture on her card; in the avatar dialog its upload and accept buttons.
    static constexpr POINT kAvatar{68, 92};
    static constexpr POINT kUpload{126, 502};
    static constexpr POINT kAccept{476, 502};
    static constexpr const char* kAvatarRole = "AvatarSettingWindowLayout";
    // In the main window's head, a point of her picture. On the contacts tab the main company's row (its
    // fold), the subscriptions' row once the companies are folded, and a contact view's add button from the
    // window's right edge; the first account of the public-account search.
    static constexpr POINT kHeadFace{36, 72};
    static constexpr POINT kCompanyRow{22, 170};
    static constexpr POINT kSubscriptions{115, 485};
    static constexpr int kAddFromRight = 25;
    static constexpr POINT kCanteenItem{72, 115};
    static constexpr const char* kSubscribeSearchRole = "SysSearchSubscribeWindowLayout";
    // On a public account's card: its subscribe button; its history button once subscribed (after the
    // unsubscribe and chat buttons).
    static constexpr POINT kSubscribe{71, 163};
    static constexpr POINT kHistory{262, 163};

    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    // The window, or its top `height` pixels.
    SOUI::IBitmap* Shot(Window w, int height = 0) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        const POINT at = client.Origin(w);
        return client.ScreenPicture(at.x, at.y, p ? p->Width() : 0, height ? height : p ? p->Height() : 0);
    }
    ::testing::AssertionResult Looks(Window w, const std::string& reference, int height) {
        return souitest::ComesToMatchReference(
            [&] { return Shot(w, height); }, "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale);
    }
    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(OwnCardRoadScreenTest, HerHeadOpensHerCardAndItsEditPanelHoldsHerName) {
    FakeHostDriver hosts(client.app / "bin");  // in the browser host's place
    ASSERT_TRUE(client.Start());
    Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    client.Click(main, kHead.x, kHead.y);
    Window card = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (card = client.FindWindowOfRole(kCardRole)) != 0; }, kWaitMs)) << client.LogTail();
    const POINT corner = client.Origin(card);
    client.MoveTo(corner.x + 600, corner.y + 40);  // nothing under the pointer
    // drawn once its page has loaded and been filled: her name in the card's text colour
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(card));
        return souitest::HoldsColour(shot, SOUI::MakeRect(100, 40, 400, 120), 0x1D2939, 40);
    }, kWaitMs)) << client.LogLinesWith({"InfoUser", "InfoDlg", "InfoPresenter", "info.html"});

    // the edit panel: her name (without the English one beside it) in its field, editable once the
    // server's metas are in; the card's refills keep the panel open
    // (a press while a refill redraws the head can miss the button under the suite's load: pressed again
    // while the panel's save button has not shown)
    for (int attempt = 0; attempt < 3; ++attempt) {
        client.Click(card, kEdit.x, kEdit.y);
        client.MoveTo(corner.x + 600, corner.y + 40);
        if (client.WaitUntil([&] {
                SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
                shot.Attach(Shot(card));
                return souitest::HoldsColour(shot, SOUI::MakeRect(kSave.x - 15, kSave.y - 5, kSave.x + 15, kSave.y + 5), kSaveBlue);
            }, kWaitMs / 6))
            break;
    }
    EXPECT_TRUE(Looks(card, "info-road-own-edit", kEditPanelBottom));

    // a new signature typed and saved reaches the organisation service
    client.Click(card, kSign.x, kSign.y);
    client.Type("Teatime");
    client.Click(card, kSave.x, kSave.y);
    ASSERT_TRUE(client.WaitUntil([&] {
        const kxtest::OrgFixture org = server.Org().Snapshot();
        const kxtest::OrgFixture::Member* alice = org.FindMember("alice");
        if (!alice) return false;
        const auto sign = alice->extra.find({"signature", ""});
        return sign != alice->extra.end() && sign->second == "Teatime";
    }, kWaitMs)) << client.LogLinesWith({"InfoUser", "updateVCard"});

    // the mobile change: her password, the new number (free: a code is sent to it), the code
    const auto step = [&](const std::string& typed, const std::string& passed) {
        client.Type(typed);
        client.Press(XK_Return);
        return client.WaitUntil([&] { return client.Log().find("mobile change, step " + passed) != std::string::npos; }, kWaitMs);
    };
    const int searches = server.Https().CountOf("utils.client.searchUsername");
    client.Click(card, kChangeMobile.x, kChangeMobile.y);
    ASSERT_TRUE(step("alice-secret", "1: 0")) << client.LogLinesWith({"InfoDlg", "InfoUser"});
    ASSERT_TRUE(step("13800000042", "2: 0")) << client.LogLinesWith({"InfoDlg", "InfoUser", "searchUsername"});
    ASSERT_TRUE(step("1234", "3: 0")) << client.LogLinesWith({"InfoDlg", "InfoUser", "bindAuthKey"});
    bool bound = false;
    for (const auto& r : server.Components().Received())
        bound = bound || (r.op == "bindAuthKey" && r.stanza.find("13800000042") != std::string::npos &&
                          r.stanza.find("1234") != std::string::npos);
    EXPECT_TRUE(bound);
    EXPECT_EQ(server.Https().CountOf("utils.client.searchUsername"), searches + 1);
    EXPECT_EQ(server.Https().CountOf("utils.client.applyAuthCodeByAuthKey"), 1);

    // her card closed: the pointer resting on her name in the head shows her user card beside the main
    // window; its computer line opens the presence menu, whose "away" reaches the server's presence
    // service. Then bob's chat, whose title opens his card: his two companies, his masked position shown
    // as the mask
    client.Click(card, kClose.x, kClose.y);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCardRole) == 0; }, kWaitMs));

    const POINT head = client.Origin(main);
    client.MoveTo(head.x + kHeadName.x, head.y + kHeadName.y);
    Window userCard = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (userCard = client.FindWindowOfRole(kUserCardRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"UserInfo", "MainPopups", "Head"});
    // drawn once filled: her name in the card's text colour
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(userCard));
        return souitest::HoldsColour(shot, SOUI::MakeRect(10, 10, 200, 45), 0x1D2939, 40);
    }, kWaitMs)) << client.LogLinesWith({"UserInfo"});
    EXPECT_TRUE(Looks(userCard, "info-road-user-card", 0));
    client.Click(userCard, kCardComputer.x, kCardComputer.y, false);
    Window menu = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        return (menu = client.FindWindowIf([&](Window w) {
                    return w != main && w != userCard &&
                           client.Title(w) != kxtest::ClientOnScreen::kLoginTitle;
                })) != 0;
    }, kWaitMs)) << "no presence menu" << client.LogLinesWith({"UserInfo"});
    client.Click(menu, kMenuAway.x, kMenuAway.y, false);
    EXPECT_TRUE(client.WaitUntil([&] {
        for (const auto& [resource, show] : server.Subscriptions().PresencesOf(std::string("alice@") + kxtest::TestServer::kDomain))
            if (show == "away") return true;
        return false;
    }, kWaitMs)) << client.LogLinesWith({"UserInfo", "presence", "Status"});
    client.MoveTo(head.x + 600, head.y + 40);  // off both: the card goes

    const std::string json = R"({"command":"openSession","data":{"id":"bob","type":"user"}})";
    std::string output;
    EXPECT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(json), kWaitMs, &output), 0) << output;
    Window chat = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (chat = client.ChatWindow()) != 0; }, kWaitMs)) << client.LogTail();
    // his name drawn in the title, then clicked
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.WindowShot(chat));
        return souitest::HoldsColour(shot, SOUI::MakeRect(kChatTitle.x - 60, 10, kChatTitle.x + 60, 35), 0x1D2939, 40);
    }, kWaitMs)) << client.LogTail();
    client.Click(chat, kChatTitle.x, kChatTitle.y);
    Window bobs = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (bobs = client.FindWindowOfRole(kCardRole)) != 0; }, kWaitMs))
        << client.LogTail();
    const POINT bobsCorner = client.Origin(bobs);
    client.MoveTo(bobsCorner.x + 600, bobsCorner.y + 40);
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(bobs));
        return souitest::HoldsColour(shot, SOUI::MakeRect(100, 40, 400, 120), 0x1D2939, 40);
    }, kWaitMs)) << client.LogLinesWith({"InfoUser", "InfoDlg", "InfoPresenter"});
    EXPECT_TRUE(Looks(bobs, "info-road-bob", 0));

    // room0001's card, from its start command: alice, its owner, renames it; the chat-room service keeps
    // the new subject
    client.Click(bobs, kClose.x, kClose.y);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCardRole) == 0; }, kWaitMs));
    const std::string roomInfo = R"({"command":"openSessionInfo","data":{"id":"room0001","type":"chatroom"}})";
    EXPECT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(roomInfo), kWaitMs, &output), 0) << output;
    Window room = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (room = client.FindWindowOfRole(kCardRole)) != 0; }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(room));
        return souitest::HoldsColour(shot, SOUI::MakeRect(100, 40, 400, 120), 0x1D2939, 40);
    }, kWaitMs)) << client.LogLinesWith({"InfoGroup", "InfoDlg", "InfoPresenter"});
    // the edit button, the name field focused: its text replaced, then the save button by the keyboard
    client.Click(room, kEdit.x, kEdit.y);
    client.SelectAll();
    client.Type("Lunchroom");
    for (int i = 0; i < 3; ++i) client.Press(XK_Tab);
    client.Press(XK_Return);
    ASSERT_TRUE(client.WaitUntil([&] {
        const kxtest::GroupFixture rooms = server.Groups().Snapshot();
        const kxtest::GroupFixture::Room* found = rooms.Find("room0001");
        return found && found->subject == "Lunchroom";
    }, kWaitMs)) << client.LogLinesWith({"InfoGroup", "updateChatRoom"});

    // a new avatar: her card again from the head (the main window above the chat window), her picture on
    // it opens the avatar dialog, whose upload button opens the file chooser; the fixture's picture typed
    // there shows in the dialog, and its square accepted, the cropped picture is uploaded to the file
    // service and set in her vCard, and shows on her card and in the main window's head
    client.Click(room, kClose.x, kClose.y);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCardRole) == 0; }, kWaitMs));
    client.Raise(main);
    client.Click(main, kHead.x, kHead.y);
    ASSERT_TRUE(client.WaitUntil([&] { return (card = client.FindWindowOfRole(kCardRole)) != 0; }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(card));
        return souitest::HoldsColour(shot, SOUI::MakeRect(100, 40, 400, 120), 0x1D2939, 40);
    }, kWaitMs));
    const std::string picture = dir.path() + "/dusk.png";
    std::filesystem::copy_file(KX_SOURCE_DIR "/tests/View/ChatView/pictures/dusk.png", picture);
    // clicked again while no dialog shows: a busy machine can lose the click
    Window avatar = 0;
    ASSERT_TRUE(client.Again([&] { client.Click(card, kAvatar.x, kAvatar.y, false); },
                             [&] { return (avatar = client.FindWindowOfRole(kAvatarRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"InfoDlg", "InfoUser"});
    // its page drawn: the upload button's text under the picture's stage
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(avatar));
        return souitest::HoldsColour(shot, SOUI::MakeRect(40, 470, 560, 540), 0x1D2939, 40);
    }, kWaitMs));
    ASSERT_TRUE(client.ChooseThrough(avatar, kUpload.x, kUpload.y, picture, kWaitMs)) << client.LogTail();
    // the picture in the dialog (its orange sky), the square in its middle
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(avatar));
        return souitest::HoldsColour(shot, SOUI::MakeRect(200, 160, 400, 240), 0xFFB050, 40);
    }, kWaitMs));
    EXPECT_TRUE(Looks(avatar, "info-road-avatar-chosen", 0));
    const std::string before = server.Org().Snapshot().FindMember("alice")->avatar;
    client.Click(avatar, kAccept.x, kAccept.y, false);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kAvatarRole) == 0; }, kWaitMs));
    ASSERT_TRUE(client.WaitUntil([&] {
        const kxtest::OrgFixture org = server.Org().Snapshot();
        const kxtest::OrgFixture::Member* alice = org.FindMember("alice");
        return alice && alice->avatar != before;
    }, kWaitMs)) << client.LogLinesWith({"InfoUser", "vatar", "updateVCard"});
    // her picture of the server's (one red colour) gives way to the new one on the card, then in the head
    const auto red = [](std::uint32_t p) { return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80; };
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(card));
        return shot && !red(shot->Pixels()[kAvatar.y * shot->Width() + kAvatar.x]);
    }, kWaitMs)) << client.LogLinesWith({"InfoUser", "vatar"});
    EXPECT_TRUE(Looks(card, "info-road-own-avatar", 0));
    client.Click(card, kClose.x, kClose.y);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCardRole) == 0; }, kWaitMs));
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> face;
        face.Attach(client.ScreenPicture(head.x + kHeadFace.x, head.y + kHeadFace.y, 1, 1));
        return face && !red(face->Pixels()[0]);
    }, kWaitMs));
    client.MoveTo(head.x + 600, head.y + 40);
    EXPECT_TRUE(Looks(main, "info-road-head-avatar", 100));

    // the "canteen" account, not hers: her subscriptions (a personal entry of the contacts tab, the companies
    // folded) and their add button open the public-account search, which lists it; a double click opens its
    // card, which offers the subscription
    client.Click(main, client.Width(main) * 5 / 8, client.Height(main) - 25);
    client.Click(main, kCompanyRow.x, kCompanyRow.y);
    Window search = 0;
    for (int attempt = 0; attempt < 3 && !search; ++attempt) {
        client.Click(main, kSubscriptions.x, kSubscriptions.y);
        client.Click(main, client.Width(main) - kAddFromRight, kCompanyRow.y, false);
        client.WaitUntil([&] { return (search = client.FindWindowOfRole(kSubscribeSearchRole)) != 0; }, kWaitMs / 6);
    }
    ASSERT_NE(search, 0u) << client.LogLinesWith({"SearchSubscribe", "searchPublicAccount"});
    // (the list comes a while after the window: double-clicked again while no card shows)
    Window canteen = 0;
    for (int attempt = 0; attempt < 4 && !canteen; ++attempt) {
        client.DoubleClick(search, kCanteenItem.x, kCanteenItem.y);
        client.WaitUntil([&] { return (canteen = client.FindWindowOfRole(kCardRole)) != 0; }, kWaitMs / 6);
    }
    ASSERT_NE(canteen, 0u) << client.LogLinesWith({"SearchSubscribe", "InfoPresenter"});
    const POINT canteenCorner = client.Origin(canteen);
    client.MoveTo(canteenCorner.x + 600, canteenCorner.y + 40);
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(canteen));
        return souitest::HoldsColour(shot, SOUI::MakeRect(100, 40, 400, 120), 0x1D2939, 40);
    }, kWaitMs)) << client.LogLinesWith({"InfoPublic", "InfoDlg", "InfoPresenter"});
    // the account's own page in the card (its followers and department), from the company server
    const auto vcardPages = [&] { return server.ClientPageRequestsFor("vcard", "canteen@"); };
    EXPECT_TRUE(client.WaitUntil([&] { return vcardPages() > 0; }, kWaitMs)) << client.LogLinesWith({"InfoPresenter"});
    EXPECT_TRUE(Looks(canteen, "info-road-canteen", 0));

    // subscribed from its card: the public-account service lists her, and its push turns the card's button
    // into the unsubscription
    const std::string jid = std::string("canteen@dururodi.") + kxtest::TestServer::kDomain;
    const auto subscribeShown = [&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(canteen));
        return souitest::HoldsColour(shot, SOUI::MakeRect(kSubscribe.x - 30, kSubscribe.y - 8, kSubscribe.x + 30, kSubscribe.y + 8),
                                     kSaveBlue, 30);
    };
    client.Click(canteen, kSubscribe.x, kSubscribe.y, false);
    ASSERT_TRUE(client.WaitUntil([&] {
        return server.PublicAccountSubscribers(jid).count(std::string("alice@") + kxtest::TestServer::kDomain) != 0;
    }, kWaitMs)) << client.LogLinesWith({"publicAccount", "PublicAccount"});
    client.MoveTo(canteenCorner.x + 600, canteenCorner.y + 40);
    ASSERT_TRUE(client.WaitUntil([&] { return !subscribeShown(); }, kWaitMs));
    // (the card filled again: its page asked again, now counting her among the followers)
    EXPECT_TRUE(client.WaitUntil([&] { return vcardPages() > 1; }, kWaitMs)) << client.LogLinesWith({"InfoPresenter"});
    EXPECT_TRUE(Looks(canteen, "info-road-canteen-subscribed", 0));

    // its history: the page opens in the browser host under the account's key, at the server's client
    // pages with her token and the account's history named in the properties
    client.Click(canteen, kHistory.x, kHistory.y, false);
    const std::string page = "/viz/client/pages?userIdentify=alice-identity&properties=" +
                             Base64::EncodeUrlSafe(R"({"service":"ext.publicAccount","actionKey":"historyMsg","publicAccountJID":")" +
                                                   jid + "\"}");
    const auto sent = [&](const char* type, const char* member) {
        for (std::size_t h = 0; h < hosts.Count(); ++h)
            for (const Json::Value& m : hosts.Got(h))
                if (m["type"].asString() == type && m["serviceId"].asString() == jid) return m[member].asString();
        return std::string();
    };
    ASSERT_TRUE(client.WaitUntil([&] { return !sent("UpdateToUrl", "url").empty(); }, kWaitMs))
        << client.LogLinesWith({"InfoPublic", "Browser", "CreateView", "UpdateToUrl"});
    EXPECT_NE(sent("InitBrowserInfo", "defaultUrl").find(page), std::string::npos) << sent("InitBrowserInfo", "defaultUrl");
    EXPECT_NE(sent("UpdateToUrl", "url").find(page), std::string::npos) << sent("UpdateToUrl", "url");
}

}  // namespace
