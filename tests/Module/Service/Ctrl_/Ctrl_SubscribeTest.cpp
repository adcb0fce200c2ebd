// The subscriptions controller with its protocol over the recording XMPP client: once per user, keyed
// batches, one answer per caller, the presence cache and what it announces.
#include "Module/Service/Ctrl_/Ctrl_Subscribe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/Proto_/Proto_Subscribe.h"
#include "Module/Status/PresenceHelper.h"
#include "Module/testing/RecordingVizClient.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Completions.h"
#include "tests/support/Text.h"

namespace {

using Kind = RecordingVizClient::Kind;

std::vector<CString> Users(int count) {
    std::vector<CString> users;
    for (int i = 0; i < count; ++i) users.push_back(W("user" + std::to_string(i) + "@kx.test"));
    return users;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Fixture with the controller and its protocol over a recording client whose replies the tests
// supply by hand. ctrl and subscribe are the same controller: calls go through the interface,
// while the concrete class gives access to its cache.
class Ctrl_SubscribeTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<ICtrl_Subscribe, CCtrl_Subscribe>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IProto_Subscribe, CProto_Subscribe>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        env.LoadModules<AppEnvironment::Threads::Manual>();  // this thread is the user-interface thread
        CurrentUserInfo& user = GetUserFolders();
        user.bareJid = u"me@kx.test";
        user.domain = u"kx.test";
        GetUserConfig()->SetPath(W(env.dir / "config.ini"));
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        ctrl = ModuleSingleton<CCtrl_Subscribe>::s_instance;
        subscribe = GetModule<ICtrl_Subscribe>();
        subscribe->PresenceChanged.Connect(this, &Ctrl_SubscribeTest::OnChanged);
    }
    void OnChanged(const CString& jid, const CString& resource, const CString& show) {
        changes.push_back(U(jid) + "/" + U(resource) + " " + U(show));
    }
    // The number of users in each IQ sent so far.
    std::vector<int> BatchSizes() const {
        std::vector<int> sizes;
        // The blank in "<user " limits the count to the user elements themselves, not to other
        // tags whose names begin the same way.
        for (const auto& row : viz->SentOfKind(Kind::Iq)) sizes.push_back(Count(row.text, "<user "));
        return sizes;
    }

    AppEnvironment env;
    RecordingVizClient* viz = nullptr;
    CCtrl_Subscribe* ctrl = nullptr;
    ICtrl_Subscribe* subscribe = nullptr;
    std::vector<std::string> changes;
};

TEST_F(Ctrl_SubscribeTest, AUserIsSubscribedOnceAndEachCallCopiesTheCache) {
    SubscribedPresence out;
    // The first call sends the request and returns false, as no reply can have come yet. The
    // second call, further down, returns true and copies the cached presence without sending
    // anything.
    EXPECT_FALSE(subscribe->SubscribeUser(u"bob@kx.test", out));
    ASSERT_EQ(viz->SentOfKind(Kind::Iq).size(), 1u);
    EXPECT_NE(viz->LastIq().text.find("<subscribe withClientInfo='true'><user jid='bob@kx.test'/></subscribe>"),
              std::string::npos);
    viz->AnswerResult(viz->LastIq().id, "<subscribe><user jid='bob@kx.test/kx' show='away'><xqExtension>"
                                        "<tnType>windows</tnType><tnVersion>3.1</tnVersion></xqExtension></user></subscribe>");
    EXPECT_EQ(changes, std::vector<std::string>{"bob@kx.test/kx away"});

    EXPECT_TRUE(subscribe->SubscribeUser(u"bob@kx.test", out));
    EXPECT_EQ(viz->SentOfKind(Kind::Iq).size(), 1u);
    ASSERT_EQ(out.resources.count(u"kx"), 1u);
    EXPECT_EQ(U(out.resources[u"kx"].clientType) + " " + U(out.resources[u"kx"].clientVersion), "windows 3.1");
    EXPECT_EQ(out.GetShowText(u"kx"), u"away");
    // A resource that is not in the copied presence reads as unavailable.
    EXPECT_EQ(out.GetShowText(u"KX_Mobile"), u"unavailable");

    // a failed subscription is not sent again in this run either
    EXPECT_FALSE(subscribe->SubscribeUser(u"carol@kx.test", out));
    viz->TimeOut(viz->LastIq().id);
    subscribe->SubscribeUser(u"carol@kx.test", out);
    // One request for bob and one for carol. The call after carol's timeout adds none, because a
    // user counts as subscribed from the first attempt, whatever became of it.
    EXPECT_EQ(viz->SentOfKind(Kind::Iq).size(), 2u);
}

