/*
 * Keeps the picture URL of each id in memory and in the store, and turns URLs into picture files
 * in the avatar folder. URLs enter through SetAvatar, SetAvatars or OnLoaded; GetAvatar marks an
 * id as wanted, and from then on a new URL for it starts FetchAvatar without another request.
 * FetchAvatar either finds the file on disk or hands a download to the file controller, which
 * answers in OnReceived; both routes fill m_pictures before they emit AvatarChanged. Load has to
 * run first, since it sets the store, file and session pointers that the other methods test for
 * null.
 */
#include "Module/Avatar/AvatarCtrl.h"

#include <string>
#include <utility>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/VizHelper.h"
#include "base/Utility.h"
#include "platform/win32/Files.h"

namespace {

constexpr const char* kAvatarCtrlTag = "avatar";
constexpr unsigned kLoadLevel = 2;

// The picture of the given size. A file-service address ("eimfs://file_id=…") is expanded first, so that
// the size joins its query rather than trailing the file id.
CString WithThumbnail(const CString& url, const char16_t* size) {
    CString download = url;
    VizHelper::ExpandEimfsUrl(download, CString());
    UrlHelper::SetQueryParam(download, u"thumbnail", size);
    return download;
}

// Answers a request that needs no transfer. The result lives in this stack frame, so the callback
// must copy whatever it wants to keep. The context is deleted even when no callback is set.
void Answer(IAvatarCtrl::SendCallback done, AsyContext* context, int code, const CString& path) {
    CodeAndPath result{code, path};
    if (done) done(context, &result);
    delete context;
}

}  // namespace

// Carries the m_running key and the prepared entry through the download, so OnReceived need not
// derive them again from a URL that may have changed meanwhile.
class AvatarCtrl::ReceiveContext : public AsyContext {
public:
    ReceiveContext(CString key, AvatarEntry entry) : m_key(std::move(key)), m_entry(std::move(entry)) {}
    CString m_key;
    AvatarEntry m_entry;
};

// Holds the caller's callback and context during the transfer. It owns m_context, which is deleted
// together with it, so OnOriginalReceived must not delete that context itself.
class AvatarCtrl::OriginalContext : public AsyContext {
public:
    OriginalContext(CString path, SendCallback done, AsyContext* context)
        : m_path(std::move(path)), m_done(done), m_context(context) {}
    ~OriginalContext() override { delete m_context; }
    CString m_path;
    SendCallback m_done;
    AsyContext* m_context;
};

// Owns the caller's context as OriginalContext does, but keeps no path, because OnSent takes its
// answer from the transfer's result.
class AvatarCtrl::SendContext : public AsyContext {
public:
    SendContext(SendCallback done, AsyContext* context) : m_done(done), m_context(context) {}
    ~SendContext() override { delete m_context; }
    SendCallback m_done;
    AsyContext* m_context;
};

AvatarCtrl::~AvatarCtrl() {
    // The session module may be gone before this object, so m_session is only compared with the
    // existing module here and dereferenced when the two match.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LogoutSignal.Disconnect(this, &AvatarCtrl::OnLogout);
        m_session->Disconnected.Disconnect(this, &AvatarCtrl::OnDisconnected);
    }
}

void AvatarCtrl::Load() {
    m_store = GetModule<IAvatarStorage>();
    m_files = GetModule<IFileCtrl>();
    m_session = GetModule<ICtrl_UserSession>();
    if (!m_session) return;
    m_session->LogoutSignal.Connect(this, &AvatarCtrl::OnLogout);
    m_session->Disconnected.Connect(this, &AvatarCtrl::OnDisconnected);
    m_loadTask = m_session->RegTask(kLoadLevel, ICtrl_UserSession::TaskFn(this, &AvatarCtrl::OnLoadTask), 0);
}

void AvatarCtrl::Clear() {
    if (m_loadTask && m_session && GetExistingModule<ICtrl_UserSession>() == m_session) m_session->UnregTask(m_loadTask);
    // With the task number at zero, a second Clear does nothing.
    m_loadTask = 0;
}

CString AvatarCtrl::Folder() const { return GetUserFolders().headLogoFolder; }

// ---- URLs

