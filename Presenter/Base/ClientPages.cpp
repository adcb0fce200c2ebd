/*
 * Builds the address of a client page from the signed-in account's server, the configured port,
 * the user's token and the page's properties. Both variable parts are encoded before they enter
 * the query.
 */
#include "Presenter/Base/ClientPages.h"

#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Base64.h"
#include "base/IniSettings.h"
#include "base/UrlHelper.h"

namespace CommonCall {

namespace {
constexpr int kDefaultPagesPort = 9091;
}  // namespace

int GetClientPagesPort() {
    IConfig* config = GetModule<IConfig>();
    const int port = config ? config->GetAppConfig()->GetInt(u"BasicInfo.ClientPagesPort", kDefaultPagesPort)
                            : kDefaultPagesPort;
    // Port 0, a negative value or 70000 falls back to 9091.
    return port > 0 && port <= 65535 ? port : kDefaultPagesPort;
}

CString BuildPagesUrl(const CString& properties, const CString& token) {
    CString host;
    // Without the session module the host stays empty.
    if (GetModule<IData_UserSession>()) {
        const UserAccountInfo& account = GetAccountInfo();
        host = account.runAddr.host.IsEmpty() ? account.chosenAddr.host : account.runAddr.host;
    }
    CString encoded;
    // The URL-safe alphabet needs no further escaping, so this value enters the address directly,
    // unlike the token.
    Base64::EncodeTextUrlSafe(properties, encoded);
    CString url;
    url.Format(u"https://%s:%d/viz/client/pages?userIdentify=%s&properties=%s", host, GetClientPagesPort(),
               UrlHelper::EncodeQueryValue(token), encoded);
    return url;
}

}  // namespace CommonCall
