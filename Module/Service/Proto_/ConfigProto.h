#pragma once
// The server-configuration protocol module. Keeps nothing but its pending completions; used on the
// user-interface thread only. IQs go through IVizClient (20000 ms, 3 sends), JSON-RPC methods through
// IJsonRpc::Post, the corporate-code lookup as an HTTPS GET of its own.
//
// Every value placed into a request is escaped for its format (XML for IQ bodies, JSON for JSON-RPC
// texts, URL encoding for the lookup), so a value never changes the shape of a request.
#include <string>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IConfigProto.h"
#include "Module/Service/VizRecords.h"

class IJsonRpc;
class IVizClient;
class TiXmlElement;

class ConfigProto : public IConfigProto, public ModuleImpl<ConfigProto> {
public:
    // Settings of the corporate-code lookup in the application file (config/AppConfig.ini): the lookup
    // service's host and port, and the AES key (base64) of encrypted answers that do not name their key.
    static constexpr const char16_t* kLookupHostName = u"BasicInfo.CorpLookupHost";
    static constexpr const char16_t* kLookupPortName = u"BasicInfo.CorpLookupPort";
    static constexpr const char16_t* kLookupKeyName = u"BasicInfo.CorpLookupAesKey";
    static constexpr const char16_t* kDefaultLookupHost = u"lookup.kestrix.net";
    static constexpr int kDefaultLookupPort = 10086;
    static constexpr const char16_t* kDefaultLookupKey = u"Qm3kZr8TaLx0VbPe7HsYcw==";
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kIqSends = 3;

    ConfigProto() = default;
    // Pending completions are dropped without being called.
    ~ConfigProto() override;

