#pragma once
// The company's file service for tests: a Poco HTTP(S) server on 127.0.0.1 that stores uploads and
// serves downloads, streaming both (nothing is held in memory whole).
//
//   POST /upload?id=ID            the body is the file from the offset of "Range: bytes=N-" (an empty or
//                                 missing Range is 0); answers {"id", "downloadURL"}. An offset beyond
//                                 what is stored gets 416; no Content-Length gets 411.
//   POST /upload?id=ID&action=getUploadedBytes   answers {"uploadedBytes": stored size}
//   "&thumbnail=small" on an upload or a download names the small picture of a chat image, stored
//                                 as "ID.small"; a download of it without one gets the image itself.
//   POST /logs/FOLDER/NAME?token=T   a support upload (packed logs or dumps) under the client's own file
//                                 name: stored as an upload of id "FOLDER-NAME" (Range as above); a token
//                                 other than Token() gets 401. LogUploads() tells what came.
//   GET  /download?id=ID&token=T  the file, or from "Range: bytes=N-" (206 with Content-Range); a token
//                                 other than Token() gets 401, an unknown id 404, N at or past the end 416
//                                 with "Content-Range: bytes */SIZE".
//                                 "&redirects=K" (K > 0) answers 302 to the same URL with K - 1 (a
//                                 relative Location) first; "&redirectTo=URL" answers 302 to URL.
//                                 A file put with PutPublicFile needs no token (resource packs, fetched
//                                 over plain HTTP), and web pages of any origin may read it (CORS).
//   GET  /eimfs/?file_id=ID&token=T  the same download, by the name the client's "eimfs://file_id=ID"
//                                 addresses take under the file service's base URL "<BaseUrl>/eimfs".
//   ServeOnDemand(make)           a download of an id that is not stored asks `make` for its bytes; a
//                                 non-empty answer is stored and served (pictures of many members).
//
// Switches, for failure and resume tests (each counts requests to /upload, /download and /logs/ only):
//   FailNext(n, status)   the next n requests get `status` (an upload's body is read first); offset
//                         queries (action=getUploadedBytes) are not counted.
//   FailOffsetQueries(n, status)  the next n offset queries get `status`.
//   CutAfter(bytes, n)    the next n bodies (sent or received) break off after `bytes`: the connection
//                         is shut down.
//   StallAfter(bytes)     the next body stops after `bytes` until ReleaseStalls() or Stop(); then the
//                         connection is shut down. WaitForStall() waits until one stands still;
//                         ReleaseStalls() returns once none does.
//   PauseAfter(bytes, ms) the next body stops after `bytes` for `ms` (a slow network), then goes on to
//                         its end.
//   IgnoreRange(true)     ranged downloads get 200 and the whole file.
//   OmitContentLength(true)  downloads carry no Content-Length (the closed connection ends them).
//   BreakPartial(kind, n) the next n downloads answer with a partial answer that does not fit the request:
//                         kLengthDisagrees  206 with the Content-Range asked for, but the whole file as
//                                           its body and its Content-Length (at an offset);
//                         kNoContentRange   206 without Content-Range, the whole file as its body;
//                         kTailWithoutRange 206 with the file's second half (Content-Range and length
//                                           agreeing), whatever was asked;
//                         kEndsEarly        206 from the offset asked for, but ending half-way to the end
//                                           of the file (Content-Range and length agreeing).
//   SetCounting(true)     uploads are counted, not stored (Uploads() tells what came).
//   AddPatternFile(id, n) a download of n bytes made on the fly (PatternByte), for files above 4 GiB.
//   AddEndlessFile(id)    a download whose body never ends (pattern bytes, no Content-Length) until the
//                         client leaves.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kxtest {

class FileService {
public:
    static constexpr const char* kUploadPath = "/upload";
    static constexpr const char* kDownloadPath = "/download";
    static constexpr const char* kLogsPath = "/logs/";
    static constexpr const char* kEimfsPath = "/eimfs/";
    static constexpr const char* kDefaultToken = "kx-file-token-0001";
    static constexpr const char* kSmallSuffix = ".small";

    struct Request {
        std::string method, path, target;
        std::string range;             // the Range header, "(none)" when absent
        std::string cookie;            // the Cookie header
        std::string peer;              // the client's address and port: one per connection
        std::int64_t contentLength = -1;
        int status = 0;                // the answer's status; 0 while it runs, or when the connection was cut
        std::uint64_t bodyBytes = 0;   // upload: bytes received; download: bytes sent (when it ended)
        std::uint64_t serial = 0;
    };
    // A support upload to kLogsPath that was answered.
    struct LogUpload {
        std::string folder, name, token, range;
        int status = 0;
        std::uint64_t bytes = 0;
        std::string path;  // the stored file
    };
    // What the last upload of an id brought.
    struct UploadRecord {
        std::uint64_t offset = 0;    // where it started
        std::uint64_t received = 0;  // body bytes that came
        std::string tail;            // its last (up to) 64 bytes
    };

    FileService();
    ~FileService();

