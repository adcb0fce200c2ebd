/*
 * Checks the direction and the conversation id that a FileSessionInfo derives from its From,
 * FromAs, To and ToAs addresses. The addresses are parsed from text, so the resources after the
 * slash take part, while the own account is passed in as a bare address.
 */
#include "Module/ChatSession/Codec/FileSessionInfo.h"

#include <gtest/gtest.h>

namespace {

constexpr const char16_t* kMe = u"me@kx.test";

TEST(FileSessionInfoTest, DirectionAndConversationIdOfEachKindOfAddressing) {
    // Direction 1 is received and 2 is sent. When both ends are the own account the bare addresses
    // cannot decide, so the resource does: kx to KX_Mobile gives 2 and the reverse gives 1. With a
    // room in FromAs, the own message from the phone still counts as sent.
    const struct {
        const char* name;
        const char16_t *from, *fromAs, *to, *toAs;
        int direction;
        const char16_t* sessionId;
    } cases[] = {
        {"sent from here", u"me@kx.test/kx", u"", u"b@kx.test", u"", 2, u"b@kx.test"},
        {"sent from my phone", u"me@kx.test/KX_Mobile", u"", u"b@kx.test/kx", u"", 2, u"b@kx.test"},
        {"received", u"b@kx.test/kx", u"", u"me@kx.test/kx", u"", 1, u"b@kx.test"},
        {"between my clients, from here", u"me@kx.test/kx", u"", u"me@kx.test/KX_Mobile", u"", 2, kMe},
        {"between my clients, from my phone", u"me@kx.test/KX_Mobile", u"", u"me@kx.test/kx", u"", 1, kMe},
        {"my room message echoed", u"me@kx.test/KX_Mobile", u"r@xqconference.kx.test", u"me@kx.test", u"", 2,
         u"r@xqconference.kx.test"},
        {"room message received", u"u1@kx.test", u"r@xqconference.kx.test", u"me@kx.test", u"", 1,
         u"r@xqconference.kx.test"},
        {"room id keeps its resource", u"u1@kx.test", u"r@xqconference.kx.test/x", u"me@kx.test", u"", 1,
         u"r@xqconference.kx.test/x"},
        {"room reached through ToAs", u"me@kx.test/kx", u"", u"b@kx.test", u"r@xqconference.kx.test", 2,
         u"r@xqconference.kx.test"},
        {"consultation reaching me as agent", u"a@kx.test/kx", u"", u"me@kx.test/kx", u"p@dururodi.kx.test/x", 1,
         u"p@dururodi.kx.test~a@kx.test"},
        {"my answer as agent", u"me@kx.test/kx", u"p@dururodi.kx.test", u"a@kx.test/kx", u"", 2,
         u"p@dururodi.kx.test~a@kx.test"},
        {"my own question through my account", u"me@kx.test/kx", u"", u"me@kx.test", u"p@dururodi.kx.test", 1,
         u"p@dururodi.kx.test~me@kx.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileSessionInfo info(FullJid::Parse(c.from), FullJid::Parse(c.fromAs), FullJid::Parse(c.to),
                             FullJid::Parse(c.toAs));
        EXPECT_EQ(info.GetDirection(kMe), c.direction);
        EXPECT_EQ(info.GetSessionId(kMe), c.sessionId);
    }
}

}  // namespace
