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

// Where the browser asks for it, every main-frame page of a loaded URL's origin binds (a web application
// moving within its site), and nothing of another origin, nor in a child frame of its own.
TEST(PageTrustTest, LoadedOriginsBindTheirPagesInTheMainFrameOnly) {
    PageTrust trust(u"/w", {u"frame"});
    trust.AddLoadedOrigin(u"https://Apps.Example.com:443/app/index.html?x=1#top");
    trust.AddLoadedOrigin(u"file:///w/error.html");  // no origin: nothing
    struct Case {
        const char16_t* url;
        bool binds;
    } cases[] = {
        {u"https://apps.example.com/other/page.html", true},
        {u"https://apps.example.com:443/", true},
        {u"https://apps.example.com:8443/app/index.html", false},
        {u"http://apps.example.com/app/index.html", false},
        {u"https://apps.example.com.evil.example/", false},
        {u"https://apps.example.com@evil.example/", false},
        {u"file:///elsewhere/error.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(trust.MayBind(c.url), c.binds) << std::string(c.url, c.url + 20);
    EXPECT_FALSE(trust.Accepts(false, u"frame", u"https://apps.example.com/x", u"https://apps.example.com/"));
}

// A child frame is trusted for what it holds: named for the binding, below a page that binds, and with a
// page of the program's own or of an origin the program put into that very frame; its name alone, which
// any page can give a frame of its own, is not enough.
TEST(PageTrustTest, ChildFramesByNameAndByWhatTheyHold) {
    PageTrust trust(u"/w", {u"qrcode_iframe", u"public_iframe"});
    trust.AddFrameUrl(u"qrcode_iframe", u"https://sso.example.com:443/qr?x=1");
    trust.AddFrameUrl(u"qrcode_iframe", u"data:text/html,<p>");  // no origin: nothing
    const std::u16string main = u"file:///w/login.html";
    struct Case {
        bool mainFrame;
        const char16_t* name;
        const char16_t* frameUrl;
        const char16_t* mainUrl;
        bool accepted;
    } cases[] = {
        {true, u"", main.c_str(), main.c_str(), true},
        {true, u"", u"https://evil.example/", u"https://evil.example/", false},
        {false, u"qrcode_iframe", u"https://sso.example.com/other#a", main.c_str(), true},
        {false, u"qrcode_iframe", u"HTTPS://SSO.Example.COM:443/x", main.c_str(), true},
        {false, u"qrcode_iframe", u"file:///w/frame.html", main.c_str(), true},  // the program's own page
        {false, u"qrcode_iframe", u"https://sso.example.com:8443/x", main.c_str(), false},
        {false, u"qrcode_iframe", u"http://sso.example.com/x", main.c_str(), false},
        {false, u"qrcode_iframe", u"https://evil.example/qr", main.c_str(), false},
        {false, u"qrcode_iframe", u"https://sso.example.com.evil.example/", main.c_str(), false},
        {false, u"qrcode_iframe", u"https://sso.example.com@evil.example/", main.c_str(), false},
        {false, u"qrcode_iframe", u"data:text/html,<p>", main.c_str(), false},
        {false, u"qrcode_iframe", u"about:blank", main.c_str(), false},
        {false, u"public_iframe", u"https://sso.example.com/x", main.c_str(), false},  // another frame's origin
        {false, u"other", u"file:///w/frame.html", main.c_str(), false},
        {false, u"", u"file:///w/frame.html", main.c_str(), false},
        {false, u"qrcode_iframe", u"https://sso.example.com/x", u"https://evil.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frameUrl, c.frameUrl + std::char_traits<char16_t>::length(c.frameUrl)));
        EXPECT_EQ(trust.Accepts(c.mainFrame, c.name, c.frameUrl, c.mainUrl), c.accepted);
    }
    EXPECT_EQ(PageTrust::Origin(u"https://a.example:443"), u"https://a.example");
    EXPECT_EQ(PageTrust::Origin(u"http://A.example:8080/p?q"), u"http://a.example:8080");
    EXPECT_EQ(PageTrust::Origin(u"http://[::1]:80/"), u"http://[::1]");
    EXPECT_EQ(PageTrust::Origin(u"file:///w/a.html"), u"");
}

// Pages read the files below the folders named, a "*" standing for any one folder name; a URL that
// would reach out of them once decoded is refused.
TEST(PageTrustTest, LocalFilesOnlyBelowTheNamedFolders) {
    LocalFiles files({"/opt/kx/res/web/", "/home/u/accounts/HeadLogo", "/home/u/accounts/*/temp/HeadLogo/", "relative/",
                      "/x/../etc/"});
    struct Case {
        const char* url;
        bool reads;
    } cases[] = {
        {"file:///opt/kx/res/web/main.js", true},
        {"file:///opt/kx/res/web/sub/a.png?v=2#top", true},
        {"file:///opt/kx/res/web/", false},
        {"file:///opt/kx/res/webby/a.js", false},
        {"file:///opt/kx/res/web/%E4%B8%AD.png", true},
        {"file:///home/u/accounts/HeadLogo/alice.png", true},
        {"file:///home/u/accounts/alice%23example.com/temp/HeadLogo/b.png", true},
        {"file:///home/u/accounts/alice%23example.com/msg.db", false},
        {"file:///home/u/accounts/a/b/temp/HeadLogo/b.png", false},
        {"file:///home/u/accounts/../temp/HeadLogo/b.png", false},
        {"file:///home/u/accounts/%2E%2E/temp/HeadLogo/b.png", false},
        {"file:///opt/kx/res/web/..%2F..%2Fsecret", false},
        {"file:///opt/kx/res/web/a%00.js", false},
        {"file:///opt/kx/res/web/%zz", false},
        {"file:///opt/kx/res/web/%4", false},
        {"file:///opt/kx/res/web//a.js", false},
        {"file://host/opt/kx/res/web/a.js", false},
        {"file:///relative/a.js", false},
        {"file:///x/etc/passwd", false},
        {"file:///etc/passwd", false},
        {"https://example.com/opt/kx/res/web/a.js", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(files.MayRead(c.url), c.reads) << c.url;
    EXPECT_FALSE(LocalFiles({}).MayRead("file:///a"));
}

}  // namespace
}  // namespace cef
