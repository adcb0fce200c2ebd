// The public-account controller in a scripted session: the session controller over the recording XMPP
// client runs the login tasks, the test plays the public-account service, the avatar service, the
// message controller and the conversation list record what they are asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Conversation/testing/RecordingConversations.h"
#include "Module/Hz2Py.h"
#include "Module/Service/Ctrl_/Ctrl_PublicAccount.h"
#include "Module/Service/Proto_/Proto_PublicAccount.h"
#include "Module/Service/testing/RecordingImCtrl.h"
#include "common/Utility/VizDefine.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/Completions.h"

namespace {

using Strings = std::vector<std::string>;

std::string Account(const std::string& id, const std::string& name, const std::string& more = "") {
    return "<publicAccount jid='" + id + "@dururodi.kx.test'><name>" + name + "</name><icon>i-" + id + "</icon>" +
           more + "</publicAccount>";
}

std::string Jid(const std::string& id) { return id + "@dururodi.kx.test"; }

// A text without '@' comes back whole, because substr accepts npos as its length.
std::string Short(const CString& jid) { return U(jid).substr(0, U(jid).find('@')); }

// Order and duplicates are kept, so a comparison with the result also checks the sorting.
Strings Ids(const std::vector<PublicAccountInfo>& list) {
    Strings ids;
    for (const auto& a : list) ids.push_back(Short(a.jid));
    return ids;
}

// The signals are written into one shared list, so a test checks their order across kinds. Updated
// has two overloads, one with an account and one without parameters; each Connect picks the one
// that fits its signal's signature.
struct AccountHeard {
    void Created(const PublicAccountInfo& a) { seen.push_back("created " + Short(a.jid)); }
    void Updated(const PublicAccountInfo& a) { seen.push_back("updated " + Short(a.jid)); }
    // The name follows the id, so deleting an account whose name is unknown gives "deleted other "
    // with a trailing space.
    void Deleted(const PublicAccountInfo& a) { seen.push_back("deleted " + Short(a.jid) + " " + U(a.name)); }
    void Admin(const CString& jid) { seen.push_back("admin " + Short(jid)); }
    void NoAdmin(const CString& jid) { seen.push_back("no admin " + Short(jid)); }
    // Full jids are written here, unlike in the other handlers, because subscribers are users and
    // not accounts of the service.
    void Found(const std::vector<CString>& jids) {
        std::string line = "found";
        for (const CString& j : jids) line += " " + U(j);
        seen.push_back(line);
    }
    void Updated() { seen.push_back("accounts"); }
    void Shown() { seen.push_back("shown"); }
    Strings seen;
};

class Ctrl_PublicAccountTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        RegisterModuleOf<ICtrl_PublicAccount, CCtrl_PublicAccount>();
        RegisterModuleOf<IProto_PublicAccount, CProto_PublicAccount>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
        RegisterModuleOf<ICtrl_ImHistory, RecordingImCtrl>();
        RegisterModuleOf<IConversationCtrl, RecordingConversations>();
    }
    void SetUp() override {
        SessionFixture::SetUp();
        // The spelling table has to be loaded before the first accounts arrive, since the
        // controller fills in their spellings when it takes them over, and sorting and searching
        // rely on these.
        ModuleSingleton<CHz2Py>::s_instance->LoadFrom(W(KX_PINYIN_TABLE));
        accounts = GetModule<ICtrl_PublicAccount>();
        avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
        im = ModuleSingleton<RecordingImCtrl>::s_instance;
        conversations = ModuleSingleton<RecordingConversations>::s_instance;
        // The signals are connected before any test signs in, so the notice of the first account
        // update is heard as well. Tests that care only about later events clear heard.seen first.
        accounts->AccountCreated.Connect(&heard, &AccountHeard::Created);
        accounts->AccountUpdated.Connect(&heard, &AccountHeard::Updated);
        accounts->AccountDeleted.Connect(&heard, &AccountHeard::Deleted);
        accounts->AdminGranted.Connect(&heard, &AccountHeard::Admin);
        accounts->AdminRevoked.Connect(&heard, &AccountHeard::NoAdmin);
        accounts->SubscribersFound.Connect(&heard, &AccountHeard::Found);
        accounts->AccountsUpdated.Connect(&heard, &AccountHeard::Updated);
        accounts->CustomerServiceShownChanged.Connect(&heard, &AccountHeard::Shown);
    }
    void Run() { env.Dispatcher().RunUntilIdle(); }
    // Signs in and answers the account update with these accounts.
    void SignInWith(const std::string& list, const std::string& property = "") {
        SignIn();
        AnswerLevelZero();
        Run();
        if (!property.empty())
            ASSERT_TRUE(AnswerResult("getSystemProperty", "<getSystemProperty>" + property + "</getSystemProperty>"));
        ASSERT_TRUE(AnswerResult("getPublicAccounts", "<getPublicAccounts returnType='full'>" + list +
                                                          "</getPublicAccounts>"));
        Run();
    }
    bool Push(const std::string& event, const std::string& from = "dururodi.kx.test") {
        const bool pushed = viz->InjectMessage("<message from='" + from + "' to='alice@kx.test/kx'><xqEvent xmlns='" +
                                               U(VizDefine::kNsPublic) + "'>" + event + "</xqEvent></message>");
        Run();
        return pushed;
    }
    // "id=url" per SetAvatar the controller made.
    Strings AvatarCalls() const {
        // The record is copied and not cleared, so a test that wants only later calls has to clear
        // avatars->calls itself.
        Strings calls;
        for (const auto& [id, url] : avatars->calls) calls.push_back(U(id) + "=" + U(url));
        return calls;
    }
    // The event name serves as both the opening and the closing tag, and the account carries
    // nothing but its jid. Any name reported for such an event must therefore come from the cache.
    std::string Role(const char* event, const std::string& id) {
        return std::string("<") + event + "><publicAccount jid='" + Jid(id) + "'/></" + event + ">";
    }

    ICtrl_PublicAccount* accounts = nullptr;
    RecordingAvatarCtrl* avatars = nullptr;
    RecordingImCtrl* im = nullptr;
    RecordingConversations* conversations = nullptr;
    AccountHeard heard;
};

