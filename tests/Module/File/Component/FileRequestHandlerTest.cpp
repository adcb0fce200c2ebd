// The file server's reading of Range headers (HTTP's rules: inclusive ends, suffix ranges, 416 for what
// cannot be served) and its base URLs.
#include "Module/File/Component/FileRequestHandler.h"

#include <Poco/Net/IPAddress.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/File/Component/FileServer.h"
#include "tests/support/Text.h"

namespace {

using Check = FileRequestHandler::RangeCheck;

// The expected range is first byte and byte count, not first and last. Refused rows leave both at
// their defaults, which are not compared.
struct RangeCase {
    const char* header;
    std::uint64_t size;
    Check check;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

// With inclusive ends the count is last - first + 1: 100-199 gives 199 - 100 + 1 = 100 bytes. A
// suffix counts from the end: -100 of 1000 starts at 1000 - 100 = 900. A range that covers the
// file exactly, such as 0-999 of 1000, is reported as Whole and not as Part.
TEST(FileRequestHandlerTest, RangesAreReadAsHttpSaysAndWhatCannotBeServedIsRefused) {
    // The largest 64-bit value, used as a file size in the last row. The last byte is then kMax -
    // 1, so an end of kMax lies one past it, and computing end + 1 would wrap round to 0.
    constexpr std::uint64_t kMax = 18446744073709551615ull;
    const RangeCase cases[] = {
        {"", 1000, Check::Whole, 0, 1000},
        {"  ", 1000, Check::Whole, 0, 1000},
        {"bytes=100-", 1000, Check::Part, 100, 900},
        {"bytes=100-199", 1000, Check::Part, 100, 100},  // the end is inclusive
        {"bytes=999-999", 1000, Check::Part, 999, 1},
        {"bytes=-100", 1000, Check::Part, 900, 100},     // the last 100 bytes
        {"bytes=-5000", 1000, Check::Whole, 0, 1000},    // a suffix longer than the file: all of it
        {"bytes=0-", 1000, Check::Whole, 0, 1000},
        {"bytes=0-999", 1000, Check::Whole, 0, 1000},
        {"BYTES=10-19", 1000, Check::Part, 10, 10},
        {"bytes= 10 - 19 ", 1000, Check::Part, 10, 10},
        {"bytes=10-19,30-39", 1000, Check::Part, 10, 10},  // the first range only
        {"bytes=0-", 0, Check::Whole, 0, 0},              // an empty file, whole
        {"bytes=4294967396-", 4294967496ull, Check::Part, 4294967396ull, 100},  // beyond 4 GiB
        // refused
        {"items=1-2", 1000, Check::Unsatisfiable},
        {"bytes=5", 1000, Check::Unsatisfiable},
        {"bytes=-", 1000, Check::Unsatisfiable},
        {"bytes=", 1000, Check::Unsatisfiable},
        {"bytes=200-100", 1000, Check::Unsatisfiable},   // start after the end
        {"bytes=0-1000", 1000, Check::Unsatisfiable},    // ends past the last byte
        {"bytes=1000-", 1000, Check::Unsatisfiable},     // starts past the last byte
        {"bytes=-0", 1000, Check::Unsatisfiable},
        {"bytes=-10", 0, Check::Unsatisfiable},
        {"bytes=0-0", 0, Check::Unsatisfiable},
        {"bytes=+5-", 1000, Check::Unsatisfiable},
        {"bytes=-5-", 1000, Check::Unsatisfiable},
        {"bytes=5x-", 1000, Check::Unsatisfiable},
        {"bytes=1-2x", 1000, Check::Unsatisfiable},
        {"bytes=18446744073709551616-", 1000, Check::Unsatisfiable},  // past 64 bits
        {"xbytes=1-2", 1000, Check::Unsatisfiable},
        {"bytes=0-18446744073709551615", kMax, Check::Unsatisfiable},
    };
    for (const RangeCase& c : cases) {
        // Filled with 77, which no row expects, so a range left unwritten is noticed, also for
        // Whole, where first and count must be set too.
        FileRequestHandler::Range range{77, 77};
        EXPECT_EQ(FileRequestHandler::ParseRange(c.header, c.size, range), c.check) << c.header << " of " << c.size;
        // After a refusal the contents of range carry no meaning, so they are not checked.
        if (c.check == Check::Unsatisfiable) continue;
        EXPECT_EQ(range.first, c.first) << c.header;
        EXPECT_EQ(range.count, c.count) << c.header;
    }
}

// The IPv6 address in the middle is skipped and the other two keep their order. No addresses give
// an empty list and not an error.
TEST(FileRequestHandlerTest, BaseUrlsNameEveryIpv4AddressInOrderWithThePort) {
    const std::vector<Poco::Net::IPAddress> addresses = {
        Poco::Net::IPAddress("192.168.1.20"), Poco::Net::IPAddress("fe80::1"), Poco::Net::IPAddress("10.0.0.7")};
    const std::vector<CString> urls = FileServer::MakeBaseUrls(addresses, 50123);
    // Has to stop the test on failure, because the lines below index both entries.
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(U(urls[0]), "http://192.168.1.20:50123/");
    EXPECT_EQ(U(urls[1]), "http://10.0.0.7:50123/");
    EXPECT_TRUE(FileServer::MakeBaseUrls({}, 1).empty());
}

TEST(FileRequestHandlerTest, PeersAreOfferedTheAddressesTheyCanReachLoopbackOnlyWhenNothingElseIsThere) {
    using Table = std::vector<FileServer::InterfaceAddress>;
    // A table row is an address and two flags: the first is false for an interface that is down,
    // the second true for loopback. A row with the address alone stands for an interface that is
    // up and not loopback.
    struct Case {
        const char* what;
        Table table;
        std::vector<std::string> offered;
    } cases[] = {
        {"a stock machine: loopback, the network card (IPv4 and IPv6), a docker bridge",
         {{"127.0.0.1", true, true}, {"::1", true, true}, {"192.168.1.20"}, {"fe80::1c2"}, {"2001:db8::5"}, {"172.17.0.1"}},
         {"192.168.1.20", "172.17.0.1"}},
        {"link-local and down interfaces left out",
         {{"169.254.7.9"}, {"10.0.0.7", false}, {"10.1.2.3"}},
         {"10.1.2.3"}},
        {"an address on two interfaces offered once", {{"10.1.2.3"}, {"10.1.2.3"}}, {"10.1.2.3"}},
        {"only loopback: it is offered (a peer on this machine)",
         {{"127.0.0.1", true, true}, {"127.0.1.1", true, true}, {"::1", true, true}, {"169.254.1.1"}},
         {"127.0.0.1", "127.0.1.1"}},
        {"an address on the loopback interface that is not 127/8 counts as loopback",
         {{"10.9.9.9", true, true}, {"192.168.5.5"}},
         {"192.168.5.5"}},
        {"wildcard, multicast, broadcast and text that is no address skipped",
         {{"0.0.0.0"}, {"224.0.0.1"}, {"255.255.255.255"}, {"not-an-address"}, {""}, {"10.0.0.1"}},
         {"10.0.0.1"}},
        {"nothing", {}, {}},
    };
    // Compares whole lists, so the order of the table has to be kept and duplicates show up as
    // extra entries.
    for (const Case& c : cases) {
        std::vector<std::string> offered;
        for (const Poco::Net::IPAddress& a : FileServer::OfferedAddresses(c.table)) offered.push_back(a.toString());
        EXPECT_EQ(offered, c.offered) << c.what;
    }
}

}  // namespace
