// Application links and extension items over in-memory applications, a scripted configuration
// controller (the identity requests), a scripted picker, recording browser windows and launcher, and the
// timer service on a manual clock: internal links, identity links, background requests, outer
// applications, the extension items' order, the messages' JSON and summaries, and the conference picker
// the internal link opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/testing/ListedFriends.h"
#include "Module/Service/Timer.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "base/Base64.h"
#include "common/Constants.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/ManualWallClock.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Replaces what would leave the process: browser windows go to pages, launched addresses to
// launched, and pickers to picker. Timers run on ticks, so nothing delayed happens until a test
// calls FireTimers.
class AppLinksTest : public CommonCallFixture {
protected:
    void SetUp() override {
        // The registrations come before the base set-up, so that these types are already known
        // when it runs.
        RegisterModuleOf<ITimer, CTimer>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        CommonCallFixture::SetUp();
        BrowserPresenter::SetOpenForTesting([this](const BrowserInfo& page) { pages.push_back(page); });
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) -> std::intptr_t {
            launched.push_back(uri);
            return 42;
        });
    }
    // Both hooks capture this fixture, so they are cleared before it goes away; a later call would
    // otherwise reach a destroyed object.
    void TearDown() override {
        win32::SetDefaultProgramLauncherForTesting({});
        BrowserPresenter::SetOpenForTesting({});
        CommonCallFixture::TearDown();
    }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    // Adds an application and returns the stored entry rather than the local one, so that a test
    // can fill in sessionExt or msgExt afterwards and the lookups see it.
    AppInfo& App(const char16_t* jid, const char16_t* showMode, int maxWnd = 0) {
        AppInfo app;
        app.jid = jid;
        app.showMode = showMode;
        app.maxWnd = maxWnd;
        Applications().Add(app);
        return Applications().lists.apps[jid];
    }
    // For links that are expected to report no error, including those that open nothing; the
    // caller checks pages and launched to see what happened.
    void Open(const CString& appId, const CString& url) {
        CString error;
        CommonApply::OpenAppLink(appId, url, error, ICtrl_Application::SilentFn(), nullptr);
        EXPECT_TRUE(error.IsEmpty());
    }
    // Both steps are needed: advancing the manual clock makes the timer due, and pumping the
    // messages lets it run.
    void FireTimers() {
        ticks.Advance(10);
        win32::PumpPendingMessages();
    }

    win32::ManualTickSource ticks;
    ScriptedPicker picker;
    std::vector<BrowserInfo> pages;
    std::vector<std::string> launched;
};

TEST_F(AppLinksTest, InternalLinksAreCaseSensitiveAndOnlyTheConferenceLinkIsServed) {
    // Sets the interface language to English, which the error texts below depend on.
    StartUi("EN");
    struct Case {
        const char16_t* url;
        // Expected return value: whether the link counts as internal, not whether it could be
        // served. An unknown internal link returns true together with an error.
        bool internal;
        const char* error;
    } cases[] = {
        {u"qrn://native/conference/create", true, ""},
        {u"qrn://native/conference/create?x=1", true, "Can not open the page"},
        {u"qrn://native/other", true, "Can not open the page"},
        {u"QRN://native/conference/create", false, ""},
        {u"https://apps.kx.test/qrn://native/conference/create", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.url)));
        CString error;
        EXPECT_EQ(CommonApply::HandleNativeLink(c.url, error), c.internal);
        EXPECT_EQ(U(error), c.error);
    }
    // the conference picker opens from the timer, after the caller's event
    EXPECT_TRUE(picker.requests.empty());
    // The own card is added after the link was handled but before the timer fires. The picker
    // still shows the name, so it is read when the picker opens.
    Card(kMe, {{VCardField::kName, u"", u"我"}});
    FireTimers();
    // Five links were handled but one picker opens, because a single link in the table is served.
    ASSERT_EQ(picker.members.size(), 1u);
    const SelectMemberParam& p = picker.members[0];
    // The flags are compared as one list of numbers: mode 2, no confirmation, members and local
    // contacts allowed, groups, public accounts, visitors and external departments not, and at
    // most 60 entries.
    EXPECT_EQ(std::vector<int>({static_cast<int>(p.mode), p.showConfirm, p.allowMembers, p.allowGroups, p.allowPublicAccounts,
                                p.allowLocalContacts, p.allowVisitors, p.allowExtDepts, p.maxCount}),
              std::vector<int>({2, 0, 1, 0, 0, 1, 0, 0, 60}));
    // The own user is listed as selected and as fixed, so both lists have to be filled.
    EXPECT_EQ(p.selectedIds, std::vector<CString>{kMe});
    EXPECT_EQ(p.fixedIds, std::vector<CString>{kMe});
    EXPECT_EQ(p.ownerName, CString(u"我"));
    // an unknown internal link through OpenAppLink opens nothing
    CString error;
    CommonApply::OpenAppLink(u"oa@raroz.kx.test", u"qrn://native/x", error, ICtrl_Application::SilentFn(), nullptr);
    EXPECT_EQ(U(error), "Can not open the page");
    EXPECT_TRUE(pages.empty());
}

