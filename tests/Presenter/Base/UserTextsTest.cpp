// The texts of people from their cards in the directory's cache: names with the status rule and the
// fallbacks of unknown users, pinyin alternatives, positions under the company's show mode, company
// fields by main and first tenement, numbers and their fields, labels, and the own card's changes.
#include "Presenter/Base/UserTexts.h"

#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

class UserTextsTest : public CommonCallFixture {};

TEST_F(UserTextsTest, NamesFollowTheStatusAndUnknownUsersGetTheFallbacks) {
    struct Case {
        const char16_t* name;
        const char16_t* status;
        const char16_t* shortPy;
        const char16_t* expectedName;
        const char16_t* expectedShortPy;
    } cases[] = {
        {u"张伟", u"active", u"zw", u"张伟", u"zw"},
        {u"张伟", u"delete", u"zw", u"[已注销]张伟", u"zw"},
        {u"", u"delete", u"", u"[已注销]", u""},
        {u"", u"inactive", u"", u"13900000001", u""},  // by the mobile number
        {u"李娜", u"inactive", u"ln", u"李娜", u"ln"},
        {u"", u"active", u"", u"", u""},  // only an inactive user is shown by number
        {u"王芳", u"Delete", u"wf,wp", u"王芳", u"wf"},  // statuses compare exactly; two alternatives: the first
        {u"王芳", u"", u",wf", u"王芳", u",wf"},          // one alternative: as it stands
        {u"王芳", u"", u"wf,", u"王芳", u"wf,"},
        {u"王芳", u"", u"wf,,wp,x", u"王芳", u"wf"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.expectedName) + " " + U(c.shortPy));
        const CString id = W("u" + std::to_string(++n) + "@kx.test");
        Card(id, {{u"name", u"", c.name},
                  {u"status", u"", c.status},
                  {u"short_py", u"", c.shortPy},
                  {u"full_py", u"", u"wangfang"},
                  {u"mobile", u"", u"13900000001"}});
        EXPECT_EQ(CommonCall::GetUserName(id), CString(c.expectedName));
        EXPECT_EQ(CommonCall::GetUserShortPinyin(id), CString(c.expectedShortPy));
        EXPECT_EQ(CommonCall::GetUserFullPinyin(id), CString(u"wangfang"));
    }
    // unknown users
    EXPECT_EQ(CommonCall::GetUserName(u"ghost@kx.test"), CString(u"未知用户"));
    EXPECT_EQ(CommonCall::GetUserShortPinyin(u"ghost@kx.test"), CString(u"wzyh"));
    EXPECT_EQ(CommonCall::GetUserFullPinyin(u"ghost@kx.test"), CString(u"wzyh"));
    for (auto text : {&CommonCall::GetUserEnglishName, &CommonCall::GetUserMobile, &CommonCall::GetUserSipAccount,
                      &CommonCall::GetUserEmail, &CommonCall::GetUserMainTenementId})
        EXPECT_EQ(text(u"ghost@kx.test"), CString());
    EXPECT_EQ(CommonCall::GetUserPosition(u"ghost@kx.test", u""), CString());
    EXPECT_FALSE(CommonCall::IsUserClientEnabled(u"ghost@kx.test"));
    // the directory is only read: nothing was asked of the server
    EXPECT_EQ(Org().refreshes, 0);
}

TEST_F(UserTextsTest, TheSignedInUserIsFoundByItsOwnId) {
    Card(kMe, {{u"name", u"", u"我"}, {u"mobile", u"", u"13800000000"}, {u"sipAccount", u"", u"8001"}});
    EXPECT_EQ(CommonCall::GetCurrentUserId(), CString(kMe));
    EXPECT_TRUE(CommonCall::IsCurrentUser(kMe));
    EXPECT_FALSE(CommonCall::IsCurrentUser(u"ME@kx.test"));
    EXPECT_EQ(CommonCall::GetMyName(), CString(u"我"));
    EXPECT_EQ(CommonCall::GetMyMobile(), CString(u"13800000000"));
    EXPECT_EQ(CommonCall::GetMySipAccount(), CString(u"8001"));
}

