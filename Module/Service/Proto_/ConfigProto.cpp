/*
 * Asks the server for client settings, hands each typed reply to the caller's completion, and
 * passes on property changes the server pushes. Requests travel either as IQ stanzas through
 * IVizClient or as JSON-RPC texts through IJsonRpc. In both cases the completion waits in
 * m_replies under a request number, a handler decodes the answer with a Read function, and Finish
 * takes the entry by that number. Load fetches both clients, so it has to run before the first
 * request. The corporate-code lookup stands apart: it makes its own HTTPS request and decodes the
 * answer within the same call.
 */
#include "Module/Service/Proto_/ConfigProto.h"

#include <openssl/evp.h>
#include <tinyxml.h>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "Module/IJsonRpc.h"
#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Base64.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kConfigProtoTag = "ConfigProto";
// AES-256 takes a 32-byte key and works on 16-byte blocks; DecryptCorpPayload sizes its key, IV
// and output buffer by these two.
constexpr std::size_t kAesKeyBytes = 32;
constexpr std::size_t kAesBlock = 16;
constexpr int kRespOk = 200;

// A member that must be a JSON string.
bool Text(const Json::Value& object, const char* name, CString& out) {
    // The const operator[] gives a null value for a missing member, so absence needs no test of
    // its own. It requires an object or null, which the callers have checked beforehand.
    const Json::Value& v = object[name];
    if (!v.isString()) return false;
    out = StringHelper::Utf8ToCString(v.asCString());
    return true;
}

// A member that must be a JSON string when present; absent or null it is empty.
bool OptionalText(const Json::Value& object, const char* name, CString& out) {
    if (object[name].isNull()) {
        out.Empty();
        return true;
    }
    return Text(object, name, out);
}

// A port written as a decimal text: digits only, 0 to 65535; absent, null or empty it is 0.
bool Port(const Json::Value& object, const char* name, int& out) {
    const Json::Value& v = object[name];
    if (v.isNull()) {
        out = 0;
        return true;
    }
    if (!v.isString()) return false;
    const std::string s = v.asString();
    if (s.empty()) {
        out = 0;
        return true;
    }
    // Five digits keep n at 99999 at most, so the loop cannot overflow. Leading zeros count
    // towards the limit: "08443" reads as 8443, but "008443" is refused.
    if (s.size() > 5) return false;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > 65535) return false;
    out = n;
    return true;
}

// The six fields of a company (a missing one empty, a missing port 0); `info` is left alone unless every
// present one reads and the company has an address.
bool ReadFields(const Json::Value& object, CorpDomainInfo& info) {
    if (!object.isObject()) return false;
    // Everything is read into a local first, so a bad field found late cannot leave the caller's
    // record half filled.
    CorpDomainInfo f;
    if (!OptionalText(object, "corpCode", f.corpCode) || !OptionalText(object, "corpName", f.corpName) ||
        !OptionalText(object, "viz.https.inner.ip", f.innerIp) || !Port(object, "viz.https.inner.port", f.innerPort) ||
        !OptionalText(object, "viz.https.outer.ip", f.outerIp) || !Port(object, "viz.https.outer.port", f.outerPort)) {
        return false;
    }
    // A company may publish one address only; an answer that names none is of no use.
    if (f.innerIp.IsEmpty() && f.outerIp.IsEmpty()) return false;
    // The fields are copied one by one because info already carries the respCode that
    // ReadCorpDomain read; assigning the whole record would overwrite it.
    info.corpCode = f.corpCode;
    info.corpName = f.corpName;
    info.innerIp = f.innerIp;
    info.innerPort = f.innerPort;
    info.outerIp = f.outerIp;
    info.outerPort = f.outerPort;
    return true;
}

// The leading decimal digits of the service's "resp_code" text (0 when there are none); false when it is
// no text or its number is out of range.
bool RespCode(const Json::Value& v, int& out) {
    if (!v.isString()) return false;
    int n = 0;
    int digits = 0;
    // Reading stops at the first character that is no digit: "200 OK" gives 200 and "OK" gives 0,
    // which the caller then treats as a refusal. Nine digits at most, 999999999, still fit an int,
    // so the tenth one fails.
    for (const char* p = v.asCString(); *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 9) return false;
        n = n * 10 + (*p - '0');
    }
    out = n;
    return true;
}

// ---- JSON-RPC replies

// A text member: a string, a boolean as "true"/"false", absent or null as empty; false for other types.
bool RpcText(const Json::Value& object, const char* name, CString& out) {
    const Json::Value& v = object[name];
    if (v.isNull()) {
        out.Empty();
    } else if (v.isString()) {
        out = StringHelper::Utf8ToCString(v.asCString());
    } else if (v.isBool()) {
        out = v.asBool() ? u"true" : u"false";
    } else {
        return false;
    }
    return true;
}

