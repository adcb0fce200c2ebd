#pragma once
// The client's five settings files, one IniSettings each, read and written by dotted keys.
#include "base/IniSettings.h"

class IConfig {
public:
    // Never null. The user file has an empty path (reads give defaults) until a user has signed in.
    virtual IniSettings* GetAppConfig() = 0;       // root + "config/AppConfig.ini"
    virtual IniSettings* GetServerConfig() = 0;    // root + "config/serverConfig.ini"
    virtual IniSettings* GetUserConfig() = 0;      // the user's data folder + "config.ini"
    virtual IniSettings* GetPublicConfig() = 0;    // accounts folder + "publicConfig.ini"
    virtual IniSettings* GetStringResource() = 0;  // language folder + "stringResource.ini"

protected:
    virtual ~IConfig() = default;
};

// The configuration module's objects; null only when no configuration module is registered.
IniSettings* GetServerConfig();
IniSettings* GetUserConfig();
IniSettings* GetPublicConfig();

// The per-user data folders below the user's data folder, bound at login.
namespace UserFolders {
inline constexpr const char16_t* kImageTemp = u"temp/Imgtemp/";
inline constexpr const char16_t* kVoiceTemp = u"temp/Voicetemp/";
inline constexpr const char16_t* kHeadLogo = u"temp/HeadLogo/";
inline constexpr const char16_t* kFileRecv = u"FileRecv/";
inline constexpr const char16_t* kVideoTemp = u"temp/Videotemp/";
inline constexpr const char16_t* kEmoticon = u"Emoticon/";
inline constexpr const char16_t* kShortcuts = u"Shortcuts/";
inline constexpr const char16_t* kScreenShare = u"ScreenShare/";
// The user's second data folder, beside the user's own below the accounts folder: the same name with "_"
// for the "#" of the account's address (outside the accounts folder, the folder itself so renamed).
// Pictures, emoticons, shortcuts and shared screens lie below it.
CString SiblingOf(const CString& userFolder, const CString& accountsFolder);
}  // namespace UserFolders

// The copies of the users' own pictures, shown before a user signs in: below the accounts folder.
inline constexpr const char16_t* kHeadLogoCopyFolder = u"HeadLogo/";
