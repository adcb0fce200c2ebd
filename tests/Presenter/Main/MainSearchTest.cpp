// The main window's search over the scripted search controller: only the newest search reaches the page,
// results filled as the page shows them, message and file descriptions, opening results, and the
// server search page with the identity token.
#include "Presenter/Main/MainSearch.h"

#include "Module/Group/GroupInfo.h"
#include "Presenter/Main/MainViewEvent.h"
#include "tests/support/LogCapture.h"
#include "tests/Presenter/Main/MainPartsFixture.h"

namespace mainpartstest {

constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kCarol = u"carol@kx.test";
constexpr const char16_t* kRoom = u"room0001@xqconference.kx.test";

ImMsg Found(const CString& id, const CString& session, const CString& from, std::vector<ImItem> items, int type = 0) {
    ImMsg msg;
    msg.Id = id;
    msg.SessionId = session;
    msg.From = from;
    msg.MsgType = type;
    msg.CItems = std::move(items);
    return msg;
}
ImItem Text(const CString& text) { return {{u"Type", u"Text"}, {u"Text", text}}; }
ImItem File(const CString& name, const CString& size) { return {{u"Type", u"File"}, {u"Name", name}, {u"Size", size}}; }

class MainSearchTest : public MainPartsFixture {
protected:
    void SetUp() override {
        MainPartsFixture::SetUp();
        Card(kBob, {{u"name", u"", u"Bob"}});
        Card(kCarol, {{u"name", u"", u"Carol"}});
        GroupInfo room;
        room.Id = kRoom;
        room.Subject = u"Team";
        room.IsCertified = true;
        Groups().AddGroup(room);
        search = std::make_unique<MainSearch>(&view);
    }
    void TearDown() override {
        search.reset();
        MainPartsFixture::TearDown();
    }
    void Type(const CString& keyword, int kind) { Raise(MainViewEvent::SearchTextChanged, MainViewEvent::SearchArgs{keyword, kind}); }
    void Show(std::vector<CString> ids) { Raise(MainViewEvent::SearchPageShown, std::move(ids)); }

