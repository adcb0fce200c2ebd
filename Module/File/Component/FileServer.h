#pragma once
// The local-network file server: a small HTTP server on a port the system picks, through which a peer
// on the same network fetches a published file straight from this computer. It answers "/ping" (the
// probe a peer uses to find it reachable) and "/file_id=<id>" for the published ids (whole, or one byte
// range so that a broken fetch can resume); any other request, an id that is not published (or no longer
// is) and an id shorter than 3 characters are refused (501).
//
// Bounds: at most kMaxThreads requests are served at once and kMaxQueued more connections wait; further
// ones are closed. A connection that stays silent for the idle time-out (TransferSettings) while its
// request head should arrive, or that takes no block of the answer for that long, is cut; request heads
// are limited by the HTTP library (URI 16 KiB, 100 fields of at most 8 KiB).
//
// Threads: every operation, completion and the progress signal run on the thread that made the server
// (the user-interface thread). The server restarts (new port, new base URLs) on every connection of the
// session and stops when the session's connection is lost; fetches already running finish on the old
// server. A restart asked by a connection happens at the first use after it (a file published, a probe
// offered, the base URLs asked): a peer learns the port only from those, and the connection's turn (the
// sign-in's) is spared the socket, the host's addresses and the threads. Going away cuts every
// connection and waits for the server's threads.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Module/File/Component/FileRequestHandler.h"
#include "Module/File/IFileProto.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"
#include "base/ThreadChecker.h"

class ITrdDispatch;
class IVizClient;
namespace Poco::Net {
class HTTPRequestHandler;
class HTTPServerRequest;
class IPAddress;
}  // namespace Poco::Net

// A file to publish: its id (the last part of its URL) and where it lies.
struct ServedFile {
    CString id;
    CString localPath;
};

// The published file's URLs, one per base URL (code 0).
struct ServedFileUrls {
    int code = -1;
    std::vector<CString> urls;
};

class FileServer {
public:
    static constexpr int kMaxThreads = 16;
    static constexpr int kMaxQueued = 16;
    static constexpr int kBacklog = 64;
    static constexpr int kKeepAliveSeconds = 5;
    static constexpr int kMinIdLength = 3;  // the shortest id served

    using UrlsCallback = fastdelegate::FastDelegate<void(AsyContext*, const ServedFileUrls*)>;
    using ResultCallback = fastdelegate::FastDelegate<void(AsyContext*, const ServeResult*)>;
    // (context, 0 done / -1 nothing to do)
    using CodeCallback = fastdelegate::FastDelegate<void(AsyContext*, int*)>;

    struct Options {
        // The address to listen on, in dotted form; empty: the setting TransferSettings::ListenAddress,
        // and when that is empty too every local address (the base URLs are then those OfferedAddresses
        // picks from the machine's interfaces). Tests name 127.0.0.1.
        std::string listenAddress;
        // What precedes a published id in a file's path, and the shortest id served.
        CString idMark = u"file_id=";
        int minIdLength = kMinIdLength;
    };

    // One call per report, at most about two a second per fetch.
    Signal<const ServerProgress*> Progress;
    // A fetch of a published file began (transferred 0), and every fetch's end, whoever waits for it.
    Signal<const ServerProgress*> FetchBegan;
    Signal<const CString*, const ServeResult*> FetchEnded;

