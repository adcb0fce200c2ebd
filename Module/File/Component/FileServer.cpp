/*
 * Serves published files to peers over HTTP, one Instance for each start of the server. The
 * owner's thread starts, retires and destroys instances and keeps the waiters, while an instance's
 * accepting thread passes connections to pool threads that look up ids and create handlers. The
 * published paths and the running fetches are used from both sides, so each map has its own lock.
 * Reports from pool threads return to the owner's thread as posted tasks, which find the server
 * through a weak reference to its Life. A new session connection merely notes that a restart is
 * due; the next call that needs the base URLs carries it out.
 */
#include "Module/File/Component/FileServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "Module/File/Component/IdleWatchdog.h"
#include "Module/File/Component/TransferSettings.h"
#include "Module/IVizClient.h"
#include "Module/Service/DispatchTask.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "platform/win32/Thread.h"

namespace {

// A wait that ends without a transfer, for that reason.
ServeResult Failed(int reason) {
    // The code keeps the value a new ServeResult starts with; just the reason is filled in.
    ServeResult result;
    result.reason = reason;
    return result;
}

constexpr const char* kFileServerTag = "file";

// An HTTP connection watched by the idle watchdog while it lives; its writes time out like its reads.
class WatchedConnection : public Poco::Net::HTTPServerConnection {
public:
    // Poco's base class keeps the params private, so the time-out is copied here for run() to use.
    WatchedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                      Poco::Net::HTTPRequestHandlerFactory::Ptr factory, IdleWatchdog& watchdog)
        : HTTPServerConnection(socket, params, factory), m_timeout(params->getTimeout()), m_watchdog(watchdog) {}
    void run() override {
        try {
            // A socket that refuses the option is still served: the exception must not leave run()
            // before the base class has had its turn.
            socket().setSendTimeout(m_timeout);
        } catch (const Poco::Exception&) {
        }
        RunThreadStartHook();  // the pool's threads are Poco's
        // The scope spans the base class's run(), which serves all requests of a kept-alive
        // connection, and it ends on a return and on a throw alike.
        IdleWatchdog::Scope watched(m_watchdog, socket());
        HTTPServerConnection::run();
    }

private:
    Poco::Timespan m_timeout;
    IdleWatchdog& m_watchdog;
};

// Poco's dispatcher calls createConnection on the pool thread that will serve the connection, so
// waiting there for the accepting thread holds up nobody else. The watchdog and the lock are plain
// references into the Instance, which therefore has to outlive the pool's threads.
class WatchedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    WatchedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                             IdleWatchdog& watchdog, std::mutex& handOver)
        : m_params(params), m_factory(factory), m_watchdog(watchdog), m_handOver(handOver) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
        // The accepting thread has dropped its copy of the socket once it lets go of the lock: the
        // connection's thread then holds the last reference and frees the socket itself.
        { std::lock_guard<std::mutex> handed(m_handOver); }
        // The dispatcher takes ownership of the object and deletes it after its run.
        return new WatchedConnection(socket, m_params, m_factory, m_watchdog);
    }

private:
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_factory;
    IdleWatchdog& m_watchdog;
    std::mutex& m_handOver;
};

}  // namespace

// The server holds the one lasting strong reference and posted tasks hold weak ones. A task that
// runs after the destructor has dropped it gets null from lock() and does nothing. This works
// without a further lock because the tasks and the destructor share the owner's thread.
struct FileServer::Life {
    FileServer* server;
};

// One started server: its threads, its watchdog and its listening socket. Its accepting thread sleeps
// in poll() without a clock until a connection comes or the server stops (an idle client wakes for
// nothing), and hands connections to Poco's dispatcher, which serves them on the pool.
struct FileServer::Instance {
    // Each instance has a pool of its own, so Busy() and joinAll() concern just its own
    // connections and not those of a newer server.
    explicit Instance(std::chrono::milliseconds idle) : watchdog(idle), pool("FileServer", 1, kMaxThreads) {}
    ~Instance() {
        Abort();
        // Closed after Abort() has joined the accepting thread, which polls this descriptor;
        // closed earlier, its number could be reused under poll().
        if (stopFd >= 0) ::close(stopFd);
    }

