// The call detail window end to end: the Kestrix program signed in as alice on the test's own X server,
// registered with the test's registrar (kamailio) over UDP; bob as kx_file_peer --call registered there.
// bob calls her twice (she answers from the popup and hangs up) and once more, hanging up while it
// rings; a double click on his entry of the main window's call list opens his detail window (its rows'
// times and lengths blanked in the picture: they differ from run to run); its call button opens a call
// window to bob; deleting his records from the entry's menu closes the detail window. A number another
// program holds as its selection, made with Alt held, is offered under the pointer, and the offer's press
// opens a call window to its digits. With bob's conversation open, Alt+A runs the capture tool found on
// the program's PATH (a stand-in of the test's): its picture lands in the chat input. Conferences: bob
// books one naming alice first and holds another that the service ends; from alice's list the booked
// one's page opens with its number and password (its time line blanked) and, alice being its first
// member, her cancel; cancelled (confirmed), its page closes and it leaves her list, and the ended one's
// records page opens from there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/platform/soui/RawSelectionOwner.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/server/SipServer.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr const char* kDetailRole = "calllistwindow";
constexpr const char* kCallRole = "CallingControlWindowLayout";
constexpr const char* kPopupRole = "CallNotificationWindowLayout";
constexpr POINT kAccept{200, 130};   // the popup's accept button
constexpr POINT kHangUp{320, 428};   // the call window's red button
constexpr int kCallsTabX = 120;      // the main page's tab bar, 25 px above the window's bottom
constexpr POINT kFirstEntry{150, 262};  // the call list's first entry, below the number field
constexpr POINT kFirstRowCall{413, 232};  // the detail window's first row's call button
constexpr std::uint32_t kCallGreen = 0x12B76A;
constexpr POINT kMenuDelete{40, 106};  // the entry menu's last item ("delete records"), from the pointer
// the detail window's rows: title and time lines; the time lines blanked
constexpr int kRowsTop = 218, kRowHeight = 55, kTimeLineTop = 228, kTimeLineRows = 18;
constexpr const char* kRecordRole = "ConfRecordWindowLayout";
constexpr std::uint32_t kTextColour = 0x1D2939;
constexpr RECT kPageTimeLine{30, 84, 400, 102};  // a conference page's time line
constexpr RECT kPageLengthLine{30, 106, 400, 124};  // a history page's length line
constexpr POINT kPageCancel{515, 551};  // a booked page's cancel button, for its admin
constexpr POINT kPageClose{568, 21};   // a conference page's close button
constexpr int kConfEntryHeight = 60;   // the conference list's entries
constexpr std::uint32_t kBookedGreen = kCallGreen;  // a booked conference's tag in the list, the same green
constexpr const char* kBoxRole = "MessageBoxLayout";
constexpr const char* kOfferRole = "strokeCallLayout";
constexpr POINT kSelectionEnd{700, 300};  // where the pointer ends the selection, on the screen
constexpr int kInputX = 600, kInputY = 480;  // the chat window's input box
constexpr RECT kInputBox{222, 400, 760, 560};  // its part of the chat window
constexpr std::uint32_t kCapturedBlue = 0x1E5AD2;  // the stand-in capture tool's picture

// The stand-in of the desktop's capture tool, first on the program's PATH: a picture on the clipboard, held
// by the test's clipboard peer, which runs until the test closes the pipe that feeds it.
class CaptureTool {
public:
    explicit CaptureTool(const std::filesystem::path& dir) : m_bin(dir / "capture-bin") {
        std::filesystem::create_directories(m_bin);
        const std::filesystem::path in = dir / "capture-in", out = dir / "capture-out";
        ::mkfifo(in.c_str(), 0600);
        ::mkfifo(out.c_str(), 0600);
        m_feed = ::open(in.c_str(), O_RDWR | O_CLOEXEC);  // never blocks; the peer's input ends when it closes
        const std::filesystem::path tool = m_bin / "gnome-screenshot";
        std::ofstream(tool) << "#!/bin/sh\n[ \"$1 $2\" = \"--area --clipboard\" ] || exit 9\n"
                            << "\"" KX_CLIPBOARD_PEER "\" picture <\"" << in.string() << "\" >\"" << out.string() << "\" &\n"
                            << "read ready <\"" << out.string() << "\"\n[ \"$ready\" = ready ]\n";
        ::chmod(tool.c_str(), 0700);
    }
    ~CaptureTool() {
        if (m_feed >= 0) ::close(m_feed);
    }
    CaptureTool(const CaptureTool&) = delete;
    CaptureTool& operator=(const CaptureTool&) = delete;
    bool Ok() const { return m_feed >= 0; }
    // The program's PATH with the tool first.
    std::string Path() const {
        const char* path = std::getenv("PATH");
        return "PATH=" + m_bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    }

private:
    std::filesystem::path m_bin;
    int m_feed = -1;
};

class CallDetailRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::filesystem::create_directories(dir / "sip");
        std::filesystem::create_directories(logs);
        ASSERT_TRUE(qelsiptest::WriteTone(dir / "play.wav", 500, 10));
        ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", 500, 5));
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(sip.Start(server.Certificate())) << sip.Error();
        server.Cti().SetSbcServer("127.0.0.1:" + std::to_string(sip.Port()));
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
        std::ofstream(client.app / "config/AppConfig.ini", std::ios::app)
            << "[Qel]\nSipTransportType=0\nSipBindAddress=127.0.0.1\nSipPlayWav=" << (dir / "tone.wav")
            << "\nSipRecordWav=" << (dir / "alice-heard.wav") << "\n";
    }
    int Height(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        return p ? p->Height() : 0;
    }
    // The detail window with its rows' time lines blanked.
    SOUI::IBitmap* DetailShot(Window w, int rows) {
        client.Raise(w);  // above the main window, which lies in the same place
        SOUI::IBitmap* shot = client.WindowShot(w);
        for (int row = 0; row < rows; ++row) {
            const int top = kTimeLineTop + row * kRowHeight;
            souitest::Blank(shot, RECT{20, top, 380, top + kTimeLineRows});
        }
        return shot;
    }
    // bob calls; alice answers from the popup and hangs up once connected, or (`answer` false) bob ends it
    // while it rings.
    void BobCalls(FilePeerDriver& bob, bool answer, int nth) {
        bob.Command("call-out\t8001");
        Window popup = 0;
        ASSERT_TRUE(client.WaitUntil([&] { return (popup = client.FindWindowOfRole(kPopupRole)) != 0; }, kWaitMs))
            << client.LogLinesWith({"Call", "call"}) << bob.Output();
        if (!answer) {
            bob.Command("call-end");
            ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kPopupRole) == 0; }, kWaitMs));
            ASSERT_FALSE(bob.WaitLine("finished ", kWaitMs, nth).empty()) << bob.Output();
            return;
        }
        client.Click(popup, kAccept.x, kAccept.y, false);
        Window call = 0;
        ASSERT_TRUE(client.WaitUntil([&] { return (call = client.FindWindowOfRole(kCallRole)) != 0; }, kWaitMs))
            << client.LogLinesWith({"Call", "call"});
        ASSERT_FALSE(bob.WaitLine("event 4 ", kWaitMs, nth).empty()) << bob.Output();
        client.Raise(call);
        client.Click(call, kHangUp.x, kHangUp.y, false);
        ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCallRole) == 0; }, kWaitMs));
        ASSERT_FALSE(bob.WaitLine("finished ", kWaitMs, nth).empty()) << bob.Output();
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    std::string logs = dir / "logs";
    kxtest::TestServer server{dir.path()};
    kxtest::SipServer sip{dir / "sip"};
    kxtest::ClientOnScreen client;
};

