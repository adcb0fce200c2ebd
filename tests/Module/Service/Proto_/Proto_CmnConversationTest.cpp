// The frequent contacts' protocol module: its request bodies and its readers of answers and pushes.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "Module/Service/Proto_/Proto_CmnConversation.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// Keeps order and empty entries, so an id that was missing in the stanza shows up in the
// comparison as an empty string.
Strings Texts(const std::vector<CString>& ids) {
    Strings out;
    for (const CString& id : ids) out.push_back(U(id));
    return out;
}

// The space follows the contacts even when there are no chat rooms, and it remains as the sole
// content when both lists are empty. The jid b'<@x is sent as b&apos;&lt;@x.
TEST(Proto_CmnConversationTest, ListBodiesKeepBothGroupsApartByOneSpaceAndEscapeTheJids) {
    EXPECT_EQ(U(CProto_CmnConversation::ListBody(u"addTopContacts", {u"a@x", u"b'<@x"}, {})),
              "<addTopContacts><topContact jid='a@x'/><topContact jid='b&apos;&lt;@x'/> </addTopContacts>");
    EXPECT_EQ(U(CProto_CmnConversation::ListBody(u"deleteTopContacts", {}, {})),
              "<deleteTopContacts> </deleteTopContacts>");
}

TEST(Proto_CmnConversationTest, AnswersAndPushesAreReadInDocumentOrder) {
    // A TinyXML document owns its nodes, so doc has to stay alive while the readers work on the
    // result parsed into it.
    TiXmlDocument doc;
    IqResult result;
    // The two kinds are mixed on purpose: the reader must sort them into two lists and keep the
    // order within each. The chat room without a jid is not dropped but gives an empty entry
    // between r1 and r2.
    result.text =
        "<iq type='result' id='1'><xqExtension xmlns='http://www.kestrix.net/viz/topContact'><queryTopContact>"
        "<topChatRoom jid='r1'/><topContact jid='bob@kx.test'/><topChatRoom/><topChatRoom jid='r2'/>"
        "</queryTopContact></xqExtension></iq>";
    VizHelper::ReadIqReply(doc, result);
    const TopContactResult answer = CProto_CmnConversation::ReadQuery(result);
    EXPECT_EQ(answer.Code, 0);
    EXPECT_EQ(Texts(answer.Contacts), Strings{"bob@kx.test"});
    EXPECT_EQ(Texts(answer.ChatRooms), (Strings{"r1", "", "r2"}));
    // ReadChange reports 0 for this result even though its content belongs to a query.
    EXPECT_EQ(CProto_CmnConversation::ReadChange(result), 0);

    TiXmlDocument errorDoc;
    IqResult error;
    error.text = "<iq type='error' id='2'><error type='cancel'><not-allowed/></error></iq>";
    VizHelper::ReadIqReply(errorDoc, error);
    EXPECT_EQ(CProto_CmnConversation::ReadQuery(error).Code, -1);
    EXPECT_EQ(CProto_CmnConversation::ReadChange(error), -1);

    // The sender is compared without regard to letter case, as the second row shows. The last
    // three rows give kNone for an element that is no change, for a user as sender and for a
    // stanza without a sender.
    const struct {
        const char* stanza;
        CProto_CmnConversation::Push::Kind kind;
    } pushes[] = {
        {"<message from='xqprivatecontact.kx.test'><xqEvent xmlns='http://www.kestrix.net/viz/topContact'>"
         "<deleteTopContacts><topChatRoom jid='r1'/></deleteTopContacts></xqEvent></message>",
         CProto_CmnConversation::Push::kRemoved},
        {"<message from='XQPrivateContact.KX.test'><xqEvent xmlns='http://www.kestrix.net/viz/topContact'>"
         "<addTopContacts><topChatRoom jid='r1'/></addTopContacts></xqEvent></message>",
         CProto_CmnConversation::Push::kAdded},
        {"<message from='xqprivatecontact.kx.test'><xqEvent xmlns='http://www.kestrix.net/viz/topContact'>"
         "<queryTopContact/></xqEvent></message>",
         CProto_CmnConversation::Push::kNone},
        {"<message from='bob@kx.test/kx'><xqEvent xmlns='http://www.kestrix.net/viz/topContact'>"
         "<addTopContacts><topChatRoom jid='r1'/></addTopContacts></xqEvent></message>",
         CProto_CmnConversation::Push::kNone},
        {"<message><xqEvent xmlns='http://www.kestrix.net/viz/topContact'>"
         "<addTopContacts><topChatRoom jid='r1'/></addTopContacts></xqEvent></message>",
         CProto_CmnConversation::Push::kNone},
    };
    for (const auto& p : pushes) {
        SCOPED_TRACE(p.stanza);
        TiXmlDocument pushDoc;
        StanzaHead head;
        TiXmlElement* stanza = VizHelper::ReadStanza(pushDoc, p.stanza, head);
        ASSERT_NE(stanza, nullptr);
        // The user's own domain is passed in, since the accepted sender is the contact service of
        // that domain.
        const auto push = CProto_CmnConversation::ReadPush(head, stanza, u"kx.test");
        EXPECT_EQ(push.kind, p.kind);
        // A push of kind kNone must also have an empty list, although two of those stanzas do name
        // r1.
        EXPECT_EQ(Texts(push.chatRooms), push.kind == CProto_CmnConversation::Push::kNone ? Strings{} : Strings{"r1"});
    }
}

}  // namespace