    // `factory` must be set before this call, because Abort() uses it as soon as a dispatcher
    // exists. The accepting thread comes last: Accept() reads the descriptor, the listener and the
    // dispatcher without a lock. If eventfd fails, the dispatcher is still null and Abort() has
    // nothing to undo.
    void Start(const Poco::Net::ServerSocket& socket, Poco::Net::TCPServerConnectionFactory::Ptr connections,
               Poco::Net::HTTPServerParams::Ptr params) {
        // The counter starts at 0, so poll() does not see the descriptor as readable until Stop()
        // adds 1. Nobody reads it back, so the signal stays up.
        stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd < 0) throw Poco::SystemException("eventfd", errno);
        // Poco sockets are counted handles: this one shares the listening socket that Reboot()
        // bound, whose port is already in the base URLs.
        listener = socket;
        dispatcher = new Poco::Net::TCPServerDispatcher(connections, pool, params);
        accepting = StartThread([this] { Accept(); });
    }
    // Takes no more connections (the port is closed); those open go on.
    void Stop() {
        // Makes a second call harmless: Retire() stops an instance, and Abort() calls this again
        // when it is destroyed. After join() the thread is no longer joinable.
        if (!accepting.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(stopFd, &one, sizeof one);
        // Joined before the next two steps, so that no enqueue() runs against a stopped dispatcher
        // and nobody polls the listener while it is closed.
        accepting.join();
        dispatcher->stop();
        listener.close();
    }
    // Cuts every connection and waits until the threads are done.
    void Abort() {
        // Null means that the instance was not started, or that it was aborted before.
        if (!dispatcher) return;
        Stop();
        // The order matters: after Stop() no connection is added, the notice makes the running
        // ones end, and joinAll() then waits for their threads before the dispatcher they run in
        // is released. Without the notice the join would last as long as the slowest fetch.
        factory->NotifyStopped(this, true);
        pool.joinAll();
        dispatcher->release();
        dispatcher = nullptr;
    }
    // On a stopped instance a thread goes back to the pool once its connection has ended, so false
    // means that nothing is being served any more.
    bool Busy() const { return pool.used() > 0; }

    void Accept() {
        pollfd fds[2] = {{listener.impl()->sockfd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                // A signal merely interrupted the wait; the descriptors are as they were.
                if (errno == EINTR) continue;
                KLOG_ERROR(kFileServerTag, u"local server stops accepting: poll failed, errno = %d", errno);
                return;
            }
            // Looked at before the listener, so a connection that arrives together with the stop
            // is not accepted.
            if (fds[1].revents) return;
            // poll() reports these conditions without being asked and would do so again at once,
            // so going on would spin.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                KLOG_ERROR(kFileServerTag, u"local server stops accepting: its socket failed");
                return;
            }
            if (!(fds[0].revents & POLLIN)) continue;
            try {
                // Our copy of the socket goes before the connection's thread may use it (that thread waits
                // for the lock): else the socket's last reference could drop here, its free unordered with
                // that thread's use of it (the count is Poco's, out of sight of the race detector).
                std::lock_guard<std::mutex> handing(handOver);
                Poco::Net::StreamSocket connection = listener.acceptConnection();
                // Small writes, such as an answer's head, go out without waiting for an
                // acknowledgement of earlier data.
                connection.setNoDelay(true);
                dispatcher->enqueue(connection);  // refused (closed) beyond the queue's bound
            } catch (const Poco::Exception& e) {
                // The failure ends this turn of the loop alone; the thread goes back to poll() for
                // the next connection.
                KLOG_WARN(kFileServerTag, u"accept failure: code = %d, text = %s", e.code(),
                          StringHelper::Utf8ToWide(e.displayText()));
            }
        }
    }

    // Declared before the pool and so destroyed after it, like the lock below: connections on the
    // pool's threads hold references to both.
    IdleWatchdog watchdog;
    std::mutex handOver;  // held while the accepting thread hands a connection over
    mutable Poco::ThreadPool pool;
    Poco::Net::ServerSocket listener;
    FileRequestHandlerFactory* factory = nullptr;  // owned by `handlers`
    // The connections share this counted pointer. As long as this member holds its share, the raw
    // `factory` stays valid.
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers;
    Poco::Net::TCPServerDispatcher* dispatcher = nullptr;  // counted by Poco: released in Abort
    int stopFd = -1;
    std::thread accepting;
};

