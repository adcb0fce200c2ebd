// The settings end to end: the Kestrix program signed in as alice on the test's own X server against the
// test company server. The main window's more menu ("≡") opens the settings (compared with its reference); a switch
// clicked is written to her settings file; a hot key typed into its field is stored and, pressed, reaches
// the main window; the problem check's archive arrives at the file service's log folder; the feedback opens
// the conversation with the customer service, which takes her message; a colour tile of
// the theme window repaints the windows on the theme (the theme window's and the settings' captions);
// "clear cache" confirmed empties her picture cache and signs her out; signed in again, English chosen
// and confirmed is written to the shared settings file and signs her out to the English sign-in window
// (compared with its reference).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/View/Main/MainOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr const char* kSettingsRole = "SysSettingWindowLayout";
constexpr const char* kThemeRole = "ThemeWindowLayout";
constexpr const char* kPromptRole = "MessageBoxLayout";
using Spot = kxtest::ClientOnScreen::Spot;
// In the settings window (the page's own places): the index's entries, the switch "keep the main window on
// top", the language list.
constexpr Spot kGeneralEntry{70, 65}, kTopMostSwitch{678, 141}, kLanguageList{620, 331};
// The hot keys' entry, and the screenshot's key field once the page shows that part.
constexpr Spot kHotKeysEntry{45, 101}, kScreenShotKey{620, 138};
// The about entry, and the feedback's and the problem check's buttons once the page shows that part.
constexpr Spot kAboutEntry{45, 317}, kFeedbackButton{303, 384}, kProblemButton{397, 384};
// The files' entry, and its "clear cache" once the page shows that part.
constexpr Spot kFilesEntry{45, 209}, kClearCacheButton{235, 222};
// The question's "Yes" (是).
constexpr Spot kYesButton{310, 163};
// The theme window's first colour tile (#cc0001), 46 px above the window's bottom edge (the window's
// height follows its grid), and its close button.
constexpr int kRedTileX = 35, kRedTileAboveBottom = 46;
constexpr Spot kThemeClose{746, 21};

class SetRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    SOUI::IBitmap* Shot(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        const POINT at = client.Origin(w);
        return client.ScreenPicture(at.x, at.y, p ? p->Width() : 0, p ? p->Height() : 0);
    }
    ::testing::AssertionResult Looks(Window w, const std::string& reference) {
        return souitest::ComesToMatchReference(
            [&] { return Shot(w); }, "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 10000 * win32::kTestWaitScale);
    }
    bool Holds(Window w, RECT where, std::uint32_t rgb) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(w));
        return shot && souitest::HoldsColour(shot, where, rgb, 30);
    }
    std::string UserSettings() const { return client.ReadFile(client.Accounts() / "alice#localhost/config.ini"); }
    std::string SharedSettings() const { return client.ReadFile(client.Accounts() / "publicConfig.ini"); }
    Window Wait(const char* role) {
        Window w = 0;
        client.WaitUntil([&] { return (w = client.FindWindowOfRole(role)) != 0; }, kWaitMs);
        return w;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(SetRoadScreenTest, SettingsFromTheMenuAreWrittenAppliedAndTheLanguageSignsOutToEnglish) {
    ASSERT_TRUE(client.Start());
    Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();

    // the more menu's settings ("≡" in the main window's title bar), filled from her files
    ASSERT_TRUE(kxtest::MainOnScreen::FromMoreMenu(client, main, kxtest::MainOnScreen::kSettings, kWaitMs));
    Window settings = Wait(kSettingsRole);
    ASSERT_NE(settings, 0u) << client.LogTail();
    const POINT corner = client.Origin(settings);
    client.MoveTo(corner.x + 400, corner.y + 480);
    // the page drawn (its first heading's text) and settled
    ASSERT_TRUE(client.WaitUntil([&] { return Holds(settings, SOUI::MakeRect(190, 58, 260, 78), 0x1D2939); }, kWaitMs));
    SOUI::SAutoRefPtr<SOUI::IBitmap> settled;
    settled.Attach(client.SteadyPicture(settings));
    EXPECT_TRUE(Looks(settings, "set-road-settings"));

    // a switch: written at once
    client.Click(settings, kGeneralEntry.x, kGeneralEntry.y);
    client.Click(settings, kTopMostSwitch.x, kTopMostSwitch.y, false);
    EXPECT_TRUE(client.WaitUntil([&] { return UserSettings().find("TopMost=1") != std::string::npos; }, kWaitMs))
        << UserSettings();

    // a hot key typed into its field: stored, registered, and pressed it reaches the main window (the
    // screenshot's key: the capture is asked for, reporting to the client's window that has the keyboard)
    client.Click(settings, kHotKeysEntry.x, kHotKeysEntry.y);
    client.Click(settings, kScreenShotKey.x, kScreenShotKey.y);
    client.Chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_TRUE(client.WaitUntil([&] { return UserSettings().find("ScreenShot=Ctrl+Alt+K") != std::string::npos; }, kWaitMs))
        << UserSettings();
    // (back to the general part: the field would take the key's modifiers as a new, empty key)
    client.Click(settings, kGeneralEntry.x, kGeneralEntry.y);
    client.Chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_TRUE(client.WaitUntil([&] { return client.LogCount("/msg=00008164: ") == 1; }, kWaitMs)) << client.LogTail();
    EXPECT_NE(UserSettings().find("ScreenShot=Ctrl+Alt+K"), std::string::npos) << UserSettings();
    // (the capture, with no desktop tool here the area picker over the screen: Escape puts it away)
    ASSERT_TRUE(client.WaitUntil([&] { return client.KeyboardGrabbed(); }, kWaitMs)) << client.LogTail();
    client.Press(XK_Escape);
    ASSERT_TRUE(client.WaitUntil([&] { return !client.KeyboardGrabbed(); }, kWaitMs));

    // the problem check: her logs packed and uploaded to the file service's log folder
    client.Click(settings, kAboutEntry.x, kAboutEntry.y);
    client.Click(settings, kProblemButton.x, kProblemButton.y, false);
    EXPECT_TRUE(client.WaitUntil([&] { return !server.Files().LogUploads().empty(); }, kWaitMs)) << client.LogTail();
    for (const auto& upload : server.Files().LogUploads()) {
        EXPECT_EQ(upload.folder, "bakbox");
        EXPECT_EQ(upload.status, 200);
        EXPECT_NE(upload.name.find("--alice--"), std::string::npos) << upload.name;
        EXPECT_EQ(client.ReadFile(upload.path).substr(0, 2), "PK") << upload.path;  // a zip archive
    }
    // the feedback: the conversation with the company's customer service, by its name, which takes her text
    const std::size_t sent = server.Messages().Acknowledged().size();
    client.Click(settings, kFeedbackButton.x, kFeedbackButton.y, false);
    Window chat = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (chat = client.ChatWindow()) != 0; }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(client.WaitUntil([&] { return client.Title(chat).find("\xE5\xAE\xA2\xE6\x9C\x8D") != std::string::npos; }, kWaitMs))
        << client.Title(chat);  // "客服中心"
    client.Click(chat, 600, 480);
    client.Type("feedback");
    client.Press(XK_Return);
    EXPECT_TRUE(client.WaitUntil([&] { return server.Messages().Acknowledged().size() > sent; }, kWaitMs)) << client.LogTail();
    client.Press(XK_Escape);
    ASSERT_TRUE(client.WaitUntil([&] { return client.ChatWindow() == 0; }, kWaitMs)) << "the chat window stays";
    client.Click(settings, kGeneralEntry.x, kGeneralEntry.y);

    // the theme window from the main window's "◐": the red tile repaints the windows on the theme
    client.Click(main, client.Width(main) - 122, 15, false);
    Window theme = Wait(kThemeRole);
    ASSERT_NE(theme, 0u) << client.LogTail();
    client.Click(theme, kRedTileX, client.Height(theme) - kRedTileAboveBottom, false);
    EXPECT_TRUE(client.WaitUntil([&] { return Holds(theme, SOUI::MakeRect(200, 10, 400, 20), 0xCC0001); }, kWaitMs));
    // (raised above the theme window, left of the main window, which is kept on top now)
    client.Raise(settings);
    EXPECT_TRUE(client.WaitUntil([&] { return Holds(settings, SOUI::MakeRect(100, 8, 170, 12), 0xCC0001); }, kWaitMs));

    // (raised again: the settings window may cover its caption)
    client.Raise(theme);
    client.Click(theme, kThemeClose.x, kThemeClose.y, false);
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kThemeRole) == 0; }, kWaitMs));

    // "clear cache", confirmed: her cached pictures go and she is signed out; signed in again, the settings
    const std::filesystem::path pictures = client.Accounts() / "alice_localhost/temp/Imgtemp";
    std::filesystem::create_directories(pictures);
    std::ofstream(pictures / "cached.png") << "a picture";
    client.Click(settings, kFilesEntry.x, kFilesEntry.y);
    client.Click(settings, kClearCacheButton.x, kClearCacheButton.y, false);
    Window question = Wait(kPromptRole);
    ASSERT_NE(question, 0u) << client.LogTail();
    client.Click(question, kYesButton.x, kYesButton.y, false);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindow(kxtest::ClientOnScreen::kLoginTitle) != 0; }, kWaitMs))
        << client.LogTail();
    EXPECT_FALSE(std::filesystem::exists(pictures / "cached.png"));
    main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    ASSERT_TRUE(kxtest::MainOnScreen::FromMoreMenu(client, main, kxtest::MainOnScreen::kSettings, kWaitMs));
    settings = Wait(kSettingsRole);
    ASSERT_NE(settings, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return Holds(settings, SOUI::MakeRect(190, 58, 260, 78), 0x1D2939); }, kWaitMs));

    // English: asked, written to the shared file, and she is signed out to the English sign-in window
    // (each step taken again while nothing answers it: a busy machine can lose a click or a key; English is
    // the list's last entry, so a second pair of Downs stays on it)
    Window prompt = 0;
    ASSERT_TRUE(client.Again(
        [&] {
            client.Click(settings, kLanguageList.x, kLanguageList.y);
            client.Press(XK_Down);
            client.Press(XK_Down);
            client.Press(XK_Return);
        },
        [&] { return (prompt = client.FindWindowOfRole(kPromptRole)) != 0; }, kWaitMs))
        << client.LogTail();
    Window login = 0;
    ASSERT_TRUE(client.Again(
        [&] {
            if (client.FindWindowOfRole(kPromptRole) == prompt) client.Click(prompt, kYesButton.x, kYesButton.y, false);
        },
        [&] { return (login = client.FindWindow("Sign in")) != 0; }, kWaitMs))
        << client.LogTail();
    EXPECT_NE(SharedSettings().find("Language=EN"), std::string::npos) << SharedSettings();
    // its page drawn (dark text) and settled
    ASSERT_TRUE(client.WaitUntil([&] { return Holds(login, SOUI::MakeRect(20, 40, 420, 320), 0x1D2939); }, kWaitMs));
    SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
    drawn.Attach(client.SteadyPicture(login));
    EXPECT_TRUE(Looks(login, "set-road-english-login"));
}

}  // namespace
