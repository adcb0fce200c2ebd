#pragma once
// The avatar service (see IAvatarCtrl) over the file controller and Avatar.db.
//
// A picture's file is named by the MD5 digest of its URL alone, so an unchanged URL is found on disk in
// a later run and not downloaded again, and nothing of the URL's text reaches a path. One download per
// id and URL runs at a time; a failed one is not tried again before the next disconnection or a new
// URL. A level-2 login task reads the stored URLs after a login (URLs the server sent meanwhile win).
#include <map>
#include <set>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Avatar/IAvatarStorage.h"
#include "Module/File/IFileCtrl.h"
#include "Module/Service/IModule.h"

class ICtrl_UserSession;

class AvatarCtrl : public IAvatarCtrl, public ModuleImpl<AvatarCtrl> {
public:
    AvatarCtrl() = default;
    ~AvatarCtrl() override;

    // IModule: finds the store, the session and the file controller, follows logout and disconnection,
    // registers the login task; Clear takes the task out again.
    void Load() override;
    void Clear() override;

    // IAvatarCtrl
    void SetAvatars(const std::vector<std::pair<CString, CString>>& avatars) override;
    void SetAvatar(const CString& id, const CString& url) override;
    void SendAvatar(const CString& path, SendCallback done, AsyContext* context) override;
    bool GetAvatar(const CString& id, AvatarEntry& entry) override;
    void GetOriginalAvatar(const CString& id, SendCallback done, AsyContext* context) override;

private:
    class ReceiveContext;
    class OriginalContext;
    class SendContext;

    // How a URL changes the maps: -1 unchanged, 0 removed, 1 stored.
    int Update(const CString& id, const CString& url);
    // True when the picture is on disk and in the picture map; else may start its download.
    bool FetchAvatar(const CString& id);
    CString Folder() const;

    void OnLoadTask(std::intptr_t argument, int* reserved);
    void OnLoaded(AsyContext* context, IAvatarStorage::UrlsResult* result);
    void OnReceived(AsyContext* context, FileResult* result);
    void OnOriginalReceived(AsyContext* context, FileResult* result);
    void OnSent(AsyContext* context, FileResult* result);
    void OnLogout(int reason);
    void OnDisconnected(int reason);

    IAvatarStorage* m_store = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IFileCtrl* m_files = nullptr;
    int m_loadTask = 0;

    std::map<CString, CString> m_urls;          // id -> URL
    std::map<CString, AvatarEntry> m_pictures;  // id -> picture on disk
    std::set<CString> m_wanted;                 // ids asked for since the last logout
    std::set<CString> m_running;                // id + download URL of the downloads under way
};