// An integer member (absent or null: 0); false for other types and numbers out of int range.
bool RpcInt(const Json::Value& object, const char* name, int& out) {
    const Json::Value& v = object[name];
    if (v.isNull()) {
        out = 0;
        return true;
    }
    if (!v.isInt()) return false;
    out = v.asInt();
    return true;
}

// Ports in JSON-RPC replies are numbers, unlike the texts Port reads: 8443 passes and "8443"
// fails. When the range test fails, out already holds the bad number, so the caller has to drop
// the whole reply.
bool RpcPort(const Json::Value& object, const char* name, int& out) {
    return RpcInt(object, name, out) && out >= 0 && out <= 65535;
}

// An array member: `each` for every element; absent, null or empty reads nothing; other types fail.
template <class Each>
bool RpcArray(const Json::Value& object, const char* name, Each each) {
    const Json::Value& v = object[name];
    if (v.isNull()) return true;
    if (!v.isArray()) return false;
    for (const Json::Value& element : v) {
        // The first refused element ends the reading, but what `each` stored for earlier elements
        // stays. Callers therefore discard their partly filled reply on false.
        if (!each(element)) return false;
    }
    return true;
}

// Appends to `out`; a single element that is no string, null included, fails the whole list.
bool RpcTexts(const Json::Value& object, const char* name, std::vector<CString>& out) {
    return RpcArray(object, name, [&](const Json::Value& e) {
        if (!e.isString()) return false;
        out.push_back(StringHelper::Utf8ToCString(e.asCString()));
        return true;
    });
}

// The common reading: a failed post or a body that is no JSON object gives code -1; an "error" object
// gives its code and message with code -1; a non-null "result" must be an object that `fill` accepts
// (else code -1 and empty fields); a reply without "result" gives code 0 and empty fields.
template <class Reply, class Fill>
Reply ReadRpc(int code, const std::string& body, Fill fill) {
    // The early returns hand this object back as it was created, so a Reply type must start out
    // with the failure code. Code becomes 0 further down, once the envelope has proved free of an
    // error.
    Reply reply;
    Json::Value root;
    if (code != 0 || !JsonHelper::Parse(body, root) || !root.isObject()) return reply;
    const Json::Value& error = root["error"];
    if (!error.isNull()) {
        if (error.isObject()) {
            // Code and message are taken independently: an error whose code is missing or no
            // integer still delivers its message.
            if (error["code"].isInt()) reply.errorCode = error["code"].asInt();
            if (error["message"].isString())
                reply.errorMessage = StringHelper::Utf8ToCString(error["message"].asCString());
        }
        return reply;
    }
    reply.code = 0;
    const Json::Value& result = root["result"];
    if (result.isNull()) return reply;
    // A fresh Reply is returned because `fill` may have stored some members before it met the bad
    // one.
    if (!result.isObject() || !fill(result, reply)) return Reply();
    return reply;
}

// A JSON string literal of the text (quotes included), escaped.
std::string JsonQuoted(const CString& text) {
    // The quotes come from this call, so the text builders put none of their own around such a
    // value.
    return Json::valueToQuotedString(StringHelper::CStringToUtf8(text).c_str());
}

CString FromUtf8(const std::string& text) { return StringHelper::Utf8ToCString(text.c_str()); }

// ---- IQ replies

using XmlHelper::Attribute;

void ReadProperties(const TiXmlElement* parent, PropertyList& out) {
    // A null parent yields no first child, so nothing is added. Pairs are appended in document
    // order and repeated keys are kept.
    for (const TiXmlElement* p = parent ? parent->FirstChildElement("property") : nullptr; p;
         p = p->NextSiblingElement("property")) {
        out.emplace_back(Attribute(p, "key"), Attribute(p, "value"));
    }
}

// The JSON-RPC client's result as the readers take it.
int PostCode(void* result) { return static_cast<IJsonRpc::PostResult*>(result)->code; }
// The cast holds only for handlers given to Post. Handlers given to SendIq get an IqResult through
// the same untyped pointer, so a handler must not be moved from one way of sending to the other.
std::string PostBody(void* result) {
    return StringHelper::CStringToUtf8(static_cast<IJsonRpc::PostResult*>(result)->body);
}

}  // namespace

ConfigProto::~ConfigProto() {
    // The client may already be gone at the program's end, which would leave m_viz dangling. The
    // pointer is therefore compared with the existing module before it is used, and
    // GetExistingModule makes sure that none is created just for this.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->MessageReceived.Disconnect(this, &ConfigProto::OnMessage);
}

void ConfigProto::Load() {
    // GetModule creates the client when it does not exist yet, so this works wherever the client
    // stands in the module table. Both pointers can still be null.
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &ConfigProto::OnMessage);
    m_rpc = GetModule<IJsonRpc>();
}

// ---- sending

