// Alice and bob chat on screen: the Kestrix program signed in as alice on the test's own X server, bob a
// kx_file_peer --im client of the test company server. Bob's 60 stored messages: the conversation opens
// on its first page, and five wheel steps at the top bring the older pages without moving the view. Alice
// types Latin, Chinese and an emoji through GTK's input method and presses Enter: the message shows on
// the right without a sending mark and bob's store holds the exact text; bob's reply shows on the left,
// and with the pane scrolled up the preview tip names it. Each step against its reference picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <X11/keysym.h>

#include "Presenter/MyFile/IMyFileView.h"
#include "base/Base64.h"
#include "base/StringHelper.h"
#include "base/media/AmrCodec.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/support/PictureFixture.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/testing/FileDragSource.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/View/SelectView/PickerOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/platform/soui/XtestInput.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
// The log lines of a sent message's way to its shown state, for a failure's message.
const std::vector<std::string> kSendStateLines = {"resend state", "bk ele", "rich content", "not sent", "given up",
                                                  "copy message", "show menu"};
// The chat window at scale 100: the history's middle and the input's.
constexpr int kHistoryX = 600, kHistoryY = 200, kInputX = 600, kInputY = 480;
// The first file a my-files search found.
constexpr POINT kFoundFile{200, 155};
// A column through the bubbles of alice's messages.
constexpr int kOwnBubbleX = 700;
// Where the partner's card begins, right of the history.
constexpr int kCardLeft = 770;
// The emoticon button on the input's tool bar, and the emoticon picker's size.
constexpr int kEmoticonX = 254, kToolbarY = 410;
constexpr int kPickerWidth = 450, kPickerHeight = 282;
constexpr const char* kPickerRole = "EmotionIconsWindowLayout";
constexpr std::uint32_t kFirstEmojiYellow = 0xF9D02D;  // the face of the first emoji's picture
// The input's tool bar: the picture and file buttons, right of the emoticon button.
constexpr int kPictureButtonX = kEmoticonX + 34, kFileButtonX = kEmoticonX + 68;
constexpr const char* kViewerRole = "ImageViewWindowLayout";
// The history and the input of the chat window at scale 100, left of the partner's card.
constexpr RECT kHistoryArea{222, 58, 755, 385}, kInputArea{222, 420, 755, 550};
// Alice's last message, a file card, at the foot of the history.
constexpr RECT kSentCard{435, 275, 713, 376};

// The keyboard taken from a window by a grab (a menu's), as the X server tells a connection of the
// test's own: the window's focus leaves it for the grab.
class KeyboardGrabWatch {
public:
    explicit KeyboardGrabWatch(Window w) : m_x(XOpenDisplay(nullptr)), m_w(w) {
        if (!m_x) return;
        XSelectInput(m_x, w, FocusChangeMask);
        XSync(m_x, False);
    }
    ~KeyboardGrabWatch() {
        if (m_x) XCloseDisplay(m_x);
    }
    KeyboardGrabWatch(const KeyboardGrabWatch&) = delete;
    KeyboardGrabWatch& operator=(const KeyboardGrabWatch&) = delete;
    bool Taken() {
        XEvent e;
        while (m_x && XCheckTypedWindowEvent(m_x, m_w, FocusOut, &e))
            if (e.xfocus.mode == NotifyGrab) m_taken = true;
        return m_taken;
    }

private:
    Display* m_x;
    Window m_w;
    bool m_taken = false;
};

class ChatRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    Window ChatWindow() {
        Window w = 0;
        client.WaitUntil([&] {
            return (w = client.ChatWindow()) != 0;
        }, kWaitMs);
        return w;
    }
    void OpenBob() {
        const std::string json = R"({"command":"openSession","data":{"id":"bob","type":"user"}})";
        std::string output;
        EXPECT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(json), kWaitMs, &output), 0) << output;
    }
    // The window's picture once it holds still.
    SOUI::IBitmap* Steady(Window w) { return client.SteadyPicture(w); }
    // The window left of the partner's card against its reference: the card fills in when his vCard
    // arrives, at no fixed step of the road.
    static ::testing::AssertionResult MatchesLeftOfCard(SOUI::IBitmap* shot, const std::string& reference) {
        if (!shot) return ::testing::AssertionFailure() << "no picture for " << reference;
        SOUI::SAutoRefPtr<SOUI::IBitmap> left;
        left.Attach(LeftOfCard(shot));
        return souitest::MatchesReference(left, reference);
    }
    static SOUI::IBitmap* LeftOfCard(SOUI::IBitmap* shot) {
        return Part(shot, RECT{0, 0, std::min(kCardLeft, shot->Width()), shot->Height()});
    }
    // The same, taken again until it matches: what a step changes is drawn a while later under load.
    ::testing::AssertionResult ComesToMatchLeftOfCard(Window w, const std::string& reference) {
        return souitest::ComesToMatchReference(
            [&]() -> SOUI::IBitmap* {
                SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
                shot.Attach(Steady(w));
                return shot ? LeftOfCard(shot) : nullptr;
            },
            reference, [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, kWaitMs);
    }
    // The window's picture once its history has moved from where `before` shows it and holds still: wheel
    // steps are handled some time after they were sent. Null when it does not move.
    SOUI::IBitmap* AfterHistoryMoves(Window w, SOUI::IBitmap* before) {
        return HistoryMoves(w, before) ? Steady(w) : nullptr;
    }
    bool HistoryMoves(Window w, SOUI::IBitmap* before) {
        return before && client.WaitUntil([&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> now;
            now.Attach(client.Picture(w));
            return HasHistory(now) && History(now, 60) != History(before, 60);
        }, kWaitMs);
    }
    // A part of a picture (the rectangle inside it).
    static SOUI::IBitmap* Part(SOUI::IBitmap* shot, RECT rc) {
        auto* part = new SOUI::SBitmap(rc.right - rc.left, rc.bottom - rc.top);
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x)
                part->Pixels()[(y - rc.top) * part->Width() + x - rc.left] = shot->Pixels()[y * shot->Width() + x];
        return part;
    }
    // Whether the history shows a square of `side` pure blue pixels (the right half of a test picture).
    static bool ShowsBlueSquare(SOUI::IBitmap* shot, int side) {
        if (!shot) return false;
        const int w = shot->Width();
        auto blue = [&](int x, int y) { return (shot->Pixels()[y * w + x] & 0xFFFFFF) == 0x0000FF; };
        for (int y = 60; y + side < std::min(385, shot->Height()); y += side / 2)
            for (int x = 222; x + side < std::min(755, w); x += side / 2) {
                bool all = true;
                for (int dy = 0; dy < side && all; dy += 3)
                    for (int dx = 0; dx < side && all; dx += 3) all = blue(x + dx, y + dy);
                if (all) return true;
            }
        return false;
    }
    // The pixels of the history from row `top` down to the split bar, left of its scroll bar (the partner's
    // card right of it).
    static std::vector<std::uint32_t> History(SOUI::IBitmap* shot, int top) {
        std::vector<std::uint32_t> out;
        if (!HasHistory(shot)) return out;
        for (int y = top; y < 385; ++y) out.insert(out.end(), shot->Pixels() + y * shot->Width() + 222, shot->Pixels() + y * shot->Width() + 755);
        return out;
    }

    // Opens the menu of the my-files entry at `at` and picks its entry `command` (IMyFileView's; the program
    // logs a menu's commands in their order).
    void PickFromFileMenu(Window main, Window myFiles, POINT at, int command) {
        const int menus = client.LogCount("file menu of ");
        client.RightClick(myFiles, at.x, at.y);
        ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("file menu of ") > menus; }, kWaitMs))
            << client.LogLinesWith({"MyFile"});
        const std::string log = client.Log();
        const std::size_t from = log.rfind("file menu of ");
        const std::string line = log.substr(from, log.find('\n', from) - from);
        std::istringstream entries(line.substr(line.rfind(':') + 1));
        int steps = 0;
        bool found = false;
        for (int entry; !found && entries >> entry;) {
            ++steps;
            found = entry == command;
        }
        ASSERT_TRUE(found) << line;
        Window menu = 0;
        ASSERT_TRUE(client.WaitUntil([&] {
            return (menu = client.FindWindowIf([&](Window w) { return w != main && w != myFiles; })) != 0;
        }, kWaitMs)) << "no file menu";
        SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
        shown.Attach(client.SteadyPicture(menu));
        for (int i = 0; i < steps; ++i) client.Press(XK_Down);
        client.Press(XK_Return);
    }

    static bool HasHistory(SOUI::IBitmap* shot) { return shot && shot->Width() >= 755 && shot->Height() >= 385; }

    // The middle of the first square of `side` pure blue pixels in the rectangle of the picture (the right
    // half of a test picture); {-1, -1} without one.
    static POINT BlueSquareIn(SOUI::IBitmap* shot, RECT rc, int side) {
        if (!shot) return POINT{-1, -1};
        const int w = shot->Width();
        auto blue = [&](int x, int y) { return (shot->Pixels()[y * w + x] & 0xFFFFFF) == 0x0000FF; };
        for (int y = rc.top; y + side < std::min<int>(rc.bottom, shot->Height()); y += side / 2)
            for (int x = rc.left; x + side < std::min<int>(rc.right, w); x += side / 2) {
                bool all = true;
                for (int dy = 0; dy < side && all; dy += 3)
                    for (int dx = 0; dx < side && all; dx += 3) all = blue(x + dx, y + dy);
                if (all) return POINT{x + side / 2, y + side / 2};
            }
        return POINT{-1, -1};
    }
    // A double click at `at` of the chat window opens the image viewer, which shows the test picture's blue
    // half; Esc closes it again.
    void ExpectViewerOpensFrom(Window chat, POINT at) {
        client.DoubleClick(chat, at.x, at.y);
        Window viewer = 0;
        ASSERT_TRUE(client.WaitUntil([&] { return (viewer = client.FindWindowOfRole(kViewerRole)) != 0; }, kWaitMs))
            << client.LogLinesWith({"double click", "ImagePresenter", "image"});
        EXPECT_TRUE(client.WaitUntil([&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
            shot.Attach(client.SteadyPicture(viewer));
            return shot && souitest::HoldsColour(shot, RECT{0, 0, shot->Width(), shot->Height()}, 0x0000FF, 8);
        }, kWaitMs)) << client.LogTail();
        client.Focus(viewer);
        client.Press(XK_Escape);
        ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kViewerRole) == 0; }, kWaitMs)) << client.LogTail();
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(ChatRoadScreenTest, AliceAndBobChat) {
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    FilePeerDriver bob;
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, std::string(), &error, {"--im"})) << error;
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    // Alice's messages get a time line of their own when they come more than 300 s after the last one
    // above them (bob's first messages'): the pictures of her messages hold only for a road that gets
    // there sooner, which a build slowed by a sanitizer may not.
    const auto bobWrites = std::chrono::steady_clock::now();
    const auto withoutTimeLine = [&](const char* picture) {
        const bool soon = std::chrono::steady_clock::now() - bobWrites < std::chrono::seconds(290);
        if (!soon) std::printf("%s not compared: more than 290 s after bob's first message\n", picture);
        return soon;
    };
    for (int i = 1; i <= 60; ++i)
        ASSERT_FALSE(bob.SendAndWait("text\t" + alice + "\told " + std::to_string(i), i, kWaitMs).empty()) << i;

    // opened once, read and closed with Esc; opened again: the first page of what was read
    OpenBob();
    Window chat = ChatWindow();
    ASSERT_NE(chat, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("Insert Current Im To Show Ctrl") >= 60; }, kWaitMs)) << client.LogTail();
    client.Click(chat, kInputX, kInputY);
    client.Press(XK_Escape);
    ASSERT_TRUE(client.WaitUntil([&] { return client.ChatWindow() == 0; }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(client.Running()) << client.LogTail();
    const int historyLines = client.LogCount("Insert History Im To Show Ctrl");
    OpenBob();
    chat = ChatWindow();
    ASSERT_NE(chat, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("Insert History Im To Show Ctrl") >= historyLines + 5; }, kWaitMs));
    SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
    shot.Attach(Steady(chat));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(MatchesLeftOfCard(shot, "View/references/chat_road_first_page"));

    // five wheel steps at the top: the older page comes in front (the page is taller than the pane: the
    // first steps may only reach its top)
    int more = client.LogCount("add more takes");
    for (int round = 0; round < 4 && client.LogCount("add more takes") == more; ++round) {
        client.Wheel(chat, kHistoryX, kHistoryY, 5);
        client.WaitUntil([&] { return client.LogCount("add more takes") > more; }, 3000 * win32::kTestWaitScale);
    }
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("add more takes") > more; }, kWaitMs)) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> older;
    older.Attach(Steady(chat));
    EXPECT_TRUE(MatchesLeftOfCard(older, "View/references/chat_road_older_page"));
    // up to the top step by step (a pause between steps fetches nothing), then five steps bring the next
    // older page without moving what is shown
    more = client.LogCount("add more takes");
    SOUI::SAutoRefPtr<SOUI::IBitmap> before;
    before.Attach(Steady(chat));
    for (int i = 0; i < 45; ++i) {
        const int atTop = client.LogCount("wheel data:");
        client.Wheel(chat, kHistoryX, kHistoryY, 1);
        // handled: the history moved, or (a step at its top moves nothing) the step at the top was logged
        ASSERT_TRUE(client.WaitUntil([&] {
            if (client.LogCount("wheel data:") > atTop) return true;
            SOUI::SAutoRefPtr<SOUI::IBitmap> now;
            now.Attach(client.Picture(chat));
            return HasHistory(now) && History(now, 60) != History(before, 60);
        }, kWaitMs)) << "step " << i << " not handled\n" << client.LogTail();
        // the next step once this one is drawn and still: the 300 ms between the steady picture's two shots
        // also let pass the pause the history tells single steps by (steps within 200 ms of each other at
        // its top add up), for which there is nothing to wait
        before.Attach(Steady(chat));
    }
    ASSERT_EQ(client.LogCount("add more takes"), more);
    SOUI::SAutoRefPtr<SOUI::IBitmap> top;
    top.Attach(Steady(chat));
    client.Wheel(chat, kHistoryX, kHistoryY, 5);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("add more takes") > more; }, kWaitMs)) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> kept;
    kept.Attach(Steady(chat));
    ASSERT_TRUE(top && kept);
    // the first shown message and what follows stay where they were (above them the older page now shows)
    const bool still = History(kept, 120) == History(top, 120);
    EXPECT_TRUE(still) << "the view moved (chat_road_top.actual.png before the fetch)";
    if (!still) SOUI::SaveBitmapPng(top, souitest::OutputPath("chat_road_top.actual.png"));
    EXPECT_TRUE(MatchesLeftOfCard(kept, "View/references/chat_road_oldest_page"));
    client.Wheel(chat, kHistoryX, kHistoryY, 60, false);

    // alice writes: Latin, Chinese and an emoji through the input method, then Enter
    client.Click(chat, kInputX, kInputY);
    client.Type("Hi");
    client.Press(XK_space);
    client.Type("bob");
    client.Press(XK_space);
    client.TypeCode("4e2d");
    client.TypeCode("1f600");
    client.Press(XK_Return);
    const std::string text = "Hi bob \xE4\xB8\xAD\xF0\x9F\x98\x80";
    EXPECT_TRUE(bob.WaitText(" " + FilePeerDriver::Hex(text) + "\n", kWaitMs)) << bob.Output() << client.LogTail();
    bob.Command("stored\t" + alice);
    EXPECT_TRUE(bob.WaitText(FilePeerDriver::Hex(text), kWaitMs));
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("update msg resend state") >= 2; }, kWaitMs))
        << client.LogLinesWith(kSendStateLines);
    SOUI::SAutoRefPtr<SOUI::IBitmap> sent;
    sent.Attach(Steady(chat));
    if (withoutTimeLine("chat_road_sent")) {
        EXPECT_TRUE(MatchesLeftOfCard(sent, "View/references/chat_road_sent"));
    }

    // bob answers while alice reads further up: the preview tip names him
    // (he writes once the history has moved: a message that finds it at its end keeps it there, tipless)
    client.Wheel(chat, kHistoryX, kHistoryY, 2);
    ASSERT_TRUE(HistoryMoves(chat, sent)) << "the wheel did not move the history\n" << client.LogTail();
    ASSERT_FALSE(bob.SendAndWait("text\t" + alice + "\tHi alice", 61, kWaitMs).empty());
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("Insert Im To Show Ctrl : Session = bob") >= 1; }, kWaitMs)) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> reply;
    reply.Attach(Steady(chat));
    if (withoutTimeLine("chat_road_reply")) {
        EXPECT_TRUE(MatchesLeftOfCard(reply, "View/references/chat_road_reply"));
    }

    // alice copies her message from its menu (forward, delete, copy, ...) and pastes it into the input as
    // one block: sent again, bob gets the same text a second time
    const int menus = client.LogCount("show menu, target:bob");
    client.Wheel(chat, kHistoryX, kHistoryY, 60, false);  // down to the end: her message above bob's reply
    SOUI::SAutoRefPtr<SOUI::IBitmap> end;
    end.Attach(AfterHistoryMoves(chat, reply));
    ASSERT_TRUE(end) << "the wheel did not move the history\n" << client.LogTail();
    int bubbleY = 0;  // the lowest row of her (blue) bubble
    for (int y = 385; y > 60 && !bubbleY; --y) {
        const std::uint32_t p = end->Pixels()[y * end->Width() + kOwnBubbleX];
        if (int(p & 0xff) - int((p >> 16) & 0xff) > 20) bubbleY = y;
    }
    ASSERT_GT(bubbleY, 0) << "no bubble of alice's";
    KeyboardGrabWatch menuKeys(chat);  // the menu has the keys once its grab has taken them from the chat window
    client.RightClick(chat, kOwnBubbleX, bubbleY - 8);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("show menu, target:bob") > menus; }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return menuKeys.Taken(); }, kWaitMs)) << "the menu did not take the keys\n" << client.LogTail();
    for (KeySym key : {XK_Down, XK_Down, XK_Down, XK_Return}) client.Press(key);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("copy message:") >= 1; }, kWaitMs)) << client.LogTail();
    client.Click(chat, kInputX, kInputY);
    SOUI::SAutoRefPtr<SOUI::IBitmap> beforePaste;
    beforePaste.Attach(Steady(chat));
    client.Chord({XK_Control_L, XK_v});
    // the clipboard's content comes to the input a turn later: Return waits for it
    if (withoutTimeLine("chat_road_pasted")) {
        EXPECT_TRUE(ComesToMatchLeftOfCard(chat, "View/references/chat_road_pasted"));
    } else {
        ASSERT_TRUE(client.WaitUntil([&] {
            // more than the caret's blink
            SOUI::SAutoRefPtr<SOUI::IBitmap> now;
            now.Attach(client.Picture(chat));
            if (!now || !beforePaste || now->Width() != beforePaste->Width() || now->Height() != beforePaste->Height())
                return false;
            int changed = 0;
            for (int i = 0; i < now->Width() * now->Height(); ++i) changed += now->Pixels()[i] != beforePaste->Pixels()[i];
            return changed > 300;
        }, kWaitMs)) << "the paste did not show\n" << client.LogLinesWith(kSendStateLines);
    }
    client.Press(XK_Return);
    const auto arrivals = [&] {
        const std::string out = bob.Output(), line = " " + FilePeerDriver::Hex(text) + "\n";
        int n = 0;
        for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(client.WaitUntil([&] { return arrivals() >= 2; }, kWaitMs)) << bob.Output() << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("update msg resend state") >= 4; }, kWaitMs))
        << client.LogLinesWith(kSendStateLines);
}

