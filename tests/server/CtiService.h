#pragma once
// The call service "cti" of the test company server, on the component: the SIP account of each asker
// (getPrivacySipConfig: the account's number at the SIP server, its password, and the SBC entries the
// test sets), the privacy configuration, server-side call recording (startCallRecord, stopCallRecord:
// kept for the test to read; answered with an error when the test asks for one) and calls placed by the
// server (makeCall, kept), and the push updatePrivacySipConfig.
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

class TestComponent;

class CtiService {
public:
    // The SIP numbers of the test accounts (those of SipServer).
    static const std::map<std::string, std::string>& Numbers();

    CtiService(TestComponent& component, std::string domain, std::string ns);
    void Install();

    // The "sbcServer" text every later getPrivacySipConfig carries ("entry 1;entry 2"); at first
    // "127.0.0.1;5062". `sipServer` is the account's server part ("localhost").
    void SetSbcServer(const std::string& sbcServer);
    void SetSipServer(const std::string& sipServer);
    // startCallRecord and stopCallRecord are answered with this error element from now on (empty: result).
    void SetRecordError(const std::string& errorElement);

    struct Request {
        std::string op, from, callId, serialNumber, number;
    };
    // The recording and makeCall requests so far, in order.
    std::vector<Request> Requests() const;

    // "updatePrivacySipConfig" with these children (their texts escaped) from the call service to `to`.
    bool PushSipConfig(const std::string& to, const std::vector<std::pair<std::string, std::string>>& children);

private:
    std::string SipConfig(const std::string& asker) const;

    TestComponent& m_component;
    std::string m_domain, m_ns;
    mutable std::mutex m_mutex;
    std::string m_sbcServer = "127.0.0.1;5062";
    std::string m_sipServer = "localhost";
    std::string m_recordError;
    std::vector<Request> m_requests;
};

}  // namespace kxtest
