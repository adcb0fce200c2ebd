/*
 * Uploads and downloads files over HTTP on worker threads, with repeated attempts that resume at a
 * byte offset. Start() enters a record in the table under the transfer's id and sends a context to
 * a worker, where UploadWork or DownloadWork makes the attempts. An attempt prepares the local
 * file, exchanges a request and its answer's head, and copies blocks through TransferStream; the
 * Step it returns decides whether another follows. The record's offset carries over from one
 * attempt to the next. Cancel() and the destructor reach a running worker through the record's
 * flag and breaker. At the end OnDone runs on the starting thread, removes the record and calls
 * the completion.
 */
#include "Module/File/Component/FileTransferNew.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <limits>
#include <utility>

#include "Module/File/Component/ConnectionBreaker.h"
#include "Module/File/Component/HttpSessionPool.h"
#include "Module/File/Component/HttpStreamSession.h"
#include "Module/File/Component/TransferSettings.h"
#include "Module/Service/DispatchTask.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/WinFile.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/JsonHelper.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Files.h"

namespace {

constexpr const char* kFileTransferNewTag = "file";

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

// Other 3xx answers, such as 307, are not followed and count as a failed request.
bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303; }
bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// "bytes=N-" to resume at N; a fresh transfer sends the header with an empty value.
std::string RangeValue(std::uint64_t offset) { return offset ? "bytes=" + std::to_string(offset) + "-" : std::string(); }

std::string PathAndQuery(const Poco::URI& uri) {
    std::string target = uri.getPathAndQuery();
    return target.empty() ? "/" : target;
}

}  // namespace

// The engine holds the lasting strong reference; contexts and progress reports hold weak ones, so
// those that arrive after the engine's end leave it alone.
struct FileTransferNew::Life {
    FileTransferNew* engine;
};

// One running transfer. The worker owns every field but `cancelled` (set by Cancel) and the breaker.
struct FileTransferNew::TransferRecord {
    // The largest value stands for a missing length, so that 0 can mean an empty file: a download
    // with a Content-Length of 0 is done without reading anything.
    static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

    CString id, localPath, url;
    std::uint64_t total = 0;  // kUnknown: the answer did not say
    // Where the next block goes. It outlives an attempt, so the next one resumes from it, unless
    // the answer or the local file forces it back.
    std::uint64_t offset = 0;
    std::uint64_t maxBytes = 0;  // download: 0 for no bound
    bool keepConnection = false;
    // Set when the bound is passed and not cleared again; DownloadWork then removes the part file.
    bool tooLarge = false;
    // Written on the starting thread and read by the worker between blocks and between attempts,
    // hence atomic.
    std::atomic<bool> cancelled{false};
    int cancelReason = 0;
    TransferResult result;
    // Start() replaces this default with the current setting.
    int idleTimeoutSeconds = kDefaultIdleTimeoutSeconds;
    ConnectionBreaker breaker;
};

// Goes to the worker and back to the starting thread with the task. It shares the record and the
// pool, so a worker can finish its work after the engine is gone; the engine itself is reached
// through the weak `life`.
struct FileTransferNew::TransferContext {
    std::shared_ptr<TransferRecord> record;
    Callback completion;
    AsyContext* callerContext;  // handed to the completion, or deleted with this when it never ran
    bool upload;
    ITrdDispatch* dispatcher;
    int replyThread;
    std::weak_ptr<Life> life;
    std::shared_ptr<HttpSessionPool> pool;
    ~TransferContext() { delete callerContext; }
};

