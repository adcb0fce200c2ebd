// The info window headless (the page in the headless browser), made through the view registry: the page
// calls of each kind of card with their JSON read back as the page reads it, the page's events and their
// confirmations, the member menu, the mobile-number steps and tips, and the server page's frame.
#include "View/InfoView/InfoDlg.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/XQMessageBox.h"
#include "common/Utility/JsonHelper.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScripts.h"

namespace SOUI {
namespace {

// The fixture drives the window from both sides: tests call the view or play the page's events,
// then compare the scripts sent to the page and the events raised. OnEvent writes an event as one
// line of text, its code first, so that whole sequences compare as lists of strings.
class InfoDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        // The registration has to come before NewView, which makes the window from the interface
        // alone.
        RegisterView<IInfoView, CInfoDlg>();
        view = NewView<IInfoView>();
        ASSERT_NE(view, nullptr);
        // The same object as view, seen as its concrete class for what the interface does not
        // offer, such as WebView and PendingMemberId.
        dlg = dynamic_cast<CInfoDlg*>(view);
        // Connected before the window is created, so that events raised during creation are not
        // missed.
        view->EventSignal.Connect(this, &InfoDlgTest::OnEvent);
        view->CreateView(2, 100);
        ASSERT_NE(dlg->WebView(), nullptr);
        // Drops what the page was told while the window opened; the tests compare complete lists
        // of scripts and operations.
        Page().ClearOperations();
    }
    void TearDown() override {
        if (view) view->CloseView();
        // Timers already due get their turn here, while the application still exists; the base's
        // teardown comes after.
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
    }
    // The code alone tells what the untyped argument points to. A code with a new kind of argument
    // needs its own branch here, because the last branch reads whatever is left as a CString. The
    // values are copied into text at once, so nothing points into the sender's data afterwards.
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        // Left empty on purpose: an event without an argument stays a bare number. That keeps "8",
        // no argument, apart from "7 ", an argument with an empty text.
        if (!argument) {
        } else if (code == IInfoView::kMemberCommand) {
            auto* c = static_cast<MemberCommand*>(argument);
            text += " " + std::to_string(c->command) + " " + U(c->memberKey);
        } else if (code == IInfoView::kSaveProfile) {
            auto* r = static_cast<SelfEditRequest*>(argument);
            // A bar before each text keeps the empty ones visible: "12||n|e|s|x||" is code 12 with
            // seven texts, of which the first and the last two are empty.
            for (const CString& t : r->texts) text += "|" + U(t);
        } else if (code == IInfoView::kBindCompanyGroup) {
            auto* c = static_cast<CodeAndPath*>(argument);
            text += " " + std::to_string(c->code) + " " + U(c->path);
        } else if (code == IInfoView::kEditGroup) {
            auto* p = static_cast<InfoTextPair*>(argument);
            text += " " + U(p->first) + " " + U(p->second);
        } else if (code == IInfoView::kSaveCompanyInfo) {
            auto* t = static_cast<InfoTextTriple*>(argument);
            text += " " + U(t->first) + " " + U(t->second) + " " + U(t->third);
        } else if (code == IInfoView::kNotify || (code >= IInfoView::kCompanyGroupSwitch && code <= IInfoView::kAddMemberSwitch) ||
                   code == IInfoView::kPublicNotify) {
            // The codes whose argument is an int. The range in the condition relies on the enum: a
            // code put between its two ends is read as an int as well.
            text += " " + std::to_string(*static_cast<int*>(argument));
        } else {
            text += " " + U(*static_cast<CString*>(argument));
        }
        seen.push_back(text);
    }
    // The cast holds because these tests run on the headless browser; it records operations in
    // place of a real page.
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting()); }
    // The scripts run since the last look.
    std::vector<std::u16string> Scripts() { return TakeScripts(Page()); }
    // The functions the scripts called.
    std::vector<std::string> Functions() {
        // Goes through Scripts, which hands out the scripts since the last look. A test therefore
        // gets either the names or the full scripts of one call, not both.
        std::vector<std::string> out;
        // Cuts at the first bracket: "InitNumberInfo('...')" becomes "InitNumberInfo".
        for (const auto& s : Scripts()) out.push_back(U(CString(s.substr(0, s.find(u'(')))));
        return out;
    }
    // Presses the named button of the next message box and returns the box's text.
    std::string Answer(const char16_t* button) { return AnswerNextBox(button); }

    IInfoView* view = nullptr;
    CInfoDlg* dlg = nullptr;
    std::vector<std::string> seen;
};