// 302 users fill two batches of 151 exactly, and one more user opens a third batch of 1. An empty
// list sends nothing and still returns true.
TEST_F(Ctrl_SubscribeTest, KeyedListsGoOutInBatchesOfAtMost151OncePerKey) {
    const struct {
        int users;
        std::vector<int> batches;
    } cases[] = {{302, {151, 151}}, {303, {151, 151, 1}}, {151, {151}}, {1, {1}}, {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.users);
        viz->ClearSent();
        EXPECT_TRUE(subscribe->SubscribeUsers(Users(c.users), u""));
        EXPECT_EQ(BatchSizes(), c.batches);
    }
    viz->ClearSent();
    EXPECT_TRUE(subscribe->SubscribeUsers(Users(2), u"department-7"));
    // The key alone decides: the list differs from the first one, yet nothing is sent and the call
    // returns false. The sizes below are therefore 2 and 3, with no 5 between them.
    EXPECT_FALSE(subscribe->SubscribeUsers(Users(5), u"department-7"));
    EXPECT_TRUE(subscribe->SubscribeUsers(Users(3), u""));  // an empty key never blocks
    EXPECT_EQ(BatchSizes(), (std::vector<int>{2, 3}));
    // their replies are not taken into the cache
    viz->AnswerResult(viz->LastIq().id, "<subscribe><user jid='user0@kx.test/kx'/></subscribe>");
    EXPECT_TRUE(ctrl->Cache().empty());

    viz->ClearSent();
    // The key was already used for subscribing and does not hold back the unsubscription. The
    // third batch holds only the last user, number 302.
    EXPECT_TRUE(subscribe->UnSubscribeUsers(Users(303), u"department-7"));
    EXPECT_EQ(BatchSizes(), (std::vector<int>{151, 151, 1}));
    EXPECT_NE(viz->LastIq().text.find("<unSubscribe><user jid='user302@kx.test'/></unSubscribe>"), std::string::npos);
}

TEST_F(Ctrl_SubscribeTest, AListWithAReplyAnswersItsCallerOnceAfterEveryBatch) {
    Completions<ClientPresenceReply> got;
    EXPECT_TRUE(subscribe->SubscribeUsersWithReply(u"k", Users(302), got.Fn(), got.New(7)));
    const auto sent = viz->SentOfKind(Kind::Iq);
    ASSERT_EQ(sent.size(), 2u);
    // The second batch is answered first to show that the order of replies does not matter: the
    // caller still waits for the other one, and the items come in order of arrival, user301 before
    // user0.
    viz->AnswerResult(sent[1].id, "<subscribe><user jid='user301@kx.test/kx' show='dnd'/></subscribe>");
    EXPECT_TRUE(got.replies.empty());
    EXPECT_EQ(changes, std::vector<std::string>{"user301@kx.test/kx dnd"}) << "each batch is cached as it comes";
    viz->AnswerResult(sent[0].id, "<subscribe><user jid='user0@kx.test/kx'/></subscribe>");
    ASSERT_EQ(got.replies.size(), 1u);
    // The caller's context is handed back and deleted once for the whole list, not once per batch.
    EXPECT_EQ(got.deleted, 1);
    EXPECT_EQ(got.tags, std::vector<int>{7});
    EXPECT_EQ(got.Last().code, 0);
    ASSERT_EQ(got.Last().items.size(), 2u);
    EXPECT_EQ(U(got.Last().items[0].jid), "user301@kx.test");

    // one batch failing fails the answer, still once
    viz->ClearSent();
    subscribe->SubscribeUsersWithReply(u"", Users(303), got.Fn(), got.New(8));
    const auto more = viz->SentOfKind(Kind::Iq);
    ASSERT_EQ(more.size(), 3u);
    viz->AnswerResult(more[0].id, "<subscribe/>");
    // The batches before and after this one succeed, so the code -1 in the single answer comes
    // from this timeout alone and is not overwritten by the later success.
    viz->TimeOut(more[1].id);
    viz->AnswerResult(more[2].id, "<subscribe/>");
    ASSERT_EQ(got.replies.size(), 2u);
    EXPECT_EQ(got.Last().code, -1);
    EXPECT_EQ(got.deleted, 2);

    // an empty list answers at once; a used key not at all, and its context goes
    viz->ClearSent();
    EXPECT_TRUE(subscribe->SubscribeUsersWithReply(u"", {}, got.Fn(), got.New(9)));
    EXPECT_TRUE(viz->SentTable().empty());
    ASSERT_EQ(got.replies.size(), 3u);
    EXPECT_EQ(got.Last().code, 0);
    // The key "k" was used at the top of the test. The caller gets false and no reply, but the
    // context must be freed all the same: 7, 8, 9 and 10 make four deletions.
    EXPECT_FALSE(subscribe->SubscribeUsersWithReply(u"k", Users(1), got.Fn(), got.New(10)));
    EXPECT_TRUE(viz->SentTable().empty());
    EXPECT_EQ(got.replies.size(), 3u);
    EXPECT_EQ(got.deleted, 4);
}