namespace {

using Record = FileTransferNew::TransferRecord;
using Context = FileTransferNew::TransferContext;

// How an attempt ended. Retry is for trouble that may pass, such as a broken connection; Stop is
// for what another try would meet again, such as a local file that does not open, a 404 or a
// cancel.
enum class Step { Done, Retry, Stop };

// Returns `step`, so that a caller can record the failure and leave in one statement. The result
// stays in the record until a later attempt overwrites it, so the last failure is the one
// reported.
Step Fail(Record& r, int reason, Step step) {
    r.result.code = -1;
    r.result.reason = reason;
    return step;
}

using Session = HttpStreamSession;

// Runs on the worker and copies the numbers, because the worker goes on changing the record while
// the report is on its way.
void PostProgress(Context& c, std::uint64_t transferred, std::uint32_t speed) {
    const Record& r = *c.record;
    auto progress = std::make_unique<TransferProgress>();
    progress->id = r.id;
    progress->transferred = transferred;
    // Listeners see 0 for an unknown total, not the marker value.
    progress->total = r.total == Record::kUnknown ? 0 : r.total;
    progress->speed = speed;
    DispatchTask(c.dispatcher, c.replyThread, std::move(progress), [life = c.life](TransferProgress& p) {
        if (auto alive = life.lock()) alive->engine->Progress.Emit(&p);
    });
}

// What a copy step reads: the count moved, or the end or failure of the source.
struct Chunk {
    // Can be above 0 together with `end` or `failed`: TransferStream writes these last bytes
    // before it looks at the two flags.
    std::size_t count = 0;
    bool end = false;     // the source ended cleanly
    bool failed = false;  // the source broke
};

// Moves blocks from `read` to `write` until the record's total is reached (or, with the total unknown,
// until the source ends cleanly), reporting progress at most every 500 ms. The offset counts only what
// was written.
template <class Read, class Write>
Step TransferStream(Context& c, Read&& read, Write&& write) {
    Record& r = *c.record;
    char block[FileTransferNew::kBlockSize];
    DWORD lastTick = GetTickCount();
    std::uint64_t lastOffset = r.offset;
    bool ended = false, broken = false, writeFailed = false;
    // A cancel is noticed between blocks; a block that waits on the network is freed by the
    // breaker. When the offset is already at the total, the loop is skipped.
    while (!r.cancelled.load() && (r.total == Record::kUnknown || r.offset < r.total)) {
        std::size_t want = sizeof block;
        // With a total of 100000 and an offset of 99000 this asks for 1000 bytes. A file that has
        // grown since an upload began must not send more than its Content-Length promised.
        if (r.total != Record::kUnknown) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, r.total - r.offset));
        Chunk chunk = read(block, want);
        if (chunk.count) {
            if (!write(block, chunk.count)) {
                writeFailed = true;
                break;
            }
            r.offset += chunk.count;
        }
        const DWORD tick = GetTickCount();
        // The unsigned difference stays right when the tick count wraps around to 0.
        if (tick - lastTick > FileTransferNew::kProgressIntervalMs) {
            // Bytes per second since the last report: 524288 bytes in 600 ms give 873813. The
            // condition above keeps the divisor from being 0.
            const std::uint64_t speed = (r.offset - lastOffset) * 1000 / (tick - lastTick);
            PostProgress(c, r.offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(speed, UINT32_MAX)));
            lastTick = tick;
            lastOffset = r.offset;
        }
        if (chunk.failed) broken = true;
        if (chunk.end) ended = true;
        if (broken || ended) break;
    }
    // Tested before the cancel: once the last byte is in place, a late cancel no longer fails the
    // copy.
    if (r.total != Record::kUnknown && r.offset >= r.total) return Step::Done;
    // A broken connection ends like a finished one: without a length, only an end that no cancel caused
    // is the file's end.
    if (r.cancelled.load()) {
        KLOG_ERROR(kFileTransferNewTag, u"transfer stream failure : id = %s, info = self cancel", r.id);
        return Fail(r, FileTransferNew::kReasonCancelled, Step::Stop);
    }
    if (r.total == Record::kUnknown && ended && !broken && !writeFailed) return Step::Done;
    const char16_t* info = broken ? u"network error" : ended ? u"peer cancel" : u"unknow error";
    KLOG_ERROR(kFileTransferNewTag, u"transfer stream failure : id = %s, info = %s", r.id, info);
    // The offset stays at the last byte written. A download asks for the rest from there, while
    // UploadWork first asks the service what has arrived.
    return Fail(r, FileTransferNew::kReasonOther, Step::Retry);
}

Chunk ReadStream(std::istream& in, char* buffer, std::size_t want) {
    Chunk chunk;
    in.read(buffer, static_cast<std::streamsize>(want));
    chunk.count = static_cast<std::size_t>(in.gcount());
    // A read that meets the end sets eofbit and failbit together, so failbit counts as a failure
    // only without eofbit. With 4096 bytes asked for and 1000 left, the count is 1000 and `end` is
    // true.
    chunk.failed = in.bad() || (in.fail() && !in.eof());
    chunk.end = in.eof() && !chunk.failed;
    return chunk;
}

// ---- upload

// An answer's body, up to one byte past the longest one read.
std::string ReadAnswer(std::istream& in) {
    // The extra byte shows an answer that is too long: the readers refuse a body above
    // kMaxAnswerBytes instead of parsing one that was cut off at the limit.
    std::string body(FileTransferNew::kMaxAnswerBytes + 1, '\0');
    in.read(body.data(), static_cast<std::streamsize>(body.size()));
    body.resize(static_cast<std::size_t>(in.gcount()));
    return body;
}

