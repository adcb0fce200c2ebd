#pragma once
// Real user agents against the test company server's SIP side (kamailio on 127.0.0.1, TLS trusted
// through the test CA): each with its own data folder, SIP and RTP on 127.0.0.1, a tone as microphone and
// a recording of what it hears. Link kx_platform_qelsip and kx_test_server. Shared by the tests and the
// benchmarks: a step that fails says why in Error().
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/TlsTrust.h"
#include "platform/qelsip/QelSipUA.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/platform/qelsip/SlotRecorder.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/TempDir.h"

namespace qelsiptest {

struct Engine {
    SlotRecorder slots;  // declared first: it outlives the agent that calls it
    std::unique_ptr<XQ::QelSipUA> ua;
    std::string heard;  // the recording of what it hears
    std::string number;

    // The registration result after `from` slots.
    int RegResult(std::size_t from = 0, int timeoutMs = 20000) const {
        auto s = slots.WaitForSlot(1, timeoutMs, from);
        return s ? s->line : -1;
    }
};

class SipRoad {
public:
    bool Start(std::string* error) {
        if (!kxtest::TestCertificate::Make(m_dir.path(), "localhost", m_cert, error)) return false;
        SetTlsTrust(TlsTrust{m_cert.caFile, true});
        std::filesystem::create_directories(m_dir / "kamailio");
        m_server = std::make_unique<kxtest::SipServer>(m_dir / "kamailio");
        if (m_server->Start(m_cert)) return true;
        *error = m_server->Error();
        return false;
    }
    ~SipRoad() {
        m_engines.clear();  // the agents unregister while the server still runs
        m_server.reset();
        SetTlsTrust(TlsTrust{});
    }

    // A started agent with account `number` added and its outbound proxy set (TLS unless `tls` is false),
    // registering unless `activate` is false; `configure` adds settings before it starts. Null when a
    // step failed.
    Engine* NewEngine(const std::string& number, double toneHz, const std::string& password = "", bool tls = true,
                      bool activate = true, const std::function<void(XQ::QelUaCfg&)>& configure = nullptr) {
        auto e = std::make_unique<Engine>();
        const std::string folder = m_dir / ("ua-" + number + "-" + std::to_string(m_engines.size()));
        std::filesystem::create_directories(folder);
        const std::string tone = folder + "/tone.wav";
        e->heard = folder + "/heard.wav";
        e->number = number;
        e->ua = XQ::QelSipUA::Create();
        XQ::QelUaCfg& cfg = e->ua->Config();
        cfg.SetDataFolder(folder + "/data");
        cfg.SetBindAddress("127.0.0.1");
        // Sanitized builds run the agents several times slower: an answer acknowledged later than the
        // default transaction time-out (8 s) ended the call under load.
        cfg.SetTransactionTimeout(XQ::kDefaultTransactionTimeoutMs * static_cast<int>(win32::kTestWaitScale));
        cfg.SetAudioFiles(tone, e->heard);
        if (configure) configure(cfg);
        e->ua->RegisterListener(&e->slots);
        Engine* engine = e.get();
        m_engines.push_back(std::move(e));
        if (!WriteTone(tone, toneHz, 10)) return Fail("cannot write " + tone);
        if (engine->ua->Start() != XQ::UA_SUCCESS) return Fail("the agent did not start");
        const std::string pw = password.empty() ? kxtest::SipServer::Password(number) : password;
        if (engine->ua->AddAccount(0, kxtest::SipServer::kDomain, number.c_str(), number.c_str(), pw.c_str()) !=
            XQ::UA_SUCCESS)
            return Fail("AddAccount failed");
        auto account = engine->ua->Account(0);
        if (!account ||
            account->AddOutboundProxyWithType(m_server->ProxyText(tls).c_str(),
                                              tls ? XQ::TRANSPORT_TLS : XQ::TRANSPORT_UDP) != XQ::UA_SUCCESS)
            return Fail("no outbound proxy");
        if (activate && engine->ua->ActiveAccount(0) != XQ::UA_SUCCESS) return Fail("ActiveAccount failed");
        return engine;
    }
    // A registered agent; null (and why in Error()) when it is not.
    Engine* Registered(const std::string& number, double toneHz,
                       const std::function<void(XQ::QelUaCfg&)>& configure = nullptr, bool tls = true) {
        Engine* e = NewEngine(number, toneHz, "", tls, true, configure);
        if (!e) return nullptr;
        const int code = e->RegResult();
        return code == 200 ? e : Fail(number + " registered with " + std::to_string(code));
    }
    const std::string& Error() const { return m_error; }

    kxtest::SipServer& Server() { return *m_server; }
    const kxtest::TestCertificate& Certificate() const { return m_cert; }
    const TempDir& Dir() const { return m_dir; }

private:
    Engine* Fail(const std::string& why) {
        m_error = why;
        return nullptr;
    }

    TempDir m_dir;
    kxtest::TestCertificate m_cert;
    std::unique_ptr<kxtest::SipServer> m_server;
    std::vector<std::unique_ptr<Engine>> m_engines;
    std::string m_error;
};

}  // namespace qelsiptest
