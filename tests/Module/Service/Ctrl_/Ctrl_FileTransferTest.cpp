// The service-layer transfer controller over the real older protocol module on the recording XMPP
// client and the recording engine: the login-time token, downloads that wait for a token, the
// installer's address, the token parameter, and what a lost connection does.
#include "Module/Service/Ctrl_/Ctrl_FileTransfer.h"

#include "Module/FileTransfer/Data_FileTransfer.h"
#include "Module/FileTransfer/testing/RecordingFileTransfer.h"
#include "Module/FileTransfer/testing/RecordingHttpServer.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/Service/UpdateRecords.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/Completions.h"

namespace {

// The version information the update window would have: the installer's address only.
class InstallerUpdate : public ICtrl_Update, public ModuleImpl<InstallerUpdate> {
public:
    // No reply is ever given here, so the context is deleted at once, or it would leak.
    void QueryVersion(ReplyFn, AsyContext* context) override { delete context; }
    void QueryInstallation(ReplyFn, AsyContext* context) override { delete context; }
    const VersionInfo* GetVersionInfo() override { return &info; }
    int HasNewVersion() override { return 1; }
    int IsForceUpdate() override { return 0; }
    void EndUpdateTask() override {}
    // The test of the installer's download passes this same address to StartDownload; the two must
    // stay equal for that download to count as the installer's and go out without a token.
    VersionInfo info{CString(), CString(), u"https://dl.kx.test/Kestrix-9.exe"};
};

// Runs the controller with the modules registered below, while the test plays the server: it
// answers the token request by hand, so each test chooses when a token arrives, or whether one
// comes at all.
class Ctrl_FileTransferTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        RegisterModuleOf<IData_FileTransfer, CData_FileTransfer>();
        RegisterModuleOf<IFileTransfer, RecordingFileTransfer>();
        RegisterModuleOf<IHttpServer, RecordingHttpServer>();
        RegisterModuleOf<ICtrl_Update, InstallerUpdate>();
        RegisterModuleOf<ICtrl_FileTransfer, CCtrl_FileTransfer>();
    }
    void SetUp() override {
        // The base SetUp goes first, since the lines after it read the module singletons and the
        // session.
        SessionFixture::SetUp();
        ctrl = ModuleSingleton<CCtrl_FileTransfer>::s_instance;
        engine = ModuleSingleton<RecordingFileTransfer>::s_instance;
        table = GetModule<IData_FileTransfer>();
        // A probe at level 1: it runs only once level 0 is through, so its count tells whether the
        // token request still holds the login back.
        levelOne = session->RegTask(1, ICtrl_UserSession::TaskFn(this, &Ctrl_FileTransferTest::OnLevelOne), 0);
        ctrl->StateChanged.Connect(this, &Ctrl_FileTransferTest::OnState);
    }
    // Ends its own task, as each login task must report its end to the session; the counter also
    // shows a second run.
    void OnLevelOne(std::intptr_t, int*) {
        ++levelOneRuns;
        session->EndTask(levelOne);
    }
    void OnState(const CString* id, int stage) { stages.push_back(U(*id) + ":" + std::to_string(stage)); }
    // Signs in with every level-0 question answered but the token.
    void SignInToTheToken() {
        SignIn();
        AnswerLevelZero();
        // Pending gives the id of a request still without an answer, and 0 when there is none.
        ASSERT_NE(Pending("applyDownloadToken"), 0);
    }
    // Needs a token request that is still open, else the assertion fails. The value "tk" is what
    // the tests then look for as token=tk in the addresses.
    void GiveToken() { ASSERT_TRUE(AnswerResult("applyDownloadToken", "<applyDownloadToken><token>tk</token></applyDownloadToken>")); }

    CCtrl_FileTransfer* ctrl = nullptr;
    RecordingFileTransfer* engine = nullptr;
    IData_FileTransfer* table = nullptr;
    int levelOne = -1;
    int levelOneRuns = 0;
    std::vector<std::string> stages;
    Completions<int> downloads;
};

TEST_F(Ctrl_FileTransferTest, TheLoginTaskAsksForATokenAndEndsWhateverTheAnswer) {
    SignInToTheToken();
    EXPECT_EQ(levelOneRuns, 0) << "level 0 waits for the token";
    // An error answer must end the login task just as a token would: the level-1 count goes from 0
    // to 1 although the token stays empty.
    ASSERT_TRUE(viz->AnswerError(Pending("applyDownloadToken"), "<error type='cancel'/>"));
    EXPECT_EQ(levelOneRuns, 1);
    EXPECT_TRUE(ctrl->Token().IsEmpty());

    // The next need asks again; the answer is kept.
    EXPECT_TRUE(ctrl->GetDownloadToken().IsEmpty());
    GiveToken();
    // GetDownloadToken does not wait: the call that sends the request returns an empty string, and
    // only a call after the answer returns "tk".
    EXPECT_EQ(U(ctrl->GetDownloadToken()), "tk");
}

