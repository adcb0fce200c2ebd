#pragma once
// The newer file stack's HTTP(S) transfer engine: an upload sends a local file (or its rest) with one
// POST and reads the service's JSON answer {"id", "downloadURL"}; a download fetches a file (or its
// rest) with one GET into a local file. Up to three attempts per transfer, each resuming where the one
// before stopped; bytes stream between the file and the connection in 16 KiB blocks, so memory does
// not grow with the file. TLS peers are checked against the trust setting (base/TlsTrust.h); logged
// URLs never show their token. Only http and https addresses are used, redirects included, and a redirect
// never leads from https down to http (UrlHelper::NextRedirectUrl); one refused fails the transfer.
//
// A download takes a 206 answer only when its Content-Range names the bytes asked for: from the
// offset (0 for a fresh download) to the end of the file, with a Content-Length (when given) that
// counts them. Any other partial answer fails the attempt and the next one starts over from 0. A 200
// is the whole file. A resume answered 416 with "bytes */SIZE" where SIZE is the offset already holds
// the whole file and succeeds.
//
// Threads: Upload, Download, Cancel, the completions and the progress signal all run on the thread that
// starts the transfers (the user-interface thread); each transfer works on a temporary thread of its
// own, so transfers never wait for one another. A connection that stays silent for the idle time-out
// (setting kIdleTimeoutName) fails the attempt; a download may bound the size of its file (maxBytes).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Module/File/Component/TransferSettings.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"
#include "base/ThreadChecker.h"

class HttpSessionPool;
class ITrdDispatch;

struct TransferRequest {
    CString id;         // unique among running transfers
    CString localPath;  // upload: the file to send; download: the file to write (kept on a failure that may resume)
    CString url;        // complete, query (and token) included
    std::uint64_t offset = 0;  // where to start: 0, or the resume position
    // Download: the largest file taken, 0 for no bound. A file found larger (by the answer's length or
    // by the bytes that come) fails at once with kReasonTooLarge and its local file is removed.
    std::uint64_t maxBytes = 0;
    // Download: a small file (a picture) whose connection is kept for the next one to the same service.
    bool keepConnection = false;
};

struct TransferResult {
    int code = -1;  // 0 success, -1 failure
    CString fileId;       // upload: "id" of the service's answer
    CString downloadUrl;  // upload: "downloadURL" of the service's answer
    int reason = 0;       // with code -1: one of the FileTransferNew::kReason… values
};

// One report of a running transfer: the bytes of the whole file that are done (the starting offset
// included), the file's size (0 while unknown) and the speed since the report before, in bytes/second.
struct TransferProgress {
    CString id;
    std::uint64_t transferred = 0;
    std::uint64_t total = 0;
    std::uint32_t speed = 0;
};

class FileTransferNew {
public:
    // Failure reasons. Only kReasonOther leaves room for further attempts.
    static constexpr int kReasonOther = 0;         // local file, connection, HTTP status, broken stream
    static constexpr int kReasonCancelled = 1;     // Cancel
    static constexpr int kReasonUnauthorized = 2;  // download answered 401: the token was refused
    static constexpr int kReasonNotFound = 3;      // download answered 404
    static constexpr int kReasonAlreadyRunning = 4;  // a transfer with this id is running: this start is refused
    static constexpr int kReasonTooLarge = 5;  // download: the file passed the request's maxBytes

    static constexpr int kMaxAttempts = 3;
    static constexpr int kMaxRequestsPerAttempt = 3;  // a download's request and up to two redirects
    static constexpr std::size_t kBlockSize = 16384;
    static constexpr unsigned kProgressIntervalMs = 500;
    // Setting in the application file (config/AppConfig.ini): seconds a connection may stay silent.
    static constexpr const char16_t* kIdleTimeoutName = TransferSettings::kIdleTimeoutName;
    static constexpr int kDefaultIdleTimeoutSeconds = TransferSettings::kDefaultIdleTimeoutSeconds;
    // The largest upload answer read; a longer one counts as unreadable.
    static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

    // (caller's context, result valid during the call)
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, const TransferResult*)>;
    // (caller's context, 0 when the id was running, -1 when not)
    using CancelCallback = fastdelegate::FastDelegate<void(AsyContext*, int*)>;

    // One call per report, at most about two a second per transfer.
    Signal<const TransferProgress*> Progress;

    explicit FileTransferNew(ITrdDispatch* dispatcher);
    // Transfers still running are cancelled; their completions are not called and their contexts are
    // deleted when their workers end.
    ~FileTransferNew();
    FileTransferNew(const FileTransferNew&) = delete;
    FileTransferNew& operator=(const FileTransferNew&) = delete;

    // Start one transfer and return at once; `completion` runs once, later, with `context` and the
    // result, then `context` is deleted. A start with the id of a running transfer is refused at once:
    // false, and the completion has already run with kReasonAlreadyRunning (the running one goes on).
    // A start the dispatcher refuses also completes at once (kReasonOther) and returns false.
    bool Upload(const TransferRequest& request, Callback completion, AsyContext* context);
    bool Download(const TransferRequest& request, Callback completion, AsyContext* context);
    // Marks a running transfer cancelled and breaks its connection; `completion` runs before this
    // returns. The transfer then ends through its own completion with kReasonCancelled.
    void Cancel(const CString& id, int reason, CancelCallback completion, AsyContext* context);
    bool IsRunning(const CString& id) const { return m_table.count(id) != 0; }

    // Readers of the service's answers (shared with the tests and the fuzz target); nothing throws.
    // {"id", "downloadURL"}: false, both emptied, for a body longer than kMaxAnswerBytes or no JSON object.
    static bool ReadUploadAnswer(const std::string& body, CString& fileId, CString& downloadUrl);
    // {"uploadedBytes": n}: false unless n is a whole number that fits 64 bits unsigned.
    static bool ReadUploadedBytes(const std::string& body, std::uint64_t& bytes);
    // A Content-Range: "bytes FIRST-LAST/TOTAL", "bytes FIRST-LAST/*" or "bytes */TOTAL" (an unsatisfied
    // range). False for any other form, and for LAST before FIRST or not before TOTAL.
    struct ContentRange {
        bool satisfied = false;  // FIRST-LAST given
        std::uint64_t first = 0, last = 0;
        bool totalKnown = false;
        std::uint64_t total = 0;
    };
    static bool ReadContentRange(const std::string& header, ContentRange& range);
    // The rule for a 206 answer, one for both transfer engines: it counts only when its Content-Range
    // names the bytes asked for, from `offset` to the end of the file, and its Content-Length (-1 when
    // absent) counts them; `total` is then the file's size.
    static bool PartialAnswerFits(const std::string& contentRange, std::uint64_t offset, std::int64_t contentLength,
                                  std::uint64_t& total);

    struct TransferRecord;
    struct TransferContext;

private:
    struct Life;
    bool Start(const TransferRequest& request, bool upload, Callback completion, AsyContext* context);
    static void UploadWork(TransferContext& context);
    static void DownloadWork(TransferContext& context);
    void OnDone(TransferContext& context);

    ITrdDispatch* m_dispatcher;
    std::map<CString, std::shared_ptr<TransferRecord>> m_table;
    std::shared_ptr<Life> m_life;  // workers reach the engine only while it lives
    std::shared_ptr<HttpSessionPool> m_pool;  // kept connections of small downloads; workers share it
    ThreadChecker m_thread;
};
