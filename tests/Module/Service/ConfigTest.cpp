/*
 * Exercises the configuration module against real INI files in a temporary directory tree:
 * binding, key lookup, fallbacks, the cipher key, the folders made at a login and the limits on
 * input. Files and environment variables that must be there at load time are put in place first,
 * then Start() registers and loads the modules. The tests read values back through the module,
 * through free accessors and, for the encoding, as raw bytes from disk. The input limits are
 * shared by the whole process, so the test that changes them puts the defaults back.
 */
#include "Module/Service/Config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "archive/ExtractLimits.h"
#include "base/InputLimits.h"
#include "base/StringHelper.h"
#include "tests/support/AppEnvironment.h"

namespace {

class ConfigTest : public ::testing::Test {
protected:
    // Called by each test instead of from SetUp(), so that a test can write its files or set
    // variables before the load. Registration comes before LoadModules() and GetModule() after it;
    // config is null until then.
    void Start() {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        env.LoadModules<AppEnvironment::Threads::None>();
        config = GetModule<IConfig>();
    }
    AppEnvironment env;
    IConfig* config = nullptr;
};

TEST_F(ConfigTest, BindsTheFixedFilesAsUtf16AndReadsTheirKeys) {
    env.WriteAppConfig("[BasicInfo]\r\nAutoRunRegKey=Kx\r\n");
    std::filesystem::create_directories(env.dir / "App/language");
    // Bytes in an ANSI double-byte code page, two to a character and without a byte order mark;
    // the lookup below must give 测试 for them.
    TempDir::Write(env.dir / "App/language/stringResource.ini", "[Default]\r\nVersion=3.1\r\nVersionShow=3.1 (\xB2\xE2\xCA\xD4)\r\n");
    Start();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetAppConfig()->GetString(u"BasicInfo.AutoRunRegKey"), u"Kx");
    // A key without a section is looked up in [Default], while BasicInfo.AutoRunRegKey names its
    // section before the dot.
    EXPECT_EQ(config->GetStringResource()->GetString(u"Version"), u"3.1");
    EXPECT_EQ(config->GetStringResource()->GetString(u"VersionShow"), u"3.1 (测试)");
    // FF FE is the byte order mark of little-endian UTF-16. The test body writes no
    // serverConfig.ini or publicConfig.ini, so binding has to create a missing file as well as
    // convert an existing one.
    for (const char* file : {"App/config/AppConfig.ini", "App/config/serverConfig.ini",
                             "home/Documents/Kestrix/accounts/publicConfig.ini", "App/language/stringResource.ini"})
        EXPECT_EQ(TempDir::Read(env.dir / file).substr(0, 2), "\xFF\xFE") << file;

    EXPECT_EQ(config->GetPublicConfig()->GetString(u"AppInfo.Language", u"CN"), u"CN");
    EXPECT_TRUE(config->GetPublicConfig()->SetString(u"AppInfo.Language", u"繁體"));
    EXPECT_EQ(config->GetPublicConfig()->GetString(u"AppInfo.Language", u"CN"), u"繁體");
    // Pointers are compared: the free functions must hand out the module's own objects, not copies
    // bound to the same files.
    EXPECT_EQ(GetPublicConfig(), config->GetPublicConfig());
    EXPECT_EQ(GetServerConfig(), config->GetServerConfig());
    EXPECT_EQ(GetUserConfig(), config->GetUserConfig());
}

TEST_F(ConfigTest, FreshInstallationWithoutConfigFolderGivesDefaults) {
    Start();
    EXPECT_FALSE(std::filesystem::exists(env.dir / "App/config"));
    EXPECT_TRUE(std::filesystem::exists(env.dir / "home/Documents/Kestrix/accounts/publicConfig.ini"));
    EXPECT_EQ(config->GetServerConfig()->GetInt(u"Server.Port", 5222), 5222);
    // With no folder to hold the file the write reports failure, while reads still give the
    // caller's fallback.
    EXPECT_FALSE(config->GetServerConfig()->SetString(u"Server.Port", u"1"));
    // Before a login the user settings are an object bound to no file, so callers need no null
    // check and get their fallbacks.
    EXPECT_TRUE(config->GetUserConfig()->GetPath().IsEmpty());
    EXPECT_EQ(config->GetUserConfig()->GetString(u"User_Profile.AutoLogin", u"0"), u"0");
}

