// The sign-in end to end: the Kestrix program against the test company server, on the test's own X
// server, played by the user through XTEST and seen through pictures of its windows. The login window
// as the reference shows it; a wrong password's tip; alice signing in, the login window gone and the
// main window shown once the directory has loaded; a restart that signs in by itself; a corporate code
// typed in the page binding the company; a crash's apology in a box of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace {

// The web engine's processes among the children of `parent`.
std::vector<pid_t> EngineProcessesOf(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        const long ppid = std::strtol(line.c_str() + close + 3, nullptr, 10);
        if (ppid == parent && comm.rfind("WebKit", 0) == 0) found.push_back(static_cast<pid_t>(std::atol(line.c_str())));
    }
    return found;
}

// Where the login page has its controls, in the login window (the reference picture shows them).
struct Spot {
    int x, y;
};
constexpr Spot kCompanyLink{187, 316}, kQrLink{241, 316}, kQrConfirm{214, 296}, kTipSpot{kxtest::ClientOnScreen::kTipSpot.x, kxtest::ClientOnScreen::kTipSpot.y};
constexpr const char* kLoginTitle = "\xE7\x99\xBB\xE5\xBD\x95";  // "登录", the window's caption
// only ends a hang: under the whole suite at 4 jobs and a load of 30 a restart's sign-in has taken over 40 s
constexpr int kWaitMs = 90000 * win32::kTestWaitScale;

class LoginRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.Ok()) << screen.Output(); }
    void Open(bool bindCompany) {
        std::string error;
        ASSERT_TRUE(client.Prepare(bindCompany, &error)) << error;
        ASSERT_TRUE(client.Start());
    }
    Window WaitForWindow(const char* title) {
        Window w = 0;
        client.WaitUntil([&] { return (w = client.FindWindow(title)) != 0 || !client.Running(); }, kWaitMs);
        return w;
    }
    Window WaitForMainWindow() {
        Window w = 0;
        client.WaitUntil([&] { return (w = client.MainWindow()) != 0 || !client.Running(); }, kWaitMs);
        return w;
    }
    int TipGreen(Window login) { return client.TipGreen(login); }
    void Click(Window w, Spot at) { client.Click(w, at.x, at.y); }

    souitest::Screen& screen = souitest::Screen::Get();
    kxtest::ClientOnScreen client;
};

TEST_F(LoginRoadScreenTest, AliceSignsInAfterAWrongPasswordAndARestartSignsInByItself) {
    Open(true);
    Window login = WaitForWindow(kLoginTitle);
    ASSERT_NE(login, 0u) << client.LogTail();
    // the window shows before its page has drawn (a steady blank under load): taken until the page is there
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return client.SteadyPicture(login); }, "View/references/login_window",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, kWaitMs));

    // a wrong password: the page's tip
    client.FillIn(login, "alice", "wrong");
    client.Press(XK_Return);
    // the tip is dark over the sign-in button while it shows (2.6 s); once it has faded in (its spot as
    // dark as the reference has it) the program is held still, so that the steady shot shows the tip
    // however long the shot takes under load
    SOUI::SAutoRefPtr<SOUI::IBitmap> reference;
    reference.Attach(SOUI::LoadBitmapPng(KX_SOURCE_DIR "/tests/View/references/login_wrong_password.png"));
    ASSERT_TRUE(reference);
    const int shownGreen = static_cast<int>((reference->Pixels()[kTipSpot.y * reference->Width() + kTipSpot.x] >> 8) & 0xFF);
    ASSERT_TRUE(client.WaitUntil([&] { return std::abs(TipGreen(login) - shownGreen) <= 4 && client.Hold(true); }, kWaitMs))
        << "no tip\n" << client.LogTail();
    // (held a frame before the fading's end: let go a frame at a time until it shows the reference)
    bool first = true;
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] {
            if (!std::exchange(first, false)) client.NextFrame(login, 1000);
            return client.SteadyPicture(login);
        },
        "View/references/login_wrong_password",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 2000))
        << "not the \"streamErrorNotAuthorized\" tip";
    client.Hold(false);
    // the tip gone and its fading over: a click's wait for its change would take the fading for the field's
    // focus, and the password typed next would go astray
    ASSERT_TRUE(client.WaitUntil([&] { return TipGreen(login) >= 80; }, kWaitMs)) << "the tip stays";
    SOUI::SAutoRefPtr<SOUI::IBitmap> faded;
    faded.Attach(client.SteadyPicture(login));

    // the right one, remembered: the main window once the directory has loaded
    client.FillIn(login, "alice", "alice-secret", true);
    client.Press(XK_Return);
    Window main = WaitForMainWindow();
    ASSERT_NE(main, 0u) << client.LogTail();
    EXPECT_EQ(client.FindWindow(kLoginTitle), 0u);
    // the log is written on its own thread: the line may come after the window
    EXPECT_TRUE(client.WaitUntil([&] { return client.Log().find("closing login dialog...") != std::string::npos; }, kWaitMs));
    EXPECT_NE(client.ReadFile(client.Accounts() / "publicConfig.ini").find("alice^alice#localhost;"), std::string::npos);

    // a restart signs in without input
    client.Stop();
    ASSERT_TRUE(client.Start());
    EXPECT_NE(WaitForMainWindow(), 0u) << client.LogTail();
    EXPECT_EQ(client.FindWindow(kLoginTitle), 0u);

    // the end signal exits as the tray's exit does: the web engine's processes end with the program
    const std::vector<pid_t> engine = EngineProcessesOf(client.Pid());
    EXPECT_FALSE(engine.empty());
    const auto asked = std::chrono::steady_clock::now();
    client.Stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("exit after the end signal: %lld ms\n", static_cast<long long>(took.count()));
    for (const pid_t pid : engine) EXPECT_NE(::kill(pid, 0), 0) << "engine process " << pid << " outlived the program";
    EXPECT_NE(client.Log().find("exiting"), std::string::npos);
}

