#include "Module/Service/Proto_/ConfigProto.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>
#include <vector>

#include "Module/IVizClient.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/IConfig.h"
#include "base/Base64.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/JsonHelper.h"

namespace {

constexpr const char* kTag = "ConfigProto";
constexpr std::size_t kAesKeyBytes = 32;
constexpr std::size_t kAesBlock = 16;
constexpr int kRespOk = 200;

// A member that must be a JSON string.
bool Text(const Json::Value& object, const char* name, CString& out) {
    const Json::Value& v = object[name];
    if (!v.isString()) return false;
    out = StringHelper::Utf8ToCString(v.asCString());
    return true;
}

// A port written as a decimal text: digits only, 0 to 65535.
bool Port(const Json::Value& object, const char* name, int& out) {
    const Json::Value& v = object[name];
    if (!v.isString()) return false;
    const std::string s = v.asString();
    if (s.empty() || s.size() > 5) return false;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > 65535) return false;
    out = n;
    return true;
}

// The six fields of a company; `info` is left alone unless all of them read.
bool ReadFields(const Json::Value& object, CorpDomainInfo& info) {
    if (!object.isObject()) return false;
    CorpDomainInfo f;
    if (!Text(object, "corpCode", f.corpCode) || !Text(object, "corpName", f.corpName) ||
        !Text(object, "viz.https.inner.ip", f.innerIp) || !Port(object, "viz.https.inner.port", f.innerPort) ||
        !Text(object, "viz.https.outer.ip", f.outerIp) || !Port(object, "viz.https.outer.port", f.outerPort)) {
        return false;
    }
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
    for (const char* p = v.asCString(); *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 9) return false;
        n = n * 10 + (*p - '0');
    }
    out = n;
    return true;
}

}  // namespace

void ConfigProto::GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) {
    IConfig* config = GetModule<IConfig>();
    IniSettings* app = config ? config->GetAppConfig() : nullptr;
    CString host = app ? app->GetString(kLookupHostName, kDefaultLookupHost) : CString(kDefaultLookupHost);
    int port = app ? app->GetInt(kLookupPortName, kDefaultLookupPort) : kDefaultLookupPort;
    CString key = app ? app->GetString(kLookupKeyName, kDefaultLookupKey) : CString(kDefaultLookupKey);
    if (host.IsEmpty()) host = kDefaultLookupHost;
    if (port <= 0 || port > 65535) {
        KLOG_WARN(kTag, u"%s is not a port; the lookup goes to %d", kLookupPortName, kDefaultLookupPort);
        port = kDefaultLookupPort;
    }
    if (key.IsEmpty()) key = kDefaultLookupKey;

    CString body;
    Poco::Net::HTTPResponse response;
    bool answered = HttpHelper::SendGets(CorpLookupUrl(host, port, request), body, response);

    int id = RequestCounter::Next();
    m_replies.Add(id, context, completion);
    CorpDomainInfo info = ReadCorpDomain(answered, StringHelper::CStringToUtf8(body), StringHelper::CStringToUtf8(key));
    if (info.code != 0) {
        KLOG_WARN(kTag, u"corp code %s not resolved: answered %d, resp_code %d", request.corpCode,
                  answered ? 1 : 0, info.respCode);
    }
    m_replies.Take(id, &info);
}

CString ConfigProto::CorpLookupUrl(const CString& host, int port, const CorpCodeRequest& request) {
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
    if (!RespCode(root["resp_code"], info.respCode)) return info;
    if (info.respCode != kRespOk) {
        Text(root, "resp_msg", info.respMsg);
        return info;
    }
    const Json::Value& encryptType = root["encryptType"];
    if (encryptType.isString() && encryptType.asString() == "aes") {
        const Json::Value& named = root["encodingAesKey"];
        if (!named.isNull() && !named.isString()) return info;
        const std::string key = named.isNull() ? defaultKey : named.asString();
        const Json::Value& data = root["data"];
        if (!data.isObject() || !data["encrypt"].isString()) return info;
        std::string plain;
        Json::Value fields;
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
    if (!Base64::DecodeStrict(keyText, rawKey) || rawKey.empty() || rawKey.size() > kAesKeyBytes ||
        !Base64::DecodeStrict(cipherText, cipher) || cipher.empty() || cipher.size() % kAesBlock != 0 ||
        cipher.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - kAesBlock) {
        return false;
    }
    unsigned char key[kAesKeyBytes] = {};
    unsigned char iv[kAesBlock] = {};
    for (std::size_t i = 0; i < rawKey.size(); ++i) key[i] = static_cast<unsigned char>(rawKey[i]);
    for (std::size_t i = 0; i < kAesBlock; ++i) iv[i] = key[i];

    // With padding on, EVP writes at most the input's length plus one block, across update and final.
    std::vector<unsigned char> out(cipher.size() + kAesBlock);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    int tail = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        written < 0 || static_cast<std::size_t>(written) > cipher.size() ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1 || tail < 0 ||
        static_cast<std::size_t>(written + tail) > out.size()) {
        return false;
    }
    std::size_t n = static_cast<std::size_t>(written + tail);
    std::size_t end = 0;
    while (end < n && out[end] != 0) ++end;
    plain.assign(reinterpret_cast<const char*>(out.data()), end);
    return true;
}
