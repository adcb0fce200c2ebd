/*
 * Checks how chat sessions form their ids, how routes tell their direction and origin, and that
 * copies of both are independent. A route owns a session naming the conversation and adds who sent
 * the message and from which client. Direct routes are given their direction, while room routes
 * derive it by comparing the sender with the signed-in user, so the fixture has to sign one in
 * before a route is built.
 */
#include "Module/ChatSession/ChatRoute.h"

#include <gtest/gtest.h>

#include "Module/ChatSession/ChatSession.h"
#include "tests/support/SignedInUser.h"

namespace {

class ChatRouteTest : public ::testing::Test {
protected:
    SignedInUser m_user;
};

TEST_F(ChatRouteTest, SessionIdsLeaveOutTheUsersResourceButNotTheAskers) {
    EXPECT_EQ(UserSession(FullJid(u"b@kx.test", u"kx")).GetId(), u"b@kx.test");
    EXPECT_EQ(WeChatAssociateSession(FullJid(u"w@kx.test", u"m")).GetId(), u"w@kx.test");
    EXPECT_EQ(GroupSession(u"r1@xqconference.kx.test").GetId(), u"r1@xqconference.kx.test");
    // The id joins the account and the asker with "~". The asker keeps the resource, so two
    // clients of one person get separate sessions; without a resource there is no trailing slash.
    EXPECT_EQ(PublicAccountAssociateSession(u"p@dururodi.kx.test", FullJid(u"a@kx.test", u"kx")).GetId(),
              u"p@dururodi.kx.test~a@kx.test/kx");
    EXPECT_EQ(PublicAccountAssociateSession(u"p@dururodi.kx.test", FullJid(u"a@kx.test", u"")).GetId(),
              u"p@dururodi.kx.test~a@kx.test");
    EXPECT_EQ(AppSession(u"app@raroz.kx.test").GetType(), ChatSession::kApp);
    EXPECT_EQ(PublicAccountSession(u"p@dururodi.kx.test").GetType(), ChatSession::kPublicAccount);
}

// Direction 1 is received and 2 is sent. Coming from this client takes both an outgoing message
// and the resource kx: the received case has kx too and still answers false.
TEST_F(ChatRouteTest, DirectionsOfDirectAndSenderRoutes) {
    const struct {
        const char* name;
        std::unique_ptr<ChatRoute> route;
        int direction;
        bool outgoing, fromThisClient;
    } cases[] = {
        {"sent from here", std::make_unique<UserRoute>(2, u"kx", FullJid(u"b@kx.test", u"")), 2, true, true},
        {"sent from the phone", std::make_unique<UserRoute>(2, u"KX_Mobile", FullJid(u"b@kx.test", u"")), 2, true,
         false},
        {"received", std::make_unique<AppRoute>(1, u"kx", u"app@raroz.kx.test"), 1, false, false},
        {"room, from here", std::make_unique<GroupRoute>(FullJid(u"me@kx.test", u"kx"), u"r@xqconference.kx.test"), 2,
         true, true},
        {"room, from my phone",
         std::make_unique<GroupRoute>(FullJid(u"me@kx.test", u"KX_Mobile"), u"r@xqconference.kx.test"), 2, true, false},
        {"room, from another member",
         std::make_unique<GroupRoute>(FullJid(u"b@kx.test", u"kx"), u"r@xqconference.kx.test"), 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.route->GetDirection(), c.direction);
        EXPECT_EQ(c.route->IsOutgoing(), c.outgoing);
        EXPECT_EQ(c.route->IsFromThisClient(), c.fromThisClient);
    }
}

TEST_F(ChatRouteTest, ClonesAreDeepAndOutliveTheOriginal) {
    auto original = std::make_unique<PublicAccountAssociateRoute>(2, u"kx", FullJid(u"me@kx.test", u"kx"),
                                                                  u"p@dururodi.kx.test", FullJid(u"a@kx.test", u"m"));
    std::unique_ptr<ChatRoute> copy = original->Clone();
    // Kept only to compare addresses; it must not be followed once the original is reset.
    const ChatSession* originalSession = &original->GetSession();
    original.reset();
    ASSERT_NE(&copy->GetSession(), originalSession);
    EXPECT_EQ(copy->GetSession().GetId(), u"p@dururodi.kx.test~a@kx.test/m");
    EXPECT_EQ(static_cast<PublicAccountAssociateRoute&>(*copy).AgentJid, FullJid(u"me@kx.test", u"kx"));
    EXPECT_TRUE(copy->IsFromThisClient());

    // The session's copy has to survive the route that owned its source, so the route is destroyed
    // before the copy is read.
    std::unique_ptr<ChatSession> session = copy->GetSession().Clone();
    copy.reset();
    EXPECT_EQ(session->GetType(), ChatSession::kPublicAccountAssociate);
    EXPECT_EQ(session->GetId(), u"p@dururodi.kx.test~a@kx.test/m");
}

}  // namespace
