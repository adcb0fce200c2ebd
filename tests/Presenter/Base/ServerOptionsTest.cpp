// The server's switches and limits with their exact comparisons and defaults, the local option, and
// which files count as readable.
#include "Presenter/Base/ServerOptions.h"

#include <filesystem>

#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Image/testing/RecordingImagePresenter.h"
#include "platform/win32/Shell.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/PictureFixture.h"

namespace {

class ServerOptionsTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        CommonCallFixture::SetUp();
    }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    // The desktop's program launcher and the image viewer replaced by recorders.
    void RecordOpeners() {
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) {
            launched.push_back(uri);
            return launchResult;
        });
        ImagePresenter::SetInstanceForTesting(&images);
    }
    void TearDown() override {
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        ImagePresenter::SetInstanceForTesting(nullptr);
        CommonCallFixture::TearDown();
    }
    std::vector<std::string> launched;
    std::intptr_t launchResult = 42;
    RecordingImagePresenter images;
};

TEST_F(ServerOptionsTest, OnlinePreviewNeedsBothValuesExactlyTrue) {
    const struct {
        const char16_t* general;
        const char16_t* property;
        bool enabled;
    } cases[] = {
        {u"true", u"true", true}, {u"True", u"true", false}, {u"true", u"TRUE", false},
        {u"true", u"", false},    {u"", u"true", false},     {u"true ", u"true", false},
    };
    for (const auto& c : cases) {
        Config().generalConfig[u"onlinePreview.enable"] = c.general;
        Config().systemProperties[u"custom.desktop.onlinePreview"] = c.property;
        EXPECT_EQ(CommonCall::IsOnlinePreviewEnabled(), c.enabled) << U(c.general) << "/" << U(c.property);
    }
}

TEST_F(ServerOptionsTest, LimitsTakeTheirDefaultOnlyWhenEmpty) {
    EXPECT_EQ(CommonCall::GetImageMaxUploadSize(), 52428800);
    EXPECT_EQ(CommonCall::GetOfflineFileMaxUploadSize(), 1610612736);
    EXPECT_EQ(CommonCall::GetSendAbortFileNumber(), 500);
    EXPECT_EQ(CommonCall::GetOfflineFileExpireTime(), 0);
    EXPECT_EQ(CommonCall::GetCustomFuncOption(), 0);

    Config().systemProperties = {
        {u"plugin.viz.virtualFS.image.maxUploadFileSize", u"0"},  // no limit substituted
        {u"plugin.viz.virtualFS.offline.maxUploadFileSize", u"4294967296"},
        {u"client.viz.virtualFS.pc.sendAbortFileNumber", u"20 files"},
        {u"client.viz.virtualFS.offline.expireTime", u"seven"},
    };
    EXPECT_EQ(CommonCall::GetImageMaxUploadSize(), 0);
    EXPECT_EQ(CommonCall::GetOfflineFileMaxUploadSize(), 4294967296);
    EXPECT_EQ(CommonCall::GetSendAbortFileNumber(), 20);
    EXPECT_EQ(CommonCall::GetOfflineFileExpireTime(), 0);

    env.WriteAppConfig("[Options]\r\nCustomFunc=131080\r\n");
    EXPECT_EQ(CommonCall::GetCustomFuncOption(), 0x20008);
}

TEST_F(ServerOptionsTest, OnlyNonEmptyFilesAreReadable) {
    TempDir::Write(env.dir / "one.txt", "x");
    TempDir::Write(env.dir / "empty.txt", "");
    EXPECT_TRUE(CommonCall::IsFileReadable(W(env.dir / "one.txt")));
    EXPECT_FALSE(CommonCall::IsFileReadable(W(env.dir / "empty.txt")));
    EXPECT_FALSE(CommonCall::IsFileReadable(W(env.dir / "missing.txt")));
    EXPECT_FALSE(CommonCall::IsFileReadable(W(env.dir / "home")));
    EXPECT_FALSE(CommonCall::IsFileReadable(u""));
}

