/*
 * An HTTP file server for tests: it takes uploads and log uploads into a folder, serves downloads
 * from it, and misbehaves on demand. Handler turns each request into an Exchange and passes it to
 * Serve, which logs it, applies a planned failure status and otherwise picks Upload, LogsUpload or
 * Download. The test arms failures, stalls, pauses, cuts and malformed partial answers through
 * setters, and the serving code uses them up as requests come. Handler threads and the test share
 * this state under m_mutex, and m_changed wakes those who wait for a stall, its release or the
 * stop. A request's log entry is found again by its serial, so Publish can refresh it while the
 * request is under way.
 */
#include "tests/server/FileService.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/server/JsonRpcServer.h"
#include "tests/server/PocoServer.h"

namespace kxtest {
namespace {

constexpr std::size_t kBlock = 65536;
constexpr std::size_t kTailBytes = 64;
// The size of an endless pattern file.
constexpr std::uint64_t kEndless = ~std::uint64_t{0};

// "bytes=N-" → N; an empty or missing header → 0; false for any other form.
bool ParseRange(const std::string& header, std::uint64_t& offset) {
    // Set first, so that a missing header and a refused one both leave 0 behind.
    offset = 0;
    if (header.empty()) return true;
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0 || header.back() != '-') return false;
    const std::string digits = header.substr(prefix.size(), header.size() - prefix.size() - 1);
    // At most 19 digits keeps stoull in range: 9999999999999999999 is still below 2^64.
    // "bytes=600-" gives 600, while "bytes=0-99", "bytes=-5" and "bytes=-" are refused.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19)
        return false;
    offset = std::stoull(digits);
    return true;
}

// Ids name files in the service's folder: letters, digits, ".", "_" and "-" only, not starting with ".".
bool SafeId(const std::string& id) {
    // With no "/" and no leading ".", an id names an entry directly in the folder: "..", ".x" and
    // "a/b" are refused, "a.b" is accepted.
    return !id.empty() && id[0] != '.' && id.size() <= 128 &&
           id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos;
}

// Replaces the value of a parameter that is already there and keeps the others in order; a name
// the query lacks is not added. The result is path and query without scheme and host, as Download
// needs for its Location header.
std::string WithQueryValue(const Poco::URI& uri, const std::string& name, const std::string& value) {
    Poco::URI::QueryParameters params = uri.getQueryParameters();
    for (auto& [n, v] : params)
        if (n == name) v = value;
    Poco::URI next(uri);
    next.setQueryParameters(params);
    return next.getPathAndQuery();
}

}  // namespace

// One request while it is served. It refers to Poco's request and response, so it must not outlive
// handleRequest. The record is a working copy: changes reach the test only through Publish.
struct FileService::Exchange {
    Poco::Net::HTTPServerRequest& in;
    Poco::Net::HTTPServerResponse& out;
    Request record;
    std::map<std::string, std::string> query;
    FileService* service = nullptr;