void ConfigProto::SendIq(const CString& service, const CString& ns, const CString& body, Handler handler,
                         ReplyFn completion, AsyContext* context) {
    // The domain is looked up for each request instead of being kept, so it follows the current
    // session; without a session it is empty.
    IData_UserSession* session = GetModule<IData_UserSession>();
    const CString domain = session ? session->GetUserFolders().domain : CString();
    MappedIq::Send(m_viz, m_replies, completion, context, VizHelper::FormatIq(u"get", service, domain, ns, body),
                   IVizClient::ReplyFn(this, handler), kIqTimeoutMs, kIqSends);
}

// The text comes as a function because the request number must exist first: the same number goes
// into the JSON "id" and into m_replies.
template <class BuildText>
void ConfigProto::Post(BuildText text, Handler handler, ReplyFn completion, AsyContext* context) {
    const int id = RequestCounter::Next();
    const CString json = text(id);
    // The entry has to be there before anything is sent, since the handler may run at once, as it
    // does below when there is no client, and Finish looks the entry up.
    m_replies.Add(id, context, completion);
    // The number itself is stored in the pointer value, and Finish reads it back with RequestId.
    // This carrier is separate from the caller's context, which waits in m_replies with the
    // completion.
    auto* carrier = new AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
    // Without a client the handler runs right here, on the calling thread, with a default
    // PostResult, so the request ends by the usual path and its entry does not stay in m_replies.
    // The carrier is deleted here because no client has received it.
    if (!m_rpc) {
        IJsonRpc::PostResult failed;
        (this->*handler)(carrier, &failed);
        delete carrier;
        return;
    }
    m_rpc->Post(json, IJsonRpc::ReplyFn(this, handler), carrier);
}

// The reply is a local of the handler, so its address is valid only until Take returns. Its type
// is lost on the way: a completion must read the pointer as the type its own request delivers,
// which is a plain int for BindAuthKey.
template <class Reply>
void ConfigProto::Finish(AsyContext* context, Reply& reply) {
    m_replies.Take(context->RequestId(), &reply);
}

// The element name in the body and the path OnSystemProperties reads must stay the same, because
// the answer is looked up under the name of the request.
void ConfigProto::GetSystemProperties(ReplyFn completion, AsyContext* context) {
    SendIq(VizDefine::kServicePrivacy, VizDefine::kNsPrivacy, u"<getSystemProperties />",
           &ConfigProto::OnSystemProperties, completion, context);
}

void ConfigProto::GetSystemProperty(const std::vector<CString>& keys, ReplyFn completion, AsyContext* context) {
    SendIq(VizDefine::kServicePrivacy, VizDefine::kNsPrivacy, SystemPropertyBody(keys), &ConfigProto::OnSystemProperty,
           completion, context);
}

void ConfigProto::GetGeneralConfig(const std::vector<CString>& names, ReplyFn completion, AsyContext* context) {
    // Capturing by reference is sound because Post calls the lambda before it returns; the same
    // goes for the other Post calls below.
    Post([&](int id) { return GeneralConfigText(id, names); }, &ConfigProto::OnGeneralConfig, completion, context);
}

void ConfigProto::SearchUsername(const CString& key, ReplyFn completion, AsyContext* context) {
    Post([&](int id) { return SearchUsernameText(id, key); }, &ConfigProto::OnUsernameSearch, completion, context);
}

void ConfigProto::ApplyAuthCodeByAuthKey(const AuthCodeRequest& request, ReplyFn completion, AsyContext* context) {
    Post([&](int id) { return AuthCodeText(id, request); }, &ConfigProto::OnAuthCode, completion, context);
}

// This request goes to the organization service, while the other IQ requests here go to the
// privacy service.
void ConfigProto::BindAuthKey(const BindAuthKeyRequest& request, ReplyFn completion, AsyContext* context) {
    SendIq(VizDefine::kServiceOrganization, VizDefine::kNsOrg, BindAuthKeyBody(request), &ConfigProto::OnBindAuthKey,
           completion, context);
}

void ConfigProto::GetServerAddrConfig(const ServerAddrRequest& request, ReplyFn completion, AsyContext* context) {
    Post([&](int id) { return ServerAddrConfigText(id, request); }, &ConfigProto::OnServerAddrConfig, completion,
         context);
}

void ConfigProto::QueryInstallation(const CString& localVersion, ReplyFn completion, AsyContext* context) {
    Post([&](int id) { return QueryInstallationText(id, localVersion); }, &ConfigProto::OnInstallation, completion,
         context);
}

void ConfigProto::SsoLogin(const CString& ticket, ReplyFn completion, AsyContext* context) {
    Post([&](int id) { return SsoLoginText(id, ticket); }, &ConfigProto::OnSsoLogin, completion, context);
}

void ConfigProto::GetLangConfig(const CString& userName, ReplyFn completion, AsyContext* context) {
    Post([&](int id) { return LangConfigText(id, userName); }, &ConfigProto::OnLangConfig, completion, context);
}

void ConfigProto::IsForceBindMobile(ReplyFn completion, AsyContext* context) {
    SendIq(VizDefine::kServicePrivacy, VizDefine::kNsPrivacy, u"<isForceBindMobile />", &ConfigProto::OnForceBind,
           completion, context);
}

