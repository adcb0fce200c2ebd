#pragma once
// The server-configuration protocol module. Keeps nothing but its pending completions; used on the
// user-interface thread only.
#include <string>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IConfigProto.h"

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

    // IConfigProto
    void GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) override;

    // The steps of the lookup, without network or settings (shared with the tests and the fuzz target).
    // "https://host:port/api/client/getDomain?corpCode=…[&encryptType=…]", both values URL-encoded.
    static CString CorpLookupUrl(const CString& host, int port, const CorpCodeRequest& request);
    // The record for an answer: `answered` tells whether any HTTP answer came (whatever its status),
    // `body` is its text (UTF-8); `defaultKey` (base64) decrypts answers that do not name their key.
    static CorpDomainInfo ReadCorpDomain(bool answered, const std::string& body, const std::string& defaultKey);
    // The lookup service's cipher: AES-256-CBC, the key (base64, 1 to 32 bytes) zero-extended to 32 bytes,
    // the IV its first 16 bytes, PKCS#7 padding; the plain text ends at its first NUL byte. False for a
    // key or text that is not base64, a text that is not whole blocks, or padding that does not check.
    static bool DecryptCorpPayload(const std::string& keyText, const std::string& cipherText, std::string& plain);

private:
    CallbackMap m_replies;
};