TEST_F(AppLinksTest, ChatRedirectFetchesTheIdentityThenMakesTheSilentRequest) {
    // The #chat_redirect ending asks for an identity first, so no request goes out until the
    // configuration controller answers.
    Open(u"oa@raroz.kx.test", u"https://apps.kx.test/oa?openMode=background#chat_redirect");
    EXPECT_TRUE(Applications().silent.empty());
    ASSERT_TRUE(Config().AnswerIdentify({0, u"tok123"}));
    // The fragment is dropped and the identity appended with an ampersand, since the address
    // already has a query. openMode=background turns the result into a silent request instead of a
    // window.
    EXPECT_EQ(Applications().silent,
              std::vector<CString>{u"https://apps.kx.test/oa?openMode=background&userIdentify=tok123"});
    // a failed identity request opens the link without one
    Open(u"oa@raroz.kx.test", u"https://apps.kx.test/a#chat_redirect");
    // With a failure code the identity text is ignored, even though it holds stale. The link still
    // opens, with an empty userIdentify, here after a question mark because there was no query.
    ASSERT_TRUE(Config().AnswerIdentify({-1, u"stale"}));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].url, CString(u"https://apps.kx.test/a?userIdentify="));
    EXPECT_TRUE(pages[0].key == CString(u"oa@raroz.kx.test"));
    // "#CHAT_REDIRECT" is no identity link
    Open(u"oa@raroz.kx.test", u"https://apps.kx.test/b#CHAT_REDIRECT");
    // The upper-case ending does not match, so no identity request is waiting.
    EXPECT_TRUE(Config().identify.empty());
}

// The showMode of the application decides where a web address opens: outer hands it to the
// launcher, while inner and an id that is no known application use a browser window.
TEST_F(AppLinksTest, OuterApplicationsGoToTheSystemBrowserOthersToAWindow) {
    App(u"oa@raroz.kx.test", u"outer");
    App(u"crm@raroz.kx.test", u"inner", 1);
    Open(u"oa@raroz.kx.test", u"https://apps.kx.test/oa");
    // An outer application does not pass a file address on: it reaches neither the launcher nor a
    // window, and no error is reported.
    Open(u"oa@raroz.kx.test", u"file:///etc/passwd");
    Open(u"crm@raroz.kx.test", u"https://apps.kx.test/crm");
    Open(u"bob@kx.test", u"https://apps.kx.test/page");
    EXPECT_EQ(launched, std::vector<std::string>{"https://apps.kx.test/oa"});
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].key, CString(u"crm@raroz.kx.test"));
    // The window's bIsMax follows the application's maxWnd; for bob, who is no application, it
    // stays 0.
    EXPECT_EQ(pages[0].bIsMax, 1);
    EXPECT_EQ(pages[1].url, CString(u"https://apps.kx.test/page"));
    EXPECT_EQ(pages[1].bIsMax, 0);
}

// Builds a message in the group session r1; a test that needs another session sets SessionId
// afterwards.
ImMsg Message(const char16_t* id, const char16_t* from, std::vector<ImItem> items, std::int64_t millis) {
    ImMsg msg;
    msg.Id = id;
    msg.From = from;
    msg.SessionId = u"r1@xqconference.kx.test";
    msg.CItems = std::move(items);
    // Poco timestamps count microseconds, hence the factor 1000: 1700000000123 ms becomes
    // 1700000000123000.
    msg.DateTime = Poco::LocalDateTime(Poco::DateTime(Poco::Timestamp(millis * 1000)));
    return msg;
}