TEST_F(CallDetailRoadScreenTest, BobsEntryOpensHisCallsWhichCallHimAndDeletingThemClosesTheWindow) {
    FilePeerDriver bob;
    std::string error;
    std::filesystem::create_directories(dir / "home-bob");
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, logs, &error,
                          {"--call", dir.path(), "--call-transport", "0", "--home", dir / "home-bob"}))
        << error;
    ASSERT_FALSE(bob.WaitLine("reg 200 ", kWaitMs).empty()) << bob.Output() << sip.Log();
    CaptureTool capture(dir.path());
    ASSERT_TRUE(capture.Ok());
    client.environment.push_back(capture.Path());
    ASSERT_TRUE(client.Start());
    Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.Log().find("OnSipRegEvent Code = 200") != std::string::npos; }, kWaitMs))
        << client.LogLinesWith({"Call", "Sip", "SIP", "sip"});

    BobCalls(bob, true, 1);
    BobCalls(bob, true, 2);
    BobCalls(bob, false, 3);

    // the calls tab; bob's entry, double clicked: his detail window with the three calls (both clicks taken
    // again while no window came: a busy machine can lose the tab's)
    Window detail = 0;
    ASSERT_TRUE(client.Again(
        [&] {
            client.Raise(main);
            client.Click(main, kCallsTabX, Height(main) - 25);
            client.DoubleClick(main, kFirstEntry.x, kFirstEntry.y);
        },
        [&] { return (detail = client.FindWindowOfRole(kDetailRole)) != 0; }, kWaitMs))
        << client.LogTail();
    const POINT corner = client.Origin(detail);
    client.MoveTo(corner.x + 440, corner.y + 100);  // no row under the pointer
    // drawn once its page has its rows: their green call buttons
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(detail));
        return souitest::HoldsColour(shot, SOUI::MakeRect(380, 200, 450, 400), kCallGreen, 40);
    }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return DetailShot(detail, 3); }, "View/references/call_detail_road",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale));

    // its first row's call button: a call window to bob
    client.Raise(detail);
    client.Click(detail, kFirstRowCall.x, kFirstRowCall.y, false);
    Window call = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (call = client.FindWindowOfRole(kCallRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"Call", "call"});
    EXPECT_FALSE(bob.WaitLine("event 1 ", kWaitMs).empty()) << bob.Output();
    client.Raise(call);
    client.Click(call, kHangUp.x, kHangUp.y, false);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCallRole) == 0; }, kWaitMs));

    // his records deleted from the entry's menu: the detail window closes
    client.Raise(main);
    client.RightClick(main, kFirstEntry.x, kFirstEntry.y);
    const POINT mainCorner = client.Origin(main);
    client.WaitUntil([] { return false; }, 1000);
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return client.ScreenPicture(mainCorner.x + kFirstEntry.x, mainCorner.y + kFirstEntry.y, 220, 200); },
        "View/references/call_detail_road_menu",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale));
    client.ClickAt(mainCorner.x + kFirstEntry.x + kMenuDelete.x, mainCorner.y + kFirstEntry.y + kMenuDelete.y);
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kDetailRole) == 0; }, kWaitMs)) << client.LogTail();

    // a number another program holds as its selection, made with Alt held: the offer under the pointer; a
    // press on it, a call window to the number's digits
    ASSERT_TRUE(client.WaitUntil([&] { return client.Log().find("set stroke : 1") != std::string::npos; }, kWaitMs))
        << client.LogLinesWith({"stroke"});
    client.MoveTo(kSelectionEnd.x, kSelectionEnd.y);
    client.Key(XK_Alt_L, true);
    Window offer = 0;
    {
        souitest::RawSelectionOwner selection(screen.Name(), "PRIMARY",
            std::vector<std::pair<std::string, std::string>>{{"UTF8_STRING", "+86 (138) 0013-8000"}, {"STRING", "+86 (138) 0013-8000"}});
        EXPECT_TRUE(client.WaitUntil([&] { return (offer = client.FindWindowOfRole(kOfferRole)) != 0; }, kWaitMs))
            << client.LogLinesWith({"stroke", "Stroke"});
        client.Key(XK_Alt_L, false);
    }
    ASSERT_NE(offer, 0u);
    const POINT offerAt = client.Origin(offer);
    EXPECT_EQ(offerAt.x, kSelectionEnd.x);
    EXPECT_EQ(offerAt.y, kSelectionEnd.y + 10);
    client.Click(offer, 30, 20, false);
    ASSERT_TRUE(client.WaitUntil([&] { return (call = client.FindWindowOfRole(kCallRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"Call", "call"});
    EXPECT_EQ(client.LogCount("New CallPresenter=>number:8613800138000,"), 1) << client.LogLinesWith({"CallPresenter"});
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kOfferRole) == 0; }, kWaitMs));
    // nobody has the number: the window is hung up, or goes by itself
    client.Raise(call);
    if (client.FindWindowOfRole(kCallRole) != 0) client.Click(call, kHangUp.x, kHangUp.y, false);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCallRole) == 0; }, kWaitMs)) << client.LogTail();

    // bob's conversation, Alt+A: the capture tool's picture lands in the chat input
    const std::string open = R"({"command":"openSession","data":{"id":"bob","type":"user"}})";
    std::string output;
    ASSERT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(open), kWaitMs, &output), 0) << output;
    Window chat = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (chat = client.ChatWindow()) != 0; }, kWaitMs)) << client.LogTail();
    client.Raise(chat);
    // the keyboard given to the chat window before the keys; pressed again while the program started the
    // capture with no window of its own holding the keyboard (under load its focus came after the hot key),
    // whose picture would go nowhere
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int starts = client.LogCount("ScreenCapture: /hwnd="), nowhere = client.LogCount("ScreenCapture: /hwnd=00000000 ");
        client.Click(chat, kInputX, kInputY);
        client.Focus(chat);
        client.WaitUntil([] { return false; }, 300);
        client.Chord({XK_Alt_L, XK_a});
        ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("ScreenCapture: /hwnd=") > starts; }, kWaitMs)) << client.LogTail();
        if (client.LogCount("ScreenCapture: /hwnd=00000000 ") == nowhere) break;
    }
    auto inputBox = [&] {
        client.Raise(chat);
        const POINT at = client.Origin(chat);
        return client.ScreenPicture(at.x + kInputBox.left, at.y + kInputBox.top, kInputBox.right - kInputBox.left,
                                    kInputBox.bottom - kInputBox.top);
    };
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(inputBox());
        return souitest::HoldsColour(shot, SOUI::MakeRect(0, 0, shot->Width(), shot->Height()), kCapturedBlue, 10);
    }, kWaitMs)) << client.LogLinesWith({"ScreenCapture", "apture", "aste"});
    EXPECT_TRUE(souitest::ComesToMatchReference(
        inputBox, "View/references/call_detail_road_capture",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale));
    bob.Stop();
}

