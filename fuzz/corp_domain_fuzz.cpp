// libFuzzer target: any byte string as the corporate-code lookup service's answer. Beyond the
// sanitizers it checks what the login window relies on: a success is an answer with "resp_code" 200 and
// at least one address, and a failure carries no company fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/Service/Proto_/ConfigProto.h"

namespace {

constexpr const char* kKey = "a2VzdHJpeC10ZXN0LWtleQ==";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    CorpDomainInfo info = ConfigProto::ReadCorpDomain(true, body, kKey);
    if (info.code == 0 && (info.respCode != 200 || (info.innerIp.IsEmpty() && info.outerIp.IsEmpty()))) std::abort();
    if (info.code != 0 && (!info.corpCode.IsEmpty() || !info.corpName.IsEmpty() || !info.innerIp.IsEmpty() ||
                           !info.outerIp.IsEmpty() || info.innerPort != 0 || info.outerPort != 0)) {
        std::abort();
    }
    if (info.innerPort < 0 || info.innerPort > 65535 || info.outerPort < 0 || info.outerPort > 65535) std::abort();
    // The cipher alone, with the input split into a key and a ciphertext.
    std::string plain;
    const std::size_t half = size / 2;
    ConfigProto::DecryptCorpPayload(body.substr(0, half), body.substr(half), plain);
    return 0;
}
