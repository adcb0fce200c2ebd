/*
 * Reads the emoticon packages in the user's folder and brings them up to date with the server.
 * GetPackages asks for the server's list, OnGetPackages reduces it to what differs and starts one
 * download per package, OnReceived counts the answers, and the last one leads to Install, which
 * unpacks and swaps folders on a temporary thread. One Update object, held by shared pointer in
 * each step's context, carries the state along and gives the caller its answer. Installed folders
 * are touched only after every archive has been downloaded, unpacked and checked.
 */
#include "Module/Emoticon/Component/EmoticonUpdater.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "Module/Emoticon/IEmoticonProto.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ThreadCheck.h"
#include "archive/ArchiveHelper.h"
#include "base/FileHelper.h"
#include "base/Format.h"
#include "base/Json16.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kEmoticonUpdaterTag = "Emoticon";

// Paths cross between CString and std::filesystem as UTF-8; this and FromNative must stay inverse
// to each other.
fs::path Native(const CString& path) { return fs::path(StringHelper::CStringToUtf8(path)); }
CString FromNative(const fs::path& path) { return StringHelper::Utf8ToCString(path.string().c_str()); }

// Null when the member is absent. The value must be a JSON object, which ParseMeta checks for the
// document and for each item before calling.
const Json16::Value* Member(const Json16::Value& object, const char16_t* name) {
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

CString StringMember(const Json16::Value& object, const char16_t* name) {
    const Json16::Value* v = Member(object, name);
    return v ? Json16::GetString(*v) : CString();
}

// An integer, or a string holding a decimal integer; anything else 0.
int OrderMember(const Json16::Value& object) {
    const Json16::Value* v = Member(object, u"order");
    if (!v) return 0;
    // The narrow type is tried first, so only numbers outside int reach the casts, which keep the
    // low 32 bits: 4294967297 becomes 1. The string "12" gives 12, while 1.5 gives 0.
    if (v->IsInt()) return v->GetInt();
    if (v->IsInt64()) return static_cast<int>(v->GetInt64());
    if (v->IsUint64()) return static_cast<int>(v->GetUint64());
    if (v->IsString()) return static_cast<int>(StringHelper::CStringToInt64(Json16::GetString(*v).GetString()));
    return 0;
}

// The decimal text of the 32-bit value of an integer "version"; "0" otherwise.
CString VersionMember(const Json16::Value& object) {
    const Json16::Value* v = Member(object, u"version");
    int version = 0;
    // Unlike OrderMember this takes no strings: "version": "3" yields "0". Compare matches the
    // result as text against the server's version.
    if (v && v->IsInt()) version = v->GetInt();
    else if (v && v->IsInt64()) version = static_cast<int>(v->GetInt64());
    else if (v && v->IsUint64()) version = static_cast<int>(v->GetUint64());
    return FormatW(u"%d", version);
}

// A path inside the package folder: relative, without a ".." step.
CString InsidePath(const CString& folder, const CString& relative) {
    // A missing path yields the folder itself, whereas a refused one yields an empty string. The
    // folder must end with a slash, since the two are simply joined: "/e/p1/" and "img/a.png" give
    // "/e/p1/img/a.png", and "img/../../x" is refused.
    if (relative.IsEmpty()) return folder;
    const fs::path path = Native(relative);
    if (path.is_absolute() || relative.GetAt(0) == u'/' || relative.GetAt(0) == u'\\') return CString();
    for (const fs::path& step : path)
        if (step == "..") return CString();
    // Where a backslash is an ordinary character, "a\..\b" is a single step and passes the loop
    // above, so the backslash forms are searched for in the text.
    if (relative.Find(u"..\\") >= 0 || relative.Find(u"\\..") >= 0) return CString();
    return folder + relative;
}

// Stable, so entries with equal order keep their sequence; items without an order all count as 0
// and stay as meta.json lists them.
template <class T>
void StableSortByOrder(std::vector<T>& list) {
    std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.Order < b.Order; });
}