    // `proto` offers the probe URLs to peers. `session`, when given, restarts the server on its
    // Connected signal and stops it on Disconnected; it must outlive the server.
    FileServer(ITrdDispatch* dispatcher, IFileProto* proto, IVizClient* session, Options options);
    FileServer(ITrdDispatch* dispatcher, IFileProto* proto, IVizClient* session = nullptr);
    // Cuts every connection and waits for the server's threads. Waiters are not called; their contexts
    // are deleted.
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Publishes the file under its id (again: the new path replaces the old one); completion(context,
    // {0, every base URL + the id mark + id}) runs before this returns, then the context is deleted.
    void AddFile(const ServedFile& file, UrlsCallback completion, AsyContext* context);
    // Withdraws the id: later requests for it are refused; a fetch already running goes on.
    // completion(null, 0) runs before this returns.
    void DelFile(const CString& id, CodeCallback completion);
    // Registers the one waiter of the id: it is called once with the result of the id's next fetch that
    // ends (or with {-1, cancelled} by Cancel), then its context is deleted. A waiter it replaces is
    // called at once with {-1, kReasonOther}.
    void WaitResult(const CString& id, ResultCallback completion, AsyContext* context);
    // Cancels every running fetch of the id (each ends after its current block, its connection cut, and
    // the waiter gets {-1, cancelled}): 0. Without a running fetch, a waiter of the id is called at once
    // with {-1, cancelled}: 0. Otherwise -1. completion(context, code) runs before this returns.
    void Cancel(const CString& id, CodeCallback completion, AsyContext* context);
    // Offers the peer (a full JID) the probe URLs, every base URL + "ping", with the pingHttpServer
    // request; `completion` is the request's (a FileIdListResult with the addresses the peer reached).
    void PingHttpServer(const CString& peer, IFileProto::ReplyFn completion, AsyContext* context);

    // Starts the server on a new port (the one before stops taking connections). A failure is logged and
    // leaves the server stopped, without base URLs.
    void Reboot();
    // Stops taking connections (a restart waiting for its first use is dropped); published files, waiters
    // and base URLs stay.
    void Stop();
    // Whether it takes connections; a restart waiting for its first use is made first.
    bool IsRunning() {
        StartIfAsked();
        return m_current != nullptr;
    }
    // "http://" + address + ":" + port + "/", one per offered address (OfferedAddresses); a restart
    // waiting for its first use is made first.
    const std::vector<CString>& BaseUrls() {
        StartIfAsked();
        return m_baseUrls;
    }

    // The base URLs of `addresses` on `port`: IPv4 addresses only, in their order.
    static std::vector<CString> MakeBaseUrls(const std::vector<Poco::Net::IPAddress>& addresses, unsigned port);

    // One address of a network interface, as the system lists them.
    struct InterfaceAddress {
        std::string address;  // dotted IPv4 or IPv6 text
        bool up = true;
        bool loopback = false;  // the interface is the loopback one
    };
    // The addresses a peer on another machine can reach this one at, in the table's order without
    // repeats: IPv4 (the only form the URLs take) of interfaces that are up, loopback, link-local
    // (169.254/16), wildcard and multicast ones left out; the loopback addresses only when nothing else is
    // there. Text that is not an address is skipped.
    static std::vector<Poco::Net::IPAddress> OfferedAddresses(const std::vector<InterfaceAddress>& table);
    // The machine's interface addresses now.
    static std::vector<InterfaceAddress> LocalInterfaceAddresses();

    struct Instance;

private:
    struct Life;
    struct Waiter {
        ResultCallback completion;
        AsyContext* context;
    };

    // Server threads.
    Poco::Net::HTTPRequestHandler* CreateRequestHandler(const Poco::Net::HTTPServerRequest& request);
    void OnHandleProgress(const ServerProgress& progress);
    void OnHandleResult(const CString& id, const ServeResult& result);
    void OnHandleFinished(const CString& id, const FetchControl* control);
    // The owner's thread.
    void DeliverResult(const CString& id, const ServeResult& result);
    void OnConnected(const CString& jid);
    void OnDisconnected(int reason);
    void StartIfAsked() {
        if (m_startAsked) Reboot();
    }
    void Retire();
    void Reap();

    ITrdDispatch* m_dispatcher;
    IFileProto* m_proto;
    IVizClient* m_session;
    Options m_options;
    int m_ownerThread;
    std::unique_ptr<Instance> m_current;
    std::vector<std::unique_ptr<Instance>> m_retired;  // stopped, with fetches that may still run
    std::vector<CString> m_baseUrls;
    bool m_startAsked = false;  // by a connection, for the first use after it

    std::mutex m_publishedLock;  // guards m_published
    std::map<CString, CString> m_published;  // id → local path
    std::mutex m_servingLock;  // guards m_serving
    std::multimap<CString, std::shared_ptr<FetchControl>> m_serving;  // one entry per running fetch
    std::map<CString, Waiter> m_waiters;

    std::shared_ptr<Life> m_life;  // posted reports reach the server only while it lives
    ThreadChecker m_thread;
};