// Bob sends alice a picture, a file and a voice clip: the picture's object waits for its thumbnail, the
// file card shows its size, description and links, the voice bubble its red point; a click on the bubble
// fetches and plays the clip; her my-files window lists the file, and its search finds it by name; from
// the found file's menu she saves it as into a folder of hers, and forwards it to carol (a kx_file_peer)
// through the picker. The file card, the bubble, the my-files window and its forward tip against their
// reference pictures.
TEST_F(ChatRoadScreenTest, BobsPictureFileAndVoiceShowAndTheVoicePlays) {
    server.GiveNewUploadIds("road-");
    const std::filesystem::path files = std::filesystem::path(dir.path()) / "bob-files";
    std::filesystem::create_directories(files);
    kxtest::MakePicture((files / "view.png").string(), 400, 300);
    TempDir::Write((files / "report.txt").string(), std::string(1536, 'r'));
    ASSERT_TRUE(qelsiptest::WriteTone((files / "tone.wav").string(), 440, 2));
    ASSERT_EQ(AmrCodec::WavToAmr(StringHelper::Utf8ToCString((files / "tone.wav").c_str()),
                                 StringHelper::Utf8ToCString((files / "hello.amr").c_str())),
              100);

    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    FilePeerDriver bob;
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, std::string(), &error, {"--im"})) << error;
    FilePeerDriver carol;
    ASSERT_TRUE(carol.Start(KX_FILE_PEER, "carol", server, std::string(), &error, {"--im"})) << error;
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    ASSERT_FALSE(bob.SendAndWait("image\t" + alice + "\t" + (files / "view.png").string(), 1, kWaitMs).empty()) << bob.Output();
    ASSERT_FALSE(bob.SendAndWait("file\t" + alice + "\t" + (files / "report.txt").string(), 2, kWaitMs).empty()) << bob.Output();
    ASSERT_FALSE(bob.SendAndWait("voice\t" + alice + "\t" + (files / "hello.amr").string(), 3, kWaitMs).empty()) << bob.Output();

    OpenBob();
    Window chat = ChatWindow();
    ASSERT_NE(chat, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("Insert Current Im To Show Ctrl") >= 3; }, kWaitMs)) << client.LogTail();
    // the picture arrives after its message is shown and takes the loading frame's place
    SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
    EXPECT_TRUE(client.WaitUntil([&] {
        shown.Attach(Steady(chat));
        return ShowsBlueSquare(shown, 40);
    }, kWaitMs)) << client.LogTail();
    ASSERT_TRUE(shown);
    // a double click on it opens it in the image viewer
    const POINT picture = BlueSquareIn(shown, kHistoryArea, 40);
    ASSERT_GE(picture.x, 0);
    ExpectViewerOpensFrom(chat, picture);
    SOUI::SAutoRefPtr<SOUI::IBitmap> card, bubble;
    card.Attach(Part(shown, RECT{272, 212, 550, 314}));
    bubble.Attach(Part(shown, RECT{272, 319, 380, 366}));
    EXPECT_TRUE(souitest::MatchesReference(card, "View/references/chat_road_file_card"));
    EXPECT_TRUE(souitest::MatchesReference(bubble, "View/references/chat_road_voice_unplayed"));

    // the voice: fetched through the message controller, then played
    client.Click(chat, 320, 341);
    EXPECT_TRUE(client.WaitUntil([&] { return client.LogCount("play voice, id:") >= 1; }, kWaitMs)) << client.LogTail();
    EXPECT_EQ(client.LogCount("started:1"), 1) << client.LogTail();
    // played: its red point goes, on screen
    constexpr std::uint32_t kRedPoint = 0xF04438;  // the red point's colour
    const RECT bubbleRect{272, 319, 380, 366};
    EXPECT_TRUE(souitest::HoldsColour(shown, bubbleRect, kRedPoint));
    SOUI::SAutoRefPtr<SOUI::IBitmap> played;
    EXPECT_TRUE(client.WaitUntil([&] {
        played.Attach(Steady(chat));
        return played && !souitest::HoldsColour(played, bubbleRect, kRedPoint);
    }, kWaitMs)) << client.LogTail();

    // her my-files entry (the conversation list's second): bob's file among her received files of the
    // week; a search by name lists his files of that name, the older archived one too
    Window main = client.MainWindow();
    ASSERT_NE(main, 0u);
    // the chat window closed (its close button), which covered the main window
    client.Click(chat, client.Width(chat) - 54, 17);
    ASSERT_TRUE(client.WaitUntil([&] { return client.ChatWindow() == 0; }, kWaitMs)) << client.LogTail();
    client.Click(main, 110, 237);
    Window myFiles = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (myFiles = client.FindWindowOfRole("SysMyFileWindowLayout")) != 0; }, kWaitMs))
        << client.LogLinesWith({"MyFile"});
    const POINT corner = client.Origin(myFiles);
    client.MoveTo(corner.x + client.Width(myFiles) + 40, corner.y + 40);
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.SteadyPicture(myFiles));
        return shot && souitest::MatchesReference(shot, "View/references/chat_road_my_files");
    }, kWaitMs)) << client.LogLinesWith({"MyFile"});
    client.Click(myFiles, 620, 64);
    client.Type("report");
    client.MoveTo(corner.x + client.Width(myFiles) + 40, corner.y + 40);
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.SteadyPicture(myFiles));
        return shot && souitest::MatchesReference(shot, "View/references/chat_road_my_files_search");
    }, kWaitMs)) << client.LogLinesWith({"MyFile"});

    // the found file saved as: the save dialog proposes its own name, and the folder typed in front of it
    // puts the file there under that plain name, whole
    const std::filesystem::path saved = std::filesystem::path(dir.path()) / "saved";
    std::filesystem::create_directories(saved);
    PickFromFileMenu(main, myFiles, kFoundFile, IMyFileView::kSaveAs);
    bool typed = false;
    ASSERT_TRUE(client.WaitUntil([&] {
        const Window chooser = client.FindWindowOfRole("GtkFileChooserDialog");
        if (!chooser) return client.LogCount("save as of ") > 0;
        // the chooser takes keys only some time after it shows: typed again each second until it goes
        // (the whole path then, over what the name field holds)
        if (!typed) {
            SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
            shown.Attach(client.SteadyPicture(chooser));
        }
        client.Focus(chooser);
        if (typed) client.SelectAll();
        else client.Press(XK_Home);
        client.Type(typed ? (saved / "report.txt").string() : saved.string() + "/");
        typed = true;
        client.Press(XK_Return);
        return client.WaitUntil([&] { return client.LogCount("save as of ") > 0; }, 1000);
    }, kWaitMs)) << client.LogLinesWith({"MyFile"});
    EXPECT_TRUE(client.WaitUntil([&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(saved)) names.push_back(e.path().filename().string());
        return names == std::vector<std::string>{"report.txt"} && client.ReadFile(saved / "report.txt") == std::string(1536, 'r');
    }, kWaitMs)) << client.LogLinesWith({"MyFile"});

    // forwarded to carol through the picker (found by the search): her client receives the file, and alice
    // is told it went
    const int fills = client.LogCount("picker page filled: ");
    PickFromFileMenu(main, myFiles, kFoundFile, IMyFileView::kForward);
    const Window picker = kxtest::PickerOnScreen::Wait(client, fills, kWaitMs);
    ASSERT_NE(picker, 0u) << client.LogTail();
    ASSERT_TRUE(kxtest::PickerOnScreen::ChooseFound(client, picker, "kaluoer", kWaitMs));
    ASSERT_TRUE(kxtest::PickerOnScreen::Confirm(client, picker, kxtest::PickerOnScreen::kOk, kWaitMs)) << client.LogTail();
    const std::vector<std::string> arrived = carol.WaitLine("arrived ", kWaitMs);
    ASSERT_GE(arrived.size(), 3u) << carol.Output() << client.LogLinesWith({"MyFile", "forward"});
    EXPECT_EQ(arrived[2], alice);
    carol.Command("items\t" + alice + "\t" + arrived[1]);
    const std::vector<std::string> item = carol.WaitLine("item " + arrived[1] + " ", kWaitMs);
    ASSERT_GE(item.size(), 3u) << carol.Output();
    EXPECT_EQ(item[2], "File") << carol.Output();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("file forwarded: 0") > 0; }, kWaitMs)) << client.LogLinesWith({"MyFile"});
    Window box = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (box = client.FindWindowOfRole("MessageBoxLayout")) != 0; }, kWaitMs));
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.SteadyPicture(box));
        return shot && souitest::MatchesReference(shot, "View/references/chat_road_my_files_forwarded");
    }, kWaitMs));
}

