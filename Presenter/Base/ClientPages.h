#pragma once
// The server's client pages: one address form for every window that opens one (e-mail binding, public
// accounts, searches, visitors, read states, previews, the mobile binding). User-interface thread.
#include "base/CString.h"

namespace CommonCall {

// "ClientPagesPort" of [BasicInfo] in config/AppConfig.ini; 9091 when it is missing or not a port.
int GetClientPagesPort();

// "https://<server>:<port>/viz/client/pages?userIdentify=<token>&properties=<properties>": the server the
// user signed in to (the run address, else the chosen one), the port above, the token escaped for a query
// (it cannot add parameters of its own), and the properties (a JSON text naming the service and action)
// in UTF-8, base64 with "-" for "+", "_" for "/" and no "=". The address carries the token: never log it.
CString BuildPagesUrl(const CString& properties, const CString& token);

}  // namespace CommonCall
