// The message controller's doors to the file parts of messages, over the recording file controller.
#include <gtest/gtest.h>

#include "Module/Component/ImItems.h"
#include "Module/Im/Component/ImFileHandler.h"
#include "tests/Module/Service/Ctrl_/ImCtrlFixture.h"

namespace {

// Tests fill the recording file controller with records, or give the file parts a message, and
// then look at what the message controller answers or which calls it passes on.
class Ctrl_ImFilesTest : public ImCtrlFixture {
protected:
    // A record under the key at `step`, ended well or with `error`.
    void Record(const CString& key, int step, bool finished, int error) {
        FileSetRequest r;
        r.Id = key;
        r.Type = FileInfo::kChatFile;
        r.Path = u"/data/f.bin";
        r.Online = true;
        r.Step = step;
        r.Finished = finished ? 1 : 0;
        r.Error = error;
        // Set creates the record or overwrites the one under the same key, so the table test can
        // reuse its two keys for each row.
        files->Set(&r, IFileStorage::Callback(), nullptr);
        FileInfo* file = files->FindFile(key);
        ASSERT_NE(file, nullptr);
        // The request has no place for the name and the progress here, so they are written
        // straight into the stored record.
        file->Name = u"f.bin";
        file->Process.ServerFileId = u"srv-1";
        file->Process.Transferred = 40;
        file->Process.Total = 100;
        file->Process.Speed = 7;
    }
    // A file message of the user's kept by the file parts; its item "i1" has `url`.
    ImMsg KeepFileMsg(const CString& url, const CString& id = u"m1", bool own = true) {
        ImMsg msg;
        msg.Id = id;
        msg.SessionId = u"bob@kx.test";
        // alice is the signed-in user: her address as sender makes the message her own, and
        // swapping the two makes it a received one.
        msg.From = own ? u"alice@kx.test" : u"bob@kx.test";
        msg.To = own ? u"bob@kx.test" : u"alice@kx.test";
        msg.CItems = {ImItem{{ImField::kType, ImType::kFile}, {ImField::kId, u"i1"}, {ImField::kUrl, url}}};
        // Ties the item to its message, which is how a call that names only "i1" can find the
        // message it belongs to.
        ctrl->Files()->RememberMsg(u"i1", msg, true);
        return msg;
    }
};

TEST_F(Ctrl_ImFilesTest, TheTransferRecordReadsAsStateAndResultByItsStep) {
    // The step decides the state: 0 and 7 give 0; 1 and 8 give 1; 2, 3, 11 and 16 give 2; 4, 5 and
    // 14 give 3; 6 and 15 give 4. The result is 0 when finished, otherwise it depends on the
    // error: 4 gives 1, 8 gives 3, and no error or error 1 gives 2. Error 8 is the one row where
    // the views differ, as the thumbnail reports 2.
    const struct {
        int step;
        bool finished;
        int error;
        int state, result, thumbnailResult;
        bool upload;
    } cases[] = {
        {0, false, 0, 0, 2, 2, false},  {7, false, 0, 0, 2, 2, true},   {1, false, 0, 1, 2, 2, false},
        {8, false, 0, 1, 2, 2, true},   {2, false, 0, 2, 2, 2, false},  {3, false, 0, 2, 2, 2, false},
        {11, false, 0, 2, 2, 2, true},  {4, false, 0, 3, 2, 2, false},  {5, false, 0, 3, 2, 2, false},
        {14, false, 0, 3, 2, 2, true},  {6, true, 0, 4, 0, 0, false},   {15, true, 0, 4, 0, 0, true},
        {6, false, 4, 4, 1, 1, false},  {6, false, 8, 4, 3, 2, false},  {15, false, 1, 4, 2, 2, true},
        {16, false, 0, 2, 2, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + " error " + std::to_string(c.error));
        // The thumbnail has a record of its own, under the item's key with "_thumbnail" added.
        // Both get the same values, so any difference comes from the two ways of reading.
        Record(u"i1", c.step, c.finished, c.error);
        Record(u"i1_thumbnail", c.step, c.finished, c.error);
        ImFileInfo info;
        ASSERT_TRUE(ctrl->GetFileInfo(u"i1", false, info));
        EXPECT_EQ(info.State, c.state);
        EXPECT_EQ(info.Result, c.result);
        EXPECT_EQ(info.IsUpload, c.upload);
        ImFileInfo thumbnail;
        ASSERT_TRUE(ctrl->GetThumbnailInfo(u"i1", thumbnail));
        EXPECT_EQ(thumbnail.Result, c.thumbnailResult);
        EXPECT_EQ(thumbnail.State, c.state);
    }
    ImFileInfo info;
    // With true, GetFileInfo reads the thumbnail's record but fills all the fields, the name and
    // the service's file id included.
    ASSERT_TRUE(ctrl->GetFileInfo(u"i1", true, info));
    EXPECT_EQ(U(info.Id), "i1_thumbnail");
    EXPECT_TRUE(info.IsOnline);
    EXPECT_EQ(U(info.Path), "/data/f.bin");
    EXPECT_EQ(info.TransferSize, 40);
    EXPECT_EQ(info.TotalSize, 100);
    EXPECT_EQ(info.Speed, 7u);
    EXPECT_EQ(U(info.FileId), "srv-1");
    EXPECT_EQ(U(info.Name), "f.bin");
    // A fresh object, so the empty fields show that GetThumbnailInfo does not fill them; the
    // record itself has both values.
    ImFileInfo thumbnail;
    ctrl->GetThumbnailInfo(u"i1", thumbnail);
    EXPECT_TRUE(thumbnail.FileId.IsEmpty() && thumbnail.Name.IsEmpty()) << "the thumbnail's view has neither";
}

TEST_F(Ctrl_ImFilesTest, AnItemWithoutRecordLeavesTheInfoUntouched) {
    ImFileInfo info;
    // Values that no record here has, so a partial write or a reset by the failed calls would
    // show.
    info.Name = u"kept";
    info.State = 9;
    EXPECT_FALSE(ctrl->GetFileInfo(u"none", false, info));
    EXPECT_FALSE(ctrl->GetThumbnailInfo(u"none", info));
    EXPECT_EQ(U(info.Name), "kept");
    EXPECT_EQ(info.State, 9);
}

TEST_F(Ctrl_ImFilesTest, ResumingAFileThatNeverReachedTheServiceShowsItsMessageAsSendingAgain) {
    // Only a message of the user's own whose item has no address yet goes to state 2. Each row has
    // its own message id, so the state set by the first cannot show up in the next.
    const struct {
        const char* name;
        const char16_t* url;
        const char16_t* id;
        bool own;
        int state;
    } cases[] = {{"no address yet", u"", u"m1", true, 2},
                 {"uploaded already", u"https://files.kx.test/1", u"m2", true, 0},
                 {"a received file is never sent", u"", u"m3", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImMsg msg = KeepFileMsg(c.url, c.id, c.own);
        // Drops the calls of the earlier rows, so the count of 1 below belongs to this row.
        files->ClearCalls();
        ctrl->ResumeFile(u"i1", false, ICtrl_Im::FileDoneFn(), nullptr);
        EXPECT_EQ(ctrl->GetImSendState(msg.Id), c.state);
        // The transfer itself is resumed in each case; only the message's send state depends on
        // the address and the sender.
        ASSERT_EQ(files->CallsOf("resume").size(), 1u);
        EXPECT_EQ(U(files->CallsOf("resume")[0].id), "i1");
    }
}

TEST_F(Ctrl_ImFilesTest, TransfersGoToTheFilePartsUnderTheItemKeys) {
    // The item must be known first, as an unknown one is refused, which the last part of this test
    // shows.
    KeepFileMsg(u"https://files.kx.test/1");
    ctrl->ReceiveFile(u"i1", false, u"/data/here.bin", ICtrl_Im::FileDoneFn(), nullptr);
    // The flag picks the key: false passes "i1" on, true passes "i1_thumbnail".
    ctrl->CancelFile(u"i1", true, ICtrl_Im::FileDoneFn(), nullptr);
    ASSERT_EQ(files->CallsOf("receive").size(), 1u);
    EXPECT_EQ(U(files->CallsOf("receive")[0].send.Path), "/data/here.bin");
    ASSERT_EQ(files->CallsOf("cancel").size(), 1u);
    EXPECT_EQ(U(files->CallsOf("cancel")[0].id), "i1_thumbnail");

    // An unknown item is answered at once with a failure, and the context goes.
    struct Answer : AsyContext {
        int* code;
        explicit Answer(int* c) : code(c) {}
    };
    // Starts at a value that is not the expected answer, so the -1 below can only have come from
    // the callback.
    int code = 5;
    ctrl->ResetFile(u"unknown", false,
                    ICtrl_Im::FileDoneFn(+[](AsyContext* c, void* r) { *static_cast<Answer*>(c)->code = *static_cast<int*>(r); }),
                    new Answer(&code));
    // Read right after the call with nothing run in between, so the failure must be reported
    // before ResetFile returns.
    EXPECT_EQ(code, -1);
}

TEST_F(Ctrl_ImFilesTest, TheImageAndEmoticonSettingsAreTheCurrentOnes) {
    ImageConfig config;
    // A value put in beforehand, which GetImageConfig has to replace with the file parts' current
    // setting.
    config.ThumbnailSize = 1;
    EXPECT_TRUE(ctrl->GetImageConfig(config));
    EXPECT_EQ(config.ThumbnailSize, ctrl->Files()->Settings().thumbnailSize);
    EXPECT_EQ(config.AsFileLimit, ctrl->Files()->Settings().asFileLimit);
    ICtrl_Im& door = *ctrl;
    EXPECT_EQ(door.GetEmoticonCollectMaxCount(), 50);
    EXPECT_TRUE(door.IsEmoticonCollectEnabled());
}

}  // namespace