// Addressed to the privacy service like its neighbours, but under the client-config namespace
// rather than kNsPrivacy.
void ConfigProto::GetMainTabs(const CString& localVersion, ReplyFn completion, AsyContext* context) {
    SendIq(VizDefine::kServicePrivacy, VizDefine::kNsClientConfig, MainTabsBody(localVersion), &ConfigProto::OnMainTabs,
           completion, context);
}

// The same query as GetSystemProperty with one fixed key. It has a handler of its own so that the
// caller receives the single value instead of a property list.
void ConfigProto::GetUserIdentify(ReplyFn completion, AsyContext* context) {
    SendIq(VizDefine::kServicePrivacy, VizDefine::kNsPrivacy,
           u"<getSystemProperty><property key='client.oauth.userIdentify'/></getSystemProperty>",
           &ConfigProto::OnUserIdentify, completion, context);
}

// ---- texts

CString ConfigProto::SystemPropertyBody(const std::vector<CString>& keys) {
    CString items;
    ProtoHelper::AppendItems(u"property", u"key", keys, items);
    return u"<getSystemProperty>" + items + u"</getSystemProperty>";
}

CString ConfigProto::BindAuthKeyBody(const BindAuthKeyRequest& request) {
    using XmlHelper::EscapeXml;
    // An empty mobile or email leaves its element out altogether, while authCode is written even
    // when empty. The values are escaped because a character such as an ampersand would otherwise
    // break the stanza.
    CString body = u"<bindAuthKey>";
    if (!request.newMobile.IsEmpty()) body += u"<newMobile>" + EscapeXml(request.newMobile) + u"</newMobile>";
    if (!request.newEmail.IsEmpty()) body += u"<newEmail>" + EscapeXml(request.newEmail) + u"</newEmail>";
    return body + u"<authCode>" + EscapeXml(request.authCode) + u"</authCode></bindAuthKey>";
}

CString ConfigProto::MainTabsBody(const CString& localVersion) {
    return u"<getMainTabs localVersion='" + XmlHelper::EscapeXml(localVersion) + u"' />";
}

CString ConfigProto::GeneralConfigText(int id, const std::vector<CString>& names) {
    std::string list;
    for (const CString& name : names) {
        // Testing the list is enough to place the commas, since even an empty name adds its two
        // quotes. Names a and b give ["a","b"], and no names give an empty array.
        if (!list.empty()) list += ",";
        list += JsonQuoted(name);
    }
    return FromUtf8("{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.getGeneralConfig\" , \"id\":\"" +
                    std::to_string(id) + "\" , \"params\":{\"propNames\":[" + list + "]}}");
}

// The request number is sent as a JSON string, so 7 becomes "7"; the other JSON-RPC texts here do
// the same.
CString ConfigProto::SearchUsernameText(int id, const CString& key) {
    return FromUtf8("{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.searchUsername\" , \"id\":\"" +
                    std::to_string(id) + "\" , \"params\":{\"key\":" + JsonQuoted(key) + "}}");
}

// The runs of tabs and spaces in this and some later texts lie between JSON tokens, where they
// carry no meaning.
CString ConfigProto::AuthCodeText(int id, const AuthCodeRequest& r) {
    return FromUtf8("{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.applyAuthCodeByAuthKey\" , \"id\":\"" +
                    std::to_string(id) + "\" ,\t\t    \"params\":{\"userId\":" + JsonQuoted(r.userId) +
                    " , \"authKey\":" + JsonQuoted(r.authKey) + " , \"type\":" + JsonQuoted(r.type) +
                    " , \"sendMode\":" + JsonQuoted(r.sendMode) + " , \"sendChannel\":" + JsonQuoted(r.sendChannel) +
                    "}}");
}

CString ConfigProto::ServerAddrConfigText(int id, const ServerAddrRequest& r) {
    return FromUtf8("{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.getServerAddrConfig\" , \"id\":\"" +
                    std::to_string(id) + "\" ,\t\t    \"params\":{\"userId\":" + JsonQuoted(r.userId) +
                    " , \"serverAddr\":" + JsonQuoted(r.serverAddr) + "}}");
}

// The type is fixed; what varies is the local version, which is sent as text.
CString ConfigProto::QueryInstallationText(int id, const CString& localVersion) {
    return FromUtf8(
        "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.queryInstallation\" , \"id\":\"" + std::to_string(id) +
        "\" ,\t\t    \"params\":{\"type\":\"windows\" , \"localVersion\":" + JsonQuoted(localVersion) + "}}");
}

CString ConfigProto::SsoLoginText(int id, const CString& ticket) {
    return FromUtf8("{\"jsonrpc\":\"2.0\" ,         \"method\":\"utils.client.ssoLogin\" , \"id\":\"" +
                    std::to_string(id) + "\" ,        \"params\":{\"ticket\":" + JsonQuoted(ticket) +
                    " , \"clientType\":\"tnWindows\"}}");
}

