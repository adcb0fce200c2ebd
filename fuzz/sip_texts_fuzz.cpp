// libFuzzer target: any byte string as the texts the SIP user agent takes from outside: an outbound proxy
// of the server's SBC entries, the extension text of a peer's INVITE or answer, and the remote party
// text it hands on. Beyond the sanitizers it checks what the controller relies on: an extension text is
// passed whole or not at all, and then within its bound, UTF-8 and free of control characters; a party
// text is cut within its bound at a character boundary; a proxy that is taken names a plain host and a
// port within range.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text/Encoding.h"
#include "platform/qelsip/QelSipUA.h"

namespace {

bool CleanUtf8(const std::string& text) {
    const std::u16string wide = encoding::Utf8ToUtf16(text);
    if (encoding::Utf16ToUtf8(wide) != text) return false;
    for (char16_t c : wide) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string extension = XQ::ValidExtension(text);
    if (!extension.empty() && (extension != text || extension.size() > XQ::kMaxExtensionBytes || !CleanUtf8(extension)))
        std::abort();

    for (std::size_t bound : {std::size_t{0}, std::size_t{5}, XQ::kMaxPartyTextBytes}) {
        const std::string party = XQ::CleanPartyText(text, bound);
        if (party.size() > bound || !CleanUtf8(party)) std::abort();
    }

    XQ::QelSipAcc account;
    if (account.AddOutboundProxyWithType(text.c_str(), XQ::TRANSPORT_TLS) == XQ::UA_SUCCESS) {
        const auto proxies = account.OutboundProxies();
        if (proxies.size() != 1 || proxies[0].host.empty() || proxies[0].port < 0 || proxies[0].port > 65535) std::abort();
        for (char c : proxies[0].host) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') std::abort();
        }
    }

    if (XQ::ValidNumber(text.c_str())) {
        for (char c : std::string(text.c_str())) {
            if (c == '@' || c == ':' || c == ';' || c == '<' || std::isspace(static_cast<unsigned char>(c))) std::abort();
        }
    }
    return 0;
}
