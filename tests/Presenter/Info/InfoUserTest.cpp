// The person card and the own profile: kinds from the vCards, masked and hidden lines, the company
// blocks with their attributes and department paths, what keeps the card current, the person actions,
// the profile's saves, the avatar crop, the e-mail binding page and the three-step mobile change.
#include "Presenter/Info/InfoUser.h"

#include <filesystem>
#include <fstream>

#include "Module/Service/ConfigRecords.h"
#include "Module/Service/UserSessionRecords.h"
#include "base/Base64.h"
#include "base/media/ImageHelper.h"
#include "platform/win32/Shell.h"
#include "platform/win32/gdi/Gdiplus.h"
#include "platform/win32/testing/RecordingMail.h"
#include "tests/Presenter/Info/InfoCardFixture.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kT1 = u"t1";
constexpr const char16_t* kT2 = u"t2";

class InfoUserTest : public InfoCardFixture {
protected:
    static VCardMeta Meta(const CString& name, const CString& tenement, const CString& key, const CString& value) {
        return VCardMeta{name, tenement, key, value};
    }
    // bob in two companies: t1 with a masked mobile line, a hidden e-mail, his department and position
    // (masked), t2 with two attributes; t1 is his main company.
    VCard& Bob() {
        Org().AddTenement(kT1, true).Name = u"Acme";
        Org().AddTenement(kT2).Name = u"Beta";
        return Card(kBob,
                    {{u"name", u"", u"Bob"}, {u"mobile", u"", u"13800000002"}, {u"email", u"", u"bob@kx.test"},
                     {u"org", kT2, u"Beta"}, {u"sip", kT2, u"8002"}, {u"site", kT2, u"https://b.test"},
                     {u"org", kT1, u"Acme"}, {u"orgunit", kT1, u"R&D"}, {u"position", kT1, u"Chief"}},
                    {ShowMode(u"mobile", u"", u"mask"), ShowMode(u"email", u"", u"hide"), ShowMode(u"position", kT1, u"mask"),
                     Meta(u"dn", kT2, u"sip", u"SIP"), Meta(u"category", kT2, u"sip", u"callNumSIP"),
                     Meta(u"dn", kT2, u"site", u"Site"), Meta(u"category", kT2, u"site", u"homepage")});
    }
    static const InfoCompanyBlock* Block(const InfoCard& card, const CString& id) {
        for (const InfoCompanyBlock& b : card.person.companyBlocks)
            if (b.id == id) return &b;
        return nullptr;
    }
};

TEST_F(InfoUserTest, PersonCardFromTheVCardMaskedHiddenAndItsCompanies) {
    Bob();
    Org().departmentPaths[kT1] = {u"Acme", u"R&D"};
    RecordingInfoView& view = Open(kBob);
    ASSERT_EQ(view.cards.size(), 1u);
    const InfoCard& card = view.cards[0];
    EXPECT_EQ(card.kind, InfoCard::kPerson);
    EXPECT_EQ(U(card.person.name), "Bob");
    EXPECT_EQ(card.person.gender, 3);
    // the masked mobile shows its mask, the hidden e-mail is left out
    ASSERT_EQ(card.person.contactItems.size(), 1u);
    EXPECT_EQ(card.person.contactItems[0].type, InfoContactItem::kPhone);
    EXPECT_EQ(U(card.person.contactItems[0].value), "***********");
    EXPECT_EQ(U(card.person.contactItems[0].rawValue), "13800000002");
    // the main company first; its masked position, its department (path asked for)
    ASSERT_EQ(card.person.companyBlocks.size(), 2u);
    EXPECT_EQ(U(card.person.companyBlocks[0].id), "t1");
    const InfoCompanyBlock& acme = card.person.companyBlocks[0];
    ASSERT_EQ(acme.items.size(), 2u);
    EXPECT_EQ(acme.items[0].type, InfoContactItem::kDepartment);
    EXPECT_EQ(acme.items[1].position, 1);
    EXPECT_EQ(U(acme.items[1].value), "*****");
    EXPECT_EQ(Org().departmentRequests, std::vector<CString>{u"bob@kx.test t1"});
    EXPECT_EQ(view.CallsOf("UpdateFullDeptInfo"), std::vector<std::string>{"UpdateFullDeptInfo t1 Acme\r\nR&D"});
    // attributes by category: "callNumSIP" a telephone line, an unknown category a plain line, equal
    // orders in reading order
    const InfoCompanyBlock& beta = card.person.companyBlocks[1];
    ASSERT_EQ(beta.items.size(), 2u);
    EXPECT_EQ(U(beta.items[0].label), "SIP");
    EXPECT_EQ(beta.items[0].type, InfoContactItem::kPhone);
    EXPECT_EQ(U(beta.items[1].label), "Site");
    EXPECT_EQ(beta.items[1].type, InfoContactItem::kText);
    // the card asked the server for bob's vCard once
    EXPECT_EQ(Org().refreshes, 1);
}

