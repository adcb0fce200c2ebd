#pragma once
// The company server's HTTPS side for tests: a Poco HTTP(S) server on 127.0.0.1 that answers JSON-RPC
// 2.0 at "/plugins/eimplugin/jsonrpc" from fixtures (method → result or error object, with the
// request's id), records every request, and lets a test take over any path with its own handler
// (redirects, failures, slow answers).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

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
    };
    using Handler = std::function<void(const Request&, Response&)>;

    JsonRpcServer();
    ~JsonRpcServer();

    // TLS with the given certificate and key, or plain HTTP when both are empty. A free port on
    // 127.0.0.1 unless `port` is given.
    bool Start(const std::string& certFile, const std::string& keyFile, int port = 0, std::string* error = nullptr);
    void Stop();
    int Port() const { return m_port; }
    // "https://localhost:<port>" (or http), the host name the test certificate names.
    std::string BaseUrl() const;
    std::string JsonRpcUrl() const { return BaseUrl() + kPath; }

    // {"methods": {"name": {"result": ...} | {"error": {...}}}}; "${NAME}" in string values is replaced.
    bool LoadFixtures(const std::string& file, const std::map<std::string, std::string>& vars,
                      std::string* error = nullptr);
    void SetResult(const std::string& method, const std::string& resultJson);
    void SetError(const std::string& method, int code, const std::string& message);
    void Route(const std::string& path, Handler handler);

    std::vector<Request> Requests() const;
    int CountOf(const std::string& rpcMethod) const;

    // For the request handler (server threads).
    void Serve(Request& request, Response& response);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    bool m_secure = false;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_answers;  // method → the JSON text of "result" or "error" member
    std::map<std::string, Handler> m_routes;
    std::vector<Request> m_requests;
};

}  // namespace kxtest
