// Server-defined names through the language packs: the user interface's language, then the company's
// platform language; the key of each kind of name; the personal contacts' names and numbers.
#include "Presenter/Base/LangTexts.h"

#include "Presenter/Base/DesktopHelpers.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

class LangTextsTest : public CommonCallFixture {};

TEST_F(LangTextsTest, TheUiLanguageFirstThenThePlatformLanguage) {
    Langs().Set(u"k.both", u"zh-CN", u"公司");
    Langs().Set(u"k.both", u"en-US", u"Company");
    Langs().Set(u"k.emptyEn", u"zh-CN", u"部门");
    Langs().Set(u"k.emptyEn", u"en-US", u"");
    Langs().Set(u"k.twOnly", u"zh-TW", u"公司");
    struct Case {
        const char* setting;
        const char16_t* platform;
        const char16_t* key;
        const char16_t* text;
    } cases[] = {
        {"EN", u"zh-CN", u"k.both", u"Company"},
        {"CN", u"en-US", u"k.both", u"公司"},
        {"EN", u"zh-CN", u"k.emptyEn", u"部门"},  // an empty text of the UI language falls back
        {"TW", u"en-US", u"k.emptyEn", u""},      // neither has a text
        {"TW", u"zh-CN", u"k.both", u"公司"},      // the UI language missing from the entry
        {"EN", u"zh-TW", u"k.twOnly", u"公司"},
        {"EN", u"zh-CN", u"k.missing", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + U(c.platform) + " " + U(c.key));
        SetLanguage(c.setting);
        Org().platformLang = c.platform;
        EXPECT_EQ(CommonCall::GetLangText(c.key), CString(c.text));
        EXPECT_EQ(CommonCall::GetPlatformLang(), CString(c.platform));
    }
}

TEST_F(LangTextsTest, EachNameHasItsKey) {
    // every entry's text is its own key, so the result names the key looked up
    for (const char16_t* key :
         {u"publicAccount.name.pa1", u"publicAccount.name.a@b", u"app.name.oa", u"app.sessionExtItem.name.s@x",
          u"app.msgExtItem.name.m1", u"org.tenement.name.kx-t1", u"org.tenement.shortName.kx-t1",
          u"vcard.personal.mobile", u"vcard.tenement.position", u"vcard.tenement.ext.kx-t1_room",
          u"vcard.tenement.ext.t__room"})
        Langs().Set(key, u"zh-CN", key);
    struct Case {
        CString text;
        const char16_t* key;
    } cases[] = {
        {CommonCall::TrPublicAccountName(u"pa1@dururodi.kx.test"), u"publicAccount.name.pa1"},
        {CommonCall::TrPublicAccountName(u"pa1"), u"publicAccount.name.pa1"},
        {CommonCall::TrPublicAccountName(u"a@b@c"), u"publicAccount.name.a@b"},  // cut at the last "@"
        {CommonCall::TrAppName(u"oa@raroz.kx.test"), u"app.name.oa"},
        {CommonCall::TrSessionExtItemName(u"s@x"), u"app.sessionExtItem.name.s@x"},  // item ids stay whole
        {CommonCall::TrMsgExtItemName(u"m1"), u"app.msgExtItem.name.m1"},
        {CommonCall::TrTenementName(u"kx-t1"), u"org.tenement.name.kx-t1"},
        {CommonCall::TrTenementShortName(u"kx-t1"), u"org.tenement.shortName.kx-t1"},
        {CommonCall::TrPersonalVCardField(u"mobile"), u"vcard.personal.mobile"},
        {CommonCall::TrTenementVCardField(u"position"), u"vcard.tenement.position"},
        {CommonCall::TrTenementVCardExtField(u"kx-t1", u"room"), u"vcard.tenement.ext.kx-t1_room"},
        {CommonCall::TrTenementVCardExtField(u"t_", u"room"), u"vcard.tenement.ext.t__room"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, CString(c.key));
}

TEST_F(LangTextsTest, PersonalContactsByIdAndWithoutTheModules) {
    Contacts().contacts = {{u"1@localContcats", u"张三", u"zs", u"zhangsan", u"13900000001"},
                           {u"2@localContcats", u"Li", u"l", u"li", u"+86 10"}};
    EXPECT_EQ(CommonCall::GetLocalContactName(u"2@localContcats"), CString(u"Li"));
    EXPECT_EQ(CommonCall::GetLocalContactNumber(u"1@localContcats"), CString(u"13900000001"));
    EXPECT_EQ(CommonCall::GetLocalContactName(u"3@localContcats"), CString());
    EXPECT_EQ(CommonCall::GetLocalContactNumber(u"3@localContcats"), CString());

    // no directory, packs or contacts registered: empty texts, no failure
    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
    EXPECT_EQ(CommonCall::GetLangText(u"k"), CString());
    EXPECT_EQ(CommonCall::GetPlatformLang(), CString());
    EXPECT_EQ(CommonCall::GetLocalContactName(u"1@localContcats"), CString());
}

}  // namespace