// Reports are posted to the thread that constructs the server, or to LogicalThread::UI when there
// is no dispatcher or it knows no id (0) for the current thread. Construction opens no port: that
// takes a Connected signal followed by a first use, or a direct Reboot().
FileServer::FileServer(ITrdDispatch* dispatcher, IFileProto* proto, IVizClient* session, Options options)
    : m_dispatcher(dispatcher),
      m_proto(proto),
      m_session(session),
      m_options(std::move(options)),
      m_ownerThread(dispatcher && dispatcher->GetCurrentTrdId() ? dispatcher->GetCurrentTrdId() : LogicalThread::UI),
      m_life(std::make_shared<Life>(Life{this})) {
    if (m_session) {
        m_session->Connected.Connect(this, &FileServer::OnConnected);
        m_session->Disconnected.Connect(this, &FileServer::OnDisconnected);
    }
}

FileServer::FileServer(ITrdDispatch* dispatcher, IFileProto* proto, IVizClient* session)
    : FileServer(dispatcher, proto, session, Options()) {}

FileServer::~FileServer() {
    if (m_session) {
        m_session->Connected.Disconnect(this, &FileServer::OnConnected);
        m_session->Disconnected.Disconnect(this, &FileServer::OnDisconnected);
    }
    {
        // The lock is released before the instances go: their threads take it in OnHandleFinished,
        // and joining them while holding it would wait for ever.
        std::lock_guard<std::mutex> lock(m_servingLock);
        for (auto& [id, control] : m_serving) {
            // The flag comes before the break, so a fetch woken by its cut connection can already
            // see that it was cancelled.
            control->cancelled = true;
            control->breaker.Break();
        }
    }
    // Destroying an instance aborts it and joins its threads, so after the next line no server
    // thread is left to use the members.
    m_current.reset();
    m_retired.clear();
    // Reports posted by those threads may still be queued and are dropped from here on. This has
    // to follow the joins, because server threads read m_life when they post.
    m_life.reset();
    for (auto& [id, waiter] : m_waiters) delete waiter.context;
}

std::vector<CString> FileServer::MakeBaseUrls(const std::vector<Poco::Net::IPAddress>& addresses, unsigned port) {
    std::vector<CString> urls;
    for (const Poco::Net::IPAddress& address : addresses) {
        // An IPv6 address would need brackets inside a URL.
        if (address.family() != Poco::Net::IPAddress::IPv4) continue;
        const std::string text = address.toString();
        if (text.empty()) continue;
        urls.push_back(FormatW(u"http://%s:%u/", StringHelper::Utf8ToWide(text), port));
    }
    return urls;
}

// Sorts the usable addresses into two lists. A table with a loopback address, a link-local one and
// the same network address twice gives that network address once; without the network address it
// gives the loopback one.
std::vector<Poco::Net::IPAddress> FileServer::OfferedAddresses(const std::vector<InterfaceAddress>& table) {
    std::vector<Poco::Net::IPAddress> offered, loopback;
    auto add = [](std::vector<Poco::Net::IPAddress>& list, const Poco::Net::IPAddress& address) {
        if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
    };
    for (const InterfaceAddress& entry : table) {
        Poco::Net::IPAddress address;
        if (!entry.up || !Poco::Net::IPAddress::tryParse(entry.address, address)) continue;
        if (address.family() != Poco::Net::IPAddress::IPv4 || address.isWildcard() || address.isMulticast() ||
            address.isBroadcast())
            continue;
        // Either sign is enough: the interface's flag, or an address from the loopback range on
        // some other interface.
        if (entry.loopback || address.isLoopback()) {
            add(loopback, address);
        } else if (!address.isLinkLocal()) {
            add(offered, address);
        }
    }
    // Both lists can be empty. The server then still listens but has no URL to offer.
    return offered.empty() ? loopback : offered;
}

