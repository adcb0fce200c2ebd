#include "Module/FileTransfer/FileTransfer.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "Module/File/Component/ConnectionBreaker.h"
#include "Module/File/Component/FileTransferNew.h"
#include "Module/File/Component/HttpStreamSession.h"
#include "Module/File/Component/TransferSettings.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Format.h"
#include "base/InputLimits.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/WinFile.h"
#include "common/Utility/HttpHelper.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Files.h"
#include "platform/win32/Thread.h"

namespace {

constexpr const char* kFileTransferTag = "FileTransfer";
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kAnswerBuffer = 8192;

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

std::u16string Wide(const std::string& utf8) { return StringHelper::Utf8ToWide(utf8.c_str()); }

bool IsSuccess(int status) { return status >= 200 && status <= 299; }
bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303; }

// "bytes=N-" to start at N; from the start the header goes with an empty value.
std::string RangeValue(std::uint64_t offset) { return offset ? "bytes=" + std::to_string(offset) + "-" : std::string(); }

}  // namespace

struct FileTransfer::Life {
    FileTransfer* engine;
};

// One transfer. The worker owns the progress fields and the job until the completion; Cancel writes
// only `cancelled`, `cancelReason` and the breaker.
struct FileTransfer::Record : TransferProgressInfo {
    Mode mode = Mode::Upload;
    std::atomic<bool> cancelled{false};
    int cancelReason = 0;
    CString localPath, tempPath, url;
    int tag = 0;
    HttpTransferJob job;
    int idleSeconds = TransferSettings::kDefaultIdleTimeoutSeconds;
    std::size_t maxAnswer = 0;  // bytes of an answer kept in the job's body
    UrlHelper::RedirectRule redirects;
    ConnectionBreaker breaker;
};

struct FileTransfer::Work {
    std::shared_ptr<Record> record;
    Callback completion;
    AsyContext* callerContext;  // handed to the completion, or deleted with the work when it never ran
    ITrdDispatch* dispatcher;
    int replyThread;
    std::weak_ptr<Life> life;
    ~Work() { delete callerContext; }
};

namespace {

using Record = FileTransfer::Record;
using Work = FileTransfer::Work;

void Fail(Record& r, int code, const CString& info) {
    r.job.Code = code;
    r.job.Info = info;
}

// A library error of an HTTP step: code 4 for the library's own, 7 for anything else.
void FailHttp(Record& r, const char16_t* step, int code, const std::string& what) {
    Fail(r, code, Wide(what));
    KLOG_ERROR(kFileTransferTag, u"can not open %s http : id = %s, code = %d, info = %s", step, r.Id, code, r.job.Info);
}

struct Chunk {
    std::size_t count = 0;
    bool failed = false;  // the source broke; count 0 with !failed: the source ended
};

void PostProgress(Work& w) {
    struct Report {
        CString id;
        std::uint64_t done, total;
        std::uint32_t speed;
    };
    const Record& r = *w.record;
    auto report = std::make_unique<Report>(Report{r.Id, r.Offset, r.Total == kUnknown ? 0 : r.Total, r.Speed});
    DispatchTask(w.dispatcher, w.replyThread, std::move(report), [life = w.life](Report& p) {
        if (auto alive = life.lock()) alive->engine->Progress.Emit(&p.id, p.done, p.total, p.speed);
    });
}

// Moves blocks from `read` to `write` until the total is reached, reporting progress at most every
// 500 ms, and sets the job's code: 1 whole, 2 cancelled, `readFailure` or `writeFailure` for the side
// that broke, 3 when the source ended early. A total that is not known is reached only by a source whose
// end is certain (`endIsWhole`); any other end of it fails with 4, as a connection cut short would.
template <class Read, class Write>
void CopyStream(Work& w, Read&& read, Write&& write, int readFailure, int writeFailure, bool endIsWhole = false) {
    Record& r = *w.record;
    constexpr std::size_t kBlock = FileTransfer::kBlockSize;
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    DWORD lastTick = GetTickCount();
    std::uint64_t lastOffset = r.Offset;
    int broken = 0;
    bool ended = false;
    while (!r.cancelled.load() && (r.Total == kUnknown || r.Offset < r.Total)) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, r.Total == kUnknown ? kBlock : r.Total - r.Offset));
        const Chunk chunk = read(block.get(), want);
        if (chunk.count && !write(block.get(), chunk.count)) {
            broken = writeFailure;
            break;
        }
        r.Offset += chunk.count;
        const DWORD tick = GetTickCount();
        if (tick - lastTick > FileTransfer::kProgressIntervalMs) {
            r.Speed = static_cast<std::uint32_t>(
                std::min<std::uint64_t>((r.Offset - lastOffset) * 1000 / (tick - lastTick), UINT32_MAX));
            PostProgress(w);
            lastTick = tick;
            lastOffset = r.Offset;
        }
        if (chunk.failed) {
            broken = readFailure;
            break;
        }
        if (chunk.count == 0) {
            ended = true;
            break;
        }
    }
    r.job.CurrentSize = r.Offset;
    if (r.Total == kUnknown && ended && endIsWhole && !r.cancelled.load()) r.Total = r.Offset;
    if (r.Total != kUnknown && r.Offset >= r.Total) {
        r.job.Code = HttpTransferJob::kCopied;
        return;
    }
    KLOG_ERROR(kFileTransferTag, u"copy stream failure : id = %s", r.Id);
    if (r.cancelled.load()) {
        r.job.Code = HttpTransferJob::kCancelled;
    } else if (broken) {
        r.job.Code = broken;
    } else if (ended) {
        r.job.Code = r.Total == kUnknown ? HttpTransferJob::kNetwork : HttpTransferJob::kSourceEnded;
        if (r.Total == kUnknown) r.job.Info = u"the answer gave no length";
    } else {
        r.job.Code = HttpTransferJob::kOther;
    }
}

