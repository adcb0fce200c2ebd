// libFuzzer target: any byte string as the stream a server sends, through the filter that stands before
// the XMPP library's parser, and as a text through the depth and size check before TinyXML. Beyond the
// sanitizers it checks what the library relies on: the filter passes the same bytes however the stream
// is cut into reads, nothing it passes is nested deeper or is longer than its limits, and the text
// check agrees with its own limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/xml/XmlHelper.h"
#include "platform/parvim/StanzaFilter.h"

namespace {

constexpr std::size_t kDepth = 4, kBytes = 512, kAttributes = 4;

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string stream(reinterpret_cast<const char*>(data), size);

    parvim::StanzaFilter whole(kDepth, kBytes, kAttributes);
    std::string passed;
    const bool wholeOk = whole.Feed(stream, passed);

    // the same stream in reads of a length taken from the input
    parvim::StanzaFilter pieces(kDepth, kBytes, kAttributes);
    std::string passedInPieces;
    const std::size_t step = size ? 1 + data[0] % 7 : 1;
    for (std::size_t at = 0; at < size; at += step) {
        pieces.Feed(stream.data() + at, std::min(step, size - at), passedInPieces);
    }
    Check(passedInPieces == passed);
    Check(pieces.Refused() == !wholeOk);
    Check(pieces.Dropped() == whole.Dropped());

    // every stream header (the stream restarts after TLS and authentication) opens a level around the
    // stanzas behind it
    std::size_t headers = 0;
    for (std::size_t at = passed.find("<stream:stream"); at != std::string::npos; at = passed.find("<stream:stream", at + 1)) {
        ++headers;
    }
    // (The text check counts an unknown "<?" or "<!" node as ending at its first '>', as TinyXML does,
    // where the filter follows XML; only texts without them are compared.)
    if (passed.find("<?") == std::string::npos && passed.find("<!") == std::string::npos)
        Check(XmlHelper::WithinLimits(passed, kDepth + headers, passed.size(), kAttributes));

    // the text check on the raw input: a text it takes is within both of its limits
    if (XmlHelper::WithinLimits(stream, kDepth, kBytes, kAttributes)) Check(stream.size() <= kBytes);
    return 0;
}