TEST_F(Ctrl_FileTransferTest, ADownloadWithoutTokenStartsWithTheNextTokenFromItsCompletedSize) {
    SignInToTheToken();
    // Download takes the task's id from the caller and returns true even though nothing can start
    // yet. The callback hears -1 straight away, while the task stays in the table and starts when
    // the token comes.
    ASSERT_TRUE(ctrl->Download(u"d1", W(env.dir / "d1.bin"), u"https://files.kx.test/f?id=1", CString(), downloads.Fn(),
                               downloads.New()));
    EXPECT_EQ(downloads.replies, (std::vector<int>{-1})) << "no address yet";
    EXPECT_TRUE(engine->Downloads().empty());
    TransferTask* task = nullptr;
    ASSERT_TRUE(table->Find(u"d1", task));
    // Find hands out the table's own entry, so this write is what the controller reads when the
    // token arrives: the download then starts at offset 5 instead of 0.
    task->CompleteSize = 5;
    GiveToken();
    ASSERT_EQ(engine->Downloads().size(), 1u);
    // The address already has a query, so the token is joined with "&" rather than "?".
    EXPECT_EQ(U(engine->Downloads()[0].url), "https://files.kx.test/f?id=1&token=tk");
    EXPECT_EQ(engine->Downloads()[0].offset, 5u);

    // With the token held, at once; the installer gets none.
    const CString id = ctrl->StartDownload(W(env.dir / "d2.bin"), u"https://files.kx.test/g", u"thumbnail=small",
                                           downloads.Fn(), downloads.New());
    // StartDownload makes the task's id itself and returns it, where Download was given "d1".
    EXPECT_EQ(id.GetLength(), 36);
    ASSERT_EQ(engine->Downloads().size(), 2u);
    // The extra parameter goes in first and takes the "?"; the token follows with "&".
    EXPECT_EQ(U(engine->Downloads()[1].url), "https://files.kx.test/g?thumbnail=small&token=tk");
    // This address equals the one InstallerUpdate reports, so it goes to the engine unchanged
    // although a token is held.
    ctrl->StartDownload(W(env.dir / "setup.exe"), u"https://dl.kx.test/Kestrix-9.exe", CString(), downloads.Fn(), nullptr);
    ASSERT_EQ(engine->Downloads().size(), 3u);
    EXPECT_EQ(U(engine->Downloads()[2].url), "https://dl.kx.test/Kestrix-9.exe");
    EXPECT_EQ(ctrl->StartDownload(W(env.dir / "x"), u"u", CString(), downloads.Fn(), nullptr).GetLength(), 36);
}

TEST_F(Ctrl_FileTransferTest, TheTokenParameter) {
    // The first two rows show the choice between "?" and "&". In the third the address is cut at
    // the old token, so y=2 behind it is lost too, and the new token is put at the end. An empty
    // parameter changes nothing.
    const struct {
        const char16_t *url, *param, *expected;
    } cases[] = {
        {u"https://f/a", u"token=t", u"https://f/a?token=t"},
        {u"https://f/a?x=1", u"token=t", u"https://f/a?x=1&token=t"},
        {u"https://f/a?x=1&token=old&y=2", u"token=t", u"https://f/a?x=1&token=t"},
        {u"https://f/a?x=1", u"", u"https://f/a?x=1"},
    };
    for (const auto& c : cases) {
        // AppendToken edits the string in place, so each case works on a copy. No sign-in is
        // needed yet, because the parameter is passed in and not taken from the held token.
        CString url = c.url;
        ctrl->AppendToken(url, c.param);
        EXPECT_EQ(url, CString(c.expected));
    }
    // Without a token an upload address still gets the parameter, and one request goes.
    SignInToTheToken();
    // The failed login request leaves no token and no open request, which is the state the upload
    // addresses below start from.
    ASSERT_TRUE(viz->AnswerError(Pending("applyDownloadToken"), "<error type='cancel'/>"));
    CString up = u"https://files.kx.test/up?id=1";
    ctrl->AdjUploadUrl(up);
    CString up2 = u"https://files.kx.test/up?id=2";
    // The request sent for the first address is still open, so this call sends no other: one from
    // the login and one from here make the 2 counted below.
    ctrl->AdjUploadUrl(up2);
    // Unlike a download, which waits for a token, an upload address is completed at once with an
    // empty value.
    EXPECT_EQ(U(up), "https://files.kx.test/up?id=1&token=");
    EXPECT_EQ(CountSent("applyDownloadToken"), 2) << "the login's and one more";
}

TEST_F(Ctrl_FileTransferTest, ALostConnectionCancelsMovingTransfersAndForgetsTheToken) {
    SignInToTheToken();
    GiveToken();
    // One task on each side of the range that gets cancelled: 4, 5 and 6 count as moving, 3 and 7
    // do not. The ids carry the stage, so "s4" in the engine's list is the task at stage 4.
    for (int stage : {3, 4, 5, 6, 7}) {
        TransferTask t;
        t.Id = W("s" + std::to_string(stage));
        t.Stage = stage;
        TransferTask* entry = nullptr;
        table->Add(t, entry, false);
    }
    viz->Disconnect(7);
    // The vectors are compared element by element, so the order of cancelling counts as well as
    // the choice of tasks.
    EXPECT_EQ(engine->Cancelled(), (std::vector<CString>{u"s4", u"s5", u"s6"}));
    EXPECT_TRUE(ctrl->Token().IsEmpty());
    CString url = u"https://files.kx.test/f";
    // False means the address cannot be used yet: the token went with the connection.
    EXPECT_FALSE(ctrl->AdjDownloadUrl(url, u"s7"));
}

}  // namespace
