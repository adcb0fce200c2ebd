// The configuration caches and the door to the configuration protocol (SessionFixture).
#include "Module/Service/Ctrl_/ConfigCtrl.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/Completions.h"

namespace {

// Works on two caches with a getter each: system properties are filled by an XMPP query, the
// general configuration by an RPC post. An unknown key reads as an empty string in both.
class ConfigCtrlTest : public SessionFixture {
protected:
    std::string Sys(const char16_t* key) { return U(config->GetSystemProperty(key)); }
    std::string Gen(const char16_t* key) { return U(config->GetGeneralConfig(key)); }
    // One login run's answers for the two caches.
    void Fill(const std::string& properties, const std::string& general) {
        // Both requests are already out after a sign-in. The XMPP one is answered directly; the
        // RPC answer is scripted first and delivered by RunReplies().
        AnswerResult("getSystemProperties", properties);
        rpc->ScriptPost("utils.client.getGeneralConfig", 0, general);
        rpc->RunReplies();
    }
    bool Push(const std::string& properties) {
        return viz->InjectMessage(
            "<message from='ruzirezad.kx.test'><xqEvent xmlns='http://www.kestrix.net/viz/privacy'><updateProperty>" +
            properties + "</updateProperty></xqEvent></message>");
    }
};

TEST_F(ConfigCtrlTest, CachesFillAtEveryRunAndAFailedFillKeepsTheEarlierValues) {
    EXPECT_EQ(Sys(u"a"), "") << "before the first login";
    SignIn();
    // The general configuration request is the last RPC call of the sign-in, so it is read before
    // Fill() goes on.
    const std::string generalRequest = rpc->Calls().back().text;
    EXPECT_NE(generalRequest.find("\"propNames\":[\"onlinePreview.enable\",\"watermark.enable\"]"), std::string::npos);
    // The general answer also carries "extra", which the request did not name; it is cached all
    // the same.
    Fill(
        "<getSystemProperties><property key='a' value='1'/><property key='a' value='2'/><property key='A' value='x'/>"
        "</getSystemProperties>",
        R"({"result":{"properties":[{"name":"watermark.enable","value":"true"},{"name":"extra","value":"e"}]}})");
    EXPECT_EQ(Sys(u"a"), "2") << "a repeated key keeps its last value";
    EXPECT_EQ(Sys(u"A"), "x") << "keys differ by letter case";
    EXPECT_EQ(Gen(u"watermark.enable"), "true");
    EXPECT_EQ(Gen(u"extra"), "e");

    // A reconnection whose fills fail: the old values stay.
    viz->Disconnect(7);
    // The reconnection needs its RPC replies before the XMPP connection comes up; after that both
    // fills are asked for again.
    session->Reconnect();
    rpc->RunReplies();
    viz->Connect(u"alice@kx.test/kx");
    // Each fill fails in its own way, the query with an error reply and the post with result -1.
    viz->AnswerError(Pending("getSystemProperties"), "<error type='cancel'/>");
    rpc->ScriptPost("utils.client.getGeneralConfig", -1, "");
    rpc->RunReplies();
    EXPECT_EQ(Sys(u"a"), "2");
    EXPECT_EQ(Gen(u"extra"), "e");

    // A logout leaves them; the next successful fill replaces them whole.
    session->Logout(1, 0);
    viz->Disconnect(17);
    EXPECT_EQ(Sys(u"a"), "2");
    Serve(kAlice);
    rpc->ScriptPost("utils.client.getServerAddrConfig", 0, kConfig);
    StartLogin();
    viz->Connect(u"alice@kx.test/kx");
    // An empty result counts as a successful fill, so "extra" disappears, just as "a" does because
    // the new list holds only "b".
    Fill("<getSystemProperties><property key='b' value='3'/></getSystemProperties>", R"({"result":{}})");
    EXPECT_EQ(Sys(u"a"), "");
    EXPECT_EQ(Sys(u"b"), "3");
    EXPECT_EQ(Gen(u"extra"), "");
}

TEST_F(ConfigCtrlTest, PushesPatchTheCacheThatHoldsTheKeyOrBothAndAreAnnounced) {
    SignIn();
    // "shared" is in both caches under different values, s and g, so a later read shows which
    // cache a push changed.
    Fill("<getSystemProperties><property key='shared' value='s'/><property key='sys' value='1'/></getSystemProperties>",
         R"({"result":{"properties":[{"name":"shared","value":"g"},{"name":"watermark.enable","value":"true"}]}})");
    std::vector<size_t> announced;
    struct Listener {
        std::vector<size_t>* announced;
        // Only the size is kept, so nothing of the announced list is used after the call.
        void On(const PropertyList* list) { announced->push_back(list->size()); }
    } listener{&announced};
    config->PropertiesUpdated.Connect(&listener, &Listener::On);

    // One key for each case: "shared" is in both caches and changes only among the system
    // properties, "watermark.enable" is in the general cache alone and changes there, and "new" is
    // in neither and goes into both.
    ASSERT_TRUE(
        Push("<property key='shared' value='S'/><property key='watermark.enable' value='false'/>"
             "<property key='new' value='n'/>"));
    EXPECT_EQ(Sys(u"shared"), "S");
    EXPECT_EQ(Gen(u"shared"), "g") << "the system-property cache took it";
    EXPECT_EQ(Gen(u"watermark.enable"), "false");
    EXPECT_EQ(Sys(u"watermark.enable"), "");
    EXPECT_EQ(Sys(u"new") + Gen(u"new"), "nn");
    // A push without properties is still announced, with an empty list, hence the 0 after the 3.
    ASSERT_TRUE(Push(""));
    EXPECT_EQ(announced, (std::vector<size_t>{3, 0}));
}

TEST_F(ConfigCtrlTest, RequestsPassThroughAndAnAskedGeneralConfigLeavesTheCache) {
    Completions<PropertyListReply> general;
    // Scripted before the request is made; the reply is delivered by RunReplies() further down.
    rpc->ScriptPost("utils.client.getGeneralConfig", 0,
                    R"({"result":{"properties":[{"name":"version.viz","value":"2.0"}]}})");
    config->RequestGeneralConfig({u"version.viz"}, general.Fn(), general.New());
    Completions<UserIdentifyReply> identity;
    config->GetUserIdentify(identity.Fn(), identity.New());
    rpc->RunReplies();
    // GetUserIdentify() turns into a query for a single system property, whose value comes back as
    // the identity.
    AnswerResult("getSystemProperty",
                 "<getSystemProperty><property key='client.oauth.userIdentify' value='id'/>"
                 "</getSystemProperty>");
    ASSERT_EQ(general.replies.size(), 1u);
    EXPECT_EQ(U(general.Last().properties[0].second), "2.0");
    // The answer goes to the caller alone; a cached value would read 2.0 here.
    EXPECT_EQ(Gen(u"version.viz"), "");
    ASSERT_EQ(identity.replies.size(), 1u);
    EXPECT_EQ(U(identity.Last().value), "id");
    // Each request must release its caller's object exactly once, so the two add up to 2.
    EXPECT_EQ(general.deleted + identity.deleted, 2);
}

}  // namespace
