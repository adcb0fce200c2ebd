// The head and the contacts tab end to end: the Kestrix program signed in as alice on the test's own X
// server against the test company server, with a notification area of the test's (TrayHost): once her own
// presence is back, the head shows her picture, her name and the online mark; the contacts tab shows her
// three companies with their pictures, the main one open with its entries, and her personal entries; its
// organisation entry shows the company's department tree; a department's members come a page of 100 at a
// time as the list is scrolled to its end; her groups list room0001; her subscriptions' add button opens the
// public-account search, which lists "canteen" (a double click opens its card, with the account's own page
// from the server over HTTPS in it); Away chosen in the head's presence
// menu turns the head's mark and the tray icon to away (pictures against the references). With more programs on
// the screen: bob's visitor search, and alice and carol becoming friends (below).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/View/Main/FriendsOnScreen.h"
#include "tests/View/Main/MainOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/TrayHost.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr POINT kOnlineDot{188, 64};  // the presence mark of the head, in the main window
constexpr POINT kPresence{206, 64};   // the presence text beside it, which opens the presence menu
constexpr POINT kCompanyHead{32, 167};  // the main company's picture on the contacts tab
constexpr POINT kAwayItem{60, 80};     // "away" in the presence menu
constexpr int kAddButtonFromRight = 25;  // a contact view's add button, from the main window's right edge
constexpr POINT kCanteenItem{72, 115};  // the first account of the public-account search
constexpr const char* kSubscribeSearchRole = "SysSearchSubscribeWindowLayout";
constexpr const char* kCardRole = "InfoWindowLayout";
constexpr POINT kMyFriends{115, 473};      // "my friends" among the personal entries of the contacts tab
constexpr POINT kRequestsEntry{90, 211};   // the friends' view's first entry, the requests
constexpr POINT kSubscriptions{115, 485};  // "subscriptions" among the personal entries, the list scrolled to its end
constexpr POINT kHelpdesk{150, 271};       // the helpdesk among them
using kxtest::FriendsOnScreen;
constexpr const char* kFriendsRole = FriendsOnScreen::kRole;
constexpr RECT kFirstRequestTime{70, 64, 430, 84};  // the time of the first request, which changes from run to run
constexpr const char* kVisitorSearchRole = "TechnicalSupportWindowLayout";
constexpr const char* kPopupTitle = "\xE6\x96\xB0\xE6\xB6\x88\xE6\x81\xAF";  // "新消息"

class ContactsRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    // The window as the screen shows it (the page's own window inside it is drawn there); its top `rows`
    // only when given.
    static SOUI::IBitmap* Shot(kxtest::ClientOnScreen& program, Window w, int rows) {
        const POINT at = program.Origin(w);
        return program.ScreenPicture(at.x, at.y, program.Width(w), rows ? rows : program.Height(w));
    }
    // That against its reference, taken again until it matches: the page draws a step's change a while
    // later under load (the wheel's scrolling too), and its overlay scrollbar shows for a moment after the
    // list changed or scrolled (its references hold none); a page may take long to load on a busy machine.
    // What changes from run to run (`blank`) is blanked.
    static ::testing::AssertionResult Looks(kxtest::ClientOnScreen& program, Window w, const std::string& reference, int rows = 0,
                                            RECT blank = RECT{}) {
        return souitest::ComesToMatchReference(
            [&] { return souitest::Blank(Shot(program, w, rows), blank); }, "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return program.WaitUntil(done, ms); }, kWaitMs);
    }
    ::testing::AssertionResult Looks(Window w, const std::string& reference, int rows = 0) {
        return Looks(client, w, reference, rows);
    }
    // Back from an entry of the contacts panel, once the panel shows as `reference` again: a click on one of
    // its rows before it is laid out again lands on another row (a busy machine opened the wrong company).
    ::testing::AssertionResult BackTo(Window main, const std::string& reference) {
        const POINT at = client.Origin(main);
        client.Click(main, 22, 170);
        client.MoveTo(at.x + 100, at.y + 16);  // over the title bar: no row under the pointer
        return Looks(main, reference);
    }
    // Whether the main company's picture (the built-in one: blue-violet) shows in the panel's first row.
    bool CompanyPictured(Window main) {
        const POINT at = client.Origin(main);
        SOUI::SAutoRefPtr<SOUI::IBitmap> head;
        head.Attach(client.ScreenPicture(at.x + kCompanyHead.x, at.y + kCompanyHead.y, 1, 1));
        const std::uint32_t p = head ? head->Pixels()[0] : 0;
        return (p & 0xFF) > 180 && ((p >> 16) & 0xFF) < 150;
    }
    // Back from an entry, once the panel shows its top again (the main company's picture in its first row)
    // and holds still: for a panel whose picture depends on what came meanwhile.
    bool BackToTop(Window main) {
        const POINT at = client.Origin(main);
        client.Click(main, 22, 170);
        client.MoveTo(at.x + 100, at.y + 16);
        const bool top = client.WaitUntil([&] { return CompanyPictured(main); }, kWaitMs);
        SOUI::SAutoRefPtr<SOUI::IBitmap> settled;
        settled.Attach(client.SteadyPicture(main));
        return top;
    }
    // Opens the contacts tab (the third of the four at the bottom), clicked again while its icon is not the
    // blue one and the first tab's is: a click before the page took clicks goes astray. The login window,
    // which may still lie over the main window a moment, has gone first.
    static ::testing::AssertionResult OpenContacts(kxtest::ClientOnScreen& program, Window main) {
        const auto blueIcon = [&](int eighths) {
            const POINT at = program.Origin(main);
            SOUI::SAutoRefPtr<SOUI::IBitmap> icon;
            icon.Attach(program.ScreenPicture(at.x + program.Width(main) * eighths / 8 - 10, at.y + program.Height(main) - 47, 20, 20));
            int blue = 0;
            for (int i = 0; icon && i < icon->Width() * icon->Height(); ++i) {
                const std::uint32_t p = icon->Pixels()[i];
                blue += (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 150;
            }
            return blue > 20;
        };
        const auto shown = [&] { return blueIcon(5) && !blueIcon(1); };
        if (!program.WaitUntil([&] { return program.FindWindow(kxtest::ClientOnScreen::kLoginTitle) == 0; }, kWaitMs))
            return ::testing::AssertionFailure() << "the login window stays";
        program.Raise(main);
        if (program.WaitUntil([&] {
                if (shown()) return true;
                program.Click(main, program.Width(main) * 5 / 8, program.Height(main) - 25);
                return program.WaitUntil(shown, 3000);
            }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the contacts tab did not open";
    }
    // Another program of the test company's on the screen, signed in as `user`; its main window, raised.
    // It tells no conflict of the global hot keys a program before it holds.
    static Window SignInAnother(kxtest::ClientOnScreen& program, kxtest::TestServer& server, const std::string& user) {
        std::string error;
        if (!program.Prepare(true, &error, &server)) return 0;
        std::filesystem::create_directories(program.Accounts() / (user + "#localhost"));
        std::ofstream(program.Accounts() / (user + "#localhost") / "config.ini") << "[HotKey]\r\nConflictTip=0\r\n";
        if (!program.Start()) return 0;
        const Window main = program.SignIn(user, user + "-secret", kWaitMs);
        if (!main) return 0;
        program.Raise(main);
        // the head is drawn a second after the own presence came back
        program.WaitUntil([&] { return program.LogCount("set tray icon to online.") > 0; }, kWaitMs);
        return main;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(ContactsRoadScreenTest, TheHeadShowsAlicesPresenceAndTheContactsTabHerCompanies) {
    kxtest::TrayHost tray(screen.Name());
    ASSERT_TRUE(tray.Ok());
    ASSERT_TRUE(client.Start());
    Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    // the window's title is her name, as the desktop lists it
    EXPECT_TRUE(client.WaitUntil([&] { return client.Title(main) == "Alice Liddell"; }, kWaitMs)) << client.Title(main);
    // the head is drawn a second after her own presence came back
    ASSERT_TRUE(client.WaitUntil([&] { return client.Log().find("set tray icon to online.") != std::string::npos; }, kWaitMs))
        << client.LogTail();
    ASSERT_GT(client.Width(main), 0);
    // the mark beside her name turns green (the head follows the presence a second after the last change)
    const POINT at = client.Origin(main);
    const auto green = [&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> dot;
        dot.Attach(client.ScreenPicture(at.x + kOnlineDot.x, at.y + kOnlineDot.y, 1, 1));
        const std::uint32_t p = dot ? dot->Pixels()[0] : 0;
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        return g > 150 && r < 120 && b < 150;
    };
    EXPECT_TRUE(client.WaitUntil(green, kWaitMs)) << "the head does not show her online";
    // her picture from the server (one red colour) in place of the default one
    const auto red = [&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> face;
        face.Attach(client.ScreenPicture(at.x + 36, at.y + 72, 1, 1));
        const std::uint32_t p = face ? face->Pixels()[0] : 0;
        return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80;
    };
    EXPECT_TRUE(client.WaitUntil(red, kWaitMs)) << "the head does not show her picture";
    EXPECT_TRUE(Looks(main, "head-road", 100)) << "her name and the online mark";

    // the contacts tab (the third of the four at the bottom): her three companies, the main one open
    client.Click(main, client.Width(main) * 5 / 8, client.Height(main) - 25);
    client.MoveTo(at.x + client.Width(main) + 40, at.y + 40);  // no tab's tip over the picture
    EXPECT_TRUE(Looks(main, "contacts-road-panel"));

    // the company's picture (the built-in one: blue-violet), not an empty square
    EXPECT_TRUE(CompanyPictured(main)) << "no company picture";

    // the main company's organisation entry: its department tree and the first department's members
    client.Click(main, 115, 225);
    client.MoveTo(at.x + client.Width(main) + 40, at.y + 40);
    EXPECT_TRUE(Looks(main, "contacts-road-org"));

    // the third company (its members are those of the departments below too): the first department's
    // members come in pages of 100
    ASSERT_TRUE(BackTo(main, "contacts-road-panel"));
    client.Click(main, 115, 409);
    const int firstPages = client.LogCount("org members: page 1 of ");
    client.Click(main, 115, 453);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("org members: page 1 of ") > firstPages; }, kWaitMs))
        << client.LogTail();
    // a click on its second top department (that branch folds): its first page
    client.Click(main, 60, 361);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("org members: page 1 of ") > firstPages + 1; }, kWaitMs))
        << client.LogTail();
    const std::string log = client.Log();
    const std::size_t from = log.rfind("org members: page 1 of ");
    const std::string line = log.substr(from, log.find('\n', from) - from);
    EXPECT_GE(std::atoi(line.c_str() + std::strlen("org members: page 1 of ")), 3) << line;
    EXPECT_NE(line.find("shown (100)"), std::string::npos) << line;
    // scrolled to the end of the list, the next page comes, and again
    for (int page = 2; page <= 3; ++page) {
        const std::string next = "org members: page " + std::to_string(page) + " of ";
        EXPECT_TRUE(client.WaitUntil([&] {
            client.Wheel(main, 160, 400, 10, false);
            return client.Log().find(next) != std::string::npos;
        }, kWaitMs)) << next << client.LogTail();
    }
    EXPECT_EQ(client.Log().find("org members: page 4 of "), std::string::npos) << "a page only at the list's end";
    // member rows with their pictures in the list (where the wheel left it differs from run to run, and so
    // do the names still unknown then: no reference picture)
    // (the pictures arrive after the rows: under load a while after)
    {
        int pictured = 0;
        client.WaitUntil([&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> column;
            column.Attach(client.ScreenPicture(at.x + 36, at.y + 190, 1, 390));
            pictured = 0;
            for (int y = 0; column && y < column->Height(); ++y) {
                const std::uint32_t p = column->Pixels()[y];
                if (((p >> 16) & 0xFF) < 200 || ((p >> 8) & 0xFF) < 200 || (p & 0xFF) < 200) ++pictured;
            }
            return pictured > 150;
        }, kWaitMs);
        EXPECT_GT(pictured, 150) << "no member rows with pictures";
    }

    // back to the contacts tab; her groups: room0001 among them
    client.Click(main, 22, 170);
    // wheel steps that come while the page lays the list out again are lost: they go again while the list
    // does not show its end (where they move nothing)
    ::testing::AssertionResult personal = ::testing::AssertionFailure();
    client.WaitUntil([&] {
        client.Wheel(main, 160, 400, 20, false);
        client.MoveTo(at.x + 100, at.y + 16);  // over the title bar: no row under the pointer
        return static_cast<bool>(personal = Looks(main, "contacts-road-personal"));
    }, kWaitMs);
    EXPECT_TRUE(personal) << "the companies open, her personal entries below them";
    client.Click(main, 115, 429);
    client.MoveTo(at.x + 100, at.y + 16);
    EXPECT_TRUE(Looks(main, "contacts-road-groups")) << "her frequent groups: none in the test company";
    // the main company's groups: room0001 ("Kestrix 全员群") among them
    ASSERT_TRUE(BackToTop(main));
    client.Click(main, 115, 257);
    client.MoveTo(at.x + 100, at.y + 16);
    EXPECT_TRUE(Looks(main, "contacts-road-company-groups"));

    // her subscriptions (the last personal entry): its add button opens the public-account search, which
    // lists "canteen", the account open to her; a double click on it opens its card
    client.Click(main, 22, 170);
    client.WaitUntil([&] {
        client.Wheel(main, 160, 400, 20, false);
        client.MoveTo(at.x + 100, at.y + 16);
        return static_cast<bool>(Looks(main, "contacts-road-personal"));
    }, kWaitMs);
    client.Click(main, 115, 485);
    client.Click(main, client.Width(main) - kAddButtonFromRight, 170);
    Window search = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (search = client.FindWindowOfRole(kSubscribeSearchRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"SearchSubscribe", "searchPublicAccount"});
    client.MoveTo(at.x + client.Width(main) + 40, at.y + 40);
    EXPECT_TRUE(Looks(search, "contacts-road-subscribe-search"));
    client.DoubleClick(search, kCanteenItem.x, kCanteenItem.y);
    Window card = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (card = client.FindWindowOfRole(kCardRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"SearchSubscribe", "InfoPresenter"});
    // the account's own page in the card, from the company server over HTTPS (asked only once the
    // server's certificate was taken): its followers and department
    EXPECT_TRUE(client.WaitUntil([&] { return server.ClientPageRequestsFor("vcard", "canteen@") > 0; }, kWaitMs))
        << client.LogLinesWith({"InfoPresenter", "certificate"});
    client.MoveTo(at.x + client.Width(main) + 40, at.y + 40);
    EXPECT_TRUE(Looks(card, "contacts-road-canteen-card"));
    client.Click(card, 437, 20);  // the card's close button
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCardRole) == 0; }, kWaitMs));
    client.Click(search, client.Width(search) - 22, 20);  // the search window's close button
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kSubscribeSearchRole) == 0; }, kWaitMs));

    // bob's archived message makes the tray icon blink: ignored in the popup, the icon shows her presence
    ASSERT_EQ(tray.Icons(), 1);
    const int online = client.LogCount("set tray icon to online.");
    client.MoveTo(tray.FirstIconCentreX(), tray.FirstIconCentreY());
    Window popup = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (popup = client.FindWindow(kPopupTitle)) != 0; }, kWaitMs)) << "no popup";
    const POINT corner = client.Origin(popup);
    client.ClickAt(corner.x + 36, corner.y + client.Height(popup) - 17);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("set tray icon to online.") > online; }, kWaitMs))
        << client.LogTail();

    // Away from the head's presence menu: the head's mark and the tray icon turn to away
    SOUI::SAutoRefPtr<SOUI::IBitmap> onlineIcon;
    onlineIcon.Attach(client.ScreenPicture(tray.FirstIconCentreX() - 8, tray.FirstIconCentreY() - 8, 16, 16));
    client.Click(main, kPresence.x, kPresence.y, false);
    Window menu = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        return (menu = client.FindWindowIf([&](Window w) {
                    return w != main && client.Title(w) != kxtest::ClientOnScreen::kLoginTitle; })) != 0;
    }, kWaitMs)) << "no presence menu";
    EXPECT_TRUE(Looks(menu, "contacts-road-presence-menu"));
    client.Click(menu, kAwayItem.x, kAwayItem.y, false);
    EXPECT_TRUE(client.WaitUntil([&] { return client.Log().find("set tray icon to away.") != std::string::npos; }, kWaitMs))
        << client.LogTail();
    const auto amber = [&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> dot;
        dot.Attach(client.ScreenPicture(at.x + kOnlineDot.x, at.y + kOnlineDot.y, 1, 1));
        const std::uint32_t p = dot ? dot->Pixels()[0] : 0;
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        return r > 200 && g > 100 && g < 190 && b < 80;
    };
    EXPECT_TRUE(client.WaitUntil(amber, kWaitMs)) << "the head does not show her away";
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> icon;
        icon.Attach(client.ScreenPicture(tray.FirstIconCentreX() - 8, tray.FirstIconCentreY() - 8, 16, 16));
        return !kxtest::ClientOnScreen::Same(icon, onlineIcon);
    }, kWaitMs)) << "the tray icon stays online";
    client.MoveTo(at.x + client.Width(main) + 40, at.y + 40);
    EXPECT_TRUE(Looks(main, "head-road-away", 100));
}

