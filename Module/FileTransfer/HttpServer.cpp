/*
 * Puts local files on a FileServer and passes its fetch events on as this class's own signals.
 * Publish records a file under its id and adds it to the server; the three handlers then keep one
 * m_serving entry per running fetch, which FindServed searches by file id. A reason left by
 * CancelServing waits under the file id until OnEnded reports it. Load has to run first for files
 * to reach the server.
 */
#include "Module/FileTransfer/HttpServer.h"

#include "Module/File/Component/FileServer.h"
#include "Module/IVizClient.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kHttpServerTag = "HttpServer";
constexpr const char16_t* kCancelledText = u"\u4E3B\u52A8\u53D6\u6D88\u4E86\u4F20\u8F93";        // 主动取消了传输
constexpr const char16_t* kPeerStoppedText = u"\u53EF\u80FD\u662F\u5BF9\u65B9\u505C\u6B62\u4E86\u4F20\u8F93";  // 可能是对方停止了传输

}  // namespace

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { Clear(); }

void HttpServer::Load() {
    // A repeated Load keeps the running server, so the handlers are not connected twice.
    if (m_server) return;
    FileServer::Options options;
    // Must agree with the path MakeFileUrl builds: a base ending in a slash and the id "abc" give
    // "/tempfile/abc".
    options.idMark = u"/tempfile/";
    options.minIdLength = 1;
    m_server = std::make_unique<FileServer>(GetModule<ITrdDispatch>(), nullptr, GetModule<IVizClient>(), options);
    m_server->FetchBegan.Connect(this, &HttpServer::OnBegan);
    m_server->Progress.Connect(this, &HttpServer::OnProgress);
    m_server->FetchEnded.Connect(this, &HttpServer::OnEnded);
}

void HttpServer::Clear() {
    if (!m_server) return;
    // The handlers are detached before the server is destroyed, so that nothing it signals while
    // ending calls back into this object.
    m_server->FetchBegan.Disconnect(this, &HttpServer::OnBegan);
    m_server->Progress.Disconnect(this, &HttpServer::OnProgress);
    m_server->FetchEnded.Disconnect(this, &HttpServer::OnEnded);
    m_server.reset();
}

std::vector<CString> HttpServer::GetBaseUrls() { return m_server ? m_server->BaseUrls() : std::vector<CString>(); }

void HttpServer::Publish(const PublishedEndpoint& endpoint, OnlineFile& file, const CString& baseUrl) {
    // A caller's own id is kept, and publishing it again replaces the earlier entry in
    // m_published.
    if (file.FileId.IsEmpty()) file.FileId = Utility::NewGuidString();
    if (file.Name.IsEmpty()) {
        CString folder;
        FileHelper::SplitFolderAndName(endpoint.LocalPath, folder, file.Name);
    }
    CString base = baseUrl;
    if (base.IsEmpty()) {
        const std::vector<CString> bases = GetBaseUrls();
        if (!bases.empty()) base = bases.front();
    }
    file.Url = MakeFileUrl(base, file.FileId);
    file.Size = endpoint.Size;
    file.Date = VizHelper::GetServerTime();
    Published entry{endpoint, ServerFile()};
    // Copied only once the URL, size and date are set, so that the stored record carries them too.
    file.CopyTo(&entry.file);
    m_published[file.FileId] = entry;
    if (m_server) m_server->AddFile(ServedFile{file.FileId, endpoint.LocalPath}, FileServer::UrlsCallback(), nullptr);
}

void HttpServer::Unpublish(const CString& id) {
    m_published.erase(id);
    if (!m_server) return;
    m_server->DelFile(id, FileServer::CodeCallback());
    CancelServing(id, 0);
}

void HttpServer::CancelServing(const CString& id, int reason) {
    if (!m_server) return;
    // Stored before the cancel, so OnEnded finds it even if the fetch ends within that call. The
    // reason belongs to the file, hence to all its running fetches; a later call overwrites it.
    m_cancelReasons[id] = reason;
    m_server->Cancel(id, FileServer::CodeCallback(), nullptr);
}

int HttpServer::FindServed(const CString& id, TransferProgressInfo& out) {
    // The map is keyed by transfer, so the file id is looked for in Note. With several fetches of
    // one file the lowest transfer id wins; `out` is untouched when 0 is returned.
    for (const auto& [transfer, info] : m_serving) {
        if (info.Note != id) continue;
        out = info;
        return 1;
    }
    return 0;
}

void HttpServer::OnBegan(const ServerProgress* p) {
    TransferProgressInfo& info = m_serving[p->fetch];
    info.Id = p->fetch;
    info.Note = p->id;
    info.Kind = TransferProgressInfo::kUpload;
    auto it = m_published.find(p->id);
    // The published size gives a total before the first progress report, which then replaces it.
    if (it != m_published.end()) info.Total = static_cast<std::uint64_t>(it->second.endpoint.Size);
    const CString transfer = p->fetch, file = p->id;
    Began.Emit(&transfer, &file);
}

void HttpServer::OnProgress(const ServerProgress* p) {
    auto it = m_serving.find(p->fetch);
    // A transfer without an entry is not added here, but its progress is still signalled.
    if (it != m_serving.end()) {
        it->second.Offset = p->transferred;
        it->second.Total = p->total;
        it->second.Speed = p->speed;
    }
    const CString transfer = p->fetch, file = p->id;
    Progress.Emit(&transfer, &file, p->transferred, p->total, p->speed);
}

void HttpServer::OnEnded(const CString* id, const ServeResult* r) {
    // Erased first, so that the search for other fetches of this file below does not count this
    // one.
    m_serving.erase(r->fetch);
    int code = kServed, reason = 0;
    CString info;
    if (r->code != 0) {
        switch (r->reason) {
            case FileRequestHandler::kReasonCancelled: {
                code = kStopped;
                info = kCancelledText;
                auto it = m_cancelReasons.find(*id);
                // Only a cancelled fetch carries a reason; every other end reports 0.
                if (it != m_cancelReasons.end()) reason = it->second;
                break;
            }
            case FileRequestHandler::kReasonOther:
                code = kStopped;
                info = kPeerStoppedText;
                break;
            default:
                code = kOtherError;
                info = r->reason == FileRequestHandler::kReasonFileEnded ? u"the file ended early" : u"the file cannot be read";
                break;
        }
    }
    bool running = false;
    // The reason is kept while another fetch of the file runs. If two fetches are cancelled with
    // reason 5, the first to end reports 5 and leaves it, and the second reports 5 and removes it.
    for (const auto& [transfer, progress] : m_serving) running = running || progress.Note == *id;
    if (!running) m_cancelReasons.erase(*id);
    if (code != kServed) KLOG_WARN(kHttpServerTag, u"fetch %s of %s ended: %d %s", r->fetch, *id, code, info);
    const CString transfer = r->fetch, file = *id;
    Ended.Emit(&transfer, &file, code, reason, r->transferred, &info);
}