// One POST of the file from the record's offset to its end, then the service's answer. Trouble
// with the local file before the request gives Stop; trouble on the connection, or an answer
// outside 2xx, gives Retry.
Step UploadAttempt(Context& c) {
    Record& r = *c.record;
    XQ::WinFile file;
    // Writers are to be kept out while the file is sent, because the Content-Length is fixed from
    // the size read below.
    if (!file.Open(r.localPath, XQ::modeRead | XQ::shareDenyWrite)) {
        KLOG_ERROR(kFileTransferNewTag, u"can not open upload file  : id = %s", r.id);
        return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
    }
    std::uint64_t size = 0;
    if (!file.GetLength(size)) {
        KLOG_ERROR(kFileTransferNewTag, u"can not get the length of upload file  : id = %s", r.id);
        return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
    }
    r.total = size;
    // An empty file is refused here too, since 0 >= 0.
    if (r.offset >= size) {
        KLOG_ERROR(kFileTransferNewTag, u"upload file's transfer size more than the total size  : id = %s", r.id);
        return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
    }
    // Seek() returns the position reached; any other than the one asked for would send the wrong
    // part of the file.
    if (r.offset && file.Seek(static_cast<std::int64_t>(r.offset), XQ::begin) != r.offset) {
        KLOG_ERROR(kFileTransferNewTag, u"can not open upload stream  : id = %s", r.id);
        return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
    }

    std::unique_ptr<Session> session;
    try {
        Poco::URI uri(StringHelper::CStringToUtf8(r.url));
        session = HttpStreamSession::Make(uri, r.idleTimeoutSeconds);
        session->Http().setKeepAlive(true);
        HTTPRequest request(HTTPRequest::HTTP_POST, PathAndQuery(uri), Poco::Net::HTTPMessage::HTTP_1_1);
        // For a file of 1000 bytes resumed at 400, the length is 600 and the range "bytes=400-".
        request.setContentLength64(static_cast<Poco::Int64>(size - r.offset));
        request.set("Range", RangeValue(r.offset));
        request.setKeepAlive(true);
        std::ostream& head = session->Http().sendRequest(request);
        head.flush();  // the head goes out now; the body follows block by block
        // A stream notes a failed write in its state and does not throw, so the state is turned
        // into an exception for the handler below.
        if (!head.good()) throw Poco::IOException("the request head was not sent");
        // From here Cancel() can break the connection. UploadWork calls Unwatch() after the
        // attempt, however it ended.
        r.breaker.Watch(session->Http().socket());
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kFileTransferNewTag, u"can not open upload http : id = %s, info = %s", r.id,
                   StringHelper::Utf8ToWide(e.displayText()));
        return Fail(r, FileTransferNew::kReasonOther, Step::Retry);
    }

    Step step = TransferStream(
        c,
        [&](char* buffer, std::size_t want) {
            Chunk chunk;
            unsigned done = 0;
            if (!file.Read(buffer, static_cast<unsigned>(want), done)) {
                chunk.failed = true;
            } else if (done == 0) {
                chunk.end = true;  // the file is shorter than it was
            }
            chunk.count = done;
            return chunk;
        },
        [&](const char* buffer, std::size_t count) {
            try {
                // The body goes straight to the session and not through the `head` stream. Its
                // exceptions end here, because TransferStream knows a failed write just by the
                // value false.
                session->WriteAll(buffer, count);
                return true;
            } catch (const Poco::Exception& e) {
                KLOG_ERROR(kFileTransferNewTag, u"upload stream failure : id = %s, info = %s", r.id,
                           StringHelper::Utf8ToWide(e.displayText()));
                return false;
            }
        });
    file.Close();
    if (step != Step::Done) return step;

    // Having sent each byte is not yet success: the service may still refuse the file, and its
    // answer carries the new id and URL.
    try {
        HTTPResponse response;
        std::istream& in = session->Http().receiveResponse(response);
        if (!IsSuccess(response.getStatus())) {
            KLOG_ERROR(kFileTransferNewTag, u"get http Response failure : id = %s, status = %d", r.id,
                       static_cast<int>(response.getStatus()));
            return Fail(r, FileTransferNew::kReasonOther, Step::Retry);
        }
        // The status alone decides about success: a body that is not a JSON object leaves both
        // fields empty and does not fail the upload.
        FileTransferNew::ReadUploadAnswer(ReadAnswer(in), r.result.fileId, r.result.downloadUrl);
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kFileTransferNewTag, u"get http Response failure : id = %s, info = %s", r.id,
                   StringHelper::Utf8ToWide(e.displayText()));
        return Fail(r, FileTransferNew::kReasonOther, Step::Retry);
    }
    r.result.code = 0;
    // Replaces the reason that a failed earlier attempt may have left behind.
    r.result.reason = FileTransferNew::kReasonOther;
    return Step::Done;
}

// What the service holds of an upload that broke: its answer to "action=getUploadedBytes", when it
// gives one below the file's size.
bool UploadedBytes(Record& r, std::uint64_t& out) {
    CString url = r.url;
    // Asks at the upload's own URL, with the action set in its query.
    UrlHelper::SetQueryParam(url, u"action", u"getUploadedBytes");
    try {
        Poco::URI uri(StringHelper::CStringToUtf8(url));
        auto session = HttpStreamSession::Make(uri, r.idleTimeoutSeconds);
        HTTPRequest request(HTTPRequest::HTTP_POST, PathAndQuery(uri), Poco::Net::HTTPMessage::HTTP_1_1);
        // A POST without a body still states its length, so the service does not wait for one.
        request.setContentLength(0);
        session->Http().sendRequest(request);
        // This exchange can hang like the upload itself, so Cancel() must be able to break it too.
        r.breaker.Watch(session->Http().socket());
        HTTPResponse response;
        std::istream& in = session->Http().receiveResponse(response);
        if (response.getStatus() != HTTPResponse::HTTP_OK) return false;
        if (!FileTransferNew::ReadUploadedBytes(ReadAnswer(in), out)) return false;
        // A count at or above the size would make the next UploadAttempt stop at its offset check.
        // Refusing it lets the caller fall back on the attempt's own start. `out` may already have
        // changed by then, so it counts only when this returns true.
        return r.total != Record::kUnknown && out < r.total;
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kFileTransferNewTag, u"can not get uploaded bytes : id = %s, info = %s", r.id,
                   StringHelper::Utf8ToWide(e.displayText()));
        return false;
    }
}