TEST_F(AppLinksTest, SummariesByTheFirstItem) {
    using F = ImItem::Fields::value_type;
    // Only the first item counts: a voice item followed by text gives the voice label. Function
    // and RedPacket items put a label before the title, while File and Text items show their text.
    // The type is matched with its case, so text in lower case gives an empty summary.
    struct Case {
        std::vector<ImItem> items;
        const char* summary;
    } cases[] = {
        {{ImItem{F{u"Type", u"Function"}, F{u"Name", u"Vote"}, F{u"Title", u"Lunch"}}}, "[Vote]Lunch"},
        {{ImItem{F{u"Type", u"Voice"}}, ImItem{F{u"Type", u"Text"}, F{u"Text", u"x"}}}, "[语音]"},
        {{ImItem{F{u"Type", u"Image"}}}, "[图片]"},
        {{ImItem{F{u"Type", u"shortvideo"}}}, "[视频]"},
        {{ImItem{F{u"Type", u"File"}, F{u"Text", u"a.pdf"}}}, "a.pdf"},
        {{ImItem{F{u"Type", u"News"}, F{u"Title", u"T"}}}, "T"},
        {{ImItem{F{u"Type", u"RedPacket"}, F{u"Title", u"恭喜"}}}, "[红包]恭喜"},
        {{ImItem{F{u"Type", u"Text"}, F{u"Text", u"hi"}}}, "hi"},
        {{ImItem{F{u"Type", u"text"}, F{u"Text", u"hi"}}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(U(CommonApply::GetImSummary(Message(u"m", u"bob@kx.test", c.items, 0))), c.summary);
    }
    ImMsg news = Message(u"m", u"bob@kx.test", {ImItem{F{u"Type", u"Image"}}}, 0);
    // News items take precedence over CItems: the image alone would give its label, but the
    // headline of the news item is returned.
    news.NewsItems.push_back({u"n", u"", {ImItem{F{u"Title", u"头条"}}}});
    EXPECT_EQ(U(CommonApply::GetImSummary(news)), "头条");
}

TEST_F(AppLinksTest, OneMessageIsFlatSeveralAreItemsAndTheSessionIsTheFirsts) {
    using F = ImItem::Fields::value_type;
    // The quote in the text shows that message content is escaped in the JSON.
    const ImItem text{F{u"Type", u"Text"}, F{u"Text", u"午饭\"?"}};
    ImMsg first = Message(u"m1", u"bob@kx.test/pc", {text}, 1700000000123);
    ImMsg second = Message(u"m2", u"r1@xqconference.kx.test", {ImItem{F{u"Type", u"Image"}}}, 1700000001000);
    // Gives the second message a different session, so that the test can show the first message
    // deciding sessionId and sessionType for the whole list.
    second.SessionId = u"bob@kx.test";
    // A single message puts its fields at the top level, without an items array. The time is
    // written as a floating-point number, which gives it the ending .0.
    EXPECT_EQ(U(CommonApply::ImsToJson({first})),
              R"({"itemType":"msgExt","msgContent":"午饭\"?","msgId":"m1","msgTimestamp":1700000000123.0,)"
              R"("sender":"bob","sessionId":"r1","sessionType":"chatroom"})");
    EXPECT_EQ(U(CommonApply::ImsToJson({first, second})),
              R"({"itemType":"msgExt","items":[)"
              R"({"msgContent":"午饭\"?","msgId":"m1","msgTimestamp":1700000000123.0,"sender":"bob"},)"
              R"({"msgContent":"[图片]","msgId":"m2","msgTimestamp":1700000001000.0,"sender":""}],)"
              R"("sessionId":"r1","sessionType":"chatroom"})");
    EXPECT_EQ(U(CommonApply::SessionToJson(u"bob@kx.test")),
              R"({"itemType":"sessionExt","sessionId":"bob","sessionType":"user"})");

    // handed to a message item in its URL; nothing for no message
    AppExtItem item{u"oa@raroz.kx.test", u"i1", u"转发", u"1", u"https://apps.kx.test/ext?a=1", 1};
    CString error;
    // An empty message list opens no window, so the single page counted below comes from the
    // second call.
    CommonApply::SendImsToMsgExtItem(item, {}, error, ICtrl_Application::SilentFn(), nullptr);
    EXPECT_TRUE(pages.empty());
    CommonApply::SendImsToMsgExtItem(item, {first}, error, ICtrl_Application::SilentFn(), nullptr);
    ASSERT_EQ(pages.size(), 1u);
    const std::string url = U(pages[0].url);
    const std::string prefix = "https://apps.kx.test/ext?a=1&qrnExt=";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
    // The payload is the JSON in URL-safe Base64, as its quotes and braces could not stand in a
    // query unencoded. Decoding must give back exactly what ImsToJson produced.
    EXPECT_EQ(Base64::DecodeUrlSafe(url.substr(prefix.size())), U(CommonApply::ImsToJson({first})));
}

