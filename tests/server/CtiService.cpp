/*
 * Answers the requests of the service "cti" with canned XML and keeps the recording and makeCall
 * requests for a test to read. Install hands the component one responder or fixed reply per
 * operation; the responders run when a request arrives and read the fields the setters change, so
 * a setter called after Install still affects the next answer. That shared state, the list of
 * requests included, is guarded by m_mutex. PushSipConfig goes the other way and sends an event
 * without being asked.
 */
#include "tests/server/CtiService.h"

#include <gloox/tag.h>

#include "tests/server/Fixtures.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestComponent.h"

namespace kxtest {

namespace {
constexpr const char* kService = "cti";
}  // namespace

// The map is built on the first call and never changes afterwards, so SipConfig can search it
// without taking m_mutex.
const std::map<std::string, std::string>& CtiService::Numbers() {
    static const std::map<std::string, std::string> numbers{{"alice", "8001"}, {"bob", "8002"}, {"carol", "8003"}};
    return numbers;
}

CtiService::CtiService(TestComponent& component, std::string domain, std::string ns)
    : m_component(component), m_domain(std::move(domain)), m_ns(std::move(ns)) {}

void CtiService::SetSbcServer(const std::string& sbcServer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sbcServer = sbcServer;
}

void CtiService::SetSipServer(const std::string& sipServer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sipServer = sipServer;
}

void CtiService::SetVideoEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_videoEnabled = enabled;
}

void CtiService::SetRecordError(const std::string& errorElement) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordError = errorElement;
}

std::vector<CtiService::Request> CtiService::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// The asker's user part picks the account: "alice" gets 8001 as sipAccount and authAccount. A user
// not in Numbers still gets a full answer, with empty account and password texts.
std::string CtiService::SipConfig(const std::string& asker) const {
    const std::string user = BareJid(asker).substr(0, BareJid(asker).find('@'));
    auto it = Numbers().find(user);
    const std::string number = it == Numbers().end() ? "" : it->second;
    std::lock_guard<std::mutex> lock(m_mutex);
    return "<getPrivacySipConfig><sipAccount>" + number + "</sipAccount><authAccount>" + number +
           "</authAccount><password>" + XmlEscaped(number.empty() ? "" : SipServer::Password(number)) +
           "</password><sipServer>" + XmlEscaped(m_sipServer) + "</sipServer><sbcServer>" + XmlEscaped(m_sbcServer) +
           "</sbcServer><state>1</state><useDTMFInnerFlag>true</useDTMFInnerFlag><speechCodec>PCMA</speechCodec>"
           "<callPrefix>9</callPrefix><conferenceEnabled>true</conferenceEnabled>"
           "<conferenceVideoEnabled>true</conferenceVideoEnabled><videoEnabled>" +
           std::string(m_videoEnabled ? "true" : "false") + "</videoEnabled></getPrivacySipConfig>";
}

void CtiService::Install() {
    // This one needs a responder because its text depends on the asker and the setters;
    // getPrivacyConfig below is the same fixed text for everyone.
    m_component.SetResponder(kService, "getPrivacySipConfig",
                             [this](const TestComponent::Request& request) { return SipConfig(request.from); });
    m_component.SetReply(kService, "getPrivacyConfig",
                         "<getPrivacyConfig><isExtCallLimitEnabled>true</isExtCallLimitEnabled>"
                         "<availableMinute>120</availableMinute><cityCallLimitEnabled>false</cityCallLimitEnabled>"
                         "<cityAvailableMinute>60</cityAvailableMinute></getPrivacyConfig>");
    for (const char* op : {"startCallRecord", "stopCallRecord", "makeCall"}) {
        // Capturing op by value copies a pointer to a string literal, which stays valid after the
        // loop has ended.
        m_component.SetResponder(kService, op, [this, op](const TestComponent::Request& request) {
            std::unique_ptr<gloox::Tag> stanza = ParseXml(request.stanza);
            // body points into the tree that stanza owns, so the fields are copied into kept while
            // stanza is alive.
            const gloox::Tag* body = nullptr;
            if (stanza) {
                if (const gloox::Tag* extension = stanza->findChild("xqExtension")) body = extension->findChild(op);
            }
            Request kept{op, request.from, ChildText(body, "callId"), ChildText(body, "serialNumber"),
                         ChildText(body, "callNumber")};
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(kept);
            const std::string name(op);
            // The error set by SetRecordError concerns recording only: makeCall gets its empty
            // result element even while one is set.
            if (name != "makeCall" && !m_recordError.empty()) return m_recordError;
            return "<" + name + "/>";
        });
    }
    InstallConferences();
}

bool CtiService::PushSipConfig(const std::string& to,
                               const std::vector<std::pair<std::string, std::string>>& children) {
    std::string event = "<updatePrivacySipConfig>";
    // Only the values are escaped; the names become element names as given, in the caller's order.
    for (const auto& [name, value] : children) event += "<" + name + ">" + XmlEscaped(value) + "</" + name + ">";
    event += "</updatePrivacySipConfig>";
    return m_component.Push(kService, to, m_ns, event);
}

}  // namespace kxtest