TEST_F(Ctrl_PublicAccountTest, TheUpdateFillsSpellingsAndAvatarsAndTheListsSortAndFilter) {
    // The types of sys and Sys2 differ only in the capital letter. Both count as subscribed, but
    // only the lower-case one is in the visible list. news and help can be subscribed to and form
    // the open list.
    SignInWith(Account("news", "新闻", "<subscribeEnabled>true</subscribeEnabled>") +
               Account("sys", "System", "<type>system</type>") + Account("Sys2", "Abc", "<type>System</type>") +
               Account("help", "帮助", "<subscribeEnabled>true</subscribeEnabled>"));
    EXPECT_EQ(heard.seen, Strings{"accounts"});
    // Pictures are registered in the order of the answer; the sorting applies only to the lists
    // handed out.
    EXPECT_EQ(AvatarCalls(), (Strings{Jid("news") + "=i-news", Jid("sys") + "=i-sys", Jid("Sys2") + "=i-Sys2",
                                     Jid("help") + "=i-help"}));
    PublicAccountInfo news;
    ASSERT_TRUE(accounts->GetAccount(W(Jid("news")), news));
    EXPECT_EQ(news.nameInitials, std::vector<CString>{u"xw"});
    EXPECT_EQ(news.nameSpellings, std::vector<CString>{u"XinWen"});

    std::vector<PublicAccountInfo> visible;
    accounts->GetVisibleAccounts(visible);
    EXPECT_EQ(Ids(visible), (Strings{"help", "sys", "news"}));  // BZ, S, XW
    std::vector<PublicAccountInfo> all{news};  // what was in the vector is sorted with the rest
    accounts->GetAllAccounts(all);
    // The names sort by their spelling: Abc, then BZ, S and XW. The copy of news already in the
    // vector is neither removed nor merged, so it appears twice.
    EXPECT_EQ(Ids(all), (Strings{"Sys2", "help", "sys", "news", "news"}));
    std::vector<PublicAccountInfo> subscribed, open;
    accounts->GetSubscribedAccounts(subscribed);
    accounts->GetAccounts2(open);
    EXPECT_EQ(Ids(subscribed), (Strings{"Sys2", "sys"}));
    EXPECT_EQ(Ids(open), (Strings{"help", "news"}));

    std::vector<PublicAccountInfo> found;
    // Each search appends to the same vector, so the result shows one hit per call. "XW" matches
    // the initials xw, "bang" the spelling of 帮助 and "stem" the middle of System; the first two
    // also show that case does not matter.
    accounts->SearchAccounts(u"XW", found);
    accounts->SearchAccounts(u"bang", found);
    accounts->SearchAccounts(u"stem", found);
    EXPECT_EQ(Ids(found), (Strings{"news", "help", "sys"}));
    found.clear();
    accounts->SearchAccounts(u"", found);
    // An empty search text matches every account, including Sys2, which the visible list leaves
    // out.
    EXPECT_EQ(found.size(), 4u);

    // A copy does not follow the cache.
    ASSERT_TRUE(Push("<updatePublicAccount>" + Account("news", "要闻") + "</updatePublicAccount>"));
    EXPECT_EQ(U(news.name), "新闻");
}