CString ConfigProto::LangConfigText(int id, const CString& userName) {
    return FromUtf8("{\"jsonrpc\":\"2.0\" ,         \"method\":\"utils.client.getLangConfig\" , \"id\":\"" +
                    std::to_string(id) + "\" ,        \"params\":{\"username\":" + JsonQuoted(userName) + "}}");
}

// ---- replies

PropertyListReply ConfigProto::ReadPropertyList(const IqResult& result, const char* path) {
    // GetIqResult sets the code and returns the element at the path. With no element the list
    // stays empty, so a caller tells a failure from an empty list by the code. Both property
    // requests share this reader and differ in the path alone.
    PropertyListReply reply;
    TiXmlElement* element = VizHelper::GetIqResult(result, path, reply.code);
    if (element) ReadProperties(element, reply.properties);
    return reply;
}

ForceBindInfo ConfigProto::ReadForceBind(const IqResult& result) {
    ForceBindInfo reply;
    TiXmlElement* element = VizHelper::GetIqResult(result, "/isForceBindMobile", reply.code);
    if (!element) return reply;
    // A missing isForce counts as false, so an incomplete answer does not force anything. The
    // three texts are the general one and its zh-TW and en-US forms.
    reply.isForce = XmlHelper::GetChildBool(element, "isForce", false);
    XmlHelper::GetChildText(element, "text", reply.text);
    XmlHelper::GetChildText(element, "text_zh-TW", reply.textTw);
    XmlHelper::GetChildText(element, "text_en-US", reply.textEn);
    return reply;
}

MainTabsReply ConfigProto::ReadMainTabs(const IqResult& result) {
    MainTabsReply reply;
    TiXmlElement* element = VizHelper::GetIqResult(result, "/getMainTabs", reply.code);
    if (element) {
        XmlHelper::GetChildText(element, "value", reply.value);
        // Here a missing flag counts as true, so an answer that leaves it out is taken as an
        // update.
        reply.isNeedUpdate = XmlHelper::GetAttributeBool(element, "isNeedUpdate", true);
    } else if (const TiXmlElement* error = VizHelper::GetIqError(result)) {
        // This lets the caller tell a server that lacks the function from other failures, which
        // leave the flag as it was.
        reply.notImplemented = error->FirstChildElement("feature-not-implemented") != nullptr;
    }
    return reply;
}

UserIdentifyReply ConfigProto::ReadUserIdentify(const IqResult& result) {
    UserIdentifyReply reply;
    TiXmlElement* element = VizHelper::GetIqResult(result, "/getSystemProperty", reply.code);
    // The first property is enough because GetUserIdentify asks for a single key.
    if (element) reply.value = Attribute(element->FirstChildElement("property"), "value");
    return reply;
}

// Differs from ReadRpc in two ways: an "error" member is not looked at, and a reply without
// "result" keeps the failure code, where ReadRpc would report 0. Code is set at the very end,
// after the whole list has been read.
PropertyListReply ConfigProto::ReadGeneralConfig(int code, const std::string& body) {
    // No error envelope here: a reply counts when it has a result, whatever else it holds.
    PropertyListReply reply;
    Json::Value root;
    if (code != 0 || !JsonHelper::Parse(body, root) || !root.isObject()) return reply;
    const Json::Value& result = root["result"];
    if (result.isNull()) return reply;
    if (!result.isObject()) return reply;
    const bool read = RpcArray(result, "properties", [&](const Json::Value& e) {
        if (!e.isObject()) return false;
        CString name, value;
        if (!RpcText(e, "name", name) || !RpcText(e, "value", value)) return false;
        reply.properties.emplace_back(name, value);
        return true;
    });
    // A fresh reply drops the pairs stored before the bad element, so a failure comes with an
    // empty list.
    if (!read) return PropertyListReply();
    reply.code = 0;
    return reply;
}

UsernameSearchReply ConfigProto::ReadUsernameSearch(int code, const std::string& body) {
    return ReadRpc<UsernameSearchReply>(code, body, [](const Json::Value& r, UsernameSearchReply& out) {
        // The chain stops at the first member of a wrong type, and ReadRpc then returns an empty
        // reply. Missing members read as empty and still give code 0, so success alone does not
        // mean that a user was found.
        return RpcText(r, "username", out.username) && RpcText(r, "name", out.name) &&
               RpcText(r, "status", out.status) && RpcTexts(r, "tenementIds", out.tenementIds);
    });
}

AuthCodeReply ConfigProto::ReadAuthCode(int code, const std::string& body) {
    return ReadRpc<AuthCodeReply>(
        code, body, [](const Json::Value& r, AuthCodeReply& out) { return RpcText(r, "sendTo", out.sendTo); });
}