    // Shows the record as it stands to the test: done before the answer's last bytes leave, so that a
    // client that has its answer finds the request counted.
    void Publish() {
        if (service) service->Publish(record);
    }
    // Ends the connection at once, without an answer (or after a partial one).
    void Break() {
        // Status 0 marks a request that got no complete answer. It is published before the
        // shutdown, so a client that notices the broken connection finds it in the log already.
        record.status = 0;
        Publish();
        out.setKeepAlive(false);
        try {
            // The socket is only reachable through Poco's own implementation class. A shutdown can
            // throw when the client has already gone, which is as good as done here.
            static_cast<Poco::Net::HTTPServerRequestImpl&>(in).socket().shutdown();
        } catch (const Poco::Exception&) {
        }
    }
    // Sends a body's bytes on the connection itself, a block a system call (the response stream's buffer
    // would cut them into 4 KiB sends); false once the connection broke.
    bool SendBody(const char* data, std::size_t count) {
        Poco::Net::StreamSocket& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(in).socket();
        try {
            while (count > 0) {
                // sendBytes may take fewer bytes than offered, so the loop moves on by what was
                // really sent. The count must fit an int; Download passes at most kBlock.
                const int n = socket.sendBytes(data, static_cast<int>(count));
                if (n <= 0) return false;
                data += n;
                count -= static_cast<std::size_t>(n);
            }
            return true;
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    // Headers the caller set before, such as Location or Content-Range, go out with this answer.
    // The length is stated even for an empty body, so the client knows where the answer ends and
    // the connection can be used again.
    void Answer(int status, const std::string& body = std::string()) {
        record.status = status;
        out.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        out.setContentType("application/json; charset=utf-8");
        out.setContentLength(static_cast<std::streamsize>(body.size()));
        Publish();
        out.send() << body;
    }
};

namespace {

class Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(FileService& service) : m_service(service) {}
    void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
        FileService::Exchange x{in, out, {}, {}, &m_service};
        x.record.method = in.getMethod();
        x.record.target = in.getURI();
        Poco::URI uri(in.getURI());
        x.record.path = uri.getPath();
        // "(none)" lets a test tell a request without a Range header from one with an empty value.
        x.record.range = in.has("Range") ? in.get("Range") : "(none)";
        x.record.cookie = in.get("Cookie", "");
        x.record.peer = in.clientAddress().toString();
        x.record.contentLength = in.hasContentLength() ? in.getContentLength64() : -1;
        // When a parameter is repeated the last one wins: "?id=a&id=b" is served as "b".
        for (const auto& [name, value] : uri.getQueryParameters()) x.query[name] = value;
        m_service.Serve(x);
    }

private:
    FileService& m_service;
};

using Factory = HandlerFactory<Handler, FileService>;

}  // namespace

// Holds the running server; the pointer is null before Start, after a failed one and after Stop,
// and Accept and Stop test for that.
struct FileService::Impl {
    std::unique_ptr<PocoServer> server;
};

FileService::FileService() : m_impl(std::make_unique<Impl>()) {}
FileService::~FileService() { Stop(); }

// An empty certFile selects plain http, which BaseUrl then shows in its scheme. The request log
// and the armed rules are not reset here, so they carry over from an earlier run.
bool FileService::Start(const std::string& dir, const std::string& certFile, const std::string& keyFile, int port,
                        std::string* error, bool accepting) {
    m_dir = dir;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Left over from an earlier Stop, a true value would make every later stall and pause end
        // at once as a broken connection.
        m_stopping = false;
    }
    m_secure = !certFile.empty();
    m_impl->server = PocoServer::Start(new Factory(*this), certFile, keyFile, port, 16, &m_port, error, accepting);
    return m_impl->server != nullptr;
}

bool FileService::Accept(std::string* error) { return m_impl->server && m_impl->server->Accept(error); }

// The flag and the wake-up come before StopAll because a stalled handler waits without a time
// limit and would otherwise stay blocked in Continue. A second call finds no server and does
// nothing.
void FileService::Stop() {
    if (!m_impl->server) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_impl->server->StopAll();
    m_impl->server.reset();
}

std::string FileService::BaseUrl() const {
    return std::string(m_secure ? "https" : "http") + "://localhost:" + std::to_string(m_port);
}

// The id is put in as it stands; the characters SafeId accepts need no escaping in a query.
std::string FileService::UploadUrl(const std::string& id) const { return BaseUrl() + kUploadPath + "?id=" + id; }

std::string FileService::DownloadUrl(const std::string& id) const { return DownloadUrl(id, Token()); }

std::string FileService::DownloadUrl(const std::string& id, const std::string& token) const {
    Poco::URI uri(BaseUrl() + kDownloadPath);
    uri.addQueryParameter("id", id);
    // With an empty token the parameter is left out altogether, which is the form Upload returns
    // as downloadURL.
    if (!token.empty()) uri.addQueryParameter("token", token);
    return uri.toString();
}

void FileService::PutFile(const std::string& id, const std::string& bytes) {
    std::ofstream(FilePath(id), std::ios::binary | std::ios::trunc) << bytes;
}

