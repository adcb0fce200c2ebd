/*
 * Checks how ChatSessionCodec writes chat routes as compact JSON arrays, reads them back, and
 * fills the four addresses of a FileSessionInfo from a route. Tables of cases drive the checks.
 * The written text is compared literally and then decoded and encoded again, so a format change
 * shows up even when writer and reader change together. Malformed texts must give a null route.
 * The address test starts from marker values, which tells the fields a route sets from those it
 * leaves alone.
 */
#include "Module/ChatSession/Codec/ChatSessionCodec.h"

#include <gtest/gtest.h>

#include "base/StringHelper.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

class ChatSessionCodecTest : public ::testing::Test {
protected:
    SignedInUser m_user;
};

const FullJid kAsker(u"a@kx.test", u"KX_Mobile");
const FullJid kAgent(u"me@kx.test", u"kx");

// The inner array starts with the type number, followed by the addresses that identify the
// session. Direction and resource come after it, except for a group route, which writes its sender
// instead; its direction must therefore be worked out again when it is read. A consultation (type
// 4) adds the agent's address at the end.
TEST_F(ChatSessionCodecTest, RoutesAreWrittenAsCompactArrays) {
    const struct {
        std::unique_ptr<ChatRoute> route;
        const char16_t* json;
    } cases[] = {
        {std::make_unique<UserRoute>(2, u"kx", FullJid(u"b@kx.test", u"m")), u"[[0,\"b@kx.test\"],2,\"kx\"]"},
        {std::make_unique<GroupRoute>(FullJid(u"u1@kx.test", u"kx"), u"r@xqconference.kx.test"),
         u"[[1,\"r@xqconference.kx.test\"],\"u1@kx.test/kx\"]"},
        {std::make_unique<GroupRoute>(FullJid(u"u1@kx.test", u""), u"r@xqconference.kx.test"),
         u"[[1,\"r@xqconference.kx.test\"],\"u1@kx.test\"]"},
        {std::make_unique<AppRoute>(1, u"", u"app@raroz.kx.test"), u"[[2,\"app@raroz.kx.test\"],1,\"\"]"},
        {std::make_unique<PublicAccountRoute>(1, u"kx", u"p@dururodi.kx.test"),
         u"[[3,\"p@dururodi.kx.test\"],1,\"kx\"]"},
        {std::make_unique<PublicAccountAssociateRoute>(2, u"kx", kAgent, u"p@dururodi.kx.test", kAsker),
         u"[[4,\"p@dururodi.kx.test\",\"a@kx.test\"],2,\"kx\",\"me@kx.test/kx\"]"},
        {std::make_unique<WeChatAssociateRoute>(1, u"wx", FullJid(u"w@xqvisitor.kx.test", u"r")),
         u"[[5,\"w@xqvisitor.kx.test\"],1,\"wx\"]"},
        // Quotes, backslashes and control characters are escaped; other characters stand as they are.
        {std::make_unique<UserRoute>(2, u"a\"b\\c\n", FullJid(u"\u5f20@kx.test", u"")),
         u"[[0,\"\u5f20@kx.test\"],2,\"a\\\"b\\\\c\\n\"]"},
    };
    // Each route goes through the codec twice. The second text proves that reading loses nothing
    // that was written, but not that everything was written: the first case has the peer resource
    // m, which is already absent from its text.
    for (const auto& c : cases) {
        const CString json = ChatSessionCodec::EncodeRouteToJson(*c.route);
        EXPECT_EQ(json, c.json);
        std::unique_ptr<ChatRoute> back = ChatSessionCodec::DecodeRouteFromJson(json);
        // Must stop the test here, because the lines below dereference the route.
        ASSERT_TRUE(back) << U(json);
        EXPECT_EQ(ChatSessionCodec::EncodeRouteToJson(*back), json);
        EXPECT_EQ(back->GetSession().GetType(), c.route->GetSession().GetType());
        EXPECT_EQ(back->GetDirection(), c.route->GetDirection());
    }
}

