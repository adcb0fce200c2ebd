/*
 * Binds five settings objects to their ini files. Load handles the four fixed ones in a strict
 * order: paths first, then the cipher key, then the encoding. The user's own file has to wait for
 * OnLogin, which takes the user's folder from the session, derives the data folders from it,
 * writes them back into the same session record and binds config.ini last.
 */
#include "Module/Service/Config.h"

#include <initializer_list>

#include "Module/Service/IApp.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/InputLimits.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Shell.h"

// The login signal is connected before the paths are looked up, so logins are followed even when
// IApp is absent and the four fixed files stay unbound.
void CConfig::Load() {
    if (ICtrl_UserSession* session = GetModule<ICtrl_UserSession>()) session->LoginSignal.Connect(this, &CConfig::OnLogin);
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

    // Opening for append creates a missing file but not its folder, which is why the accounts
    // folder is made before publicConfig.ini is opened.
    FileHelper::CanOpenForAppend(appFile);
    SHCreateDirectoryExW(nullptr, paths.accountsFolder.GetString(), nullptr);
    FileHelper::CanOpenForAppend(serverFile);
    FileHelper::CanOpenForAppend(publicFile);
    FileHelper::CanOpenForAppend(stringFile);

    m_app.SetPath(appFile);
    m_server.SetPath(serverFile);
    m_public.SetPath(publicFile);
    m_stringResource.SetPath(stringFile);

    // The key name is looked up in the application file, so m_app needs its path by now. m_user
    // gets the key here too, although its file is bound only at login.
    CString key = m_app.GetString(kCipherKeyName, CString());
    if (!key.IsEmpty()) {
        std::string bytes = StringHelper::CStringToAnsi(key);
        bool taken = true;
        // SetCipherKey stands left of the && so that it runs for every object; the other way
        // round, one refusal would skip the rest.
        for (IniSettings* s : {&m_app, &m_server, &m_user, &m_public, &m_stringResource}) taken = s->SetCipherKey(bytes) && taken;
        if (!taken) KLOG_WARN("Config", u"%s must be 16 characters; the built-in key stays", kCipherKeyName);
    }

    m_app.EnsureUnicode();
    m_server.EnsureUnicode();
    m_public.EnsureUnicode();
    m_stringResource.EnsureUnicode();

    SetInputLimits(ReadInputLimits(m_app));
}

// With accounts folder "D:/acc/", the user folder "D:/acc/bob#x/" gives "D:/acc/bob_x/". A "#" in
// the accounts folder itself is kept; a path outside that folder is converted whole.
CString UserFolders::SiblingOf(const CString& userFolder, const CString& accountsFolder) {
    const bool below = !accountsFolder.IsEmpty() && userFolder.Left(accountsFolder.GetLength()) == accountsFolder;
    CString sibling = below ? userFolder.Mid(accountsFolder.GetLength()) : userFolder;
    sibling.Replace(u'#', u'_');
    return below ? accountsFolder + sibling : sibling;
}

void CConfig::OnLogin() {
    IData_UserSession* session = GetModule<IData_UserSession>();
    if (!session) return;
    // A reference: the assignments below change the session's own record.
    CurrentUserInfo& user = session->GetUserFolders();
    const CString folder = user.userFolder;
    // Four folders lie below a sibling of the user's folder whose name has "_" for the "#" of the
    // account's address; the folders above the user's own stay as they are.
    const CString sibling = UserFolders::SiblingOf(folder, GetAppPaths().accountsFolder);

    user.imageTempFolder = sibling + UserFolders::kImageTemp;
    user.voiceTempFolder = folder + UserFolders::kVoiceTemp;
    user.videoTempFolder = folder + UserFolders::kVideoTemp;
    user.headLogoFolder = folder + UserFolders::kHeadLogo;
    user.fileRecvFolder = folder + UserFolders::kFileRecv;
    user.emoticonFolder = sibling + UserFolders::kEmoticon;
    user.shortcutsFolder = sibling + UserFolders::kShortcuts;
    user.screenShareFolder = sibling + UserFolders::kScreenShare;
    for (const CString* f : std::initializer_list<const CString*>{&folder, &user.imageTempFolder, &user.voiceTempFolder, &user.headLogoFolder,
                             &user.fileRecvFolder, &user.videoTempFolder, &user.emoticonFolder, &user.shortcutsFolder,
                             &user.screenShareFolder}) {
        // A folder that already exists only yields an ignored error code, so repeated logins do no
        // harm.
        SHCreateDirectoryExW(nullptr, f->GetString(), nullptr);
    }

    const CString file = folder + u"config.ini";
    if (!FileHelper::CanOpenForAppend(file)) {
        KLOG_ERROR("Config", u"Open config.ini fail");
        return;
    }
    m_user.SetPath(file);
    m_user.EnsureUnicode();
}

// Null while no IConfig module is registered, so callers test the result. The two functions below
// behave alike.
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
