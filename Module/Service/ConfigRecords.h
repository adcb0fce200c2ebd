#pragma once
// The request and reply records of the server-configuration requests (IConfigProto, reached through
// IConfigCtrl). Plain values, shared by the protocol module, its controller, the account login and the
// windows that show the results.
//
// Every reply record begins with its code: 0 success, -1 any failure (an IQ error reply, time-out or
// lost connection; an HTTP failure, a body that is not JSON, a JSON-RPC "error" object, a member of
// the wrong type). The other fields are to be read only when the code is 0.
#include <utility>
#include <vector>

#include "base/CString.h"

// (key, value) pairs in the order the server gave them.
using PropertyList = std::vector<std::pair<CString, CString>>;

// ---- requests

struct AuthCodeRequest {
    CString userId, authKey, type, sendMode, sendChannel;
};

struct BindAuthKeyRequest {
    CString newMobile;  // left out of the request when empty
    CString newEmail;   // left out of the request when empty
    CString authCode;
};

struct ServerAddrRequest {
    CString userId;
    CString serverAddr;
};

// A corporate code to resolve, and the encryption the client accepts for the answer: empty, or "aes".
struct CorpCodeRequest {
    CString corpCode;
    CString encryptType;
};

// ---- replies

// getSystemProperties, getSystemProperty, getGeneralConfig.
struct PropertyListReply {
    int code = -1;
    PropertyList properties;
};

// The head of every JSON-RPC reply; errorCode and errorMessage come from the reply's "error" object.
struct RpcStatus {
    int code = -1;
    int errorCode = 0;
    CString errorMessage;
};

struct UsernameSearchReply : RpcStatus {
    CString username, name, status;
    std::vector<CString> tenementIds;
};

struct AuthCodeReply : RpcStatus {
    CString sendTo;
};

struct UrlRewrite {
    CString srcUrl, dstUrl;
};

struct SipServerConfig {
    CString authAccount, sipServer, sbcServer, callPrefix;
};

// The server address configuration that the account login reads before the XMPP sign-in.
struct ServerAddrConfig : RpcStatus {
    CString baseUrl;                 // "eimfs.baseUrl"
    CString baseUrlSafe;             // "eimfs.baseUrlSafe"
    CString xmppLoginIp;             // "xmpp.login.ip"
    int xmppLoginPort = 0;           // "xmpp.login.port"
    int httpPort = 0;                // "viz.http.port"
    CString remoteAssistProxyIp;     // "remoteAssistProxy.ip"
    int remoteAssistServerPort = 0;  // "remoteAssistProxy.serverPort"
    int remoteAssistClientPort = 0;  // "remoteAssistProxy.clientPort"
    std::vector<UrlRewrite> adjustUrlList;
    SipServerConfig sip;
};

struct InstallationInfo : RpcStatus {
    CString version, downloadURL, extControl;
    std::vector<CString> versionLog;
};

struct SsoLoginReply : RpcStatus {
    CString username, password, status, tenementId;
};

struct LangPack {
    CString id, version, fileId, url;
};

struct LangConfigReply : RpcStatus {
    std::vector<LangPack> packs;
};

struct ForceBindInfo {
    int code = -1;
    bool isForce = false;
    CString text, textTw, textEn;  // "text", "text_zh-TW", "text_en-US"
};

struct MainTabsReply {
    int code = -1;
    bool isNeedUpdate = true;
    CString value;
    bool notImplemented = false;  // the server answered "feature-not-implemented"
};

struct UserIdentifyReply {
    int code = -1;
    CString value;
};

// What the lookup service knows of a company.
struct CorpDomainInfo {
    int code = -1;     // 0 when the service answered "resp_code" 200 with every field readable; else -1
    int respCode = 0;  // the service's "resp_code"; 0 when no answer, no JSON or no readable "resp_code" came
    CString respMsg;   // the service's "resp_msg", when respCode is not 200
    CString corpCode;
    CString corpName;
    CString innerIp;
    int innerPort = 0;
    CString outerIp;
    int outerPort = 0;
};