TEST_F(Ctrl_PublicAccountTest, AFailedUpdateKeepsTheCacheAndEndsTheTask) {
    SignInWith(Account("a", "A"));
    ReconnectAndAnswerLevelZero();
    Run();
    ASSERT_TRUE(viz->TimeOut(Pending("getPublicAccounts")));
    Run();
    // The second entry comes from the update that timed out, so the signal means that an update
    // has ended, not that the accounts changed.
    EXPECT_EQ(heard.seen, (Strings{"accounts", "accounts"}));
    std::vector<PublicAccountInfo> all;
    accounts->GetAllAccounts(all);
    EXPECT_EQ(Ids(all), Strings{"a"});
    // Logging out and then disconnecting empties the cache, whereas the reconnection above kept
    // it.
    session->Logout(0, 0);
    viz->Disconnect(0);
    Run();
    // GetAllAccounts adds to what the vector holds, so without this the old entry would hide the
    // emptied cache.
    all.clear();
    accounts->GetAllAccounts(all);
    EXPECT_TRUE(all.empty());
}

TEST_F(Ctrl_PublicAccountTest, PushesChangeTheCacheAsTheyShould) {
    SignInWith(Account("a", "A"));
    avatars->calls.clear();
    heard.seen.clear();
    ASSERT_TRUE(Push("<createPublicAccount>" + Account("b", "B") + "</createPublicAccount>"));
    ASSERT_TRUE(Push("<createPublicAccount>" + Account("a", "A2") + "</createPublicAccount>"));
    ASSERT_TRUE(Push("<updatePublicAccount>" + Account("b", "B") + "</updatePublicAccount>"));
    ASSERT_TRUE(Push("<updatePublicAccount><publicAccount jid='" + Jid("b") +
                     "'><name>B</name><icon>new</icon></publicAccount></updatePublicAccount>"));
    ASSERT_TRUE(Push("<updatePublicAccount>" + Account("c", "C") + "</updatePublicAccount>"));
    // Only two of the five pushes set a picture: the new account b and its changed icon. Account a
    // is created again with the same icon i-a, the first update of b repeats i-b, and the update
    // for the unknown c sets none.
    EXPECT_EQ(AvatarCalls(), (Strings{Jid("b") + "=i-b", Jid("b") + "=new"}));
    // Every push is announced under its own kind, whatever the cache held: a second create of a is
    // still "created", and an update for the unknown c is "updated" and adds it to the list.
    EXPECT_EQ(heard.seen, (Strings{"created b", "created a", "updated b", "updated b", "updated c"}));
    std::vector<PublicAccountInfo> all;
    accounts->GetAllAccounts(all);
    EXPECT_EQ(Ids(all), (Strings{"a", "b", "c"}));
    EXPECT_EQ(U(all[0].name), "A2");

    heard.seen.clear();
    ASSERT_TRUE(Push(Role("asAdmin", "a")));
    ASSERT_TRUE(Push(Role("asAdmin", "a")));
    ASSERT_TRUE(Push(Role("asAdmin", "zzz")));
    PublicAccountInfo a;
    ASSERT_TRUE(accounts->GetAccount(W(Jid("a")), a));
    EXPECT_EQ(a.admins, std::vector<CString>{u"alice@kx.test"});
    ASSERT_TRUE(Push(Role("loseAdmin", "a")));
    ASSERT_TRUE(accounts->GetAccount(W(Jid("a")), a));
    EXPECT_TRUE(a.admins.empty());
    ASSERT_TRUE(Push(Role("asSupportAssociate", "a")));
    ASSERT_TRUE(accounts->GetAccount(W(Jid("a")), a));
    EXPECT_EQ(a.supportAssociates, std::vector<CString>{u"alice@kx.test"});
    // The repeated grant and the grant for the unknown zzz are both announced, while becoming a
    // support associate changes the cache without a signal.
    EXPECT_EQ(heard.seen, (Strings{"admin a", "admin a", "admin zzz", "no admin a"}));
}

TEST_F(Ctrl_PublicAccountTest, ADeleteClearsHistoryOnlyForAFollowedAccountFromTheService) {
    SignInWith(Account("a", "A"));
    heard.seen.clear();
    // The sender is a user and not the service, so this delete has no effect: it leaves no entry
    // in heard.seen, and the account is still there for the last delete below.
    ASSERT_TRUE(Push(Role("delPublicAccount", "a"), "bob@kx.test"));
    ASSERT_TRUE(Push(Role("delPublicAccount", "other")));
    EXPECT_TRUE(im->calls.empty());
    EXPECT_TRUE(conversations->removed.empty());
    // An account that is not held is still announced, with an empty name, but its history and
    // conversation are left alone.
    EXPECT_EQ(heard.seen, Strings{"deleted other "});
    ASSERT_TRUE(Push(Role("delPublicAccount", "a")));
    EXPECT_EQ(im->calls.size(), 2u);
    EXPECT_EQ(conversations->removed, Strings{Jid("a")});
    // The name "A" must be read before the entry leaves the cache, because the push itself carries
    // only the jid.
    EXPECT_EQ(heard.seen, (Strings{"deleted other ", "deleted a A"}));
    PublicAccountInfo gone;
    EXPECT_FALSE(accounts->GetAccount(W(Jid("a")), gone));
}