TEST_F(InfoUserTest, OrderAndHiddenDepartmentAndDeletedPerson) {
    Org().AddTenement(kT1);
    Card(kBob, {{u"name", u"", u"Bob"}, {u"orgunit", kT1, u"R&D"}, {u"a", kT1, u"A"}, {u"b", kT1, u"B"}, {u"c", kT1, u"C"}},
         {ShowMode(u"orgunit", kT1, u"hide"), Meta(u"dn", kT1, u"a", u"A"), Meta(u"dn", kT1, u"b", u"B"),
          Meta(u"dn", kT1, u"c", u"C"), Meta(u"order", kT1, u"a", u"2"), Meta(u"order", kT1, u"b", u"1"),
          Meta(u"order", kT1, u"c", u"1")});
    const InfoCard& card = Open(kBob).cards.at(0);
    ASSERT_EQ(card.person.companyBlocks.size(), 1u);
    std::string labels;
    for (const InfoContactItem& item : card.person.companyBlocks[0].items) labels += U(item.label);
    EXPECT_EQ(labels, "BCA");  // ascending; b and c keep their order
    EXPECT_TRUE(Org().departmentRequests.empty());  // a hidden department asks no path

    Card(u"gone@kx.test", {{u"name", u"", u"Gone"}, {u"status", u"", u"delete"}, {u"mobile", u"", u"13800000003"},
                           {u"org", kT1, u"Acme"}});
    const InfoCard& gone = Open(u"gone@kx.test").cards.at(0);
    EXPECT_EQ(gone.kind, InfoCard::kDeletedPerson);
    EXPECT_TRUE(gone.person.contactItems.empty() && gone.person.companyBlocks.empty());
    // nobody known: a person without details
    const InfoCard& nobody = Open(u"who@kx.test").cards.at(0);
    EXPECT_EQ(nobody.kind, InfoCard::kPerson);
    EXPECT_TRUE(nobody.person.showSecondName && nobody.person.showSign);
}

TEST_F(InfoUserTest, ChangesKeepTheCardCurrentAndTheServerIsAskedOnce) {
    VCard& bob = Bob();
    RecordingInfoView& view = Open(kBob);
    // bob's card arriving again fills again, and asks the server no more
    Org().VCardChanged.Emit(&bob, &bob);
    Org().VCardChanged.Emit(&bob, &bob);
    EXPECT_EQ(view.cards.size(), 3u);
    EXPECT_EQ(Org().refreshes, 1);
    // a company's logo alone; an unrelated id nothing
    view.calls.clear();
    Avatars().AvatarChanged.Emit(CString(kT2));
    Avatars().AvatarChanged.Emit(CString(u"other@kx.test"));
    Avatars().AvatarChanged.Emit(CString(kBob));
    ASSERT_EQ(view.calls.size(), 2u);
    EXPECT_EQ(view.calls[0].rfind("UpdateTenementAvatar t2 ", 0), 0u);
    EXPECT_EQ(view.calls[1].rfind("UpdatePersonalAvatar ", 0), 0u);
    // a presence list naming him twice fills twice; friendship changes of the kinds that matter fill
    Status().StatusChanged.Emit(std::vector<CString>{kBob, u"x@kx.test", kBob});
    EXPECT_EQ(view.cards.size(), 5u);
    std::vector<BFrdRecord> records(2);
    records[0].State = BFrdRecord::kAcceptApply;
    records[1].State = BFrdRecord::kApply;
    Friends().RecordsChanged.Emit(ICtrl_BFriend::kFromPush, &records);
    EXPECT_EQ(view.cards.size(), 6u);
}

