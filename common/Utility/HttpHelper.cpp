#include "common/Utility/HttpHelper.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/InputLimits.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "base/UrlHelper.h"
#include "platform/win32/Thread.h"

namespace HttpHelper {
namespace {

constexpr const char* kHttpHelperTag = "HttpHelper";
constexpr const char* kCiphers = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
constexpr int kMaxAttempts = 4;  // the request and up to three redirects

using Poco::Net::Context;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

std::u16string Wide(const std::string& utf8) { return StringHelper::Utf8ToWide(utf8.c_str()); }

// Poco asks a handler what to do with a certificate that failed verification, and without one it asks
// on the console. Ours refuses.
void RefuseInvalidCertificates() {
    static std::once_flag once;
    std::call_once(once, [] {
        Poco::Net::SSLManager::InvalidCertificateHandlerPtr handler = new Poco::Net::RejectCertificateHandler(false);
        Poco::Net::SSLManager::instance().initializeClient(nullptr, handler, nullptr);
    });
}

// A TLS context made for one call, from the trust setting.
Context::Ptr MakeContext(bool requireTls12, const std::string& url) {
    RefuseInvalidCertificates();
    TlsTrust trust = GetTlsTrust();
    Context::Params params;
    params.verificationMode = trust.verify ? Context::VERIFY_STRICT : Context::VERIFY_NONE;
    params.verificationDepth = 9;
    params.loadDefaultCAs = false;
    params.caLocation = trust.verify ? trust.caFile : std::string();
    params.cipherList = kCiphers;
    if (!trust.verify) {
        KLOG_WARN(kHttpHelperTag, u"TLS certificate verification is switched off for %s", Wide(LoggableUrl(url)));
    }
    Context::Ptr context = new Context(Context::TLS_CLIENT_USE, params);
    if (requireTls12) context->requireMinimumProtocol(Context::PROTO_TLSV1_2);
    return context;
}

bool IsRedirect(HTTPResponse::HTTPStatus s) {
    return s == HTTPResponse::HTTP_MOVED_PERMANENTLY || s == HTTPResponse::HTTP_FOUND || s == HTTPResponse::HTTP_SEE_OTHER;
}
bool IsSuccess(HTTPResponse::HTTPStatus s) { return s >= 200 && s <= 299; }

// The next URL of a redirect, or empty when it may not be followed: a POST body goes again only to the
// same host over the same scheme. A relative Location is taken relative to the current URL. A missing
// Location throws the library's not-found exception, as any other failure of the exchange.
std::string FollowableLocation(const Poco::URI& current, const HTTPResponse& response) {
    const std::string& location = response.get("Location");
    Poco::URI next(current, location);
    if (Poco::icompare(next.getScheme(), current.getScheme()) != 0 ||
        Poco::icompare(next.getHost(), current.getHost()) != 0) {
        KLOG_ERROR(kHttpHelperTag, u"Redirect not followed: %s to %s", Wide(LoggableUrl(current.toString())),
                   Wide(LoggableUrl(next.toString())));
        return std::string();
    }
    return next.toString();
}

// The deadline of one call. Once it has passed, a watcher thread shuts the receiving side of the call's
// connections, so that whatever waits on them (the TLS handshake, a server sending one byte at a time,
// an endless body) returns at once and the call fails. Sending stays open: a write after the cut does not
// raise SIGPIPE. The watcher keeps its own descriptor of each connection, so a connection closed
// meanwhile is never confused with another that got its number.
class CallDeadline {
public:
    explicit CallDeadline(int ms)
        : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)), m_thread(StartThread([this] { Watch(); })) {}
    ~CallDeadline() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
        for (int fd : m_fds) ::close(fd);
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    // Watches a connection from now on; called once it is connected, before anything goes over it.
    void Add(const Poco::Net::Socket& socket) {
        int fd = ::dup(socket.impl()->sockfd());
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_expired) ::shutdown(fd, SHUT_RD);
        m_fds.push_back(fd);
    }
    bool Expired() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_expired;
    }
    // What one wait of the call may last: `timeoutMs`, or the time left when that is less (at least 1 ms).
    Poco::Timespan Cap(int timeoutMs) const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        long long ms = std::clamp<long long>(left.count(), 1, std::max(timeoutMs, 1));
        return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms) * 1000);
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cv.wait_until(lock, m_end, [this] { return m_done; })) return;
        m_expired = true;
        for (int fd : m_fds) ::shutdown(fd, SHUT_RD);
    }

    const std::chrono::steady_clock::time_point m_end;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_expired = false;
    std::vector<int> m_fds;
    std::thread m_thread;  // last: it starts once the rest is ready
};