// Fills the parts of several kinds at once, whatever the kind asked for, so one helper serves all
// the tables below. The names carry the hostile text, and the avatar's path has a space so that
// its coding in a URL can be checked.
InfoCard Card(int kind) {
    InfoCard card;
    card.kind = kind;
    card.person.name = card.publicAccount.name = card.group.name = card.localContact.name = kHostile;
    card.number.number = card.localContact.number = u"8002";
    card.person.avatar.avatar.path = u"/heads/a b.png";
    return card;
}

TEST_F(InfoDlgTest, EachKindCallsItsPageFunctionsAndOthersNone) {
    InfoCard ownGroup = Card(InfoCard::kOwnGroup);
    // Two complete pairs, t1 and t4, around two with an empty half. Having a complete one last
    // shows that a skipped pair does not end the loop.
    ownGroup.group.companyGroups = {{u"t1", u"Acme"}, {u"", u"nameless"}, {u"t3", u""}, {u"t4", u"Four"}};
    struct Case {
        InfoCard card;
        std::vector<std::string> functions;
    } cases[] = {
        {Card(InfoCard::kSelf), {"InitMyInfo", "InitMyEdit", "InitEditable"}},
        {Card(InfoCard::kPerson), {"InitMyInfo"}},
        {Card(InfoCard::kDeletedPerson), {"InitMyInfo"}},
        {Card(InfoCard::kPublicAccount), {"InitPublicInfo"}},
        {Card(InfoCard::kOwnGroup), {"InitAdminGroupInfo", "DiableCompanyGroupInfo"}},
        {ownGroup, {"InitAdminGroupInfo", "addCompanyGroupInfo", "addCompanyGroupInfo"}},  // pairs with an empty text skipped
        {Card(InfoCard::kGroup), {"InitMemberGroupInfo"}},
        {Card(InfoCard::kNumber), {"InitNumberInfo"}},
        {Card(InfoCard::kLocalContact), {"InitLocalContactsInfo"}},
        {Card(2), {}}, {Card(3), {}}, {Card(5), {}}, {Card(11), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card.kind);
        view->InitInfo(c.card);
        EXPECT_EQ(Functions(), c.functions);
    }
    // Sent once more because Functions has already taken the scripts of the first time.
    view->InitInfo(ownGroup);
    const std::vector<std::u16string> scripts = Scripts();
    ASSERT_EQ(scripts.size(), 3u);
    // Script 0 fills the card, 1 adds t1 and 2 adds t4: the pairs in between left no script.
    EXPECT_EQ(Literals(scripts[2]), (std::vector<std::string>{"t4", "Four"}));
}