TEST_F(UserTextsTest, PositionsFollowTheShowModeOfTheirTenement) {
    Org().AddTenement(u"t1");
    Org().AddTenement(u"t2", true);  // the main company
    struct Case {
        const char16_t* mode;
        bool self;
        const char16_t* expected;
    } cases[] = {
        {u"show", false, u"高级工程师"},   {u"", false, u"高级工程师"},
        {u"mask", false, u"*****"},        {u"mask", true, u"高级工程师"},
        {u"hide", false, u""},             {u"hide", true, u""},
        {u"secret", false, u"高级工程师"},  // unknown words show
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.mode) + (c.self ? " self" : ""));
        const CString id = c.self ? CString(kMe) : CString(u"other@kx.test");
        // the card names t1 first; the main tenement t2 holds the position asked for without a tenement
        Card(id, {{u"position", u"t1", u"经理"}, {u"position", u"t2", u"高级工程师"}},
             {ShowMode(u"position", u"t2", c.mode), ShowMode(u"position", u"t1", u"hide")});
        EXPECT_EQ(CommonCall::GetUserPosition(id, u""), CString(c.expected));
        EXPECT_EQ(CommonCall::GetUserPosition(id, u"t2"), CString(c.expected));
        EXPECT_EQ(CommonCall::GetUserPosition(id, u"t1"), CString());
    }
    EXPECT_EQ(CommonCall::MaskText(u"abcdefghijkl"), CString(u"***********"));
    EXPECT_EQ(CommonCall::MaskText(u"abcdefghijk"), CString(u"***********"));
    EXPECT_EQ(CommonCall::MaskText(u"经理"), CString(u"**"));
    EXPECT_EQ(CommonCall::MaskText(u""), CString());
}

TEST_F(UserTextsTest, CompanyFieldsTakeTheMainOrTheFirstTenement) {
    Org().AddTenement(u"t1");
    Org().AddTenement(u"t2", true);
    const VCard& card = Card(u"a@kx.test", {{u"org", u"t1", u"First Co"},
                                            {u"orgunit", u"t1", u"R&D"},
                                            {u"telephone", u"t1", u"0101"},
                                            {u"org", u"t2", u"Main Co"},
                                            {u"orgunit", u"t2", u"Sales"},
                                            {u"telephone", u"t2", u"0202"}});
    EXPECT_EQ(CommonCall::GetVCardMainTenementId(card), CString(u"t2"));
    EXPECT_EQ(CommonCall::GetVCardOrgUnit(card, u""), CString(u"Sales"));  // main
    EXPECT_EQ(CommonCall::GetVCardOrg(card, u""), CString(u"First Co"));   // first
    EXPECT_EQ(CommonCall::GetVCardTelephone(card, u""), CString(u"0101"));
    EXPECT_EQ(CommonCall::GetVCardOrg(card, u"t2"), CString(u"Main Co"));
    EXPECT_EQ(CommonCall::GetUserOrgUnit(u"a@kx.test", u"t1"), CString(u"R&D"));
    // without a main company among its tenements, the first is the main one
    Org().tree.clear();
    EXPECT_EQ(CommonCall::GetUserMainTenementId(u"a@kx.test"), CString(u"t1"));
    EXPECT_EQ(CommonCall::GetVCardMainTenementId(Card(u"b@kx.test", {{u"name", u"", u"B"}})), CString());
}

TEST_F(UserTextsTest, GenderKindAndClientFlags) {
    struct Case {
        std::vector<VCardAttr> attrs;
        int gender;
        bool visitor, clientEnabled;
    } cases[] = {
        {{{u"gender", u"", u"1"}}, 1, false, true},
        {{{u"gender", u"", u"2"}, {u"type", u"", u"visitor"}}, 2, true, true},
        {{{u"gender", u"", u"0"}, {u"clientEnabled", u"", u"false"}}, 3, false, false},
        {{{u"clientEnabled", u"", u"FALSE"}, {u"type", u"", u"Visitor"}}, 3, false, true},
    };
    for (const Case& c : cases) {
        const VCard& card = Card(u"x@kx.test", c.attrs);
        EXPECT_EQ(CommonCall::GetVCardGender(card), c.gender);
        EXPECT_EQ(card.IsVisitor(), c.visitor);
        EXPECT_EQ(card.IsClientEnabled(), c.clientEnabled);
        EXPECT_EQ(CommonCall::IsUserClientEnabled(u"x@kx.test"), c.clientEnabled);
    }
}