// More programs on the screen. Bob, the helpdesk's agent (and its administrator), opens the visitor search
// from the account's menu among his subscriptions; the page's visitor asks for a dialog, which opens his
// chat window. Then alice's friends manager (the add button of her friends) finds carol by her
// account, shows her, and asks her once alice presses add; carol's manager (her add menu) lists the
// request, which she accepts: both are friends at the server, her list marks it accepted and alice's
// friends list holds her. Pictures against the references.
TEST_F(ContactsRoadScreenTest, BobsVisitorSearchAndAliceAndCarolBecomeFriends) {
    {
        kxtest::ClientOnScreen bob;
        const Window main = SignInAnother(bob, server, "bob");
        ASSERT_NE(main, 0u) << bob.LogTail();
        const POINT at = bob.Origin(main);
        ASSERT_TRUE(OpenContacts(bob, main));
        // his applications' list has come, and with it the applications tab's red point (a new notice)
        ASSERT_TRUE(bob.WaitUntil([&] { return bob.LogCount("OnAllAppUpdate") > 0; }, kWaitMs)) << bob.LogTail();
        ::testing::AssertionResult personal = ::testing::AssertionFailure();
        bob.WaitUntil([&] {
            bob.Wheel(main, 160, 400, 20, false);
            bob.MoveTo(at.x + 100, at.y + 16);
            return static_cast<bool>(personal = Looks(bob, main, "contacts-road-bob-personal"));
        }, kWaitMs);
        EXPECT_TRUE(personal);
        bob.Click(main, kSubscriptions.x, kSubscriptions.y);
        bob.MoveTo(at.x + bob.Width(main) + 40, at.y + 40);
        EXPECT_TRUE(Looks(bob, main, "contacts-road-bob-subscriptions"));
        bob.RightClick(main, kHelpdesk.x, kHelpdesk.y);
        Window menu = 0;
        ASSERT_TRUE(bob.WaitUntil([&] {
            return (menu = bob.FindWindowIf([&](Window w) { return w != main; })) != 0;
        }, kWaitMs)) << "no account menu";
        EXPECT_TRUE(Looks(bob, menu, "contacts-road-account-menu"));
        for (int i = 0; i < 3; ++i) bob.Press(XK_Down);  // open, profile, the visitor search
        bob.Press(XK_Return);
        Window search = 0;
        ASSERT_TRUE(bob.WaitUntil([&] { return (search = bob.FindWindowOfRole(kVisitorSearchRole)) != 0; }, kWaitMs))
            << bob.LogLinesWith({"CustomerService", "supportSearch"});
        ASSERT_TRUE(bob.WaitUntil([&] { return server.ClientPageRequests().size() > 0; }, kWaitMs))
            << bob.LogLinesWith({"CustomerService", "supportSearch"});
        EXPECT_TRUE(Looks(bob, search, "contacts-road-visitor-search"));
        // the page's visitor (its one button, reached by the keyboard) asks for the dialog
        bob.Click(search, bob.Width(search) / 2, bob.Height(search) - 40);
        bob.Press(XK_Tab);
        bob.Press(XK_Return);
        ASSERT_TRUE(bob.WaitUntil([&] { return bob.ChatWindow() != 0; }, kWaitMs)) << bob.LogTail();
        EXPECT_GT(bob.LogCount("visitor1@xqvisitor.localhost"), 0) << bob.LogTail();
    }

    kxtest::ClientOnScreen carol;
    ASSERT_TRUE(client.Start());
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("set tray icon to online.") > 0; }, kWaitMs)) << client.LogTail();
    const Window carolsMain = SignInAnother(carol, server, "carol");
    ASSERT_NE(carolsMain, 0u) << carol.LogTail();

    // alice: her friends, their add button: the manager's search
    client.Raise(main);
    ASSERT_TRUE(OpenContacts(client, main));
    client.MoveTo(client.Origin(main).x + 100, client.Origin(main).y + 16);  // no tab's tip
    // the panel drawn: the entry's red picture there
    const auto friendsEntry = [&] {
        client.Raise(main);  // carol's main window, shown late under load, may lie over alice's
        SOUI::SAutoRefPtr<SOUI::IBitmap> dot;
        dot.Attach(client.ScreenPicture(client.Origin(main).x + 32, client.Origin(main).y + kMyFriends.y, 1, 1));
        const std::uint32_t p = dot ? dot->Pixels()[0] : 0;
        return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 120;
    };
    // the contacts tab opened again while the entries do not show: under load the main window was seen back
    // on its messages tab after the contacts tab had opened
    ASSERT_TRUE(client.WaitUntil([&] {
        if (friendsEntry()) return true;
        OpenContacts(client, main);
        return client.WaitUntil(friendsEntry, 3000);
    }, kWaitMs)) << "no personal entries";
    client.Click(main, kMyFriends.x, kMyFriends.y);
    ASSERT_TRUE(client.WaitUntil([&] { return !friendsEntry(); }, kWaitMs)) << "the friends' view did not open";
    // the add button again while no manager shows (a click before the friends' view was drawn goes astray)
    Window friends = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        client.Click(main, client.Width(main) - kAddButtonFromRight, 170);
        return client.WaitUntil([&] { return (friends = client.FindWindowOfRole(kFriendsRole)) != 0; }, 5000);
    }, kWaitMs)) << client.LogLinesWith({"FriendMgr"});
    client.Raise(friends);
    SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
    shown.Attach(client.SteadyPicture(friends));
    client.Click(friends, FriendsOnScreen::kSearch.x, FriendsOnScreen::kSearch.y);
    client.Type("carol");
    client.Click(friends, FriendsOnScreen::kSearchButton.x, FriendsOnScreen::kSearchButton.y);
    EXPECT_TRUE(Looks(client, friends, "friends-road-found"));
    EXPECT_EQ(server.Friends().RequestState("alice@localhost", "carol@localhost"), "") << "asked before add was pressed";
    client.Click(friends, FriendsOnScreen::kAdd.x, FriendsOnScreen::kAdd.y);
    ASSERT_TRUE(client.WaitUntil([&] { return server.Friends().RequestState("alice@localhost", "carol@localhost") == "applying"; },
                                 kWaitMs)) << client.LogLinesWith({"FriendMgr", "Friend"});
    EXPECT_TRUE(Looks(client, friends, "friends-road-asked"));

    // carol: her friends' first entry, the requests ("验证消息"), lists the request; she accepts it
    carol.Raise(carolsMain);
    ASSERT_TRUE(OpenContacts(carol, carolsMain));
    Window requests = 0;
    // "my friends" found by its red picture (its place depends on how many companies she has), then the
    // requests entry of the friends' view
    const auto redAt = [&](int y) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> dot;
        dot.Attach(carol.ScreenPicture(carol.Origin(carolsMain).x + 32, carol.Origin(carolsMain).y + y, 1, 1));
        const std::uint32_t p = dot ? dot->Pixels()[0] : 0;
        return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 120;
    };
    ASSERT_TRUE(carol.WaitUntil([&] {
        carol.Raise(carolsMain);
        int friendsY = 0;
        for (int y = 150; y < carol.Height(carolsMain) - 80 && !friendsY; y += 4)
            if (redAt(y)) friendsY = y + 16;
        if (!friendsY) {
            OpenContacts(carol, carolsMain);
            return false;
        }
        carol.Click(carolsMain, kMyFriends.x, friendsY);
        // the friends' view in place of the entries: the red picture gone
        carol.WaitUntil([&] { return !redAt(friendsY); }, 5000);
        carol.DoubleClick(carolsMain, kRequestsEntry.x, kRequestsEntry.y);
        return carol.WaitUntil([&] { return (requests = carol.FindWindowOfRole(kFriendsRole)) != 0; }, 5000);
    }, kWaitMs)) << carol.LogLinesWith({"FriendMgr"});
    carol.Raise(requests);
    EXPECT_TRUE(Looks(carol, requests, "friends-road-request", 0, kFirstRequestTime));
    // (again while not accepted: the first click on the window may only make it the active one)
    ASSERT_TRUE(carol.WaitUntil([&] {
        carol.Click(requests, FriendsOnScreen::kFirstAccept.x, FriendsOnScreen::kFirstAccept.y);
        return carol.WaitUntil([&] { return server.Friends().FriendsOf("carol@localhost").count("alice@localhost") > 0; }, 3000);
    }, kWaitMs)) << carol.LogLinesWith({"FriendMgr", "Friend", "friend", "accept"});
    EXPECT_EQ(server.Friends().FriendsOf("alice@localhost").count("carol@localhost"), 1u);
    carol.MoveTo(carol.Origin(requests).x + carol.Width(requests) + 40, carol.Origin(requests).y + 40);
    EXPECT_TRUE(Looks(carol, requests, "friends-road-accepted", 0, kFirstRequestTime));
    // her friends list holds carol
    client.Raise(main);
    client.MoveTo(client.Origin(main).x + client.Width(main) + 40, client.Origin(main).y + 40);
    EXPECT_TRUE(Looks(client, main, "friends-road-alice-friends"));
}

}  // namespace
