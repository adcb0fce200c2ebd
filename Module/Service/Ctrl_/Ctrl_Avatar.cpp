/*
 * Serves pictures by id from memory, the local store or a download. GetAvatar answers from memory
 * or starts a store read; OnLoaded then caches what was found or picks a URL for UpdateAvatar,
 * which downloads when the stored version differs. Store reads run on the Store thread and their
 * results return on the UI thread. Both ways end in Cache and a signal. m_loading and m_updating
 * hold the ids under way, so a path that ends without releasing its id would block later requests
 * for it. The large picture and the upload use neither set.
 */
#include "Module/Service/Ctrl_/Ctrl_Avatar.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "Module/FileTransfer/ICtrl_FileTransfer.h"
#include "Module/FileTransfer/NormalFileHandler.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_Avatar.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kCtrlAvatarTag = "Avatar";
constexpr const char* kCtrlTag = "AvatarCtrl";

// The input is the picture's bytes in Cache but the URL's bytes in DownloadBigAvatar, so the
// folder holds file names derived in two ways.
CString Md5Hex(const void* bytes, std::size_t size) {
    Poco::MD5Engine md5;
    md5.update(bytes, size);
    return StringHelper::Utf8ToCString(Poco::DigestEngine::digestToHex(md5.digest()).c_str());
}

std::filesystem::path FsPath(const CString& path) { return std::filesystem::path(StringHelper::CStringToUtf8(path)); }

// The error_code overload makes a missing path or a failed query give false instead of an
// exception; a directory gives false too.
bool FileExists(const CString& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(FsPath(path), ec);
}

// Creates the file with the bytes; false when it cannot be written whole.
bool WriteFile(const CString& path, const std::vector<unsigned char>& bytes) {
    std::error_code ec;
    // A failure here is not checked on its own: the stream below then cannot open, and the
    // function returns false.
    std::filesystem::create_directories(FsPath(path).parent_path(), ec);
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test after it also catches a write that fails only at the
    // end, as on a full disk.
    out.close();
    if (out) return true;
    // Cache takes an existing file of this name as complete, so a partial one must not stay
    // behind.
    std::filesystem::remove(FsPath(path), ec);
    return false;
}

// Carries one version check across threads: id and url go in, found and stored come back.
struct VersionContext : AsyContext {
    CString id, url, stored;
    bool found = false;
};

struct ContentContext : AsyContext {
    CString id, hint;
    bool found = false;
    std::vector<unsigned char> bytes;
};

}  // namespace

// Wraps the caller's callback and context while the large picture is transferred. It owns the
// context, so the callback must not delete it.
struct Ctrl_Avatar::BigContext : AsyContext {
    BigContext(CString target, ReplyFn done, AsyContext* context)
        : target(std::move(target)), done(done), context(context) {}
    ~BigContext() override { delete context; }
    CString target;
    ReplyFn done;
    AsyContext* context;
};

class Ctrl_Avatar::TransferContext : public AsyContext {
public:
    TransferContext(CString id, CString url, CString path) : id(std::move(id)), url(std::move(url)), path(std::move(path)) {}
    CString id, url, path;
};

Ctrl_Avatar::~Ctrl_Avatar() { Clear(); }

void Ctrl_Avatar::Load() {
    m_transfer = GetModule<ICtrl_FileTransfer>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_store = GetModule<IStorage_Avatar>();
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &Ctrl_Avatar::OnLogout);
}

void Ctrl_Avatar::Clear() {
    // The stored pointer is used only while the registry still returns the same object; the
    // session module may already be gone at this point.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &Ctrl_Avatar::OnLogout);
    // Makes a second Clear harmless, as when the destructor runs after an explicit call.
    m_session = nullptr;
}

void Ctrl_Avatar::OnLogout(int) { m_pictures.clear(); }

// Looked up at each call, so the folder follows the current user. Callers append the file name
// directly, so the value must bring its own trailing separator.
CString Ctrl_Avatar::Folder() { return CurrentUserOrEmpty().headLogoFolder; }

// With folder "D:/h/", id "bob" and the extension "jpg" the result is "D:/h/bob_middle.jpg"; a URL
// without an extension gives "D:/h/bob_middle.png".
CString Ctrl_Avatar::MiddlePath(const CString& folder, const CString& id, const CString& url) {
    CString title, extension;
    FileHelper::SplitUrlFileName(url, title, extension);
    return folder + id + u"_middle." + (extension.IsEmpty() ? CString(u"png") : extension);
}

// ---- updates

