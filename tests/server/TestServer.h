#pragma once
// The whole test company server: prosody with the test accounts, the extension services as components
// (tests/server/fixtures/component.json) and the HTTPS JSON-RPC service (fixtures/jsonrpc.json), all on
// 127.0.0.1 with one throw-away certificate for the domain "localhost". Used by the kx-test-server
// program and by benchmarks; tests that need only one part start that part alone.
#include <memory>
#include <string>
#include <vector>

#include "tests/server/JsonRpcServer.h"
#include "tests/server/ProsodyServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/server/TestComponent.h"

namespace kxtest {

struct TestAccount {
    std::string user, password;
};

class TestServer {
public:
    static constexpr const char* kDomain = "localhost";
    static const std::vector<TestAccount>& Accounts();
    static std::string FixtureDir();

    // `dir` (existing) receives the certificates, the configuration and the data.
    explicit TestServer(std::string dir);
    ~TestServer();

    bool Start(std::string* error);
    void Stop();

    ProsodyServer& Xmpp() { return *m_prosody; }
    TestComponent& Components() { return *m_component; }
    JsonRpcServer& Https() { return m_https; }
    const TestCertificate& Certificate() const { return m_certificate; }
    // Ports, accounts and files, for a person starting the client by hand.
    std::string Describe() const;

private:
    std::string m_dir;
    TestCertificate m_certificate;
    std::unique_ptr<ProsodyServer> m_prosody;
    std::unique_ptr<TestComponent> m_component;
    JsonRpcServer m_https;
};

}  // namespace kxtest