std::vector<FileServer::InterfaceAddress> FileServer::LocalInterfaceAddresses() {
    std::vector<InterfaceAddress> table;
    // Interfaces that are down are listed too (the second argument): OfferedAddresses does the
    // choosing, on a plain table. An interface with several addresses gives one row for each.
    for (const Poco::Net::NetworkInterface& nic : Poco::Net::NetworkInterface::list(true, false))
        for (const Poco::Net::NetworkInterface::AddressTuple& entry : nic.addressList())
            table.push_back({entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>().toString(), nic.isUp(), nic.isLoopback()});
    return table;
}

// ---- the session

void FileServer::OnConnected(const CString&) {
    // Stop() clears m_startAsked, so the flag is set after it. The old URLs go as well, because
    // they name a port that is now closed.
    Stop();
    m_baseUrls.clear();
    m_startAsked = true;
}

void FileServer::OnDisconnected(int) { Stop(); }

// Closes the port at once but keeps the instance, since destroying it would cut the fetches it
// still serves. Reap() drops it later.
void FileServer::Retire() {
    if (!m_current) return;
    m_current->Stop();
    m_retired.push_back(std::move(m_current));
}

// Runs at each Stop() and Reboot(). An instance that is still serving stays for the next call or
// for the destructor; an idle one has no fetch to cut, so its destruction is short.
void FileServer::Reap() {
    std::erase_if(m_retired, [](const std::unique_ptr<Instance>& instance) { return !instance->Busy(); });
}

void FileServer::Reboot() {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the file server is driven from one thread");
    // Cleared before the attempt, so that after a failure BaseUrls() and IsRunning() do not try
    // again at each call.
    m_startAsked = false;
    Retire();
    Reap();
    m_baseUrls.clear();
    try {
        const std::string listen =
            m_options.listenAddress.empty() ? TransferSettings::ListenAddress() : m_options.listenAddress;
        const bool everyAddress = listen.empty();
        // The family alone gives the IPv4 wildcard address. Text that is no address throws here
        // and ends in the catch below, with the server stopped.
        const Poco::Net::IPAddress host =
            everyAddress ? Poco::Net::IPAddress(Poco::Net::IPAddress::IPv4) : Poco::Net::IPAddress(listen);
        // Port 0 lets the system choose a free port, which the next line reads back.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress(host, 0), kBacklog);
        const unsigned port = socket.address().port();
        // The wildcard is no address a peer can connect to, so the interfaces' addresses stand in
        // for it. A configured address is offered as it is, even a loopback one, though an IPv6
        // one yields no URL.
        std::vector<CString> urls =
            MakeBaseUrls(everyAddress ? OfferedAddresses(LocalInterfaceAddresses()) : std::vector<Poco::Net::IPAddress>{host},
                         port);

        const int idleSeconds = TransferSettings::IdleTimeoutSeconds();
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        // The same limit as the pool's own, from which the dispatcher takes its threads.
        params->setMaxThreads(kMaxThreads);
        params->setMaxQueued(kMaxQueued);
        params->setTimeout(Poco::Timespan(idleSeconds, 0));
        params->setKeepAlive(true);
        // A kept-alive connection occupies a pool thread while it waits for its next request, so
        // that wait is capped: an idle time-out of 30 seconds gives 5 here, one of 3 gives 3.
        params->setKeepAliveTimeout(Poco::Timespan(std::min(idleSeconds, kKeepAliveSeconds), 0));

        auto instance = std::make_unique<Instance>(std::chrono::seconds(idleSeconds));
        // Kept as a raw pointer too, because the counted one below has the base class's type and
        // Abort() needs NotifyStopped().
        instance->factory =
            new FileRequestHandlerFactory(FileRequestHandlerFactory::CreateFn(this, &FileServer::CreateRequestHandler));
        instance->handlers = Poco::Net::HTTPRequestHandlerFactory::Ptr(instance->factory);
        instance->Start(socket,
                        Poco::Net::TCPServerConnectionFactory::Ptr(
                            new WatchedConnectionFactory(params, instance->handlers, instance->watchdog, instance->handOver)),
                        params);
        // Becomes current, together with its URLs, once it has fully started. When a step above
        // throws, both stay empty and the local pointer takes down what was built.
        m_current = std::move(instance);
        m_baseUrls = std::move(urls);
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kFileServerTag, u"reboot server failure: code = %d, text = %s", e.code(),
                   StringHelper::Utf8ToWide(e.displayText()));
    }
}