// Sessions whose connections the call's deadline watches.
class PlainSession : public Poco::Net::HTTPClientSession {
public:
    PlainSession(const Poco::URI& uri, CallDeadline& deadline)
        : HTTPClientSession(uri.getHost(), uri.getPort()), m_deadline(deadline) {}

protected:
    void connect(const Poco::Net::SocketAddress& address) override {
        HTTPClientSession::connect(address);
        m_deadline.Add(socket());
    }

private:
    CallDeadline& m_deadline;
};

class TlsSession : public Poco::Net::HTTPSClientSession {
public:
    TlsSession(Context::Ptr context, CallDeadline& deadline) : HTTPSClientSession(context), m_deadline(deadline) {}

protected:
    // The handshake waits until the connection is made, so that the deadline watches it too; then the
    // peer (chain and host name) is checked before a byte of the request goes out: with a lazy handshake
    // the library itself would send first and never check the name.
    void connect(const Poco::Net::SocketAddress& address) override {
        Poco::Net::SecureStreamSocket tls(socket());
        tls.setLazyHandshake(true);
        HTTPSClientSession::connect(address);
        m_deadline.Add(socket());
        if (tls.completeHandshake() != 1) throw Poco::Net::SSLException("the TLS handshake did not complete");
        tls.verifyPeerCertificate(getHost());
    }

private:
    CallDeadline& m_deadline;
};

// Poco's own time-out of a session whose caller gives none.
constexpr int kGetTimeoutMs = 60000;

// The body of an answer, at most `maxBytes` of it: an answer that announces more, or turns out longer,
// is refused as soon as that shows, without reading the rest. False (with the reason in `why`) also when
// the body broke off before its announced length.
bool ReadBody(std::istream& in, const HTTPResponse& response, std::size_t maxBytes, std::string& bytes,
              std::string& why) {
    const bool announced = response.hasContentLength();
    if (announced && static_cast<std::uint64_t>(response.getContentLength64()) > maxBytes) {
        why = "the answer announces " + std::to_string(response.getContentLength64()) + " bytes";
        return false;
    }
    bytes.clear();
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        if (bytes.size() + static_cast<std::size_t>(in.gcount()) > maxBytes) {
            why = "the answer is longer";
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad() || (announced && bytes.size() != static_cast<std::uint64_t>(response.getContentLength64()))) {
        why = "the answer broke off after " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    return true;
}

// Reads the body of an answer into `out` (converted from UTF-8); false, logged, when it breaks the
// limits or does not come whole.
bool TakeBody(std::istream& in, const HTTPResponse& response, const InputLimits& limits,
              const CallDeadline& deadline, const std::string& url, CString& out) {
    std::string bytes, why;
    if (!ReadBody(in, response, limits.httpMaxBodyBytes, bytes, why)) {
        if (!deadline.Expired()) {
            KLOG_ERROR(kHttpHelperTag, u"Answer refused (at most %lld bytes): %S. Url : %s",
                       static_cast<long long>(limits.httpMaxBodyBytes), why, Wide(LoggableUrl(url)));
        }
        return false;
    }
    if (deadline.Expired()) return false;  // what came may be cut short
    out = StringHelper::Utf8ToCString(bytes.c_str());
    return true;
}

// Ends a call: a call whose deadline passed has failed, whatever came before.
bool Finish(bool ok, const CallDeadline& deadline, const InputLimits& limits, const std::string& url) {
    if (!deadline.Expired()) return ok;
    KLOG_ERROR(kHttpHelperTag, u"No whole answer within %d ms. Url : %s", limits.httpDeadlineMs,
               Wide(LoggableUrl(url)));
    return false;
}

std::string PathAndQuery(const Poco::URI& uri) {
    std::string target = uri.getPathAndQuery();
    return target.empty() ? "/" : target;
}

}  // namespace

