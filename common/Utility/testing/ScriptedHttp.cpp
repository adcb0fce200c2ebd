/*
 * Stands in for the HTTP transport in tests by answering from per-URL queues held in memory. Each
 * send operation builds a Request, Exchange records it and picks the answer under the mutex, and
 * Deliver then turns that answer into the caller's output parameters without the lock. Answers
 * must be scripted before the request that needs them, since nothing waits for one.
 */
#include "common/Utility/testing/ScriptedHttp.h"

#include "base/StringHelper.h"

namespace {
std::string U(const CString& text) { return StringHelper::CStringToUtf8(text); }
}  // namespace

ScriptedHttp::ScriptedHttp() { HttpHelper::SetTransportForTesting(this); }

ScriptedHttp::~ScriptedHttp() { HttpHelper::SetTransportForTesting(nullptr); }

void ScriptedHttp::Script(const std::string& url, Answer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[url].push_back(std::move(answer));
}

std::vector<ScriptedHttp::Request> ScriptedHttp::Requests() const {
    // The copy is made under the lock, so later requests don't change what the caller holds.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int ScriptedHttp::CountOf(const std::string& url) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Request& r : m_requests) n += r.url == url;
    return n;
}

ScriptedHttp::Answer ScriptedHttp::Exchange(Request request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Answer answer{0, {}, {}, false};
    auto it = m_scripts.find(request.url);
    if (it != m_scripts.end() && !it->second.empty()) {
        // Copied, not moved, because the last answer stays queued: A then B yields A, B, B.
        answer = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
    }
    // Recorded after the lookup because the move gives up request.url; unreachable requests are
    // recorded too.
    m_requests.push_back(std::move(request));
    return answer;
}

bool ScriptedHttp::Deliver(const Answer& answer, bool post, CString& out, Poco::Net::HTTPResponse& response) {
    if (!answer.reached) return false;
    response.clear();
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    bool success = answer.status >= 200 && answer.status <= 299;
    // A 404 fails a POST with status and headers already filled in but `out` untouched; a GET
    // continues and returns the body.
    if (post && !success) return false;
    out = StringHelper::Utf8ToCString(answer.body.c_str());
    return true;
}

bool ScriptedHttp::SendPost(const CString& url, const CString& body, CString& out, Poco::Net::HTTPResponse& response,
                            int timeoutMs) {
    return Deliver(Exchange(Request{"POST", U(url), U(body), timeoutMs, false}), true, out, response);
}

bool ScriptedHttp::SendPosts(const CString& url, const CString& body, CString& out,
                             Poco::Net::HTTPResponse& response, int timeoutMs, bool* answered) {
    Answer answer = Exchange(Request{"POST", U(url), U(body), timeoutMs, true});
    // Tells a refusal from silence: a 500 returns false with *answered true.
    if (answered) *answered = answer.reached;
    return Deliver(answer, true, out, response);
}

bool ScriptedHttp::SendGet(const CString& url, CString& out, Poco::Net::HTTPResponse& response) {
    return Deliver(Exchange(Request{"GET", U(url), {}, 0, false}), false, out, response);
}

bool ScriptedHttp::SendGets(const CString& url, CString& out, Poco::Net::HTTPResponse& response) {
    return Deliver(Exchange(Request{"GET", U(url), {}, 0, true}), false, out, response);
}

bool ScriptedHttp::GetBytes(const CString& url, std::string& body, Poco::Net::HTTPResponse& response) {
    // rfind from position 0 tests only the prefix.
    Answer answer = Exchange(Request{"GET", U(url), {}, 0, U(url).rfind("https:", 0) == 0});
    CString ignored;
    if (!Deliver(answer, false, ignored, response)) return false;
    body = answer.body;
    return true;
}
