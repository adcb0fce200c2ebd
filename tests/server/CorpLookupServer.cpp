/*
 * Serves company lookups over HTTPS for tests. Start routes one path to Answer, which first looks
 * for a body set by SetAnswer, then for a company from LoadFixtures, and otherwise sends the
 * unknown-code reply. Requests and test code share the fixtures, key and raw answers, so each
 * access to them takes m_mutex. Answer holds that mutex throughout and therefore reads m_key
 * directly: Key() would lock the same non-recursive mutex again. Encrypt is static and touches no
 * shared state, so it can be called under the lock or from a test.
 */
#include "tests/server/CorpLookupServer.h"

#include <Poco/URI.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <memory>

#include "tests/server/Fixtures.h"

namespace kxtest {
namespace {

// The dots belong to the names: each entry is one flat JSON member, not a path into nested
// objects.
constexpr const char* kMembers[] = {"corpName", "viz.https.inner.ip", "viz.https.inner.port", "viz.https.outer.ip",
                                    "viz.https.outer.port"};

std::string CompactUtf8Json(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

std::string Base64Encode(const std::string& bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. For 16 bytes that is 4 * 6 + 1 = 25; the call returns 24 and the resize drops the
    // NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

std::string Base64Decode(const std::string& text) {
    // A 44-character text ending in one '=' gets 36 bytes of room, decodes to 33 and is cut to the
    // 32 real bytes by the loop below.
    std::string out(3 * (text.size() / 4) + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::string();
    out.resize(static_cast<std::size_t>(n));
    // EVP_DecodeBlock counts the bytes of the padding characters too
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && !out.empty(); --i) out.pop_back();
    return out;
}

}  // namespace

bool CorpLookupServer::Start(const std::string& certFile, const std::string& keyFile, int port, std::string* error,
                             bool accepting) {
    m_https.Route(kPath, [this](const JsonRpcServer::Request& request, JsonRpcServer::Response& response) {
        Answer(request, response);
    });
    return m_https.Start(certFile, keyFile, port, error, accepting);
}

void CorpLookupServer::Stop() { m_https.Stop(); }

std::string CorpLookupServer::Url() const { return "https://127.0.0.1:" + std::to_string(Port()) + kPath; }

bool CorpLookupServer::LoadFixtures(const std::string& file, const std::map<std::string, std::string>& vars,
                                    std::string* error) {
    Json::Value root;
    // The file is read before the lock is taken, so a failed read leaves the earlier fixtures as
    // they were.
    if (!ReadJson(file, root, error)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (root.isMember("aesKey")) m_key = Substitute(root["aesKey"].asString(), vars);
    if (root.isMember("keyInAnswer")) m_keyInAnswer = root["keyInAnswer"].asBool();
    const Json::Value& companies = root["companies"];
    for (const auto& code : companies.getMemberNames()) {
        // Loading adds to what is there: a second file replaces the companies it names and keeps
        // the others.
        auto& members = m_companies[code];
        // A member absent from the fixtures reads as null and is stored as an empty text, so a
        // known company has all the names in kMembers.
        for (const char* member : kMembers) members[member] = Substitute(companies[code][member].asString(), vars);
    }
    if (root.isMember("unknown")) {
        m_unknownCode = Substitute(root["unknown"]["resp_code"].asString(), vars);
        m_unknownMessage = Substitute(root["unknown"]["resp_msg"].asString(), vars);
    }
    return true;
}

void CorpLookupServer::SetKey(const std::string& base64Key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_key = base64Key;
}

std::string CorpLookupServer::Key() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_key;
}

void CorpLookupServer::SetKeyInAnswer(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyInAnswer = on;
}

void CorpLookupServer::SetAnswer(const std::string& corpCode, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[corpCode] = body;
}

std::string CorpLookupServer::Encrypt(const std::string& base64Key, const std::string& plain, bool pad) {
    // Zero-filled first, so a short key is extended by zeros: 16 decoded bytes fill key[0..15] and
    // the whole IV, and key[16..31] stay 0. Bytes beyond 32 are ignored.
    unsigned char key[32] = {}, iv[16] = {};
    std::string raw = Base64Decode(base64Key);
    for (std::size_t i = 0; i < raw.size() && i < sizeof key; ++i) key[i] = static_cast<unsigned char>(raw[i]);
    for (std::size_t i = 0; i < sizeof iv; ++i) iv[i] = key[i];
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // CBC padding adds 1 to 16 bytes, so one extra block is enough: 16 bytes of text become 32.
    std::string out(plain.size() + 16, '\0');
    int n = 0, tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    // The checks run in order and stop at the first failure, which yields an empty string. With
    // padding off, EVP_EncryptFinal_ex fails unless the text is a multiple of 16 bytes.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1) {
        return std::string();
    }
    out.resize(static_cast<std::size_t>(n + tail));
    return Base64Encode(out);
}

void CorpLookupServer::Answer(const JsonRpcServer::Request& request, JsonRpcServer::Response& response) {
    response.headers["Content-Type"] = "application/json; charset=utf-8";
    if (request.method != "GET") {
        response.status = 405;
        response.body = "{\"resp_code\":\"405\",\"resp_msg\":\"GET only\"}";
        return;
    }
    std::string code, encryptType;
    // When a parameter is repeated, the last one wins.
    for (const auto& [name, value] : Poco::URI(request.target).getQueryParameters()) {
        if (name == "corpCode") code = value;
        if (name == "encryptType") encryptType = value;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Looked up before the companies, so a raw body also overrides a known code.
    auto raw = m_answers.find(code);
    if (raw != m_answers.end()) {
        response.body = raw->second;
        return;
    }
    Json::Value answer;
    auto company = m_companies.find(code);
    if (company == m_companies.end()) {
        answer["resp_code"] = m_unknownCode;
        answer["resp_msg"] = m_unknownMessage;
        response.body = CompactUtf8Json(answer);
        return;
    }
    Json::Value fields;
    fields["corpCode"] = code;
    for (const auto& [member, value] : company->second) fields[member] = value;
    answer["resp_code"] = "200";
    answer["resp_msg"] = "success";
    if (encryptType == "aes") {
        answer["encryptType"] = "aes";
        if (m_keyInAnswer) answer["encodingAesKey"] = m_key;
        answer["data"]["encrypt"] = Encrypt(m_key, CompactUtf8Json(fields));
    } else {
        for (const auto& name : fields.getMemberNames()) answer[name] = fields[name];
    }
    response.body = CompactUtf8Json(answer);
}

}  // namespace kxtest
