// The version check over the session controller, the recording XMPP client and the scripted JSON-RPC:
// the comparison rules, the query and its level-0 task held by the update window, the installation query,
// the server-version task of level 3, and the server's announcement.
#include "Module/Service/Ctrl_/Ctrl_Update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Proto_/Proto_Update.h"
#include "common/Utility/VizDefine.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/RecordingUpdateWindow.h"
#include "tests/support/TempDir.h"

namespace {

// Offered as downloadSHA256 and expected back unchanged in the offer shown to the update window.
constexpr const char* kDigest = "5d7e2d9b1dcbc85e7c890036a2cf2f9fe7b66554f2df08cec6aa9c0a25c99c21";

// "queryVersion" answer offering `version`, with the package's digest.
std::string Offer(const std::string& version, const std::string& extControl = "") {
    // The log has two items, which is the count the prompt is checked for. Without extControl the
    // element is still sent, but empty, and that means no forced update.
    return "<queryVersion><version>" + version + "</version><downloadURL>https://dl.kx.test/Kestrix-" + version +
           ".exe</downloadURL><downloadSHA256>" + kDigest + "</downloadSHA256><extControl>" + extControl +
           "</extControl><versionLog><item>Faster sign-in</item><item>Fixes</item></versionLog></queryVersion>";
}

// Adds the version check to the session fixture, whose XMPP client and JSON-RPC are answered by
// hand. A task registered at level 1 serves as the probe: as long as levelOneRuns does not grow,
// level 0 is still being held.
class Ctrl_UpdateTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        std::filesystem::create_directories(env.dir / "App/language");
        // Version becomes the local version the offers are compared with, VersionShow the text for
        // display, and ServerVersion the minimum for the level-3 check. The file is written before
        // the module is registered, so it is there when the module reads it.
        TempDir::Write(env.dir / "App/language/stringResource.ini",
                       "[Default]\nVersion=3.1.0\nVersionShow=3.1.0 (beta)\nServerVersion=7.2\n");
        RegisterModuleOf<IProto_Update, CProto_Update>();
        RegisterModuleOf<ICtrl_Update, CCtrl_Update>();
    }
    void SetUp() override {
        // The base class goes first, since the module pointers used below are available only after
        // it has run.
        SessionFixture::SetUp();
        update = GetModule<ICtrl_Update>();
        update->VersionChanged.Connect(this, &Ctrl_UpdateTest::OnChanged);
        update->ServerVersionLow.Connect(this, &Ctrl_UpdateTest::OnLow);
        window = std::make_unique<RecordingUpdateWindow>(update);
        // Registered before any sign-in, so the id is already in levelOne when the task runs and
        // has to end itself.
        levelOne = session->RegTask(1, ICtrl_UserSession::TaskFn(this, &Ctrl_UpdateTest::OnLevelOne), 0);
    }
    void TearDown() override {
        // The window works on the module behind update, so it is released before the base fixture
        // is torn down.
        window.reset();
        SessionFixture::TearDown();
    }

    // Signs in and answers every level-0 question but the version.
    void SignInToTheVersion() {
        // Stops with the version query open, so that each test chooses its own answer. Pending
        // gives 0 when no such query waits.
        SignIn();
        AnswerLevelZero();
        ASSERT_NE(Pending("queryVersion"), 0);
    }
    // The sender is a parameter because the controller must tell the version service from others.
    // A true result says only that the client took the message, not that the controller acted on
    // it: the ignored announcements pass this assertion too.
    void Push(const std::string& from, const std::string& event) {
        ASSERT_TRUE(viz->InjectMessage("<message from='" + from + "' to='alice@kx.test/kx'><xqEvent xmlns='" +
                                       U(VizDefine::kNsVersion) + "'>" + event + "</xqEvent></message>"));
    }

    void OnChanged(const VersionInfo* info) { changes.push_back(U(info->serverVersion)); }
    void OnLow() { ++lows; }
    void OnLevelOne(std::intptr_t, int*) {
        ++levelOneRuns;
        // A task must report its end, otherwise its level stays open and the queue cannot go on to
        // the next one.
        session->EndTask(levelOne);
    }

    ICtrl_Update* update = nullptr;
    std::unique_ptr<RecordingUpdateWindow> window;
    std::vector<std::string> changes;
    int lows = 0;
    int levelOne = -1;
    int levelOneRuns = 0;
};

