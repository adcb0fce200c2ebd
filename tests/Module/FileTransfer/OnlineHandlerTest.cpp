// The online file handler: a file offered straight to a peer (ping, publish, offer) and followed to its
// end, and an offered file received from the peer's server; withdrawals and cancellations either way.
#include "Module/FileTransfer/OnlineHandler.h"

#include <gtest/gtest.h>

#include "Module/FileTransfer/OnlineFolderHandler.h"
#include "Module/FileTransfer/testing/RecordingHttpServer.h"
#include "common/Utility/VizDefine.h"
#include "tests/Module/FileTransfer/HandlerFixture.h"

namespace {

// Both directions run through one handler here. The server double stands for this client's own
// HTTP server, from which a peer fetches a sent file; the engine double stands for downloads from
// the peer's server. Requests from the peer are injected through viz.
class OnlineHandlerTest : public HandlerFixture {
protected:
    OnlineHandlerTest() {
        handler.Init(proto, table, &engine, &server, nullptr, &service);
        Follow(handler);
        handler.OfferClosed.Connect(this, &OnlineHandlerTest::OnClosed);
        handler.FileOffered.Connect(this, &OnlineHandlerTest::OnOffered);
    }
    // Recorded as the offer's id, a space and the peer's full address.
    void OnClosed(const CString* id, const CString* peer) { closed.push_back(U(*id) + " " + U(*peer)); }
    void OnOffered(const ServerFile* file) { offered.push_back(U(file->FileId) + " " + U(file->Url)); }
    // A peer's request in the online-file namespace.
    void FromBob(const std::string& body) {
        // The namespace is needed twice: to route the injected request to its listener and as the
        // xmlns of the extension element in the text.
        viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                             "<iq type='set' from='bob@kx.test/kx' to='me@kx.test/kx' id='p1'><xqExtension xmlns='" +
                                 U(VizDefine::kNsOnlineFile) + "'>" + body + "</xqExtension></iq>");
    }

    RecordingHttpServer server;
    OnlineHandler handler;
    std::vector<std::string> closed, offered;
};

