#pragma once
// An HTTP transport whose servers are a script: while it lives, HttpHelper's operations go to it
// instead of the network. It records every request and answers each URL as scripted; a URL without a
// script is not reachable. Safe on any thread (the client posts on temporary threads).
//
//   ScriptedHttp http;
//   http.Script("https://a.kx.test/plugins/eimplugin/jsonrpc", {200, R"({"result":1})"});
//   ... the code under test posts ...
//   EXPECT_EQ(http.Requests()[0].body, "...");
#include <Poco/Net/HTTPResponse.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Utility/HttpHelper.h"

class ScriptedHttp : public HttpHelper::Transport {
public:
    struct Answer {
        int status = 200;
        std::string body;  // UTF-8
        std::map<std::string, std::string> headers{};
        bool reached = true;  // false: no answer at all (refused, not resolved, timed out)
    };
    struct Request {
        std::string method;  // "POST" or "GET"
        std::string url;
        std::string body;    // UTF-8
        int timeoutMs = 0;   // POSTs
        bool tls = false;    // SendPosts and SendGets
    };

    // Installs itself behind HttpHelper; the destructor restores the real transport.
    ScriptedHttp();
    ~ScriptedHttp() override;
    ScriptedHttp(const ScriptedHttp&) = delete;
    ScriptedHttp& operator=(const ScriptedHttp&) = delete;

    // Appends an answer for requests to exactly `url`: answers are used in order, and the last one
    // stays for every later request. Redirects are not followed: a 3xx is the answer.
    void Script(const std::string& url, Answer answer);
    void ScriptUnreachable(const std::string& url) { Script(url, Answer{0, {}, {}, false}); }

    std::vector<Request> Requests() const;
    int CountOf(const std::string& url) const;

    // HttpHelper::Transport: POSTs succeed on a 2xx answer, GETs on any answer, as the real operations.
    bool SendPost(const CString& url, const CString& body, CString& out, Poco::Net::HTTPResponse& response,
                  int timeoutMs) override;
    bool SendPosts(const CString& url, const CString& body, CString& out, Poco::Net::HTTPResponse& response,
                   int timeoutMs, bool* answered) override;
    bool SendGet(const CString& url, CString& out, Poco::Net::HTTPResponse& response) override;
    bool SendGets(const CString& url, CString& out, Poco::Net::HTTPResponse& response) override;
    // The answer's body as it is scripted (bytes); recorded as a "GET".
    bool GetBytes(const CString& url, std::string& body, Poco::Net::HTTPResponse& response) override;

private:
    // Records the request and returns its answer.
    Answer Exchange(Request request);
    static bool Deliver(const Answer& answer, bool post, CString& out, Poco::Net::HTTPResponse& response);

    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<Answer>> m_scripts;
    std::vector<Request> m_requests;
};
