#include "Module/Service/Config.h"

#include "Module/Service/IApp.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Shell.h"

void CConfig::Load() {
    IApp* app = GetModule<IApp>();
    if (!app) {
        KLOG_ERROR("Config", u"no application paths; settings keep their defaults");
        return;
    }
    const AppPaths& paths = app->GetAppPaths();
    CString appFile = paths.rootFolder + u"config/AppConfig.ini";
    CString serverFile = paths.rootFolder + u"config/serverConfig.ini";
    CString publicFile = paths.accountsFolder + u"publicConfig.ini";
    CString stringFile = paths.languageFolder + u"stringResource.ini";

    FileHelper::CanOpenForAppend(appFile);
    SHCreateDirectoryExW(nullptr, paths.accountsFolder.GetString(), nullptr);
    FileHelper::CanOpenForAppend(serverFile);
    FileHelper::CanOpenForAppend(publicFile);
    FileHelper::CanOpenForAppend(stringFile);

    m_app.SetPath(appFile);
    m_server.SetPath(serverFile);
    m_public.SetPath(publicFile);
    m_stringResource.SetPath(stringFile);

    CString key = m_app.GetString(kCipherKeyName, CString());
    if (!key.IsEmpty()) {
        std::string bytes = StringHelper::CStringToAnsi(key);
        bool taken = true;
        for (IniSettings* s : {&m_app, &m_server, &m_user, &m_public, &m_stringResource}) taken = s->SetCipherKey(bytes) && taken;
        if (!taken) KLOG_WARN("Config", u"%s must be 16 characters; the built-in key stays", kCipherKeyName);
    }

    m_app.EnsureUnicode();
    m_server.EnsureUnicode();
    m_public.EnsureUnicode();
    m_stringResource.EnsureUnicode();
}

IniSettings* GetServerConfig() {
    IConfig* config = GetModule<IConfig>();
    return config ? config->GetServerConfig() : nullptr;
}

IniSettings* GetUserConfig() {
    IConfig* config = GetModule<IConfig>();
    return config ? config->GetUserConfig() : nullptr;
}

IniSettings* GetPublicConfig() {
    IConfig* config = GetModule<IConfig>();
    return config ? config->GetPublicConfig() : nullptr;
}
