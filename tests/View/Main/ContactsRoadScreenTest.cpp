// The head and the contacts tab end to end: the Kestrix program signed in as alice on the test's own X
// server against the test company server, with a notification area of the test's (TrayHost): once her own
// presence is back, the head shows her picture, her name and the online mark; the contacts tab shows her
// three companies, the main one open with its entries, and her personal entries; its organisation entry
// shows the company's department tree (pictures against the references).
#include <gtest/gtest.h>

#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/TrayHost.h"

namespace {

constexpr int kWaitMs = 60000;
constexpr POINT kOnlineDot{188, 64};  // the presence mark of the head, in the main window

class ContactsRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    // The window's steady picture, compared with its reference.
    // The window as the screen shows it (the page's own window inside it is drawn there), once two pictures
    // 300 ms apart are alike.
    SOUI::IBitmap* Steady(Window w, int rows) {
        const POINT at = client.Origin(w);
        const int width = Width(w), height = rows ? rows : Height(w);
        SOUI::SAutoRefPtr<SOUI::IBitmap> last;
        for (int i = 0; i < 40; ++i) {
            client.WaitUntil([] { return false; }, 300);
            SOUI::IBitmap* now = client.ScreenPicture(at.x, at.y, width, height);
            if (kxtest::ClientOnScreen::Same(now, last.get())) return now;
            last.Attach(now);
        }
        if (last) last->AddRef();
        return last.get();
    }
    // Its top `rows` only when given.
    ::testing::AssertionResult Looks(Window w, const std::string& reference, int rows = 0) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Steady(w, rows));
        return souitest::MatchesReference(shot, "View/references/" + reference);
    }
    int Width(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        return p ? p->Width() : 0;
    }
    int Height(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        return p ? p->Height() : 0;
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
    // the head is drawn a second after her own presence came back
    ASSERT_TRUE(client.WaitUntil([&] { return client.Log().find("set tray icon to online.") != std::string::npos; }, kWaitMs))
        << client.LogTail();
    ASSERT_GT(Width(main), 0);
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
    client.Click(main, Width(main) * 5 / 8, Height(main) - 25);
    client.MoveTo(at.x + Width(main) + 40, at.y + 40);  // no tab's tip over the picture
    EXPECT_TRUE(Looks(main, "contacts-road-panel"));

    // the main company's organisation entry: its department tree and the first department's members
    client.Click(main, 115, 225);
    client.MoveTo(at.x + Width(main) + 40, at.y + 40);
    EXPECT_TRUE(Looks(main, "contacts-road-org"));
}

}  // namespace
