#include "tests/server/TestServer.h"

#include <sstream>

namespace kxtest {

const std::vector<TestAccount>& TestServer::Accounts() {
    static const std::vector<TestAccount> accounts = {
        {"alice", "alice-secret"}, {"bob", "bob-secret"}, {"carol", "carol-secret"}};
    return accounts;
}

std::string TestServer::FixtureDir() { return std::string(KX_TEST_SERVER_DIR) + "/fixtures"; }

TestServer::TestServer(std::string dir) : m_dir(std::move(dir)) {}
TestServer::~TestServer() { Stop(); }

bool TestServer::Start(std::string* error) {
    if (!TestCertificate::Make(m_dir, kDomain, m_certificate, error)) return false;
    std::string reason;
    if (!m_https.Start(m_certificate.certFile, m_certificate.keyFile, 0, &reason)) {
        if (error) *error = "HTTPS server: " + reason;
        return false;
    }
    const std::string componentFixtures = FixtureDir() + "/component.json";
    std::vector<std::string> services = TestComponent::ServicesIn(componentFixtures);
    ProsodyOptions options;
    options.domain = kDomain;
    options.certificate = m_certificate;
    for (const auto& a : Accounts()) options.accounts.emplace_back(a.user, a.password);
    for (const auto& s : services) options.components.push_back(s + "." + kDomain);
    m_prosody = std::make_unique<ProsodyServer>(m_dir);
    if (!m_prosody->Start(options)) {
        if (error) *error = m_prosody->Error();
        return false;
    }
    std::map<std::string, std::string> vars = {{"DOMAIN", kDomain},
                                               {"XMPP_PORT", std::to_string(m_prosody->ClientPort())},
                                               {"HTTPS_PORT", std::to_string(m_https.Port())}};
    m_component = std::make_unique<TestComponent>(kDomain, m_prosody->ComponentPort(), options.componentSecret);
    if (!m_component->LoadFixtures(componentFixtures, vars, error) ||
        !m_https.LoadFixtures(FixtureDir() + "/jsonrpc.json", vars, error) || !m_component->Start(services, error)) {
        return false;
    }
    return true;
}

void TestServer::Stop() {
    if (m_component) m_component->Stop();
    if (m_prosody) m_prosody->Stop();
    m_https.Stop();
}

std::string TestServer::Describe() const {
    std::ostringstream out;
    out << "XMPP (TLS required)  " << kDomain << ":" << m_prosody->ClientPort() << "  (127.0.0.1)\n"
        << "JSON-RPC (HTTPS)     " << m_https.JsonRpcUrl() << "\n"
        << "Trusted certificate  " << m_certificate.caFile << "\n"
        << "Components           ";
    const auto& comps = m_prosody->Options().components;
    for (std::size_t i = 0; i < comps.size(); ++i) out << (i ? ", " : "") << comps[i];
    out << "\nAccounts             ";
    for (const auto& a : Accounts()) out << a.user << "@" << kDomain << " / " << a.password << "   ";
    out << "\nData and logs        " << m_dir << "\n";
    return out.str();
}

}  // namespace kxtest