void FileServer::Stop() {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the file server is driven from one thread");
    m_startAsked = false;
    Retire();
    Reap();
}

// ---- published files, waiters

void FileServer::AddFile(const ServedFile& file, UrlsCallback completion, AsyContext* context) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the file server is driven from one thread");
    {
        // The path is stored before a URL leaves this method, so a peer can fetch at once. The
        // lock ends with the block: the completion may call AddFile or DelFile, which take it
        // again.
        std::lock_guard<std::mutex> lock(m_publishedLock);
        m_published[file.id] = file.localPath;
    }
    ServedFileUrls result;
    result.code = 0;
    for (const CString& base : BaseUrls()) result.urls.push_back(base + m_options.idMark + file.id);
    CompleteRequest(completion, context, &result);
}

void FileServer::DelFile(const CString& id, CodeCallback completion) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the file server is driven from one thread");
    {
        std::lock_guard<std::mutex> lock(m_publishedLock);
        m_published.erase(id);
    }
    // An id that was not published gives 0 as well.
    int code = 0;
    CompleteRequest(completion, nullptr, &code);
}

void FileServer::WaitResult(const CString& id, ResultCallback completion, AsyContext* context) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the file server is driven from one thread");
    auto it = m_waiters.find(id);
    if (it != m_waiters.end()) {
        // Copied and erased before the call, because the old completion may itself change
        // m_waiters and leave `it` dangling.
        const Waiter replaced = it->second;
        m_waiters.erase(it);
        ServeResult superseded = Failed(FileRequestHandler::kReasonOther);
        CompleteRequest(replaced.completion, replaced.context, &superseded);
    }
    m_waiters[id] = Waiter{completion, context};
}

void FileServer::Cancel(const CString& id, CodeCallback completion, AsyContext* context) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the file server is driven from one thread");
    bool serving = false;
    {
        std::lock_guard<std::mutex> lock(m_servingLock);
        // Several peers can be fetching the same id, each with its own entry.
        auto [first, last] = m_serving.equal_range(id);
        for (auto it = first; it != last; ++it) {
            it->second->cancelled = true;
            it->second->breaker.Break();
            serving = true;
        }
    }
    int code = 0;
    // While a fetch runs, its waiter is not called here: the fetch's own end brings the result
    // through OnHandleResult, so the waiter is not called twice.
    if (!serving) {
        if (m_waiters.count(id)) {
            // This result names no fetch, so DeliverResult emits no FetchEnded for it.
            DeliverResult(id, Failed(FileRequestHandler::kReasonCancelled));
        } else {
            code = -1;
        }
    }
    CompleteRequest(completion, context, &code);
}

void FileServer::PingHttpServer(const CString& peer, IFileProto::ReplyFn completion, AsyContext* context) {
    KX_DCHECK(m_thread.CalledOnValidThread(), "the file server is driven from one thread");
    if (!m_proto) {
        FileIdListResult failed;
        CompleteRequest(completion, context, &failed);
        return;
    }
    PingRequest request;
    request.peer = peer;
    // The base URL ends in "/", so the request's path becomes the "/ping" that
    // CreateRequestHandler looks for.
    for (const CString& base : BaseUrls()) request.urls.push_back(base + u"ping");
    m_proto->PingHttpServer(request, completion, context);
}

void FileServer::DeliverResult(const CString& id, const ServeResult& result) {
    if (!result.fetch.IsEmpty()) FetchEnded.Emit(&id, &result);
    auto it = m_waiters.find(id);
    if (it == m_waiters.end()) return;  // nobody waits: dropped
    // Taken out of the map before the call, so the completion can register a new waiter for the
    // same id.
    const Waiter waiter = it->second;
    m_waiters.erase(it);
    ServeResult copy = result;
    CompleteRequest(waiter.completion, waiter.context, &copy);
}

// ---- server threads

