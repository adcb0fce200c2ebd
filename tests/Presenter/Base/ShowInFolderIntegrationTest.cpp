// Showing a file in the desktop's file manager over a private session bus: ShowItems with the file's URI
// when a file manager holds its name there, the file's folder opened when none answers.
#include <gtest/gtest.h>

#include <filesystem>

#include "Presenter/Base/ServerOptions.h"
#include "platform/soui/testing/FileManagerService.h"
#include "platform/win32/Shell.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

TEST(ShowInFolderIntegrationTest, FileManagerOnTheBusElseTheFolder) {
    souitest::SessionBus& bus = souitest::SessionBus::Get();
    ASSERT_TRUE(bus.Ok()) << bus.Output();
    AppEnvironment env;
    std::vector<std::string> launched;
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) {
        launched.push_back(uri);
        return std::intptr_t{42};
    });
    std::filesystem::create_directories(env.dir / "docs");
    TempDir::Write(env.dir / "docs/plan ä.txt", "x");
    const CString file = W(env.dir / "docs/plan ä.txt");

    // nothing owns the file manager's name: its folder opens
    EXPECT_EQ(CommonCall::ShowFileInFolder(file), 0);
    EXPECT_EQ(launched, std::vector<std::string>{"file://" + env.dir.path() + "/docs"});

    {
        SOUI::FileManagerService manager(bus.Address());
        ASSERT_TRUE(manager.Ok());
        EXPECT_EQ(CommonCall::ShowFileInFolder(file), 0);
        EXPECT_EQ(manager.Shown(), (std::vector<std::vector<std::string>>{
                                       {"file://" + env.dir.path() + "/docs/plan%20%C3%A4.txt"}}));
        EXPECT_EQ(launched.size(), 1u);
    }
    win32::SetDefaultProgramLauncherForTesting(nullptr);
}

}  // namespace
