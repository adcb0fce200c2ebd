#include "tests/server/PocoServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

namespace kxtest {

struct PocoServer::Counts {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int started = 0;
    int ended = 0;
};

namespace {

// An HTTP connection that counts itself ended once its server thread is done with it.
class CountedConnection : public Poco::Net::HTTPServerConnection {
public:
    CountedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                      Poco::Net::HTTPRequestHandlerFactory::Ptr factory, std::shared_ptr<PocoServer::Counts> counts)
        : HTTPServerConnection(socket, params, factory), m_counts(std::move(counts)) {
        std::lock_guard<std::mutex> lock(m_counts->mutex);
        ++m_counts->started;
    }
    ~CountedConnection() override {
        {
            std::lock_guard<std::mutex> lock(m_counts->mutex);
            ++m_counts->ended;
        }
        m_counts->changed.notify_all();
    }

private:
    std::shared_ptr<PocoServer::Counts> m_counts;
};

class CountedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    CountedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                             std::shared_ptr<PocoServer::Counts> counts)
        : m_params(params), m_factory(factory), m_counts(std::move(counts)) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
        return new CountedConnection(socket, m_params, m_factory, m_counts);
    }

private:
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_factory;
    std::shared_ptr<PocoServer::Counts> m_counts;
};

}  // namespace

std::unique_ptr<PocoServer> PocoServer::Start(StoppableFactory* factory,
                                              const std::string& certFile, const std::string& keyFile, int port,
                                              int maxThreads, int* boundPort, std::string* error, bool accepting) {
    std::unique_ptr<PocoServer> server(new PocoServer);
    server->m_factory = Poco::Net::HTTPRequestHandlerFactory::Ptr(factory);
    server->m_stoppable = factory;
    server->m_counts = std::make_shared<Counts>();
    try {
        Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(port));
        server->m_params = new Poco::Net::HTTPServerParams;
        server->m_params->setMaxThreads(maxThreads);
        server->m_params->setKeepAlive(true);
        if (!certFile.empty()) {
            Poco::Net::Context::Ptr context =
                new Poco::Net::Context(Poco::Net::Context::SERVER_USE, keyFile, certFile, "",
                                       Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
            server->m_bound = std::make_unique<Poco::Net::SecureServerSocket>(context);
        } else {
            server->m_bound = std::make_unique<Poco::Net::ServerSocket>();
        }
        // bound without listening: a client's connection is refused, not left waiting in the backlog
        // A port of the system's choice is this server's alone until it listens: sharing addresses would let
        // the system hand the same port to another server bound beside it, which then failed to listen. A
        // given port (a service restarted on its own) is taken again at once.
        server->m_bound->bind(address, port != 0);
        *boundPort = server->m_bound->address().port();
    } catch (const Poco::Exception& e) {
        if (error) *error = e.displayText();
        return nullptr;
    }
    if (accepting && !server->Accept(error)) return nullptr;
    return server;
}

bool PocoServer::Accept(std::string* error) {
    if (!m_bound) return true;
    try {
        // shared once listening, as a socket bound and listening in one go is: its closed connections
        // waiting out their time do not keep a restart off the port
        m_bound->setReuseAddress(true);
        m_bound->listen(64);
        m_server = std::make_unique<Poco::Net::TCPServer>(new CountedConnectionFactory(m_params, m_factory, m_counts),
                                                          *m_bound, m_params);
        m_server->start();
        m_bound.reset();
        return true;
    } catch (const Poco::Exception& e) {
        if (error) *error = e.displayText();
        return false;
    }
}

PocoServer::~PocoServer() { StopAll(); }

void PocoServer::StopAll() {
    m_bound.reset();
    if (!m_server) return;
    // Poco's acceptor looks for a connection every 250 ms and sees the stop between looks: the listening
    // socket shut down wakes it at once (each server's stop took up to 250 ms, three in every test's end).
    ::shutdown(m_server->socket().impl()->sockfd(), SHUT_RDWR);
    m_server->stop();
    m_stoppable->EndConnections();  // as Poco's HTTPServer::stopAll(true)
    // Poco's stop does not wait for the threads still serving; their handlers use the service that
    // owns this server, so it must not go before they end (their sockets were just broken).
    {
        std::unique_lock<std::mutex> lock(m_counts->mutex);
        m_counts->changed.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return m_counts->ended == m_counts->started; });
    }
    m_server.reset();
}

int PocoServer::Connections() const {
    std::lock_guard<std::mutex> lock(m_counts->mutex);
    return m_counts->started;
}

bool PocoServer::WaitForConnectionsEnded(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_counts->mutex);
    return m_counts->changed.wait_for(lock, timeout, [&] {
        return m_counts->started >= count && m_counts->ended == m_counts->started;
    });
}

}  // namespace kxtest
