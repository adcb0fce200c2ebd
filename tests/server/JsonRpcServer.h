#pragma once
// The company server's HTTPS side for tests: a Poco HTTP(S) server on 127.0.0.1 that answers JSON-RPC
// 2.0 at "/plugins/eimplugin/jsonrpc" from fixtures (method → result or error object, with the
// request's id), records every request, and lets a test take over any path with its own handler
// (redirects, failures, slow answers). A POST that is no JSON-RPC call (the client's empty-body probe)
// gets 200 with a JSON-RPC parse error unless SetHttpStatus("", …) says otherwise.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace kxtest {

// One line of JSON, non-ASCII characters escaped.
std::string CompactJson(const Json::Value& value);

class JsonRpcServer {
public:
    static constexpr const char* kPath = "/plugins/eimplugin/jsonrpc";

    struct Request {
        std::string method;  // HTTP method
        std::string target;  // the request target as sent (origin or absolute form)
        std::string path;    // its path
        std::string host;    // the Host header
        std::string body;
        std::string rpcMethod;  // JSON-RPC calls only
    };
    struct Response {
        int status = 200;
        std::map<std::string, std::string> headers;
        std::string body;
        // When set, writes the body in place of `body`, as it likes (slowly, without end …), after the
        // head has gone out: chunked unless `headers` announce a "Content-Length". It returns when it is
        // done or the stream fails (the client went away, the server stops).
        std::function<void(std::ostream&)> writer;
    };
    using Handler = std::function<void(const Request&, Response&)>;

    JsonRpcServer();
    ~JsonRpcServer();

    // TLS with the given certificate and key, or plain HTTP when both are empty. A free port on
    // 127.0.0.1 unless `port` is given. Unless `accepting`, the port is bound and refuses connections
    // until Accept.
    bool Start(const std::string& certFile, const std::string& keyFile, int port = 0, std::string* error = nullptr,
               bool accepting = true);
    bool Accept(std::string* error = nullptr);
    void Stop();
    int Port() const { return m_port; }
    // "https://localhost:<port>" (or http), the host name the test certificate names.
    std::string BaseUrl() const;
    std::string JsonRpcUrl() const { return BaseUrl() + kPath; }

    // {"methods": {"name": form}}; "${NAME}" in string values is replaced (a value that is one numeric
    // placeholder becomes a number). The forms of a method:
    //   an answer: {"result": …} | {"error": {…}} | {"raw": "body as it stands"} | {} (neither result nor
    //     error), each with an optional "httpStatus" (200 when absent);
    //   {"byParam": "key", "cases": {"value": answer, …}, "otherwise": answer}: chosen by the text of
    //     params[key] (the method is not found when no case fits and there is no "otherwise");
    //   {"propertyTable": {"name": "value", …}}: the result {"properties": [{"name", "value"}, …]} for the
    //     names of params.propNames that the table holds, in request order.
    bool LoadFixtures(const std::string& file, const std::map<std::string, std::string>& vars,
                      std::string* error = nullptr);
    void SetResult(const std::string& method, const std::string& resultJson);
    void SetError(const std::string& method, int code, const std::string& message);
    void Route(const std::string& path, Handler handler);
    // Answers every call of `rpcMethod` ("" : every POST that is no JSON-RPC call) with this HTTP status;
    // 0 goes back to the fixtures' status.
    void SetHttpStatus(const std::string& rpcMethod, int status);

    // Hostile answers, for a route's handler. Trickle: one byte of the body every `pace`, for ever;
    // Endless: blocks of 64 KiB as fast as the client takes them, for ever. Both stop when the client
    // goes away or the server stops. Pause waits `time` unless the server stops first.
    std::function<void(std::ostream&)> Trickle(std::chrono::milliseconds pace);
    std::function<void(std::ostream&)> Endless();
    void Pause(std::chrono::milliseconds time);
    // True when no Trickle or Endless writer runs any more (within `timeout`).
    bool WaitForWriters(std::chrono::milliseconds timeout);

    std::vector<Request> Requests() const;
    int CountOf(const std::string& rpcMethod) const;
    // Connections taken up so far; true once at least `count` were taken up and every one has been
    // served to its end (so a request that was not recorded by then never came), within `timeout`.
    int Connections() const;
    bool WaitForConnectionsEnded(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // For the request handler (server threads).
    void Serve(Request& request, Response& response);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    bool m_secure = false;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_answers;  // method → the JSON text of "result" or "error" member
    std::map<std::string, std::string> m_forms;    // method → a fixture form other than a plain answer (JSON)
    std::map<std::string, int> m_statuses;
    std::map<std::string, Handler> m_routes;
    std::vector<Request> m_requests;
    std::condition_variable m_changed;  // stopping, or a writer ended
    bool m_stopping = false;
    int m_writers = 0;
};

}  // namespace kxtest
