#pragma once
// The Poco HTTP(S) servers of the test company server start the same way: on 127.0.0.1, TLS with the
// test certificate (or plain HTTP when certificate and key are both empty), keep-alive on.
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>

#include <memory>
#include <string>

namespace kxtest {

// Makes one Handler(owner) for every request.
template <class Handler, class Owner>
class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit HandlerFactory(Owner& owner) : m_owner(owner) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(m_owner);
    }

private:
    Owner& m_owner;
};

// A started server that serves with `factory` (taken over) on `port` (0: a free one); its port in
// *boundPort. Null, with the reason in *error, when the socket or the TLS context cannot be made.
std::unique_ptr<Poco::Net::HTTPServer> StartPocoServer(Poco::Net::HTTPRequestHandlerFactory* factory,
                                                       const std::string& certFile, const std::string& keyFile,
                                                       int port, int maxThreads, int* boundPort, std::string* error);

}  // namespace kxtest