void Ctrl_Avatar::UpdateAvatar(const CString& id, const CString& url) {
    if (!m_updating.insert(id).second) return;  // one update of an id at a time
    // An empty URL means that there is no picture: the store entry is deleted and nothing is
    // downloaded.
    if (url.IsEmpty()) {
        auto context = std::make_unique<VersionContext>();
        context->id = id;
        IStorage_Avatar* store = m_store;
        const int task = DispatchTask(
            m_dispatcher, LogicalThread::Store, std::move(context),
            [store](VersionContext& c) {
                if (store) store->Delete(c.id);
            },
            LogicalThread::UI, [this](VersionContext& c) { m_updating.erase(c.id); });
        // Zero means that no task was queued and the UI step will not run, so the id is released
        // here.
        if (!task) m_updating.erase(id);
        return;
    }
    auto context = std::make_unique<VersionContext>();
    context->id = id;
    context->url = url;
    IStorage_Avatar* store = m_store;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [store](VersionContext& c) { c.found = store && store->GetVersion(c.id, c.stored); },
        LogicalThread::UI, [this](VersionContext& c) {
            // The URL serves as the version, since OnDownloadAvatar stores a picture under the URL
            // it came from. Equal texts mean the stored picture is current.
            if (c.found && c.stored == c.url) {
                m_updating.erase(c.id);
                return;
            }
            Download(c.id, c.url);
        });
    // Without a task the versions cannot be compared, so the picture is downloaded anyway. The
    // parameters are used because the context has been moved away.
    if (!task) Download(id, url);
}

void Ctrl_Avatar::Download(const CString& id, const CString& url) {
    const CString path = MiddlePath(Folder(), id, url);
    // An empty result from StartDownload counts as a failed start, and the id is released at once.
    // After a good start OnDownloadAvatar releases it.
    if (!m_transfer ||
        m_transfer->StartDownload(path, url, u"thumbnail=middle", ReplyFn(this, &Ctrl_Avatar::OnDownloadAvatar),
                                  new TransferContext(id, url, path))
            .IsEmpty()) {
        KLOG_ERROR(kCtrlAvatarTag, u"download avatar Fail: id = %s, url = %s", id, url);
        m_updating.erase(id);
    }
}

void Ctrl_Avatar::OnDownloadAvatar(AsyContext* context, void* code) {
    const auto& c = *static_cast<TransferContext*>(context);
    const std::uint64_t start = GetTickCount64();
    // Released before the checks, so that each early return leaves the id free for another try.
    m_updating.erase(c.id);
    if (*static_cast<int*>(code) != 0) {
        KLOG_ERROR(kCtrlAvatarTag, u"download avatar Fail: id = %s, url = %s", c.id, c.url);
        return;
    }
    if (!FileExists(c.path)) {
        KLOG_ERROR(kCtrlAvatarTag, u"open download file fail: id = %s, path = %s", c.id, c.path);
        return;
    }
    const std::string content = FileHelper::ReadFileToString(c.path);
    if (content.empty()) {
        KLOG_ERROR(kCtrlAvatarTag, u"read download file fail: id = %s, path = %s", c.id, c.path);
        return;
    }
    std::vector<unsigned char> bytes(content.begin(), content.end());
    AvatarFileRecord record;
    // The record is cached before the signal, so a slot that calls GetAvatar for this id gets it
    // at once.
    if (Cache(c.id, c.url, bytes, record)) AvatarDownloaded.Emit(c.id);
    // Done last because the bytes are moved out. It also runs when Cache failed, so a later
    // GetAvatar can still find the picture in the store.
    if (m_store) m_store->QueueSet(c.id, c.url, std::move(bytes), {}, nullptr);
    KLOG_INFO(kCtrlAvatarTag, u"set avatar cache and md5 time : time = %d", static_cast<int>(GetTickCount64() - start));
}

// Equal pictures of two ids share one file but have a record each. The version is used only in the
// log line.
bool Ctrl_Avatar::Cache(const CString& id, const CString& version, const std::vector<unsigned char>& bytes,
                        AvatarFileRecord& record) {
    record.Name = Md5Hex(bytes.data(), bytes.size());
    record.Path = Folder() + record.Name;
    if (!FileExists(record.Path) && !WriteFile(record.Path, bytes)) {
        KLOG_ERROR(kCtrlAvatarTag, u"create avatar cache file fail: id = %s, version = %s", id, version);
        return false;
    }
    // Set only once the file is there, so a failed write adds no record.
    m_pictures[id] = record;
    return true;
}

// ---- reads

