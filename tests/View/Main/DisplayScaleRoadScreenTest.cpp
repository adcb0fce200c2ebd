// The client at the desktop's scale: the Kestrix program on an X server of the test's own, large enough for
// its windows at 200 %, the desktop's setting made as a desktop makes it (150 %: xrdb's "Xft.dpi: 144" in
// the server's resources; 200 %: GDK's window scale 2). The login, main and chat windows open at that scale
// (their sizes the layouts' times the scale), drawn whole at the screen's pixels, as their references show.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/Base64.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace {

constexpr const char* kLoginTitle = kxtest::ClientOnScreen::kLoginTitle;
constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
// The windows' sizes at 100 %: the login window, the main window, the chat window with one conversation.
constexpr SIZE kLogin{442, 342}, kMain{320, 640}, kChat{972, 592};
// What changes from run to run, at 100 %: the chat window's messages and its input (a caret blinks there).
constexpr RECT kMessagesArea{222, 58, 770, 390}, kInputText{222, 420, 770, 550};
// The main window's presence dot at 100 %, green once alice is online.
constexpr RECT kPresenceDot{185, 61, 191, 67};
constexpr std::uint32_t kOnlineGreen = 0x12B76A;

RECT Scaled(RECT rc, int scale) {
    return {rc.left * scale / 100, rc.top * scale / 100, rc.right * scale / 100, rc.bottom * scale / 100};
}

class DisplayScaleRoadScreenTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(shared.Ok());
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        client.scale = GetParam();
    }
    // The desktop's setting for the scale, made before the program starts.
    void MakeSetting() {
        if (GetParam() == 150) {
            client.SetResources("Xft.dpi:\t144\n");
        } else if (GetParam() == 200) {
            client.environment.push_back("GDK_SCALE=2");
        }
    }
    ::testing::AssertionResult Looks(Window w, SIZE at100, const std::string& name, std::vector<RECT> blanks = {}) {
        const int scale = GetParam();
        return souitest::ComesToMatchReference(
            [&] {
                SOUI::IBitmap* shot = client.SteadyPicture(w);
                EXPECT_TRUE(shot && shot->Width() == at100.cx * scale / 100 && shot->Height() == at100.cy * scale / 100)
                    << name << ": " << (shot ? shot->Width() : 0) << "x" << (shot ? shot->Height() : 0);
                for (const RECT& rc : blanks) shot = souitest::Blank(shot, Scaled(rc, scale));
                return shot;
            },
            "View/references/scale_" + name + "_" + std::to_string(scale),
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, kWaitMs);
    }

    // the tests' environment for GTK (their fonts, scale settings), then a screen of this test's own,
    // named in DISPLAY after the shared one
    souitest::Screen& shared = souitest::Screen::Get();
    kxtest::XvfbDisplay screen{"2560x1600x24"};
    kxtest::ClientOnScreen client;
};

TEST_P(DisplayScaleRoadScreenTest, TheLoginMainAndChatWindowsShowWholeAtTheDesktopsScale) {
    std::string error;
    ASSERT_TRUE(client.Prepare(true, &error)) << error;
    MakeSetting();
    ASSERT_TRUE(client.Start());
    Window login = 0;
    client.WaitUntil([&] { return (login = client.FindWindow(kLoginTitle)) != 0 || !client.Running(); }, kWaitMs);
    ASSERT_NE(login, 0u) << client.LogTail();
    EXPECT_NE(client.Log().find("desktop scale " + std::to_string(GetParam()) + "%"), std::string::npos)
        << client.LogLinesWith({"desktop scale"});
    EXPECT_TRUE(Looks(login, kLogin, "login"));

    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    client.MoveTo(2550, 1590);  // the pointer off the windows: no row shows its hover
    EXPECT_TRUE(client.WaitUntil(
        [&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
            shot.Attach(client.Picture(main));
            return shot && souitest::HoldsColour(shot, Scaled(kPresenceDot, GetParam()), kOnlineGreen);
        },
        kWaitMs))
        << "alice not online";
    EXPECT_TRUE(Looks(main, kMain, "main"));

    const std::string json = R"({"command":"openSession","data":{"id":"bob","type":"user"}})";
    std::string output;
    ASSERT_EQ(client.RunLauncher(KX_CMD_LAUNCHER, "/command=" + Base64::EncodeUrlSafe(json), kWaitMs, &output), 0) << output;
    Window chat = 0;
    client.WaitUntil([&] { return (chat = client.ChatWindow()) != 0 || !client.Running(); }, kWaitMs);
    ASSERT_NE(chat, 0u) << client.LogTail();
    EXPECT_TRUE(Looks(chat, kChat, "chat", {kInputText}));
}

INSTANTIATE_TEST_SUITE_P(Scales, DisplayScaleRoadScreenTest, ::testing::Values(100, 150, 200),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