int AvatarCtrl::Update(const CString& id, const CString& url) {
    // The lookup inserts an empty URL for an unknown id, so the erase below also takes out an
    // entry made just now. For one id, the calls "u1", "u1", "", "" return 1, -1, 0, -1.
    CString& stored = m_urls[id];
    if (stored == url) {
        if (url.IsEmpty()) m_urls.erase(id);
        return -1;
    }
    if (url.IsEmpty()) {
        m_urls.erase(id);
        m_pictures.erase(id);
        return 0;
    }
    // The old picture stays in m_pictures, so GetAvatar goes on answering with it until the file
    // for the new URL is there.
    stored = url;
    return 1;
}

void AvatarCtrl::SetAvatar(const CString& id, const CString& url) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // A new URL is not announced here, because AvatarChanged waits until FetchAvatar or OnReceived
    // has a file. A removal has no file to wait for and is announced at once.
    switch (Update(id, url)) {
        case 1:
            if (m_store) m_store->Set({{id, url}}, {}, nullptr);
            if (m_wanted.count(id)) FetchAvatar(id);
            break;
        case 0:
            if (m_store) m_store->Del({id}, {}, nullptr);
            AvatarChanged.Emit(id);
            break;
        default:
            break;
    }
}

void AvatarCtrl::SetAvatars(const std::vector<std::pair<CString, CString>>& avatars) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Changes are collected during the loop so that the store gets one request of each kind,
    // whatever the number of pairs. Unchanged URLs enter neither list, and the store accepts an
    // empty one.
    std::vector<AvatarUrl> stored;
    std::vector<CString> removed;
    for (const auto& [id, url] : avatars) {
        switch (Update(id, url)) {
            case 1:
                stored.push_back({id, url});
                if (m_wanted.count(id)) FetchAvatar(id);
                break;
            case 0:
                removed.push_back(id);
                AvatarChanged.Emit(id);
                break;
            default:
                break;
        }
    }
    if (!m_store) return;
    m_store->Set(std::move(stored), {}, nullptr);
    m_store->Del(std::move(removed), {}, nullptr);
}

// ---- pictures

bool AvatarCtrl::FetchAvatar(const CString& id) {
    auto url = m_urls.find(id);
    if (url == m_urls.end() || url->second.IsEmpty()) return false;
    AvatarEntry entry{id, UrlHelper::CacheFileName(url->second), CString()};
    entry.Path = Folder() + entry.Name;
    // Size 0 does not count as a picture, so an empty file left in the folder is downloaded again.
    if (FileHelper::GetFileSize(entry.Path) != 0) {
        // The map is filled before the signal, so a listener that calls GetAvatar from its handler
        // finds the entry and does not come back here.
        m_pictures[id] = entry;
        AvatarChanged.Emit(id);
        return true;
    }
    const CString download = WithThumbnail(url->second, u"middle");
    CString key = id + download;
    // The insert fails when this id and URL are already listed, whether the download is still
    // under way or failed earlier. Both cases return false without a new request.
    if (!m_files || !m_running.insert(key).second) return false;
    FileReceiveRequest request;
    request.Id = Utility::NewGuidString();
    request.Type = FileInfo::kAvatar;
    request.Transient = true;
    request.Url = download;
    request.Path = entry.Path;
    m_files->Receive(&request, IFileCtrl::FileCallback(this, &AvatarCtrl::OnReceived),
                     new ReceiveContext(std::move(key), std::move(entry)));
    return false;
}

void AvatarCtrl::OnReceived(AsyContext* context, FileResult* result) {
    auto* received = static_cast<ReceiveContext*>(context);
    if (!FileSucceeded(result)) {
        KLOG_WARN(kAvatarCtrlTag, u"avatar download failed: id = %s", received->m_entry.Id);
        // The key stays in m_running on purpose: FetchAvatar then refuses the same id and URL
        // until OnDisconnected empties the set. Erasing it here would let each later GetAvatar
        // start another attempt.
        return;
    }
    m_running.erase(received->m_key);
    const CString id = received->m_entry.Id;
    m_pictures[id] = received->m_entry;
    AvatarChanged.Emit(id);
}