// A file whose upload the file service refuses: its card ends failed and offers "续传" (go on) alone; once
// the service takes uploads again, a click on that link sends it and the card comes to done.
TEST_F(ChatRoadScreenTest, AFailedUploadGoesOnFromItsCardsResumeLink) {
    const std::filesystem::path files = std::filesystem::path(dir.path()) / "alice-files";
    std::filesystem::create_directories(files);
    TempDir::Write((files / "plan.txt").string(), std::string(3000, 'q'));
    server.GiveNewUploadIds("alice-");

    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    OpenBob();
    Window chat = ChatWindow();
    ASSERT_NE(chat, 0u) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> opened;
    opened.Attach(Steady(chat));
    client.Click(chat, kFileButtonX, kToolbarY, false);
    ASSERT_TRUE(client.AnswerChooser((files / "plan.txt").string(), [&] { return client.LogCount("drop file:") >= 1; }, kWaitMs))
        << client.LogTail();
    server.Files().FailNext(1000, 500);  // from now on (the sign-in's own downloads went before)
    client.Click(chat, kInputX, kInputY);
    client.Press(XK_End);
    client.Press(XK_Return);
    // the card's last state: failed, its one link "续传"
    const auto lastLinks = [&] {
        const std::string log = client.Log();
        const std::size_t at = log.rfind("update file message, ole:1,");
        const std::size_t links = at == std::string::npos ? at : log.find("links:", at);
        return links == std::string::npos ? -1 : std::atoi(log.c_str() + links + 6);
    };
    ASSERT_TRUE(client.WaitUntil([&] { return lastLinks() == 32; }, kWaitMs)) << client.LogLinesWith({"update file message", "upload"});
    server.Files().FailNext(0);
    // the link: the blue text at the right of the card's foot, clicked again while the card stays failed
    const auto link = [&]() -> POINT {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Steady(chat));
        int left = -1, right = -1, top = -1, bottom = -1;
        for (int y = kSentCard.bottom - 30; shot && HasHistory(shot) && y < kSentCard.bottom; ++y)
            for (int x = kSentCard.left; x < kSentCard.right; ++x) {
                const std::uint32_t p = shot->Pixels()[y * shot->Width() + x];
                if ((p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 120 && ((p >> 8) & 0xFF) < 180) {
                    left = left < 0 ? x : std::min(left, x);
                    right = std::max(right, x);
                    top = top < 0 ? y : std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        return left < 0 ? POINT{-1, -1} : POINT{(left + right) / 2, (top + bottom) / 2};
    };
    POINT at{-1, -1};
    ASSERT_TRUE(client.WaitUntil([&] { return (at = link()).x >= 0; }, kWaitMs)) << "no link on the failed card";
    // (only while the card offers nothing else: once it goes, the same place holds "取消")
    ASSERT_TRUE(client.Again([&] {
                                 if (lastLinks() == 32) client.Click(chat, at.x, at.y, false);
                             },
                             [&] { return client.LogCount("file: resume file") >= 1 && client.LogCount("result:1, desc:") >= 1; },
                             kWaitMs))
        << client.LogLinesWith({"update file message", "upload", "continue", "resume"});
    EXPECT_TRUE(client.WaitUntil([&] { return lastLinks() == (8 | 16); }, kWaitMs)) << client.LogLinesWith({"update file message"});
}

// Alice sends bob a file and a picture from the input's buttons, and a file dragged from the desktop,
// while bob is away (the files go through the company's file service): the file's card goes through its
// transfer to done, with its open links, while the chat stays open; the picture, double-clicked in the input
// before it goes, shows in the image viewer; the dragged file goes as the chosen one does. Bob's client,
// signed in afterwards, receives the three and the files' bytes. Her sent card against its reference.
TEST_F(ChatRoadScreenTest, AlicesFileAndPictureGoFromTheInputAndHerCardFollowsTheTransfer) {
    const std::filesystem::path files = std::filesystem::path(dir.path()) / "alice-files";
    std::filesystem::create_directories(files);
    const std::string report(3000, 'q'), dragged(700, 'd');
    TempDir::Write((files / "plan.txt").string(), report);
    TempDir::Write((files / "dragged.txt").string(), dragged);
    kxtest::MakePicture((files / "sketch.png").string(), 200, 150);
    server.GiveNewUploadIds("alice-");

    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    OpenBob();
    Window chat = ChatWindow();
    ASSERT_NE(chat, 0u) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> opened;
    opened.Attach(Steady(chat));
    const auto send = [&] {
        client.Click(chat, kInputX, kInputY);
        client.Press(XK_End);
        client.Press(XK_Return);
    };

    // the file from the file button, then Enter: its card shows the transfer's states up to done
    const int cardUpdates = client.LogCount("update file message, ole:1");
    client.Click(chat, kFileButtonX, kToolbarY, false);
    ASSERT_TRUE(client.AnswerChooser((files / "plan.txt").string(), [&] { return client.LogCount("drop file:") >= 1; }, kWaitMs))
        << client.LogTail();
    send();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("result:1, desc:") >= 1; }, kWaitMs))
        << client.LogLinesWith({"update file message", "upload", "File"});
    EXPECT_GT(client.LogCount("update file message, ole:1"), cardUpdates + 1) << "the card saw the transfer's states";
    // the card done: its mark, its size, "open folder" and "open"
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&]() -> SOUI::IBitmap* {
            SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
            shot.Attach(Steady(chat));
            return HasHistory(shot) ? Part(shot, kSentCard) : nullptr;
        },
        "View/references/chat_road_file_sent_card", [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); },
        kWaitMs));

    // a picture from the picture button: double-clicked in the input, the viewer previews it; then sent
    const int inserted = client.LogCount("insert input rich edit");
    client.Click(chat, kPictureButtonX, kToolbarY, false);
    ASSERT_TRUE(client.AnswerChooser((files / "sketch.png").string(),
                                     [&] { return client.LogCount("insert input rich edit") > inserted; }, kWaitMs))
        << client.LogTail();
    POINT draft{-1, -1};
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> now;
        now.Attach(Steady(chat));
        return (draft = BlueSquareIn(now, kInputArea, 20)).x >= 0;
    }, kWaitMs)) << client.LogTail();
    ExpectViewerOpensFrom(chat, draft);
    send();

    // a file dragged from the desktop (a drag source of the test's own, as a file manager offers its files)
    // and dropped on the input goes as the chosen one did
    std::unique_ptr<SOUI::IWindowSystem> system = screen.CreateWindowSystem();
    ASSERT_NE(system, nullptr);
    SOUI::SetWindowSystemForTesting(system.get());
    {
        souitest::XtestInput input(screen.Name());
        ASSERT_TRUE(input.Ok());
        const POINT at = client.Origin(chat);
        const int right = at.x + client.Width(chat) + 20;
        SOUI::FileDragSource source(SOUI::MakeRect(right, at.y + 100, right + 100, at.y + 200),
                                   {StringHelper::Utf8ToCString((files / "dragged.txt").c_str())});
        ASSERT_TRUE(SOUI::LoopUntil([&] { return source.IsShown(); }));
        const int drops = client.LogCount("drop file:");
        input.MoveTo(right + 50, at.y + 150);
        input.Sync();
        input.Button(1, true);
        for (int step = 1; step <= 4 && !source.DragStarted(); ++step) {
            input.MoveTo(right + 50 - 10 * step, at.y + 150);
            SOUI::LoopUntil([&] { return source.DragStarted(); }, 300);
        }
        ASSERT_TRUE(source.DragStarted());
        input.MoveTo(at.x + kInputX, at.y + kInputY);
        input.Sync();
        input.MoveTo(at.x + kInputX + 2, at.y + kInputY + 2);
        EXPECT_TRUE(SOUI::LoopUntil([&] { return source.DropAccepted(); }, kWaitMs));
        input.Button(1, false);
        ASSERT_TRUE(SOUI::LoopUntil([&] { return source.DragEnded() && client.LogCount("drop file:") > drops; }, kWaitMs))
            << client.LogLinesWith({"drop"});
    }
    SOUI::SetWindowSystemForTesting(nullptr);
    system.reset();
    send();
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("result:1, desc:") >= 2; }, kWaitMs))
        << client.LogLinesWith({"update file message", "upload", "File"});

    // bob signs in: the three come to him, and both files download whole into his receive folder
    FilePeerDriver bob;
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, std::string(), &error, {"--im"})) << error;
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    std::vector<std::string> fromAlice;
    for (int nth = 1; nth <= 3; ++nth) {
        const auto line = bob.WaitLine("arrived ", kWaitMs, nth);
        ASSERT_GE(line.size(), 3u) << bob.Output();
        EXPECT_EQ(line[2], alice);
        fromAlice.push_back(line[1]);
    }
    const std::pair<int, std::pair<const char*, const std::string*>> downloads[] = {{0, {"plan.txt", &report}},
                                                                                   {2, {"dragged.txt", &dragged}}};
    for (const auto& [index, file] : downloads) {
        SCOPED_TRACE(file.first);
        const auto item = bob.StoredItem(alice, fromAlice[static_cast<std::size_t>(index)], 1, kWaitMs);
        ASSERT_EQ(item.size(), 4u) << bob.Output();
        EXPECT_EQ(item[0], "File");
        bob.Command("fetch\t" + item[1]);
        const std::filesystem::path path = bob.receiveFolder + file.first;
        EXPECT_TRUE(client.WaitUntil([&] { return client.ReadFile(path) == *file.second; }, kWaitMs)) << bob.Output();
    }
}