    std::unique_ptr<MainSearch> search;
};

TEST_F(MainSearchTest, OnlyTheNewestKeywordFillsTheListAndAnEmptyOrUnknownKindSearchesNothing) {
    Type(u"bo", 0);
    Type(u"bob", 0);
    ASSERT_EQ(Search().contacts.size(), 2u);
    EXPECT_EQ(Search().contacts[1].request.Stages, 15);
    EXPECT_EQ(Search().contacts[1].request.Scope, 3);
    Search().AnswerContacts(0, {kCarol});  // the first, answered late: dropped
    EXPECT_TRUE(view.calls.empty());
    Search().AnswerContacts(0, {kBob, kRoom});
    EXPECT_EQ(view.calls, std::vector<std::string>{"InitSearchList bob@kx.test,room0001@xqconference.kx.test 0 bob"});

    Show({kBob, kRoom});
    EXPECT_EQ(view.searchItems["bob@kx.test"].name, u"Bob");
    EXPECT_EQ(view.searchItems["room0001@xqconference.kx.test"].certified, 1);
    // menus for the results of this search only
    Raise(MainViewEvent::SearchResultRightClicked, CString(kBob));
    Raise(MainViewEvent::SearchResultRightClicked, CString(kCarol));
    const auto menus = CallsOf("ShowItemMenu");
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_NE(menus[0].find(" bob@kx.test 3 1"), std::string::npos) << menus[0];  // message, call, ...

    // a card that arrives while its page is being sent refreshes its row after it
    Type(u"dave", 0);
    Search().AnswerContacts(0, {u"dave@kx.test"});
    view.whileUpdating = [&] {
        const VCard& dave = Card(u"dave@kx.test", {{u"name", u"", u"Dave"}});
        Org().VCardChanged.Emit(nullptr, &dave);
    };
    Show({u"dave@kx.test"});
    EXPECT_EQ(view.searchItems["dave@kx.test"].name, u"Dave");

    // conversations: the recent list only
    Type(u"car", 1);
    EXPECT_EQ(Search().contacts.back().request.Scope, SearchRequest::kRecent);

    // clearing the text: an empty list at once, nothing searched
    view.calls.clear();
    Type(u"", 0);
    EXPECT_EQ(view.calls, std::vector<std::string>{"InitSearchList  0 "});
    EXPECT_EQ(Search().contacts.size(), 1u);  // the "car" search, now cancelled
    Search().AnswerContacts(0, {kCarol});
    EXPECT_EQ(view.calls.size(), 1u);

    // a kind beyond 0-3 searches nothing but forgets the shown results
    Type(u"bob", 0);
    Search().AnswerContacts(0, {kBob});
    Show({kBob});
    view.calls.clear();
    Type(u"bob", 7);
    Avatars().AvatarChanged.Emit(kBob);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(Search().contacts.empty());
    EXPECT_TRUE(Search().messages.empty());
}

TEST_F(MainSearchTest, MessageResultsDescribeFilesAndGroupSendersAndOpenTheMessageManager) {
    StartUi("EN");
    Type(u"hi", 2);
    ASSERT_EQ(Search().messages.size(), 1u);
    EXPECT_EQ(Search().messages[0].request.Range, 0);
    Search().AnswerMessages(0, {Found(u"m1", kRoom, kBob, {Text(u"hi all")}),
                                Found(u"m2", kRoom, kBob, {Text(u"hi system")}, ImMsg::kMsgSystemNotify),
                                Found(u"m3", kBob, kMe, {File(u"hi.pdf", u"1536")}),
                                Found(u"m4", kBob, kBob, {File(u"hi.doc", u"")}),
                                Found(u"m5", kRoom, u"", {Text(u"hi notice")})});
    EXPECT_EQ(CallsOf("InitSearchList"), std::vector<std::string>{"InitSearchList m1,m3,m4,m5 2 hi"});
    ASSERT_EQ(view.searchGroups.size(), 1u);
    EXPECT_EQ(view.searchGroups[0].kind, 1);

    Show({u"m1", u"m3", u"m4", u"m5", u"unknown"});
    EXPECT_EQ(view.searchItems["m1"].name, u"Team");
    EXPECT_EQ(view.searchItems["m1"].desc, u"Bob\uFF1Ahi all");
    EXPECT_TRUE(view.searchItems["m1"].label.IsEmpty());
    EXPECT_FALSE(view.searchItems["m1"].sideText.IsEmpty());
    EXPECT_EQ(view.searchItems["m3"].name, u"hi.pdf");
    EXPECT_EQ(view.searchItems["m3"].desc, u"ToBob 1.50 KB");
    EXPECT_EQ(view.searchItems["m4"].desc, u"FromBob 0.00 B");
    EXPECT_EQ(view.searchItems["m5"].desc, u"Notice:hi notice");
    EXPECT_TRUE(view.searchItems["unknown"].name.IsEmpty());

    // the sender renamed: the group message's description follows, the file's does not name him
    const VCard old = *Org().GetVCard(kBob, false);
    const VCard& renamed = Card(kBob, {{u"name", u"", u"Robert"}});
    Org().VCardChanged.Emit(&old, &renamed);
    EXPECT_EQ(view.searchItems["m1"].desc, u"Robert\uFF1Ahi all");
    EXPECT_EQ(view.searchItems["m3"].desc, u"ToRobert 1.50 KB");

    // opening a message result: the message manager at its conversation, not the chat
    Raise(MainViewEvent::SearchResultOpened, CString(u"m1"));
    Raise(MainViewEvent::SearchResultOpened, CString(u"nothing"));
    EXPECT_EQ(windows.calls, std::vector<std::string>{"immgr room0001@xqconference.kx.test hi"});
    EXPECT_TRUE(chats.calls.empty());

    // files: the file range; a contact result opens its conversation
    Type(u"hi", 3);
    EXPECT_EQ(Search().messages.back().request.Range, 2);
    Type(u"bob", 0);
    Search().AnswerContacts(0, {kBob});
    Raise(MainViewEvent::SearchResultOpened, CString(kBob));
    EXPECT_EQ(chats.calls, std::vector<std::string>{"chat bob@kx.test"});
}

TEST_F(MainSearchTest, TheCloudSearchAsksTheTokenWithThePropertiesAndOpensOnlyItsAnswer) {
    // the properties: the keys in order, the text escaped as JSON
    const struct {
        const char16_t* text;
        int kind;
        const char16_t* json;
    } cases[] = {
        {u"abc", 2, u"{\"service\":\"ext.utils\",\"actionKey\":\"search\",\"searchKey\":\"abc\",\"scope\":\"message\"}"},
        {u"abc", 4, u"{\"service\":\"ext.utils\",\"actionKey\":\"search\",\"searchKey\":\"abc\",\"scope\":\"entity\"}"},
        {u"a\"b\\", 3, u"{\"service\":\"ext.utils\",\"actionKey\":\"search\",\"searchKey\":\"a\\\"b\\\\\",\"scope\":\"file\"}"},
        {u"x", 9, u"{\"service\":\"ext.utils\",\"actionKey\":\"search\",\"searchKey\":\"x\",\"scope\":\"\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(U(MainSearch::CloudProperties(c.text, c.kind)), U(c.json)) << U(c.text);

    Raise(MainViewEvent::SearchMore, MainViewEvent::SearchArgs{u"abc", 2});
    EXPECT_EQ(view.calls, std::vector<std::string>{"ShowResultTips 0"});
    EXPECT_TRUE(Session().propertyRequests.empty());

    Session().SignIn();
    GetAccountInfo().runAddr.host = u"im.kx.test";
    Raise(MainViewEvent::SearchMore, MainViewEvent::SearchArgs{u"abc", 2});
    Raise(MainViewEvent::SearchMore, MainViewEvent::SearchArgs{u"abc", 2});
    ASSERT_EQ(Session().propertyRequests.size(), 2u);
    EXPECT_EQ(Session().propertyRequests[0].keys, std::vector<CString>{u"client.oauth.userIdentify"});
    EXPECT_EQ(Session().propertyRequests[0].tags[0], MainSearch::CloudProperties(u"abc", 2));

    LogCapture log;
    view.calls.clear();
    Session().AnswerSystemProperty(0, {{u"client.other", u"x"}});
    EXPECT_TRUE(view.calls.empty());
    Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"t&k"}});
    ASSERT_EQ(view.calls.size(), 1u);
    EXPECT_EQ(view.calls[0].rfind("InitCloudSearch https://im.kx.test:9091/viz/client/pages?userIdentify=t%26k&properties=", 0), 0u)
        << view.calls[0];
    EXPECT_NE(view.calls[0].find("_lang="), std::string::npos);
    // the token and the address holding it stay out of the log
    const std::string logged = log.Text();
    EXPECT_NE(logged.find("on got token"), std::string::npos);
    EXPECT_EQ(logged.find("t&k"), std::string::npos);
    EXPECT_EQ(logged.find("t%26k"), std::string::npos);
    EXPECT_EQ(logged.find("userIdentify="), std::string::npos);
}