ServerAddrConfig ConfigProto::ReadServerAddrConfig(int code, const std::string& body) {
    return ReadRpc<ServerAddrConfig>(code, body, [](const Json::Value& r, ServerAddrConfig& out) {
        // The dots belong to the member names: "xmpp.login.ip" is one flat key of the result, not
        // a path through nested objects.
        if (!RpcText(r, "eimfs.baseUrl", out.baseUrl) || !RpcText(r, "eimfs.baseUrlSafe", out.baseUrlSafe) ||
            !RpcText(r, "xmpp.login.ip", out.xmppLoginIp) || !RpcPort(r, "xmpp.login.port", out.xmppLoginPort) ||
            !RpcPort(r, "viz.http.port", out.httpPort) ||
            !RpcText(r, "remoteAssistProxy.ip", out.remoteAssistProxyIp) ||
            !RpcPort(r, "remoteAssistProxy.serverPort", out.remoteAssistServerPort) ||
            !RpcPort(r, "remoteAssistProxy.clientPort", out.remoteAssistClientPort)) {
            return false;
        }
        const bool urls = RpcArray(r, "adjustUrlList", [&](const Json::Value& e) {
            // A new pair for each element, so a member missing in one element cannot keep the text
            // of the element before.
            UrlRewrite pair;
            if (!e.isObject() || !RpcText(e, "srcUrl", pair.srcUrl) || !RpcText(e, "dstUrl", pair.dstUrl)) return false;
            out.adjustUrlList.push_back(pair);
            return true;
        });
        if (!urls) return false;
        // The SIP part is optional: without it the reply still succeeds and the sip fields stay as
        // created. When present it must be an object, or the whole reply is refused, addresses
        // included.
        const Json::Value& sip = r["sipConfig"];
        if (sip.isNull()) return true;
        return sip.isObject() && RpcText(sip, "authAccount", out.sip.authAccount) &&
               RpcText(sip, "sipServer", out.sip.sipServer) && RpcText(sip, "sbcServer", out.sip.sbcServer) &&
               RpcText(sip, "callPrefix", out.sip.callPrefix);
    });
}

InstallationInfo ConfigProto::ReadInstallation(int code, const std::string& body) {
    return ReadRpc<InstallationInfo>(code, body, [](const Json::Value& r, InstallationInfo& out) {
        // Unlike the three texts before it, versionLog is an array of strings; one given as a
        // single string fails the reply.
        return RpcText(r, "version", out.version) && RpcText(r, "downloadURL", out.downloadURL) &&
               RpcText(r, "extControl", out.extControl) && RpcTexts(r, "versionLog", out.versionLog);
    });
}

SsoLoginReply ConfigProto::ReadSsoLogin(int code, const std::string& body) {
    return ReadRpc<SsoLoginReply>(code, body, [](const Json::Value& r, SsoLoginReply& out) {
        // A missing user name or password reads as empty with code 0, so the caller has to look at
        // the fields as well as the code.
        return RpcText(r, "username", out.username) && RpcText(r, "password", out.password) &&
               RpcText(r, "status", out.status) && RpcText(r, "tenementId", out.tenementId);
    });
}

LangConfigReply ConfigProto::ReadLangConfig(int code, const std::string& body) {
    return ReadRpc<LangConfigReply>(code, body, [](const Json::Value& r, LangConfigReply& out) {
        // A missing list gives code 0 and no packs, while one malformed entry discards them all.
        return RpcArray(r, "langConfig", [&](const Json::Value& e) {
            LangPack pack;
            if (!e.isObject() || !RpcText(e, "id", pack.id) || !RpcText(e, "version", pack.version) ||
                !RpcText(e, "fileId", pack.fileId) || !RpcText(e, "url", pack.url)) {
                return false;
            }
            out.packs.push_back(pack);
            return true;
        });
    });
}

bool ConfigProto::ReadPropertyPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                   PropertyList& out) {
    // The namespace and event name are tested before the sender, so other traffic is passed over
    // silently and the error below is logged just for an updateProperty from the wrong place.
    if (head.eventNs != VizDefine::kNsPrivacy) return false;
    CString name;
    TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event || name != u"updateProperty") return false;
    // The values change what the client does: only the account's own privacy service sets them.
    if (!VizHelper::IsFromService(head, VizDefine::kServicePrivacy, domain)) {
        KLOG_ERROR(kConfigProtoTag, u"updateProperty from %s ignored: not the privacy service", head.fromBare);
        return false;
    }
    // Cleared only after the last test, so `out` is untouched whenever the result is false.
    out.clear();
    ReadProperties(event, out);
    return true;
}

// ---- reply handlers (thread 2)

void ConfigProto::OnSystemProperties(AsyContext* context, void* result) {
    PropertyListReply reply = ReadPropertyList(*static_cast<IqResult*>(result), "/getSystemProperties");
    Finish(context, reply);
}

void ConfigProto::OnSystemProperty(AsyContext* context, void* result) {
    PropertyListReply reply = ReadPropertyList(*static_cast<IqResult*>(result), "/getSystemProperty");
    Finish(context, reply);
}

