#pragma once
// The local file server's request handlers, run on the HTTP server's threads: the reachability probe,
// and one published file served whole or from one byte range, in 64 KiB blocks from the disk straight
// to the connection (nothing is held in memory beyond one block; on loopback 64 KiB blocks move about a
// third more per second than 16 KiB ones).
//
// Ranges follow HTTP: "bytes=FIRST-LAST" with LAST inclusive, "bytes=FIRST-", or "bytes=-COUNT" (the
// last COUNT bytes); only the first range of a list is served. A range that covers the whole file is
// answered 200; any other satisfiable one 206 with "Content-Range: bytes FIRST-LAST/SIZE". A malformed
// range, one that starts past the end, ends past the end or ends before it starts is answered 416.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Module/File/Component/ConnectionBreaker.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

// One report of a running fetch: the file's size, how far the peer got (the range's start included),
// and the speed since the report before, in bytes per second.
struct ServerProgress {
    CString id;
    std::uint64_t total = 0;
    std::uint64_t transferred = 0;
    std::uint32_t speed = 0;
    CString fetch;  // the fetch's own id (FetchControl::fetch)
};

// The end of a fetch. code 0: the peer received the whole range; -1 with a FileRequestHandler::kReason….
struct ServeResult {
    int code = -1;
    int reason = 0;
    std::uint64_t transferred = 0;  // how far the peer got, the range's start included
    CString fetch;
};

// What a running fetch shares with the server: its cancel flag and its connection.
struct FetchControl {
    CString fetch;  // a new GUID text per fetch
    std::atomic<bool> cancelled{false};
    ConnectionBreaker breaker;
};

class FileRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    static constexpr int kReasonOther = 0;       // the connection failed or closed, an error of the HTTP library
    static constexpr int kReasonCancelled = 1;   // cancelled by the server's owner
    static constexpr int kReasonFileEnded = 2;   // the local file ended before the range was complete
    static constexpr int kReasonReadFailed = 3;  // reading the local file failed

    static constexpr std::size_t kBlockSize = 65536;
    static constexpr unsigned kProgressIntervalMs = 500;

    // Called on the server thread.
    using ProgressFn = fastdelegate::FastDelegate<void(const ServerProgress&)>;
    using ResultFn = fastdelegate::FastDelegate<void(const CString& id, const ServeResult&)>;
    // The handler is going (from its destructor): the control is no longer used.
    using FinishedFn = fastdelegate::FastDelegate<void(const CString& id, const FetchControl* control)>;

    enum class RangeCheck { Whole, Part, Unsatisfiable };
    struct Range {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };
    // Reads a "Range" header value (empty: none) against a file of `size` bytes; `range` is set for
    // Whole and Part. Nothing throws.
    static RangeCheck ParseRange(const std::string& header, std::uint64_t size, Range& range);

    FileRequestHandler(CString id, CString path, std::shared_ptr<FetchControl> control, ProgressFn progress,
                       ResultFn result, FinishedFn finished);
    ~FileRequestHandler() override;

    // 404 when the file cannot be opened, 416 for a bad range (neither is reported); otherwise the head,
    // then (except for HEAD) the body, and the result through the result delegate.
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    CString m_id;
    CString m_path;
    std::shared_ptr<FetchControl> m_control;
    ProgressFn m_progress;
    ResultFn m_result;
    FinishedFn m_finished;
};

// The reachability probe: 200 with an empty body.
class PingRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

// Hands every request to one function, which returns its handler or null (the library then refuses
// the request with 501).
class FileRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    using CreateFn = fastdelegate::FastDelegate<Poco::Net::HTTPRequestHandler*(const Poco::Net::HTTPServerRequest&)>;
    explicit FileRequestHandlerFactory(CreateFn create) : m_create(create) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override {
        return m_create(request);
    }
    // Tells the connections that their server stopped; with `abortCurrent` their sockets are shut down.
    void NotifyStopped(const void* server, bool abortCurrent) { serverStopped(server, abortCurrent); }

private:
    CreateFn m_create;
};