std::map<std::string, int> FileService::WholeDownloads() const {
    std::map<std::string, int> count;
    for (const Request& r : Requests()) {
        const auto at = r.target.find("id=");
        // Only status 200 counts, so resumed transfers (206), redirects and connections ended by
        // Break (0) are left out.
        if (r.method != "GET" || at == std::string::npos || r.status != 200) continue;
        // For "/x?id=a1&token=t", at is 3 and the "&" is at 8, so 8 - 3 - 3 = 2 characters from
        // position 6 give "a1". Without a "&" the length becomes huge and substr takes the rest.
        count[r.target.substr(at + 3, r.target.find('&', at) - at - 3)]++;
    }
    return count;
}

// Being listed in m_public makes Download skip the token check and allow pages of any origin to
// read the file.
void FileService::PutPublicFile(const std::string& id, const std::string& bytes) {
    PutFile(id, bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_public.insert(id);
}

std::string FileService::FilePath(const std::string& id) const { return m_dir + "/" + id; }

bool FileService::HasFile(const std::string& id) const {
    std::error_code ec;
    return std::filesystem::is_regular_file(FilePath(id), ec);
}

// Creates the file first if a maker is set, so asking can itself bring it into being. ec is tested
// last because file_size fills it in and returns the largest value on failure.
bool FileService::Holds(const std::string& id, std::uint64_t size) {
    if (!SafeId(id)) return false;
    MakeOnDemand(id);
    std::error_code ec;
    return HasFile(id) && std::filesystem::file_size(FilePath(id), ec) == size && !ec;
}

void FileService::SetToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_token = token;
}

std::string FileService::Token() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_token;
}

// Used up by requests to known paths, except offset queries, which have their own count below so
// that a test can fail either kind alone. A status of 0 uses up the count without failing
// anything.
void FileService::FailNext(int count, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failCount = count;
    m_failStatus = status;
}

void FileService::FailOffsetQueries(int count, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offsetFailCount = count;
    m_offsetFailStatus = status;
}

// bytes counts from the start of the body being transferred, not from the start of the file, so a
// resumed transfer is cut that much further on.
void FileService::CutAfter(std::uint64_t bytes, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutAfter = bytes;
    m_cutCount = count;
}

void FileService::StallAfter(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stallArmed = true;
    m_stallAfter = bytes;
}

void FileService::PauseAfter(std::uint64_t bytes, int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pauseArmed = true;
    m_pauseAfter = bytes;
    m_pauseMs = ms;
}

void FileService::ReleaseStalls() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A new epoch frees the stalls waiting now; a stall that begins later remembers the new number
    // and is held again. A stall that is armed but not yet reached stays armed.
    ++m_stallEpoch;
    m_changed.notify_all();
    // gone on once it returns, so that a later WaitForStall sees only a new stall
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_stalled == 0; });
}

bool FileService::WaitForStall(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns true at once when a transfer is already stalled, so the test may call it before or
    // after the stall begins.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_stalled > 0; });
}

void FileService::IgnoreRange(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ignoreRange = on;
}

void FileService::OmitContentLength(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_omitLength = on;
}

void FileService::BreakPartial(Partial kind, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_partial = kind;
    m_partialCount = count;
}

// While this is on, uploads are not written to disk: only their sizes are kept in m_counted, which
// StoredSize then reports instead of file sizes.
void FileService::SetCounting(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counting = on;
}

// Nothing is stored for such a file: Download computes its bytes, and prefers it to a file on disk
// with the same id.
void FileService::AddPatternFile(const std::string& id, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_patterns[id] = size;
}

void FileService::AddEndlessFile(const std::string& id) { AddPatternFile(id, kEndless); }

// The byte depends on the position alone, so any range can be checked without the rest of the
// file. For p = 0x1234 it is 0x34 ^ 0x12 = 0x26; the other two terms start to matter at 512 KiB
// and 4 GiB.
unsigned char FileService::PatternByte(std::uint64_t p) {
    return static_cast<unsigned char>(p ^ (p >> 8) ^ (p >> 19) ^ ((p >> 32) * 131));
}

std::vector<FileService::Request> FileService::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int FileService::CountOf(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [&](const Request& r) { return r.path == path; }));
}

