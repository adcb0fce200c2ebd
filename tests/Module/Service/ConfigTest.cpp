#include "Module/Service/Config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Module/Service/ModuleRegistry.h"
#include "tests/support/AppEnvironment.h"

namespace {

class ConfigTest : public ::testing::Test {
protected:
    void Start() {
        RegisterModuleOf<IConfig, CConfig>();
        env.LoadModules<AppEnvironment::Threads::None>();
        config = GetModule<IConfig>();
    }
    AppEnvironment env;
    IConfig* config = nullptr;
};

TEST_F(ConfigTest, BindsTheFixedFilesAsUtf16AndReadsTheirKeys) {
    env.WriteAppConfig("[BasicInfo]\r\nAutoRunRegKey=Kx\r\n");
    std::filesystem::create_directories(env.dir / "App/language");
    TempDir::Write(env.dir / "App/language/stringResource.ini", "[Default]\r\nVersion=3.1\r\nVersionShow=3.1 (\xB2\xE2\xCA\xD4)\r\n");
    Start();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetAppConfig()->GetString(u"BasicInfo.AutoRunRegKey"), u"Kx");
    EXPECT_EQ(config->GetStringResource()->GetString(u"Version"), u"3.1");
    EXPECT_EQ(config->GetStringResource()->GetString(u"VersionShow"), u"3.1 (测试)");
    for (const char* file : {"App/config/AppConfig.ini", "App/config/serverConfig.ini",
                             "home/Documents/Kestrix/accounts/publicConfig.ini", "App/language/stringResource.ini"})
        EXPECT_EQ(TempDir::Read(env.dir / file).substr(0, 2), "\xFF\xFE") << file;

    EXPECT_EQ(config->GetPublicConfig()->GetString(u"AppInfo.Language", u"CN"), u"CN");
    EXPECT_TRUE(config->GetPublicConfig()->SetString(u"AppInfo.Language", u"繁體"));
    EXPECT_EQ(config->GetPublicConfig()->GetString(u"AppInfo.Language", u"CN"), u"繁體");
    EXPECT_EQ(GetPublicConfig(), config->GetPublicConfig());
    EXPECT_EQ(GetServerConfig(), config->GetServerConfig());
    EXPECT_EQ(GetUserConfig(), config->GetUserConfig());
}

TEST_F(ConfigTest, FreshInstallationWithoutConfigFolderGivesDefaults) {
    Start();
    EXPECT_FALSE(std::filesystem::exists(env.dir / "App/config"));
    EXPECT_TRUE(std::filesystem::exists(env.dir / "home/Documents/Kestrix/accounts/publicConfig.ini"));
    EXPECT_EQ(config->GetServerConfig()->GetInt(u"Server.Port", 5222), 5222);
    EXPECT_FALSE(config->GetServerConfig()->SetString(u"Server.Port", u"1"));
    EXPECT_TRUE(config->GetUserConfig()->GetPath().IsEmpty());
    EXPECT_EQ(config->GetUserConfig()->GetString(u"User_Profile.AutoLogin", u"0"), u"0");
}

TEST_F(ConfigTest, TheCipherKeyCanComeFromTheApplicationFile) {
    env.WriteAppConfig("[BasicInfo]\nSettingsCipherKey=0123456789abcdef\n");
    Start();
    IniSettings* settings = config->GetPublicConfig();
    settings->SetEncryptedString(u"User_Profile.Password", u"pw");
    IniSettings builtIn(settings->GetPath());
    EXPECT_EQ(settings->GetEncryptedString(u"User_Profile.Password", u""), u"pw");
    EXPECT_NE(builtIn.GetEncryptedString(u"User_Profile.Password", u""), u"pw");
}

}  // namespace
