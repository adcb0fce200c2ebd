// The offline file handler: sends through the file service (re-keyed under the server's id), receives
// with the token, ten transfers at once with the rest waiting at stage 4, and the ends of a transfer
// (finished, gone, or kept at stage 7 in the store to be resumed).
#include "Module/FileTransfer/OfflineHandler.h"

#include <gtest/gtest.h>

#include "tests/Module/FileTransfer/HandlerFixture.h"
#include "tests/support/Completions.h"

namespace {

// Besides the doubles of the base fixture, these tests use ctrl as the task store: its stored and
// deleted lists show what was saved for a resume and what was removed. IdChanged is followed too,
// because a send can change its id halfway and everything keyed by the old id has to move along.
class OfflineHandlerTest : public HandlerFixture {
protected:
    OfflineHandlerTest() {
        handler.Init(ctrl, proto, table, &engine, &service);
        Follow(handler);
        handler.IdChanged.Connect(this, &OfflineHandlerTest::OnIdChanged);
    }
    // Recorded as old>new, for example local>f9.
    void OnIdChanged(const CString* old, const TransferTask* task) { rekeyed.push_back(U(*old) + ">" + U(task->Id)); }
    // Builds a 10 byte file from bob to this user. The address ends in the file id, so an engine
    // download can be matched to its task.
    OfflineFile Offered(const std::string& id) {
        OfflineFile f;
        f.FileId = W(id);
        f.Url = u"https://files/" + W(id);
        f.Size = 10;
        f.Session.From = FullJid(u"bob@kx.test", u"kx");
        f.Session.To = FullJid(u"me@kx.test", u"kx");
        return f;
    }
    std::size_t IqsWith(const std::string& text) const {
        std::size_t n = 0;
        // Adds 1 for a row that contains the text and 0 otherwise, over the whole table of sent
        // messages and not just the latest.
        for (const auto& row : viz->SentTable()) n += row.text.find(text) != std::string::npos;
        return n;
    }