// ---- download

// A connection for a download; one for a small file asks the service to keep it open.
std::unique_ptr<Session> NewDownloadSession(const Record& r, const Poco::URI& uri) {
    std::unique_ptr<Session> session = HttpStreamSession::Make(uri, r.idleTimeoutSeconds);
    session->Http().setKeepAlive(r.keepConnection);
    return session;
}

// Sends the request and reads the answer's head; the body's stream.
std::istream& Exchange(Record& r, Session& session, HTTPRequest& request, HTTPResponse& response) {
    session.Http().sendRequest(request);
    // Done for each exchange, because a redirect or a resend brings a different connection.
    r.breaker.Watch(session.Http().socket());
    // One response object serves all exchanges of an attempt, so it is emptied before each.
    response.clear();
    return session.Http().receiveResponse(response);
}

// One GET, redirects included, into the local file. The file and the offset are settled first,
// then the answer is checked against that offset, and only then are bytes written. An answer that
// does not fit therefore leaves the part file's content as it was, and the next attempt starts
// over from 0.
Step DownloadAttempt(Context& c) {
    Record& r = *c.record;
    // The local file comes first, so that the range asked for is where the bytes will be written.
    XQ::WinFile file;
    // modeCreate with modeNoTruncate makes the file when it is missing and keeps the content of an
    // existing one, which a resume needs.
    if (!file.Open(r.localPath, XQ::modeReadWrite | XQ::shareExclusive | XQ::modeCreate | XQ::modeNoTruncate)) {
        KLOG_ERROR(kFileTransferNewTag, u"can not open download file : id = %s", r.id);
        return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
    }
    std::uint64_t size = 0;
    if (!file.GetLength(size)) {
        KLOG_ERROR(kFileTransferNewTag, u"can not get the length of download file : id = %s", r.id);
        return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
    }
    // The file and the offset are brought to the smaller of the two: offset 1000 with 700 bytes on
    // disk resumes at 700, and offset 600 with 1000 bytes on disk cuts the file to 600.
    if (size < r.offset) r.offset = size;
    // Bytes past the offset are not known to belong to the file.
    if (size > r.offset && !file.SetLength(r.offset)) {
        KLOG_ERROR(kFileTransferNewTag, u"can not open download stream : id = %s", r.id);
        return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
    }

    std::unique_ptr<Session> session;
    std::istream* body = nullptr;
    HTTPResponse response;
    Poco::URI uri;
    try {
        std::string current = StringHelper::CStringToUtf8(r.url);
        // Each turn is one hop. When the last request allowed is answered with a redirect too, the
        // attempt fails as Retry. The resend on a new connection below is not counted.
        for (int sent = 1;; ++sent) {
            uri = Poco::URI(current);
            HTTPRequest request(HTTPRequest::HTTP_GET, PathAndQuery(uri), Poco::Net::HTTPMessage::HTTP_1_1);
            request.set("Range", RangeValue(r.offset));
            // The connection that brought a redirect still has its answer's body unread, so it is
            // dropped and not given back to the pool.
            session.reset();
            if (r.keepConnection) session = c.pool->Take(uri);
            // A pooled connection may have been closed by the service while it lay idle, so its
            // failure says little about the service itself.
            const bool reused = session != nullptr;
            try {
                if (!session) session = NewDownloadSession(r, uri);
                body = &Exchange(r, *session, request, response);
            } catch (const Poco::Exception&) {
                // A failure on a fresh connection, or after a cancel, ends the attempt; only a
                // pooled one is worth an immediate second request.
                if (!reused || r.cancelled.load()) throw;
                // the service closed the kept connection meanwhile: the request goes again on a new one
                session = NewDownloadSession(r, uri);
                body = &Exchange(r, *session, request, response);
            }
            const int status = response.getStatus();
            // 416 leaves the loop as well, because it can mean that the local file is already
            // complete.
            if (IsSuccess(status) || status == HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE) break;
            if (IsRedirect(status) && sent < FileTransferNew::kMaxRequestsPerAttempt) {
                // the URL carries the file service's token: never to another scheme, nor down from TLS
                const std::string location = response.get("Location");
                const std::string next = UrlHelper::NextRedirectUrl(current, location);
                // An empty result means that the redirect must not be followed, which ends the
                // transfer. An answer without a Location header does not come this far: get()
                // throws, and the catch below makes it a Retry.
                if (next.empty()) {
                    KLOG_ERROR(kFileTransferNewTag, u"download redirect not followed : id = %s, url = %s", r.id,
                               HttpHelper::LoggableUrl(StringHelper::Utf8ToCString(location.c_str())));
                    return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
                }
                current = next;
                continue;
            }
            KLOG_ERROR(kFileTransferNewTag, u"can not open download http : id = %s httpStatus = %d", r.id, status);
            if (status == HTTPResponse::HTTP_UNAUTHORIZED) return Fail(r, FileTransferNew::kReasonUnauthorized, Step::Stop);
            // The reason matters afterwards: DownloadWork deletes the part file for
            // kReasonNotFound, but keeps one with content after a 401.
            if (status == HTTPResponse::HTTP_NOT_FOUND) return Fail(r, FileTransferNew::kReasonNotFound, Step::Stop);
            return Fail(r, FileTransferNew::kReasonOther, Step::Retry);
        }
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kFileTransferNewTag, u"can not open download http : id = %s, info = %s", r.id,
                   StringHelper::Utf8ToWide(e.displayText()));
        return Fail(r, FileTransferNew::kReasonOther, Step::Retry);
    }

    // -1 marks a missing length; PartialAnswerFits then skips its length check.
    const Poco::Int64 length = response.hasContentLength() ? response.getContentLength64() : -1;
    const std::string contentRange = response.get("Content-Range", std::string());
    FileTransferNew::ContentRange range;
    const bool rangeRead = FileTransferNew::ReadContentRange(contentRange, range);
    if (response.getStatus() == HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE) {
        if (r.offset > 0 && rangeRead && !range.satisfied && range.totalKnown && range.total == r.offset) {
            KLOG_INFO(kFileTransferNewTag, u"download file already whole at %I64u : id = %s", r.offset, r.id);
            r.total = r.offset;
            r.result.code = 0;
            r.result.reason = FileTransferNew::kReasonOther;
            return Step::Done;
        }
        KLOG_ERROR(kFileTransferNewTag,
                   u"download range refused at %I64u (Content-Range \"%S\"), starting over : id = %s", r.offset,
                   contentRange, r.id);
        // With offset 0 the next attempt empties the file and sends no range, so it asks for the
        // whole file.
        r.offset = 0;
        return Fail(r, FileTransferNew::kReasonOther, Step::Retry);
    }
    if (response.getStatus() == HTTPResponse::HTTP_PARTIAL_CONTENT) {
        std::uint64_t total = 0;
        // A part that begins elsewhere would be written at the wrong place, and one that stops
        // early would pass for the whole file. Such an answer is dropped before a byte of it is
        // written.
        if (!FileTransferNew::PartialAnswerFits(contentRange, r.offset, length, total)) {
            KLOG_ERROR(kFileTransferNewTag,
                       u"download answer does not fit the range asked from %I64u (Content-Range \"%S\", Content-Length "
                       u"%I64d), starting over : id = %s",
                       r.offset, contentRange, static_cast<std::int64_t>(length), r.id);
            r.offset = 0;
            return Fail(r, FileTransferNew::kReasonOther, Step::Retry);
        }
        r.total = total;
    } else {
        if (r.offset > 0) {
            // The service sent the whole file: it is written again from its start.
            KLOG_INFO(kFileTransferNewTag, u"download restarts from 0, the range was not served : id = %s", r.id);
            r.offset = 0;
            // Emptied, not just overwritten: a new version shorter than the old part would
            // otherwise keep the old tail.
            if (!file.SetLength(0)) {
                KLOG_ERROR(kFileTransferNewTag, u"can not open download stream : id = %s", r.id);
                return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
            }
        }
        // Without a length the body runs to the end of the connection.
        r.total = length >= 0 ? static_cast<std::uint64_t>(length) : Record::kUnknown;
    }
    // The announced total, including what is already on disk, is checked before any of the body is
    // read. A maxBytes of 0 means no bound, and an unknown total is left to the check at each
    // block.
    if (r.maxBytes && r.total != Record::kUnknown && r.total > r.maxBytes) {
        r.tooLarge = true;
        KLOG_ERROR(kFileTransferNewTag, u"download file of %I64u bytes is above its bound of %I64u : id = %s", r.total,
                   r.maxBytes, r.id);
        return Fail(r, FileTransferNew::kReasonTooLarge, Step::Stop);
    }
    if (file.Seek(static_cast<std::int64_t>(r.offset), XQ::begin) != r.offset) {
        KLOG_ERROR(kFileTransferNewTag, u"can not open download stream : id = %s", r.id);
        return Fail(r, FileTransferNew::kReasonOther, Step::Stop);
    }

    // A chunked body needs the library's decoding; any other is read straight from the connection.
    const bool chunked = response.getChunkedTransferEncoding();
    // TransferStream sees just the two functions below; where the bytes come from and when the
    // bound is reached is settled in them.
    Step step = TransferStream(
        c,
        [&](char* buffer, std::size_t want) {
            if (chunked) return ReadStream(*body, buffer, want);
            Chunk chunk;
            try {
                const int n = session->Read(buffer, want);
                chunk.count = n > 0 ? static_cast<std::size_t>(n) : 0;
                // An end before a known total is no success: TransferStream turns it into Retry,
                // and the next attempt asks for the rest.
                chunk.end = n <= 0;
            } catch (const Poco::Exception& e) {
                KLOG_ERROR(kFileTransferNewTag, u"download stream failure : id = %s, info = %s", r.id,
                           StringHelper::Utf8ToWide(e.displayText()));
                chunk.failed = true;
            }
            return chunk;
        },
        [&](const char* buffer, std::size_t count) {
            // a body without an end (or longer than it said) stops at the bound
            if (r.maxBytes && (r.offset > r.maxBytes || count > r.maxBytes - r.offset)) {
                // Reached, for example, with a bound of 1000, 900 bytes written and a block of
                // 200: 200 is more than 1000 - 900. The offset is compared with the bound first,
                // so the subtraction cannot wrap below 0. The block is refused whole.
                r.tooLarge = true;
                return false;
            }
            return file.Write(buffer, static_cast<unsigned>(count));
        });
    file.Close();
    // TransferStream has reported the refused block as a plain write failure worth a retry. The
    // flag makes it final, since the next attempt would meet the same bound.
    if (r.tooLarge) {
        KLOG_ERROR(kFileTransferNewTag, u"download passed its bound of %I64u bytes : id = %s", r.maxBytes, r.id);
        return Fail(r, FileTransferNew::kReasonTooLarge, Step::Stop);
    }
    if (step != Step::Done) return step;
    // An answer read to its length leaves the connection ready for the next request.
    if (r.keepConnection && !chunked && r.total != Record::kUnknown && r.offset == r.total &&
        response.getKeepAlive() && !r.cancelled.load()) {
        // Must come before Give(): otherwise a cancel of this transfer could break a connection
        // that another download has since taken from the pool.
        r.breaker.Unwatch();
        // `uri` is that of the last hop, the host this connection really leads to, and not that of
        // the original URL.
        c.pool->Give(uri, std::move(session));
    }
    r.result.code = 0;
    r.result.reason = FileTransferNew::kReasonOther;
    return Step::Done;
}

