// The message manager end to end: the Kestrix program signed in as alice on the test's own X server, the
// test company server's archive holding 300 messages between alice and bob, 100 on each of the last three
// days, and bob (a kx_file_peer --im client) sending her a picture, a file and a voice clip, today's newest.
// From bob's chat window (moved to the screen's left edge, as the history panel widens it) the
// panel's search button opens the manager on today's last page; "lunch" typed in its box and Enter list
// today's four messages about lunch beside the day; the first of them located shows the day's page that
// holds it; a range from the calendar, from the day before yesterday, shows its first page (each against
// its reference picture, the stamps of bob's three blanked), and is exported to a file named in the save
// dialog: the file holds the range's texts, and a web view of the test's own shows its texts, bob's picture
// and file as sent. The menu of bob's voice clip in the chat window opens the multi-selection with the clip
// ticked: with two more ticked by clicks, the three go to carol (a kx_file_peer --im client) through the
// member picker, and her client gets each; opened again, the picture and the file are saved into a folder
// chosen in the folder dialog, under their plain names; once more, the clip and "note 299" are deleted after
// the question: the company's archive and alice's conversation lose both. Each success closes the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include "Presenter/Chat/MessageExporter.h"
#include "View/Browser/SCefWebView.h"
#include "base/Base64.h"
#include "base/StringHelper.h"
#include "base/media/AmrCodec.h"
#include "platform/cef/Cef.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/View/SelectView/PickerOnScreen.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/PictureFixture.h"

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
// Below the manager's tool bar, the stamps of a page's last three rows (bob's picture, file and voice of
// the run).
constexpr RECT kBobsStamps[] = {{60, 222, 230, 242}, {60, 291, 230, 311}, {60, 371, 230, 391}};
// In the chat window (at the screen's corner): bob's voice clip, the last message.
constexpr int kVoiceX = 320, kVoiceY = 341;
// The voice clip's unplayed red point.
constexpr RECT kVoicePoint{364, 323, 384, 343};
constexpr std::uint32_t kRedPoint = 0xF04438;
// The multi-selection, moved to the screen's top (centred, its foot lay below the screen's edge), as it
// opens: a column through the rows of "note 298", "note 299", bob's picture and file; its foot's count of
// ticked messages and its buttons.
constexpr const char* kMultiRole = "MultiSelectWindowLayout";
constexpr POINT kMultiAt{560, 0};
constexpr int kTickX = 300, kNote298Y = 296, kNote299Y = 346, kPictureY = 396, kFileY = 566;
constexpr int kFootY = 598, kForwardX = 320, kSaveX = 402, kDeleteX = 470;
// a ticked row's background (the page's active colour), read in the row's left padding
constexpr int kRowEdgeX = 6;
constexpr std::uint32_t kTickedRow = 0xE4ECFD;
// The folder dialog: its side bar's "Home", and the first folder there, "0-saved" (named to come before
// "Documents", "run" and any other folder the home may gain meanwhile, a "Desktop" among them).
constexpr POINT kChooserHome{56, 60}, kChooserSaved{202, 86};
constexpr std::uint32_t kChooserSelected = 0x3584E4;  // a selected row's blue
constexpr POINT kChooserSelectFromRight{50, 23};      // its "Select", from the dialog's bottom right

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
    // A POSIX zone whose local time is now between 11:30 and 12:30, on UTC's date (the web view's scripts may
    // not read a zone given as a rule, and their calendar's today must be the program's). Its name has three
    // letters: a shorter one makes the whole rule invalid, and the zone UTC.
    static std::string NoonZone() {
        std::tm utc{};
        const std::time_t now = std::time(nullptr);
        gmtime_r(&now, &utc);
        const int ahead = 12 - utc.tm_hour - (utc.tm_min >= 30 ? 1 : 0);  // -12 … 12 hours
        // POSIX writes the offset west of UTC: "KXT-5" is five hours ahead
        return "KXT" + std::to_string(-ahead);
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
    void MoveToLeft(Window w) { MoveTo(w, 0, 0); }
    void MoveTo(Window w, int left, int top) {
        Display* x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        XMoveWindow(x, w, left, top);
        XSync(x, False);
        XCloseDisplay(x);
        client.WaitUntil([&] { return client.Origin(w).x == left && client.Origin(w).y == top; }, kWaitMs);
    }
    // The manager's picture below its tool bar (whose range shows the date of the run), once it holds still
    // for a second, comes to match the reference.
    // `stamped`: how many of the page's last rows are bob's messages of the run, whose stamps are blanked.
    ::testing::AssertionResult Shows(Window manager, const std::string& reference, int stamped = 0) {
        const auto below = [&] {
            const POINT at = client.Origin(manager);
            SOUI::IBitmap* shot =
                client.ScreenPicture(at.x, at.y + kToolbarBottom, client.Width(manager), client.Height(manager) - kToolbarBottom);
            for (int i = 0; i < stamped && i < 3; ++i) souitest::Blank(shot, kBobsStamps[2 - i]);
            return shot;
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

    // The multi-selection from the menu of bob's voice clip in the chat window (its second entry, "多选"),
    // moved to the screen's top and its page drawn; 0 when it did not come.
    Window MultiSelection(Window chat) {
        client.Raise(chat);
        const Window main = client.MainWindow();
        const auto pixels = [&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> p;
            p.Attach(client.ScreenPicture(kVoiceX, kVoiceY, 80, 200));
            return p ? std::vector<std::uint32_t>(p->Pixels(), p->Pixels() + p->Width() * p->Height()) : std::vector<std::uint32_t>();
        };
        // the menu and its entry taken again when no window came (a busy machine may lose either press;
        // a menu left open goes with Esc)
        Window multi = 0;
        for (int attempt = 0; attempt < 3 && !multi; ++attempt) {
            client.Raise(chat);
            // the chat window drawn again where other windows lay
            SOUI::SAutoRefPtr<SOUI::IBitmap> redrawn;
            redrawn.Attach(client.SteadyPicture(chat));
            const std::vector<std::uint32_t> under = pixels();
            client.RightClick(chat, kVoiceX, kVoiceY);
            if (!client.WaitUntil([&] { return client.FindWindowIf([&](Window w) { return w != main && w != chat; }) != 0; }, kWaitMs / 3) ||
                !client.WaitUntil([&] { return pixels() != under; }, kWaitMs / 3))
                continue;
            client.WaitUntil([&] {
                const std::vector<std::uint32_t> now = pixels();
                return !client.WaitUntil([&] { return pixels() != now; }, 300);
            }, kWaitMs);
            client.ClickAt(kVoiceX + 47, kVoiceY + 50);
            if (!client.WaitUntil([&] { return (multi = client.FindWindowOfRole(kMultiRole)) != 0; }, kWaitMs / 3)) client.Press(XK_Escape);
        }
        if (!multi) return 0;
        MoveTo(multi, kMultiAt.x, kMultiAt.y);
        client.Raise(multi);
        // the page's list (light) in place of the window's blue
        const auto light = [&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> p;
            p.Attach(client.ScreenPicture(kMultiAt.x + 300, kMultiAt.y + 300, 1, 1));
            return p && (p->Pixels()[0] & 0xFF0000) > 0xE00000;
        };
        if (!client.WaitUntil(light, kWaitMs)) return 0;
        SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
        drawn.Attach(client.SteadyPicture(multi));
        // the page's first click only gives it the focus: on the foot's count, the rows then take theirs
        client.Click(multi, 150, kFootY);
        return multi;
    }
    // The row at `y` of the multi-selection ticked by a click: the row shows the ticked background (read
    // from the row itself, not from the count, which the page may still be drawing from before).
    bool Tick(Window multi, int y) {
        const auto ticked = [&] {
            const POINT at = client.Origin(multi);
            SOUI::SAutoRefPtr<SOUI::IBitmap> p;
            p.Attach(client.ScreenPicture(at.x + kRowEdgeX, at.y + y, 1, 1));
            return souitest::HoldsColour(p, RECT{0, 0, 1, 1}, kTickedRow, 6);
        };
        // pressed again only while the row stays unticked: a late answer to the press before would otherwise
        // be undone by the next one
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (ticked()) return true;
            client.Click(multi, kTickX, y);
            if (client.WaitUntil(ticked, kWaitMs / 3)) return true;
        }
        return ticked();
    }
    // Which of the folders a save dialog may end in (the program's working folder where it opens, the home,
    // its documents) hold files of these names, for a failure's message.
    std::string LandedWhere(const std::vector<std::string>& names) const {
        std::string where;
        for (const std::filesystem::path& folder : {client.app / "bin", client.home, client.home / "Documents"})
            for (const std::string& name : names)
                if (std::filesystem::exists(folder / name)) where += (folder / name).string() + "\n";
        return where.empty() ? "not in the program's folder, its home or its documents\n" : "saved elsewhere:\n" + where;
    }
    // The program's question box, once it shows, answered with its right button (Ok, Yes).
    bool PressOk() {
        Window box = 0;
        if (!client.WaitUntil([&] { return (box = client.FindWindowOfRole("MessageBoxLayout")) != 0; }, kWaitMs)) return false;
        client.Raise(box);
        SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
        shown.Attach(client.SteadyPicture(box));
        // pressed again while the box stays: a busy machine may lose a press
        return client.Again(
            [&] {
                if (client.FindWindowOfRole("MessageBoxLayout") == box)
                    client.Click(box, client.Width(box) - 42, client.Height(box) - 28, false);
            },
            [&] { return client.FindWindowOfRole("MessageBoxLayout") == 0; }, kWaitMs, kWaitMs / 6);
    }

    // The exported file as a browser shows it: a bare web view of the test's own (the engine in this
    // process, on the program's display) with the file's pictures folder readable, as the exporter allows
    // it in the program. The page's text holds `texts`, its pictures loaded at `sizes` ("WxH", in order);
    // its end, stamps hidden, against the reference.
    void ExpectShownAsSent(const std::string& file, const std::vector<std::string>& texts, const std::string& sizes) {
        std::unique_ptr<SOUI::IWindowSystem> system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        SOUI::SetWindowSystemForTesting(system.get());
        std::unique_ptr<SOUI::SApplication> app = souitest::MakeApp();
        app->RegisterWindowClass<SOUI::SCefWebView>();
        pugi::xml_document doc;
        std::unique_ptr<SOUI::SHostWnd> host;
        // the engine, the window and the library go in this order, whatever the checks found
        struct Ends {
            std::unique_ptr<SOUI::SHostWnd>& host;
            std::unique_ptr<SOUI::SApplication>& app;
            bool engine = false;
            ~Ends() {
                host.reset();
                if (engine) cef_shutdown();
                app.reset();
                SOUI::SetWindowSystemForTesting(nullptr);
            }
        } ends{host, app};
        CefSettings settings;
        settings.on_screen = true;
        settings.web_folder = StringHelper::Utf8ToWide((dir.path() + "/").c_str());
        settings.data_path = StringHelper::Utf8ToWide((dir.path() + "/viewer").c_str());
        ASSERT_TRUE(ends.engine = CefInitialize(CefMainArgs(), settings, nullptr));
        const std::string pictures = file.substr(0, file.rfind('.')) + "_files/";
        ASSERT_TRUE(CefAllowLocalFolder(StringHelper::Utf8ToWide(pictures.c_str())));
        ASSERT_TRUE(doc.load_string(R"(<SOUI title="Export" width="480" height="420" resizable="0">
  <root colorBkgnd="#FFFFFF"><cef name="web" pos="0,0,-0,-0"/></root>
</SOUI>)"));
        host = std::make_unique<SOUI::SHostWnd>();
        ASSERT_NE(host->CreateFromXml(doc.child("SOUI"), nullptr, 0, 0), nullptr);
        host->ShowWindow(SW_SHOW);
        ASSERT_TRUE(SOUI::LoopUntil([&] { return host->IsWindowVisible() && host->GetPaintCount() > 0; }, kWaitMs));
        auto* view = host->FindChildByName2<SOUI::SCefWebView>(u"web");
        ASSERT_NE(view, nullptr);
        std::vector<std::pair<SOUI::SStringW, std::vector<SOUI::SStringW>>> notes;
        view->SubscribeEvent(SOUI::EVT_WEBVIEW_NOTIFY, [&](SOUI::EventArgs* e) {
            auto* n = static_cast<SOUI::EventWebViewNotify*>(e);
            notes.emplace_back(n->name, n->args);
            return true;
        });
        const auto count = [&](const char16_t* name) {
            return std::count_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == name; });
        };
        ASSERT_TRUE(view->CreateBrowser());
        ASSERT_TRUE(view->SetPageName(u"test"));
        ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide(file.c_str())));
        ASSERT_TRUE(SOUI::LoopUntil([&] { return count(u"OnLoadEnd") > 0; }, kWaitMs));
        // the stamps (which change with the day) hidden, the file's end in view
        view->ExecuteJavaScript(
            u"document.querySelectorAll('.title').forEach(function (e) { e.style.visibility = 'hidden'; });"
            u"window.scrollTo(0, document.body.scrollHeight);" +
            souitest::PageDrawnScript(u"test.Shown(document.body.innerText, Array.prototype.map.call(document.images,"
                                      u" function (i) { return i.naturalWidth + 'x' + i.naturalHeight; }).join(' '))"));
        ASSERT_TRUE(SOUI::LoopUntil([&] { return count(u"Shown") > 0; }, kWaitMs));
        const auto shown = std::find_if(notes.begin(), notes.end(), [](const auto& n) { return n.first == u"Shown"; });
        ASSERT_EQ(shown->second.size(), 3u);
        const std::string text = StringHelper::WideToUtf8(shown->second[0].Str().c_str());
        for (const std::string& t : texts) EXPECT_NE(text.find(t), std::string::npos) << t;
        EXPECT_EQ(StringHelper::WideToUtf8(shown->second[1].Str().c_str()), sizes);
        EXPECT_TRUE(souitest::ComesToMatchReference(
            [&] {
                host->InvalidateRect(SOUI::MakeRect(0, 0, 1, 1));
                SOUI::LoopUntil([] { return false; }, 200);
                return host->CaptureWindow();
            },
            "View/references/immgr-road-export-shown",
            [](const std::function<bool()>& done, int ms) { return SOUI::LoopUntil(done, ms); }, kWaitMs));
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
    // bob's picture, file and voice clip, today's newest, and carol, to whom alice forwards
    const std::filesystem::path files = std::filesystem::path(dir.path()) / "bob-files";
    std::filesystem::create_directories(files);
    kxtest::MakePicture((files / "view.png").string(), 400, 300);
    TempDir::Write((files / "report.txt").string(), std::string(1536, 'r'));
    ASSERT_TRUE(qelsiptest::WriteTone((files / "tone.wav").string(), 440, 2));
    ASSERT_EQ(AmrCodec::WavToAmr(StringHelper::Utf8ToCString((files / "tone.wav").c_str()),
                                 StringHelper::Utf8ToCString((files / "hello.amr").c_str())),
              100);
    server.GiveNewUploadIds("bob-");
    FilePeerDriver bob, carol;
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, std::string(), &error, {"--im"})) << error;
    ASSERT_TRUE(carol.Start(KX_FILE_PEER, "carol", server, std::string(), &error, {"--im"})) << error;
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    ASSERT_FALSE(bob.SendAndWait("image\t" + alice + "\t" + (files / "view.png").string(), 1, kWaitMs).empty()) << bob.Output();
    ASSERT_FALSE(bob.SendAndWait("file\t" + alice + "\t" + (files / "report.txt").string(), 2, kWaitMs).empty()) << bob.Output();
    const std::string voice = bob.SendAndWait("voice\t" + alice + "\t" + (files / "hello.amr").string(), 3, kWaitMs);
    ASSERT_FALSE(voice.empty()) << bob.Output();
    EXPECT_TRUE(client.WaitUntil([&] { return Taken() >= kMessages + 3; }, kWaitMs)) << Taken() << " taken";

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
    EXPECT_TRUE(Shows(manager, "immgr-road-today", 3));

    // a search typed in its box: today's messages about lunch
    client.Click(manager, kSearchX, kToolbarY);
    client.Type("lunch");
    client.Press(XK_Return);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("messages found") > 0; }, kWaitMs)) << client.LogTail();
    EXPECT_EQ(client.LogCount("4 messages found"), 1) << client.LogTail();
    EXPECT_TRUE(Shows(manager, "immgr-road-search", 3));

    // the first found message located: today's page that holds it (the second, its oldest four), the message marked
    client.Click(manager, kLocateX, kFirstFoundY);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("page of 4 messages shown") == 1; }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(Shows(manager, "immgr-road-located"));

    // a range from the calendar: the start's calendar (on today's month), the day before yesterday chosen
    // (the month before first when it lies there); the range's first page, today's newest 99 of 303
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
    EXPECT_TRUE(Shows(manager, "immgr-road-range", 3));

    // the range exported to a file chosen in the save dialog (its path typed): the range's texts written
    {
        // the name alone typed: the dialog starts in the program's working folder (a path typed whole raced the
        // dialog's completion of its folders under load, which took "/tmp" for the file)
        // A busy machine can lose the click, or the name's first keys while the dialog is not yet taking them
        // (the range then goes to a file of another name): the export is made again until it went to this file.
        const std::string exported = (client.app / "bin/exported.html").string();
        for (int attempt = 0; attempt < 3 && client.LogCount("path = " + exported) == 0; ++attempt) {
            const int started = client.LogCount("start export im"), ended = client.LogCount("end export im");
            client.Raise(manager);
            client.Click(manager, kExportX, kToolbarY, false);
            if (!client.AnswerChooser("exported.html", [&] { return client.LogCount("start export im") > started; }, kWaitMs / 2))
                continue;
            // the exporter waits for missing pictures up to its own limit before it writes
            ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("end export im") > ended; },
                                         MessageExporter::kDownloadTimeoutMs + kWaitMs))
                << client.LogLinesWith({"export", "image"});
        }
        ASSERT_EQ(client.LogCount("path = " + exported), 1) << client.LogLinesWith({"export"});
        const std::string html = client.ReadFile(exported);
        for (const char* text : {"lunch at noon 100", "note 101", "note 299", "report.txt"}) EXPECT_NE(html.find(text), std::string::npos) << text;
        ExpectShownAsSent(exported, {"lunch at noon 100", "note 299", "report.txt"}, "400x300");
    }

    // the manager closed (Esc)
    client.Raise(manager);
    client.Press(XK_Escape);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kManagerRole) == 0; }, kWaitMs)) << client.LogTail();

    // ---- the multi-selection, opened with bob's voice clip ticked: it and alice's "note 299" and bob's
    // "note 298" forwarded to carol, found in the picker; each reaches her client, the clip as its text, and
    // the window closes after its success
    Window multi = MultiSelection(chat);
    ASSERT_NE(multi, 0u) << client.LogTail();
    ASSERT_TRUE(Tick(multi, kNote298Y));
    ASSERT_TRUE(Tick(multi, kNote299Y));
    const int fills = client.LogCount("picker page filled: ");
    client.Click(multi, kForwardX, kFootY, false);
    const Window picker = kxtest::PickerOnScreen::Wait(client, fills, kWaitMs);
    ASSERT_NE(picker, 0u) << client.LogTail();
    ASSERT_TRUE(kxtest::PickerOnScreen::ChooseFound(client, picker, "kaluoer", kWaitMs));
    ASSERT_TRUE(kxtest::PickerOnScreen::Confirm(client, picker, kxtest::PickerOnScreen::kOk, kWaitMs)) << client.LogTail();
    for (const char* text : {"note 298", "note 299"}) EXPECT_TRUE(carol.WaitText(FilePeerDriver::Hex(text), kWaitMs)) << text << carol.Output();
    EXPECT_FALSE(carol.WaitLine("arrived ", kWaitMs, 3).empty()) << carol.Output();
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kMultiRole) == 0; }, kWaitMs)) << client.LogTail();

    // ---- again: the picture and the file ticked beside the clip and saved into a folder chosen in the
    // dialog (its home's "0-saved", selected, then chosen), the question about the clip (no attachment)
    // answered Ok: both under their plain names
    const std::filesystem::path saved = client.home / "0-saved";
    std::filesystem::create_directories(saved);
    const auto savedBoth = [&] { return std::filesystem::exists(saved / "view.png") && std::filesystem::exists(saved / "report.txt"); };
    // again when they did not land there: under load the dialog's clicks were seen to choose another folder
    // (its first, the program's working folder, or the home, where the files then went), or to close it without
    // one (no question then; the window keeps its ticks)
    const std::filesystem::path opened = client.app / "bin";
    const auto strayed = [&] {
        for (const std::filesystem::path& folder : {opened, client.home})
            if (std::filesystem::exists(folder / "view.png") || std::filesystem::exists(folder / "report.txt")) return true;
        return false;
    };
    bool fresh = true;
    for (int attempt = 0; attempt < 5 && !savedBoth(); ++attempt) {
        for (const std::filesystem::path& folder : {opened, client.home})
            for (const char* name : {"view.png", "report.txt"}) std::filesystem::remove(folder / name);
        if (fresh) {
            multi = MultiSelection(chat);
            ASSERT_NE(multi, 0u) << client.LogTail();
            ASSERT_TRUE(Tick(multi, kPictureY));
            ASSERT_TRUE(Tick(multi, kFileY));
        }
        Window chooser = 0;
        for (int press = 0; press < 3 && !chooser; ++press) {
            client.Click(multi, kSaveX, kFootY, false);
            client.WaitUntil([&] { return (chooser = client.FindWindowOfRole("GtkFileChooserDialog")) != 0; }, kWaitMs / 3);
        }
        ASSERT_NE(chooser, 0u) << client.LogTail();
        // its side bar's "Home", until "0-saved" shows in its row (the dialog opens on the recent files, where
        // that row is bare) and the listing holds still; then "0-saved" selected by a click on its row, again
        // from "Home" until the row shows selected; then the dialog's "Select", which chooses the selected
        // folder, pressed while the row still shows selected and again while the dialog stays.
        // (Entering the folder, by a double click or by Enter, was lost on a busy machine again and again:
        // the double click's two presses were taken apart, and the listing, made again when the home changed,
        // dropped the selection before the Enter came. A selection dropped before "Select" chooses the home:
        // the save is made again.)
        {
            SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
            shown.Attach(client.SteadyPicture(chooser));
        }
        const auto row = [&] {
            const POINT at = client.Origin(chooser);
            SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
            shot.Attach(client.ScreenPicture(at.x + kChooserSaved.x - 40, at.y + kChooserSaved.y - 8, 120, 16));
            return shot;
        };
        const auto bareRow = [&] {
            const SOUI::SAutoRefPtr<SOUI::IBitmap> shot = row();
            if (!shot) return false;
            for (int i = 0; i < shot->Width() * shot->Height(); ++i) {
                const std::uint32_t p = shot->Pixels()[i];
                if (((p >> 16) & 0xFF) < 230 || ((p >> 8) & 0xFF) < 230 || (p & 0xFF) < 230) return false;
            }
            return true;
        };
        const auto selectedRow = [&] { return souitest::HoldsColour(row(), RECT{0, 0, 120, 16}, kChooserSelected, 12); };
        ASSERT_TRUE(client.Again(
            [&] {
                client.Raise(chooser);  // the multi-selection, raised meanwhile, can cover it: no manager keeps it above
                client.Click(chooser, kChooserHome.x, kChooserHome.y, false);
                if (!client.WaitUntil([&] { return !bareRow(); }, kWaitMs / 6)) return;
                SOUI::SAutoRefPtr<SOUI::IBitmap> listed;
                listed.Attach(client.SteadyPicture(chooser));
                client.Click(chooser, kChooserSaved.x, kChooserSaved.y, false);
            },
            selectedRow, kWaitMs))
            << client.LogTail();
        const auto closed = [&] { return client.FindWindowOfRole("GtkFileChooserDialog") != chooser; };
        ASSERT_TRUE(client.Again(
            [&] {
                if (closed()) return;
                client.Raise(chooser);
                client.Click(chooser, client.Width(chooser) - kChooserSelectFromRight.x, client.Height(chooser) - kChooserSelectFromRight.y,
                             false);
            },
            closed, kWaitMs))
            << client.LogTail();
        fresh = PressOk();
        if (!fresh) continue;
        client.WaitUntil([&] { return savedBoth() || strayed(); }, kWaitMs / 2);
        ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kMultiRole) == 0; }, kWaitMs)) << client.LogTail();
    }
    EXPECT_TRUE(savedBoth()) << LandedWhere({"view.png", "report.txt"}) << client.LogTail();
    EXPECT_EQ(client.ReadFile(saved / "report.txt"), std::string(1536, 'r'));

    // ---- again: the clip and "note 299" deleted, the question answered Ok: both gone from the company's
    // archive and from alice's conversation (the clip's unplayed red point with it)
    multi = MultiSelection(chat);
    ASSERT_NE(multi, 0u) << client.LogTail();
    ASSERT_TRUE(Tick(multi, kNote299Y));
    // pressed again while no question shows (a press the page took for its focus asks nothing)
    for (int attempt = 0; attempt < 3 && !client.FindWindowOfRole("MessageBoxLayout"); ++attempt) {
        client.Click(multi, kDeleteX, kFootY, false);
        client.WaitUntil([&] { return client.FindWindowOfRole("MessageBoxLayout") != 0; }, kWaitMs / 4);
    }
    ASSERT_TRUE(PressOk()) << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] { return server.Messages().Deleted(voice) && server.Messages().Deleted("road-299"); }, kWaitMs))
        << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kMultiRole) == 0; }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.SteadyPicture(chat));
        return shot && !souitest::HoldsColour(shot, kVoicePoint, kRedPoint);
    }, kWaitMs)) << client.LogTail();
}

}  // namespace
