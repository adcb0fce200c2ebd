// libFuzzer target: any byte string as the body of a JSON-RPC answer, read as the result of Request and
// of RequestRaw. Beyond the sanitizers (an exception that escaped would end the run too) it checks what
// the callers rely on: a failure carries no members, and a raw result is JSON that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/JsonRpc.h"
#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    IJsonRpc::RequestResult request = CJsonRpc::ReadRequestReply(body);
    if (request.code != 0 && !request.members.empty()) std::abort();
    IJsonRpc::RawResult raw = CJsonRpc::ReadRawReply(body);
    if (raw.code == 0) {
        Json::Value again;
        if (!JsonHelper::Parse(StringHelper::CStringToUtf8(raw.result), again)) std::abort();
    } else if (!raw.result.IsEmpty()) {
        std::abort();
    }
    return 0;
}
