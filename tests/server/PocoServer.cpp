#include "tests/server/PocoServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>

namespace kxtest {

std::unique_ptr<Poco::Net::HTTPServer> StartPocoServer(Poco::Net::HTTPRequestHandlerFactory* factory,
                                                       const std::string& certFile, const std::string& keyFile,
                                                       int port, int maxThreads, int* boundPort, std::string* error) {
    Poco::Net::HTTPRequestHandlerFactory::Ptr owned(factory);
    try {
        Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(port));
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(maxThreads);
        params->setKeepAlive(true);
        std::unique_ptr<Poco::Net::HTTPServer> server;
        if (!certFile.empty()) {
            Poco::Net::Context::Ptr context =
                new Poco::Net::Context(Poco::Net::Context::SERVER_USE, keyFile, certFile, "",
                                       Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
            Poco::Net::SecureServerSocket socket(address, 64, context);
            *boundPort = socket.address().port();
            server = std::make_unique<Poco::Net::HTTPServer>(owned, socket, params);
        } else {
            Poco::Net::ServerSocket socket(address, 64);
            *boundPort = socket.address().port();
            server = std::make_unique<Poco::Net::HTTPServer>(owned, socket, params);
        }
        server->start();
        return server;
    } catch (const Poco::Exception& e) {
        if (error) *error = e.displayText();
        return nullptr;
    }
}

}  // namespace kxtest
