// libFuzzer target: any byte string as the call service's answer and push: as an IQ reply read by the
// readers of getPrivacyConfig, startCallRecord/stopCallRecord and makeCall, and as a message stanza from
// the call service read as the SIP account push. Beyond the sanitizers it checks what the callers rely
// on: a failed reply carries no values, a recording status is one of 0 to 4 with error details only for
// an error reply, a server call's flag is 0 or 1.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/Service/Proto_/Proto_Call.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

void Iq(const std::string& stanza) {
    TiXmlDocument doc;
    IqResult result;
    result.text = stanza;
    VizHelper::ReadIqReply(doc, result);
    const PrivacyConfig config = CProto_Call::ReadPrivacyConfig(result);
    if (config.code != 0 && (config.availableMinute != 0 || !config.cityCallLimitEnabled.IsEmpty())) std::abort();
    const CtiResult record = CProto_Call::ReadCtiResult(result);
    if (record.status < 0 || record.status > 4) std::abort();
    if (record.status != CtiResult::kErrorReply && (record.code != 0 || !record.text.IsEmpty())) std::abort();
    const ServerCallResult call = CProto_Call::ReadServerCall(result);
    if (call.flag != 0 && call.flag != 1) std::abort();
    if (call.flag == 1 && !call.text.IsEmpty()) std::abort();
}

void Push(const std::string& stanza) {
    TiXmlDocument doc;
    StanzaHead head;
    TiXmlElement* root = VizHelper::ReadStanza(doc, stanza, head);
    if (!root) return;
    SipAccountInfo info;
    if (!CProto_Call::ReadSipAccountPush(head, root, u"kx.test", info) && !info.sipAccount.IsEmpty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The XMPP door checks the limits before it parses a stanza.
    if (!XmlHelper::WithinLimits(text)) return 0;
    Iq(text);
    Push(text);
    return 0;
}