// A search and the search page's identity asked for before a logout and answered after it fill nothing:
// the next user's page would run them once it loaded.
TEST_F(MainSearchTest, WhatAnswersAfterTheLogoutFillsNothing) {
    Session().SignIn();
    GetAccountInfo().runAddr.host = u"im.kx.test";
    Type(u"bob", 0);
    Type(u"hi", 2);
    Raise(MainViewEvent::SearchMore, MainViewEvent::SearchArgs{u"abc", 2});
    ASSERT_EQ(Search().contacts.size(), 1u);
    ASSERT_EQ(Search().messages.size(), 1u);
    ASSERT_EQ(Session().propertyRequests.size(), 1u);
    Session().Logout(0, 0);
    view.calls.clear();
    Search().AnswerContacts(0, {kBob});
    Search().AnswerMessages(0, {Found(u"m1", kBob, kBob, {Text(u"hi")})});
    Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"token"}});
    EXPECT_TRUE(view.calls.empty()) << view.calls.front();

    // the next session's search fills the page as ever
    Session().SignIn();
    Type(u"bob", 0);
    Search().AnswerContacts(0, {kBob});
    EXPECT_EQ(view.calls, std::vector<std::string>{"InitSearchList bob@kx.test 0 bob"});
}

}  // namespace mainpartstest
