// The newer file stack's road against the whole test company server: signed in over XMPP, the file
// protocol asks the file service's component for a token and an upload address, the engine uploads
// there and downloads the file back with the token, the service's pushes come through, and another
// client's refused request gets its answer.
#include <gtest/gtest.h>

#include "Module/File/Component/DownloadTokenCache.h"
#include "Module/File/Component/FileTransferNew.h"
#include "Module/File/FileProto.h"
#include "Module/GlooxApi.h"
#include "Module/Service/Data_UserSession.h"
#include "base/UrlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

constexpr DWORD kWaitMs = 20000;

class FileRoadIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.StartServer(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IVizClient, GlooxApi>();
        env.LoadModules();
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = u"alice@localhost";
        me.resource = u"kx";
        me.jid = FullJid(me.bareJid, me.resource);
        me.domain = u"localhost";
        viz = GetModule<IVizClient>();
        proto = GetModule<IFileProto>();
        ASSERT_EQ(viz->Login(u"alice", u"alice-secret", u"localhost", server->Xmpp().ClientPort()), 1);
        ASSERT_TRUE(win32::RunLoopUntil([&] { return viz->IsConnected() != 0; }, kWaitMs));
    }

    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    IVizClient* viz = nullptr;
    IFileProto* proto = nullptr;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist
};

TEST_F(FileRoadIntegrationTest, TokenAndUploadAddressFromTheServiceCarryAFileUpAndBack) {
    // the token, once
    DownloadTokenCache tokens(proto, viz);
    struct TokenCaller {
        std::vector<FileTokenResult> answers;
        void On(AsyContext*, const FileTokenResult* r) { answers.push_back(*r); }
    } caller;
    tokens.Get(DownloadTokenCache::Callback(&caller, &TokenCaller::On), nullptr);
    tokens.Get(DownloadTokenCache::Callback(&caller, &TokenCaller::On), nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return caller.answers.size() == 2; }, kWaitMs));
    EXPECT_EQ(caller.answers[0].code, 0);
    EXPECT_EQ(U(caller.answers[1].token), server->Files().Token());

    // the upload address
    struct UploadCaller {
        bool done = false;
        AppFileUploadResult result;
        void On(AsyContext*, void* r) {
            result = *static_cast<AppFileUploadResult*>(r);
            done = true;
        }
    } slot;
    AppFileUploadRequest request;
    request.kind = AppFileUploadRequest::kOffline;
    request.digest = u"d";
    request.name = u"report & plan.txt";
    request.size = 300000;
    request.receiver = u"bob@localhost";
    proto->AppFileUpload(request, IFileProto::ReplyFn(&slot, &UploadCaller::On), nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return slot.done; }, kWaitMs));
    ASSERT_EQ(slot.result.code, 0);
    EXPECT_FALSE(slot.result.alreadyStored);

    // up and back down through the engine
    const std::string content = digesttest::Bytes(300000, 21);
    TempDir::Write(env.dir / "out.bin", content);
    FileTransferNew engine(GetModule<ITrdDispatch>());
    struct Done {
        std::vector<TransferResult> results;
        void On(AsyContext*, const TransferResult* r) { results.push_back(*r); }
    } done;
    engine.Upload(TransferRequest{u"up", W(env.dir / "out.bin"), slot.result.url, 0},
                  FileTransferNew::Callback(&done, &Done::On), nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return done.results.size() == 1; }, kWaitMs));
    ASSERT_EQ(done.results[0].code, 0);
    EXPECT_EQ(done.results[0].fileId, slot.result.fileId);

    CString url = done.results[0].downloadUrl;
    UrlHelper::SetQueryParam(url, u"token", caller.answers[0].token);
    engine.Download(TransferRequest{u"down", W(env.dir / "in.part"), url, 0}, FileTransferNew::Callback(&done, &Done::On),
                    nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return done.results.size() == 2; }, kWaitMs));
    EXPECT_EQ(done.results[1].code, 0);
    EXPECT_TRUE(TempDir::Read(env.dir / "in.part") == content);
}

TEST_F(FileRoadIntegrationTest, PushesOfTheFileServiceReachTheSignal) {
    std::vector<SharedFileEvent> events;
    struct Listener {
        std::vector<SharedFileEvent>* events;
        void On(const SharedFileEvent* e) { events->push_back(*e); }
    } listener{&events};
    proto->OfflineFilePushed.Connect(&listener, &Listener::On);
    const std::string ns = U(VizDefine::kNsFileSystem);
    auto createOffline = [](const std::string& id) {
        return "<createOfflineFile><operator>bob@localhost/kx</operator><file id='" + id +
               "' name='a.txt' size='5000000000' accessableURL='eimfs://file_id=" + id +
               "' digest='d' creationDate='2030-01-02T03:04:05Z' sender='bob@localhost'/></createOfflineFile>";
    };
    // from another service first: ignored; then from the file service
    ASSERT_TRUE(server->Components().Push("xqutils", "alice@localhost/kx", ns, createOffline("f0")));
    ASSERT_TRUE(server->Components().Push("zadoz", "alice@localhost/kx", ns, createOffline("f1")));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !events.empty(); }, kWaitMs));
    // a reply of xqutils follows its push on the same road: once it is here, so was the push
    struct Ping {
        bool answered = false;
        void On(AsyContext*, void*) { answered = true; }
    } ping;
    viz->SendIq(VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, u"localhost", VizDefine::kNsUtils, u"<ping/>"),
                IVizClient::ReplyFn(&ping, &Ping::On), nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return ping.answered; }, kWaitMs));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, u"f1");
    EXPECT_EQ(events[0].peer, u"bob@localhost");
    EXPECT_EQ(events[0].size, 5000000000);
}

TEST_F(FileRoadIntegrationTest, APeerRequestThatIsRefusedGetsItsErrorThroughTheServerAtOnce) {
    // bob: a session of the library alone
    constexpr int kBob = 5;
    parvimtest::Recorder bob;  // outlives bob's library, whose session reports its end to it
    std::unique_ptr<parvim::IParvim> bobLib = parvim::CreateGlooxParvim();
    bob.Listen(*bobLib, kBob);
    ASSERT_EQ(bobLib->Login(kBob, "bob@localhost/kx", "localhost", "bob-secret", server->Xmpp().ClientPort()), 1);
    ASSERT_TRUE(bob.WaitFor(kBob, parvimtest::Event::Connected));

    // bob asks alice to move online an offer she never made him: no file stack takes it, the bridge refuses
    // it. The answer must reach him
    // through prosody, which drops an error reply without its error element, long before a requester's
    // time-out (IVizClient::kDefaultTimeoutMs) would end the wait.
    const std::string request = "<iq type='set' to='alice@localhost/kx'><xqExtension xmlns='" +
                                U(VizDefine::kNsOnlineFile) +
                                "'><toOnline><file id='nothing'/></toOnline>"
                                "</xqExtension></iq>";
    ASSERT_EQ(bobLib->SendIq(kBob, request.c_str(), 77), 1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return bob.Count(kBob, parvimtest::Event::Result) > 0; },
                                    IVizClient::kDefaultTimeoutMs / 4));
    parvimtest::Event answer;
    ASSERT_TRUE(bob.WaitFor(kBob, parvimtest::Event::Result, &answer));
    EXPECT_EQ(answer.n, 77);
    EXPECT_NE(answer.a.find("type='error'"), std::string::npos) << answer.a;
    EXPECT_NE(answer.a.find("<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'"), std::string::npos)
        << answer.a;
}

}  // namespace
