// The frequent chat rooms with their protocol module over the session controller and the recording XMPP
// client (SessionFixture): the query at login, the add and delete requests, the service's pushes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_CmnConversation.h"
#include "Module/Service/Proto_/Proto_CmnConversation.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/Completions.h"

namespace {

using Strings = std::vector<std::string>;

// This name serves both as the address the query is sent to and as the one sender whose pushes
// count: the push test below shows that a contact and the same service name under other.test are
// both ignored.
constexpr const char* kService = "xqprivatecontact.kx.test";

// A push of the topContact namespace from `from`.
std::string Push(const std::string& from, const std::string& event) {
    // `event` goes into the stanza unescaped, so callers pass finished XML. The `to` attribute is
    // the full JID with its resource.
    return "<message from='" + from +
           "' to='alice@kx.test/kx'><xqEvent xmlns='http://www.kestrix.net/viz/topContact'>" + event +
           "</xqEvent></message>";
}

class Ctrl_CmnConversationTest : public SessionFixture {
protected:
    // Both modules have to be registered before SetUp asks for the controller, so they go in
    // through this hook and not in the test bodies.
    void RegisterMoreModules() override {
        RegisterModuleOf<ICtrl_CmnConversation, CCtrl_CmnConversation>();
        RegisterModuleOf<IProto_CmnConversation, CProto_CmnConversation>();
    }
    // The base class has to come first, because GetModule needs the modules it brings up. The
    // signals are connected before any test signs in, so the "loaded" of the login query is heard
    // too.
    void SetUp() override {
        SessionFixture::SetUp();
        cmn = GetModule<ICtrl_CmnConversation>();
        cmn->Added.Connect(this, &Ctrl_CmnConversationTest::OnAdded);
        cmn->Removed.Connect(this, &Ctrl_CmnConversationTest::OnRemoved);
        cmn->Loaded.Connect(this, &Ctrl_CmnConversationTest::OnLoaded);
    }
    // Signs in and runs the login tasks up to the waiting query.
    void SignInToTheQuery() {
        // The level zero requests have to be answered before the query goes out. A failed ASSERT
        // ends this helper only, since it is a void function, and the test body would go on
        // without a waiting query.
        SignIn();
        AnswerLevelZero();
        ASSERT_NE(Pending("queryTopContact"), 0);
    }
    // "id/flag" per entry.
    Strings List() {
        // The vector starts with an entry that is in no list. GetAll has to replace it: if it
        // appended instead, "stale/7" would show up in each expected list.
        std::vector<CmnConvEntry> all{{u"stale", 7}};
        cmn->GetAll(all);
        Strings out;
        for (const CmnConvEntry& e : all) out.push_back(U(e.Id) + "/" + std::to_string(e.Flag));
        return out;
    }
    // Only the sizes are kept, contacts first and rooms second, so "added 1 2" means one contact
    // and two rooms. Which rooms ended up in the list is checked through List().
    void OnAdded(const std::vector<CString>& contacts, const std::vector<CString>& rooms) {
        heard.push_back("added " + std::to_string(contacts.size()) + " " + std::to_string(rooms.size()));
    }
    void OnRemoved(const std::vector<CString>& contacts, const std::vector<CString>& rooms) {
        heard.push_back("removed " + std::to_string(contacts.size()) + " " + std::to_string(rooms.size()));
    }
    void OnLoaded() { heard.push_back("loaded"); }