TEST_F(OnlineHandlerTest, AFileGoesToThePeerAndEndsWhenItFetchedItWhole) {
    // The send is addressed to bob's resource pc, yet the ping goes to kx.
    ASSERT_EQ(handler.SendOnline(u"o1", TransferFileDesc{path, CString(), CString(), 0, 0}, FullJid(u"bob@kx.test", u"pc")), 1);
    // Copied, because LastIq refers to a later message once the offer has been sent.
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
    // The pending offer has to outlive the answer: the peer may fetch later, or more than once
    // after a break.
    ASSERT_NE(handler.FindPendingOffer(u"o1"), nullptr);

    server.Fetch(u"o1", IHttpServer::kStopped, 4);  // a broken fetch: the offer stands
    EXPECT_EQ(stages.back(), "o1:6");
    // All 10 bytes were served, which ends the task. The offer is dropped and the file unpublished
    // exactly once, so the address stops serving it.
    server.Fetch(u"o1", IHttpServer::kServed, 10);
    EXPECT_EQ(stages.back(), "o1:8");
    EXPECT_EQ(handler.FindPendingOffer(u"o1"), nullptr);
    EXPECT_EQ(server.unpublished, (std::vector<CString>{u"o1"}));
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(OnlineHandlerTest, APeerThatReachesNothingEndsTheTaskUnpublished) {
    handler.SendOnline(u"o2", TransferFileDesc{path, CString(), CString(), 0, 0}, FullJid(u"bob@kx.test", u"kx"));
    // The sole address returned is not one of this client's, so there is nothing to offer. The
    // task passes through 7 to 8 without the file ever being published.
    viz->AnswerResult(viz->LastIq().id, "<pingHttpServer><serverAddr>http://10.9.9.9:1/ping/</serverAddr></pingHttpServer>");
    EXPECT_EQ(stages, (std::vector<std::string>{"o2:1", "o2:7", "o2:8"}));
    EXPECT_TRUE(server.published.empty());
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(OnlineHandlerTest, AnOfferedFileIsFetchedFromThePeersServerOnly) {
    FromBob("<sendOnlineFile><file id='in1' name='a.txt' size='12' createTime='2020-01-02T03:04:05.000Z'/>"
            "<transfer type='http' addr='http://10.0.0.6:1/tempfile/in1'/></sendOnlineFile>");
    // Stops the test if the offer was not taken in, before the pointer from FindPendingOffer is
    // dereferenced.
    ASSERT_EQ(offered, (std::vector<std::string>{"in1 http://10.0.0.6:1/tempfile/in1"}));
    handler.ReceiveOnline(*handler.FindPendingOffer(u"in1"), W(dir / "got.txt"));
    ASSERT_EQ(engine.Downloads().size(), 1u);
    EXPECT_EQ(engine.Downloads()[0].localPath, W(dir / "got.txt"));
    engine.EndDownload(0, HttpTransferJob::kCopied, 200);
    EXPECT_EQ(stages.back(), "in1:8");
    // A file received whole leaves no pending offer, so it cannot be accepted a second time.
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
    // Without a task there is no stage to report, so OfferClosed is how the user interface side
    // can learn that the offer is gone.
    FromBob("<cancelOnlineFile><fileId>w1</fileId></cancelOnlineFile>");
    EXPECT_EQ(closed, (std::vector<std::string>{"w1 bob@kx.test/kx"}));

    // The sender withdraws a file being received: the download is cancelled.
    FromBob("<sendOnlineFile><file id='w2' name='a' size='1'/><transfer type='http' addr='http://10.0.0.6:1/tempfile/w2'/>"
            "</sendOnlineFile>");
    handler.ReceiveOnline(*handler.FindPendingOffer(u"w2"), W(dir / "w2"));
    // The same request now meets a running download: the engine is told to cancel, and the end
    // shows as stage 8.
    FromBob("<cancelOnlineFile><fileId>w2</fileId></cancelOnlineFile>");
    EXPECT_EQ(engine.Cancelled(), (std::vector<CString>{u"w2"}));
    EXPECT_EQ(stages.back(), "w2:8");

    // Stop is Cancel: the peer is told, the file unpublished.
    handler.SendOnline(u"c1", TransferFileDesc{path, CString(), CString(), 0, 0}, FullJid(u"bob@kx.test", u"kx"));
    viz->AnswerResult(viz->LastIq().id, "<pingHttpServer><serverAddr>http://10.0.0.5:4000/ping/</serverAddr></pingHttpServer>");
    handler.Stop(u"c1");
    // The cancellation is the latest IQ and goes to the address the ping was sent to.
    EXPECT_NE(viz->LastIq().text.find("<cancelOnlineFile><fileId>c1</fileId>"), std::string::npos) << viz->LastIq().text;
    EXPECT_NE(viz->LastIq().text.find("to='bob@kx.test/kx'"), std::string::npos);
    EXPECT_EQ(server.published.count(u"c1"), 0u);
    EXPECT_EQ(stages.back(), "c1:8");
}

// The folder handler with no worker thread: packing and unpacking fail at once.
class OnlineFolderHandlerTest : public OnlineHandlerTest {
protected:
    OnlineFolderHandlerTest() {
        // The folder handler is given the file handler of the base fixture and shares its table,
        // engine and server. Both are followed, so stages mixes the events of the two.
        folders.Init(proto, table, &engine, &server, nullptr, nullptr, &handler, &service);
        Follow(folders);
    }
    // Searches all sent messages, since the one looked for need not be the last.
    bool Sent(const std::string& text) const {
        for (const auto& row : viz->SentTable())
            if (row.text.find(text) != std::string::npos) return true;
        return false;
    }
    OnlineFolderHandler folders;
};

TEST_F(OnlineFolderHandlerTest, AnArchiveThatCannotBeUnpackedIsReportedAndKept) {
    // The first offer names just the peer's server root, because no archive exists yet. Accepting
    // it sends getOnlineFolderFile and leaves the task waiting at stage 6.
    FromBob("<sendOnlineFolderFile><file id='d1' name='Photos' size='30'/>"
            "<transfer type='http' addr='http://10.0.0.6:1/'/></sendOnlineFolderFile>");
    ASSERT_NE(folders.FindPendingOffer(u"d1"), nullptr);
    folders.ReceiveOnlineFolder(*folders.FindPendingOffer(u"d1"), W(dir / "Photos"));
    EXPECT_EQ(stages.back(), "d1:6");
    EXPECT_TRUE(Sent("<getOnlineFolderFile><fileId>d1</fileId>"));

    // The same element with the same id, this time with a file address. Since the archive has been
    // asked for, it starts the download instead of standing as a new offer.
    FromBob("<sendOnlineFolderFile><file id='d1' name='Photos.zip' size='30'/>"
            "<transfer type='http' addr='http://10.0.0.6:1/tempfile/d1'/></sendOnlineFolderFile>");
    ASSERT_EQ(engine.Downloads().size(), 1u) << "the archive asked for";
    const CString archive = engine.Downloads()[0].localPath;
    // Target Photos and id d1 give Photos.d1.zip, so two offers received to the same target do not
    // write to one archive.
    EXPECT_EQ(archive, W(dir / "Photos.d1.zip")) << "beside the target, under a name of its own";
    // The test writes the archive itself, with content that could not be unpacked in any case.
    TempDir::Write(U(archive), "not an archive");
    engine.EndDownload(0, HttpTransferJob::kCopied, 200);
    // The task is over even though unpacking failed; the archive stays on disk so the received
    // data is not lost.
    EXPECT_EQ(stages.back(), "d1:8");
    EXPECT_EQ(TempDir::Read(U(archive)), "not an archive") << "kept: the unpack failed";
    EXPECT_EQ(folders.FindPendingOffer(u"d1"), nullptr);
}

TEST_F(OnlineFolderHandlerTest, AFolderThatCannotBePackedEndsTheOffer) {
    ASSERT_EQ(folders.SendOnlineFolder(u"s1", TransferFileDesc{W(dir / "Album"), CString(), u"note", 0, 5},
                                       FullJid(u"bob@kx.test", u"kx")),
              1);
    // The folder counts as being sent from the first call, well before anything is packed.
    EXPECT_TRUE(folders.IsSendingFolder(W(dir / "Album")));
    viz->AnswerResult(viz->LastIq().id, "<pingHttpServer><serverAddr>http://10.0.0.5:4000/ping/</serverAddr></pingHttpServer>");
    EXPECT_NE(viz->LastIq().text.find("<sendOnlineFolderFile><file id='s1' name='Album' size='5'"), std::string::npos)
        << viz->LastIq().text;
    // The offer carries the server root and not a tempfile address, because packing waits until
    // the peer asks for the folder.
    EXPECT_NE(viz->LastIq().text.find("addr='http://10.0.0.5:4000/'"), std::string::npos) << viz->LastIq().text;
    // The peer's request starts the packing, which fails at once here. The handler has to withdraw
    // the offer at the peer, end the task and release the folder, or Album would count as being
    // sent forever.
    FromBob("<getOnlineFolderFile><fileId>s1</fileId></getOnlineFolderFile>");
    EXPECT_TRUE(Sent("<cancelOnlineFolderFile><fileId>s1</fileId>"));
    EXPECT_EQ(stages.back(), "s1:8");
    EXPECT_FALSE(folders.IsSendingFolder(W(dir / "Album")));
    EXPECT_TRUE(server.published.empty());
}

TEST(OnlineFolderHandlerTick, SlowsDownBeyondThirteenUnits) {
    constexpr std::int64_t kMiB = 1 << 20;
    // With units of 100 MiB, 1300 MiB is exactly 13 units and still gets the short interval,
    // whatever the flag. At 14 units the interval grows to 1000, or 1100 with the flag set.
    EXPECT_EQ(OnlineFolderHandler::TickMs(1300 * kMiB, false), 888);
    EXPECT_EQ(OnlineFolderHandler::TickMs(1300 * kMiB, true), 888);
    EXPECT_EQ(OnlineFolderHandler::TickMs(1400 * kMiB, false), 1000);
    EXPECT_EQ(OnlineFolderHandler::TickMs(1400 * kMiB, true), 1100);
}

}  // namespace
