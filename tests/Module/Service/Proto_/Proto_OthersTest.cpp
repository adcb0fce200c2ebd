// The delivery-receipt answerer over the recording XMPP client: which messages get a receipt, to whom,
// and how often.
#include "Module/Service/Proto_/Proto_Others.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Module/testing/RecordingVizClient.h"
#include "tests/support/SignedInUser.h"

namespace {

using Kind = RecordingVizClient::Kind;

// Drives the answerer through stanzas injected into the recording client and judges it by what
// that client holds afterwards; no test calls the module itself. The signed-in user is a member,
// so it exists before SetUp registers and loads anything.
class Proto_OthersTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_Others, CProto_Others>();
        ModuleRegistry::Instance().LoadAll();
        // Read after LoadAll, because both modules have to be registered and loaded before the
        // client's instance can be used.
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
    }
    // The receipts sent for one injected message.
    std::vector<std::string> ReceiptsFor(const std::string& message) {
        // Some tests call this twice, so the receipt of the earlier message must not be counted
        // again.
        viz->ClearSent();
        // Without this check a stanza the client refused would look the same as one that is owed
        // no receipt.
        EXPECT_TRUE(viz->InjectMessage(message)) << message;
        std::vector<std::string> texts;
        for (const auto& row : viz->SentOfKind(Kind::Xml)) texts.push_back(row.text);
        // The table holds sends of every kind, so equal sizes show that nothing but plain XML
        // stanzas went out.
        EXPECT_EQ(viz->SentTable().size(), texts.size());
        return texts;
    }

    SignedInUser me;
    RecordingVizClient* viz = nullptr;
};

TEST_F(Proto_OthersTest, ARequestAsTheFirstChildGetsOneReceiptToItsSender) {
    const auto sent = ReceiptsFor(
        "<message from='bob@kx.test/kx' to='me@kx.test/kx' id='m-1' type='chat'>"
        "<request xmlns='urn:xmpp:receipts'/><body>hi</body></message>");
    ASSERT_EQ(sent.size(), 1u);
    // The receipt has a fresh id of its own, so it is matched by shape, five groups of upper-case
    // hex digits, while the rest is literal. regex_match has to cover the whole text, so one extra
    // attribute or child fails the test.
    const std::regex receipt(
        "<message from='me@kx\\.test/kx' id='[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}' "
        "to='bob@kx\\.test/kx'><received xmlns='urn:xmpp:receipts' id='m-1'/></message>");
    EXPECT_TRUE(std::regex_match(sent[0], receipt)) << sent[0];

    // sent to the bare address: answered from it
    const auto bare = ReceiptsFor(
        "<message from='bob@kx.test/KX_Mobile' to='me@kx.test' id='m-2'><request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].substr(0, 25), "<message from='me@kx.test");
    // The answer goes to the full address, resource included, and names the id of the message it
    // confirms.
    EXPECT_NE(bare[0].find("to='bob@kx.test/KX_Mobile'><received xmlns='urn:xmpp:receipts' id='m-2'/>"),
              std::string::npos);
}

TEST_F(Proto_OthersTest, OnlyTheStanzasSenderIsAnsweredAndValuesAreEscaped) {
    // addresses inside the message never receive anything
    const auto sent = ReceiptsFor(
        "<message from='bob@kx.test/kx' to='me@kx.test/kx' id='a&apos;b&lt;c'>"
        "<request xmlns='urn:xmpp:receipts' from='victim@kx.test' to='victim@kx.test'/>"
        "<body>victim@kx.test</body><addresses><address jid='victim@kx.test'/></addresses></message>");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("to='bob@kx.test/kx'"), std::string::npos);
    EXPECT_EQ(sent[0].find("victim"), std::string::npos);
    // The id is read as a'b<c and has to be escaped again on the way out, since a bare apostrophe
    // would end the single-quoted attribute.
    EXPECT_NE(sent[0].find("<received xmlns='urn:xmpp:receipts' id='a&apos;b&lt;c'/>"), std::string::npos);

    // the sender's address as it stands, even when splitting and joining it would change it
    const auto odd = ReceiptsFor(
        "<message from='bob@kx.test/kx/' to='me@kx.test/kx' id='2'><request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_NE(odd[0].find("to='bob@kx.test/kx/'"), std::string::npos) << odd[0];
}

TEST_F(Proto_OthersTest, MessagesThatAreOwedNoReceiptGetNone) {
    // Each row is named after the condition it turns on. Answering receipts or error bounces could
    // set two clients replying to each other without end, and without a sender or an id there is
    // nobody to answer or nothing to confirm.
    const struct {
        const char* name;
        const char* stanza;
    } cases[] = {
        {"request after the body", "<message from='bob@kx.test/kx' id='1'><body>x</body><request xmlns='urn:xmpp:receipts'/></message>"},
        {"another namespace", "<message from='bob@kx.test/kx' id='1'><request xmlns='urn:example:other'/></message>"},
        {"no namespace", "<message from='bob@kx.test/kx' id='1'><request/></message>"},
        {"a receipt itself", "<message from='bob@kx.test/kx' id='1'><received xmlns='urn:xmpp:receipts' id='0'/></message>"},
        {"an error bounce", "<message from='bob@kx.test/kx' id='1' type='error'><request xmlns='urn:xmpp:receipts'/></message>"},
        {"a group chat message", "<message from='room@xqconference.kx.test/bob' id='1' type='groupchat'><request xmlns='urn:xmpp:receipts'/></message>"},
        {"no sender", "<message id='1'><request xmlns='urn:xmpp:receipts'/></message>"},
        {"no id", "<message from='bob@kx.test/kx'><request xmlns='urn:xmpp:receipts'/></message>"},
    };
    // The trace puts the row's name on failures raised inside ReceiptsFor as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ReceiptsFor(c.stanza).empty());
    }
}

}  // namespace
