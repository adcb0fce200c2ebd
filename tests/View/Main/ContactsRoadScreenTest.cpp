// The head and the contacts tab end to end: the Kestrix program signed in as alice on the test's own X
// server against the test company server, with a notification area of the test's (TrayHost): once her own
// presence is back, the head shows her picture, her name and the online mark; the contacts tab shows her
// three companies with their pictures, the main one open with its entries, and her personal entries; its
// organisation entry shows the company's department tree; a department's members come a page of 100 at a
// time as the list is scrolled to its end; her groups list room0001; her subscriptions' add button opens the
// public-account search, which lists "canteen" (a double click opens its card); Away chosen in the head's presence
// menu turns the head's mark and the tray icon to away (pictures against the references).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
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
    SOUI::IBitmap* Shot(Window w, int rows) {
        const POINT at = client.Origin(w);
        return client.ScreenPicture(at.x, at.y, client.Width(w), rows ? rows : client.Height(w));
    }
    // That against its reference, taken again until it matches: the page draws a step's change a while
    // later under load (the wheel's scrolling too), and its overlay scrollbar shows for a moment after the
    // list changed or scrolled (its references hold none).
    ::testing::AssertionResult Looks(Window w, const std::string& reference, int rows = 0) {
        return souitest::ComesToMatchReference(
            [&] { return Shot(w, rows); }, "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); },
            10000 * win32::kTestWaitScale);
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
    {
        SOUI::SAutoRefPtr<SOUI::IBitmap> head;
        head.Attach(client.ScreenPicture(at.x + kCompanyHead.x, at.y + kCompanyHead.y, 1, 1));
        const std::uint32_t p = head ? head->Pixels()[0] : 0;
        EXPECT_TRUE(((p & 0xFF) > 180 && ((p >> 16) & 0xFF) < 150)) << std::hex << p << ": no company picture";
    }

    // the main company's organisation entry: its department tree and the first department's members
    client.Click(main, 115, 225);
    client.MoveTo(at.x + client.Width(main) + 40, at.y + 40);
    EXPECT_TRUE(Looks(main, "contacts-road-org"));

    // the third company (its members are those of the departments below too): the first department's
    // members come in pages of 100
    client.Click(main, 22, 170);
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
    client.Click(main, 22, 170);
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

}  // namespace