// A folder that does not exist is no error, and other errors are ignored, so this can be called
// before there is anything to remove.
void RemoveTree(const CString& path) {
    std::error_code ignored;
    fs::remove_all(Native(path), ignored);
}

// Where an archive unpacks, and the folder the gzip layer of a ".tar.gz" leaves beside it.
CString UnpackFolder(const CString& archive) { return archive.Left(archive.GetLength() - 7) + u"/"; }
// The 7 is the length of ".tar.gz", with which the archive path must end: "/tmp/p1.tar.gz" gives
// "/tmp/p1/" for UnpackFolder and "/tmp/p1tar" here.
CString GzipFolder(const CString& archive) { return archive.Left(archive.GetLength() - 7) + u"tar"; }

// The archive, a partial download of it, and what was unpacked from it.
void RemoveArchive(const CString& archive) {
    std::error_code ignored;
    fs::remove(Native(archive), ignored);
    fs::remove(Native(archive + u".tmp"), ignored);
    RemoveTree(UnpackFolder(archive));
    RemoveTree(GzipFolder(archive));
}

// Moves a folder; across file systems it is copied, then removed.
bool MoveFolder(const CString& from, const CString& to) {
    std::error_code error;
    fs::rename(Native(from), Native(to), error);
    if (!error) return true;
    // Reached after any failed rename. The copy sets the error anew, so the test below speaks of
    // the copy alone; a partial copy is removed so that no half package stays at the target.
    fs::copy(Native(from), Native(to), fs::copy_options::recursive, error);
    if (error) {
        RemoveTree(to);
        return false;
    }
    RemoveTree(from);
    return true;
}

}  // namespace

// One update, shared by its steps.
struct EmoticonUpdater::Update {
    EmoticonUpdater::Done done;
    AsyContext* context = nullptr;  // the caller's
    CString folder;                 // the emoticon folder
    // At first the caller's list. Compare takes out the packages that are current, and
    // InstallPackages deletes the folders of those that remain.
    std::vector<LocalEmoticonPackage> installed;
    std::vector<EmoticonPackageInfo> toGet;
    CString version;
    // Filled to the length of toGet before the first download; the same index means the same
    // package in both.
    std::vector<CString> archives;  // per package of toGet
    // Downloads answered so far, whether they succeeded or failed.
    std::size_t ended = 0;
    bool failed = false;
    // Keeps its initial failure code until InstallPackages has finished, so any step that gives up
    // can simply call Answer.
    EmoticonUpdateResult result;
    bool answered = false;

    // An update dropped unanswered (its request dropped at shutdown) deletes the caller's context only.
    ~Update() {
        if (!answered) delete context;
    }
    // Must run once per update, on the thread the caller expects its answer on. A failure carries
    // neither version nor packages. The result belongs to this object, and the context is deleted
    // right after the callback, so neither may be kept by the callback.
    void Answer() {
        answered = true;
        if (result.code != 0) {
            result.Version.Empty();
            result.Packages.clear();
        }
        if (done) done(context, &result);
        delete context;
        context = nullptr;
    }
};

namespace {

// Carries the shared update through one asynchronous call; each call gets its own carrier, and
// index tells OnReceived which package the download belongs to.
struct UpdateContext : AsyContext {
    std::shared_ptr<EmoticonUpdater::Update> update;
    std::size_t index = 0;
};

}  // namespace

EmoticonUpdater::EmoticonUpdater(IEmoticonStorage* store, IEmoticonProto* proto, ITrdDispatch* dispatcher,
                                 IFileCtrl* files)
    : m_store(store), m_proto(proto), m_dispatcher(dispatcher), m_files(files) {}

// ---- reading the folder