    OfflineHandler handler;
    std::vector<std::string> rekeyed;
    Completions<OfflineUploadResult> sends;
    Completions<int> receives;
};

TEST_F(OfflineHandlerTest, TheEleventhTransferWaitsForASlotAndStartsWhenOneEnds) {
    // f0 to f9 take the ten slots; f10 is accepted as well but gets no engine transfer and waits
    // at stage 4.
    for (int i = 0; i < 11; ++i)
        handler.ReceiveOfflineFile(Offered("f" + std::to_string(i)), W(dir / ("r" + std::to_string(i))), receives.Fn(),
                                   receives.New(i));
    ASSERT_EQ(engine.Downloads().size(), 10u);
    EXPECT_EQ(Stage(u"f10"), 4);
    EXPECT_EQ(U(engine.Downloads()[0].url), "https://files/f0");

    // Stopped while waiting: out of the line at stage 7; resumed: in line again.
    handler.Stop(u"f10");
    EXPECT_EQ(Stage(u"f10"), 7);
    EXPECT_FALSE(handler.Queue().IsWaiting(u"f10"));
    handler.Resume(u"f10");
    EXPECT_EQ(Stage(u"f10"), 4);

    // One end sets off a chain: the completion is answered, f0 leaves the table (Stage gives -1)
    // and the store, the receipt is sent, and the freed slot goes to f10. Running is then 10
    // again, nine old transfers plus f10.
    engine.EndDownload(0, HttpTransferJob::kCopied, 200);
    EXPECT_EQ(receives.replies, (std::vector<int>{0}));
    EXPECT_EQ(Stage(u"f0"), -1);
    EXPECT_EQ(ctrl->deleted.back(), u"f0") << "gone from the store too";
    EXPECT_EQ(IqsWith("receivedOfflineFile"), 1u) << "the service hears of the receipt";
    ASSERT_EQ(engine.Downloads().size(), 11u) << "the waiting task got the freed slot";
    EXPECT_EQ(engine.Downloads()[10].id, u"f10");
    EXPECT_EQ(handler.Queue().Running(), 10u);
}

TEST_F(OfflineHandlerTest, AMissingFileEndsTheTaskAServerErrorKeepsItToResume) {
    handler.ReceiveOfflineFile(Offered("gone"), W(dir / "g"), receives.Fn(), receives.New(1));
    handler.ReceiveOfflineFile(Offered("busy"), W(dir / "b"), receives.Fn(), receives.New(2));
    // 404 is final, since asking again would not bring the file back. The task goes from table and
    // store, the caller gets -1, and no receipt is sent because nothing was received.
    engine.EndDownload(0, HttpTransferJob::kNetwork, 404);
    EXPECT_EQ(receives.replies, (std::vector<int>{-1}));
    EXPECT_EQ(Stage(u"gone"), -1);
    EXPECT_EQ(ctrl->deleted, (std::vector<CString>{u"gone"}));
    EXPECT_EQ(IqsWith("receivedOfflineFile"), 0u);

    // 500 is treated as an interruption. The task is saved at stage 7 with result 9, and its
    // completion is held back until the transfer is really over.
    engine.EndDownload(1, HttpTransferJob::kNetwork, 500);
    EXPECT_EQ(receives.replies.size(), 1u) << "an interrupted task is not over";
    EXPECT_EQ(Stage(u"busy"), 7);
    ASSERT_FALSE(ctrl->stored.empty());
    EXPECT_EQ(std::make_tuple(ctrl->stored.back().Id, ctrl->stored.back().Stage, ctrl->stored.back().Result),
              std::make_tuple(CString(u"busy"), 7, 9));
    // A kept task must give its slot back; otherwise ten interrupted transfers would block the
    // queue for good.
    EXPECT_EQ(handler.Queue().Running(), 0u);

    // Resume starts a third engine download, and the completion given with the original call is
    // still attached to the task: it is answered with 0 and its argument deleted now.
    handler.Resume(u"busy");
    ASSERT_EQ(engine.Downloads().size(), 3u);
    engine.EndDownload(2, HttpTransferJob::kCopied, 206);
    EXPECT_EQ(receives.replies.back(), 0);
    EXPECT_EQ(receives.deleted, 2);
}

TEST_F(OfflineHandlerTest, ASendToAUserRunsUnderTheServersIdAndItsCallerHearsTheEnd) {
    // The third field is the digest. As it is filled in, the handler goes straight to the address
    // request.
    TransferFileDesc file{path, CString(), u"dg", 0, 0};
    ASSERT_EQ(handler.SendToPeer(u"local", file, u"bob@kx.test", sends.Fn(), sends.New()), 1);
    EXPECT_TRUE(service.digests.empty()) << "a known digest is not computed again";
    EXPECT_NE(viz->LastIq().text.find("<applySendOfflineFile><file name='a.bin' size='10' digest='dg'/>"
                                      "<receiver jid='bob@kx.test' />"),
              std::string::npos)
        << viz->LastIq().text;
    // The id in the answer, f9, replaces local for the rest of the send. An address appears twice,
    // as the attribute x and as the uploadURL element; the offset query below shows that the
    // element is the one used.
    viz->AnswerResult(viz->LastIq().id,
                      "<applySendOfflineFile><file id='f9' uploadURL='x'/><uploadURL>https://s/up?id=f9</uploadURL>"
                      "</applySendOfflineFile>");
    EXPECT_EQ(rekeyed, (std::vector<std::string>{"local>f9"}));
    EXPECT_EQ(Stage(u"local"), -1);
    ASSERT_EQ(service.offsets.size(), 1u);
    EXPECT_EQ(U(service.offsets[0].url), "https://s/up?id=f9&adj=1");
    service.AnswerOffset(0, 3);
    ASSERT_EQ(engine.Uploads().size(), 1u);
    EXPECT_EQ(std::make_tuple(engine.Uploads()[0].id, engine.Uploads()[0].offset), std::make_tuple(CString(u"f9"), 3ull));

    engine.EndUpload(0, HttpTransferJob::kCopied, 200, R"({"id":"x"})");
    ASSERT_EQ(sends.replies.size(), 1u) << "the completion moved with the new id";
    // Code 0 is success. Extra carries the digest dg that the sender supplied.
    EXPECT_EQ(std::make_tuple(sends.Last().code, U(sends.Last().file.FileId), U(sends.Last().file.Extra)),
              std::make_tuple(0, std::string("srv-id"), std::string("dg")));
    EXPECT_EQ(stages.back(), "f9:8");
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(OfflineHandlerTest, ARoomFileTheServiceHoldsFinishesWithoutUpload) {
    // The receiver is a room, so the task gets type 3 and the room's address as its GroupId.
    const FileSessionInfo session(FullJid(u"me@kx.test", u"kx"), FullJid(u"room1@xqconference.kx.test", CString()));
    ASSERT_EQ(handler.Send(u"r", TransferFileDesc{path, CString(), CString(), 0, 0}, session, 0, sends.Fn(), sends.New()), 1);
    TransferTask* task = nullptr;
    ASSERT_TRUE(table->Find(u"r", task));
    EXPECT_EQ(std::make_tuple(task->Type, U(task->GroupId)), std::make_tuple(3, std::string("room1@xqconference.kx.test")));
    service.AnswerDigest(0, u"d7");
    // A room file is answered in its own element, applySendChatRoomShared. As the service holds
    // the content, its id and address go straight to the caller, and neither an offset nor an
    // upload follows.
    viz->AnswerResult(viz->LastIq().id,
                      "<applySendChatRoomShared isNeedUpload='false'><chatRoomShared id='s1' accessableURL='https://s/s1'/>"
                      "</applySendChatRoomShared>");
    ASSERT_EQ(sends.replies.size(), 1u);
    EXPECT_EQ(std::make_tuple(sends.Last().code, U(sends.Last().file.FileId), U(sends.Last().file.Url)),
              std::make_tuple(0, std::string("s1"), std::string("https://s/s1")));
    EXPECT_TRUE(engine.Uploads().empty());
    EXPECT_TRUE(service.offsets.empty());
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(OfflineHandlerTest, AFailedDigestIsReportedAndKeptForResume) {
    ASSERT_EQ(handler.SendToPeer(u"d", TransferFileDesc{path, CString(), CString(), 0, 0}, u"bob@kx.test", sends.Fn(),
                                 sends.New()),
              1);
    // Unlike an interrupted receive, a failed digest is reported to the caller at once, although
    // the task stays in the table and is stored at stage 3.
    service.AnswerDigest(-1);
    EXPECT_EQ(Stage(u"d"), 3);
    EXPECT_EQ(stages.back(), "d:3");
    ASSERT_EQ(sends.replies.size(), 1u);
    EXPECT_EQ(sends.Last().code, -1);
    ASSERT_FALSE(ctrl->stored.empty());
    EXPECT_EQ(ctrl->stored.back().Stage, 3);
    handler.Resume(u"d");
    // The list holds unanswered digests, so 1 means that Resume asked for a new one after the
    // first had been answered.
    EXPECT_EQ(service.digests.size(), 1u) << "digested again";

    // Cancelled while digesting: the task goes.
    handler.Cancel(u"d");
    // The same -1 that led to stage 3 above now ends the task at stage 8, because the cancel came
    // first.
    service.AnswerDigest(-1);  // the cancelled digest's end
    EXPECT_EQ(Stage(u"d"), -1);
    EXPECT_EQ(stages.back(), "d:8");
}

}  // namespace