    // Files go into `dir` (existing). TLS with the certificate and key, or plain HTTP when both are
    // empty; a free port on 127.0.0.1 unless `port` is given. Unless `accepting`, the port is bound and
    // refuses connections until Accept.
    bool Start(const std::string& dir, const std::string& certFile, const std::string& keyFile, int port = 0,
               std::string* error = nullptr, bool accepting = true);
    bool Accept(std::string* error = nullptr);
    void Stop();
    int Port() const { return m_port; }
    // "https://localhost:<port>" (or http), the host name the test certificate names.
    std::string BaseUrl() const;
    std::string UploadUrl(const std::string& id) const;
    // With the current token unless `token` is given ("" leaves the parameter out).
    std::string DownloadUrl(const std::string& id) const;
    std::string DownloadUrl(const std::string& id, const std::string& token) const;

    // Stored files.
    void PutFile(const std::string& id, const std::string& bytes);
    // A stored file that downloads without a token.
    void PutPublicFile(const std::string& id, const std::string& bytes);
    // Files made when first asked for: `make` (called on server threads) gives the bytes of an id, or "".
    void ServeOnDemand(std::function<std::string(const std::string& id)> make);
    std::string FilePath(const std::string& id) const;
    bool HasFile(const std::string& id) const;
    // Whether a whole stored file of `size` bytes has this id (a file name of the service's; one made on
    // demand is made).
    bool Holds(const std::string& id, std::uint64_t size);

    void SetToken(const std::string& token);
    std::string Token() const;

    void FailNext(int count, int status = 500);
    void FailOffsetQueries(int count, int status = 500);
    void CutAfter(std::uint64_t bytes, int count = 1);
    void StallAfter(std::uint64_t bytes);
    void PauseAfter(std::uint64_t bytes, int ms);
    void ReleaseStalls();
    bool WaitForStall(int timeoutMs);
    void IgnoreRange(bool on);
    void OmitContentLength(bool on);
    enum class Partial { kNone, kLengthDisagrees, kNoContentRange, kTailWithoutRange, kEndsEarly };
    void BreakPartial(Partial kind, int count = 1);
    void SetCounting(bool on);
    void AddPatternFile(const std::string& id, std::uint64_t size);
    void AddEndlessFile(const std::string& id);
    static unsigned char PatternByte(std::uint64_t position);

    // Every request, from the moment it arrived, in arrival order.
    std::vector<Request> Requests() const;
    // Requests whose path is `path` (kUploadPath or kDownloadPath).
    int CountOf(const std::string& path) const;
    // How often each id was sent whole: downloads (GET with an "id=") answered 200.
    std::map<std::string, int> WholeDownloads() const;
    UploadRecord LastUpload(const std::string& id) const;
    std::vector<LogUpload> LogUploads() const;
    void ClearRequests();

    // For the request handler (server threads).
    struct Exchange;
    void Serve(Exchange& exchange);

private:
    // Replaces the stored record of the same request.
    void Publish(const Request& record);
    enum class Hold { None, Cut, Stall, Pause };
    // The switches a body of this request obeys, taken when it starts.
    Hold TakeBodyRule(std::uint64_t& after);
    // At `sent` bytes into a body: false when the body must end here (after a stall has passed); a
    // pause that has passed leaves `hold` None.
    bool Continue(Hold& hold, std::uint64_t after, std::uint64_t sent);
    void Upload(Exchange& x);
    void LogsUpload(Exchange& x);
    void Download(Exchange& x);
    std::uint64_t StoredSize(const std::string& id) const;
    // Stores the on-demand file of `id` when it is not stored yet and `make` has one.
    void MakeOnDemand(const std::string& id);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_dir;
    int m_port = 0;
    bool m_secure = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_token = kDefaultToken;
    int m_failCount = 0, m_failStatus = 500;
    int m_offsetFailCount = 0, m_offsetFailStatus = 500;
    int m_cutCount = 0;
    std::uint64_t m_cutAfter = 0;
    bool m_stallArmed = false;
    std::uint64_t m_stallAfter = 0;
    int m_stalled = 0;           // bodies standing still now
    std::uint64_t m_stallEpoch = 0;  // ReleaseStalls counts up
    bool m_pauseArmed = false;
    std::uint64_t m_pauseAfter = 0;
    int m_pauseMs = 0;
    bool m_stopping = false;
    bool m_ignoreRange = false, m_omitLength = false, m_counting = false;
    Partial m_partial = Partial::kNone;
    int m_partialCount = 0;
    std::function<std::string(const std::string&)> m_make;
    std::mutex m_makeMutex;  // one maker writes a file at a time
    std::set<std::string> m_public;                   // ids that download without a token
    std::map<std::string, std::uint64_t> m_patterns;  // id → size
    std::map<std::string, std::uint64_t> m_counted;   // counting mode: id → bytes held
    std::map<std::string, UploadRecord> m_uploads;
    std::vector<Request> m_requests;
    std::vector<LogUpload> m_logUploads;
    std::uint64_t m_serial = 0;
};

}  // namespace kxtest