// Addresses are not all written in full. The sender of a group route and the agent of a
// consultation keep their resource, while the asker is reduced to the bare address.
TEST_F(ChatSessionCodecTest, RoundTripKeepsTheSenderAndAgentButLosesTheAskersResource) {
    auto group = ChatSessionCodec::DecodeRouteFromJson(
        ChatSessionCodec::EncodeRouteToJson(GroupRoute(FullJid(u"u1@kx.test", u"KX_Mobile"), u"r@xqconference.kx.test")));
    ASSERT_TRUE(group);
    // The cast is unchecked, so it relies on type number 1 having been decoded to a GroupRoute.
    EXPECT_EQ(static_cast<GroupRoute&>(*group).GetSender(), FullJid(u"u1@kx.test", u"KX_Mobile"));
    EXPECT_EQ(group->GetSession().GetId(), u"r@xqconference.kx.test");

    auto consultation = ChatSessionCodec::DecodeRouteFromJson(ChatSessionCodec::EncodeRouteToJson(
        PublicAccountAssociateRoute(1, u"KX_Mobile", FullJid(u"me@kx.test", u"KX_Mobile"), u"p@dururodi.kx.test",
                                    kAsker)));
    ASSERT_TRUE(consultation);
    auto& route = static_cast<PublicAccountAssociateRoute&>(*consultation);
    EXPECT_EQ(route.AgentJid, FullJid(u"me@kx.test", u"KX_Mobile"));
    EXPECT_EQ(route.GetResource(), u"KX_Mobile");
    EXPECT_EQ(route.GetDirection(), 1);
    const auto& session = static_cast<const PublicAccountAssociateSession&>(route.GetSession());
    EXPECT_EQ(session.GetAssociate(), FullJid(u"a@kx.test", u""));
    // The id joins the account and the bare asker with a tilde, so it does not depend on which
    // client the asker used.
    EXPECT_EQ(session.GetId(), u"p@dururodi.kx.test~a@kx.test");

    auto user = ChatSessionCodec::DecodeRouteFromJson(u"[[0,\"b@kx.test/m\"],2,\"kx\"]");
    ASSERT_TRUE(user);
    EXPECT_EQ(static_cast<const UserSession&>(user->GetSession()).GetJid(), FullJid(u"b@kx.test", u"m"));
    EXPECT_TRUE(user->IsFromThisClient());
}

// The cases cover texts that are no array, unknown type numbers, missing elements, elements of the
// wrong JSON type, numbers that are no 32-bit integer (2.5 and 99999999999), and anything that
// follows a complete value. Each must give null rather than a partly filled route.
TEST_F(ChatSessionCodecTest, TextsOfAnotherShapeGiveNoRoute) {
    CString deep;
    // 300 opening brackets with none closed: the decoder has to return null here too, not run out
    // of stack.
    for (int i = 0; i < 300; ++i) deep += u"[";
    using namespace std::string_literals;
    const CString cases[] = {
        u"",
        u"[",
        u"{}",
        u"[]",
        u"[[]]",
        u"[[9,\"x\"],1,\"kx\"]",
        u"[[-1,\"x\"],1,\"kx\"]",
        u"[[0,\"b@kx.test\"]]",
        u"[[0,\"b@kx.test\"],1]",
        u"[[0,\"b@kx.test\"],\"2\",\"kx\"]",
        u"[[0,\"b@kx.test\"],2,3]",
        u"[[0,\"b@kx.test\"],2.5,\"kx\"]",
        u"[[0,\"b@kx.test\"],99999999999,\"kx\"]",
        u"[[0,5],1,\"kx\"]",
        u"[[\"0\",\"b\"],1,\"kx\"]",
        u"[{\"a\":1},1,\"kx\"]",
        u"[[1,\"r@xqconference.kx.test\"]]",
        u"[[1,\"r@xqconference.kx.test\"],7]",
        u"[[4,\"p@dururodi.kx.test\"],2,\"kx\",\"me@kx.test\"]",
        u"[[4,\"p@dururodi.kx.test\",\"a@kx.test\"],2,\"kx\"]",
        u"[[0,\"b@kx.test\"],1,\"kx\"] trailing",
        u"[[0,\"\\uD800\"],1,\"kx\"]",
        CString(u"[[0,\"b@kx.test\"],1,\"kx\"]\u0000[]"s),
        deep,
    };
    for (const CString& text : cases) {
        EXPECT_EQ(ChatSessionCodec::DecodeRouteFromJson(text), nullptr) << U(text);
    }
    // Extra elements after the ones a type needs are not looked at.
    EXPECT_NE(ChatSessionCodec::DecodeRouteFromJson(u"[[0,\"b\",\"x\"],1,\"kx\",{}]"), nullptr);
}