std::string LoggableUrl(const std::string& url) {
    std::size_t query = url.find('?');
    if (query == std::string::npos) return url;
    std::string out = url.substr(0, query + 1);
    std::size_t end = url.find('#', query);
    std::string rest = url.substr(query + 1, end == std::string::npos ? std::string::npos : end - query - 1);
    std::istringstream parts(rest);
    std::string part;
    bool first = true;
    while (std::getline(parts, part, '&')) {
        std::size_t eq = part.find('=');
        std::string key = part.substr(0, eq);
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        bool secret = lower.find("token") != std::string::npos || lower.find("password") != std::string::npos ||
                      lower.find("identify") != std::string::npos;
        out += (first ? "" : "&") + (secret && eq != std::string::npos ? key + "=***" : part);
        first = false;
    }
    if (end != std::string::npos) out += url.substr(end);
    return out;
}

CString LoggableUrl(const CString& url) {
    return StringHelper::Utf8ToCString(LoggableUrl(StringHelper::CStringToUtf8(url)).c_str());
}

Poco::Net::Context::Ptr MakeTlsContext(const std::string& url) { return MakeContext(false, url); }

namespace {

bool PostPlain(const CString& url, const CString& body, CString& out, HTTPResponse& response, int timeoutMs) {
    const std::string data = StringHelper::CStringToUtf8(body);
    const std::string first = StringHelper::CStringToUtf8(url);
    std::string current = first;
    const InputLimits limits = GetInputLimits();
    CallDeadline deadline(limits.httpDeadlineMs);
    bool ok = false;
    try {
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            Poco::URI uri(current);
            PlainSession session(uri, deadline);
            session.setTimeout(deadline.Cap(timeoutMs));
            HTTPRequest request(HTTPRequest::HTTP_POST, current, Poco::Net::HTTPMessage::HTTP_1_1);
            request.setContentLength(static_cast<std::streamsize>(data.size()));
            session.sendRequest(request) << data << std::flush;
            std::istream& in = session.receiveResponse(response);
            if (IsSuccess(response.getStatus())) {
                ok = TakeBody(in, response, limits, deadline, current, out);
                break;
            }
            if (!IsRedirect(response.getStatus())) break;
            session.reset();
            current = FollowableLocation(uri, response);
            if (current.empty()) break;
        }
    } catch (const Poco::Exception& e) {
        if (!deadline.Expired()) {
            KLOG_ERROR(kHttpHelperTag, u"Send Http Exception : %s \n Url : %s", Wide(e.displayText()),
                       Wide(LoggableUrl(first)));
        }
    }
    return Finish(ok, deadline, limits, first);
}

