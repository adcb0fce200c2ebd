// The online file handler: a file offered straight to a peer (ping, publish, offer) and followed to its
// end, and an offered file received from the peer's server; withdrawals and cancellations either way.
#include "Module/FileTransfer/OnlineHandler.h"

#include <gtest/gtest.h>

#include "Module/FileTransfer/Data_FileTransfer.h"
#include "Module/FileTransfer/OnlineFolderHandler.h"
#include "Module/FileTransfer/testing/RecordingFileTransfer.h"
#include "Module/FileTransfer/testing/RecordingHttpServer.h"
#include "Module/FileTransfer/testing/RecordingTransferCtrl.h"
#include "Module/FileTransfer/testing/ScriptedCmnFileService.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

class OnlineHandlerTest : public ::testing::Test {
protected:
    OnlineHandlerTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        RegisterModuleOf<ICtrl_FileTransfer, RecordingTransferCtrl>();
        RegisterModuleOf<IData_FileTransfer, CData_FileTransfer>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        table = GetModule<IData_FileTransfer>();
        handler.Init(GetModule<IProto_FileTransfer>(), table, &engine, &server, nullptr, &service);
        handler.StateChanged.Connect(this, &OnlineHandlerTest::OnState);
        handler.OfferClosed.Connect(this, &OnlineHandlerTest::OnClosed);
        handler.FileOffered.Connect(this, &OnlineHandlerTest::OnOffered);
        TempDir::Write(dir / "a.bin", "0123456789");
        path = W(dir / "a.bin");
    }
    void OnState(const CString* id, int stage) { stages.push_back(U(*id) + ":" + std::to_string(stage)); }
    void OnClosed(const CString* id, const CString* peer) { closed.push_back(U(*id) + " " + U(*peer)); }
    void OnOffered(const ServerFile* file) { offered.push_back(U(file->FileId) + " " + U(file->Url)); }
    // A peer's request in the online-file namespace.
    void FromBob(const std::string& body) {
        viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                             "<iq type='set' from='bob@kx.test/kx' to='me@kx.test/kx' id='p1'><xqExtension xmlns='" +
                                 U(VizDefine::kNsOnlineFile) + "'>" + body + "</xqExtension></iq>");
    }

    SignedInUser user;
    TempDir dir;
    CString path;
    RecordingVizClient* viz = nullptr;
    IData_FileTransfer* table = nullptr;
    RecordingFileTransfer engine;
    RecordingHttpServer server;
    ScriptedCmnFileService service;
    OnlineHandler handler;
    std::vector<std::string> stages, closed, offered;
};

