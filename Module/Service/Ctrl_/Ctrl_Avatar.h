#pragma once
// The older avatar controller (see ICtrl_Avatar). Registered and loaded like every module; it follows
// the logout, and its transfers go through the service-layer transfer controller when one is registered.
#include <map>
#include <set>

#include "Module/Service/Ctrl_/ICtrl_Avatar.h"
#include "Module/Service/IModule.h"

class ICtrl_FileTransfer;
class ICtrl_UserSession;
class IStorage_Avatar;
class ITrdDispatch;

class Ctrl_Avatar : public ICtrl_Avatar, public ModuleImpl<Ctrl_Avatar> {
public:
    Ctrl_Avatar() = default;
    ~Ctrl_Avatar() override;

    void Load() override;
    void Clear() override;

    // ICtrl_Avatar
    void UpdateAvatar(const CString& id, const CString& url) override;
    bool GetAvatar(const CString& id, AvatarFileRecord& record, const CString& urlHint) override;
    bool DownloadBigAvatar(const CString& id, CString& path, ReplyFn done, AsyContext* context) override;
    void UploadAvatar(const CString& path) override;

    // Where a middle-sized picture of the id from the URL is downloaded to.
    static CString MiddlePath(const CString& folder, const CString& id, const CString& url);
    bool IsUpdating(const CString& id) const { return m_updating.count(id) != 0; }

private:
    class TransferContext;
    struct BigContext;

    static CString Folder();
    void Download(const CString& id, const CString& url);
    void OnDownloadAvatar(AsyContext* context, void* code);
    void OnUploadAvatar(AsyContext* context, void* result);
    void OnBigDownloaded(AsyContext* context, void* code);
    // Writes the bytes to the folder under their digest unless the file is there; the record.
    bool Cache(const CString& id, const CString& version, const std::vector<unsigned char>& bytes,
               AvatarFileRecord& record);
    void OnLoaded(const CString& id, bool found, const std::vector<unsigned char>& bytes, const CString& hint);
    void OnLogout(int);

    ICtrl_FileTransfer* m_transfer = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    IStorage_Avatar* m_store = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    std::map<CString, AvatarFileRecord> m_pictures;
    std::set<CString> m_updating;
    std::set<CString> m_loading;
};