    // IConfigProto
    void GetSystemProperties(ReplyFn completion, AsyContext* context) override;
    void GetSystemProperty(const std::vector<CString>& keys, ReplyFn completion, AsyContext* context) override;
    void GetGeneralConfig(const std::vector<CString>& names, ReplyFn completion, AsyContext* context) override;
    void SearchUsername(const CString& key, ReplyFn completion, AsyContext* context) override;
    void ApplyAuthCodeByAuthKey(const AuthCodeRequest& request, ReplyFn completion, AsyContext* context) override;
    void BindAuthKey(const BindAuthKeyRequest& request, ReplyFn completion, AsyContext* context) override;
    void GetServerAddrConfig(const ServerAddrRequest& request, ReplyFn completion, AsyContext* context) override;
    void QueryInstallation(const CString& localVersion, ReplyFn completion, AsyContext* context) override;
    void GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) override;
    void SsoLogin(const CString& ticket, ReplyFn completion, AsyContext* context) override;
    void GetLangConfig(const CString& userName, ReplyFn completion, AsyContext* context) override;
    void IsForceBindMobile(ReplyFn completion, AsyContext* context) override;
    void GetMainTabs(const CString& localVersion, ReplyFn completion, AsyContext* context) override;
    void GetUserIdentify(ReplyFn completion, AsyContext* context) override;

    // IModule: follows the XMPP door's messages for the property push; finds the JSON-RPC client.
    void Load() override;

    // ---- the texts and readers (pure; shared with the tests and the fuzz target)

    // The IQ bodies (inside the xqExtension element).
    static CString SystemPropertyBody(const std::vector<CString>& keys);
    static CString BindAuthKeyBody(const BindAuthKeyRequest& request);
    static CString MainTabsBody(const CString& localVersion);
    // The JSON-RPC request texts with request id `id`.
    static CString GeneralConfigText(int id, const std::vector<CString>& names);
    static CString SearchUsernameText(int id, const CString& key);
    static CString AuthCodeText(int id, const AuthCodeRequest& request);
    static CString ServerAddrConfigText(int id, const ServerAddrRequest& request);
    static CString QueryInstallationText(int id, const CString& localVersion);
    static CString SsoLoginText(int id, const CString& ticket);
    static CString LangConfigText(int id, const CString& userName);

    // IQ replies: `path` below "/iq/xqExtension" as VizHelper::GetIqResult reads it.
    static PropertyListReply ReadPropertyList(const IqResult& result, const char* path);
    static ForceBindInfo ReadForceBind(const IqResult& result);
    static MainTabsReply ReadMainTabs(const IqResult& result);
    static UserIdentifyReply ReadUserIdentify(const IqResult& result);
    // JSON-RPC replies: `code` is the JSON-RPC client's (0 when a 2xx answer came), `body` its text.
    static PropertyListReply ReadGeneralConfig(int code, const std::string& body);
    static UsernameSearchReply ReadUsernameSearch(int code, const std::string& body);
    static AuthCodeReply ReadAuthCode(int code, const std::string& body);
    static ServerAddrConfig ReadServerAddrConfig(int code, const std::string& body);
    static InstallationInfo ReadInstallation(int code, const std::string& body);
    static SsoLoginReply ReadSsoLogin(int code, const std::string& body);
    static LangConfigReply ReadLangConfig(int code, const std::string& body);
    // The "updateProperty" push of a message stanza from the privacy service of the account's `domain`;
    // false when the message is not one (or comes from anybody else).
    static bool ReadPropertyPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                 PropertyList& out);

    // The corporate-code lookup's steps, without network or settings.
    // "https://host:port/api/client/getDomain?corpCode=…[&encryptType=…]", both values URL-encoded.
    static CString CorpLookupUrl(const CString& host, int port, const CorpCodeRequest& request);
    // The record for an answer: `answered` tells whether any HTTP answer came (whatever its status),
    // `body` is its text (UTF-8); `defaultKey` (base64) decrypts answers that do not name their key. A
    // field missing from an answer is empty (a port 0); an answer without any address, a field of the
    // wrong type and an encrypted payload that does not decrypt and read fail.
    static CorpDomainInfo ReadCorpDomain(bool answered, const std::string& body, const std::string& defaultKey);
    // The lookup service's cipher: AES-256-CBC, the key (base64, 1 to 32 bytes) zero-extended to 32 bytes,
    // the IV its first 16 bytes, PKCS#7 padding; the plain text ends at its first NUL byte. False for a
    // key or text that is not base64, a text that is not whole blocks, or padding that does not check.
    static bool DecryptCorpPayload(const std::string& keyText, const std::string& cipherText, std::string& plain);

private:
    using Handler = void (ConfigProto::*)(AsyContext*, void*);

    // Registers the caller and sends the IQ; without an XMPP door the completion runs at once as failed.
    void SendIq(const CString& service, const CString& ns, const CString& body, Handler handler, ReplyFn completion,
                AsyContext* context);
    // Registers the caller and posts the text (built with the request id); without a JSON-RPC client the
    // completion runs at once as failed.
    template <class BuildText>
    void Post(BuildText text, Handler handler, ReplyFn completion, AsyContext* context);
    template <class Reply>
    void Finish(AsyContext* context, Reply& reply);

    void OnSystemProperties(AsyContext* context, void* result);
    void OnSystemProperty(AsyContext* context, void* result);
    void OnBindAuthKey(AsyContext* context, void* result);
    void OnForceBind(AsyContext* context, void* result);
    void OnMainTabs(AsyContext* context, void* result);
    void OnUserIdentify(AsyContext* context, void* result);
    void OnGeneralConfig(AsyContext* context, void* result);
    void OnUsernameSearch(AsyContext* context, void* result);
    void OnAuthCode(AsyContext* context, void* result);
    void OnServerAddrConfig(AsyContext* context, void* result);
    void OnInstallation(AsyContext* context, void* result);
    void OnSsoLogin(AsyContext* context, void* result);
    void OnLangConfig(AsyContext* context, void* result);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    IJsonRpc* m_rpc = nullptr;
    CallbackMap m_replies;
};