// A cancelled transfer ends as cancelled, whatever its attempt ran into once its connection was broken.
bool Cancelled(Record& r) {
    if (!r.cancelled.load()) return false;
    // Skipped when TransferStream has already recorded the cancel, so it is logged once.
    if (r.result.code != -1 || r.result.reason != FileTransferNew::kReasonCancelled) {
        KLOG_ERROR(kFileTransferNewTag, u"transfer stream failure : id = %s, info = self cancel", r.id);
        Fail(r, FileTransferNew::kReasonCancelled, Step::Stop);
    }
    return true;
}

}  // namespace

// Both fields are emptied first, so a false return leaves nothing from earlier. A true return
// promises a JSON object, not that either field was in it.
bool FileTransferNew::ReadUploadAnswer(const std::string& body, CString& fileId, CString& downloadUrl) {
    fileId.Empty();
    downloadUrl.Empty();
    Json::Value root;
    if (body.size() > kMaxAnswerBytes || !JsonHelper::Parse(body, root) || !root.isObject()) return false;
    // The type is tested first, because a missing or non-string member is no text to convert.
    if (root["id"].isString()) fileId = StringHelper::Utf8ToCString(root["id"].asCString());
    if (root["downloadURL"].isString()) downloadUrl = StringHelper::Utf8ToCString(root["downloadURL"].asCString());
    return true;
}