bool EmoticonUpdater::ParseMeta(const CString& text, const CString& folder, LocalEmoticonPackage& out) {
    // Fails only when the text is not JSON or not an object, and then leaves out as it was.
    // Missing members become empty text, version "0" or order 0, so a caller that needs a
    // particular id must compare it, as InstallPackages does.
    Json16::Document doc;
    if (const int error = Json16::Parse(doc, text)) {
        KLOG_ERROR(kEmoticonUpdaterTag, u"Json Parse Fail :\u3000Error = %d", error);
        return false;
    }
    if (!doc.IsObject()) {
        KLOG_ERROR(kEmoticonUpdaterTag, u"Json Parse Fail :\u3000Error = %d", -1);
        return false;
    }
    out = LocalEmoticonPackage();
    out.Id = StringMember(doc, u"pId");
    out.Version = VersionMember(doc);
    out.Order = OrderMember(doc);
    out.PanelIcon = folder + u"panel_small.png";
    const Json16::Value* items = Member(doc, u"items");
    if (items && items->IsArray()) {
        for (const Json16::Value& element : items->GetArray()) {
            // Elements that are not objects are skipped. An item whose path InsidePath refuses is
            // still listed, with that path empty.
            if (!element.IsObject()) continue;
            EmoticonItem item;
            item.Id = StringMember(element, u"id");
            item.PackageId = out.Id;
            item.Content = StringMember(element, u"content");
            item.Order = OrderMember(element);
            item.Src = InsidePath(folder, StringMember(element, u"src"));
            item.ThumbnailSrc = InsidePath(folder, StringMember(element, u"thumbnailSrc"));
            out.Items.push_back(std::move(item));
        }
    }
    StableSortByOrder(out.Items);
    return true;
}

bool EmoticonUpdater::ParsePackagePath(const CString& folder, LocalEmoticonPackage& out) {
    const CString path = folder + u"meta.json";
    std::error_code error;
    const fs::path meta = Native(path);
    if (!fs::is_regular_file(meta, error)) {
        KLOG_ERROR(kEmoticonUpdaterTag, u"File Is Not Exist : Path = %s", path);
        return false;
    }
    const auto size = fs::file_size(meta, error);
    // The size is checked before reading, because the whole file is loaded into memory.
    if (error || size > static_cast<std::uintmax_t>(kMaxMetaBytes)) {
        KLOG_ERROR(kEmoticonUpdaterTag, u"meta.json too large or unreadable : Path = %s", path);
        return false;
    }
    return ParseMeta(StringHelper::Utf8ToCString(FileHelper::ReadFileToString(path).c_str()), folder, out);
}

// Looks only at direct subfolders and skips symbolic links. A folder whose meta.json cannot be
// read is logged and left out without affecting the others, and a folder that cannot be listed
// gives an empty result.
std::vector<LocalEmoticonPackage> EmoticonUpdater::ReadFolder(const CString& folder) {
    std::vector<LocalEmoticonPackage> packages;
    std::error_code error;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(Native(folder), error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
    for (const fs::path& path : folders) {
        LocalEmoticonPackage package;
        if (ParsePackagePath(FromNative(path) + u"/", package)) packages.push_back(std::move(package));
    }
    StableSortByOrder(packages);
    return packages;
}

void EmoticonUpdater::LoadPackages(Done done) {
    struct Load {
        CString folder;
        EmoticonUpdateResult result;
    };
    auto load = std::make_unique<Load>();
    // Taken on the calling thread and carried in Load, so the task does not consult the session
    // while it runs.
    load->folder = CurrentUserOrEmpty().emoticonFolder;
    const int reply = m_dispatcher ? m_dispatcher->GetCurrentTrdId() : LogicalThread::UI;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Temporary, std::move(load),
        [](Load& l) {
            l.result.code = 0;
            // No emoticon folder counts as success with no packages.
            if (!l.folder.IsEmpty()) l.result.Packages = ReadFolder(l.folder);
        },
        reply, [done](Load& l) {
            if (done) done(nullptr, &l.result);
        });
    // A refused task is answered at once, inside this call, with the result's initial code;
    // callers must be ready for done to run before LoadPackages returns.
    if (!task) {
        EmoticonUpdateResult refused;
        if (done) done(nullptr, &refused);
    }
}

