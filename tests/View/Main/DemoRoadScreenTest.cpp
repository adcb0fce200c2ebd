// The demo of scripts/run end to end, on the finished build: the script under the test's own X server
// with a notification area of the test's (TrayHost) starts the test company server, the client on its
// login page and the demo peers; alice signs in through the login window by XTEST and her soft phone
// registers with the server's registrar; once bob and carol have written, the pointer over the tray icon
// shows the new-message popup with bob's conversation and its count (its picture). Ending the script ends the server, the peers and the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/TrayHost.h"

namespace {

constexpr int kWaitMs = 120000 * win32::kTestWaitScale;
constexpr const char* kPopupTitle = "\xE6\x96\xB0\xE6\xB6\x88\xE6\x81\xAF";  // "新消息"

class DemoRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        // the script runs the build of its own tree
        if (std::filesystem::path(KX_CLIENT) != std::filesystem::path(KX_SOURCE_DIR "/build/bin/Kestrix"))
            GTEST_SKIP() << "scripts/run runs " KX_SOURCE_DIR "/build, not this build";
        ASSERT_TRUE(client.OpenDisplay());
    }
    void TearDown() override { client.Stop(); }
    // The script's output and the end of the client's log in the script's folder.
    std::string ClientLog() {
        std::string log;
        std::error_code ec;
        for (const auto& run : std::filesystem::directory_iterator(dir.path(), ec))
            for (const auto& file : std::filesystem::directory_iterator(run.path() / "app/bin/log", ec))
                log += client.ReadFile(file.path());
        return log;
    }
    std::string Facts() {
        std::string log = ClientLog();
        std::string kept;  // without the browser host's pipe retries
        for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
            end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            if (log.compare(at, end - at, "NamePipeServer") != 0 && log.find("NamePipeServer", at) > end)
                kept.append(log, at, end - at + 1);
        }
        log = kept;
        return client.Output() + "\n" + (log.size() > 6000 ? log.substr(log.size() - 6000) : log);
    }
    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::ClientOnScreen client;
};

TEST_F(DemoRoadScreenTest, AliceSignsInAndTheDemoPeersMessagesWaitInThePopup) {
    kxtest::TrayHost tray(screen.Name());
    ASSERT_TRUE(tray.Ok());
    // a log folder in the build, as a direct run of the program leaves one: the demo writes none of its files there
    const std::filesystem::path buildLog = KX_SOURCE_DIR "/build/bin/log";
    const bool hadBuildLog = std::filesystem::exists(buildLog);
    std::filesystem::create_directories(buildLog);
    const auto buildLogFiles = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(buildLog, ec)) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = buildLogFiles();
    ASSERT_TRUE(client.RunCommand({"env", "KESTRIX_RUN_BUILT=1", "TMPDIR=" + dir.path(), KX_SOURCE_DIR "/scripts/run"}));
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << Facts();
    // where things are, for a second client
    for (const char* line : {"XMPP (TLS)            localhost:", "HTTPS services        https://", "Certificate to trust  /",
                             "Client's log          /"})
        EXPECT_NE(client.Output().find(line), std::string::npos) << line << "\n" << client.Output();
    ASSERT_TRUE(client.WaitUntil([&] { return client.Output().find("Demo: bob and carol have written") != std::string::npos; },
                                 kWaitMs))
        << Facts();
    // the client's soft phone registered with the server's registrar, and bob's answers calls
    EXPECT_TRUE(client.WaitUntil([&] { return ClientLog().find("OnSipRegEvent Code = 200") != std::string::npos; }, kWaitMs))
        << Facts();
    EXPECT_NE(client.Output().find("Demo: call bob at 8002"), std::string::npos) << Facts();

    // over the icon: the popup
    client.MoveTo(tray.FirstIconCentreX(), tray.FirstIconCentreY());
    Window popup = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (popup = client.FindWindow(kPopupTitle)) != 0; }, kWaitMs)) << Facts();
    // both conversations listed: the room's messages may reach the client after bob's
    constexpr int kTwoRows = 162;
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(popup));
        return p && p->Height() >= kTwoRows;
    }, kWaitMs)) << Facts();
    // and both counts: carol's second message may come after the rows are there
    EXPECT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.SteadyPicture(popup));
        return static_cast<bool>(souitest::MatchesReference(shot, "View/references/demo-road-popup"));
    }, kWaitMs)) << "the popup differs from its reference (see test-output/demo-road-popup.actual.png)";

    // the terminal holds the run's facts only: no toolkit faults, no failed writes of the desktop's settings
    for (const char* fault : {"-CRITICAL **", "-WARNING **", "dbus-launch"})
        EXPECT_EQ(client.Output().find(fault), std::string::npos) << fault << "\n" << client.Output();

    // the end of the run, as an interrupt in its terminal (the whole process group): nothing of it stays
    client.Stop();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the run's temporary folder: " << testing::PrintToString(left);
    EXPECT_EQ(buildLogFiles(), before) << "written into the build";
    if (!hadBuildLog) std::filesystem::remove_all(buildLog);
}

}  // namespace