bool PostTls(const CString& url, const CString& body, CString& out, HTTPResponse& response, int timeoutMs,
             bool* answered) {
    if (answered) *answered = false;
    const std::string data = StringHelper::CStringToUtf8(body);
    const std::string first = StringHelper::CStringToUtf8(url);
    const InputLimits limits = GetInputLimits();
    CallDeadline deadline(limits.httpDeadlineMs);
    bool heard = false;
    bool ok = false;
    try {
        Poco::URI uri(first);
        TlsSession session(MakeContext(true, first), deadline);
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            session.setHost(uri.getHost());
            session.setPort(uri.getPort());
            session.setTimeout(deadline.Cap(timeoutMs));
            HTTPRequest request(HTTPRequest::HTTP_POST, PathAndQuery(uri), Poco::Net::HTTPMessage::HTTP_1_1);
            request.setContentLength(static_cast<std::streamsize>(data.size()));
            session.sendRequest(request) << data << std::flush;
            std::istream& in = session.receiveResponse(response);
            heard = true;
            if (IsSuccess(response.getStatus())) {
                ok = TakeBody(in, response, limits, deadline, uri.toString(), out);
                break;
            }
            if (!IsRedirect(response.getStatus())) break;
            session.reset();  // closed, so that host and port can be set again
            std::string next = FollowableLocation(uri, response);
            if (next.empty()) break;
            uri = Poco::URI(next);
        }
    } catch (const Poco::Exception& e) {
        if (!deadline.Expired()) {
            KLOG_ERROR(kHttpHelperTag, u"Send Https Exception : Url = %s, code = %d, text = %s",
                       Wide(LoggableUrl(first)), e.code(), Wide(e.displayText()));
        }
    } catch (...) {
        KLOG_ERROR(kHttpHelperTag, u"Send Https unknown exceptoin");
    }
    ok = Finish(ok, deadline, limits, first);
    // A server that did not answer in time has not answered: the caller may try another.
    if (answered) *answered = heard && !deadline.Expired();
    return ok;
}