// ---- the update

void EmoticonUpdater::Compare(std::vector<EmoticonPackageInfo>& server, std::vector<LocalEmoticonPackage>& installed) {
    for (auto s = server.begin(); s != server.end();) {
        auto local = std::find_if(installed.begin(), installed.end(),
                                  [&](const LocalEmoticonPackage& l) { return l.Id == s->Id; });
        if (local != installed.end() && local->Version == s->Version) {
            installed.erase(local);
            s = server.erase(s);
        } else {
            ++s;
        }
    }
}

void EmoticonUpdater::GetPackages(const EmoticonPackagesRequest& request, Done done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto update = std::make_shared<Update>();
    update->done = done;
    update->context = context;
    update->folder = CurrentUserOrEmpty().emoticonFolder;
    update->installed = request.Packages;
    // Answers inside the call, before anything has been asked of the server.
    if (!m_proto || update->folder.IsEmpty()) return update->Answer();
    auto carrier = new UpdateContext;
    carrier->update = std::move(update);
    m_proto->GetPackages(request.Version, IEmoticonProto::ReplyFn(this, &EmoticonUpdater::OnGetPackages), carrier);
}

void EmoticonUpdater::OnGetPackages(AsyContext* context, void* reply) {
    // This copy keeps the update alive for the whole handler; the carrier itself is not deleted
    // here.
    std::shared_ptr<Update> update = static_cast<UpdateContext*>(context)->update;
    auto* packages = static_cast<EmoticonPackagesReply*>(reply);
    // A reply that says no update is needed ends the same way as a failed one: with the initial
    // code and no packages.
    if (!packages || packages->code != 0 || !packages->isNeedUpdate) return update->Answer();
    update->version = packages->Version;
    std::vector<EmoticonPackageInfo> server;
    for (EmoticonPackageInfo& p : packages->Packages) {
        // The id becomes a file name in the temporary folder and a folder name among the
        // emoticons, so it is checked before either path is built.
        if (!FileHelper::IsSafeFileName(p.Id)) {
            KLOG_ERROR(kEmoticonUpdaterTag, u"package id refused : id = %s", p.Id);
            continue;
        }
        server.push_back(std::move(p));
    }
    Compare(server, update->installed);
    update->toGet = std::move(server);
    update->archives.assign(update->toGet.size(), CString());
    // Nothing to download can still mean work: packages the server no longer lists have to be
    // deleted and the folder read again.
    if (update->toGet.empty()) {
        Install(std::move(update));
        return;
    }
    const CString temp = FileHelper::GetTempDir();
    if (!m_files || temp.IsEmpty()) return update->Answer();
    // The list is complete before the first request, so an answer that comes early is counted
    // against the full number and cannot pass for the last one.
    for (std::size_t i = 0; i < update->toGet.size(); ++i) {
        const EmoticonPackageInfo& p = update->toGet[i];
        const CString archive = temp + p.Id + u".tar.gz";
        // Clears what an interrupted earlier update may have left under the same name.
        RemoveArchive(archive);
        update->archives[i] = archive;
        FileReceiveRequest request;
        request.Id = Utility::NewGuidString();
        request.Type = FileInfo::kPlainHttp;
        request.Transient = true;
        request.Url = p.Url;
        VizHelper::ResolveFileUrl(request.Url, CString());
        request.Path = archive;
        auto carrier = new UpdateContext;
        carrier->update = update;
        carrier->index = i;
        m_files->Receive(&request, IFileCtrl::FileCallback(this, &EmoticonUpdater::OnReceived), carrier);
    }
}