TEST_F(InfoDlgTest, OutsideTextsReachThePageAsTextInEveryKind) {
    struct Case {
        int kind;
        const char* key;  // of the JSON object in the call's first argument
    } cases[] = {{InfoCard::kPerson, "name"}, {InfoCard::kSelf, "name"}, {InfoCard::kPublicAccount, "name"},
                 {InfoCard::kOwnGroup, "name"}, {InfoCard::kGroup, "name"}, {InfoCard::kLocalContact, "name"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        view->InitInfo(Card(c.kind));
        const std::vector<std::u16string> scripts = Scripts();
        ASSERT_FALSE(scripts.empty());
        // nothing of the text can end the string, add a line or close the page's script
        EXPECT_EQ(scripts[0].find(u"</script>"), std::u16string::npos);
        EXPECT_EQ(scripts[0].find(u'\n'), std::u16string::npos);
        // Undoes both layers as the page would: Literals gives back the string arguments of the
        // call, and the first of them is parsed as JSON. The name has to come out exactly as it
        // went in.
        const Json::Value info = ReadJson(Literals(scripts[0]).at(0));
        EXPECT_EQ(info[c.key].asString(), U(kHostile));
    }
    view->InitInfo(Card(InfoCard::kPerson));
    const Json::Value person = ReadJson(Literals(Scripts().at(0)).at(0));
    // The local path becomes a file URL with its space coded as %20. Below, the number and the
    // flag are sent as strings too, "0" and "false".
    EXPECT_EQ(person["headsrc"].asString(), "file:///heads/a%20b.png");
    EXPECT_EQ(person["gender"].asString(), "0");
    EXPECT_EQ(person["ismyself"].asString(), "false");
    view->InitInfo(Card(InfoCard::kNumber));
    EXPECT_EQ(ReadJson(Literals(Scripts().at(0)).at(0))["number"].asString(), "8002");
}

TEST_F(InfoDlgTest, PersonNamesSignsAndPublicAccountLocks) {
    // Sends a card with the given second name and switches, and returns what the page would show
    // as "name|sign".
    auto person = [&](int showSecond, const CString& second, int showSign) {
        InfoCard card = Card(InfoCard::kPerson);
        card.person.name = u"Zhang";
        card.person.secondName = second;
        card.person.showSecondName = showSecond;
        card.person.sign = u"busy";
        card.person.showSign = showSign;
        view->InitInfo(card);
        const Json::Value info = ReadJson(Literals(Scripts().at(0)).at(0));
        return info["name"].asString() + "|" + info["sign"].asString();
    };
    EXPECT_EQ(person(1, u"Z", 1), "Zhang(Z)|busy");
    EXPECT_EQ(person(1, u"", 1), "Zhang|busy");  // shown but empty: the plain name
    EXPECT_EQ(person(1, u"Zhang", 1), "Zhang|busy");  // the name given twice: once
    EXPECT_EQ(person(0, u"Z", 0), "Zhang|");      // the sign hidden: sent empty

    auto account = [&](int isSubscribe, int subscribed) {
        InfoCard card = Card(InfoCard::kPublicAccount);
        card.publicAccount.isSubscribe = isSubscribe;
        card.publicAccount.subscribed = subscribed;
        // Both abilities are granted in all cases, so a "false" in the answer can come from the
        // missing subscription alone.
        card.publicAccount.canChat = card.publicAccount.canMakeCall = 1;
        view->InitInfo(card);
        const Json::Value info = ReadJson(Literals(Scripts().at(0)).at(0));
        return info["canChat"].asString() + " " + info["canMakeCall"].asString();
    };
    EXPECT_EQ(account(1, 0), "false false");  // subscription needed and missing
    EXPECT_EQ(account(1, 1), "true true");
    EXPECT_EQ(account(0, 0), "true true");
}

TEST_F(InfoDlgTest, PageEventsBecomeTheirCodes) {
    // The texts in raised are those OnEvent builds, code first; an empty list means the page's
    // event has to be dropped. Two events may share a code: OnBtnChangePhone gives "8" without an
    // argument, OnCheckMobile "8 139" with the number. In SetGroup the word "true" switches on,
    // while "yes" arrives as 0.
    struct Case {
        std::u16string name;
        std::vector<std::u16string> args;
        std::vector<std::string> raised;
    } cases[] = {
        {u"OnPageLoaded", {}, {"1"}},
        {u"OnMakeCallToNumber", {u"8002"}, {"3 8002"}},
        {u"OnCallFieldNumber", {u""}, {}},
        {u"OnOpenMail", {u"a@b.c"}, {"4 a@b.c"}},
        {u"OnFieldDept", {u"Sales"}, {"5 Sales"}},
        {u"OnOpenUrl", {u"https://x"}, {"6 https://x"}},
        {u"OnCheckPsw", {u""}, {"7 "}},  // also empty
        {u"OnBtnChangePhone", {}, {"8"}},
        {u"OnCheckMobile", {u"139"}, {"8 139"}},
        {u"OnBtnEditMyself", {u"n", u"e", u"s", u"x"}, {"12||n|e|s|x||"}},
        {u"OnClickNotify", {u"true"}, {"23 1"}},
        {u"SetGroup", {u"OnSetConfGroup", u"true"}, {"25 1"}},
        {u"SetGroup", {u"OnSetAddGroup", u"yes"}, {"26 0"}},
        {u"SetGroup", {u"OnSetSomething", u"true"}, {}},
        {u"OnBtnEditGroup", {u"name", u""}, {"22 name "}},
        {u"OnBtnCompanyGroup", {u"1", u"t1"}, {"29 1 t1"}},
        {u"OnBtnCompanyGroup", {u"1", u""}, {}},
        {u"OnBtnCancelCompanyGroup", {}, {"29 0 "}},
        {u"OnBtnSaveCompanyInfo", {u"t1", u"phone"}, {"18 t1 phone "}},
        {u"OnBtnSaveCompanyInfo", {u"", u"phone", u"1"}, {}},
        {u"OnRClickGroupMember", {u"m1", u""}, {}},
        {u"OnRClickGroupMember", {u"m1", u"Ann"}, {"31 m1"}},
        {u"OnClickPublicNotify", {u"false"}, {"37 0"}},
        {u"OnSendMsg", {}, {"33"}},
        {u"Unknown", {u"x"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.name)));
        seen.clear();
        // The call succeeds for "Unknown" too, so its result says nothing about an event. The list
        // is compared right away, without a wait: these events are raised before the call returns.
        ASSERT_TRUE(Page().PageCall(c.name, c.args));
        EXPECT_EQ(seen, c.raised);
    }
}

