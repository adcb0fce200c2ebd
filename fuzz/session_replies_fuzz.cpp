// libFuzzer target: any byte string as a server's answer to the sign-in and configuration requests: as
// the JSON-RPC reply of each configuration method and of the account query, and as an IQ reply read by
// each reader of the configuration and session protocols. Beyond the sanitizers it checks what the
// login relies on: a failed reply carries no values, an account comes only with status 0, and ports
// stay ports.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/Service/Proto_/ConfigProto.h"
#include "Module/Service/Proto_/Proto_UserSession.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

bool IsPort(int port) { return port >= 0 && port <= 65535; }

void Json(const std::string& body) {
    const ServerAddrConfig config = ConfigProto::ReadServerAddrConfig(0, body);
    if (!IsPort(config.xmppLoginPort) || !IsPort(config.httpPort) || !IsPort(config.remoteAssistServerPort) ||
        !IsPort(config.remoteAssistClientPort)) {
        std::abort();
    }
    if (config.code != 0 && (!config.xmppLoginIp.IsEmpty() || config.xmppLoginPort != 0)) std::abort();
    if (ConfigProto::ReadGeneralConfig(0, body).code != 0 &&
        !ConfigProto::ReadGeneralConfig(0, body).properties.empty())
        std::abort();
    ConfigProto::ReadUsernameSearch(0, body);
    ConfigProto::ReadAuthCode(0, body);
    ConfigProto::ReadInstallation(0, body);
    ConfigProto::ReadSsoLogin(0, body);
    ConfigProto::ReadLangConfig(0, body);
    AccountLookupResult account;
    CProto_UserSession::ReadAccount(body, account);
    // A result without "username" answers with an empty account; a failure names none.
    if (account.status != 0 && !account.account.IsEmpty()) std::abort();
}

void Iq(const std::string& stanza) {
    // The XMPP door checks the limits before it parses a stanza.
    if (!XmlHelper::WithinLimits(stanza)) return;
    TiXmlDocument doc;
    IqResult result;
    result.text = stanza;
    VizHelper::ReadIqReply(doc, result);
    const PropertyListReply list = ConfigProto::ReadPropertyList(result, "/getSystemProperties");
    if (list.code != 0 && !list.properties.empty()) std::abort();
    ConfigProto::ReadForceBind(result);
    ConfigProto::ReadMainTabs(result);
    ConfigProto::ReadUserIdentify(result);
    CProto_UserSession::ReadSipAccount(result);
    CProto_UserSession::ReadPrivacySipConfig(result);
    CProto_UserSession::ReadForcePwd(result);
    CProto_UserSession::ReadCustomerService(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json(text);
    Iq(text);
    return 0;
}