// isUInt64() refuses a negative number, a fraction and a number written as text. `bytes` is
// untouched when this returns false.
bool FileTransferNew::ReadUploadedBytes(const std::string& body, std::uint64_t& bytes) {
    Json::Value root;
    if (body.size() > kMaxAnswerBytes || !JsonHelper::Parse(body, root) || !root.isObject() ||
        !root["uploadedBytes"].isUInt64()) {
        return false;
    }
    bytes = root["uploadedBytes"].asUInt64();
    return true;
}

bool FileTransferNew::ReadContentRange(const std::string& header, ContentRange& range) {
    range = ContentRange();
    const std::string prefix = "bytes ";
    if (header.compare(0, prefix.size(), prefix) != 0) return false;
    const char* p = header.data() + prefix.size();
    const char* end = header.data() + header.size();
    // A decimal number at p, moving p past it.
    auto number = [&](std::uint64_t& value) {
        // from_chars takes no leading blank or plus sign and reports a number too large for 64
        // bits as an error, so neither slips through.
        auto [next, error] = std::from_chars(p, end, value);
        if (error != std::errc() || next == p) return false;
        p = next;
        return true;
    };
    ContentRange read;
    if (p < end && *p == '*') {
        ++p;
    } else {
        // The conditions run from left to right, each moving p on; the end is tested before a
        // character is read.
        if (!number(read.first) || p == end || *p++ != '-' || !number(read.last) || read.last < read.first) return false;
        read.satisfied = true;
    }
    if (p == end || *p++ != '/') return false;
    if (p < end && *p == '*') {
        ++p;
    } else {
        if (!number(read.total)) return false;
        read.totalKnown = true;
    }
    // Text left over after the total makes the whole header invalid.
    if (p != end || (!read.satisfied && !read.totalKnown)) return false;
    // Positions count from 0, so with a total of 1000 the last byte is at most 999, and "bytes
    // 0-1000/1000" is refused.
    if (read.satisfied && read.totalKnown && read.last >= read.total) return false;
    range = read;
    return true;
}

