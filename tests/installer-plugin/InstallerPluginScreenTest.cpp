// The sample installer and its uninstaller as a user sees them under wine64, driven through XTEST: the
// install page, the custom-install options opened and closed, a missing drive's error, the progress,
// the end and the client started by the close, then the uninstall pages. Each step's picture is written
// to <build>/installer-plugin/shots/ to be looked at.
//
// Opt-in (label installer-visible, about a minute): KX_INSTALLER_VISIBLE=1 ctest -L installer-visible
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "installer-plugin/SetupLayout.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/installer-plugin/WinePrefix.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitForFile.h"
#include "tests/support/XvfbDisplay.h"
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/installer-plugin/WineScreen.h"

namespace {

namespace fs = std::filesystem;
namespace names = instrel::names;
using instreltest::Shot;

const int kWaitMs = 60000 * static_cast<int>(win32::kTestWaitScale);

bool Blue(int r, int g, int b) { return b > 200 && r < 110 && g > 100 && g < 190; }
bool Red(int r, int g, int b) { return r > 190 && g < 120 && b < 120; }
bool Dark(int r, int g, int b) { return r < 120 && g < 120 && b < 120; }

const instrel::ControlSpec& Control(const char16_t* name) { return *instrel::FindControl(name); }
// Pixels of the control's rectangle that match.
int Count(const Shot& shot, const instrel::ControlSpec& c, bool (*match)(int, int, int)) {
    return shot.Count(c.x, c.y, c.width, c.height, match);
}
// The share of the bar's width drawn blue, in percent, along its middle row.
int BarPercent(const Shot& shot, const instrel::ControlSpec& bar) {
    return shot.Count(bar.x, bar.y + bar.height / 2, bar.width, 1, Blue) * 100 / bar.width;
}

class InstallerPluginScreenTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KX_INSTALLER_VISIBLE")) GTEST_SKIP() << "opt-in: set KX_INSTALLER_VISIBLE=1";
        if (!fs::exists(Installer())) GTEST_SKIP() << Installer() << " is not built";
        if (instreltest::WinePrefix::Wine().empty()) GTEST_SKIP() << "wine64 is not installed";
        fs::create_directories(ShotsDir());
    }
    static std::string Installer() { return KX_INSTREL_DIR "/sample/setup-amd64-unicode.exe"; }
    static std::string ShotsDir() { return KX_INSTREL_DIR "/shots"; }
    void Save(instreltest::WineScreen& screen, Window w, const std::string& name) {
        EXPECT_TRUE(screen.Take(w).SavePng(ShotsDir() + "/" + name + ".png")) << name;
    }
    // The window's picture when a step failed, for the failure's message.
    std::string Failed(instreltest::WineScreen& screen, Window w) {
        const std::string path = ShotsDir() + "/failed.png";
        screen.Take(w).SavePng(path);
        return "see " + path;
    }
    void Hold(instreltest::WinePrefix& wine) { TempDir::Write(wine.DriveC() + "/instrel-hold", "hold"); }
    void Release(instreltest::WinePrefix& wine) { fs::remove(wine.DriveC() + "/instrel-hold"); }
};

