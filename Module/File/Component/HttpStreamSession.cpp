#include "Module/File/Component/HttpStreamSession.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>
#include <openssl/ssl.h>

#include "common/Utility/HttpHelper.h"

namespace {

constexpr std::size_t kTlsReadBuffer = 64 * 1024;

template <class Base>
class SessionOf final : public Base, public HttpStreamSession {
public:
    using Base::Base;
    Poco::Net::HTTPClientSession& Http() override { return *this; }
    // A write that fails fails the transfer: the library would otherwise open a new connection on a kept
    // one and go on there, out of reach of the connection breaker that a cancel uses.
    int write(const char* buffer, std::streamsize length) override {
        return Poco::Net::HTTPSession::write(buffer, length);
    }
    int Read(char* buffer, std::size_t count) override {
        return this->read(buffer, static_cast<std::streamsize>(count));
    }
    void WriteAll(const char* buffer, std::size_t count) override {
        while (count > 0) {
            const int n = this->write(buffer, static_cast<std::streamsize>(count));
            if (n <= 0) throw Poco::IOException("the connection took no more bytes");
            buffer += n;
            count -= static_cast<std::size_t>(n);
        }
    }
};

}  // namespace

bool HttpStreamSession::IsHttp(const Poco::URI& uri) {
    return Poco::icompare(uri.getScheme(), "http") == 0 || Poco::icompare(uri.getScheme(), "https") == 0;
}

std::unique_ptr<HttpStreamSession> HttpStreamSession::Make(const Poco::URI& uri, int idleSeconds) {
    const bool secure = Poco::icompare(uri.getScheme(), "https") == 0;
    if (!IsHttp(uri))
        throw Poco::InvalidArgumentException("not an http or https address", uri.getScheme());
    std::unique_ptr<HttpStreamSession> session;
    if (secure) {
        // TLS reads take what the connection holds, several records a system call, not a record's head
        // and then its body in two.
        const Poco::Net::Context::Ptr context = HttpHelper::MakeTlsContext(uri.toString());
        SSL_CTX_set_read_ahead(context->sslContext(), 1);
        SSL_CTX_set_default_read_buffer_len(context->sslContext(), kTlsReadBuffer);
        session = std::make_unique<SessionOf<Poco::Net::HTTPSClientSession>>(uri.getHost(), uri.getPort(), context);
    } else {
        session = std::make_unique<SessionOf<Poco::Net::HTTPClientSession>>(uri.getHost(), uri.getPort());
    }
    session->Http().setTimeout(Poco::Timespan(idleSeconds, 0));
    return session;
}
