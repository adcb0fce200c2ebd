/*
 * Checks that a URL prepared for the log has its sensitive query values replaced by *** while the
 * rest of the URL stays readable.
 */
#include <gtest/gtest.h>

#include "common/Utility/HttpHelper.h"

namespace {

TEST(HttpHelperUrlTest, LoggedUrlsHideTokensPasswordsAndIdentities) {
    // Only the value is replaced: uploadToken=abc#frag becomes uploadToken=***#frag, so the name
    // and the fragment survive, and user=a stays beside a hidden Password.
    const struct {
        const char* url;
        const char* logged;
    } cases[] = {
        {"https://h:1/a/b", "https://h:1/a/b"},
        {"https://h/f?file_id=7&token=abc&x=1", "https://h/f?file_id=7&token=***&x=1"},
        {"https://h/f?uploadToken=abc#frag", "https://h/f?uploadToken=***#frag"},
        {"http://h/login?user=a&Password=p", "http://h/login?user=a&Password=***"},
        {"http://h/q?token", "http://h/q?token"},  // no value to hide
        {"https://h/app?a=1&userIdentify=id%2F7", "https://h/app?a=1&userIdentify=***"},
        {"http://h/api/client/getDomain?corpCode=42", "http://h/api/client/getDomain?corpCode=42"},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpHelper::LoggableUrl(c.url), c.logged) << c.url;
}

}  // namespace