std::vector<FileService::LogUpload> FileService::LogUploads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logUploads;
}

// The id is the stored name, so a small thumbnail is found under its id plus kSmallSuffix. An id
// never uploaded gives a default record.
FileService::UploadRecord FileService::LastUpload(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_uploads.find(id);
    return it == m_uploads.end() ? UploadRecord() : it->second;
}

// A request still being served loses its entry and does not come back, since Publish only updates
// entries it finds. m_serial runs on, so an old request cannot overwrite a new one's entry.
void FileService::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// ---- serving

FileService::Hold FileService::TakeBodyRule(std::uint64_t& after) {
    // Picks the single rule for one body and uses it up: a stall goes before a pause, a pause
    // before a cut. Upload and Download call it after their checks, so a refused request leaves
    // the rules for the next one.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stallArmed) {
        m_stallArmed = false;
        after = m_stallAfter;
        return Hold::Stall;
    }
    if (m_pauseArmed) {
        m_pauseArmed = false;
        after = m_pauseAfter;
        return Hold::Pause;
    }
    if (m_cutCount > 0) {
        --m_cutCount;
        after = m_cutAfter;
        return Hold::Cut;
    }
    return Hold::None;
}

// Tells the transfer loop whether to go on once sent has reached after. A pause returns true and
// clears hold, so it happens once per body; a cut returns false at once; a stall returns false
// after its release, so a released transfer still ends in a broken connection.
bool FileService::Continue(Hold& hold, std::uint64_t after, std::uint64_t sent) {
    if (hold == Hold::None || sent < after) return true;
    if (hold == Hold::Pause) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait gives up m_mutex meanwhile, so other requests go on, and Stop ends it early.
        m_changed.wait_for(lock, std::chrono::milliseconds(m_pauseMs), [&] { return m_stopping; });
        hold = Hold::None;
        return !m_stopping;
    }
    if (hold == Hold::Stall) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::uint64_t epoch = m_stallEpoch;
        ++m_stalled;
        // Wakes WaitForStall; the second notification, after the count drops, wakes ReleaseStalls.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_stopping || m_stallEpoch != epoch; });
        --m_stalled;
        m_changed.notify_all();
    }
    return false;
}

std::uint64_t FileService::StoredSize(const std::string& id) const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_counting) {
            auto it = m_counted.find(id);
            return it == m_counted.end() ? 0 : it->second;
        }
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(FilePath(id), ec);
    // An id without a file counts as 0 bytes stored, so a new upload is told to start at 0.
    return ec ? 0 : size;
}

void FileService::Serve(Exchange& x) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        x.record.serial = ++m_serial;
        // Logged before anything is decided, so a test also sees requests that stall or are never
        // answered.
        m_requests.push_back(x.record);
    }
    const bool upload = x.record.path == kUploadPath;
    const bool download = x.record.path == kDownloadPath || x.record.path == kEimfsPath;
    // rfind with position 0 is a prefix test; the folder and name follow the prefix and are split
    // in LogsUpload.
    const bool logs = x.record.path.rfind(kLogsPath, 0) == 0;
    if (!upload && !download && !logs) {
        x.Answer(404);
    } else {
        int failStatus = 0;
        {
            // Testing and lowering the count under one lock makes sure that parallel requests do
            // not fail more often than asked.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (x.query["action"] == "getUploadedBytes") {
                if (m_offsetFailCount > 0) {
                    --m_offsetFailCount;
                    failStatus = m_offsetFailStatus;
                }
            } else if (m_failCount > 0) {
                --m_failCount;
                failStatus = m_failStatus;
            }
        }
        if (failStatus) {
            if (upload || logs) {  // the body is read first, so that the client sees the answer
                char block[kBlock];
                // The last, short read sets the stream's fail state but still delivers bytes, so
                // gcount decides whether there is something to count.
                while (x.in.stream().read(block, sizeof block) || x.in.stream().gcount() > 0) {
                    x.record.bodyBytes += static_cast<std::uint64_t>(x.in.stream().gcount());
                }
            }
            x.Answer(failStatus);
        } else if (upload) {
            Upload(x);
        } else if (logs) {
            LogsUpload(x);
        } else {
            Download(x);
        }
    }
    // Brings in what changed after the last Publish, such as the byte count of a download whose
    // client left early.
    Publish(x.record);
}