Chunk ReadStream(std::istream& in, char* buffer, std::size_t want) {
    in.read(buffer, static_cast<std::streamsize>(want));
    Chunk chunk;
    chunk.count = static_cast<std::size_t>(in.gcount());
    chunk.failed = chunk.count == 0 && (in.bad() || (in.fail() && !in.eof()));
    return chunk;
}

// Reads at most `limit` bytes of an answer into `body`; false (body emptied) when it is longer.
bool ReadAnswer(std::istream& in, std::size_t limit, std::string& body) {
    body.clear();
    char buffer[kAnswerBuffer];
    while (in.read(buffer, sizeof buffer), in.gcount() > 0) {
        if (body.size() + static_cast<std::size_t>(in.gcount()) > limit) {
            body.clear();
            return false;
        }
        body.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return true;
}

// Reads the rest of an answer into the job's body; false (code 7) when it passes the limit.
bool TakeAnswer(Record& r, std::istream& in) {
    if (ReadAnswer(in, r.maxAnswer, r.job.Body)) return true;
    Fail(r, HttpTransferJob::kOther, FormatW(u"the answer is larger than %I64u bytes", static_cast<std::uint64_t>(r.maxAnswer)));
    KLOG_ERROR(kFileTransferTag, u"answer too large : id = %s", r.Id);
    return false;
}

// ---- upload

void UploadWork(Work& w) {
    Record& r = *w.record;
    if (r.cancelled.load()) return;  // cancelled before its thread ran it
    XQ::WinFile file;
    if (!file.Open(r.localPath, XQ::modeRead | XQ::shareDenyWrite)) {
        KLOG_ERROR(kFileTransferTag, u"can not open upload file  : id = %s", r.Id);
        return Fail(r, HttpTransferJob::kLocalFile,
                    FormatW(u"can not open file:%s, error code:%d", r.localPath, static_cast<int>(GetLastError())));
    }
    std::uint64_t size = 0;
    if (!file.GetLength(size)) {
        KLOG_ERROR(kFileTransferTag, u"can not get the length of upload file  : id = %s", r.Id);
        return Fail(r, HttpTransferJob::kLocalFile, FormatW(u"can not get length of file:%s, error code:%d",
                                                            r.localPath, static_cast<int>(GetLastError())));
    }
    r.Total = size;
    r.job.TotalSize = size;
    if (r.Offset >= size) {
        KLOG_ERROR(kFileTransferTag, u"upload file's offset more than the total size  : id = %s", r.Id);
        return Fail(r, HttpTransferJob::kLocalFile, FormatW(u"Offset(%I64u) >= Total(%I64u) ", r.Offset, size));
    }
    if (r.Offset && file.Seek(static_cast<std::int64_t>(r.Offset), XQ::begin) != r.Offset) {
        KLOG_ERROR(kFileTransferTag, u"can not open upload stream  : id = %s", r.Id);
        return Fail(r, HttpTransferJob::kLocalFile, u" he he ");
    }

    std::unique_ptr<HttpStreamSession> session;
    try {
        const Poco::URI uri(StringHelper::CStringToUtf8(r.url));
        session = HttpStreamSession::Make(uri, r.idleSeconds);
        session->Http().setKeepAlive(true);
        // The whole URL as the target (absolute form), as the file service of this stack reads it.
        HTTPRequest request(HTTPRequest::HTTP_POST, uri.toString(), Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentLength64(static_cast<Poco::Int64>(size - r.Offset));
        request.set("Range", RangeValue(r.Offset));
        request.setKeepAlive(true);
        std::ostream& head = session->Http().sendRequest(request);
        head.flush();  // the head goes out now; the body follows block by block
        if (!head.good()) throw Poco::IOException("the request head was not sent");
        r.breaker.Watch(session->Http().socket());
    } catch (const Poco::Exception& e) {
        return FailHttp(r, u"upload", HttpTransferJob::kNetwork, e.displayText());
    } catch (const std::exception& e) {
        return FailHttp(r, u"upload", HttpTransferJob::kOther, e.what());
    }

    CopyStream(
        w,
        [&](char* buffer, std::size_t want) {
            Chunk chunk;
            unsigned done = 0;
            chunk.failed = !file.Read(buffer, static_cast<unsigned>(want), done);
            chunk.count = done;
            return chunk;
        },
        [&](const char* buffer, std::size_t count) {
            try {
                session->WriteAll(buffer, count);
                return true;
            } catch (const Poco::Exception& e) {
                r.job.Info = Wide(e.displayText());
                return false;
            }
        },
        HttpTransferJob::kLocalFile, HttpTransferJob::kNetwork);
    file.Close();
    if (r.cancelled.load()) return;

    // The answer, also after a body the service stopped taking: its status says why.
    try {
        HTTPResponse response;
        std::istream& in = session->Http().receiveResponse(response);
        r.job.HttpStatus = response.getStatus();
        if (!TakeAnswer(r, in)) return;
        if (r.job.Code == HttpTransferJob::kNotSet) r.job.Code = HttpTransferJob::kCopied;
    } catch (const Poco::Exception& e) {
        if (r.job.Code == HttpTransferJob::kCopied || r.job.Code == HttpTransferJob::kNotSet) {
            Fail(r, HttpTransferJob::kNetwork, Wide(e.displayText()));
        }
        KLOG_ERROR(kFileTransferTag, u"can not read upload answer : id = %s, info = %s", r.Id, Wide(e.displayText()));
    }
}

// ---- download

// Sends the GET from the record's offset, following redirects; the answer's head in `response`, its
// body stream returned (null on failure, with the job's code set).
std::istream* RequestDownload(Record& r, std::unique_ptr<HttpStreamSession>& session, HTTPResponse& response) {
    try {
        std::string current = StringHelper::CStringToUtf8(r.url);
        for (int sent = 1;; ++sent) {
            const Poco::URI uri(current);
            session = HttpStreamSession::Make(uri, r.idleSeconds);
            std::string target = uri.getPathAndQuery();
            HTTPRequest request(HTTPRequest::HTTP_GET, target.empty() ? "/" : target, Poco::Net::HTTPMessage::HTTP_1_1);
            request.set("Range", RangeValue(r.Offset));
            session->Http().sendRequest(request);
            r.breaker.Watch(session->Http().socket());  // connected by now
            response.clear();
            std::istream& body = session->Http().receiveResponse(response);
            if (!IsRedirect(response.getStatus()) || sent == FileTransfer::kMaxRequests) {
                r.job.HttpStatus = response.getStatus();
                r.job.Info = Wide(response.getReason());
                return &body;
            }
            const std::string location = response.get("Location", std::string());
            const std::string next = UrlHelper::NextRedirectUrl(current, location, r.redirects);
            if (next.empty()) {
                r.job.HttpStatus = response.getStatus();
                KLOG_ERROR(kFileTransferTag, u"download redirect not followed : id = %s, to = %s", r.Id,
                           HttpHelper::LoggableUrl(StringHelper::Utf8ToCString(location.c_str())));
                Fail(r, HttpTransferJob::kOther, u"a redirect that may not be followed");
                return nullptr;
            }
            current = next;
        }
    } catch (const Poco::Exception& e) {
        FailHttp(r, u"download", HttpTransferJob::kNetwork, e.displayText());
    } catch (const std::exception& e) {
        FailHttp(r, u"download", HttpTransferJob::kOther, e.what());
    }
    return nullptr;
}

// The length of the file the body brings, from the offset: kUnknown without a Content-Length. A 206
// counts only by the newer engine's rule (the bytes asked for, to the end of the file), which also
// gives the length; any other fails the transfer (a failed download leaves no ".tmp", so a resume
// starts over).
bool TakeLength(Record& r, const HTTPResponse& response) {
    const Poco::Int64 length = response.hasContentLength() ? response.getContentLength64() : -1;
    if (response.getStatus() == HTTPResponse::HTTP_PARTIAL_CONTENT) {
        const std::string contentRange = response.get("Content-Range", std::string());
        if (!FileTransferNew::PartialAnswerFits(contentRange, r.Offset, length, r.Total)) {
            KLOG_ERROR(kFileTransferTag, u"download answer does not fit the range asked from %I64u (Content-Range \"%S\") : id = %s",
                       r.Offset, contentRange, r.Id);
            Fail(r, HttpTransferJob::kOther, u"the answer does not fit the range asked for");
            return false;
        }
    } else {
        r.Total = length >= 0 && static_cast<std::uint64_t>(length) < kUnknown - r.Offset
                      ? r.Offset + static_cast<std::uint64_t>(length)
                      : kUnknown;
    }
    r.job.TotalSize = r.Total == kUnknown ? 0 : r.Total;
    return true;
}

Chunk ReadBody(Record& r, HttpStreamSession& session, std::istream& body, bool chunked, char* buffer, std::size_t want) {
    if (chunked) return ReadStream(body, buffer, want);  // the library decodes the chunks
    Chunk chunk;
    try {
        const int n = session.Read(buffer, want);
        chunk.count = n > 0 ? static_cast<std::size_t>(n) : 0;
    } catch (const Poco::Exception& e) {
        r.job.Info = Wide(e.displayText());
        chunk.failed = true;
    }
    return chunk;
}

void DownloadWork(Work& w) {
    Record& r = *w.record;
    if (r.cancelled.load()) return;  // cancelled while it waited for the thread
    XQ::WinFile file;
    const unsigned keep = r.Offset ? XQ::modeNoTruncate : 0u;
    if (!file.Open(r.tempPath, XQ::modeReadWrite | XQ::shareExclusive | XQ::modeCreate | keep)) {
        KLOG_ERROR(kFileTransferTag, u"can not open download file : id = %s", r.Id);
        return Fail(r, HttpTransferJob::kLocalFile,
                    FormatW(u"can not open file:%s error code:%d", r.tempPath, static_cast<int>(GetLastError())));
    }
    std::uint64_t size = 0;
    if (!file.GetLength(size)) {
        KLOG_ERROR(kFileTransferTag, u"can not get the length of download file : id = %s", r.Id);
        return Fail(r, HttpTransferJob::kLocalFile, FormatW(u"can not fetch file length. file:%s error code:%d",
                                                            r.tempPath, static_cast<int>(GetLastError())));
    }
    if (size < r.Offset) r.Offset = r.StartOffset = size;
    r.job.Offset = static_cast<std::int64_t>(r.Offset);
    r.job.CurrentSize = r.Offset;
    // Bytes past the offset are not known to belong to the file.
    if ((size > r.Offset && !file.SetLength(r.Offset)) ||
        (r.Offset && file.Seek(static_cast<std::int64_t>(r.Offset), XQ::begin) != r.Offset)) {
        KLOG_ERROR(kFileTransferTag, u"can not open download stream : id = %s", r.Id);
        return Fail(r, HttpTransferJob::kLocalFile, u" he he ");
    }

    std::unique_ptr<HttpStreamSession> session;
    HTTPResponse response;
    std::istream* body = RequestDownload(r, session, response);
    if (!body) return;
    const int status = response.getStatus();
    if (!IsSuccess(status)) {
        // An error page is no part of the file: it is not written.
        KLOG_ERROR(kFileTransferTag, u"download answered %d : id = %s", status, r.Id);
        return Fail(r, HttpTransferJob::kNetwork, Wide(response.getReason()));
    }
    if (r.Offset && status != HTTPResponse::HTTP_PARTIAL_CONTENT) {
        // The service sent the whole file: it is written again from its start.
        KLOG_INFO(kFileTransferTag, u"download restarts from 0, the range was not served : id = %s", r.Id);
        r.Offset = r.StartOffset = 0;
        r.job.Offset = 0;
        if (!file.SetLength(0) || file.Seek(0, XQ::begin) != 0) {
            return Fail(r, HttpTransferJob::kLocalFile, u" he he ");
        }
    }
    if (!TakeLength(r, response)) return;
    const bool chunked = response.getChunkedTransferEncoding();
    CopyStream(
        w, [&](char* buffer, std::size_t want) { return ReadBody(r, *session, *body, chunked, buffer, want); },
        [&](const char* buffer, std::size_t count) { return file.Write(buffer, static_cast<unsigned>(count)); },
        HttpTransferJob::kNetwork, HttpTransferJob::kLocalFile, chunked);
    file.Close();
}

void MemoryWork(Work& w) {
    Record& r = *w.record;
    if (r.cancelled.load()) return;
    std::unique_ptr<HttpStreamSession> session;
    HTTPResponse response;
    std::istream* body = RequestDownload(r, session, response);
    if (!body || !TakeLength(r, response)) return;
    try {
        if (!TakeAnswer(r, *body)) return;
    } catch (const Poco::Exception& e) {
        return Fail(r, HttpTransferJob::kNetwork, Wide(e.displayText()));
    }
    r.Offset = r.job.CurrentSize = r.job.Body.size();
    if (r.Total != kUnknown && r.Offset < r.Total) {
        return Fail(r, HttpTransferJob::kSourceEnded, u"the answer ended before its length");
    }
    if (r.job.Code == HttpTransferJob::kNotSet) r.job.Code = HttpTransferJob::kCopied;
}

void RunWork(Work& w) {
    Record& r = *w.record;
    switch (r.mode) {
        case FileTransfer::Mode::Upload: UploadWork(w); break;
        case FileTransfer::Mode::DownloadToFile: DownloadWork(w); break;
        case FileTransfer::Mode::DownloadToMemory: MemoryWork(w); break;
    }
    r.breaker.Unwatch();
    // A cancelled transfer ends as cancelled, whatever its broken connection ran into.
    if (r.cancelled.load() && r.job.Code != HttpTransferJob::kCopied) r.job.Code = HttpTransferJob::kCancelled;
}

}  // namespace

FileTransfer::FileTransfer() : m_life(std::make_shared<Life>(Life{this})) {}

FileTransfer::~FileTransfer() { Clear(); }

void FileTransfer::Clear() {
    for (auto& [id, record] : m_table) {
        record->cancelled = true;
        record->breaker.Break();
    }
}

void FileTransfer::Load() {
    if (!m_dispatcher) m_dispatcher = GetModule<ITrdDispatch>();
}

bool FileTransfer::Upload(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                          Callback completion, AsyContext* context) {
    KLOG_INFO(kFileTransferTag, u"upload file : id = %s", id);
    if (IsRunning(id)) KLOG_ERROR(kFileTransferTag, u"upload file is existed : id = %s", id);
    return Start(Mode::Upload, id, localPath, url, offset, 0, UrlHelper::RedirectRule(), completion, context);
}

bool FileTransfer::Download(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                            int tag, const UrlHelper::RedirectRule& redirects, Callback completion,
                            AsyContext* context) {
    KLOG_INFO(kFileTransferTag, u"download file : id = %s", id);
    return Start(Mode::DownloadToFile, id, localPath, url, offset, tag, redirects, completion, context);
}

bool FileTransfer::Download(const CString& localPath, const CString& url, Callback completion, AsyContext* context) {
    const CString id = Utility::NewGuidString();
    KLOG_INFO(kFileTransferTag, u"download file : id = %s, url = %s", id, HttpHelper::LoggableUrl(url));
    return Start(Mode::DownloadToFile, id, localPath, url, 0, 0, UrlHelper::RedirectRule(), completion, context);
}

bool FileTransfer::Download(const CString& url, Callback completion, AsyContext* context) {
    const CString id = Utility::NewGuidString();
    KLOG_INFO(kFileTransferTag, u"download file : id = %s, url = %s", id, HttpHelper::LoggableUrl(url));
    return Start(Mode::DownloadToMemory, id, CString(), url, 0, 0, UrlHelper::RedirectRule(), completion, context);
}

bool FileTransfer::Start(Mode mode, const CString& id, const CString& localPath, const CString& url,
                         std::uint64_t offset, int tag, const UrlHelper::RedirectRule& redirects, Callback completion,
                         AsyContext* context) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "transfers start on one thread");
    Load();
    auto refuse = [&](const char16_t* why, AsyContext* callerContext) {
        HttpTransferJob job(url);
        job.Code = HttpTransferJob::kOther;
        job.Info = why;
        FileTransferDone done{-1, &job};
        CompleteRequest(completion, callerContext, &done);
        return false;
    };
    if (IsRunning(id)) return refuse(u"a transfer with this id is running", context);

    auto record = std::make_shared<Record>();
    record->Id = id;
    record->mode = mode;
    record->Kind = mode == Mode::Upload ? TransferProgressInfo::kUpload : TransferProgressInfo::kDownload;
    record->StartOffset = record->Offset = offset;
    record->localPath = localPath;
    if (mode == Mode::DownloadToFile) record->tempPath = localPath + kTempSuffix;
    record->url = url;
    record->tag = tag;
    record->job.Url = url;
    record->job.Offset = static_cast<std::int64_t>(offset);
    record->job.CurrentSize = offset;
    record->Job = &record->job;
    record->idleSeconds = TransferSettings::IdleTimeoutSeconds();
    record->maxAnswer = GetInputLimits().httpMaxBodyBytes;
    record->redirects = redirects;

    const int replyThread = m_dispatcher && m_dispatcher->GetCurrentTrdId() ? m_dispatcher->GetCurrentTrdId()
                                                                            : LogicalThread::UI;
    // Uploads each on a thread of their own; downloads one after another on the engine's thread.
    const int target = mode == Mode::Upload ? LogicalThread::Temporary : LogicalThread::HttpTransfer;
    m_table[id] = record;
    std::unique_ptr<Work> work(new Work{record, completion, context, m_dispatcher, replyThread, m_life});
    const int task = DispatchTaskOrHandBack(m_dispatcher, target, work, &RunWork, replyThread, [](Work& w) {
        if (auto life = w.life.lock()) life->engine->OnDone(w);
    });
    if (!task) {
        KLOG_ERROR(kFileTransferTag, u"transfer not started : id = %s", id);
        m_table.erase(id);
        return refuse(u"no thread took the transfer", std::exchange(work->callerContext, nullptr));
    }
    Began.Emit(&record->Id);
    return true;
}