TEST_F(InfoDlgTest, ConfirmationsActOnlyOnYes) {
    struct Case {
        std::u16string name;
        std::vector<std::u16string> args;
        std::string raised;
        std::string text;  // in the box
    } cases[] = {
        {u"OnExitGroup", {}, "35", "exit this group"},
        {u"OnDelGroup", {}, "36", "Dissolved group now"},
        {u"DelGroupMember", {u"m1", u"Ann <b>"}, "21 m1", "delete Ann <b> from"},
        {u"OnBtnDelsubscribe", {}, "39", "unfollow"},
        {u"OnBtnDelFriend", {}, "17", "friend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.name)));
        // "No" comes first and the list is cleared for each button, so an event found after "Yes"
        // cannot stem from the refusal. The page's call is repeated because a box takes one
        // answer.
        for (const char16_t* button : {u"No", u"Yes"}) {
            seen.clear();
            ASSERT_TRUE(Page().PageCall(c.name, c.args));
            EXPECT_TRUE(seen.empty());  // not inside the page's event
            // Answering also waits for the box, so this has to run before the list is compared.
            // The name "Ann <b>" is expected in the box letter for letter, not taken as markup.
            EXPECT_NE(Answer(button).find(c.text), std::string::npos);
            EXPECT_EQ(seen, std::u16string(button) == u"Yes" ? std::vector<std::string>{c.raised} : std::vector<std::string>{});
        }
    }
    // adding a friend asks nothing, after the page's event all the same
    seen.clear();
    ASSERT_TRUE(Page().PageCall(u"OnBtnAddFriend", {}));
    EXPECT_TRUE(seen.empty());
    // The wait is needed because the event comes from a later turn of the message loop, as the
    // boxes above do.
    ASSERT_TRUE(LoopUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"16"});
    // a member without a name is not asked about, and the pending one stays
    ASSERT_TRUE(Page().PageCall(u"DelGroupMember", {u"m2", u""}));
    // Gives a box that was wrongly deferred the chance to open before the member is looked at.
    EXPECT_TRUE(LoopUntilDueTimersRan());
    // The m1 is left over from the DelGroupMember case of the table, so this check depends on the
    // loop above having run.
    EXPECT_EQ(U(dlg->PendingMemberId()), "m1");
}