void FileService::Publish(const Request& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Request& r : m_requests)
        if (r.serial == record.serial) r = record;
}

void FileService::Upload(Exchange& x) {
    const std::string named = x.query["id"];
    if (!SafeId(named) || x.in.getMethod() != "POST") return x.Answer(400);
    // The small picture is stored as a file of its own beside the full one, while the answer below
    // names the plain id for both.
    const std::string id = x.query["thumbnail"] == "small" ? named + kSmallSuffix : named;
    if (x.query["action"] == "getUploadedBytes") {
        Json::Value answer;
        answer["uploadedBytes"] = Json::UInt64(StoredSize(id));
        return x.Answer(200, CompactJson(answer));
    }
    std::uint64_t offset = 0;
    if (!ParseRange(x.in.has("Range") ? x.in.get("Range") : std::string(), offset)) return x.Answer(400);
    if (!x.in.hasContentLength()) return x.Answer(411);
    bool counting = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        counting = m_counting;
    }
    // Starting past the stored end would leave a gap. With 1000 bytes stored, "bytes=1200-" gets
    // 416, while "bytes=600-" is accepted and replaces everything from byte 600 on. Counting mode
    // takes the offset as given.
    if (!counting && offset > StoredSize(id)) return x.Answer(416);
    std::fstream file;
    if (!counting) {
        // Both resize_file and opening for reading and writing need a file that exists. The resize
        // then drops old bytes behind the offset, which would otherwise remain after a shorter new
        // upload.
        if (!HasFile(id)) std::ofstream(FilePath(id), std::ios::binary);
        std::filesystem::resize_file(FilePath(id), offset);
        file.open(FilePath(id), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(offset));
    }

    std::uint64_t after = 0;
    Hold hold = TakeBodyRule(after);
    UploadRecord record;
    record.offset = offset;
    std::istream& body = x.in.stream();
    char block[kBlock];
    bool broken = false;
    for (;;) {
        std::size_t want = sizeof block;
        // Shortens the read so that the count meets the rule's limit exactly: with after = 100000
        // the reads ask for 65536 and then 34464 bytes.
        if (hold != Hold::None && after > record.received)
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, after - record.received));
        // Asked before each read, also the one that would find the end, so a cut exactly at the
        // body's length takes all bytes and still denies the client its answer.
        if (!Continue(hold, after, record.received)) {
            broken = true;
            break;
        }
        body.read(block, static_cast<std::streamsize>(want));
        const auto n = static_cast<std::size_t>(body.gcount());
        if (n == 0) break;
        if (!counting) file.write(block, static_cast<std::streamsize>(n));
        record.received += n;
        record.tail.append(block, n);
        // Keeps just the last kTailBytes of the body, so a test can check how an upload ended even
        // when nothing is written to disk.
        if (record.tail.size() > kTailBytes) record.tail.erase(0, record.tail.size() - kTailBytes);
    }
    // Closed before the answer leaves, so that a client that has it finds all bytes in the file.
    file.close();
    x.record.bodyBytes = record.received;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uploads[id] = record;
        // The total includes the part sent earlier: offset 1000 and 500 bytes received make 1500.
        if (counting) m_counted[id] = offset + record.received;
    }
    // Comes after the bookkeeping, so the bytes received so far stay stored and the next
    // getUploadedBytes reports where to resume.
    if (broken) return x.Break();
    Json::Value answer;
    answer["id"] = named;
    answer["downloadURL"] = DownloadUrl(named, std::string());
    x.Answer(200, CompactJson(answer));
}

