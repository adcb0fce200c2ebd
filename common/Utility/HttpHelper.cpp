#include "common/Utility/HttpHelper.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <sstream>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"

namespace HttpHelper {
namespace {

constexpr const char* kTag = "HttpHelper";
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
        KLOG_WARN(kTag, u"TLS certificate verification is switched off for %s", Wide(LoggableUrl(url)));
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
        KLOG_ERROR(kTag, u"Redirect not followed: %s to %s", Wide(LoggableUrl(current.toString())),
                   Wide(LoggableUrl(next.toString())));
        return std::string();
    }
    return next.toString();
}

std::string ReadAll(std::istream& in) {
    std::string bytes;
    Poco::StreamCopier::copyToString(in, bytes, 8192);
    return bytes;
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
        bool secret = lower.find("token") != std::string::npos || lower.find("password") != std::string::npos;
        out += (first ? "" : "&") + (secret && eq != std::string::npos ? key + "=***" : part);
        first = false;
    }
    if (end != std::string::npos) out += url.substr(end);
    return out;
}

Poco::Net::Context::Ptr MakeTlsContext(const std::string& url) { return MakeContext(false, url); }

namespace {

bool PostPlain(const CString& url, const CString& body, CString& out, HTTPResponse& response, int timeoutMs) {
    const std::string data = StringHelper::CStringToUtf8(body);
    std::string current = StringHelper::CStringToUtf8(url);
    try {
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            Poco::URI uri(current);
            Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
            session.setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeoutMs) * 1000));
            HTTPRequest request(HTTPRequest::HTTP_POST, current, Poco::Net::HTTPMessage::HTTP_1_1);
            request.setContentLength(static_cast<std::streamsize>(data.size()));
            session.sendRequest(request) << data << std::flush;
            std::istream& in = session.receiveResponse(response);
            if (IsSuccess(response.getStatus())) {
                out = StringHelper::Utf8ToCString(ReadAll(in).c_str());
                return true;
            }
            if (!IsRedirect(response.getStatus())) return false;
            session.reset();
            current = FollowableLocation(uri, response);
            if (current.empty()) return false;
        }
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kTag, u"Send Http Exception : %s \n Url : %s", Wide(e.displayText()),
                   Wide(LoggableUrl(StringHelper::CStringToUtf8(url))));
    }
    return false;
}

bool PostTls(const CString& url, const CString& body, CString& out, HTTPResponse& response, int timeoutMs,
             bool* answered) {
    if (answered) *answered = false;
    const std::string data = StringHelper::CStringToUtf8(body);
    const std::string first = StringHelper::CStringToUtf8(url);
    try {
        Poco::URI uri(first);
        Poco::Net::HTTPSClientSession session(MakeContext(true, first));
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            session.setHost(uri.getHost());
            session.setPort(uri.getPort());
            session.setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeoutMs) * 1000));
            HTTPRequest request(HTTPRequest::HTTP_POST, PathAndQuery(uri), Poco::Net::HTTPMessage::HTTP_1_1);
            request.setContentLength(static_cast<std::streamsize>(data.size()));
            session.sendRequest(request) << data << std::flush;
            std::istream& in = session.receiveResponse(response);
            if (answered) *answered = true;
            if (IsSuccess(response.getStatus())) {
                out = StringHelper::Utf8ToCString(ReadAll(in).c_str());
                return true;
            }
            if (!IsRedirect(response.getStatus())) return false;
            session.reset();  // closed, so that host and port can be set again
            std::string next = FollowableLocation(uri, response);
            if (next.empty()) return false;
            uri = Poco::URI(next);
        }
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kTag, u"Send Https Exception : Url = %s, code = %d, text = %s", Wide(LoggableUrl(first)), e.code(),
                   Wide(e.displayText()));
    } catch (...) {
        KLOG_ERROR(kTag, u"Send Https unknown exceptoin");
    }
    return false;
}

bool GetPlain(const CString& url, CString& out, HTTPResponse& response) {
    const std::string target = StringHelper::CStringToUtf8(url);
    try {
        Poco::URI uri(target);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        HTTPRequest request(HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        out = StringHelper::Utf8ToCString(ReadAll(session.receiveResponse(response)).c_str());
        return true;
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kTag, u"Send Https Exception : %s \n Url : %s", Wide(e.displayText()), Wide(LoggableUrl(target)));
    }
    return false;
}

bool GetTls(const CString& url, CString& out, HTTPResponse& response) {
    const std::string target = StringHelper::CStringToUtf8(url);
    try {
        Poco::URI uri(target);
        Poco::Net::HTTPSClientSession session(MakeContext(false, target));
        session.setHost(uri.getHost());
        session.setPort(uri.getPort());
        HTTPRequest request(HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        out = StringHelper::Utf8ToCString(ReadAll(session.receiveResponse(response)).c_str());
        return true;
    } catch (const Poco::Exception& e) {
        KLOG_ERROR(kTag, u"Send Http Exception : %s \n Url : %s", Wide(e.displayText()), Wide(LoggableUrl(target)));
    }
    return false;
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
    KLOG_ERROR(kTag, u"Async post not started: %s", Wide(LoggableUrl(StringHelper::CStringToUtf8(url))));
    SendHttpResult failed;
    failed.url = url;
    CompleteRequest(callback, context, &failed);
}

}  // namespace HttpHelper