TEST_F(ConfigTest, TheCipherKeyCanComeFromTheApplicationFile) {
    env.WriteAppConfig("[BasicInfo]\nSettingsCipherKey=0123456789abcdef\n");
    Start();
    IniSettings* settings = config->GetPublicConfig();
    settings->SetEncryptedString(u"User_Profile.Password", u"pw");
    // A second object on the same file, without the key from AppConfig.ini. That it cannot read
    // "pw" shows that the configured key was used for the stored value.
    IniSettings builtIn(settings->GetPath());
    EXPECT_EQ(settings->GetEncryptedString(u"User_Profile.Password", u""), u"pw");
    EXPECT_NE(builtIn.GetEncryptedString(u"User_Profile.Password", u""), u"pw");
}

TEST_F(ConfigTest, ALoginMakesTheUsersFoldersAndBindsItsSettingsFileAsUtf16) {
    // Documents with a "#" of its own: only the user's folder name takes "_" for its "#".
    env.Set("XDG_DOCUMENTS_DIR", env.dir / "home/Docs#1");
    Start();
    const std::string accounts = env.dir / "home/Docs#1/Kestrix/accounts/";
    std::filesystem::create_directories(accounts + "alice#kx.test");
    TempDir::Write(accounts + "alice#kx.test/config.ini", "[User_Profile]\r\nNickName=\xB2\xE2\r\n");  // ANSI
    // A reference to the shared record: userFolder is the input that OnLogin() works from, and the
    // other folder fields are its output.
    CurrentUserInfo& user = GetUserFolders();
    user.userFolder = StringHelper::Utf8ToCString((accounts + "alice#kx.test/").c_str());
    static_cast<CConfig*>(config)->OnLogin();

    // Image, emoticon, shortcuts and screen share folders lie below alice_kx.test, the other four
    // below alice#kx.test.
    const std::pair<const CString*, std::string> folders[] = {
        {&user.imageTempFolder, "alice_kx.test/temp/Imgtemp/"}, {&user.voiceTempFolder, "alice#kx.test/temp/Voicetemp/"},
        {&user.videoTempFolder, "alice#kx.test/temp/Videotemp/"}, {&user.headLogoFolder, "alice#kx.test/temp/HeadLogo/"},
        {&user.fileRecvFolder, "alice#kx.test/FileRecv/"},        {&user.emoticonFolder, "alice_kx.test/Emoticon/"},
        {&user.shortcutsFolder, "alice_kx.test/Shortcuts/"},      {&user.screenShareFolder, "alice_kx.test/ScreenShare/"},
    };
    for (const auto& [field, path] : folders) {
        EXPECT_EQ(StringHelper::CStringToUtf8(*field), accounts + path);
        EXPECT_TRUE(std::filesystem::is_directory(accounts + path)) << path;
    }
    EXPECT_EQ(StringHelper::CStringToUtf8(config->GetUserConfig()->GetPath()), accounts + "alice#kx.test/config.ini");
    EXPECT_EQ(TempDir::Read(accounts + "alice#kx.test/config.ini").substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(config->GetUserConfig()->GetString(u"User_Profile.NickName"), u"测");

    // A folder that cannot take the file (below a plain file) keeps the earlier binding.
    TempDir::Write(env.dir / "home/plain", "x");
    // No directory can be made below a regular file, so this login cannot bind its config.ini.
    user.userFolder = StringHelper::Utf8ToCString((env.dir / "home/plain/alice#kx.test/").c_str());
    static_cast<CConfig*>(config)->OnLogin();
    EXPECT_EQ(StringHelper::CStringToUtf8(config->GetUserConfig()->GetPath()), accounts + "alice#kx.test/config.ini");
}

TEST_F(ConfigTest, TheLimitsOfOutsideInputComeFromTheApplicationFile) {
    env.WriteAppConfig(
        "[Limits]\nHttpDeadlineMs=1500\nHttpMaxBodyBytes=4096\nArchiveMaxTotalMiB=0\nArchiveMaxRatio=x\n");
    Start();
    InputLimits limits = GetInputLimits();
    // The loaded limits are copied and the shared ones reset before any check, so the tightened
    // values do not reach later tests.
    SetInputLimits(InputLimits{});
    EXPECT_EQ(limits.httpDeadlineMs, 1500);
    EXPECT_EQ(limits.httpMaxBodyBytes, 4096u);
    // not positive: the defaults stay
    EXPECT_EQ(limits.archiveMaxTotalBytes, InputLimits{}.archiveMaxTotalBytes);
    EXPECT_EQ(limits.archiveMaxRatio, InputLimits{}.archiveMaxRatio);

    // an extraction's limits follow the setting unless its caller gives others
    limits.archiveMaxTotalBytes = 1 << 20;
    SetInputLimits(limits);
    // 1 << 20 bytes is 1 MiB; a default-constructed ExtractLimits takes its total from the limits
    // in force at that moment.
    EXPECT_EQ(SevenZip::ExtractLimits().maxTotalBytes, 1u << 20);
    SetInputLimits(InputLimits{});
}

}  // namespace