void FileService::LogsUpload(Exchange& x) {
    const std::string rest = x.record.path.substr(std::string(kLogsPath).size());
    const std::size_t slash = rest.find('/');
    LogUpload log;
    if (slash != std::string::npos) {
        log.folder = rest.substr(0, slash);
        log.name = rest.substr(slash + 1);
    }
    // A path without a slash leaves both parts empty and is refused here; so is a second slash,
    // which would remain in the name.
    if (!SafeId(log.folder) || !SafeId(log.name)) return x.Answer(404);
    if (x.in.getMethod() != "POST") return x.Answer(405);
    log.token = x.query["token"];
    log.range = x.record.range;
    if (log.token != Token()) return x.Answer(401);
    const std::string id = log.folder + "-" + log.name;
    // Checked again because two acceptable parts can be too long together: 100 + 1 + 100
    // characters exceed the limit of 128.
    if (!SafeId(id)) return x.Answer(404);
    // Upload takes its target from the query, so the joined id replaces whatever the client sent,
    // and without an action the body is stored rather than taken for an offset query.
    x.query["id"] = id;
    x.query.erase("action");
    Upload(x);
    // Upload leaves its outcome in the record: 200, the status of a refusal, or 0 for a broken
    // connection. Each upload that gets this far is listed, whichever it was.
    log.status = x.record.status;
    log.bytes = x.record.bodyBytes;
    log.path = FilePath(id);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logUploads.push_back(log);
}

void FileService::ServeOnDemand(std::function<std::string(const std::string& id)> make) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_make = std::move(make);
}

void FileService::MakeOnDemand(const std::string& id) {
    // Copied so that make runs without m_mutex and other requests go on meanwhile. It runs under
    // m_makeMutex though, so make must not call Holds, which would lock that again.
    std::function<std::string(const std::string&)> make;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        make = m_make;
    }
    if (!make || !SafeId(id)) return;
    std::lock_guard<std::mutex> lock(m_makeMutex);
    // Checked under the lock: of two requests for the same id, the second waits here and then
    // finds the file made by the first.
    if (HasFile(id)) return;
    const std::string bytes = make(id);
    // Empty bytes mean there is no such file; nothing is remembered, so the next request asks the
    // maker again.
    if (bytes.empty()) return;
    const std::string part = FilePath(id) + ".making";
    std::ofstream(part, std::ios::binary | std::ios::trunc) << bytes;
    std::error_code ec;
    std::filesystem::rename(part, FilePath(id), ec);  // readers see the whole file or none
}