TEST_F(Ctrl_PublicAccountTest, SubscriberSearchesCompleteAndOverlapOnlyAfterAReconnection) {
    // The account list is empty, so the searches below also show that an account need not be in
    // the cache for its subscribers to be searched.
    SignInWith("");
    heard.seen.clear();
    accounts->SearchPubAccUser(W(Jid("a")), u"z", 10);
    accounts->SearchPubAccUser(W(Jid("a")), u"z", 10);  // refused
    EXPECT_EQ(CountSent("searchSubscribers"), 1);
    ASSERT_TRUE(AnswerResult("searchSubscribers",
                             "<searchSubscribers><subscribers><subscriber jid='stranger@kx.test' modification='1'/>"
                             "<subscriber jid='bob@kx.test'/></subscribers></searchSubscribers>"));
    EXPECT_EQ(heard.seen, Strings{"found bob@kx.test stranger@kx.test"});
    accounts->SearchPubAccUser(W(Jid("a")), u"y", 10);
    // The first search has been answered, so a new one may go out. It is then left open on
    // purpose: the third count shows that a reconnection releases a search that never got its
    // answer.
    EXPECT_EQ(CountSent("searchSubscribers"), 2);
    ReconnectAndAnswerLevelZero();
    accounts->SearchPubAccUser(W(Jid("a")), u"x", 10);
    EXPECT_EQ(CountSent("searchSubscribers"), 3);
}

TEST_F(Ctrl_PublicAccountTest, AnAccountSearchIsSortedAndItsResultsCanBeLookedUp) {
    SignInWith("");
    Completions<PublicAccountsResult> got;
    accounts->SearchPublicAccount(got.Fn(), got.New());
    ASSERT_TRUE(AnswerResult("searchPublicAccount", "<searchPublicAccount>" + Account("z", "Zed") +
                                                        Account("b", "帮助") + "</searchPublicAccount>"));
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.deleted, 1);
    // z comes first in the answer, but 帮助 is sorted by its spelling, so b precedes Zed.
    EXPECT_EQ(Ids(got.Last().accounts), (Strings{"b", "z"}));
    PublicAccountInfo z;
    // The login list was empty, so this lookup can only be served from the search results. These
    // get their spellings filled in like the cached accounts.
    ASSERT_TRUE(accounts->GetAccount(W(Jid("z")), z));
    EXPECT_FALSE(z.nameInitials.empty());

    accounts->SearchPublicAccount(got.Fn(), got.New());
    ASSERT_TRUE(viz->AnswerError(Pending("searchPublicAccount"), "<error><code>1</code></error>"));
    ASSERT_EQ(got.replies.size(), 2u);
    EXPECT_NE(got.Last().code, 0);
    // A failed search drops the results of the one before it, so z can no longer be looked up. The
    // caller still gets a reply, with a code other than 0.
    EXPECT_FALSE(accounts->GetAccount(W(Jid("z")), z));
}

TEST_F(Ctrl_PublicAccountTest, TheCustomerServiceSwitchFollowsTheProperty) {
    SignInWith("", "<property key='publicAccount.customerservice.show' value='FALSE'/>");
    // The value "FALSE" in capitals does not switch the service off; the lower-case "false" below
    // does.
    EXPECT_EQ(accounts->IsCustomerServiceShown(), 1);
    heard.seen.clear();
    // The message is built by hand because Push uses another namespace and another sender. No Run
    // follows, so the controller must send its new getSystemProperty request while it handles the
    // message.
    viz->InjectMessage("<message from='ruzirezad.kx.test' to='alice@kx.test/kx'><xqEvent xmlns='" +
                       U(VizDefine::kNsPrivacy) +
                       "'><updateProperty><property key='publicAccount.customerservice.show' value='false'/>"
                       "</updateProperty></xqEvent></message>");
    ASSERT_TRUE(AnswerResult("getSystemProperty",
                             "<getSystemProperty><property key='publicAccount.customerservice.show' "
                             "value='false'/></getSystemProperty>"));
    EXPECT_EQ(accounts->IsCustomerServiceShown(), 0);
    // The one entry stands for the change from 1 to 0, which follows the push and the answer to
    // the renewed request together.
    EXPECT_EQ(heard.seen, Strings{"shown"});
}

}  // namespace