    ICtrl_CmnConversation* cmn = nullptr;
    Strings heard;
};

TEST_F(Ctrl_CmnConversationTest, TheLoginQueryKeepsOnlyTheChatRoomsAndEndsTheTask) {
    SignInToTheQuery();
    // The tabs are part of the expected text: the body is compared as a string, not as parsed XML,
    // so a change of whitespace in the protocol module fails here.
    EXPECT_NE(viz->LastIq().text.find(std::string("<iq type='get' to='") + kService +
                                      "'>\t\t\t\t\t\t<xqExtension xmlns='http://www.kestrix.net/viz/topContact'>"
                                      "\t\t\t\t\t\t\t<queryTopContact/>"),
              std::string::npos)
        << viz->LastIq().text;
    EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
    EXPECT_EQ(viz->LastIq().sends, 3);
    // bob's contact stands between the two rooms, so the expected list shows both that he is left
    // out and that the rooms keep the order of the answer. Rooms that come from the query carry
    // flag 0.
    ASSERT_TRUE(AnswerResult("queryTopContact",
                             "<queryTopContact><topChatRoom jid='r1@xqconference.kx.test'/><topContact "
                             "jid='bob@kx.test'/><topChatRoom jid='r2@xqconference.kx.test'/></queryTopContact>"));
    EXPECT_EQ(List(), (Strings{"r1@xqconference.kx.test/0", "r2@xqconference.kx.test/0"}));
    EXPECT_EQ(heard, Strings{"loaded"});
    EXPECT_FALSE(controller->Queue().IsRunning()) << "the task ended, and with it the last level";
}

TEST_F(Ctrl_CmnConversationTest, AFailedQueryKeepsTheListButStillEndsTheTaskAndSaysLoaded) {
    SignInToTheQuery();
    // The first login fills the list with r1, so that there is something to lose when the query
    // after the reconnection fails.
    ASSERT_TRUE(AnswerResult("queryTopContact", "<queryTopContact><topChatRoom jid='r1'/></queryTopContact>"));
    ReconnectAndAnswerLevelZero();
    const int query = Pending("queryTopContact");
    ASSERT_NE(query, 0) << "a reconnection asks again";
    ASSERT_TRUE(viz->AnswerError(query, "<error type='cancel'><item-not-found/></error>"));
    EXPECT_EQ(List(), Strings{"r1/0"});
    // Loaded is sent for the failed query as well, so a listener can't take it as proof that the
    // list is fresh; it says only that the query is over.
    EXPECT_EQ(heard, (Strings{"loaded", "loaded"}));
    EXPECT_FALSE(controller->Queue().IsRunning());
}

TEST_F(Ctrl_CmnConversationTest, TheServicesPushesChangeTheListAndOthersAreIgnored) {
    SignInToTheQuery();
    ASSERT_TRUE(AnswerResult("queryTopContact", "<queryTopContact><topChatRoom jid='r1'/></queryTopContact>"));
    // Drops the "loaded" of the login, so the expectations below hold nothing but what the pushes
    // caused.
    heard.clear();

    // r1 is in the list from the query with flag 0 and keeps that flag, while the new R2 enters
    // with flag 1. The signal still counts both rooms and bob's contact, because it carries the
    // content of the push and not the difference to the list.
    ASSERT_TRUE(viz->InjectMessage(Push(kService,
                                        "<addTopContacts><topContact jid='bob@kx.test'/>"
                                        "<topChatRoom jid='r1'/><topChatRoom jid='R2'/></addTopContacts>")));
    EXPECT_EQ(List(), (Strings{"r1/0", "R2/1"})) << "a room listed already is not added again";
    EXPECT_EQ(heard, Strings{"added 1 2"}) << "the push is passed on as it came";
    EXPECT_TRUE(cmn->IsCmn(u"R2"));
    EXPECT_FALSE(cmn->IsCmn(u"r2")) << "exact and case-sensitive";

    // From a contact, from another domain's service, or in another namespace: nothing.
    for (const std::string& forged :
         {Push("bob@kx.test", "<deleteTopContacts><topChatRoom jid='r1'/></deleteTopContacts>"),
          Push("xqprivatecontact.other.test", "<deleteTopContacts><topChatRoom jid='r1'/></deleteTopContacts>"),
          std::string("<message from='") + kService +
              "'><xqEvent xmlns='xq:x:notice'><deleteTopContacts>"
              "<topChatRoom jid='r1'/></deleteTopContacts></xqEvent></message>"}) {
        SCOPED_TRACE(forged);
        ASSERT_TRUE(viz->InjectMessage(forged));
    }
    // Each of the three messages asks to delete r1, which is listed at this point. Had one been
    // taken, r1 would be missing here and "removed 0 1" would stand in `heard`.
    EXPECT_EQ(List(), (Strings{"r1/0", "R2/1"}));
    EXPECT_EQ(heard, Strings{"added 1 2"});

    // Adding r1 again leaves the list as it is but is still announced, hence the "added 0 1"
    // before the removal.
    ASSERT_TRUE(viz->InjectMessage(Push(kService, "<addTopContacts><topChatRoom jid='r1'/></addTopContacts>")));
    ASSERT_TRUE(viz->InjectMessage(Push(kService, "<deleteTopContacts><topChatRoom jid='r1'/></deleteTopContacts>")));
    EXPECT_EQ(List(), Strings{"R2/1"}) << "every entry of the room goes";
    EXPECT_EQ(heard, (Strings{"added 1 2", "added 0 1", "removed 0 1"}));
}

TEST_F(Ctrl_CmnConversationTest, AddAndRemoveAskTheServerAndLeaveTheListToItsPush) {
    SignInToTheQuery();
    // The empty answer leaves the list empty, so the check after the add request can tell whether
    // the answer itself put the room in.
    ASSERT_TRUE(AnswerResult("queryTopContact", "<queryTopContact/>"));

    Completions<int> added;
    cmn->Add(u"team'1@xqconference.kx.test", added.Fn(), added.New());
    // The golden body: the empty contact group, one space, then the room, its quote escaped.
    EXPECT_NE(viz->LastIq().text.find("<xqExtension xmlns='http://www.kestrix.net/viz/topContact'>\t\t\t\t\t\t\t"
                                      "<addTopContacts> <topChatRoom jid='team&apos;1@xqconference.kx.test'/>"
                                      "</addTopContacts>\t\t\t\t\t\t</xqExtension>"),
              std::string::npos)
        << viz->LastIq().text;
    // A result answer reaches the caller as 0, and its context is deleted exactly once after the
    // callback.
    ASSERT_TRUE(AnswerResult("addTopContacts", "<addTopContacts/>"));
    EXPECT_EQ(added.replies, std::vector<int>{0});
    EXPECT_EQ(added.deleted, 1);
    EXPECT_TRUE(List().empty()) << "the push changes the list, not the answer";

    Completions<int> removed;
    // r9 is not in the list, which is empty here, and the request goes out all the same: the
    // controller leaves it to the server to judge.
    cmn->Remove(u"r9", removed.Fn(), removed.New());
    EXPECT_NE(viz->LastIq().text.find("<deleteTopContacts> <topChatRoom jid='r9'/></deleteTopContacts>"),
              std::string::npos);
    // An error answer reaches the caller as -1. The context is deleted on this path too, so
    // callers need not free it themselves.
    ASSERT_TRUE(viz->AnswerError(Pending("deleteTopContacts"), "<error type='cancel'><not-allowed/></error>"));
    EXPECT_EQ(removed.replies, std::vector<int>{-1});
    EXPECT_EQ(removed.deleted, 1);
}

}  // namespace