void FileService::Download(Exchange& x) {
    std::string id = x.record.path == kEimfsPath ? x.query["file_id"] : x.query["id"];
    MakeOnDemand(id);
    // Falls back to the full file when no small one is stored. From here on id is the suffixed
    // name, also for the lookup in m_public.
    if (x.query["thumbnail"] == "small" && SafeId(id) && HasFile(id + kSmallSuffix)) id += kSmallSuffix;
    std::string token;
    bool ignoreRange = false, omitLength = false, pattern = false, open = false;
    Partial partial = Partial::kNone;
    std::uint64_t size = 0;
    {
        // All settings are read under one lock, so a setter called during the transfer affects the
        // next request only. A broken partial answer is used up here, even if the request is then
        // refused or redirected.
        std::lock_guard<std::mutex> lock(m_mutex);
        token = m_token;
        open = m_public.count(id) != 0;
        ignoreRange = m_ignoreRange;
        omitLength = m_omitLength;
        if (m_partialCount > 0) {
            --m_partialCount;
            partial = m_partial;
        }
        auto it = m_patterns.find(id);
        if (it != m_patterns.end()) {
            pattern = true;
            size = it->second;
            if (size == kEndless) omitLength = true;
        }
    }
    if (x.in.getMethod() != "GET") return x.Answer(405);
    if (!open && x.query["token"] != token) return x.Answer(401);
    if (!x.query["redirectTo"].empty()) {
        x.out.set("Location", x.query["redirectTo"]);
        return x.Answer(302);
    }
    const int redirects = std::atoi(x.query["redirects"].c_str());
    if (redirects > 0) {
        // Counts down by one per hop: "redirects=2" leads to "redirects=1", then "redirects=0",
        // which is served. A missing parameter reads as 0.
        x.out.set("Location", WithQueryValue(Poco::URI(x.in.getURI()), "redirects", std::to_string(redirects - 1)));
        return x.Answer(302);
    }
    if (!pattern) {
        std::error_code ec;
        if (!SafeId(id) || !HasFile(id)) return x.Answer(404);
        size = std::filesystem::file_size(FilePath(id), ec);
    }
    std::uint64_t offset = 0;
    if (!ParseRange(x.in.has("Range") ? x.in.get("Range") : std::string(), offset)) return x.Answer(400);
    if (ignoreRange) offset = 0;
    if (offset > 0 && offset >= size) {
        x.out.set("Content-Range", "bytes */" + std::to_string(size));
        return x.Answer(416);
    }

    // The body is the bytes [from, to) of the file; the head says what `range` and `length` say.
    std::uint64_t from = offset, to = size;
    std::string range = offset ? "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" +
                                     std::to_string(size)
                               : std::string();
    bool partialStatus = offset > 0;
    // For size 1000 and offset 600 the regular answer is "bytes 600-999/1000" with 400 bytes.
    // kLengthDisagrees keeps that header but sends all 1000 bytes; kNoContentRange sends all
    // without the header; kTailWithoutRange sends 500-999 whatever was asked; kEndsEarly sends
    // 600-799.
    switch (partial) {
    case Partial::kNone: break;
    case Partial::kLengthDisagrees: from = 0; break;
    case Partial::kNoContentRange: from = 0; range.clear(); break;
    case Partial::kTailWithoutRange: from = size / 2; break;
    case Partial::kEndsEarly: to = offset + (size - offset) / 2; break;
    }
    if (partial == Partial::kTailWithoutRange || partial == Partial::kEndsEarly) {
        range = "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" + std::to_string(size);
    }
    // These kinds answer 206 even when the client asked for no range.
    if (partial != Partial::kNone) partialStatus = true;

    x.record.status = partialStatus ? 206 : 200;
    x.out.setStatus(partialStatus ? Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT : Poco::Net::HTTPResponse::HTTP_OK);
    x.out.setContentType("application/octet-stream");
    if (open) x.out.set("Access-Control-Allow-Origin", "*");  // pages of any origin may read it
    if (!range.empty()) x.out.set("Content-Range", range);
    if (omitLength) {
        // Without a length only the closing of the connection tells the client that the body has
        // ended.
        x.out.setKeepAlive(false);
    } else {
        x.out.setContentLength64(static_cast<Poco::Int64>(to - from));
    }
    std::ifstream file;
    if (!pattern) {
        file.open(FilePath(id), std::ios::binary);
        file.seekg(static_cast<std::streamoff>(from));
    }
    std::uint64_t after = 0;
    Hold hold = TakeBodyRule(after);
    std::ostream& body = x.out.send();
    // Must come before the first SendBody, which bypasses this stream; otherwise body bytes would
    // overtake the head.
    body.flush();  // the head; the body goes straight to the connection
    char block[kBlock];
    std::uint64_t position = from, sent = 0;
    while (position < to) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, to - position));
        if (hold != Hold::None && after > sent) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, after - sent));
        if (hold != Hold::None && sent >= after) {
            if (!Continue(hold, after, sent)) {
                x.record.bodyBytes = sent;
                return x.Break();
            }
            // Back to the top after a pause, so that the block size is worked out again without
            // the limit.
            continue;
        }
        if (pattern) {
            for (std::size_t i = 0; i < want; ++i) block[i] = static_cast<char>(PatternByte(position + i));
        } else if (!file.read(block, static_cast<std::streamsize>(want))) {
            break;
        }
        // The last block is counted before it is sent, for the reason given at Publish; if sending
        // it fails, the count after the loop corrects it.
        if (position + want == to) {
            x.record.bodyBytes = sent + want;
            x.Publish();
        }
        // A client that has gone ends the loop here, which is also how the transfer of an endless
        // file normally stops.
        if (!x.SendBody(block, want)) break;
        position += want;
        sent += want;
    }
    x.record.bodyBytes = sent;
}

}  // namespace kxtest