// A received route puts the partner in From and the own bare address in To; a sent one puts the
// partner in To and the own address in From. A received room message also names the room in
// FromAs. A consultation names the account in ToAs when received and in FromAs when sent, and its
// sent form uses the own address without a resource.
TEST_F(ChatSessionCodecTest, RoutesFillTheAddressesTheyDetermine) {
    const FullJid kOwnPair(u"me@kx.test", u"kx"), kOwnBare(u"me@kx.test", u"");
    const FullJid kB(u"b@kx.test", u"m"), kRoom(u"r@xqconference.kx.test", u""), kSender(u"u1@kx.test", u"kx");
    const FullJid kAccount(u"p@dururodi.kx.test", u""), kKeep(u"keep@kx.test", u"k");
    const struct {
        const char* name;
        std::unique_ptr<ChatRoute> route;
        FileSessionInfo expected;  // kKeep marks a field the route leaves alone
    } cases[] = {
        {"user received", std::make_unique<UserRoute>(1, u"kx", kB), {kB, kKeep, kOwnBare, kKeep}},
        {"user sent", std::make_unique<UserRoute>(2, u"kx", kB), {kOwnPair, kKeep, kB, kKeep}},
        {"external received", std::make_unique<WeChatAssociateRoute>(1, u"kx", kB), {kB, kKeep, kOwnBare, kKeep}},
        {"room received", std::make_unique<GroupRoute>(kSender, kRoom.bare), {kSender, kRoom, kOwnBare, kKeep}},
        {"room sent", std::make_unique<GroupRoute>(FullJid(u"me@kx.test", u"m"), kRoom.bare),
         {kOwnPair, kKeep, kRoom, kKeep}},
        {"app received", std::make_unique<AppRoute>(1, u"", u"app@raroz.kx.test/x"),
         {FullJid(u"app@raroz.kx.test", u"x"), kKeep, kOwnBare, kKeep}},
        {"account sent", std::make_unique<PublicAccountRoute>(2, u"kx", kAccount.bare),
         {kOwnPair, kKeep, kAccount, kKeep}},
        {"consultation received",
         std::make_unique<PublicAccountAssociateRoute>(1, u"kx", kOwnPair, kAccount.bare, kAsker),
         {kAsker, kKeep, kOwnBare, kAccount}},
        {"consultation sent", std::make_unique<PublicAccountAssociateRoute>(2, u"kx", kOwnPair, kAccount.bare, kAsker),
         {kOwnBare, kAccount, kAsker, kKeep}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling all four fields with the marker first exposes a route that clears a field it
        // should leave alone, which empty starting values would hide.
        FileSessionInfo info(kKeep, kKeep, kKeep, kKeep);
        ChatSessionCodec::SessionInfoFromRoute(*c.route, info);
        EXPECT_EQ(info.From.ToText(), c.expected.From.ToText());
        EXPECT_EQ(info.FromAs.ToText(), c.expected.FromAs.ToText());
        EXPECT_EQ(info.To.ToText(), c.expected.To.ToText());
        EXPECT_EQ(info.ToAs.ToText(), c.expected.ToAs.ToText());
    }
}

}  // namespace