TEST_F(InfoDlgTest, MemberMenuCommandsActOnTheMemberAfterTheKeysLastColon) {
    MemberMenuRequest request{10, 10, u"room:x:bob@kx.test", {1, 99, 7, 10}};
    const SStringW xml = CInfoDlg::MemberMenuXml(request);
    // A search from the end that may start no later than position 0 is a test for the beginning of
    // the text.
    EXPECT_EQ(U(xml).rfind("<menuRoot ncskin=\"skin.menu.bk\"  iconSkin=\"skin.mv.top.update\"", 0), 0u);
    EXPECT_NE(U(xml).find("<menuItem id=\"1\">Network call</menuItem><menuItem id=\"7\">Delete member</menuItem>"
                          "<menuItem id=\"10\">Information</menuItem></menuRoot>"),
              std::string::npos)
        << U(xml);
    // Without a single item there is no menu at all: the text is empty, not an empty root.
    EXPECT_TRUE(CInfoDlg::MemberMenuXml({0, 0, u"k", {4, 99}}).IsEmpty());

    // the name comes with the right click, the key with the menu
    ASSERT_TRUE(Page().PageCall(u"OnRClickGroupMember", {u"bob@kx.test", u"Bob"}));
    seen.clear();
    dlg->ShowMemberMenu(request);
    bool chosen = false;
    // ShowMemberMenu has already returned here, so the menu opens later from the message loop. The
    // poll says false until it is there, then ends it as if "Delete member" had been chosen.
    RepeatUntil([&] {
        if (!SMenuEx::GetShownMenuWnd()) return false;
        SMenuEx::EndMenu(CInfoDlg::kMenuDeleteMember);
        chosen = true;
        return true;
    });
    ASSERT_TRUE(LoopUntil([&] { return chosen; }));
    // The box shows the name from the right click, Bob, while the event below carries the address
    // cut from the menu's key. Both have to belong to the same member.
    EXPECT_NE(Answer(u"Yes").find("delete Bob from"), std::string::npos);
    EXPECT_EQ(seen, std::vector<std::string>{"21 bob@kx.test"});
    EXPECT_EQ(U(dlg->PendingMemberId()), "bob@kx.test");

    // handing the group over asks first, and does nothing on "No"
    seen.clear();
    // Called directly, without a menu: the member of the last menu is still remembered.
    dlg->OnMemberCommand(CInfoDlg::kMenuTransferAdmin);
    EXPECT_NE(Answer(u"No").find("transfer your group right to Bob"), std::string::npos);
    EXPECT_TRUE(seen.empty());
    dlg->OnMemberCommand(CInfoDlg::kMenuTransferAdmin);
    Answer(u"Yes");
    EXPECT_EQ(seen, std::vector<std::string>{"32 bob@kx.test"});

    seen.clear();
    dlg->OnMemberCommand(1);
    // Code 2, then command 1, then the whole key: this command is passed on at once, without a
    // question and without cutting the key.
    EXPECT_EQ(seen, std::vector<std::string>{"2 1 room:x:bob@kx.test"});
    // a key without ":" names no member to remove or hand the group to
    dlg->ShowMemberMenu({10, 10, u"bob", {7, 8}});
    bool shown = false;
    RepeatUntil([&] {
        if (!SMenuEx::GetShownMenuWnd()) return false;
        shown = true;
        // Closes the menu without choosing a command; the request has still replaced the earlier
        // key, which is what the check below needs.
        SMenuEx::EndMenu(0);
        return true;
    });
    ASSERT_TRUE(LoopUntil([&] { return shown; }));
    EXPECT_TRUE(LoopUntilDueTimersRan());
    seen.clear();
    dlg->OnMemberCommand(CInfoDlg::kMenuTransferAdmin);
    // No question is even scheduled. Looking at the timer tells this without waiting for a box
    // that must not come.
    EXPECT_FALSE(dlg->IsDeferred(CInfoDlg::kTransferAdminTimer));
    EXPECT_TRUE(seen.empty());
}