void ConfigProto::OnBindAuthKey(AsyContext* context, void* result) {
    // This answer has no content to read, so the path is empty and the completion receives the
    // code alone, starting from -1 for failure.
    int code = -1;
    VizHelper::GetIqResultAt(*static_cast<IqResult*>(result), "", code);
    Finish(context, code);
}

void ConfigProto::OnForceBind(AsyContext* context, void* result) {
    ForceBindInfo reply = ReadForceBind(*static_cast<IqResult*>(result));
    Finish(context, reply);
}

void ConfigProto::OnMainTabs(AsyContext* context, void* result) {
    MainTabsReply reply = ReadMainTabs(*static_cast<IqResult*>(result));
    Finish(context, reply);
}

void ConfigProto::OnUserIdentify(AsyContext* context, void* result) {
    UserIdentifyReply reply = ReadUserIdentify(*static_cast<IqResult*>(result));
    Finish(context, reply);
}

void ConfigProto::OnGeneralConfig(AsyContext* context, void* result) {
    // PostBody turns the client's text into UTF-8, which is the form the JSON readers parse.
    PropertyListReply reply = ReadGeneralConfig(PostCode(result), PostBody(result));
    Finish(context, reply);
}

void ConfigProto::OnUsernameSearch(AsyContext* context, void* result) {
    UsernameSearchReply reply = ReadUsernameSearch(PostCode(result), PostBody(result));
    Finish(context, reply);
}

void ConfigProto::OnAuthCode(AsyContext* context, void* result) {
    AuthCodeReply reply = ReadAuthCode(PostCode(result), PostBody(result));
    Finish(context, reply);
}

void ConfigProto::OnServerAddrConfig(AsyContext* context, void* result) {
    ServerAddrConfig reply = ReadServerAddrConfig(PostCode(result), PostBody(result));
    Finish(context, reply);
}

void ConfigProto::OnInstallation(AsyContext* context, void* result) {
    InstallationInfo reply = ReadInstallation(PostCode(result), PostBody(result));
    Finish(context, reply);
}

void ConfigProto::OnSsoLogin(AsyContext* context, void* result) {
    SsoLoginReply reply = ReadSsoLogin(PostCode(result), PostBody(result));
    Finish(context, reply);
}

void ConfigProto::OnLangConfig(AsyContext* context, void* result) {
    LangConfigReply reply = ReadLangConfig(PostCode(result), PostBody(result));
    Finish(context, reply);
}

void ConfigProto::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (!head) return;
    IData_UserSession* session = GetModule<IData_UserSession>();
    // The list lives in this call, so listeners must copy what they want to keep before they
    // return.
    PropertyList pushed;
    if (ReadPropertyPush(*head, stanza, session ? session->GetUserFolders().domain : CString(), pushed))
        PropertiesPushed.Emit(&pushed);
}

// ---- the corporate-code lookup

void ConfigProto::GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) {
    // Each of the three settings falls back to its default twice: when there is no config or the
    // setting is absent, and again below when it is present but unusable.
    IConfig* config = GetModule<IConfig>();
    IniSettings* app = config ? config->GetAppConfig() : nullptr;
    CString host = app ? app->GetString(kLookupHostName, kDefaultLookupHost) : CString(kDefaultLookupHost);
    int port = app ? app->GetInt(kLookupPortName, kDefaultLookupPort) : kDefaultLookupPort;
    CString key = app ? app->GetString(kLookupKeyName, kDefaultLookupKey) : CString(kDefaultLookupKey);
    if (host.IsEmpty()) host = kDefaultLookupHost;
    // Both ends are tested: 0, -1 and 70000 all lead to the default port, and the warning names
    // the setting to look at.
    if (port <= 0 || port > 65535) {
        KLOG_WARN(kConfigProtoTag, u"%s is not a port; the lookup goes to %d", kLookupPortName, kDefaultLookupPort);
        port = kDefaultLookupPort;
    }
    if (key.IsEmpty()) key = kDefaultLookupKey;

    CString body;
    Poco::Net::HTTPResponse response;
    // The request runs inside this call, so the calling thread waits until it is answered or has
    // failed.
    bool answered = HttpHelper::SendGets(CorpLookupUrl(host, port, request), body, response);

    // The entry is added after the answer is in and taken again a few lines down. That detour
    // delivers the result with context and completion the same way as the other requests.
    int id = RequestCounter::Next();
    m_replies.Add(id, context, completion);
    CorpDomainInfo info = ReadCorpDomain(answered, StringHelper::CStringToUtf8(body), StringHelper::CStringToUtf8(key));
    if (info.code != 0) {
        KLOG_WARN(kConfigProtoTag, u"corp code %s not resolved: answered %d, resp_code %d", request.corpCode,
                  answered ? 1 : 0, info.respCode);
    }
    // Taken on failure too, so the completion learns the outcome from info.code and info.respCode.
    m_replies.Take(id, &info);
}