TEST(CompareVersionsTest, DottedPiecesCompareAsNumbersAndTheShorterTextIsLower) {
    struct Case {
        const char16_t *a, *b;
        int expected;
    };
    // Equal leading pieces leave the decision to the number of pieces, so 3.1 is below 3.1.0.
    // Empty pieces are dropped (1..2 equals 1.2), letters after a number are ignored (1.2b equals
    // 1.2), a piece without a number counts as 0 (x.1 equals 0.1), and a very large number must
    // still compare as large.
    const Case cases[] = {
        {u"3.1.0", u"3.1.0.1", -1}, {u"3.1.10", u"3.1.9", 1}, {u"3.1", u"3.1.0", -1}, {u"2.10", u"2.9", 1},
        {u"1.2", u"1.2.0", -1},     {u"1..2", u"1.2", 0},     {u"1.2", u"1.2", 0},    {u"", u"0", -1},
        {u"", u"", 0},              {u"1.2b", u"1.2", 0},     {u"x.1", u"0.1", 0},    {u"1.99999999999", u"1.2", 1},
        {u"7.1", u"7.2", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.a) + " vs " + U(c.b));
        EXPECT_EQ(CCtrl_Update::CompareVersions(c.a, c.b), c.expected);
        // Swapping the sides must only turn the sign, which also checks that neither side is
        // treated specially.
        EXPECT_EQ(CCtrl_Update::CompareVersions(c.b, c.a), -c.expected) << "the other way round";
    }
}

TEST_F(Ctrl_UpdateTest, ANewerVersionAtLoginHoldsLevelZeroUntilTheUpdateWindowAnswers) {
    EXPECT_EQ(U(update->GetVersionInfo()->localVersion), "3.1.0");
    EXPECT_EQ(U(update->GetVersionInfo()->shownVersion), "3.1.0 (beta)");
    SignInToTheVersion();
    EXPECT_NE(viz->SentTable().back().text.find("<queryVersion type='windows' localVersion='3.1.0'/>"),
              std::string::npos);
    EXPECT_NE(viz->SentTable().back().text.find("to='xqversion.kx.test'"), std::string::npos);
    ASSERT_TRUE(AnswerResult("queryVersion", Offer("3.1.0.1", "force")));

    ASSERT_EQ(window->Prompts().size(), 1u);
    EXPECT_TRUE(window->Prompts()[0].atLogin);
    EXPECT_EQ(U(window->Prompts()[0].offer.serverVersion), "3.1.0.1");
    EXPECT_EQ(window->Prompts()[0].offer.versionLog.size(), 2u);
    EXPECT_EQ(U(window->Prompts()[0].offer.digest), kDigest);
    EXPECT_EQ(changes, std::vector<std::string>{"3.1.0.1"});
    EXPECT_EQ(update->HasNewVersion(), 1);
    EXPECT_EQ(update->IsForceUpdate(), 1);
    EXPECT_EQ(levelOneRuns, 0) << "level 0 is held while the user decides";

    // The window's answer ends the level-0 task, and level 1 starts within this same call.
    window->Answer();
    EXPECT_EQ(levelOneRuns, 1);
}

