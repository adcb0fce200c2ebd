#pragma once
// The Poco HTTP(S) servers of the test company server start the same way: on 127.0.0.1, TLS with the
// test certificate (or plain HTTP when certificate and key are both empty), keep-alive on. Each counts
// its connections, so that a test can wait until every connection a client made has been served to its
// end, and so know that a request that has not come never will.
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>

#include <chrono>
#include <memory>
#include <string>

namespace Poco::Net {
class ServerSocket;
class TCPServer;
}

namespace kxtest {

// A handler factory that can tell the connections it serves to end (as Poco's HTTPServer does).
class StoppableFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    void EndConnections() {
        const bool abortCurrent = true;
        serverStopped(this, abortCurrent);
    }
};

// Makes one Handler(owner) for every request.
template <class Handler, class Owner>
class HandlerFactory : public StoppableFactory {
public:
    explicit HandlerFactory(Owner& owner) : m_owner(owner) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(m_owner);
    }

private:
    Owner& m_owner;
};

class PocoServer {
public:
    struct Counts;

    // A started server that serves with `factory` (taken over) on `port` (0: a free one); its port in
    // *boundPort. Null, with the reason in *error, when the socket or the TLS context cannot be made.
    // Unless `accepting`, the port is only bound, and connections to it are refused until Accept.
    static std::unique_ptr<PocoServer> Start(StoppableFactory* factory, const std::string& certFile,
                                             const std::string& keyFile, int port, int maxThreads, int* boundPort,
                                             std::string* error, bool accepting = true);
    ~PocoServer();
    PocoServer(const PocoServer&) = delete;
    PocoServer& operator=(const PocoServer&) = delete;

    // A server started bound only begins to listen and serve; false, with the reason in *error, when
    // the socket cannot listen. Nothing to do for a server that accepts already.
    bool Accept(std::string* error = nullptr);
    // Stops accepting, breaks the connections under way and waits until their handlers are done.
    void StopAll();
    // Connections taken up by a server thread so far.
    int Connections() const;
    // True once at least `count` connections were taken up and none is open any more, within `timeout`.
    bool WaitForConnectionsEnded(int count, std::chrono::milliseconds timeout) const;

private:
    PocoServer() = default;

    Poco::Net::HTTPRequestHandlerFactory::Ptr m_factory;
    StoppableFactory* m_stoppable = nullptr;  // the same
    std::shared_ptr<Counts> m_counts;  // shared with the connections, which may outlive the server
    std::unique_ptr<Poco::Net::TCPServer> m_server;
    std::unique_ptr<Poco::Net::ServerSocket> m_bound;  // until Accept
    Poco::Net::HTTPServerParams::Ptr m_params;
};

}  // namespace kxtest
