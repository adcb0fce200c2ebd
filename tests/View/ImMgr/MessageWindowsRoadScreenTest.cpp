// The message manager end to end: the Kestrix program signed in as alice on the test's own X server, the
// test company server's archive holding 300 messages between alice and bob, 100 on each of the last three
// days. From bob's chat window (moved to the screen's left edge, as the history panel widens it) the
// panel's search button opens the manager on today's last page; "lunch" typed in its box and Enter list
// today's four messages about lunch beside the day; the first of them located shows the day's page that
// holds it; a range from the calendar, from the day before yesterday, shows its first page (each against
// its reference picture), and is exported to a file typed into the save dialog. The menu of
// alice's last message in the chat window opens the multi-selection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include "base/Base64.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr int kMessages = 300;
constexpr const char* kManagerRole = "ImMgrViewWindowLayout";
// The manager's tool bar: its search box and button.
constexpr int kToolbarY = 61, kSearchX = 440, kToolbarBottom = 88;
// The first found message's "查看当天消息" (locate).
constexpr int kLocateX = 707, kFirstFoundY = 144;
// The range's start, and its calendar: the month's title row with its "‹", the first week's Sunday and
// the cells' size.
constexpr int kExportX = 636;
constexpr int kStartDateX = 70, kCalendarTitleY = 114, kPreviousMonthX = 52;
constexpr int kFirstDayX = 52, kFirstDayY = 175, kDayWidth = 33, kDayHeight = 32;
// In the chat window (at the screen's corner): alice's last bubble, and its menu's "多选" below that point.
constexpr int kMenuAtX = 673, kMenuAtY = 338, kMultiSelectEntryY = 134;

class MessageWindowsRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        // today's messages lie between 00:01 and 00:34 and a search of today reaches up to now: the test and
        // the program both run in a zone where it is about noon
        const char* zone = std::getenv("TZ");
        m_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
        const std::string noon = NoonZone();
        ::setenv("TZ", noon.c_str(), 1);
        ::tzset();
        client.environment.push_back("TZ=" + noon);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    void TearDown() override {
        if (m_zone) ::setenv("TZ", m_zone->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A POSIX zone whose local time is now between 11:30 and 12:30.
    static std::string NoonZone() {
        std::tm utc{};
        const std::time_t now = std::time(nullptr);
        gmtime_r(&now, &utc);
        const int ahead = ((12 - utc.tm_hour + (utc.tm_min >= 30 ? -1 : 0)) % 24 + 36) % 24 - 12;  // -12 … 11 hours
        // POSIX writes the offset west of UTC: "KX-5" is five hours ahead
        return "KX" + std::to_string(-ahead);
    }
    // `count` messages between alice and bob in the server's archive, a third on each of the last three
    // days, from a minute past midnight 20 s apart (times of day that do not depend on when the test
    // runs, for the pictures). Every 25th is about lunch.
    void ArchiveMessages(int count) {
        const std::time_t now = std::time(nullptr);
        std::tm midnight{};
        localtime_r(&now, &midnight);
        midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
        const long long today = static_cast<long long>(std::mktime(&midnight)) * 1000LL;
        const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
        const std::string bob = std::string("bob@") + kxtest::TestServer::kDomain;
        const int perDay = count / 3;
        for (int i = 0; i < count; ++i) {
            const bool fromBob = i % 2 == 0;
            const std::string& from = fromBob ? bob : alice;
            const std::string& to = fromBob ? alice : bob;
            const std::string id = "road-" + std::to_string(i);
            const std::string text = i % 25 == 0 ? "lunch at noon " + std::to_string(i) : "note " + std::to_string(i);
            const int daysBefore = 2 - i / perDay;
            const long long stamp = today - daysBefore * 86400000LL + 60000LL + (i % perDay) * 20000LL;
            server.Messages().AddArchive(from, to,
                                         "<message type='chat' id='" + id + "' from='" + from + "/kx' to='" + to +
                                             "/kx'><body>" + text + "</body></message>",
                                         stamp);
        }
    }
    int Taken() {
        const std::string log = client.Log();
        const std::string key = "Insert Msgs To Conversation : count = ";
        int total = 0;
        for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            total += std::atoi(log.c_str() + at + key.size());
        return total;
    }
    void OpenBob() {
        const std::string json = R"({"command":"openSession","data":{"id":"bob","type":"user"}})";
        std::string output;
        EXPECT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(json), kWaitMs, &output), 0) << output;
    }
    Window Wait(const char* role) {
        Window w = 0;
        client.WaitUntil([&] { return (w = client.FindWindowOfRole(role)) != 0; }, kWaitMs);
        return w;
    }
    // The window to the screen's left edge: the history panel widens it by its own width, which would
    // take it past the screen's right edge.
    void MoveToLeft(Window w) {
        Display* x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        XMoveWindow(x, w, 0, 0);
        XSync(x, False);
        XCloseDisplay(x);
        client.WaitUntil([&] { return client.Origin(w).x == 0; }, kWaitMs);
    }
    // The manager's picture below its tool bar (whose range shows the date of the run), once it holds still
    // for a second, comes to match the reference.
    ::testing::AssertionResult Shows(Window manager, const std::string& reference) {
        const auto below = [&] {
            const POINT at = client.Origin(manager);
            return client.ScreenPicture(at.x, at.y + kToolbarBottom, client.Width(manager), client.Height(manager) - kToolbarBottom);
        };
        return souitest::ComesToMatchReference(
            [&]() -> SOUI::IBitmap* {
                SOUI::SAutoRefPtr<SOUI::IBitmap> first;
                first.Attach(below());
                client.WaitUntil([] { return false; }, 1000);
                SOUI::IBitmap* second = below();
                if (first && second && kxtest::ClientOnScreen::Same(first, second)) return second;
                if (second) second->Release();
                return nullptr;
            },
            "View/references/" + reference, [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); },
            kWaitMs);
    }

    std::optional<std::string> m_zone;  // the test process's own, put back at the end
    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(MessageWindowsRoadScreenTest, TheManagerOpensOnTodayAndSearchesAndTheMessageMenuOpensTheMultiSelection) {
    ArchiveMessages(kMessages);
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return Taken() >= kMessages; }, kWaitMs)) << Taken() << " of " << kMessages << " messages taken";

    OpenBob();
    const Window chat = Wait(kxtest::ClientOnScreen::kChatRole);
    ASSERT_NE(chat, 0u) << client.LogTail();
    client.Raise(chat);
    MoveToLeft(chat);
    const int width = client.Width(chat), height = client.Height(chat);
    // the history check box on the view's bar opens the panel
    client.Click(chat, width - 190, 28);
    ASSERT_TRUE(client.WaitUntil([&] { return client.Width(chat) > width; }, kWaitMs)) << client.LogTail();
    // the panel widened the window: its search button, second in the panel's bottom bar
    client.Click(chat, client.Width(chat) - 307, height - 21, false);
    const Window manager = Wait(kManagerRole);
    ASSERT_NE(manager, 0u) << client.LogTail();
    client.Raise(manager);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("page of ") > 0; }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(Shows(manager, "immgr-road-today"));

    // a search typed in its box: today's messages about lunch
    client.Click(manager, kSearchX, kToolbarY);
    client.Type("lunch");
    client.Press(XK_Return);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("messages found") > 0; }, kWaitMs)) << client.LogTail();
    EXPECT_EQ(client.LogCount("4 messages found"), 1) << client.LogTail();
    EXPECT_TRUE(Shows(manager, "immgr-road-search"));

    // the first found message located: today's page that holds it (the second), the message marked
    client.Click(manager, kLocateX, kFirstFoundY);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("page of 1 messages shown") == 1; }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(Shows(manager, "immgr-road-located"));

    // a range from the calendar: the start's calendar (on today's month), the day before yesterday chosen
    // (the month before first when it lies there); the range's first page, today's newest 99 of 300
    {
        const std::time_t now = std::time(nullptr);
        std::tm day{};
        localtime_r(&now, &day);
        const int month = day.tm_mon;
        day.tm_mday -= 2;
        day.tm_hour = 12;
        std::mktime(&day);
        std::tm first = day;
        first.tm_mday = 1;
        std::mktime(&first);
        client.Click(manager, kStartDateX, kToolbarY);
        if (day.tm_mon != month) client.Click(manager, kPreviousMonthX, kCalendarTitleY);
        const int cell = first.tm_wday + day.tm_mday - 1;
        client.Click(manager, kFirstDayX + kDayWidth * (cell % 7), kFirstDayY + kDayHeight * (cell / 7));
    }
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("page of 99 messages shown") == 2; }, kWaitMs)) << client.LogTail();
    // (the pointer to the title bar: the message under it, which depends on the date, would be marked)
    client.MoveTo(client.Origin(manager).x + 400, client.Origin(manager).y + 20);
    EXPECT_TRUE(Shows(manager, "immgr-road-range"));

    // the range exported to a file chosen in the save dialog (its path typed): the range's texts written
    {
        const std::string exported = dir.path() + "/exported.html";
        client.Click(manager, kExportX, kToolbarY, false);
        // the chooser takes keys only some time after it shows: the path again each second until it goes
        ASSERT_TRUE(client.WaitUntil([&] {
            const Window chooser = client.FindWindowOfRole("GtkFileChooserDialog");
            if (!chooser) return client.LogCount("start export im") > 0;
            client.Focus(chooser);
            client.TypePath(exported);
            return client.WaitUntil([&] { return client.LogCount("start export im") > 0; }, 1000);
        }, kWaitMs)) << client.LogTail();
        ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("end export im") > 0; }, kWaitMs)) << client.LogTail();
        const std::string html = client.ReadFile(exported);
        for (const char* text : {"lunch at noon 100", "note 101", "note 299"}) EXPECT_NE(html.find(text), std::string::npos) << text;
    }

    // the menu of alice's last message in the chat window: its fifth entry, "多选", opens the multi-selection
    client.Raise(chat);
    const auto entry = [&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.ScreenPicture(kMenuAtX + 20, kMenuAtY + kMultiSelectEntryY - 8, 60, 16));
        return p ? std::vector<std::uint32_t>(p->Pixels(), p->Pixels() + p->Width() * p->Height()) : std::vector<std::uint32_t>();
    };
    const std::vector<std::uint32_t> before = entry();
    client.RightClick(chat, kMenuAtX, kMenuAtY);
    ASSERT_TRUE(client.WaitUntil([&] { return entry() != before; }, kWaitMs)) << "no menu\n" << client.LogTail();
    client.WaitUntil([&] {
        const std::vector<std::uint32_t> now = entry();
        return !client.WaitUntil([&] { return entry() != now; }, 300);
    }, kWaitMs);
    client.ClickAt(kMenuAtX + 46, kMenuAtY + kMultiSelectEntryY);
    EXPECT_NE(Wait("MultiSelectWindowLayout"), 0u) << client.LogTail();
}

}  // namespace