TEST_F(InfoUserTest, ChatClosesTheCardAMomentLaterAndLinksOnlyOpenWebAddresses) {
    Bob();
    std::vector<std::string> launched;
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) {
        launched.push_back(uri);
        return std::intptr_t(42);
    });
    RecordingInfoView& view = Open(kBob);
    for (const char16_t* url : {u"https://b.test/x", u"file:///etc/passwd", u"javascript:alert(1)", u"http://a.test"}) {
        CString link = url;
        view.Raise(IInfoView::kOpenUrl, &link);
    }
    win32::SetDefaultProgramLauncherForTesting(nullptr);
    EXPECT_EQ(launched, (std::vector<std::string>{"https://b.test/x", "http://a.test"}));
    // mail goes to a worker with the address alone
    win32::RecordingMail mail;
    CString address = u"bob@kx.test";
    view.Raise(IInfoView::kWriteMail, &address);
    env.Dispatcher().RunAll(1);
    EXPECT_EQ(mail.composed, std::vector<std::u16string>{u"bob@kx.test"});

    view.Raise(IInfoView::kSendMessage);
    EXPECT_EQ(done, std::vector<std::string>{"chat bob@kx.test"});
    EXPECT_FALSE(view.closed);
    EXPECT_TRUE(WaitFor([&] { return view.closed; }));
}

// ---- the own card

class OwnProfileTest : public InfoUserTest {
protected:
    void SetUp() override {
        InfoUserTest::SetUp();
        GetUserFolders().password = u"secret";
    }
    void Me(const std::vector<VCardAttr>& attrs) { Card(kMe, attrs); }
};

TEST_F(OwnProfileTest, SavesWriteOnlyWhatChanged) {
    Me({{u"name", u"", u"Me"}, {u"signature", u"", u"old"}});
    RecordingInfoView& view = Open(kMe);
    EXPECT_EQ(view.cards.at(0).kind, InfoCard::kSelf);
    const auto save = [&](std::initializer_list<const char16_t*> values) {
        Org().selfChanges.clear();
        SelfEditRequest request;
        int i = 1;
        for (const char16_t* v : values) request.texts[i++] = v;
        view.Raise(IInfoView::kSaveProfile, &request);
        return Org().selfChanges;
    };
    using Change = InMemoryOrgCtrl::SelfChange;
    // the gender counts as 3 without one on the card
    EXPECT_EQ(save({u"Me", u"", u"new\x01 sign", u"3"}), (std::vector<Change>{{u"signature", u"", u"new sign"}}));
    EXPECT_EQ(save({u"", u"", u"old", u"3"}), std::vector<Change>{});
    EXPECT_EQ(save({u"Me", u"", u"old", u""}), std::vector<Change>{});  // the page offered no gender
    EXPECT_EQ(save({u"Me", u"", u"old", u"1"}), (std::vector<Change>{{u"gender", u"", u"1"}}));
    EXPECT_EQ(save({u"Mo", u"", u"", u"3"}), (std::vector<Change>{{u"name", u"", u"Mo"}, {u"signature", u"", u""}}));
    // a company attribute, the main company
    Org().selfChanges.clear();
    InfoTextTriple attr{u"site", kT1, u"a\x02" u"b"};
    view.Raise(IInfoView::kSaveCompanyInfo, &attr);
    ASSERT_EQ(Org().selfChanges.size(), 1u);
    EXPECT_EQ(U(Org().selfChanges[0].key + u" " + Org().selfChanges[0].tenementId + u" " + Org().selfChanges[0].value), "site t1 ab");
    CString main = kT2, none;
    view.Raise(IInfoView::kSetMainTenement, &main);
    view.Raise(IInfoView::kSetMainTenement, &none);
    EXPECT_EQ(Org().mainCorps, std::vector<CString>{kT2});
    // another person's card edits nothing
    Bob();
    RecordingInfoView& bob = Open(kBob);
    Org().selfChanges.clear();
    SelfEditRequest request;
    request.texts[1] = u"X";
    bob.Raise(IInfoView::kSaveProfile, &request);
    EXPECT_TRUE(Org().selfChanges.empty());
}

