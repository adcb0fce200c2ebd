// The normal file handler: uploads through digest, upload address, offset and engine (or none when the
// service holds the content), downloads with the token, and the stages and completions of each end.
#include "Module/FileTransfer/NormalFileHandler.h"

#include <gtest/gtest.h>

#include "tests/Module/FileTransfer/HandlerFixture.h"
#include "tests/support/Completions.h"

namespace {

// Wires one handler to test doubles that answer nothing by themselves. A test plays the client
// connection (viz), the file service and the transfer engine by hand, so an upload moves on one
// callback at a time: digest, address, offset, engine. Answering out of that order would address a
// request that has not been made yet.
class NormalFileHandlerTest : public HandlerFixture {
protected:
    NormalFileHandlerTest() {
        handler.Init(proto, table, &engine, &service);
        Follow(handler);
    }
    // Goes to the most recent IQ, so a test has to call it before the handler sends another
    // request.
    void Answer(const std::string& payload) { viz->AnswerResult(viz->LastIq().id, payload); }
    // Counts the requests sent so far; zero shows that an upload stopped before it asked for an
    // address.
    std::size_t Iqs() const { return viz->SentOfKind(RecordingVizClient::Kind::Iq).size(); }

    NormalFileHandler handler;
    // New() makes the argument handed over with a call. The helper then records the replies, the
    // tags given to New and how many arguments were deleted, which lets a test show that a caller
    // is answered once and its argument released.
    Completions<NormalUploadResult> uploads;
    Completions<int> downloads;
};

TEST_F(NormalFileHandlerTest, UploadRunsUnderANewGuidThroughDigestAddressOffsetAndEngine) {
    // The empty id makes the handler choose one. 36 characters is the length of a GUID written as
    // 32 hex digits and four hyphens.
    handler.Upload(CString(), path, 0, uploads.Fn(), uploads.New());
    ASSERT_EQ(service.digests.size(), 1u);
    const std::string id = U(service.digests[0].id);
    ASSERT_EQ(id.size(), 36u);
    // Entries read id, colon, stage. Stages 1 and 2 are both announced before the digest is
    // answered.
    EXPECT_EQ(stages, (std::vector<std::string>{id + ":1", id + ":2"}));
    TransferTask* task = nullptr;
    ASSERT_TRUE(table->Find(W(id), task));
    EXPECT_EQ(std::make_tuple(U(task->Name), U(task->Sender), task->Size, task->Direction, task->Type),
              std::make_tuple(std::string("a.bin"), std::string("me@kx.test"), std::int64_t(10), 2, 0));

    // The digest given here has to reappear in the address request, next to the name and size
    // taken from the task.
    service.AnswerDigest(0, u"dg");
    EXPECT_NE(viz->LastIq().text.find("<applyUploadTempFile type='temp'><file name='a.bin' mimeType='' size='10' digest='dg'/>"),
              std::string::npos)
        << viz->LastIq().text;
    Answer("<applyUploadTempFile isNeedUpload='true'><file id='f2'/><uploadURL>https://s/up?x=1</uploadURL>"
           "</applyUploadTempFile>");
    ASSERT_EQ(service.offsets.size(), 1u);
    EXPECT_EQ(U(service.offsets[0].url), "https://s/up?x=1&adj=1");
    // The service reports 4 of the 10 bytes, and the engine's upload has to carry the same offset.
    service.AnswerOffset(0, 4);
    ASSERT_EQ(engine.Uploads().size(), 1u);
    EXPECT_EQ(U(engine.Uploads()[0].id), id);
    EXPECT_EQ(engine.Uploads()[0].localPath, path);
    EXPECT_EQ(engine.Uploads()[0].offset, 4u);
    // Starting the engine is not a result; the caller hears nothing until the transfer ends.
    EXPECT_TRUE(uploads.replies.empty());

    // The body names the id x while the caller is expected to get srv-id, so a handler that copied
    // the raw id out of the body would fail here.
    engine.EndUpload(0, HttpTransferJob::kCopied, 200, R"({"id":"x"})");
    ASSERT_EQ(uploads.replies.size(), 1u);
    EXPECT_EQ(uploads.deleted, 1);
    const NormalUploadResult& r = uploads.Last();
    EXPECT_EQ(std::make_tuple(r.ok, U(r.file.FileId), U(r.file.Url), U(r.file.Name), r.file.Size),
              std::make_tuple(1, std::string("srv-id"), std::string("https://files/srv-id"), std::string("a.bin"),
                              std::int64_t(10)));
    // Stage 8 is announced last, and after a success the table no longer holds the task.
    EXPECT_EQ(stages.back(), id + ":8");
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(NormalFileHandlerTest, ContentTheServiceHoldsFinishesWithoutHttp) {
    handler.Upload(u"u1", path, 1, uploads.Fn(), uploads.New());
    service.AnswerDigest(0);
    EXPECT_NE(viz->LastIq().text.find("applyUploadTempFile type='chatImg'"), std::string::npos) << "kind 1 is type 2";
    // With isNeedUpload='false' the answer itself completes the upload: the id comes from the file
    // element and the address from accessableURL, spelled as it is in these payloads. Neither an
    // offset nor an engine transfer is asked for.
    Answer("<applyUploadTempFile isNeedUpload='false'><file id='f3' accessableURL='https://s/f3'/>"
           "</applyUploadTempFile>");
    ASSERT_EQ(uploads.replies.size(), 1u);
    EXPECT_EQ(std::make_tuple(uploads.Last().ok, U(uploads.Last().file.FileId), U(uploads.Last().file.Url)),
              std::make_tuple(1, std::string("f3"), std::string("https://s/f3")));
    EXPECT_TRUE(service.offsets.empty());
    EXPECT_TRUE(engine.Uploads().empty());
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(NormalFileHandlerTest, UploadFailures) {
    // A failed digest ends the task at stage 3 and tells its caller.
    handler.Upload(u"d", path, 0, uploads.Fn(), uploads.New(0));
    service.AnswerDigest(-1);
    EXPECT_EQ(Stage(u"d"), -1);
    EXPECT_EQ(stages.back(), "d:3");
    // The address request needs the digest, so a failed digest must leave no IQ behind.
    EXPECT_EQ(Iqs(), 0u);

    // An address refused, an offset not read, an upload broken: ok 0 and the task gone.
    handler.Upload(u"a", path, 0, uploads.Fn(), uploads.New(1));
    service.AnswerDigest(0);
    // A request that times out counts as a refused address.
    viz->TimeOut(viz->LastIq().id);
    handler.Upload(u"o", path, 0, uploads.Fn(), uploads.New(2));
    service.AnswerDigest(0);
    Answer("<applyUploadTempFile isNeedUpload='true'><file id='f'/><uploadURL>u</uploadURL></applyUploadTempFile>");
    service.AnswerOffset(-1, 0);
    handler.Upload(u"e", path, 0, uploads.Fn(), uploads.New(3));
    service.AnswerDigest(0);
    Answer("<applyUploadTempFile isNeedUpload='true'><file id='f'/><uploadURL>u</uploadURL></applyUploadTempFile>");
    service.AnswerOffset(0, 0);
    // All bytes were copied, but the HTTP status is 500. The upload must still fail, so the copy
    // result alone does not decide success.
    engine.EndUpload(0, HttpTransferJob::kCopied, 500, "");
    // One tag per upload, in the order they failed: no caller is skipped and none is told twice.
    ASSERT_EQ(uploads.tags, (std::vector<int>{0, 1, 2, 3}));
    for (const NormalUploadResult& r : uploads.replies) {
        EXPECT_EQ(r.ok, 0);
        // Uploads 2 and 3 had already been given the id f by the address answer. It must not leak
        // into a failed result.
        EXPECT_TRUE(r.file.FileId.IsEmpty());
    }
    EXPECT_TRUE(table->GetAll().empty());
}

TEST_F(NormalFileHandlerTest, DownloadCarriesTheTokenAndKeepsOnlyAFailedTask) {
    // 1 means the download was started. The second call with the same id returns 0 and passes no
    // argument, which keeps the count of deleted arguments equal to the accepted downloads.
    ASSERT_EQ(handler.Download(u"g", u"https://s/f?a=1", path, CString(), downloads.Fn(), downloads.New(1)), 1);
    EXPECT_EQ(handler.Download(u"g", u"https://s/f?a=1", path, CString(), downloads.Fn(), nullptr), 0) << "already running";
    ASSERT_EQ(engine.Downloads().size(), 1u);
    // The address already has a query, so the token is joined with an ampersand.
    EXPECT_EQ(U(engine.Downloads()[0].url), "https://s/f?a=1&token=t1");
    EXPECT_EQ(engine.Downloads()[0].localPath, path);
    EXPECT_EQ(stages, (std::vector<std::string>{"g:1"}));
    // 206 is the HTTP status for partial content, as sent for a range request, and counts as
    // success just like 200.
    engine.EndDownload(0, HttpTransferJob::kCopied, 206);
    EXPECT_EQ(downloads.replies, (std::vector<int>{0}));
    EXPECT_EQ(stages.back(), "g:8");
    EXPECT_TRUE(table->GetAll().empty());

    // Contrast with the download above: a failed task also reaches stage 8 but stays in the table
    // with its result, here 104, so it can still be looked up.
    ASSERT_EQ(handler.Download(u"h", u"https://s/h", path, CString(), downloads.Fn(), downloads.New(2)), 1);
    engine.EndDownload(1, HttpTransferJob::kNetwork, 401);
    EXPECT_EQ(downloads.replies.back(), -1);
    EXPECT_EQ(service.resets, 1) << "a 401 reports the token expired";
    TransferTask* task = nullptr;
    ASSERT_TRUE(table->Find(u"h", task));
    EXPECT_EQ(std::make_tuple(task->Stage, task->Result), std::make_tuple(8, 104));
    EXPECT_EQ(downloads.deleted, 2);

    // Without an id the task and the engine's transfer share the id the table gave.
    ASSERT_EQ(handler.Download(CString(), u"https://s/i", path, CString(), downloads.Fn(), downloads.New(3)), 1);
    ASSERT_EQ(engine.Downloads().size(), 3u);
    EXPECT_EQ(engine.Downloads()[2].id.GetLength(), 36);
    EXPECT_TRUE(table->Find(engine.Downloads()[2].id, task));
}

TEST_F(NormalFileHandlerTest, ADownloadWithoutAddressFailsAtOnceUnderItsNewId) {
    // Makes the service fail to supply a download address. The completion then runs with -1 before
    // DownloadNew returns, so a caller must be ready for the reply before it knows the id. The
    // task stays in the table at stage 1.
    service.downloadUrlOk = false;
    const CString id = handler.DownloadNew(u"https://s/f", path, CString(), downloads.Fn(), downloads.New());
    EXPECT_EQ(id.GetLength(), 36);
    EXPECT_EQ(downloads.replies, (std::vector<int>{-1}));
    EXPECT_TRUE(engine.Downloads().empty());
    TransferTask* task = nullptr;
    ASSERT_TRUE(table->Find(id, task));
    EXPECT_EQ(task->Stage, 1);
}

TEST_F(NormalFileHandlerTest, TheEndsOfOtherHandlersTasksAreLeftAlone) {
    TransferTask other;
    other.Id = u"x";
    other.Type = IData_FileTransfer::kOfflineToUser;
    TransferTask* entry = nullptr;
    table->Add(other, entry, false);
    TransferProgressInfo info;
    info.Id = u"x";
    HttpTransferJob job;
    job.Code = HttpTransferJob::kCopied;
    // In the download test a 401 made the handler report the token as expired. Here resets must
    // stay 0, which shows that a task of another type is passed over before the status is acted
    // on.
    job.HttpStatus = 401;
    handler.OnTransferEnd(&info, &job);
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(service.resets, 0);
    EXPECT_TRUE(table->Find(u"x", entry));

    // Cancel has no such restriction: the id reaches the engine although the task is of another
    // type.
    handler.Cancel(u"x");
    EXPECT_EQ(engine.Cancelled(), (std::vector<CString>{u"x"}));
}

}  // namespace
