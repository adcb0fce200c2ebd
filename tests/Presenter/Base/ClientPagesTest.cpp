// The server's client-page address: the signed-in server, the port of the application settings, the
// token escaped for a query and the properties as base64url without padding.
#include "Presenter/Base/ClientPages.h"

#include "Module/Service/IData_UserSession.h"
#include "base/Base64.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

class ClientPagesTest : public CommonCallFixture {};

TEST_F(ClientPagesTest, AddressOfTheSignedInServerWithTheTokenEscapedAndThePropertiesUrlSafe) {
    GetAccountInfo().chosenAddr.host = u"first.kx.test";
    // no run address yet: the chosen one
    EXPECT_EQ(U(CommonCall::BuildPagesUrl(u"{}", u"t")), "https://first.kx.test:9091/viz/client/pages?userIdentify=t&properties=e30");
    GetAccountInfo().runAddr.host = u"im.kx.test";
    const std::string prefix = "https://im.kx.test:9091/viz/client/pages?userIdentify=";
    // properties whose plain base64 holds "+", "/" and "=", and a token that would add parameters
    const struct {
        const char16_t* properties;
        const char16_t* token;
        std::string expected;
    } cases[] = {
        {u"{\"service\":\"ext.vcard\",\"actionKey\":\"bindEmail\"}", u"tok",
         prefix + "tok&properties=eyJzZXJ2aWNlIjoiZXh0LnZjYXJkIiwiYWN0aW9uS2V5IjoiYmluZEVtYWlsIn0"},
        {u"m>>>", u"a&b=c#d", prefix + "a%26b%3Dc%23d&properties=bT4-Pg"},
        {u"m???", u"", prefix + "&properties=bT8_Pw"},
        {u"中文", u"密", prefix + "%E5%AF%86&properties=5Lit5paH"},
    };
    for (const auto& c : cases) {
        const std::string url = U(CommonCall::BuildPagesUrl(c.properties, c.token));
        EXPECT_EQ(url, c.expected);
        EXPECT_EQ(Base64::DecodeUrlSafe(url.substr(url.find("properties=") + 11)), U(c.properties));
    }
}

TEST_F(ClientPagesTest, PortFromTheApplicationSettingsElse9091) {
    GetAccountInfo().runAddr.host = u"im.kx.test";
    const struct {
        std::string settings;
        int port;
    } cases[] = {
        {"", 9091},
        {"[BasicInfo]\nClientPagesPort=18443\n", 18443},
        {"[BasicInfo]\nClientPagesPort=0\n", 9091},
        {"[BasicInfo]\nClientPagesPort=70000\n", 9091},
        {"[BasicInfo]\nClientPagesPort=abc\n", 9091},
    };
    for (const auto& c : cases) {
        env.WriteAppConfig(c.settings);
        EXPECT_EQ(CommonCall::GetClientPagesPort(), c.port) << c.settings;
        EXPECT_EQ(U(CommonCall::BuildPagesUrl(u"{}", u"t")),
                  "https://im.kx.test:" + std::to_string(c.port) + "/viz/client/pages?userIdentify=t&properties=e30");
    }
}

}  // namespace