// The emoticon picker opened from the conversation with bob by the chat window's emoticon button, with
// the company's sticker package as the test company server serves it: an emoji goes into the input and
// is sent with Enter; a sticker of the package is sent at once. The picker with its package tab against
// its reference picture.
TEST_F(ChatRoadScreenTest, AlicePicksAnEmojiAndAStickerOfTheCompanysPackage) {
    server.Packs().ServeEmoticons("v1", {{"pets", 1, 1}});
    // the emoji pictures and their list, made by the build (the other roads' references show emoji as text)
    std::filesystem::create_directory_symlink(KX_BINARY_DIR "/res/smiley/emoji", client.app / "res/smiley/emoji");
    ASSERT_TRUE(client.Start());
    ASSERT_NE(client.SignIn("alice", "alice-secret", kWaitMs), 0u) << client.LogTail();
    FilePeerDriver bob;
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, std::string(), &error, {"--im"})) << error;
    // the package is installed at sign-in (the main window is up by then: the chat window opens over it)
    const auto installed = [&] {
        std::error_code e;
        for (auto it = std::filesystem::recursive_directory_iterator(client.Accounts(), e);
             !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e))
            if (it->path().filename() == "2.png" && it->path().parent_path().filename() == "pets") return true;
        return false;
    };
    ASSERT_TRUE(client.WaitUntil(installed, kWaitMs)) << client.LogTail();
    OpenBob();
    Window chat = ChatWindow();
    ASSERT_NE(chat, 0u) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> opened;
    opened.Attach(Steady(chat));

    // the picker's place: centred above the anchor the chat window names (the button's top middle)
    const auto openPicker = [&](RECT& picker) {
        const int shown = client.LogCount("show picker at ");
        client.Click(chat, kEmoticonX, kToolbarY, false);
        if (!client.WaitUntil([&] { return client.LogCount("show picker at ") > shown && client.FindWindowOfRole(kPickerRole); }, kWaitMs))
            return false;
        const std::string log = client.Log();
        const std::size_t at = log.rfind("show picker at ") + std::string("show picker at ").size();
        const int x = std::atoi(log.c_str() + at), y = std::atoi(log.c_str() + log.find(',', at) + 1);
        picker = RECT{std::max(x - kPickerWidth / 2, 0), y - kPickerHeight, 0, y};
        picker.right = picker.left + kPickerWidth;
        // drawn: the first emoji (a yellow face) in the first cell of its first tab; until the page has
        // drawn there, the spot shows what lies under the picker (the chat window's grey tab list)
        return client.WaitUntil([&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> cell;
            cell.Attach(client.ScreenPicture(picker.left + 10, picker.top + 10, 32, 32));
            return souitest::HoldsColour(cell, RECT{0, 0, 32, 32}, kFirstEmojiYellow, 32);
        }, kWaitMs);
    };
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    RECT picker{};
    ASSERT_TRUE(openPicker(picker)) << client.LogTail();
    EXPECT_GE(client.LogCount("Package Tab:2"), 1) << client.LogTail();
    // the first emoji into the input, then sent
    client.ClickAt(picker.left + 26, picker.top + 26);
    // the choice hides the picker and puts the emoji into the input; a click elsewhere before it would close the
    // picker with nothing chosen
    ASSERT_TRUE(client.WaitUntil([&] { return !client.FindWindowOfRole(kPickerRole); }, kWaitMs)) << client.LogTail();
    client.Click(chat, kInputX, kInputY);
    client.Press(XK_End);
    client.Press(XK_Return);
    EXPECT_TRUE(bob.WaitText(" " + FilePeerDriver::Hex("\xF0\x9F\x98\x80") + "\n", kWaitMs)) << bob.Output() << client.LogTail();

    // opened again: the package's tab, its first sticker sent at once
    ASSERT_TRUE(openPicker(picker)) << client.LogTail();
    client.ClickAt(picker.left + 100, picker.bottom - 20);
    // its first sticker (the blue one: the package orders it first) is drawn
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> cell;
        cell.Attach(client.ScreenPicture(picker.left + 40, picker.top + 40, 1, 1));
        return cell && (cell->Pixels()[0] & 0xFFFFFF) == 0x0000FF;
    }, kWaitMs)) << client.LogTail();
    SOUI::SAutoRefPtr<SOUI::IBitmap> tab;
    tab.Attach(client.ScreenPicture(picker.left, picker.top, kPickerWidth, kPickerHeight));
    EXPECT_TRUE(souitest::MatchesReference(tab, "View/references/chat_road_sticker_tab"));
    client.ClickAt(picker.left + 40, picker.top + 40);
    EXPECT_TRUE(bob.WaitText(FilePeerDriver::Hex("pets"), kWaitMs)) << bob.Output() << client.LogTail();
}

}  // namespace
