#pragma once
// One request of a plain HTTP client (Poco, 10 s time-out) and its answer as the client sees it, for
// tests of the local file servers. Throws Poco::Exception when no answer comes.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <string>

struct HttpAnswer {
    int status = 0;
    std::string contentRange;
    long long contentLength = -1;
    std::string body;
};

inline HttpAnswer HttpGet(const std::string& url, const std::string& range = std::string(), const char* method = "GET") {
    Poco::URI uri(url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(method, uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
    if (!range.empty()) request.set("Range", range);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    HttpAnswer answer;
    answer.status = response.getStatus();
    answer.contentRange = response.get("Content-Range", "");
    answer.contentLength = response.hasContentLength() ? response.getContentLength64() : -1;
    Poco::StreamCopier::copyToString(in, answer.body);
    return answer;
}
