#pragma once
#include "Module/Service/IConfig.h"
#include "Module/Service/IModule.h"

class CConfig : public IConfig, public ModuleImpl<CConfig> {
public:
    // In the application file: the 16-character key of the encrypted values, when not the built-in one.
    static constexpr const char16_t* kCipherKeyName = u"BasicInfo.SettingsCipherKey";

    IniSettings* GetAppConfig() override { return &m_app; }
    IniSettings* GetServerConfig() override { return &m_server; }
    IniSettings* GetUserConfig() override { return &m_user; }
    IniSettings* GetPublicConfig() override { return &m_public; }
    IniSettings* GetStringResource() override { return &m_stringResource; }

    // Binds the four fixed files (creating each where its folder exists) and makes them UTF-16, and
    // follows the session's logins.
    void Load() override;

    // After each login: creates the user's data folders, stores them in the session's user record and
    // binds the user's config.ini (made UTF-16).
    void OnLogin();

private:
    IniSettings m_app;
    IniSettings m_server;
    IniSettings m_user;
    IniSettings m_public;
    IniSettings m_stringResource;
};
