#pragma once
// The program's one HTTP(S) client: blocking POST and GET over plain HTTP and over TLS, and a POST that
// runs on a temporary thread and reports on the user-interface thread. No state is kept between calls.
// Texts are converted to UTF-8 on the way out and from UTF-8 on the way back.
//
// TLS peers are checked against GetTlsTrust() (certificate chain and host name); switching the check
// off there is logged on every connection. POSTs follow at most three redirects (301, 302, 303) and only
// to the same host over the same scheme: a body is never sent to another host or over plain HTTP when it
// was meant for TLS. Failures of the HTTP library are logged and end the call with false.
//
// Every call has a total deadline and a cap on the answer's body (GetInputLimits(): httpDeadlineMs,
// httpMaxBodyBytes), on top of the time-out of each wait that the caller gives. A call still under way
// at its deadline is cut off and fails; so does an answer whose body is larger than the cap (refused as
// soon as that shows, the rest is not read) or that breaks off before its announced length. The output
// string is written only on success.
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPResponse.h>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

namespace HttpHelper {

// True when a 2xx answer arrived; its body is in `out`. `response` holds the head of the last answer.
bool SendPost(const CString& url, const CString& body, CString& out, Poco::Net::HTTPResponse& response, int timeoutMs);
// The same over TLS (1.2 or later). `answered`, when given, tells whether any answer arrived at all
// (false: the server was not reached, or did not answer in time: a wait timed out or the deadline cut
// the answer off), which callers need to know before sending the same request elsewhere.
bool SendPosts(const CString& url, const CString& body, CString& out, Poco::Net::HTTPResponse& response, int timeoutMs,
               bool* answered = nullptr);
// True when any answer arrived, whatever its status; redirects are the caller's.
bool SendGet(const CString& url, CString& out, Poco::Net::HTTPResponse& response);
bool SendGets(const CString& url, CString& out, Poco::Net::HTTPResponse& response);

// A GET over http or https whose body is kept as bytes (pictures and files to save): redirects (301,
// 302, 303, 307, 308) are followed up to three times where UrlHelper::NextRedirectUrl allows them, within
// the deadline and the body cap above. True when a whole answer arrived, whatever its status; `response`
// holds the head of the last answer and `body` its bytes.
bool GetBytes(const CString& url, std::string& body, Poco::Net::HTTPResponse& response);

// What stands behind the operations above. The real one speaks HTTP through Poco; a test puts a
// scripted one in its place (common/Utility/testing/ScriptedHttp.h). Its functions may be called on any
// thread, several at once; `answered` may be null.
class Transport {
public:
    virtual ~Transport() = default;
    virtual bool SendPost(const CString& url, const CString& body, CString& out, Poco::Net::HTTPResponse& response,
                          int timeoutMs) = 0;
    virtual bool SendPosts(const CString& url, const CString& body, CString& out, Poco::Net::HTTPResponse& response,
                           int timeoutMs, bool* answered) = 0;
    virtual bool SendGet(const CString& url, CString& out, Poco::Net::HTTPResponse& response) = 0;
    virtual bool SendGets(const CString& url, CString& out, Poco::Net::HTTPResponse& response) = 0;
    // A transport that does not script it reaches nothing.
    virtual bool GetBytes(const CString& url, std::string& body, Poco::Net::HTTPResponse& response) {
        (void)url;
        (void)body;
        (void)response;
        return false;
    }
};
// Puts `transport` behind the operations (not owned); null restores the real one. Tests only, while no
// request is under way.
void SetTransportForTesting(Transport* transport);

struct SendHttpResult {
    int code = -1;  // 0 when SendPost succeeded
    CString url;
    CString body;
    Poco::Net::HTTPResponse response;
};

using SendHttpCallback = fastdelegate::FastDelegate<void(AsyContext*, SendHttpResult*)>;

// One asynchronous POST; the caller's context lives until the callback has run.
class SendHttpContext : public AsyContext {
public:
    SendHttpContext(CString url, CString body, int timeoutMs, SendHttpCallback callback, AsyContext* callerContext)
        : m_url(std::move(url)),
          m_body(std::move(body)),
          m_timeoutMs(timeoutMs),
          m_callback(callback),
          m_callerContext(callerContext) {}

    CString m_url;
    CString m_body;
    int m_timeoutMs;
    SendHttpResult m_result;
    SendHttpCallback m_callback;
    AsyContext* m_callerContext;
};

// SendPost on a temporary thread; `callback` runs on the user-interface thread with `context` and the
// result (valid during the call), then `context` is deleted. A failure is reported the same way.
void AsyncSendPost(const CString& url, const CString& body, int timeoutMs, SendHttpCallback callback,
                   AsyContext* context);

// The URL as it may be logged: values of query parameters that carry tokens, passwords or user identities
// are hidden.
std::string LoggableUrl(const std::string& url);
CString LoggableUrl(const CString& url);

// A TLS client context checked against GetTlsTrust(), as the operations above use, for callers that
// drive their own HTTPS sessions (the file-transfer engine). `url` only names the peer in the warning
// logged while checking is off.
Poco::Net::Context::Ptr MakeTlsContext(const std::string& url);

}  // namespace HttpHelper
