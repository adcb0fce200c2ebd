// The update end to end: the Kestrix program, run from a test installation of its own (bin/Kestrix and
// bin/kx-update copied there), signed in as alice on the test's own X server against the test company
// server, whose version service offers 2.0.0 with a package on its file service: an installation archive
// of the same program whose string resources say 2.0.0. A forced update announced while signed in shows
// the window with the change log; update, install: the client ends, kx-update puts the new tree in place
// and its client starts. A forced offer at sign-in opens the window over the login window, and a package that is
// not the offered one ends in the failure text with the client running on. Offers without a digest whose
// address redirects to plain HTTP or to another host are refused; an updater that fails is shown in the
// window, its log in the client's log folder; closing the window during a download ends the transfer.
// Nothing of a package is left in any of these.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/View/UpDate/UpdateRoad.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace {

namespace fs = std::filesystem;
using kxtest::UpdateRoad;

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;

class UpdateRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
        UpdateRoad::Install(client, KX_CLIENT, KX_UPDATE);
    }
    ::testing::AssertionResult Looks(Window w, const std::string& reference) {
        return souitest::ComesToMatchReference(
            [&] { return client.WindowShot(w); }, "View/references/" + reference,
            [&](const std::function<bool(void)>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale);
    }
    // Whether a file of the update's private folders is left in the client's temporary folder.
    bool PackageLeft() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(client.Temp(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().string().find("/update-") != std::string::npos) return true;
        return false;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(UpdateRoadScreenTest, AnAnnouncedUpdateDownloadsInstallsAndTheNewClientStarts) {
    ASSERT_TRUE(client.Start());
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    // her picture has come and is kept for the login window before the update ends this client (the offer
    // right at the main window's showing ended it with the default picture kept, or none yet)
    ASSERT_TRUE(client.WaitUntil([&] { return UpdateRoad::OwnPictureKept(client, "alice"); }, kWaitMs)) << client.LogTail();
    std::string error;
    const std::string package = UpdateRoad::Package(client, dir.path(), &error);
    ASSERT_FALSE(package.empty()) << error;
    // the version service announces a forced update: the main window shows the window over the desktop
    ASSERT_TRUE(server.PushVersionOffer("alice@localhost/kx", {"2.0.0", package, "force", {"更快的消息 <b>", "Calls keep their place"}, true, {}}));
    const Window window = UpdateRoad::Shown(client, kWaitMs);
    ASSERT_NE(window, 0u) << client.LogTail();
    EXPECT_TRUE(Looks(window, "update-road-offer"));

    // update: the package comes and is checked
    client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
    ASSERT_TRUE(client.WaitUntil([&] { return UpdateRoad::Checked(client); }, kWaitMs)) << client.LogTail();
    // the pointer has stood on the button while the page changed under it: moved off and back once the
    // install button is drawn, so that the button it hovers is the one there now
    ASSERT_TRUE(client.WaitUntil([&] { return UpdateRoad::ButtonDrawn(client, window); }, kWaitMs));
    {
        const POINT at = client.Origin(window);
        client.MoveTo(at.x + 600, at.y + 200);
        client.MoveTo(at.x + UpdateRoad::kButtonX, at.y + UpdateRoad::kButtonY);
    }
    EXPECT_TRUE(Looks(window, "update-road-downloaded"));

    // install: the client ends, the new tree takes the installation's place and its client starts
    client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
    ASSERT_TRUE(client.WaitForEnd(kWaitMs)) << client.LogTail();
    Window login = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (login = client.FindWindow(kxtest::ClientOnScreen::kLoginTitle)) != 0; }, kWaitMs))
        << client.Output() << client.LogTail();
    EXPECT_EQ(UpdateRoad::VersionOf(client.app), "2.0.0");
    {
        const POINT at = client.Origin(login);
        client.MoveTo(at.x + 600, at.y + 200);
    }
    EXPECT_TRUE(Looks(login, "update-road-new-login"));
    EXPECT_TRUE(fs::exists(client.app / "config/AppConfig.ini"));  // the installation's settings kept
    // nothing of the work beside the installation, nor the package, is left once the updater has ended
    client.WaitUntil([&] {
        for (const auto& e : fs::directory_iterator(client.app.parent_path()))
            if (e.path().filename().string().find(".update-") != std::string::npos) return false;
        return !PackageLeft();
    }, kWaitMs);
    EXPECT_FALSE(PackageLeft());
    for (const auto& e : fs::directory_iterator(client.app.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos) << e.path();
}

TEST_F(UpdateRoadScreenTest, AForcedOfferAtSignInOpensOverTheLoginWindowAndATamperedPackageIsRefused) {
    kxtest::TestServer::VersionOffer offer{"2.0.0", "not the installation the digest names", "force", {"Security fixes"}, true, {}};
    offer.digest = std::string(64, 'a');
    server.OfferVersion(offer);
    ASSERT_TRUE(client.Start());
    Window login = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (login = client.FindWindow(kxtest::ClientOnScreen::kLoginTitle)) != 0; }, kWaitMs));
    SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
    drawn.Attach(client.SteadyPicture(login, kWaitMs));
    client.FillIn(login, "alice", "alice-secret");
    client.Press(XK_Return);
    const Window window = UpdateRoad::Shown(client, kWaitMs);
    ASSERT_NE(window, 0u) << client.LogTail();
    EXPECT_EQ(client.MainWindow(), 0u);  // the sign-in waits for the window
    // the pointer stays off the window for each shot: what it hovers would depend on when the page changed
    const POINT at = client.Origin(window);
    client.MoveTo(at.x + 600, at.y + 200);
    EXPECT_TRUE(Looks(window, "update-road-forced"));

    client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
    client.MoveTo(at.x + 600, at.y + 200);
    EXPECT_TRUE(Looks(window, "update-road-refused"));
    EXPECT_TRUE(client.Running());
    EXPECT_FALSE(PackageLeft());
}