// Accepts just the part that was asked for: from `offset` to the file's end. For offset 400,
// "bytes 400-999/1000" with a Content-Length of 600 fits, while "bytes 400-799/1000" stops short
// and does not. `total` is 0 when this returns false.
bool FileTransferNew::PartialAnswerFits(const std::string& contentRange, std::uint64_t offset,
                                        std::int64_t contentLength, std::uint64_t& total) {
    ContentRange range;
    // last + 1 cannot wrap around, because ReadContentRange has already refused a last position at
    // or above the total.
    const bool fits = ReadContentRange(contentRange, range) && range.satisfied && range.first == offset &&
                      range.totalKnown && range.last + 1 == range.total &&
                      (contentLength < 0 || static_cast<std::uint64_t>(contentLength) == range.last - range.first + 1);
    total = fits ? range.total : 0;
    return fits;
}

FileTransferNew::FileTransferNew(ITrdDispatch* dispatcher)
    : m_dispatcher(dispatcher),
      m_life(std::make_shared<Life>(Life{this})),
      m_pool(std::make_shared<HttpSessionPool>()) {}

// Does not wait for the workers: they hold their own shares of the record and the pool and end by
// themselves. As the Life goes with the engine, their completions do not run, and each caller's
// context is deleted with its TransferContext.
FileTransferNew::~FileTransferNew() {
    for (auto& [id, record] : m_table) {
        record->cancelled = true;
        record->breaker.Break();
    }
}

bool FileTransferNew::Upload(const TransferRequest& request, Callback completion, AsyContext* context) {
    return Start(request, true, completion, context);
}

bool FileTransferNew::Download(const TransferRequest& request, Callback completion, AsyContext* context) {
    return Start(request, false, completion, context);
}

// True means that a worker has the transfer and the completion will follow from OnDone. When it
// returns false, the completion has already been given the failure.
bool FileTransferNew::Start(const TransferRequest& request, bool upload, Callback completion, AsyContext* context) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "transfers start on one thread");
    KLOG_INFO(kFileTransferNewTag, upload ? u"upload file : id = %s" : u"download file : id = %s", request.id);
    // Uploads and downloads share one table, so an id can be in just one running transfer of
    // either kind.
    if (m_table.count(request.id)) {
        KLOG_ERROR(kFileTransferNewTag,
                   upload ? u"upload file is existed : id = %s" : u"download file is existed : id = %s", request.id);
        TransferResult refused;
        refused.reason = kReasonAlreadyRunning;
        CompleteRequest(completion, context, &refused);
        return false;
    }
    auto record = std::make_shared<TransferRecord>();
    record->id = request.id;
    record->localPath = request.localPath;
    record->url = request.url;
    record->offset = request.offset;
    // The bound and the kept connection apply to downloads alone; for an upload the request's
    // values are ignored.
    record->maxBytes = upload ? 0 : request.maxBytes;
    record->keepConnection = !upload && request.keepConnection;
    record->idleTimeoutSeconds = TransferSettings::IdleTimeoutSeconds();
    // Entered before the task is sent, so that the entry is there for OnDone and Cancel() however
    // soon the worker runs.
    m_table[request.id] = record;

    // Progress and completion return to the thread that calls this, or to the UI thread when there
    // is no dispatcher or it gives no id.
    const int replyThread = m_dispatcher && m_dispatcher->GetCurrentTrdId() ? m_dispatcher->GetCurrentTrdId()
                                                                            : LogicalThread::UI;
    // The context is owned by `task` until the dispatcher accepts it; when it does not, `task`
    // still holds it for the lines at the end.
    std::unique_ptr<TransferContext> task(
        new TransferContext{record, completion, context, upload, m_dispatcher, replyThread, m_life, m_pool});
    if (DispatchTaskOrHandBack(m_dispatcher, LogicalThread::Temporary, task,
                               upload ? &FileTransferNew::UploadWork : &FileTransferNew::DownloadWork, replyThread,
                               [](TransferContext& c) {
                                   if (auto life = c.life.lock()) life->engine->OnDone(c);
                               })) {
        return true;
    }
    KLOG_ERROR(kFileTransferNewTag, u"transfer not started : id = %s", request.id);
    // Erased before the completion runs, so that the completion may start the same id again.
    m_table.erase(request.id);
    TransferResult failed;
    // Taken out of the task first: its destructor deletes callerContext, which has now been passed
    // on with the completion.
    CompleteRequest(completion, std::exchange(task->callerContext, nullptr), &failed);
    return false;
}