Poco::Net::HTTPRequestHandler* FileServer::CreateRequestHandler(const Poco::Net::HTTPServerRequest& request) {
    IdleWatchdog::Touch();  // a whole request head came in
    std::string path;
    try {
        path = Poco::URI(request.getURI()).getPath();
    } catch (const Poco::Exception&) {
        // For a null handler Poco answers the request itself, with 501.
        return nullptr;
    }
    // getPath() has decoded the percent signs, so "%00" is a real zero byte by now. c_str() would
    // end the text there, and "abc%00x" would pass for the id "abc".
    if (path.find('\0') != std::string::npos) return nullptr;
    const CString target = StringHelper::Utf8ToCString(path.c_str());
    // Tested before the id mark, and found anywhere in the path: a path that holds both is
    // answered as a probe.
    if (target.Find(u"/ping") >= 0) return new PingRequestHandler;
    const CString& mark = m_options.idMark;
    const int at = target.Find(mark);
    // "/file_id=abc" has 12 characters, with the mark of 8 at position 1: 12 - 1 - 8 = 3, just
    // enough for the default minimum. "/file_id=ab" leaves 2 and is refused. The lower bound of 1
    // keeps out an empty id whatever the option says.
    if (at < 0 || target.GetLength() - at - mark.GetLength() < std::max(1, m_options.minIdLength)) return nullptr;
    const CString id = target.Mid(at + mark.GetLength());
    CString localPath;
    {
        std::lock_guard<std::mutex> lock(m_publishedLock);
        auto it = m_published.find(id);
        if (it == m_published.end()) return nullptr;
        // The handler works with this copy, so a later DelFile or a new path for the id does not
        // touch a fetch already begun.
        localPath = it->second;
    }
    auto control = std::make_shared<FetchControl>();
    // Names this one fetch, as the id alone does not tell apart several fetches of the same file.
    control->fetch = Utility::NewGuidString();
    {
        std::lock_guard<std::mutex> lock(m_servingLock);
        // Entered before the handler exists, so a Cancel() from here on finds the fetch. The entry
        // shares the control with the handler and goes in OnHandleFinished.
        m_serving.emplace(id, control);
    }
    ServerProgress began;
    began.id = id;
    began.fetch = control->fetch;
    // Posted before the handler is made, so it is queued ahead of whatever the fetch reports.
    DispatchTask(m_dispatcher, m_ownerThread, std::make_unique<ServerProgress>(began),
                 [life = std::weak_ptr<Life>(m_life)](ServerProgress& p) {
                     if (auto alive = life.lock()) alive->server->FetchBegan.Emit(&p);
                 });
    return new FileRequestHandler(id, localPath, control, FileRequestHandler::ProgressFn(this, &FileServer::OnHandleProgress),
                                  FileRequestHandler::ResultFn(this, &FileServer::OnHandleResult),
                                  FileRequestHandler::FinishedFn(this, &FileServer::OnHandleFinished));
}

void FileServer::OnHandleFinished(const CString& id, const FetchControl* control) {
    std::lock_guard<std::mutex> lock(m_servingLock);
    auto [first, last] = m_serving.equal_range(id);
    for (auto it = first; it != last; ++it) {
        // Compared by the control's address: the id may have other entries, whose fetches are
        // still running and must stay cancellable.
        if (it->second.get() == control) {
            m_serving.erase(it);
            return;
        }
    }
}

void FileServer::OnHandleProgress(const ServerProgress& progress) {
    // The task gets its own copy, because the handler's reference need not last until the owner's
    // thread takes its turn.
    DispatchTask(m_dispatcher, m_ownerThread, std::make_unique<ServerProgress>(progress),
                 [life = std::weak_ptr<Life>(m_life)](ServerProgress& p) {
                     if (auto alive = life.lock()) alive->server->Progress.Emit(&p);
                 });
}

void FileServer::OnHandleResult(const CString& id, const ServeResult& result) {
    struct HandleResultContext {
        CString id;
        ServeResult result;
    };
    // The id and the result are copied for the same reason, and travel together to DeliverResult,
    // which touches m_waiters on the owner's thread alone.
    DispatchTask(m_dispatcher, m_ownerThread, std::make_unique<HandleResultContext>(HandleResultContext{id, result}),
                 [life = std::weak_ptr<Life>(m_life)](HandleResultContext& c) {
                     if (auto alive = life.lock()) alive->server->DeliverResult(c.id, c.result);
                 });
}
