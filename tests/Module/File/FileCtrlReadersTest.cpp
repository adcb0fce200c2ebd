// What the file controller reads from peers: the probe addresses of a ping offer.
#include <gtest/gtest.h>

#include "Module/File/FileCtrl.h"
#include "tests/support/Text.h"

namespace {

// Feeds FileCtrl::ProbeBase a table of addresses and compares each answer with the expected base,
// where an empty text means refused. The accepted rows are lowercase http, a dotted IPv4 host, a
// port from 1 to 65535 and the path /ping; their base is the same address with the word ping cut
// off. Ports 0 and 65536 are refused on either side of that range.
TEST(FileCtrlReadersTest, OnlyAFileServersProbeAddressHasABase) {
    const struct {
        const char* address;
        const char* base;  // "" when refused
    } cases[] = {
        {"http://192.168.1.20:51234/ping", "http://192.168.1.20:51234/"},
        {"http://127.0.0.1:1/ping", "http://127.0.0.1:1/"},
        {"http://10.0.0.5:65535/ping", "http://10.0.0.5:65535/"},
        {"http://10.0.0.5:65536/ping", ""},
        {"http://10.0.0.5:0/ping", ""},
        {"http://10.0.0.5/ping", ""},
        {"http://10.0.0.5:80/admin", ""},
        {"http://10.0.0.5:80/ping?x=1", ""},
        {"http://10.0.0.5:80/pingx", ""},
        {"http://10.0.0.5:80/a/ping", ""},
        {"https://10.0.0.5:80/ping", ""},
        {"HTTP://10.0.0.5:80/ping", ""},
        {"http://localhost:80/ping", ""},
        {"http://user@10.0.0.5:80/ping", ""},
        {"http://256.0.0.5:80/ping", ""},
        {"http://1.2.3:80/ping", ""},
        {"http://1.2.3.4.5:80/ping", ""},
        {"http://1..3.4:80/ping", ""},
        {"http://0001.2.3.4:80/ping", ""},
        {"http://[::1]:80/ping", ""},
        {"http://1.2.3.4:+80/ping", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Puts the address into a failure, as the rows share one check.
        SCOPED_TRACE(c.address);
        EXPECT_EQ(U(FileCtrl::ProbeBase(W(c.address))), c.base);
    }
}

}  // namespace