bool AvatarCtrl::GetAvatar(const CString& id, AvatarEntry& entry) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Recorded before the lookup and even when no URL is known yet, so that SetAvatar, SetAvatars
    // or OnLoaded can fetch the picture once the URL turns up.
    m_wanted.insert(id);
    auto picture = m_pictures.find(id);
    if (picture == m_pictures.end()) {
        if (!FetchAvatar(id)) return false;
        picture = m_pictures.find(id);
    }
    entry = picture->second;
    return true;
}

void AvatarCtrl::GetOriginalAvatar(const CString& id, SendCallback done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto url = m_urls.find(id);
    if (url == m_urls.end() || url->second.IsEmpty() || !m_files) return Answer(done, context, -1, CString());
    // The suffix keeps the large picture apart from the small one, whose file name comes from the
    // same URL and lies in the same folder.
    const CString path = Folder() + UrlHelper::CacheFileName(url->second) + u"_original";
    if (PathFileExistsW(path.GetString())) return Answer(done, context, 0, path);
    FileReceiveRequest request;
    request.Id = Utility::NewGuidString();
    request.Type = FileInfo::kAvatar;
    request.Transient = true;
    request.Url = WithThumbnail(url->second, u"large");
    request.Path = path;
    m_files->Receive(&request, IFileCtrl::FileCallback(this, &AvatarCtrl::OnOriginalReceived),
                     new OriginalContext(path, done, context));
}

void AvatarCtrl::OnOriginalReceived(AsyContext* context, FileResult* result) {
    auto* original = static_cast<OriginalContext*>(context);
    CodeAndPath answer{-1, CString()};
    if (FileSucceeded(result)) answer = {0, original->m_path};
    if (original->m_done) original->m_done(original->m_context, &answer);
}

void AvatarCtrl::SendAvatar(const CString& path, SendCallback done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_files) return Answer(done, context, -1, CString());
    FileSendRequest request;
    request.Id = Utility::NewGuidString();
    request.Type = FileInfo::kAvatar;
    request.Transient = true;
    request.Path = path;
    CString folder;
    FileHelper::SplitFolderAndName(path, folder, request.Name);
    request.Size = FileHelper::GetFileSize(path);
    m_files->Send(&request, IFileCtrl::FileCallback(this, &AvatarCtrl::OnSent), new SendContext(done, context));
}

void AvatarCtrl::OnSent(AsyContext* context, FileResult* result) {
    auto* sent = static_cast<SendContext*>(context);
    CodeAndPath answer{-1, CString()};
    // The file of the result is read only after FileSucceeded has accepted the result; on failure
    // the answer keeps its -1 and empty path.
    if (FileSucceeded(result)) answer = {0, result->file->Url};
    if (sent->m_done) sent->m_done(sent->m_context, &answer);
}

// ---- login, logout

void AvatarCtrl::OnLoadTask(std::intptr_t, int*) {
    if (!m_session) return;
    // With no store or no login task running there is nothing to read, so the task ends here;
    // otherwise OnLoaded ends it.
    if (!m_session->IsLoginTaskRun() || !m_store) {
        m_session->EndTask(m_loadTask);
        return;
    }
    m_store->Get(IAvatarStorage::Callback<IAvatarStorage::UrlsResult>(this, &AvatarCtrl::OnLoaded), nullptr);
}

void AvatarCtrl::OnLoaded(AsyContext*, IAvatarStorage::UrlsResult* result) {
    for (const AvatarUrl& row : result->rows) {
        // An id already in the map got its URL while the read was under way, and that one is newer
        // than the stored row. Rows go straight into m_urls, not through SetAvatar, which would
        // write them back to the store.
        if (m_urls.count(row.Id)) continue;
        m_urls[row.Id] = row.Url;
        if (m_wanted.count(row.Id)) FetchAvatar(row.Id);
    }
    KLOG_INFO(kAvatarCtrlTag, u"stored avatar urls loaded: %d", static_cast<int>(result->rows.size()));
    if (m_session) m_session->EndTask(m_loadTask);
}

void AvatarCtrl::OnLogout(int) {
    m_urls.clear();
    m_pictures.clear();
    m_wanted.clear();
}

void AvatarCtrl::OnDisconnected(int) { m_running.clear(); }
