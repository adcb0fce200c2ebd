// What the user agent takes from the server and from peers, and hands on.
#include <gtest/gtest.h>

#include <string>

#include "platform/qelsip/QelSipUA.h"

namespace {

// Checks the text filters on both sides of the user agent: proxy entries, call extensions, party
// texts, numbers and DTMF digits. No agent is started; bare accounts and free functions are called
// directly. Proxy entries, extensions, numbers and digits are taken whole or refused, by a status,
// an empty string or false, while party texts are repaired and shortened instead.
TEST(QelSipTextsTest, OutboundProxyTextsAreReadOrRefused) {
    struct Case {
        const char* text;
        int status;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"Sip:10.0.0.1:5060", XQ::UA_SUCCESS, "10.0.0.1", 5060},
        {"sip:sbc.example.com:5061", XQ::UA_SUCCESS, "sbc.example.com", 5061},
        {"SIP:host", XQ::UA_SUCCESS, "host", 0},
        {"Sip:host:", XQ::UA_SUCCESS, "host", 0},  // an SBC entry without a port for the transport
        {"Sip::5060", XQ::UA_INVALID_ARGUMENT, "", 0},
        {"Sip:host:50a", XQ::UA_INVALID_ARGUMENT, "", 0},
        {"Sip:host:70000", XQ::UA_INVALID_ARGUMENT, "", 0},
        {"Sip:host:123456", XQ::UA_INVALID_ARGUMENT, "", 0},
        {"Sip:ho st:5060", XQ::UA_INVALID_ARGUMENT, "", 0},
        {"Sip:host;transport=udp:5060", XQ::UA_INVALID_ARGUMENT, "", 0},
        {"Sip:host>\r\nVia: x:1", XQ::UA_INVALID_ARGUMENT, "", 0},
        {"", XQ::UA_INVALID_ARGUMENT, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new account for each row, so the list holds one entry or none whatever the rows before
        // it added.
        XQ::QelSipAcc account;
        EXPECT_EQ(c.status, account.AddOutboundProxyWithType(c.text, XQ::TRANSPORT_TLS));
        const auto proxies = account.OutboundProxies();
        // A refused text must also leave the list empty, not just return an error. The host and
        // port of refused rows are never compared.
        ASSERT_EQ(c.status == XQ::UA_SUCCESS ? 1u : 0u, proxies.size());
        if (proxies.empty()) continue;
        EXPECT_EQ(c.host, proxies[0].host);
        EXPECT_EQ(c.port, proxies[0].port);
    }
    XQ::QelSipAcc account;
    EXPECT_EQ(XQ::UA_INVALID_ARGUMENT, account.AddOutboundProxyWithType(nullptr, XQ::TRANSPORT_UDP));
    EXPECT_EQ(XQ::UA_INVALID_ARGUMENT, account.AddOutboundProxyWithType(std::string(300, 'a').c_str(), XQ::TRANSPORT_UDP));
    // Transport 1 TCP, 2 TLS, any other number UDP.
    account.AddOutboundProxyWithType("Sip:a:1", static_cast<XQ::TransportType>(5));
    account.AddOutboundProxyWithType("Sip:b:2", XQ::TRANSPORT_TCP);
    // Stops here on a wrong count, because the lines below index both entries, in the order they
    // were added.
    ASSERT_EQ(2u, account.OutboundProxies().size());
    EXPECT_EQ(XQ::TRANSPORT_UDP, account.OutboundProxies()[0].transport);
    EXPECT_EQ(XQ::TRANSPORT_TCP, account.OutboundProxies()[1].transport);
    account.RemoveAllOutboundProxy();
    EXPECT_TRUE(account.OutboundProxies().empty());
    // An interval of zero does not stick: the account reports 3600.
    account.SetRegExpires(0);
    EXPECT_EQ(3600, account.RegExpires());
}

TEST(QelSipTextsTest, ExtensionTextsPassOnlyWhole) {
    EXPECT_EQ("meet=123,cid=456", XQ::ValidExtension("meet=123,cid=456"));
    EXPECT_EQ("cid=中文", XQ::ValidExtension("cid=中文"));
    EXPECT_EQ(std::string(XQ::kMaxExtensionBytes, 'x'), XQ::ValidExtension(std::string(XQ::kMaxExtensionBytes, 'x')));
    // A line break would start a new header in a SIP message, and \xe4\xb8 is a three-byte
    // character missing its last byte. The explicit length 3 keeps the NUL inside the string;
    // without it only "a" would be tested.
    for (const std::string& bad : {std::string(XQ::kMaxExtensionBytes + 1, 'x'), std::string("cid=1\r\nVia: x"),
                                   std::string("cid=\x01"), std::string("cid=\xff\xfe"), std::string("cid=\xe4\xb8"),
                                   std::string("a\0b", 3)}) {
        EXPECT_EQ("", XQ::ValidExtension(bad));
    }
}

TEST(QelSipTextsTest, PartyTextsAreCleanedAndCut) {
    EXPECT_EQ("sip:8001@localhost", XQ::CleanPartyText("sip:8001@localhost", 256));
    // CR, LF and DEL are dropped, but the space after the line break stays.
    EXPECT_EQ("sip:80 01@x", XQ::CleanPartyText("sip:80\r\n 01@x\x7f", 256));
    // The literals are split because b is a hex digit and would be read as part of the escape
    // before it.
    EXPECT_EQ("a\xef\xbf\xbd" "b", XQ::CleanPartyText("a\xff" "b", 256));  // U+FFFD for a broken byte
    // Cut at a character boundary: never half a character.
    EXPECT_EQ("ab", XQ::CleanPartyText("ab中", 4));
    // The limit counts bytes: two letters and a three-byte character make exactly 5.
    EXPECT_EQ("ab中", XQ::CleanPartyText("ab中", 5));
    EXPECT_EQ(256u, XQ::CleanPartyText(std::string(100000, 'z'), 256).size());
}

TEST(QelSipTextsTest, NumbersAndDigitsThatReachTheStack) {
    for (const char* ok : {"8002", "met123", "*93", "+8613800000000", "0-1", "a.b_c~d!e#"})
        EXPECT_TRUE(XQ::ValidNumber(ok)) << ok;
    // A bare number is expected, so a full address is refused, as is the non-ASCII character at
    // the end.
    for (const char* bad : {"", "80 02", "8002@x", "sip:8002", "a;b", "a<b", "a\"b", "\xe4\xb8\xad"})
        EXPECT_FALSE(XQ::ValidNumber(bad)) << bad;
    EXPECT_FALSE(XQ::ValidNumber(nullptr));
    EXPECT_FALSE(XQ::ValidNumber(std::string(65, '1').c_str()));
    for (const char* ok : {"5", "0123456789*#"}) EXPECT_TRUE(XQ::ValidDtmf(ok)) << ok;
    // One wrong character refuses the whole text: "5A" fails although "5" passes.
    for (const char* bad : {"", "A", "5 ", "1,2", "5A"}) EXPECT_FALSE(XQ::ValidDtmf(bad)) << bad;
    EXPECT_FALSE(XQ::ValidDtmf(std::string(33, '1').c_str()));
}

}  // namespace
