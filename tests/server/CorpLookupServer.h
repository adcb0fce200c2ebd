#pragma once
// The corporate-code lookup service for tests: HTTPS GET "/api/client/getDomain?corpCode=…" (and
// "&encryptType=aes") on a port of its own, answering from fixtures (fixtures/corp.json). A known code
// gets "resp_code" "200" with the company's name and its inner and outer HTTPS address, as plain members
// or, when the request asks for "aes", as {"encryptType": "aes", "encodingAesKey": key, "data":
// {"encrypt": base64}} (the key member only while KeyInAnswer is on); an unknown code gets the
// fixtures' non-200 "resp_code" and "resp_msg".
//
// The cipher: AES-256-CBC with PKCS#7 padding; the key is the base64-decoded key zero-extended to 32
// bytes, the IV its first 16 bytes (zero-extended likewise).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/server/JsonRpcServer.h"

namespace kxtest {

class CorpLookupServer {
public:
    static constexpr const char* kPath = "/api/client/getDomain";

    // TLS with the given certificate and key on a free port of 127.0.0.1 (or `port`); unless `accepting`,
    // connections are refused until Accept.
    bool Start(const std::string& certFile, const std::string& keyFile, int port = 0, std::string* error = nullptr,
               bool accepting = true);
    bool Accept(std::string* error = nullptr) { return m_https.Accept(error); }
    void Stop();
    int Port() const { return m_https.Port(); }
    // "https://127.0.0.1:<port>" + kPath
    std::string Url() const;

    // {"aesKey": base64, "keyInAnswer": bool, "companies": {"code": {"corpName", "viz.https.inner.ip",
    // "viz.https.inner.port", "viz.https.outer.ip", "viz.https.outer.port"}}, "unknown": {"resp_code",
    // "resp_msg"}}; "${NAME}" in the texts is replaced by vars[NAME] (the ports stay texts).
    bool LoadFixtures(const std::string& file, const std::map<std::string, std::string>& vars,
                      std::string* error = nullptr);

    // The service's key (base64) and whether encrypted answers name it.
    void SetKey(const std::string& base64Key);
    std::string Key() const;
    void SetKeyInAnswer(bool on);
    // Answers `corpCode` with this body as it stands (HTTP 200), whatever the request asks.
    void SetAnswer(const std::string& corpCode, const std::string& body);

    std::vector<JsonRpcServer::Request> Requests() const { return m_https.Requests(); }

    // The cipher of the service: base64 of the encrypted text. Without padding the text must be whole
    // blocks of 16 bytes (tests use it to send padding of their own).
    static std::string Encrypt(const std::string& base64Key, const std::string& plain, bool pad = true);

private:
    void Answer(const JsonRpcServer::Request& request, JsonRpcServer::Response& response);

    JsonRpcServer m_https;  // as a plain HTTPS server with one route
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<std::string, std::string>> m_companies;  // code → member → text
    std::string m_unknownCode = "404", m_unknownMessage = "corp code not found";
    std::string m_key;
    bool m_keyInAnswer = true;
    std::map<std::string, std::string> m_answers;
};

}  // namespace kxtest