TEST_F(CallDetailRoadScreenTest, ABookedConferenceOfBobsOpensItsPageFromAlicesList) {
    FilePeerDriver bob;
    std::string error;
    std::filesystem::create_directories(dir / "home-bob");
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, logs, &error,
                          {"--call", dir.path(), "--call-transport", "0", "--home", dir / "home-bob"}))
        << error;
    ASSERT_TRUE(client.Start());
    Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    // (her conference history loaded, and her own list asked for once: what ends from now on is kept)
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("OnGetConfsTime") > 0; }, kWaitMs))
        << client.LogLinesWith({"Conf"});
    // bob books one, then holds and ends another: its end has alice's list read again, the booked one in it
    bob.Command("conf-create\t5\tplanning\talice,bob\t90");
    const std::vector<std::string> booked = bob.WaitLine("conf-created ", kWaitMs);
    ASSERT_EQ(booked.size(), 5u) << bob.Output();
    bob.Command("conf-create\t0\tweekly\tbob,alice");
    const std::vector<std::string> held = bob.WaitLine("conf-created ", kWaitMs, 2);
    ASSERT_EQ(held.size(), 5u) << bob.Output();
    // (the service ends it: bob's controller knows a conference only from its call or his list)
    ASSERT_TRUE(server.Cti().EndConference(std::stoi(held[2]), 2));
    ASSERT_FALSE(bob.WaitLine("conf-over " + held[2] + "_", kWaitMs).empty()) << bob.Output();

    // the meetings of the calls tab: the booked one first
    // whether an entry of the list shows the colour (the booked tag's green, the names' text colour)
    auto entryHolds = [&](int entry, std::uint32_t colour) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(main));
        const int middle = kFirstEntry.y + entry * kConfEntryHeight;
        return souitest::HoldsColour(shot, SOUI::MakeRect(60, middle - 25, 300, middle + 25), colour, 40);
    };
    // the list drawn: the booked one first, the ended one's record below it (the tab clicked again while it
    // is not: a busy machine can lose the click)
    ASSERT_TRUE(client.Again(
        [&] {
            client.Raise(main);
            client.Click(main, kCallsTabX, Height(main) - 25);
        },
        [&] {
            return client.LogCount("conference list: 0 live, 1 booked, 1 records") > 0 && entryHolds(0, kBookedGreen) &&
                   entryHolds(1, kTextColour);
        },
        kWaitMs)) << client.LogLinesWith({"Conf"});
    client.DoubleClick(main, kFirstEntry.x, kFirstEntry.y);
    Window page = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (page = client.FindWindowOfRole(kRecordRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"ConfRecord", "MainConf"});
    auto pageShot = [&](Window w) {
        client.Raise(w);  // above the main window, which lies in the same place
        return souitest::Blank(client.WindowShot(w), kPageTimeLine);
    };
    // drawn once its page is filled: the subject in the text colour, on the window raised above the main window
    ASSERT_TRUE(client.WaitUntil([&] {
        client.Raise(page);
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.WindowShot(page));
        return souitest::HoldsColour(shot, SOUI::MakeRect(36, 58, 300, 80), kTextColour, 30);
    }, kWaitMs)) << client.LogLinesWith({"ConfRecord", "MainConf"});
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return pageShot(page); }, "View/references/conf_road_booked",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale));

    // alice, its first member, cancels it and confirms: its page closes, and it leaves her list
    client.Raise(page);
    client.Click(page, kPageCancel.x, kPageCancel.y, false);
    Window box = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (box = client.FindWindowOfRole(kBoxRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"ConfRecord", "MainConf"});
    client.Raise(box);
    client.Click(box, client.Width(box) - 42, client.Height(box) - 28, false);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kRecordRole) == 0; }, kWaitMs))
        << client.LogLinesWith({"ConfRecord", "CCtrl_Conf", "ConfCtrl"});
    ASSERT_FALSE(bob.WaitLine("conf-over " + booked[2] + "_", kWaitMs).empty()) << bob.Output();
    // her list holds it no more as booked: two entries, the first without the booked tag, the record of a
    // cancelled one now, the ended one's below it; each opens its records page
    client.Raise(main);
    ASSERT_TRUE(client.WaitUntil([&] {
        return client.LogCount("conference list: 0 live, 0 booked, 2 records") > 0 && !entryHolds(0, kBookedGreen) &&
               entryHolds(0, kTextColour) && entryHolds(1, kTextColour) && !entryHolds(2, kTextColour);
    }, kWaitMs)) << client.LogLinesWith({"ConfRecord", "MainConf"});
    // (`length`: its length line blanked too, a second more or less from run to run)
    auto openRecord = [&](int entry, const std::string& serial, const std::string& reference, bool length) {
        client.Raise(main);
        client.DoubleClick(main, kFirstEntry.x, kFirstEntry.y + entry * kConfEntryHeight);
        ASSERT_TRUE(client.WaitUntil([&] { return (page = client.FindWindowOfRole(kRecordRole)) != 0; }, kWaitMs))
            << client.LogLinesWith({"ConfRecord", "MainConf"});
        EXPECT_NE(client.LogLinesWith({"open " + serial + "_"}).find("(kind 1)"), std::string::npos)
            << client.LogLinesWith({"Conf", "conf"});
        ASSERT_TRUE(client.WaitUntil([&] {
            client.Raise(page);
            SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
            shot.Attach(client.WindowShot(page));
            return souitest::HoldsColour(shot, SOUI::MakeRect(36, 58, 300, 80), kTextColour, 30);
        }, kWaitMs)) << client.LogLinesWith({"ConfRecord", "MainConf"});
        EXPECT_TRUE(souitest::ComesToMatchReference(
            [&] { return length ? souitest::Blank(pageShot(page), kPageLengthLine) : pageShot(page); },
            "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale));
        client.Click(page, kPageClose.x, kPageClose.y, false);
        ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kRecordRole) == 0; }, kWaitMs));
    };
    openRecord(0, booked[2], "conf_road_cancelled", false);
    openRecord(1, held[2], "conf_road_ended", true);
    bob.Stop();
}

}  // namespace