TEST_F(Ctrl_UpdateTest, NoNewerVersionOrAFailedQueryEndsTheTaskAtOnce) {
    SignInToTheVersion();
    // 3.0.9 is below 3.1.0, since 0 is less than 1 in the second piece, so nobody has to be asked
    // and level 0 ends with the reply.
    ASSERT_TRUE(AnswerResult("queryVersion", Offer("3.0.9")));
    EXPECT_TRUE(window->Prompts().empty());
    EXPECT_EQ(levelOneRuns, 1) << "an older server version: no prompt";
    EXPECT_EQ(update->HasNewVersion(), 0);

    // Reconnections run the task again; a time-out and an error reply end it without a prompt.
    for (int failure = 0; failure < 2; ++failure) {
        SCOPED_TRACE(failure ? "error reply" : "time-out");
        // A reconnection takes both channels in turn: the JSON-RPC replies have to run before the
        // XMPP client can report its connection, and only then are the level-0 questions open
        // again.
        viz->Disconnect(7);
        session->Reconnect();
        rpc->RunReplies();
        viz->Connect(u"alice@kx.test/kx");
        AnswerLevelZero();
        const int id = Pending("queryVersion");
        ASSERT_NE(id, 0);
        ASSERT_TRUE(failure ? viz->AnswerError(id, "<error type='cancel'/>") : viz->TimeOut(id));
        // Each connection runs the level tasks anew. The first sign-in counted 1, so the time-out
        // brings 2 and the error reply 3.
        EXPECT_EQ(levelOneRuns, 2 + failure);
    }
    EXPECT_TRUE(window->Prompts().empty());
    EXPECT_EQ(U(update->GetVersionInfo()->serverVersion), "3.0.9") << "a failure leaves the versions alone";
}

TEST_F(Ctrl_UpdateTest, AReconnectionFindingANewerVersionPromptsAsAConnectRun) {
    SignInToTheVersion();
    // The same version as the local one gives no prompt, so this first run passes level 0 and
    // accounts for the single level-1 run expected at the end.
    ASSERT_TRUE(AnswerResult("queryVersion", Offer("3.1.0")));
    viz->Disconnect(7);
    session->Reconnect();
    rpc->RunReplies();
    viz->Connect(u"alice@kx.test/kx");
    AnswerLevelZero();
    ASSERT_TRUE(AnswerResult("queryVersion", Offer("3.2")));
    ASSERT_EQ(window->Prompts().size(), 1u);
    // The prompt tells the two situations apart: the run after a login sets atLogin, the run after
    // a reconnection does not.
    EXPECT_FALSE(window->Prompts()[0].atLogin);
    EXPECT_EQ(update->IsForceUpdate(), 0) << "no force without \"force\"";
    EXPECT_EQ(levelOneRuns, 1) << "held at level 0";
}

TEST_F(Ctrl_UpdateTest, AQueryReplyEqualToTheStoredVersionIsSilentAnAnnouncementIsNot) {
    struct Listener {
        std::vector<int> codes;
        // The reply arrives untyped, so the cast has to name the reply type that belongs to
        // QueryVersion.
        void On(AsyContext*, void* reply) { codes.push_back(static_cast<VersionQueryReply*>(reply)->code); }
    } listener;
    SignInToTheVersion();
    ASSERT_TRUE(AnswerResult("queryVersion", Offer("3.0")));
    // The signal follows a change of the stored server version, not a newer one: 3.0 is below the
    // local 3.1.0 and is still reported.
    ASSERT_EQ(changes.size(), 1u);
    update->QueryVersion(ICtrl_Update::ReplyFn(&listener, &Listener::On), nullptr);
    ASSERT_TRUE(AnswerResult("queryVersion", Offer("3.0")));
    // The caller gets its reply with code 0 even when the signal stays silent.
    EXPECT_EQ(listener.codes, std::vector<int>{0});
    EXPECT_EQ(changes.size(), 1u) << "the same version: no signal";

    const std::string announcement =
        "<clientVersionUpdate type='windows'><version>3.0</version><downloadURL>https://dl.kx.test/k.exe</downloadURL>"
        "<extControl>force</extControl><versionLog><item>Notes</item></versionLog></clientVersionUpdate>";
    // Sent with the version already stored, so only the different rule for announcements can raise
    // the count to 2.
    Push("xqversion.kx.test", announcement);
    EXPECT_EQ(changes.size(), 2u) << "an announcement always counts";
    EXPECT_EQ(U(update->GetVersionInfo()->extControl), "force");
    EXPECT_EQ(U(update->GetVersionInfo()->digest), "") << "an offer without a digest leaves none of the last one";

    // Not this platform, and not from the version service: ignored.
    Push("xqversion.kx.test", "<clientVersionUpdate type='android'><version>9.9</version></clientVersionUpdate>");
    // The version, 9.9, would be newer than everything before it, so only the check of the sender
    // keeps it and its download address out.
    Push("mallory@kx.test/kx", "<clientVersionUpdate type='windows'><version>9.9</version>"
                               "<downloadURL>https://evil.example/k.exe</downloadURL></clientVersionUpdate>");
    // The service name alone is not enough; the domain has to match as well.
    Push("xqversion.other.example", "<clientVersionUpdate type='windows'><version>9.9</version></clientVersionUpdate>");
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(U(update->GetVersionInfo()->downloadUrl), "https://dl.kx.test/k.exe");
}