void FileTransfer::Cancel(const CString& id, int reason) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "transfers are cancelled on the thread that starts them");
    auto it = m_table.find(id);
    if (it == m_table.end()) return;
    KLOG_INFO(kFileTransferTag, u"cancel file : id = %s", id);
    it->second->cancelReason = reason;
    it->second->cancelled = true;
    it->second->breaker.Break();
}

void FileTransfer::OnDone(Work& w) {
    const std::shared_ptr<Record> record = w.record;
    Record& r = *record;
    HttpTransferJob& job = r.job;
    job.CancelReason = r.cancelReason;
    // Gone from the table first, so that the completion may start the same id again.
    m_table.erase(r.Id);

    bool success = job.Code == HttpTransferJob::kCopied && IsSuccess(job.HttpStatus);
    bool keepTemp = false;
    // The finished file takes the target's place in one step; when it cannot, both stay as they were.
    if (success && r.mode == Mode::DownloadToFile &&
        !::MoveFileExW(r.tempPath.GetString(), r.localPath.GetString(), MOVEFILE_REPLACE_EXISTING)) {
        success = false;
        keepTemp = true;
        job.Code = HttpTransferJob::kLocalFile;
        job.Info = FormatW(u"can not move the download into place: %s", r.localPath);
    }
    // A cancelled download, or one that could not take its place, keeps its ".tmp"; any other failure
    // leaves nothing behind.
    const bool failed = !success && job.Code != HttpTransferJob::kCancelled;
    if (failed && !keepTemp && r.mode == Mode::DownloadToFile) DeleteFileW(r.tempPath.GetString());

    // The completion sees the code the transfer ended with; the end signal sees every failure as 4.
    FileTransferDone done{success ? 0 : -1, &job};
    CompleteRequest(w.completion, std::exchange(w.callerContext, nullptr), &done);
    if (failed) job.Code = HttpTransferJob::kNetwork;

    const CString text = FormatW(u"id = %s, \nDirect = %d, code = %d, httpStatus = %d, curSize = %I64u, Info = %s, \nUrl = \n%s",
                                 r.Id, r.Kind, job.Code, job.HttpStatus, job.CurrentSize, job.Info, HttpHelper::LoggableUrl(r.url));
    if (success || job.Code == HttpTransferJob::kCancelled) {
        KLOG_INFO(kFileTransferTag, u"transfer success : %s", text);
    } else {
        KLOG_ERROR(kFileTransferTag, u"transfer error : %s", text);
    }
    Ended.Emit(&r, &job);
}