bool GetPlain(const CString& url, CString& out, HTTPResponse& response) {
    const std::string target = StringHelper::CStringToUtf8(url);
    const InputLimits limits = GetInputLimits();
    CallDeadline deadline(limits.httpDeadlineMs);
    bool ok = false;
    try {
        Poco::URI uri(target);
        PlainSession session(uri, deadline);
        session.setTimeout(deadline.Cap(kGetTimeoutMs));
        HTTPRequest request(HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        ok = TakeBody(session.receiveResponse(response), response, limits, deadline, target, out);
    } catch (const Poco::Exception& e) {
        if (!deadline.Expired()) {
            KLOG_ERROR(kHttpHelperTag, u"Send Https Exception : %s \n Url : %s", Wide(e.displayText()),
                       Wide(LoggableUrl(target)));
        }
    }
    return Finish(ok, deadline, limits, target);
}

bool GetTls(const CString& url, CString& out, HTTPResponse& response) {
    const std::string target = StringHelper::CStringToUtf8(url);
    const InputLimits limits = GetInputLimits();
    CallDeadline deadline(limits.httpDeadlineMs);
    bool ok = false;
    try {
        Poco::URI uri(target);
        TlsSession session(MakeContext(false, target), deadline);
        session.setHost(uri.getHost());
        session.setPort(uri.getPort());
        session.setTimeout(deadline.Cap(kGetTimeoutMs));
        HTTPRequest request(HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        ok = TakeBody(session.receiveResponse(response), response, limits, deadline, target, out);
    } catch (const Poco::Exception& e) {
        if (!deadline.Expired()) {
            KLOG_ERROR(kHttpHelperTag, u"Send Http Exception : %s \n Url : %s", Wide(e.displayText()),
                       Wide(LoggableUrl(target)));
        }
    }
    return Finish(ok, deadline, limits, target);
}

bool IsGetRedirect(HTTPResponse::HTTPStatus s) {
    return IsRedirect(s) || s == HTTPResponse::HTTP_TEMPORARY_REDIRECT || s == HTTPResponse::HTTP_PERMANENT_REDIRECT;
}

bool GetBytesOverNetwork(const CString& url, std::string& body, HTTPResponse& response) {
    std::string current = StringHelper::CStringToUtf8(url);
    const std::string first = current;
    const InputLimits limits = GetInputLimits();
    CallDeadline deadline(limits.httpDeadlineMs);
    bool ok = false;
    try {
        for (int attempt = 0; attempt < kMaxAttempts && !current.empty(); ++attempt) {
            Poco::URI uri(current);
            const std::string scheme = Poco::toLower(uri.getScheme());
            if (scheme != "http" && scheme != "https") break;
            std::unique_ptr<Poco::Net::HTTPClientSession> session;
            if (scheme == "https") {
                auto tls = std::make_unique<TlsSession>(MakeContext(false, current), deadline);
                tls->setHost(uri.getHost());
                tls->setPort(uri.getPort());
                session = std::move(tls);
            } else {
                session = std::make_unique<PlainSession>(uri, deadline);
            }
            session->setTimeout(deadline.Cap(kGetTimeoutMs));
            HTTPRequest request(HTTPRequest::HTTP_GET, PathAndQuery(uri), Poco::Net::HTTPMessage::HTTP_1_1);
            request.setHost(uri.getHost(), uri.getPort());
            session->sendRequest(request);
            std::istream& in = session->receiveResponse(response);
            std::string why;
            if (!ReadBody(in, response, limits.httpMaxBodyBytes, body, why)) {
                if (!deadline.Expired()) {
                    KLOG_ERROR(kHttpHelperTag, u"Answer refused (at most %lld bytes): %S. Url : %s",
                               static_cast<long long>(limits.httpMaxBodyBytes), why, Wide(LoggableUrl(current)));
                }
                ok = false;
                break;
            }
            ok = true;
            if (!IsGetRedirect(response.getStatus()) || !response.has("Location")) break;
            const std::string next = UrlHelper::NextRedirectUrl(current, response.get("Location"));
            if (next.empty()) break;
            current = next;
        }
    } catch (const Poco::Exception& e) {
        ok = false;
        if (!deadline.Expired()) {
            KLOG_ERROR(kHttpHelperTag, u"Get Exception : %s \n Url : %s", Wide(e.displayText()), Wide(LoggableUrl(current)));
        }
    }
    return Finish(ok, deadline, limits, first);
}

std::atomic<Transport*> g_transport{nullptr};

}  // namespace

void SetTransportForTesting(Transport* transport) { g_transport = transport; }

bool SendPost(const CString& url, const CString& body, CString& out, HTTPResponse& response, int timeoutMs) {
    if (Transport* t = g_transport.load()) return t->SendPost(url, body, out, response, timeoutMs);
    return PostPlain(url, body, out, response, timeoutMs);
}

bool SendPosts(const CString& url, const CString& body, CString& out, HTTPResponse& response, int timeoutMs,
               bool* answered) {
    if (Transport* t = g_transport.load()) return t->SendPosts(url, body, out, response, timeoutMs, answered);
    return PostTls(url, body, out, response, timeoutMs, answered);
}

bool SendGet(const CString& url, CString& out, HTTPResponse& response) {
    if (Transport* t = g_transport.load()) return t->SendGet(url, out, response);
    return GetPlain(url, out, response);
}

bool SendGets(const CString& url, CString& out, HTTPResponse& response) {
    if (Transport* t = g_transport.load()) return t->SendGets(url, out, response);
    return GetTls(url, out, response);
}

bool GetBytes(const CString& url, std::string& body, HTTPResponse& response) {
    if (Transport* t = g_transport.load()) return t->GetBytes(url, body, response);
    return GetBytesOverNetwork(url, body, response);
}

namespace {

void AsyncWork(SendHttpContext& c) {
    bool ok = SendPost(c.m_url, c.m_body, c.m_result.body, c.m_result.response, c.m_timeoutMs);
    c.m_result.code = ok ? 0 : -1;
    if (!ok) c.m_result.body = CString();
    c.m_result.url = c.m_url;
}

}  // namespace

void AsyncSendPost(const CString& url, const CString& body, int timeoutMs, SendHttpCallback callback,
                   AsyContext* context) {
    if (DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::Temporary,
                     std::make_unique<SendHttpContext>(url, body, timeoutMs, callback, context), &AsyncWork,
                     LogicalThread::UI,
                     [](SendHttpContext& c) { CompleteRequest(c.m_callback, c.m_callerContext, &c.m_result); })) {
        return;
    }
    // Refused: the caller still hears of it, once, with a failure.
    KLOG_ERROR(kHttpHelperTag, u"Async post not started: %s", Wide(LoggableUrl(StringHelper::CStringToUtf8(url))));
    SendHttpResult failed;
    failed.url = url;
    CompleteRequest(callback, context, &failed);
}

}  // namespace HttpHelper