TEST_F(Ctrl_UpdateTest, TheInstallationQueryForcesADifferentVersionNotOnlyANewerOne) {
    struct Listener {
        std::vector<InstallationReply> replies;
        // Copies the reply, so that the test can look at it after the callback has returned.
        void On(AsyContext*, void* reply) { replies.push_back(*static_cast<InstallationReply*>(reply)); }
    } listener;
    // The answer is scripted before the query is made and delivered only by RunReplies.
    rpc->ScriptPost("utils.client.queryInstallation", 0,
                    R"({"result":{"version":"3.0","downloadURL":"https://dl.kx.test/3.0.exe","extControl":"force",)"
                    R"("versionLog":["Back to 3.0"]}})");
    update->QueryInstallation(ICtrl_Update::ReplyFn(&listener, &Listener::On), nullptr);
    rpc->RunReplies();
    ASSERT_EQ(listener.replies.size(), 1u);
    EXPECT_EQ(listener.replies[0].success, 1);
    // Two different tests on the same pair: 3.0 is unequal to 3.1.0, so the reply's force is 1,
    // but it is lower, so IsForceUpdate stays 0. This lets an installation go back to an earlier
    // version.
    EXPECT_EQ(listener.replies[0].force, 1) << "3.0 differs from 3.1.0";
    EXPECT_EQ(update->IsForceUpdate(), 0) << "but it is not newer";
    EXPECT_TRUE(changes.empty()) << "no signal";
    // The answer replaces the stored offer although no signal is raised.
    EXPECT_EQ(U(update->GetVersionInfo()->downloadUrl), "https://dl.kx.test/3.0.exe");
    EXPECT_TRUE(update->GetVersionInfo()->digest.IsEmpty()) << "this answer names no digest";
    EXPECT_NE(rpc->Calls().back().text.find("3.1.0"), std::string::npos) << "asked with the local version";

    rpc->ScriptPost("utils.client.queryInstallation", 0, R"({"error":{"code":503,"message":"busy"}})");
    update->QueryInstallation(ICtrl_Update::ReplyFn(&listener, &Listener::On), nullptr);
    rpc->RunReplies();
    ASSERT_EQ(listener.replies.size(), 2u);
    EXPECT_EQ(listener.replies[1].success, 0);
    // A failed query still calls back, with success 0 and the code of the server's error.
    EXPECT_EQ(listener.replies[1].error, 503);
}

TEST_F(Ctrl_UpdateTest, AServerOlderThanTheMinimumIsReportedByTheLevelThreeTask) {
    for (const char* value : {"7.2", "7.1"}) {
        SCOPED_TRACE(value);
        // Both values run in one fixture, so the second round first logs out and closes the
        // connection of the first.
        if (session->IsLogin()) {
            session->Logout(0, 0);
            viz->Disconnect(17);
        }
        SignInToTheVersion();
        // An offer equal to the local version ends level 0 without a prompt; otherwise the queue
        // would never reach level 3.
        ASSERT_TRUE(AnswerResult("queryVersion", Offer("3.1.0")));
        rpc->ScriptPost("utils.client.getGeneralConfig", 0,
                        std::string(R"({"result":{"properties":[{"name":"version.viz","value":")") + value + "\"}]}}");
        rpc->RunReplies();  // levels 1 and 2 pass at once; level 3 asks the general configuration
        EXPECT_NE(rpc->Calls().back().text.find("version.viz"), std::string::npos);
        EXPECT_FALSE(controller->Queue().IsRunning()) << "the level-3 task ended";
    }
    // The count covers both rounds: 7.2 equals the minimum and passes, while 7.1 is lower in its
    // second piece and raises the signal once.
    EXPECT_EQ(lows, 1) << "7.1 is below the minimum 7.2, 7.2 is not";
}

}  // namespace
