// libFuzzer target: any byte string as what the client writes on Tessiv's pipe, cut into pieces where the
// first byte says, reassembled into frames as Tessiv's reader does (with a small bound, so skipped frames
// are reached) and each message read as Tessiv's manager reads it: the message itself and its members as
// texts, booleans and integers. Beyond the sanitizers it checks that no message exceeds the bound, the
// reader never holds more than it, and a message is taken only when it is a JSON object whose "type" and
// "serviceId" are texts or booleans.
#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/PipeFrames.h"
#include "browser-host/PipeMessage.h"

namespace {

constexpr std::size_t kBound = 512;

bool IsTextOrBool(const Json::Value& value) { return value.isString() || value.isBool(); }

bool IsMessage(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 256;
    std::string error;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &error) && root.isObject() &&
               IsTextOrBool(root["type"]) && IsTextOrBool(root["serviceId"]);
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    --size;
    PipeFrameReader reader(kBound);
    for (std::size_t at = 0; at < size; at += step) {
        reader.Feed(
            bytes + at, std::min(step, size - at),
            [&](std::string&& text) {
                if (text.size() > kBound) std::abort();
                tessiv::PipeMessage message;
                const bool taken = message.Parse(text);
                if (taken && !IsMessage(text)) std::abort();
                if (!taken) return;
                for (const char* name : {"language", "code", "title", "url", "bIsMax", "state", "json"}) {
                    int value = 0;
                    message.Int(name, value);
                    if (message.Text(name).GetLength() > static_cast<int>(kBound)) std::abort();
                    message.Bool(name);
                }
            },
            [](std::uint32_t length) {
                if (length <= kBound) std::abort();
            });
        if (reader.Pending() > kBound) std::abort();
    }
    return 0;
}