void FileTransferNew::UploadWork(TransferContext& c) {
    Record& r = *c.record;
    for (int attempt = 1; attempt <= kMaxAttempts && !Cancelled(r); ++attempt) {
        // Kept as the fallback: the service's bytes up to here were settled before this attempt
        // began.
        const std::uint64_t start = r.offset;
        const Step step = UploadAttempt(c);
        r.breaker.Unwatch();
        // Done is tested before Cancelled(), which would overwrite the result: an upload that
        // finished stays a success even when a cancel arrives late.
        if (step == Step::Done || Cancelled(r) || step == Step::Stop) break;
        // Bytes handed to the connection may not have reached the service: the next attempt starts where
        // the service says it stands, or else where this one started.
        if (r.offset != start && attempt < kMaxAttempts) {
            std::uint64_t stored = 0;
            // If the attempt began at 0, handed over 5 MB and the service reports 3 MB, the next
            // one starts at 3 MB; without a usable answer it starts at 0 again.
            r.offset = UploadedBytes(r, stored) ? stored : start;
            // UploadedBytes() put its own connection under the breaker, which has to let go of it
            // before the next attempt.
            r.breaker.Unwatch();
            KLOG_INFO(kFileTransferNewTag, u"upload resumes at %I64u : id = %s", r.offset, r.id);
        }
    }
}

// Asks the service nothing between attempts: the offset counts bytes written to disk, and
// DownloadAttempt compares it with the file's size each time.
void FileTransferNew::DownloadWork(TransferContext& c) {
    Record& r = *c.record;
    for (int attempt = 1; attempt <= kMaxAttempts && !Cancelled(r); ++attempt) {
        const Step step = DownloadAttempt(c);
        r.breaker.Unwatch();
        // As in UploadWork, a finished download is not turned into a cancelled one.
        if (step == Step::Done || Cancelled(r) || step == Step::Stop) break;
    }
    // From here on the download has failed. A cancelled one keeps a part file that has content;
    // even when the bound was passed as well, the reason is then the cancel, which is why the test
    // below looks at both the flag and the reason.
    if (r.result.code == 0) return;
    // A failed download leaves its part file only for a resume: not one above its bound, not one the
    // server does not have, and not an empty one (a resume of nothing is a new download).
    if ((r.tooLarge && r.result.reason == kReasonTooLarge) || r.result.reason == kReasonNotFound ||
        FileHelper::GetFileSize(r.localPath) == 0)
        DeleteFileW(r.localPath.GetString());
}

void FileTransferNew::OnDone(TransferContext& c) {
    // Stays valid when the table's entry is erased below, because the context holds a share of the
    // record.
    Record& r = *c.record;
    const CString text = FormatW(u"id = %s, path = %s, url = %s, transferSize = %I64d, totalSize = %I64d", r.id,
                                 r.localPath, HttpHelper::LoggableUrl(r.url), static_cast<std::int64_t>(r.offset),
                                 static_cast<std::int64_t>(r.total == TransferRecord::kUnknown ? 0 : r.total));
    if (r.result.code == 0) {
        KLOG_INFO(kFileTransferNewTag, c.upload ? u"upload success : %s" : u"download success : %s", text);
    } else {
        KLOG_ERROR(kFileTransferNewTag, c.upload ? u"upload failure : %s" : u"download failure : %s", text);
    }
    // Gone from the table first, so that the completion may start the same id again.
    m_table.erase(r.id);
    // Taken out of the context, whose destructor would otherwise delete it a second time.
    CompleteRequest(c.completion, std::exchange(c.callerContext, nullptr), &r.result);
}

void FileTransferNew::Cancel(const CString& id, int reason, CancelCallback completion, AsyContext* context) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "transfers are cancelled on the thread that starts them");
    KLOG_INFO(kFileTransferNewTag, u"cancel file : id = %s", id);
    int answer = -1;
    auto it = m_table.find(id);
    if (it != m_table.end()) {
        it->second->cancelReason = reason;
        // Set before the break: a worker woken by its broken connection must already see the
        // cancel, or it would take the break for a network error and try again.
        it->second->cancelled = true;
        it->second->breaker.Break();
        // 0 says that the cancel was asked for, not that the transfer has ended. The entry stays
        // until OnDone delivers the cancelled result, and until then the id cannot be started
        // again.
        answer = 0;
    } else {
        KLOG_ERROR(kFileTransferNewTag, u"cancel file is not existed : id = %s", id);
    }
    CompleteRequest(completion, context, &answer);
}