TEST_F(Ctrl_SubscribeTest, PushedPresencesAreCachedAndAnnouncedWhenTheShowChanges) {
    viz->InjectPresence(u"bob@kx.test", u"kx", 5, u"<presence type='unavailable'/>");
    EXPECT_TRUE(changes.empty()) << "unknown resources read unavailable";
    viz->InjectPresence(u"bob@kx.test", u"kx", 2,
                        u"<presence><show>away</show><xqExtension><tnType>windows</tnType></xqExtension></presence>");
    // The same show again is not announced a second time. This presence names no client type, and
    // the "windows" from the push before it must survive in the cache.
    viz->InjectPresence(u"bob@kx.test", u"kx", 2, u"<presence><show>away</show></presence>");
    viz->InjectPresence(u"eve@evil.test", u"kx", 1, u"<presence/>");
    EXPECT_EQ(changes, std::vector<std::string>{"bob@kx.test/kx away"});
    EXPECT_EQ(U(ctrl->Cache().at(u"bob@kx.test").resources.at(u"kx").clientType), "windows");
    EXPECT_EQ(ctrl->Cache().count(u"eve@evil.test"), 0u);

    // With the kx resource already cached, these would make 41 for one user; the cache stops at
    // kMaxResources.
    for (int i = 0; i < 40; ++i) viz->InjectPresence(u"bob@kx.test", W("r" + std::to_string(i)), 1, u"<presence/>");
    EXPECT_EQ(ctrl->Cache().at(u"bob@kx.test").resources.size(), PresenceHelper::kMaxResources);
}

TEST_F(Ctrl_SubscribeTest, TheFirstInitialPresenceOfARunSaysLocalFirstLogin) {
    GetUserConfig()->SetInt(u"User_Profile.IsFirstLogin", 1);
    subscribe->SendInitialPresence(u"chat");
    // The default passed here is 1, so a result of 0 proves that the flag was really written and
    // not just missing. The next presence therefore says normal.
    EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.IsFirstLogin", 1), 0);
    subscribe->SendInitialPresence(u"away");
    subscribe->SendInitialPresence(u"unavailable");
    const auto sent = viz->SentOfKind(Kind::Presence);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].text.find("<tnStatus>localFirstLogin</tnStatus>"), std::string::npos);
    EXPECT_NE(sent[0].text.find("<features><feature>urn:xmpp:receipts</feature></features>"), std::string::npos);
    EXPECT_NE(sent[1].text.find("<tnStatus>normal</tnStatus>"), std::string::npos);
    // Going unavailable sends a bare element, without the status and features of the other two.
    EXPECT_EQ(sent[2].text, "<presence type='unavailable'/>");
}

// Five queries, each answered before the next is sent because LastIq() names just the latest
// request. The first two fill the cache with bob and dave. The other three all receive carol's
// presence, hand it to the caller and leave the cache and the announcements alone.
TEST_F(Ctrl_SubscribeTest, CachedQueriesFillTheCacheBeforeTheCallerRawOnesDoNot) {
    Completions<ClientPresenceReply> got;
    const std::string carol = "<getPresences><user jid='carol@kx.test/kx' show='xa'/></getPresences>";
    subscribe->GetRoomPresences({u"r@xqconference.kx.test"}, got.Fn(), got.New(1));
    viz->AnswerResult(viz->LastIq().id, "<getPresences><user jid='bob@kx.test/kx' show='dnd'/></getPresences>");
    subscribe->SubscribeTopContacts(got.Fn(), got.New(2));
    viz->AnswerResult(viz->LastIq().id, "<subscribe><user jid='dave@kx.test/kx'/></subscribe>");
    subscribe->GetRoomPresencesRaw({u"r@xqconference.kx.test"}, got.Fn(), got.New(3));
    viz->AnswerResult(viz->LastIq().id, carol);
    subscribe->GetUserPresences({u"carol@kx.test"}, got.Fn(), got.New(4));
    viz->AnswerResult(viz->LastIq().id, carol);
    subscribe->GetTopContactPresences(got.Fn(), got.New(5));
    viz->AnswerResult(viz->LastIq().id, carol);

    EXPECT_EQ(got.tags, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(got.deleted, 5);
    for (const auto& r : got.replies) EXPECT_EQ(r.items.size(), 1u);
    EXPECT_EQ(ctrl->Cache().size(), 2u);
    EXPECT_EQ(ctrl->Cache().count(u"carol@kx.test"), 0u);
    // dave's reply has no show attribute and is announced as available; carol, who came in three
    // replies, does not appear.
    EXPECT_EQ(changes, (std::vector<std::string>{"bob@kx.test/kx dnd", "dave@kx.test/kx available"}));
}

}  // namespace
