/*
 * Fetches organisation packages to temporary files and hands their contents out as text. Download
 * asks for one token, starts a transfer for each URL and calls `done` when the last has ended; the
 * shared Job counts them and lives as long as something refers to it. ReadFiles then unpacks one
 * archive, passes its files on and deletes it. After a success the archives are the caller's, to
 * be given to ReadFiles or Remove.
 */
#include "Module/Org/Component/OrgPackages.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Module/FileTransfer/IFileTokenService.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "archive/ArchiveHelper.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

namespace OrgPackages {

namespace {

namespace fs = std::filesystem;
constexpr const char* kOrgPackagesTag = "Org";

fs::path Native(const CString& path) { return fs::path(StringHelper::CStringToUtf8(path)); }

void RemoveOne(const CString& archive);

// A download job, held by its token request and each of its downloads. One that ends without its
// completion (a module shut down under it) removes the archives that arrived.
struct Job {
    ~Job() {
        if (!finished) Remove(result.archives);
    }

    IFileTransfer* transfer = nullptr;
    std::vector<CString> urls;
    DownloadDone done;
    std::size_t ended = 0;
    bool failed = false;
    bool finished = false;
    Downloaded result;

    void End() {
        // Set before the callback, so that the destructor leaves alone the archives now handed
        // over. One failure spoils the job: with two of three downloads complete, the code is -1,
        // both files are deleted and the list is empty.
        finished = true;
        result.code = failed ? -1 : 0;
        if (failed) {
            Remove(result.archives);
            result.archives.clear();
        }
        done(result);
    }
};

struct TokenContext : AsyContext {
    std::shared_ptr<Job> job;
};

struct FileContext : AsyContext {
    // Deleted without its completion (the transfer module ended with the download running): the part
    // written so far goes.
    ~FileContext() override {
        if (!completed) RemoveOne(path);
    }
    std::shared_ptr<Job> job;
    CString path;
    bool completed = false;
};

void OnDownloaded(AsyContext* context, void* result) {
    auto* c = static_cast<FileContext*>(context);
    // From here the destructor no longer deletes the file; it is either listed in the job or
    // removed below.
    c->completed = true;
    const auto* done = static_cast<const FileTransferDone*>(result);
    Job& job = *c->job;
    if (done && done->result == 0) {
        job.result.archives.push_back(c->path);
    } else {
        job.failed = true;
        if (done && done->job)
            KLOG_ERROR(kOrgPackagesTag, u"download package fail : status = %d, info = %s", done->job->HttpStatus,
                       done->job->Info);
        Remove({c->path});
    }
    if (++job.ended == job.urls.size()) job.End();
}

void OnToken(AsyContext* context, const FileTokenResult* token) {
    // A copy rather than a reference: a refused start completes inside Download and may free its
    // context, and this pointer keeps the job alive until the loop ends.
    std::shared_ptr<Job> job = static_cast<TokenContext*>(context)->job;
    const CString folder = FileHelper::GetTempDir();
    if (!token || token->code != 0 || folder.IsEmpty()) {
        KLOG_ERROR(kOrgPackagesTag, folder.IsEmpty() ? u"no temporary folder" : u"get download token fail");
        job->failed = true;
        job->End();
        return;
    }
    for (CString url : job->urls) {
        VizHelper::ResolveFileUrl(url, CString());
        auto* file = new FileContext;
        file->job = job;
        file->path = folder + Utility::NewGuidString() + u".tar.gz";
        // Copied because the context may be gone before Download has finished with the path.
        const CString path = file->path;
        // The transfer owns the context from here; a refused start has run the completion already.
        job->transfer->Download(path, WithToken(url, token->token), IFileTransfer::Callback(&OnDownloaded), file);
    }
}

// The folder an archive unpacks into, and the one the gzip layer of a ".tar.gz" goes through.
CString UnpackFolder(const CString& archive) {
    // "/tmp/X.tar.gz" unpacks into "/tmp/X/"; a name without the suffix just gets the slash.
    const int at = archive.Find(u".tar.gz");
    return (at < 0 ? archive : archive.Left(at)) + u"/";
}
CString GzipFolder(const CString& archive) {
    // For "/tmp/X.tar.gz" this is "/tmp/Xtar"; an empty result tells RemoveOne that there is no
    // such folder to remove.
    const int at = archive.Find(u".tar.gz");
    return at < 0 ? CString() : archive.Left(at) + u"tar";
}

void RemoveOne(const CString& archive) {
    std::error_code ignored;
    fs::remove(Native(archive), ignored);
    fs::remove(Native(archive + u".tmp"), ignored);  // the transfer's part file (IFileTransfer::Download)
    fs::remove_all(Native(UnpackFolder(archive)), ignored);
    const CString gzip = GzipFolder(archive);
    if (!gzip.IsEmpty()) fs::remove_all(Native(gzip), ignored);
}

}  // namespace

CString AccountDomain() {
    IData_UserSession* session = GetExistingModule<IData_UserSession>();
    return session ? session->GetUserFolders().domain : CString();
}

// "f?id=1" becomes "f?id=1&token=T" and "f" becomes "f?token=T". The token is encoded, so that a
// character such as & in it does not start another parameter.
CString WithToken(const CString& url, const CString& token) {
    return url + (url.Find(u'?') >= 0 ? u"&token=" : u"?token=") + UrlHelper::EncodeQueryValue(token);
}

void Download(FTRAN::IFileTokenService* tokens, IFileTransfer* transfer, std::vector<CString> urls, DownloadDone done) {
    auto job = std::make_shared<Job>();
    job->transfer = transfer;
    job->urls = std::move(urls);
    job->done = std::move(done);
    // Nothing to fetch is a success, so this comes before the check of the services. Here and in
    // that check `done` runs before Download returns.
    if (job->urls.empty()) {
        job->End();
        return;
    }
    if (!tokens || !transfer) {
        job->failed = true;
        job->End();
        return;
    }
    auto context = std::make_unique<TokenContext>();
    context->job = job;
    tokens->GetToken(FTRAN::IFileTokenService::Callback(&OnToken), context.release());
}

bool ReadFiles(const CString& archive, const std::function<void(const CString& text)>& each) {
    const CString folder = UnpackFolder(archive);
    const bool unpacked = ArchiveHelper::Extract(archive, folder);
    if (!unpacked) {
        KLOG_ERROR(kOrgPackagesTag, u"extract package fail : path = %s", archive);
    } else {
        std::error_code error;
        std::vector<fs::path> files;
        // Only the folder's top level is read. is_regular_file follows links, hence the extra
        // is_symlink test. The paths are gathered first, so the callback runs after the walk has
        // ended.
        for (fs::directory_iterator it(Native(folder), error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file(error) && !it->is_symlink(error)) files.push_back(it->path());
        for (const fs::path& file : files) {
            const auto size = fs::file_size(file, error);
            if (error || size == 0 || size > static_cast<std::uintmax_t>(kMaxFileBytes)) continue;
            const std::string bytes = FileHelper::ReadFileToString(StringHelper::Utf8ToCString(file.string().c_str()));
            if (bytes.empty()) continue;
            each(StringHelper::Utf8ToCString(bytes.c_str()));
        }
    }
    // Runs whether or not unpacking worked, so an archive can be read only once. The return value
    // speaks of the extraction alone, not of files passed over.
    RemoveOne(archive);
    return unpacked;
}

void Remove(const std::vector<CString>& archives) {
    for (const CString& archive : archives) RemoveOne(archive);
}

}  // namespace OrgPackages