TEST_F(OwnProfileTest, RefillWithMetasShowsEveryCompanyLineUnmasked) {
    Me({{u"name", u"", u"Me"}});
    VCard metas;
    metas.Id = kMe;
    metas.AddAttr(u"name", u"", u"Me");
    metas.AddAttr(u"mobile", u"", u"13800000001");
    metas.AddAttr(u"org", kT1, u"Acme");
    metas.AddAttr(u"position", kT1, u"Chief");
    metas.Metas() = {ShowMode(u"mobile", u"", u"mask"), ShowMode(u"position", kT1, u"mask"),
                     Meta(u"editable", u"", u"name", u"true"), Meta(u"editable", kT1, u"position", u"true"),
                     Meta(u"required", kT1, u"position", u"true")};
    Org().selfMetas = std::make_unique<VCard>(metas);
    RecordingInfoView& view = Open(kMe);
    // the cached card, then the reply's
    ASSERT_EQ(view.cards.size(), 2u);
    const InfoCard& card = view.cards[1];
    EXPECT_EQ(card.person.nameEditable, 1);
    EXPECT_EQ(card.person.mobileEditable, 0);
    ASSERT_EQ(card.person.contactItems.size(), 1u);
    EXPECT_EQ(U(card.person.contactItems[0].value), "13800000001");  // not masked on the own card
    const InfoCompanyBlock* acme = Block(card, kT1);
    ASSERT_NE(acme, nullptr);
    ASSERT_EQ(acme->items.size(), 6u);  // every standard line, shown or not
    int shown = 0;
    for (const InfoContactItem& item : acme->items) {
        shown += item.shown;
        if (item.key == u"position") {
            EXPECT_EQ(U(item.value), "Chief");
            EXPECT_EQ(item.editable, 1);
            EXPECT_EQ(item.required, 1);
        }
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(view.CallsOf("InitCompanyEditInfo"), std::vector<std::string>{"InitCompanyEditInfo 1"});
    // a later fill from the cached card (a presence) keeps what the metas let the user edit: the field
    // being typed in is not locked until the next reply
    Org().selfMetas.reset();
    Status().StatusChanged.Emit(std::vector<CString>{kMe});
    ASSERT_EQ(view.cards.size(), 3u);
    EXPECT_EQ(view.cards[2].person.nameEditable, 1);
    EXPECT_EQ(view.cards[2].person.mobileEditable, 0);
}

TEST_F(OwnProfileTest, MobileChangeInThreeSteps) {
    Me({{u"name", u"", u"Me"}, {u"mobile", u"", u"13800000001"}});
    RecordingInfoView& view = Open(kMe);
    LogCapture log;
    const auto step1 = [&](const char16_t* password) {
        view.calls.clear();
        CString text = password;
        view.Raise(IInfoView::kCheckPassword, &text);
        return view.calls;
    };
    EXPECT_EQ(step1(u""), std::vector<std::string>{"ShowStep1Result 1 "});
    EXPECT_EQ(step1(u"wrong"), std::vector<std::string>{"ShowStep1Result 2 "});
    EXPECT_EQ(step1(u"secret"), std::vector<std::string>{"ShowStep1Result 0 13800000001"});

    const struct {
        const char16_t* number;
        std::string result;
    } numbers[] = {
        {u"", "ShowStep2Result 1 "},
        {u"1380000000", "ShowStep2Result 2 1380000000"},
        {u"138000000000", "ShowStep2Result 2 138000000000"},
        {u"12800000000", "ShowStep2Result 2 12800000000"},
        {u"16000000000", "ShowStep2Result 2 16000000000"},
        {u"13800000001", "ShowStep2Result 3 13800000001"},
    };
    for (const auto& n : numbers) {
        view.calls.clear();
        CString number = n.number;
        view.Raise(IInfoView::kChangeMobile, &number);
        EXPECT_EQ(view.calls, std::vector<std::string>{n.result}) << U(number);
    }
    EXPECT_TRUE(Config().search.empty());
    // the button's event 8 brings no number: nothing starts
    view.calls.clear();
    view.Raise(IInfoView::kChangeMobile);
    EXPECT_TRUE(view.calls.empty());

    // a number someone has: 4
    CString taken = u"13800000009";
    view.Raise(IInfoView::kChangeMobile, &taken);
    ASSERT_EQ(Config().search.size(), 1u);
    UsernameSearchReply found;
    found.code = 0;
    Config().AnswerSearch(found);
    EXPECT_EQ(view.calls.back(), "ShowStep2Result 4 13800000009");
    // a free number (612): ok, then the code is asked
    CString free = u"13800000008";
    view.Raise(IInfoView::kChangeMobile, &free);
    UsernameSearchReply none;
    none.code = -1;
    none.errorCode = 612;
    Config().AnswerSearch(none);
    EXPECT_EQ(view.calls.back(), "ShowStep2Result 0 13800000008");
    ASSERT_EQ(Config().authCodes.size(), 1u);
    const AuthCodeRequest& asked = Config().authCodes[0];
    EXPECT_EQ(U(asked.userId + u" " + asked.authKey + u" " + asked.type + u" " + asked.sendMode + u" " + asked.sendChannel),
              "me 13800000008 bindMobile byPhone text");
    AuthCodeReply tooMany;
    tooMany.code = -1;
    tooMany.errorCode = 602;
    Config().AnswerAuthCode(tooMany);
    EXPECT_EQ(view.calls.back(), "ShowSendCodeResult 1");
    view.Raise(IInfoView::kResendCode);
    EXPECT_EQ(Config().authCodes.size(), 2u);
    // the code: bound, or wrong
    CString code = u"9876";
    view.Raise(IInfoView::kCheckCode, &code);
    ASSERT_EQ(Config().binds.size(), 1u);
    EXPECT_EQ(U(Config().binds[0].newMobile + u" " + Config().binds[0].authCode), "13800000008 9876");
    Config().AnswerBind(0);
    EXPECT_EQ(view.calls.back(), "ShowSendCodeResult 0");
    view.Raise(IInfoView::kCheckCode, &code);
    Config().AnswerBind(-1);
    EXPECT_EQ(view.calls.back(), "ShowSendCodeResult 2");
    // neither the password nor the code reaches the log
    EXPECT_EQ(log.Text().find("secret"), std::string::npos);
    EXPECT_EQ(log.Text().find("9876"), std::string::npos);
}

TEST_F(OwnProfileTest, EmailBindingPageWithTheTokenAndUrlSafeProperties) {
    Me({{u"name", u"", u"Me"}});
    RecordingInfoView& view = Open(kMe);
    view.Raise(IInfoView::kChangeEmail);
    EXPECT_EQ(view.CallsOf("ShowResultTips"), std::vector<std::string>{"ShowResultTips 1"});  // not connected
    EXPECT_TRUE(Session().propertyRequests.empty());
    Session().SignIn();
    LogCapture log;
    view.Raise(IInfoView::kChangeEmail);
    ASSERT_EQ(Session().propertyRequests.size(), 1u);
    EXPECT_TRUE(Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"s3cr3t+1"}}));
    ASSERT_EQ(done.size(), 1u);
    const std::string prefix = "page CHANGE_EMAIL https://im.kx.test:9091/viz/client/pages?userIdentify=s3cr3t%2B1&properties=";
    ASSERT_EQ(done[0].rfind(prefix, 0), 0u) << done[0];
    const std::string properties = done[0].substr(prefix.size(), done[0].find('&', prefix.size()) - prefix.size());
    EXPECT_EQ(properties.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(Base64::DecodeUrlSafe(properties), R"({"service":"ext.vcard","actionKey":"bindEmail"})");
    EXPECT_NE(done[0].find("&_lang=zh-CN"), std::string::npos);
    EXPECT_EQ(log.Text().find("s3cr3t"), std::string::npos);
    // another key first: nothing opens
    view.Raise(IInfoView::kChangeEmail);
    Session().AnswerSystemProperty(0, {{u"other", u"x"}});
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(OwnProfileTest, CropScalesTheRegionInto600SquareAndRefusesAPictureThatDoesNotLoad) {
    Me({{u"name", u"", u"Me"}});
    GetUserFolders().userFolder = CString(W(std::string(env.dir / "me"))) + u"/";
    // 1600 × 800: the left half red, the right half blue
    const std::string source = std::string(env.dir / "wide.png");
    {
        Gdiplus::Bitmap picture(1600, 800);
        for (int y = 0; y < 800; y += 1)
            for (int x = 0; x < 1600; ++x)
                picture.SetPixel(x, y, x < 800 ? Gdiplus::Color(255, 255, 0, 0) : Gdiplus::Color(255, 0, 0, 255));
        CLSID png;
        ASSERT_GE(ImageHelper::GetEncoderClsid(u"image/png", &png), 0);
        ASSERT_EQ(picture.Save(W(source), &png), Gdiplus::Ok);
    }
    RecordingInfoView& view = Open(kMe);
    // the region 200..1400 × 0..800 is squeezed, not cut: its middle (x 800) lands at 300
    AvatarChoice choice{W(source), 200, 0, 1200, 800};
    view.Raise(IInfoView::kAvatarChosen, &choice);
    const CString target = GetUserFolders().userFolder + u"temp/HeadLogo/TempLogo.jpg";
    ASSERT_EQ(Org().selfChanges, (std::vector<InMemoryOrgCtrl::SelfChange>{{u"avatar", u"", target}}));
    Gdiplus::Bitmap made(target);
    ASSERT_EQ(made.GetWidth(), 600u);
    ASSERT_EQ(made.GetHeight(), 600u);
    Gdiplus::Color left, right;
    made.GetPixel(280, 300, &left);
    made.GetPixel(320, 300, &right);
    EXPECT_EQ(left.GetValue(), Gdiplus::Color(255, 255, 0, 0).GetValue());
    EXPECT_EQ(right.GetValue(), Gdiplus::Color(255, 0, 0, 255).GetValue());
    // a file that is no picture sets nothing
    const std::string junk = std::string(env.dir / "junk.png");
    std::ofstream(junk) << "not a picture";
    Org().selfChanges.clear();
    AvatarChoice bad{W(junk), 0, 0, 10, 10};
    view.Raise(IInfoView::kAvatarChosen, &bad);
    EXPECT_TRUE(Org().selfChanges.empty());
    EXPECT_FALSE(std::filesystem::exists(U(target)));
}

}  // namespace