TEST_F(InstallerPluginScreenTest, AUserInstallsAndUninstalls) {
    kxtest::XvfbDisplay display;
    ASSERT_TRUE(display.Ok()) << display.Output();
    instreltest::WineScreen screen(display.Name());
    ASSERT_TRUE(screen.Ok());
    TempDir dir;
    fs::copy_file(Installer(), dir / "setup.exe");
    instreltest::WinePrefix wine(dir / "wine");

    // The installer's own icon and header picture, beside it.
    fs::create_directories(dir / "SetupConfigs");
    ASSERT_EQ(
        kxtest::ChildProcess::Run({"convert", "-size", "80x80", "xc:#20a040", dir / "SetupConfigs/Setup80x80.png"}), 0);
    ASSERT_EQ(kxtest::ChildProcess::Run({"convert", "-size", "32x32", "xc:#20a040", "-define", "icon:auto-resize=32,16",
                                         dir / "SetupConfigs/Setup.ico"}),
              0);

    // Browser hosts running: the one named tessiv.exe is ended when the dialog opens, one whose name only
    // holds that name is left. Wine's notepad (the first run makes the prefix) plays both.
    const std::string kNotepad = "Untitled - Notepad";
    kxtest::ChildProcess notepad, host, other;
    ASSERT_TRUE(notepad.Start(wine.Command("notepad")));
    ASSERT_EQ(screen.WaitForWindows(kNotepad, 1, kWaitMs).size(), 1u) << notepad.Output();
    fs::copy_file(wine.DriveC() + "/windows/system32/notepad.exe", wine.DriveC() + "/tessiv.exe");
    fs::copy_file(wine.DriveC() + "/windows/system32/notepad.exe", wine.DriveC() + "/xtessiv.exe");
    ASSERT_TRUE(host.Start(wine.Command(wine.DriveC() + "/tessiv.exe")));
    ASSERT_TRUE(other.Start(wine.Command(wine.DriveC() + "/xtessiv.exe")));
    ASSERT_EQ(screen.WaitForWindows(kNotepad, 3, kWaitMs).size(), 3u);

    kxtest::ChildProcess installer;
    ASSERT_TRUE(installer.Start(wine.Command(dir / "setup.exe")));
    const Window w = screen.WaitForWindow("安装", kWaitMs);
    ASSERT_NE(w, 0u) << installer.Output();
    ASSERT_TRUE(screen.WaitForPixels(
        w, [](const Shot& s) { return Count(s, Control(names::kSetup), Blue) > 2000; }, kWaitMs))
        << Failed(screen, w);
    Save(screen, w, "1-install-page");
    EXPECT_NE(host.Wait(kWaitMs), -1);
    EXPECT_EQ(other.Wait(0), -1);
    EXPECT_EQ(screen.WaitForWindows(kNotepad, 2, 0).size(), 2u);
    // the header picture is the installer's green square, the icons its own
    const Shot page = screen.Take(w);
    const int middle = instrel::kDialogWidth / 2, head = instrel::kHeadPictureTop;
    EXPECT_EQ(
        page.Count(middle - 30, head + 10, 60, 60, [](int r, int g, int b) { return g > 140 && r < 60 && b < 90; }),
        3600);
    EXPECT_EQ(screen.IconSizes(w), (std::vector<int>{32, 16}));

    // The custom-install options open below the page.
    const auto& custom = Control(names::kCustomInstall);
    screen.Click(w, custom.x + custom.width - 20, custom.y + custom.height / 2);
    ASSERT_TRUE(screen.WaitForPixels(
        w, [&](const Shot& s) { return s.height == 540 && Count(s, Control(names::kPathEdit), Dark) > 50; }, kWaitMs))
        << Failed(screen, w);
    Save(screen, w, "2-custom-install-open");

    // A path on a drive that does not exist: the error shows, the page stays.
    const auto& edit = Control(names::kPathEdit);
    screen.Click(w, edit.x + 10, edit.y + edit.height / 2);
    screen.Keys({XK_Home});
    screen.Keys({XK_Shift_L, XK_End});
    screen.Type("Q:\\Apps\\QRN");
    const auto& setup = Control(names::kSetup);
    screen.Click(w, setup.x + setup.width / 2, setup.y + setup.height / 2);
    ASSERT_TRUE(screen.WaitForPixels(
        w, [](const Shot& s) { return Count(s, Control(names::kErrorMsg), Red) > 30; }, kWaitMs))
        << Failed(screen, w);
    Save(screen, w, "3-missing-drive");

    // A good path, the options closed again.
    screen.Click(w, edit.x + 10, edit.y + edit.height / 2);
    screen.Keys({XK_Home});
    screen.Keys({XK_Shift_L, XK_End});
    screen.Type("C:\\Apps\\QRN");
    screen.Click(w, custom.x + custom.width - 20, custom.y + custom.height / 2);
    ASSERT_TRUE(screen.WaitForPixels(
        w,
        [&](const Shot& s) {
            return s.height == 490 && Count(s, edit, Dark) == 0 && Count(s, Control(names::kSetup), Blue) > 2000;
        },
        kWaitMs))
        << Failed(screen, w);
    Save(screen, w, "4-custom-install-closed");

    // Installing: held at its middle, then to the end.
    Hold(wine);
    screen.Click(w, setup.x + setup.width / 2, setup.y + setup.height / 2);
    const auto& bar = Control(names::kSetupBar);
    ASSERT_TRUE(screen.WaitForPixels(
        w, [&](const Shot& s) { return Count(s, Control(names::kSetup), Blue) == 0 && BarPercent(s, bar) >= 5; },
        kWaitMs))
        << Failed(screen, w);
    Save(screen, w, "5-installing");
    Release(wine);
    ASSERT_TRUE(screen.WaitForPixels(
        w,
        [&](const Shot& s) {
            // the close button's white cross on blue
            const auto& close = Control(names::kClose);
            return BarPercent(s, bar) >= 99 && Count(s, close, Blue) > 500 &&
                   Count(s, close, [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; }) > 10;
        },
        kWaitMs))
        << Failed(screen, w);
    Save(screen, w, "6-installed");
    const std::string installed = wine.DriveC() + "/Apps/QRN";
    EXPECT_TRUE(fs::exists(installed + "/uninstall.exe"));

    // The close after the end starts the client and ends the installer, which takes its plug-ins along.
    const auto& close = Control(names::kClose);
    screen.Click(w, close.x + close.width / 2, close.y + close.height / 2);
    EXPECT_EQ(installer.Wait(kWaitMs), 0) << installer.Output();
    EXPECT_TRUE(WaitForFile(installed, "started.txt", kWaitMs));
    EXPECT_EQ(wine.InstallerTemporaryFolders(), std::vector<std::string>{});

    // The uninstaller, run in place.
    kxtest::ChildProcess uninstaller;
    ASSERT_TRUE(uninstaller.Start(wine.Command(installed + "/uninstall.exe", {"_?=C:\\Apps\\QRN"})));
    const Window u = screen.WaitForWindow("卸载", kWaitMs);
    ASSERT_NE(u, 0u) << uninstaller.Output();
    const auto& remove = Control(names::kUninstall);
    ASSERT_TRUE(screen.WaitForPixels(
        u, [&](const Shot& s) { return Count(s, remove, Blue) > 2000; }, kWaitMs))
        << Failed(screen, u);
    Save(screen, u, "7-uninstall-page");
    Hold(wine);
    screen.Click(u, remove.x + remove.width / 2, remove.y + remove.height / 2);
    const auto& unloading = Control(names::kUninstallBar);
    ASSERT_TRUE(screen.WaitForPixels(
        u, [&](const Shot& s) { return Count(s, remove, Blue) == 0 && BarPercent(s, unloading) > 0; }, kWaitMs))
        << Failed(screen, u);
    Save(screen, u, "8-uninstalling");
    Release(wine);
    // The end view's close button takes the uninstall button's place.
    ASSERT_TRUE(screen.WaitForPixels(
        u, [&](const Shot& s) { return Count(s, remove, Blue) > 2000; }, kWaitMs))
        << Failed(screen, u);
    Save(screen, u, "9-uninstalled");
    screen.Click(u, remove.x + remove.width / 2, remove.y + remove.height / 2);
    EXPECT_EQ(uninstaller.Wait(kWaitMs), 0) << uninstaller.Output();
    EXPECT_EQ(wine.InstallerTemporaryFolders(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(installed + "/Instrel.dll"));
    EXPECT_FALSE(fs::exists(installed + "/started.cmd"));

    EXPECT_TRUE(wine.Stop());
}

}  // namespace