TEST_F(LoginRoadScreenTest, ACorporateCodeTypedInThePageBindsTheCompany) {
    Open(false);
    Window login = WaitForWindow(kLoginTitle);
    ASSERT_NE(login, 0u) << client.LogTail();
    Click(login, kCompanyLink);
    client.Type("KX-TEST");
    client.Press(XK_Return);
    const auto settings = client.Accounts() / "publicConfig.ini";
    EXPECT_TRUE(client.WaitUntil([&] { return client.ReadFile(settings).find("CompanyCode=KX-TEST") != std::string::npos; },
                                 kWaitMs))
        << client.ReadFile(settings) << client.LogTail();
    // the page shows the company the lookup named (the page turns after the settings are written)
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return client.SteadyPicture(login); }, "View/references/login_company_bound",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, kWaitMs));
}

// The QR code's sign-in: the server's page in the login window hands back a ticket (its button stands in for
// the phone that confirms the code), and the client signs in with it.
TEST_F(LoginRoadScreenTest, TheTicketOfTheQrCodesPageSignsIn) {
    Open(true);
    Window login = WaitForWindow(kLoginTitle);
    ASSERT_NE(login, 0u) << client.LogTail();
    const auto asked = [&] {
        for (const std::string& page : client.Server()->ClientPageRequests())
            if (page.find("showQrCode") != std::string::npos) return true;
        return false;
    };
    // pressed again while the server was not asked for the page (a press before the page bound it is lost)
    ASSERT_TRUE(client.Again([&] { Click(login, kQrLink); }, asked, kWaitMs)) << client.LogTail();
    // the page's button, again while the login window stays (a press before the frame has drawn is lost)
    EXPECT_TRUE(client.Again(
        [&] {
            if (client.FindWindow(kLoginTitle) == login) Click(login, kQrConfirm);
        },
        [&] { return client.MainWindow() != 0; }, kWaitMs))
        << client.LogTail();
}

// A crash of the client (its fault's signal, sent while the login window shows): the dump is written,
// and the apology shows in a box of its own (the crash handler cannot draw) until the user closes it;
// only then does the client end, by its crash's signal.
TEST_F(LoginRoadScreenTest, ACrashedClientShowsItsApologyUntilTheUserClosesIt) {
    std::string error;
    ASSERT_TRUE(client.Prepare(false, &error)) << error;
    std::error_code linked;
    std::filesystem::create_symlink(KX_CRASH_NOTICE, client.app / "bin/kx-crash-notice", linked);
    ASSERT_FALSE(linked) << linked.message();
    client.ownGroup = true;  // the notice is a program the client starts: its window is the group's
    ASSERT_TRUE(client.Start());
    ASSERT_NE(WaitForWindow(kLoginTitle), 0u) << client.LogTail();

    ASSERT_EQ(::kill(client.Pid(), SIGSEGV), 0);
    const Window notice = WaitForWindow("\xE6\x8F\x90\xE7\xA4\xBA");  // "提示"
    ASSERT_NE(notice, 0u) << client.Output();
    SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
    shot.Attach(client.SteadyPicture(notice));
    ASSERT_TRUE(shot);
    SOUI::SaveBitmapPng(shot, souitest::OutputPath("crash_notice.png"));  // for a look
    EXPECT_GT(client.Width(notice), 200);
    EXPECT_TRUE(client.Running()) << "the client ended before the user closed the box";
    const std::filesystem::path dumps = client.app / "bin/Log/DumpLog";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dumps), {}), 1) << "the dump is written first";

    // the box's one button spans its bottom row
    client.Click(notice, client.Width(notice) / 2, client.Height(notice) - 16);
    EXPECT_EQ(client.ExitStatus(kWaitMs), 128 + SIGSEGV);
    EXPECT_EQ(client.Output().find("\xE6\x8F\x90\xE7\xA4\xBA:"), std::string::npos)
        << "shown in the box, not on standard error: " << client.Output();
}

}  // namespace