CString ConfigProto::CorpLookupUrl(const CString& host, int port, const CorpCodeRequest& request) {
    // The value is encoded because a code such as A&B would otherwise end at the ampersand and
    // begin another parameter. Host and port go in as they are.
    CString url(FormatW(u"https://%s:%d/api/client/getDomain?corpCode=%s", host, port,
                        UrlHelper::EncodeQueryValue(request.corpCode))
                    .c_str());
    if (!request.encryptType.IsEmpty()) {
        url += u"&encryptType=";
        url += UrlHelper::EncodeQueryValue(request.encryptType);
    }
    return url;
}

CorpDomainInfo ConfigProto::ReadCorpDomain(bool answered, const std::string& body, const std::string& defaultKey) {
    CorpDomainInfo info;
    Json::Value root;
    if (!answered || !JsonHelper::Parse(body, root) || !root.isObject()) return info;
    // From here on a failing reply still carries respCode, which tells a refusal by the service
    // from an answer that could not be read.
    if (!RespCode(root["resp_code"], info.respCode)) return info;
    if (info.respCode != kRespOk) {
        // The result is ignored on purpose of the flow: a refusal without a message is still a
        // refusal, and respMsg then stays empty.
        Text(root, "resp_msg", info.respMsg);
        return info;
    }
    const Json::Value& encryptType = root["encryptType"];
    // The match is exact and case-sensitive. With any other value, or none, the fields are
    // expected unencrypted in the root object.
    if (encryptType.isString() && encryptType.asString() == "aes") {
        const Json::Value& named = root["encodingAesKey"];
        if (!named.isNull() && !named.isString()) return info;
        // A key named in the reply wins over the configured one. An empty one there is not
        // replaced by the default, and DecryptCorpPayload refuses it.
        const std::string key = named.isNull() ? defaultKey : named.asString();
        const Json::Value& data = root["data"];
        if (!data.isObject() || !data["encrypt"].isString()) return info;
        std::string plain;
        Json::Value fields;
        // Each step feeds the next: the decrypted text is itself a JSON object with the same
        // fields the unencrypted form has in its root. ReadFields leaves info alone on failure, so
        // a broken payload returns respCode 200 with the failure code.
        if (!DecryptCorpPayload(key, data["encrypt"].asString(), plain) || !JsonHelper::Parse(plain, fields) ||
            !ReadFields(fields, info)) {
            return info;
        }
    } else if (!ReadFields(root, info)) {
        return info;
    }
    info.code = 0;
    return info;
}

bool ConfigProto::DecryptCorpPayload(const std::string& keyText, const std::string& cipherText, std::string& plain) {
    plain.clear();
    std::string rawKey, cipher;
    // The decoded key must have 1 to 32 bytes and the cipher text a whole number of blocks: 48
    // bytes pass, 50 do not. The upper bound keeps the length plus one block within int, which the
    // EVP calls use for lengths.
    if (!Base64::DecodeStrict(keyText, rawKey) || rawKey.empty() || rawKey.size() > kAesKeyBytes ||
        !Base64::DecodeStrict(cipherText, cipher) || cipher.empty() || cipher.size() % kAesBlock != 0 ||
        cipher.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - kAesBlock) {
        return false;
    }
    // The array starts as zeros, so a shorter key is filled up at its end: 24 decoded bytes leave
    // the last 8 at zero.
    unsigned char key[kAesKeyBytes] = {};
    unsigned char iv[kAesBlock] = {};
    for (std::size_t i = 0; i < rawKey.size(); ++i) key[i] = static_cast<unsigned char>(rawKey[i]);
    // The IV is not sent separately; it is the first 16 bytes of the filled-up key, so this has to
    // follow the copy above.
    for (std::size_t i = 0; i < kAesBlock; ++i) iv[i] = key[i];

    // With padding on, EVP writes at most the input's length plus one block, across update and final.
    std::vector<unsigned char> out(cipher.size() + kAesBlock);
    // The smart pointer frees the context on each return below. A failed allocation leaves it
    // null, which the condition tests before the first use.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    int tail = 0;
    // The order is fixed by EVP: init, padding, update, then final, which writes behind what
    // update wrote. Final also checks the padding, so a wrong key or damaged text usually fails
    // there.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        written < 0 || static_cast<std::size_t>(written) > cipher.size() ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1 || tail < 0 ||
        static_cast<std::size_t>(written + tail) > out.size()) {
        return false;
    }
    // A 32-byte cipher text with 5 bytes of padding gives 16 bytes from update and 11 from final,
    // so n is 27.
    std::size_t n = static_cast<std::size_t>(written + tail);
    // The text ends at the first zero byte, if there is one: with n at 27 and a zero at index 20,
    // plain gets the 20 bytes before it.
    std::size_t end = 0;
    while (end < n && out[end] != 0) ++end;
    plain.assign(reinterpret_cast<const char*>(out.data()), end);
    return true;
}