void EmoticonUpdater::OnReceived(AsyContext* context, FileResult* result) {
    auto* carrier = static_cast<UpdateContext*>(context);
    std::shared_ptr<Update> update = carrier->update;
    const EmoticonPackageInfo& p = update->toGet[carrier->index];
    if (!FileSucceeded(result)) {
        KLOG_ERROR(kEmoticonUpdaterTag, u"download package fail : id = %s", p.Id);
        update->failed = true;
    }
    // Even after a failure the remaining downloads are awaited, since they may still be writing
    // the files that are removed below. With three packages, the first two answers return here and
    // the third goes on.
    if (++update->ended < update->toGet.size()) return;
    if (update->failed) {
        for (const CString& archive : update->archives) RemoveArchive(archive);
        return update->Answer();  // -1, the installed packages untouched
    }
    Install(std::move(update));
}

void EmoticonUpdater::Install(std::shared_ptr<Update> update) {
    struct Step {
        std::shared_ptr<Update> update;
    };
    const int reply = m_dispatcher ? m_dispatcher->GetCurrentTrdId() : LogicalThread::UI;
    // The step holds a copy of the shared pointer, so update is still usable below when the task
    // is refused. The worker function fills the result, and the answer is then given on the thread
    // that called Install.
    const bool posted = DispatchTask(m_dispatcher, LogicalThread::Temporary, std::make_unique<Step>(Step{update}),
                                     [](Step& s) { InstallPackages(*s.update); }, reply,
                                     [](Step& s) { s.update->Answer(); }) != 0;
    if (!posted) update->Answer();  // -1
}

void EmoticonUpdater::InstallPackages(Update& update) {
    // Every archive unpacked and checked first: a package of the right id with a readable description.
    std::vector<CString> staged;
    bool ok = true;
    for (std::size_t i = 0; ok && i < update.toGet.size(); ++i) {
        const CString& id = update.toGet[i].Id;
        const CString& archive = update.archives[i];
        const CString unpacked = UnpackFolder(archive);
        // Files from an earlier unpacking must not mix with this archive's content.
        RemoveTree(unpacked);
        LocalEmoticonPackage parsed;
        if (!ArchiveHelper::Extract(archive, unpacked)) {
            KLOG_ERROR(kEmoticonUpdaterTag, u"extract package fail : id = %s", id);
            ok = false;
        } else if (!ParsePackagePath(unpacked + id + u"/", parsed) || parsed.Id != id) {
            KLOG_ERROR(kEmoticonUpdaterTag, u"package archive holds no package %s", id);
            ok = false;
        } else {
            // The archive has to contain a folder named after the package: p1 unpacks to
            // "p1/p1/meta.json" in the temporary folder, and the inner folder is the one moved.
            // The loop stops at the first failure, so when ok holds staged matches toGet index by
            // index.
            staged.push_back(unpacked + id);
        }
    }
    if (ok) {
        for (const LocalEmoticonPackage& gone : update.installed) {
            // These ids come from the caller's list rather than the server's reply, and each is
            // joined to a path that is deleted recursively, so they are checked here as well.
            if (FileHelper::IsSafeFileName(gone.Id)) RemoveTree(update.folder + gone.Id);
            else
                KLOG_ERROR(kEmoticonUpdaterTag, u"package id refused : id = %s", gone.Id);
        }
        for (std::size_t i = 0; i < staged.size(); ++i) {
            const CString target = update.folder + update.toGet[i].Id;
            // A rename onto a folder that is not empty fails, and the caller's list may not have
            // named a folder that exists on disk.
            RemoveTree(target);
            if (!MoveFolder(staged[i], target))
                KLOG_ERROR(kEmoticonUpdaterTag, u"install package fail : id = %s", update.toGet[i].Id);
        }
    }
    // Runs after success and failure alike and also removes what was unpacked, so it must come
    // after the moves.
    for (const CString& archive : update.archives) RemoveArchive(archive);
    if (!ok) return;
    update.result.code = 0;
    update.result.Version = update.version;
    // Read again from the emoticon folder, so that the icon and item paths point at the installed
    // files and not at the temporary ones parsed above.
    update.result.Packages = ReadFolder(update.folder);
}
