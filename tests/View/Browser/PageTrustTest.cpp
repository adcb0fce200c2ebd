// Which pages get the page binding, the same for every browser backend.
#include "platform/cef/PageTrust.h"

#include <gtest/gtest.h>

namespace cef {
namespace {

TEST(PageTrustTest, PlainPathsBecomeFileUrls) {
    EXPECT_EQ(ToUrl(u"/opt/kx/res/web/login.html"), u"file:///opt/kx/res/web/login.html");
    EXPECT_EQ(ToUrl(u"/a b/中.html"), u"file:///a%20b/%E4%B8%AD.html");
    EXPECT_EQ(ToUrl(u"https://example.com/x?y#z"), u"https://example.com/x?y#z");
    EXPECT_EQ(ToUrl(u""), u"");
}

TEST(PageTrustTest, WebFolderAndLoadedPagesBindInTheMainFrame) {
    PageTrust trust(u"/opt/kx/res/web", {u"qrcode_iframe"});
    trust.AddLoaded(u"https://sso.example.com/login#step1");
    struct Case {
        const char16_t* url;
        bool binds;
    } cases[] = {
        {u"file:///opt/kx/res/web/main.html", true},
        {u"file:///opt/kx/res/web/sub/page.html#x", true},
        {u"file:///opt/kx/res/web/../secret.html", false},
        {u"file:///opt/kx/res/webby/page.html", false},
        {u"file:///opt/kx/res/web/", false},
        {u"https://sso.example.com/login", true},
        {u"https://sso.example.com/login#other", true},
        {u"https://sso.example.com/other", false},
        {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(trust.MayBind(c.url), c.binds) << std::string(c.url, c.url + 10);
}

TEST(PageTrustTest, ChildFramesOnlyByNameBelowATrustedPage) {
    PageTrust trust(u"/w", {u"qrcode_iframe"});
    const std::u16string main = u"file:///w/login.html";
    EXPECT_TRUE(trust.Accepts(true, u"", main, main));
    EXPECT_TRUE(trust.Accepts(false, u"qrcode_iframe", u"https://any.example/qr", main));
    EXPECT_FALSE(trust.Accepts(false, u"other", u"file:///w/frame.html", main));
    EXPECT_FALSE(trust.Accepts(false, u"", u"file:///w/frame.html", main));
    EXPECT_FALSE(trust.Accepts(false, u"qrcode_iframe", u"file:///w/frame.html", u"https://evil.example/"));
    EXPECT_FALSE(trust.Accepts(true, u"", u"https://evil.example/", u"https://evil.example/"));
}

}  // namespace
}  // namespace cef