// Collects items from both applications, with one more already in the list, and checks the order,
// the skipped disabled item and the lookups.
TEST_F(AppLinksTest, ExtensionItemsOfAvailableApplicationsSortedByOrderThenId) {
    AppInfo& a = App(u"a@raroz.kx.test", u"inner");
    // The fourth text is the order and the last number tells whether the item is enabled; off has
    // 0 and is left out of the list although its order is the lowest.
    a.sessionExt = {{u"a@raroz.kx.test", u"z", u"Z", u"2", u"", 1}, {u"a@raroz.kx.test", u"y", u"Y", u"10", u"", 1},
                    {u"a@raroz.kx.test", u"off", u"Off", u"1", u"", 0}};
    AppInfo& b = App(u"b@raroz.kx.test", u"inner");
    b.sessionExt = {{u"b@raroz.kx.test", u"x", u"X", u"2", u"", 1}, {u"b@raroz.kx.test", u"w", u"W", u"02", u"", 1}};
    b.msgExt = {{u"b@raroz.kx.test", u"m", u"M", u"1", u"", 1}};
    // The list is not cleared: an item already in it is sorted in with the new ones, here between
    // w and y.
    std::vector<AppExtItem> items{{u"c@raroz.kx.test", u"pre", u"Pre", u"3", u"", 1}};
    EXPECT_TRUE(CommonApply::GetSessionExtItems(items));
    std::string ids;
    for (const AppExtItem& item : items) ids += U(item.id) + " ";
    // Orders compare as numbers, so 10 comes after 3. With equal order 2 the id decides, and x
    // stands before z although its application was added later. The order written 02 counts as 2
    // but follows the plain 2, so w comes after both despite its smaller id.
    EXPECT_EQ(ids, "x z w pre y ");
    std::vector<AppExtItem> msgItems;
    EXPECT_TRUE(CommonApply::GetMsgExtItems(msgItems));
    EXPECT_EQ(msgItems.size(), 1u);
    AppExtItem found;
    // The lookup finds a disabled item too, unlike the list above.
    EXPECT_TRUE(CommonApply::FindSessionExtItem(u"a@raroz.kx.test", u"off", found));
    EXPECT_EQ(found.name, CString(u"Off"));
    // Application and entry id must both match: z exists, but under the other application. The
    // failed lookup leaves found unchanged, which the next line relies on.
    EXPECT_FALSE(CommonApply::FindSessionExtItem(u"b@raroz.kx.test", u"z", found));
    EXPECT_EQ(CommonApply::GetSessionExtItemName(found), CString(u"Off"));
}

