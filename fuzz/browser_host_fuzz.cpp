// libFuzzer target: any byte string as what the browser host writes on its pipe, cut into pieces where the
// first byte says, reassembled into frames as the client's reader does (with a small bound, so skipped
// frames are reached) and each message dispatched to a link of the serviceId "svc". Beyond the
// sanitizers it checks that no message exceeds the bound, the reader never holds more than it, the
// dispatch answers 0 or 1 (1 only for an object with string "type" and "serviceId"), and every event
// carries the argument kind of its code.
#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "base/PipeFrames.h"

namespace {

constexpr std::size_t kBound = 512;

// A link that writes nothing: only what the dispatch asks of it.
class FuzzLink : public ISeparateBrowserInterface {
public:
    FuzzLink() { EventSignal.Connect(this, &FuzzLink::OnEvent); }
    void CreateView(int, const CString&) override {}
    void CloseView() override {
        BrowserViewMap().erase("svc");
        BrowserWindowHandleMap().erase("svc");
    }
    void InitBrowserInfo(const CString&, const CString&, int, int) override {}
    void ActiveWindow() override {}
    void UpdateToUrl(const CString&) override {}
    void ShowResultTips(int) override {}
    int GetWindowHandle() override { return 0; }
    void ExeCallbackList(const CString&, const CString&) override {}
    void SetLoginState(const int&) override {}
    void SetWatermarkText(const CString&) override {}
    void ShowTotastTips(int) override {}

private:
    void OnEvent(int code, void* argument) {
        if (code < 0 || code > 15 || code == 10 || !argument) std::abort();
        const bool pair = code == 1 || code == 6 || code == 7 || code == 12 || code == 13;
        std::size_t length = pair ? static_cast<BrowserHostPair*>(argument)->first.GetLength() +
                                        static_cast<BrowserHostPair*>(argument)->second.GetLength()
                                  : static_cast<CString*>(argument)->GetLength();
        if (length > kBound) std::abort();
    }
};

bool IsMessage(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 256;
    std::string error;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &error) && root.isObject() &&
               root["type"].isString() && root["serviceId"].isString();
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
    FuzzLink link;
    BrowserViewMap()["svc"] = &link;
    PipeFrameReader reader(kBound);
    for (std::size_t at = 0; at < size; at += step) {
        reader.Feed(
            bytes + at, std::min(step, size - at),
            [&](std::string&& text) {
                if (text.size() > kBound) std::abort();
                const int result = DispatchBrowserHostMessage(text.data(), text.size());
                if (result != 0 && result != 1) std::abort();
                if (result == 1 && !IsMessage(text)) std::abort();
            },
            [](std::uint32_t length) {
                if (length <= kBound) std::abort();
            });
        if (reader.Pending() > kBound) std::abort();
    }
    ClearBrowserHostMaps();
    return 0;
}
