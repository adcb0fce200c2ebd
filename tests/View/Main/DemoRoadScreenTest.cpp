// The demo of scripts/run end to end, on the finished build: the script under the test's own X server
// with a notification area of the test's (TrayHost) starts the test company server, the client on its
// login page and the demo peers; alice signs in through the login window by XTEST and her soft phone
// registers with the server's registrar; once bob and carol have written, the pointer over the tray icon
// shows the new-message popup with bob's conversation and its count (its picture). Ending the script ends the server, the peers and the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/View/Main/DemoRun.h"
#include "tests/support/TrayHost.h"

namespace {

constexpr const char* kPopupTitle = "\xE6\x96\xB0\xE6\xB6\x88\xE6\x81\xAF";  // "新消息"

class DemoRoadScreenTest : public kxtest::DemoRun {};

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
    const Window main = Start();
    ASSERT_NE(main, 0u) << Facts();
    // where things are, for a second client
    for (const char* line : {"XMPP (TLS)            localhost:", "HTTPS services        https://", "Certificate to trust  /",
                             "Client's log          /"})
        EXPECT_NE(client.Output().find(line), std::string::npos) << line << "\n" << client.Output();
    ASSERT_TRUE(WaitForPeers()) << Facts();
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
    SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
    shot.Attach(client.SteadyPicture(popup));
    EXPECT_TRUE(souitest::MatchesReference(shot, "View/references/demo-road-popup"));

    // the end of the run, as an interrupt in its terminal (the whole process group): nothing of it stays
    client.Stop();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the run's temporary folder: " << testing::PrintToString(left);
    EXPECT_EQ(buildLogFiles(), before) << "written into the build";
    if (!hadBuildLog) std::filesystem::remove_all(buildLog);
}

}  // namespace