// A conversation's application tab: its item found by application and entry id, the conversation handed
// to it in the URL; a window opens only for a web address.
TEST_F(AppLinksTest, AnApplicationTabHandsItsConversationToItsItemInAWebWindowOnly) {
    AppInfo& crm = App(u"crm@raroz.kx.test", u"inner");
    crm.sessionExt = {{u"crm@raroz.kx.test", u"tab", u"Tab", u"1", u"https://apps.kx.test/crm/tab?x=1", 1},
                      {u"crm@raroz.kx.test", u"js", u"Js", u"2", u"javascript:alert(1)", 1}};
    AppExtItem item;
    // Both parts of the key are tested: first a known application with an unknown entry, then an
    // application that is not in the list.
    EXPECT_FALSE(CommonApply::FindAppTab(u"crm@raroz.kx.test", u"none", item));
    EXPECT_FALSE(CommonApply::FindAppTab(u"oa@raroz.kx.test", u"tab", item));
    ASSERT_TRUE(CommonApply::FindAppTab(u"crm@raroz.kx.test", u"tab", item));
    CString error;
    // The conversation is added to the item's own query as qrnExt, in the same encoding as
    // messages, and the window is keyed by the application's JID.
    CommonApply::OpenAppTab(item, u"bob@kx.test", error, ICtrl_Application::SilentFn(), nullptr);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].key, CString(u"crm@raroz.kx.test"));
    const std::string url = U(pages[0].url);
    const std::string prefix = "https://apps.kx.test/crm/tab?x=1&qrnExt=";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
    EXPECT_EQ(Base64::DecodeUrlSafe(url.substr(prefix.size())), R"({"itemType":"sessionExt","sessionId":"bob","sessionType":"user"})");
    // The lookup does not look at the address, so the script item is found; it is OpenAppTab that
    // declines to open it, without setting an error.
    ASSERT_TRUE(CommonApply::FindAppTab(u"crm@raroz.kx.test", u"js", item));
    CommonApply::OpenAppTab(item, u"bob@kx.test", error, ICtrl_Application::SilentFn(), nullptr);
    Open(u"crm@raroz.kx.test", u"file:///etc/passwd");
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_TRUE(error.IsEmpty());
}

// Uses its own environment instead of the fixture, since no interface is needed, and registers the
// friend list before the modules are loaded.
TEST(FriendLookupsTest, AtMostFiftyRequestsNewestFirstAndEqualTimesInListOrder) {
    AppEnvironment env;
    RegisterModuleOf<ICtrl_BFriend, ListedFriends>();
    env.LoadModules<AppEnvironment::Threads::None>();
    ListedFriends& friends = *ModuleSingleton<ListedFriends>::s_instance;
    friends.friends = {u"bob@kx.test"};
    for (int i = 0; i < 60; ++i) {
        BFrdRecord record;
        record.Id = W("u" + std::to_string(i) + "@kx.test");
        record.State = i % 2 ? BFrdRecord::kApply : BFrdRecord::kDoApply;
        // Record 0, 3, 6 and so on get time 1000, the others 1000 plus their index, so u49 gets
        // 1049 and u48 gets 1000.
        record.Time = TimeHelper::ToTime(1000 + (i % 3 == 0 ? 0 : i));  // every third at the same time
        friends.records.push_back(record);
    }
    std::vector<FriendApplyItem> items;
    CommonCall::GetFriendApplyItems(items);
    // One request is made, for 50 records from position 0. The cut comes before the sorting, so
    // u59 is left out although it is newer than u49.
    EXPECT_EQ(friends.asked, (std::vector<std::pair<int, int>>{{0, 50}}));
    ASSERT_EQ(items.size(), 50u);
    EXPECT_EQ(items[0].id, CString(u"u49@kx.test"));
    EXPECT_EQ(items[0].state, BFrdRecord::kApply);
    EXPECT_EQ(items[0].kind, 1);
    EXPECT_EQ(items[0].flag, 1);
    EXPECT_TRUE(items[0].text.IsEmpty());
    // the oldest, sharing their time, keep the controller's order
    EXPECT_EQ(items[49].id, CString(u"u48@kx.test"));
    // Of the first 50 records 33 have times of their own and fill the places 0 to 32. The 17 that
    // share time 1000 follow from 33 to 49 in their original order, which needs a stable sort.
    EXPECT_EQ(items[33].id, CString(u"u0@kx.test"));
    EXPECT_EQ(items[34].id, CString(u"u3@kx.test"));
    EXPECT_TRUE(CommonCall::IsFriend(u"bob@kx.test"));
    // The JID is compared with its case, so callers must pass it in the form the list holds.
    EXPECT_FALSE(CommonCall::IsFriend(u"BOB@kx.test"));
}

TEST_F(AppLinksTest, TheServerStampHasDayZeroHourAndMinute) {
    const Poco::LocalDateTime at(2020, 2, 3, 9, 5, 33);
    // The clock is set from a local time converted to UTC, so the stamp shows 09:05 in whatever
    // time zone the test runs.
    win32::ManualWallClock clock(at.utc().timestamp().epochMicroseconds());
    // After the date 20200203 come 00, the hour 09 and the minute 05; the 33 seconds do not
    // appear.
    EXPECT_EQ(U(CommonCall::GetServerTimeStamp()), "20200203000905");
}

}  // namespace