TEST_F(OnlineHandlerTest, AFileGoesToThePeerAndEndsWhenItFetchedItWhole) {
    ASSERT_EQ(handler.SendOnline(u"o1", TransferFileDesc{path, CString(), CString(), 0, 0}, FullJid(u"bob@kx.test", u"pc")), 1);
    const std::string ping = viz->LastIq().text;
    EXPECT_NE(ping.find("to='bob@kx.test/kx'"), std::string::npos) << "the peer's desktop client: " << ping;
    EXPECT_NE(ping.find("<serverAddr>http://10.0.0.5:4000/ping/</serverAddr>"), std::string::npos) << ping;
    viz->AnswerResult(viz->LastIq().id,
                      "<pingHttpServer><serverAddr>http://10.9.9.9:1/ping/</serverAddr>"
                      "<serverAddr>http://10.0.0.5:4000/ping/</serverAddr></pingHttpServer>");
    ASSERT_EQ(server.published.count(u"o1"), 1u);
    EXPECT_EQ(server.published[u"o1"].LocalPath, path);
    const std::string offer = viz->LastIq().text;
    EXPECT_NE(offer.find("<sendOnlineFile><file id='o1' name='a.bin' size='10'"), std::string::npos) << offer;
    EXPECT_NE(offer.find("addr='http://10.0.0.5:4000/tempfile/o1'"), std::string::npos)
        << "only an address of this client is offered: " << offer;
    ASSERT_NE(handler.FindPendingOffer(u"o1"), nullptr);

    server.Fetch(u"o1", IHttpServer::kStopped, 4);  // a broken fetch: the offer stands
    EXPECT_EQ(stages.back(), "o1:6");
    server.Fetch(u"o1", IHttpServer::kServed, 10);
    EXPECT_EQ(stages.back(), "o1:8");
    EXPECT_EQ(handler.FindPendingOffer(u"o1"), nullptr);
    EXPECT_EQ(server.unpublished, (std::vector<CString>{u"o1"}));
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(OnlineHandlerTest, APeerThatReachesNothingEndsTheTaskUnpublished) {
    handler.SendOnline(u"o2", TransferFileDesc{path, CString(), CString(), 0, 0}, FullJid(u"bob@kx.test", u"kx"));
    viz->AnswerResult(viz->LastIq().id, "<pingHttpServer><serverAddr>http://10.9.9.9:1/ping/</serverAddr></pingHttpServer>");
    EXPECT_EQ(stages, (std::vector<std::string>{"o2:1", "o2:7", "o2:8"}));
    EXPECT_TRUE(server.published.empty());
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(OnlineHandlerTest, AnOfferedFileIsFetchedFromThePeersServerOnly) {
    FromBob("<sendOnlineFile><file id='in1' name='a.txt' size='12' createTime='2020-01-02T03:04:05.000Z'/>"
            "<transfer type='http' addr='http://10.0.0.6:1/tempfile/in1'/></sendOnlineFile>");
    ASSERT_EQ(offered, (std::vector<std::string>{"in1 http://10.0.0.6:1/tempfile/in1"}));
    handler.ReceiveOnline(*handler.FindPendingOffer(u"in1"), W(dir / "got.txt"));
    ASSERT_EQ(engine.Downloads().size(), 1u);
    EXPECT_EQ(engine.Downloads()[0].localPath, W(dir / "got.txt"));
    engine.EndDownload(0, HttpTransferJob::kCopied, 200);
    EXPECT_EQ(stages.back(), "in1:8");
    EXPECT_EQ(handler.FindPendingOffer(u"in1"), nullptr);

    // An address that is not a peer's file: nothing is fetched.
    FromBob("<sendOnlineFile><file id='in2' name='b' size='1'/><transfer type='http' addr='https://intranet/x'/>"
            "</sendOnlineFile>");
    handler.ReceiveOnline(*handler.FindPendingOffer(u"in2"), W(dir / "b"));
    EXPECT_EQ(engine.Downloads().size(), 1u);
    EXPECT_EQ(stages.back(), "in2:8");
}

TEST_F(OnlineHandlerTest, WithdrawalsAndCancellations) {
    // The peer withdraws an offer no task was made for.
    FromBob("<sendOnlineFile><file id='w1' name='a' size='1'/><transfer type='http' addr='http://10.0.0.6:1/tempfile/w1'/>"
            "</sendOnlineFile>");
    FromBob("<cancelOnlineFile><fileId>w1</fileId></cancelOnlineFile>");
    EXPECT_EQ(closed, (std::vector<std::string>{"w1 bob@kx.test/kx"}));

    // The sender withdraws a file being received: the download is cancelled.
    FromBob("<sendOnlineFile><file id='w2' name='a' size='1'/><transfer type='http' addr='http://10.0.0.6:1/tempfile/w2'/>"
            "</sendOnlineFile>");
    handler.ReceiveOnline(*handler.FindPendingOffer(u"w2"), W(dir / "w2"));
    FromBob("<cancelOnlineFile><fileId>w2</fileId></cancelOnlineFile>");
    EXPECT_EQ(engine.Cancelled(), (std::vector<CString>{u"w2"}));
    EXPECT_EQ(stages.back(), "w2:8");

    // Stop is Cancel: the peer is told, the file unpublished.
    handler.SendOnline(u"c1", TransferFileDesc{path, CString(), CString(), 0, 0}, FullJid(u"bob@kx.test", u"kx"));
    viz->AnswerResult(viz->LastIq().id, "<pingHttpServer><serverAddr>http://10.0.0.5:4000/ping/</serverAddr></pingHttpServer>");
    handler.Stop(u"c1");
    EXPECT_NE(viz->LastIq().text.find("<cancelOnlineFile><fileId>c1</fileId>"), std::string::npos) << viz->LastIq().text;
    EXPECT_NE(viz->LastIq().text.find("to='bob@kx.test/kx'"), std::string::npos);
    EXPECT_EQ(server.published.count(u"c1"), 0u);
    EXPECT_EQ(stages.back(), "c1:8");
}

TEST(OnlineFolderHandlerTick, SlowsDownBeyondThirteenUnits) {
    constexpr std::int64_t kMiB = 1 << 20;
    EXPECT_EQ(OnlineFolderHandler::TickMs(1300 * kMiB, false), 888);
    EXPECT_EQ(OnlineFolderHandler::TickMs(1300 * kMiB, true), 888);
    EXPECT_EQ(OnlineFolderHandler::TickMs(1400 * kMiB, false), 1000);
    EXPECT_EQ(OnlineFolderHandler::TickMs(1400 * kMiB, true), 1100);
}

}  // namespace