TEST_F(UpdateRoadScreenTest, RedirectsAwayAFailingUpdaterAndAClosedDownloadLeaveTheClientRunningAndNothingBehind) {
    ASSERT_TRUE(client.Start());
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    const std::string to = "alice@localhost/kx";
    const std::string port = std::to_string(server.Files().Port());
    const std::string package = "not the installation";
    // Offers the version, also to a later query.
    auto offer = [&](kxtest::TestServer::VersionOffer o, const std::string& redirectTo = std::string()) {
        server.OfferVersion(o, redirectTo);
        return server.PushVersionOffer(to, o, redirectTo);
    };
    auto refusedRedirects = [&] { return client.LogCount("download redirect not followed"); };
    auto UpdateLines = [&] { return client.LogLinesWith({"> Update:", "> FileTransfer:", "> NormalFileTransfer:"}); };

    // without a digest, a redirect down to plain HTTP: refused, with the failure text
    ASSERT_TRUE(offer({"2.0.0", package, "force", {"Security fixes"}, false, {}},
                      "http://localhost:" + port + "/download?id=client-2.0.0"));
    const Window window = UpdateRoad::Shown(client, kWaitMs);
    ASSERT_NE(window, 0u) << UpdateLines();
    const POINT at = client.Origin(window);
    ASSERT_TRUE(client.WaitUntil([&] { return UpdateRoad::ButtonDrawn(client, window); }, kWaitMs));
    client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
    client.MoveTo(at.x + 600, at.y + 200);
    ASSERT_TRUE(client.WaitUntil([&] { return refusedRedirects() == 1; }, kWaitMs)) << UpdateLines();
    EXPECT_TRUE(Looks(window, "update-road-refused"));
    EXPECT_FALSE(PackageLeft());

    // to another host: refused the same way
    ASSERT_TRUE(offer({"2.0.1", package, "force", {"Security fixes"}, false, {}},
                      "https://127.0.0.2:" + port + "/download?id=client-2.0.1"));
    ASSERT_TRUE(client.WaitUntil(
        [&] { return client.LogCount("version shown: 2.0.1") > 0 && UpdateRoad::ButtonDrawn(client, window); },
        kWaitMs));
    client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
    client.MoveTo(at.x + 600, at.y + 200);
    ASSERT_TRUE(client.WaitUntil([&] { return refusedRedirects() == 2; }, kWaitMs)) << UpdateLines();
    EXPECT_FALSE(PackageLeft());

    // the offered package, but no installation: kx-update refuses it, and the window says so
    ASSERT_TRUE(offer({"2.0.2", package, "force", {"Security fixes"}, true, {}}));
    ASSERT_TRUE(client.WaitUntil(
        [&] { return client.LogCount("version shown: 2.0.2") > 0 && UpdateRoad::ButtonDrawn(client, window); },
        kWaitMs));
    client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
    ASSERT_TRUE(client.WaitUntil([&] { return UpdateRoad::Checked(client); }, kWaitMs)) << UpdateLines();
    ASSERT_TRUE(client.WaitUntil([&] { return UpdateRoad::ButtonDrawn(client, window); }, kWaitMs));
    client.MoveTo(at.x + 600, at.y + 200);
    client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
    client.MoveTo(at.x + 600, at.y + 200);
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("the updater ended with 5") == 1; }, kWaitMs))
        << UpdateLines();
    EXPECT_TRUE(Looks(window, "update-road-install-failed"));
    EXPECT_TRUE(client.Running());
    EXPECT_TRUE(client.WaitUntil([&] { return !PackageLeft(); }, kWaitMs));
    std::string updaterLog;
    for (const auto& e : fs::directory_iterator(client.app / "bin/log"))
        if (e.path().filename().string().rfind("kx-update.log.", 0) == 0) updaterLog += UpdateRoad::ReadAll(e.path());
    EXPECT_NE(updaterLog.find("the package could not be unpacked"), std::string::npos) << updaterLog;

    // a download that stands still, and the window closed: the transfer ends, its folder goes
    server.Files().StallAfter(65536);
    ASSERT_TRUE(offer({"2.0.3", std::string(4 << 20, 'k'), "force", {"Security fixes"}, true, {}}));
    ASSERT_TRUE(client.WaitUntil(
        [&] { return client.LogCount("version shown: 2.0.3") > 0 && UpdateRoad::ButtonDrawn(client, window); },
        kWaitMs));
    client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
    ASSERT_TRUE(server.Files().WaitForStall(kWaitMs)) << UpdateLines();
    EXPECT_TRUE(PackageLeft());
    ASSERT_TRUE(client.WaitUntil(
        [&] {
            if (client.FindWindowOfRole(UpdateRoad::kWindowRole) == 0) return true;
            client.Focus(window);
            client.Press(XK_Escape);
            return false;
        },
        kWaitMs));
    EXPECT_TRUE(client.WaitUntil([&] { return client.LogCount("update package download cancelled") == 1; }, kWaitMs))
        << UpdateLines();
    EXPECT_TRUE(client.WaitUntil([&] { return !PackageLeft(); }, kWaitMs)) << UpdateLines();
    server.Files().ReleaseStalls();
    EXPECT_TRUE(client.Running());
}

}  // namespace