TEST_F(InfoDlgTest, MobileStepsAndTipsShowTheirTextsAndNothingForUnknownCodes) {
    // Thirteen calls leave eight scripts, and the codes without a text leave none. The expected
    // list is complete and in order, so an extra script for an unknown code would fail it.
    view->ShowStep1Result(0, u"13800000000");
    view->ShowStep1Result(2, u"");
    view->ShowStep1Result(3, u"");
    view->ShowStep2Result(0, u"139");
    view->ShowStep2Result(4, u"139");
    view->ShowStep2Result(5, u"139");
    view->ShowSendCodeResult(0);
    view->ShowSendCodeResult(1);
    view->ShowSendCodeResult(7);
    view->ShowResultTips(11);
    view->ShowResultTips(12);
    view->ShowResultTips(-1);
    view->ShowLoading(true);
    const std::vector<std::u16string> scripts = Scripts();
    std::vector<std::string> got;
    for (const auto& s : scripts) got.push_back(U(CString(s)));
    // The split before 139 is needed: a hex escape takes in all hex digits that follow it, so
    // digits written straight after \x9A would become part of the escape.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "ShowStep1Result('ok', 'Current mobile number:13800000000')",
                       "ShowStep1Result('Wrong password,please re-enter.', '')",
                       "ShowStep2Result('ok', 'Verification code sent to mobile phone\xEF\xBC\x9A" "139,please resend after 60s.')",
                       "ShowStep2Result('The number 139 is already bind.')",
                       "ShowSendCodeResult('ok')",
                       "ShowSendCodeResult('Too much times,please try again tomorrow.')",
                       "ShowResultTips('Save success!')",
                       "ShowLoading('true')"}));
}

TEST_F(InfoDlgTest, TheServerPageOfAPublicAccountIsTrustedForItsOriginAndGetsTheLanguage) {
    // This address is refused as a whole: the list below holds neither a trust entry nor a script
    // for it.
    view->UpdatePublicExtInfoUrl(u"javascript:alert(1)");
    view->UpdatePublicExtInfoUrl(u"https://kx.test:9091/viz/client/pages?a=1");
    std::vector<std::string> ops;
    for (const auto& op : Page().Operations()) ops.push_back(U(CString(op)));
    Page().ClearOperations();
    // The order counts: the frame is trusted for the address before the page is told to load it.
    EXPECT_EQ(ops, (std::vector<std::string>{"TrustFrameUrl public_iframe https://kx.test:9091/viz/client/pages?a=1",
                                             "ExecuteJavaScript UpdatePublicExtInfoUrl('https://kx.test:9091/viz/client/pages?a=1')"}));
    // the page of the frame asks for the language (the window is English)
    dlg->OnPageEvent(u"OnGetLanguage", {u"", u"cb'1"}, CInfoDlg::kPublicFrame);
    // Without a callback name there is nobody to answer, so the two requests leave one operation.
    dlg->OnPageEvent(u"OnGetLanguage", {u"", u""}, CInfoDlg::kPublicFrame);
    ops.clear();
    for (const auto& op : Page().Operations()) ops.push_back(U(CString(op)));
    // The answer goes to the frame that asked, not to the main page. The quote in the callback's
    // name cb'1 arrives escaped, so it stays inside its string.
    EXPECT_EQ(ops, (std::vector<std::string>{"ExecuteJavaScriptInFrame public_iframe: exeCallback('{\\\"result\\\":\\\"true\\\", "
                                             "\\\"language\\\":\\\"en-US\\\", \\\"errCode\\\":\\\"\\\", \\\"errMsg\\\":\\\"\\\"}', "
                                             "'cb\\'1')"}));
}

}  // namespace
}  // namespace SOUI
