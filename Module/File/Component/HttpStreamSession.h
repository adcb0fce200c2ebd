#pragma once
// One HTTP(S) connection to a file service for a transfer engine, with the body moved straight between
// the engine's blocks and the connection: the library's own body streams go through 4 KiB buffers, a
// system call each. TLS peers are checked against the trust setting (base/TlsTrust.h). Used by one
// thread at a time.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/URI.h>

#include <cstddef>
#include <memory>

class HttpStreamSession {
public:
    virtual ~HttpStreamSession() = default;

    // A session to the URI's host and port, over TLS when its scheme is "https" (any letter case),
    // whose reads and writes each wait at most `idleSeconds`. Throws the library's exceptions; an
    // address that is neither http nor https is refused with Poco::InvalidArgumentException.
    static std::unique_ptr<HttpStreamSession> Make(const Poco::URI& uri, int idleSeconds);

    virtual Poco::Net::HTTPClientSession& Http() = 0;
    // Up to `count` bytes of the answer's body (what the head's reading left buffered first); 0 at the
    // end of the connection. Throws the library's exceptions, a time-out among them.
    virtual int Read(char* buffer, std::size_t count) = 0;
    // The whole block, or the library's exception.
    virtual void WriteAll(const char* buffer, std::size_t count) = 0;
};