TEST_F(UserTextsTest, ANumberIsFoundInTheLastFieldThatHoldsIt) {
    Card(u"n@kx.test",
         {{u"mobile", u"", u"13911112222"},
          {u"telephone", u"t1", u"13911112222"},
          {u"extTelephone", u"t1", u"8001"},
          {u"room", u"t1", u"8001"},       // not a call number: no category
          {u"direct", u"t2", u"66001"},    // a call number of t2
          {u"fax", u"t2", u"66001"}},      // another category
         {ShowMode(u"mobile", u"", u"mask"), ShowMode(u"telephone", u"t1", u"show"), ShowMode(u"direct", u"t2", u"mask"),
          {u"category", u"t2", u"direct", u"callNumGSM"}, {u"category", u"t2", u"fax", u"fax"}});
    struct Case {
        const char16_t* number;
        const char16_t* tenement;
        const char16_t* key;
        bool masked;
    } cases[] = {
        {u"13911112222", u"t1", u"telephone", false},  // both mobile and company telephone: the company's
        {u"8001", u"t1", u"extTelephone", false},
        {u"66001", u"t2", u"direct", true},
        {u"404", u"(none)", u"(none)", true},  // untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.number));
        CString tenement = u"(none)", key = u"(none)";
        bool masked = true;
        CommonCall::FindNumberField(u"n@kx.test", c.number, tenement, key, masked);
        EXPECT_EQ(tenement, CString(c.tenement));
        EXPECT_EQ(key, CString(c.key));
        EXPECT_EQ(masked, c.masked);
    }
    CString tenement = u"(none)", key = u"(none)";
    bool masked = false;
    CommonCall::FindNumberField(u"ghost@kx.test", u"8001", tenement, key, masked);
    EXPECT_EQ(key, CString(u"(none)"));
    // a mobile number only
    Card(u"m@kx.test", {{u"mobile", u"", u"139"}}, {ShowMode(u"mobile", u"", u"mask")});
    CommonCall::FindNumberField(u"m@kx.test", u"139", tenement, key, masked);
    EXPECT_EQ(tenement + u"|" + key, CString(u"|mobile"));
    EXPECT_TRUE(masked);

    struct FieldCase {
        const char16_t* tenement;
        const char16_t* key;
        const char16_t* number;  // null: false
        bool masked;
    } fields[] = {
        {u"", u"mobile", u"13911112222", true},      {u"", u"telephone", nullptr, false},
        {u"t1", u"telephone", u"13911112222", false}, {u"t1", u"extTelephone", u"8001", false},
        {u"t2", u"direct", u"66001", true},           {u"t2", u"mobile", nullptr, false},
        {u"t3", u"telephone", nullptr, false},
    };
    for (const FieldCase& f : fields) {
        SCOPED_TRACE(U(f.tenement) + "/" + U(f.key));
        CString number = u"(none)";
        bool fieldMasked = false;
        EXPECT_EQ(CommonCall::GetNumberOfField(u"n@kx.test", f.tenement, f.key, number, fieldMasked), f.number != nullptr);
        if (f.number) {
            EXPECT_EQ(number, CString(f.number));
            EXPECT_EQ(fieldMasked, f.masked);
        }
    }
    CString number;
    EXPECT_FALSE(CommonCall::GetNumberOfField(u"ghost@kx.test", u"", u"mobile", number, masked));
}

TEST_F(UserTextsTest, FieldLabelsComeFromThePacksOrTheCardsOwnName) {
    Langs().Set(u"vcard.personal.mobile", u"zh-CN", u"手机");
    Langs().Set(u"vcard.tenement.position", u"zh-CN", u"职位");
    Langs().Set(u"vcard.tenement.ext.t1_room", u"zh-CN", u"房间");
    const VCard& card = Card(u"a@kx.test", {{u"mobile", u"", u"1"}},
                             {{u"dn", u"", u"email", u"邮箱"}, {u"dn", u"t1", u"desk", u"工位"}, {u"dn", u"t1", u"position", u"岗位"}});
    struct Case {
        const char16_t* key;
        const char16_t* tenement;
        const char16_t* label;
    } cases[] = {
        {u"mobile", u"", u"手机"},       {u"email", u"", u"邮箱"},       // personal: pack, else dn
        {u"position", u"t1", u"职位"},   {u"room", u"t1", u"房间"},      // company and extension fields
        {u"desk", u"t1", u"工位"},       {u"position", u"", u""},        // without tenement: personal pack and dn
        {u"orgunit", u"t2", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.key) + "/" + U(c.tenement));
        EXPECT_EQ(CommonCall::GetVCardFieldLabel(card, c.key, c.tenement), CString(c.label));
    }
}

TEST_F(UserTextsTest, OwnCardChangesGoToTheDirectoryWithoutWaiting) {
    CommonCall::SetMyName(u"新名字");
    CommonCall::SetMyEnglishName(u"New");
    CommonCall::SetMySignature(u"hi");
    CommonCall::SetMyGender(u"2");
    CommonCall::SetMyAvatar(u"/tmp/me.png");
    EXPECT_EQ(Org().selfChanges, (std::vector<InMemoryOrgCtrl::SelfChange>{{u"name", u"", u"新名字"},
                                                                          {u"englishName", u"", u"New"},
                                                                          {u"signature", u"", u"hi"},
                                                                          {u"gender", u"", u"2"},
                                                                          {u"avatar", u"", u"/tmp/me.png"}}));
}

}  // namespace