bool Ctrl_Avatar::GetAvatar(const CString& id, AvatarFileRecord& record, const CString& urlHint) {
    const auto it = m_pictures.find(id);
    if (it != m_pictures.end()) {
        record = it->second;
        return true;
    }
    // A load of this id is already under way; the hint of this second call is dropped and the
    // first one counts.
    if (!m_loading.insert(id).second) return false;
    auto context = std::make_unique<ContentContext>();
    context->id = id;
    context->hint = urlHint;
    IStorage_Avatar* store = m_store;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [store](ContentContext& c) { c.found = store && store->GetContent(c.id, c.bytes); }, LogicalThread::UI,
        [this](ContentContext& c) { OnLoaded(c.id, c.found, c.bytes, c.hint); });
    // Without a task OnLoaded runs inside this call as if the store had nothing, which leads on to
    // the URL lookup.
    if (!task) OnLoaded(id, false, {}, urlHint);
    return false;
}

void Ctrl_Avatar::OnLoaded(const CString& id, bool found, const std::vector<unsigned char>& bytes, const CString& hint) {
    m_loading.erase(id);
    if (found) {
        const std::uint64_t start = GetTickCount64();
        CString version;
        AvatarFileRecord record;
        if (Cache(id, version, bytes, record)) AvatarLoaded.Emit(id);
        KLOG_INFO(kCtrlAvatarTag, u"set avatar cache time : time = %d", static_cast<int>(GetTickCount64() - start));
        return;
    }
    if (!hint.IsEmpty()) return UpdateAvatar(id, hint);
    // Ids containing this mark are looked up as groups, the others as cards. An empty URL from
    // either reaches the deleting branch of UpdateAvatar.
    if (id.Find(u"xqconference") >= 0) {
        IGroupCtrl* groups = GetModule<IGroupCtrl>();
        const GroupInfo* room = groups ? groups->FindGroup(id) : nullptr;
        if (room) UpdateAvatar(id, room->Icon);
        return;
    }
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    const VCard* card = org ? org->GetVCard(id, false) : nullptr;
    if (card) UpdateAvatar(id, card->GetAvatar());
}

// ---- the large picture and the upload

bool Ctrl_Avatar::DownloadBigAvatar(const CString& id, CString& path, ReplyFn done, AsyContext* context) {
    // False means no picture is known; true with path set means the file is already there. In both
    // cases done is not called. True with path unchanged means done reports the outcome. The
    // context is taken over in each case.
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    const VCard* card = org ? org->GetVCard(id, false) : nullptr;
    if (!card || card->GetAttr(u"avatar").IsEmpty()) {
        delete context;
        return false;
    }
    const CString url = card->GetAvatar();
    // The name comes from the URL because the content is not known before the download. Hashing
    // another encoding would change the names for non-ASCII URLs and miss files already there.
    const std::string ansi = StringHelper::CStringToAnsi(url);
    const CString target = Folder() + Md5Hex(ansi.data(), ansi.size());
    if (FileExists(target)) {
        path = target;
        delete context;
        return true;
    }
    auto* big = new BigContext(target, done, context);
    if (!m_transfer) {
        CodeAndPath failed{-1, target};
        // Called before the delete, which frees the context along with the wrapper.
        if (!done.empty()) done(context, &failed);
        delete big;
        return true;
    }
    m_transfer->StartDownload(target, url, u"thumbnail=large", ReplyFn(this, &Ctrl_Avatar::OnBigDownloaded), big);
    return true;
}

void Ctrl_Avatar::OnBigDownloaded(AsyContext* context, void* code) {
    auto* big = static_cast<BigContext*>(context);
    // The result lives only during the callback, so done must copy what it wants to keep.
    CodeAndPath result{*static_cast<int*>(code), big->target};
    if (!big->done.empty()) big->done(big->context, &result);
}

void Ctrl_Avatar::UploadAvatar(const CString& path) {
    if (!m_transfer) {
        KLOG_ERROR(kCtrlTag, u"Upload Avatar Fail");
        return;
    }
    m_transfer->Upload(path, 2, ReplyFn(this, &Ctrl_Avatar::OnUploadAvatar), nullptr);
}

void Ctrl_Avatar::OnUploadAvatar(AsyContext*, void* result) {
    const auto& r = *static_cast<NormalUploadResult*>(result);
    if (r.ok != 1) {
        KLOG_ERROR(kCtrlTag, u"Upload Avatar Fail");
        return;
    }
    KLOG_INFO(kCtrlTag, u"Upload avatar success.");
    // The uploaded file's URL becomes the "avatar" attribute of the user's own card; the picture
    // cache is not touched here.
    if (IOrgCtrl* org = GetModule<IOrgCtrl>()) org->SetSelfVCardAttr(u"avatar", CString(), r.file.Url, {}, nullptr);
}