TEST_F(ServerOptionsTest, FilesOpenInTheFileManagerTheViewerOrTheirProgram) {
    RecordOpeners();

    const std::string folder = env.dir / "empty folder";
    std::filesystem::create_directories(folder);
    const std::string big = env.dir / "big.jpg", small = env.dir / "small.jpg", broken = env.dir / "broken.png";
    kxtest::MakePicture(big, 64, 48, 12u << 20);  // 12 MB with its padding
    kxtest::MakePicture(small, 64, 48, 2u << 20);
    TempDir::Write(broken, "not a picture");
    TempDir::Write(env.dir / "README", "text");
    TempDir::Write(env.dir / "doc.txt", "text");

    EXPECT_EQ(CommonCall::OpenFileOrFolder(u""), CommonCall::kEmptyPath);
    // an empty folder opens too
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(folder)), CommonCall::kOpened);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], "file://" + env.dir.path() + "/empty%20folder");
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(env.dir / "missing.txt")), CommonCall::kFileMissing);
    // no image limit configured: above 10 MiB the associated program, below it the viewer
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(small)), CommonCall::kOpened);
    EXPECT_EQ(images.opened, std::vector<CString>{u"file " + W(small)});
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(big)), CommonCall::kOpened);
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(broken)), CommonCall::kOpened);
    EXPECT_EQ(images.opened.size(), 1u);
    ASSERT_EQ(launched.size(), 3u);
    EXPECT_TRUE(launched[1].ends_with("/big.jpg"));
    EXPECT_TRUE(launched[2].ends_with("/broken.png"));
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(env.dir / "README")), CommonCall::kNoProgram);

    launchResult = 2;  // the program (or the file manager) does not start
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(env.dir / "doc.txt")), CommonCall::kProgramFailed);
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(folder)), CommonCall::kNoFileManager);
    launchResult = SE_ERR_NOASSOC;
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(env.dir / "doc.txt")), CommonCall::kNoProgram);

    EXPECT_FALSE(ImagePresenter::IsImageTooLarge(W(env.dir / "missing.jpg")));
    EXPECT_TRUE(ImagePresenter::IsImageTooLarge(W(broken)));
}

// Whatever opens a received file, one that would run is only shown in its folder: not handed to its
// program, not to the viewer, empty or not.
TEST_F(ServerOptionsTest, AFileThatWouldRunIsOnlyShownInItsFolder) {
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    RecordOpeners();
    const std::filesystem::path dir = env.dir / "received";
    std::filesystem::create_directories(dir);
    // a Windows program's first bytes, and a Java Web Start file, under names that say nothing: the desktop
    // reads their content type from the bytes and would hand them to a program that runs them
    const std::string windowsProgram = std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0", 16) + std::string(200, '\0');
    const std::string webStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<jnlp spec=\"1.0+\" codebase=\"http://x/\">\n"
                                 "<application-desc main-class=\"A\"/></jnlp>\n";
    const struct {
        const char* name;
        std::string bytes;
        bool executable;
        bool runs;
    } cases[] = {
        {"notes.txt", "words", false, false}, {"run.sh", "", false, true},  // empty: still never run
        {"app.desktop", "[Desktop Entry]", false, true}, {"script.txt", "#!/bin/sh\n", false, true},
        {"tool", "x", true, true}, {"A1B2.exampletool", windowsProgram, false, true}, {"launch", webStart, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir::Write((dir / c.name).string(), c.bytes);
        if (c.executable) std::filesystem::permissions(dir / c.name, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        launched.clear();
        EXPECT_EQ(CommonCall::OpenFileOrFolder(W(dir / c.name)), CommonCall::kOpened);
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0], "file://" + (c.runs ? dir.string() : (dir / c.name).string()));
    }
    // a picture with execute bits is not the viewer's
    kxtest::MakePicture((dir / "shot.png").string(), 8, 8);
    std::filesystem::permissions(dir / "shot.png", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    launched.clear();
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(dir / "shot.png")), CommonCall::kOpened);
    EXPECT_TRUE(images.opened.empty());
    EXPECT_EQ(launched, std::vector<std::string>{"file://" + dir.string()});
    // no file manager: said so, and the file is still not run
    launchResult = 2;
    launched.clear();
    EXPECT_EQ(CommonCall::OpenFileOrFolder(W(dir / "run.sh")), CommonCall::kNoFileManager);
    EXPECT_EQ(launched, std::vector<std::string>{"file://" + dir.string()});
}

// Without a session bus the file's folder is opened instead (the bus's file manager: the integration test).
TEST_F(ServerOptionsTest, ShowingAFileWithoutFileManagerOpensItsFolder) {
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    RecordOpeners();
    std::filesystem::create_directories(env.dir / "my files");
    TempDir::Write(env.dir / "my files/a.txt", "a");

    EXPECT_EQ(CommonCall::ShowFileInFolder(u""), 1);
    EXPECT_EQ(CommonCall::ShowFileInFolder(W(env.dir / "my files/a.txt")), 0);
    EXPECT_EQ(launched, std::vector<std::string>{"file://" + env.dir.path() + "/my%20files"});
    launchResult = 2;
    EXPECT_EQ(CommonCall::ShowFileInFolder(W(env.dir / "my files/a.txt")), 2);
    // a folder that is gone cannot be shown
    launchResult = 42;
    EXPECT_EQ(CommonCall::ShowFileInFolder(W(env.dir / "gone/a.txt")), 2);
    EXPECT_EQ(CommonCall::ShowFileInFolder(u"relative.txt"), 2);
    EXPECT_EQ(launched.size(), 2u);
}

}  // namespace
