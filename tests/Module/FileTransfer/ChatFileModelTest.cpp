#include <gtest/gtest.h>

#include <memory>

#include "Module/FileTransfer/ChatFileTransfer.h"
#include "Module/FileTransfer/ChatImageFile.h"
#include "Module/FileTransfer/ChatMsgFile.h"
#include "Module/Service/IData_UserSession.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using namespace FTRAN;

struct CountedContext : AsyContext {
    explicit CountedContext(int* deleted) : deleted(deleted) {}
    ~CountedContext() override { ++*deleted; }
    int* deleted;
};

struct DoneRecorder {
    int calls = 0;
    int code = 0;
    ChatFileTransfer* transfer = nullptr;
    void OnDone(AsyContext*, ChatFileTransfer::Result* result) {
        ++calls;
        code = result->code;
        transfer = result->transfer;
    }
};

void FillBase(BaseFile& file) {
    file.Id = u"item-1";
    file.FileId = u"srv-1";
    file.Name = u"pic.png";
    file.Addr = u"eimfs://file_id=srv-1";
    file.Digest = u"ab12";
    file.Size = 5LL << 30;
    file.IsExistOnServer = false;
    file.HasResult = true;
    file.IsSuccess = true;
    file.IsOnline = true;
    file.Direct = BaseFile::kUpload;
    file.FailReason = 2;
    file.PathBase = BaseFile::kImageTemp;
    file.PathRelate = u"small.png";
}

void ExpectSameBase(const BaseFile& a, const BaseFile& b) {
    EXPECT_EQ(a.Id, b.Id);
    EXPECT_EQ(a.FileId, b.FileId);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Addr, b.Addr);
    EXPECT_EQ(a.Digest, b.Digest);
    EXPECT_EQ(a.Size, b.Size);
    EXPECT_EQ(a.CreateTime, b.CreateTime);
    EXPECT_EQ(a.IsExistOnServer, b.IsExistOnServer);
    EXPECT_EQ(a.HasResult, b.HasResult);
    EXPECT_EQ(a.IsSuccess, b.IsSuccess);
    EXPECT_EQ(a.IsOnline, b.IsOnline);
    EXPECT_EQ(a.Direct, b.Direct);
    EXPECT_EQ(a.FailReason, b.FailReason);
    EXPECT_EQ(a.PathBase, b.PathBase);
    EXPECT_EQ(a.PathRelate, b.PathRelate);
}

TEST(ChatFileModelTest, NewFilesHaveTheirDefaults) {
    const BaseFile file;
    EXPECT_TRUE(file.IsExistOnServer);
    EXPECT_TRUE(file.ExistsOnServer());
    EXPECT_FALSE(file.HasResult);
    EXPECT_EQ(file.Direct, 0);
    EXPECT_EQ(file.PathBase, 0);
    EXPECT_EQ(file.Transfer, nullptr);

    const ChatFileTransfer transfer;
    EXPECT_EQ(transfer.Id.GetLength(), 36);  // a GUID
    EXPECT_NE(transfer.Id, ChatFileTransfer().Id);
    EXPECT_EQ(transfer.Step, 1);
    EXPECT_EQ(transfer.File, nullptr);
}

TEST(ChatFileModelTest, OnlyTheBareBaseFileIsNoChatMessageFile) {
    const struct {
        std::unique_ptr<BaseFile> file;
        int type;
        bool chat;
    } cases[] = {
        {std::make_unique<BaseFile>(), 0, false},      {std::make_unique<ChatImageFile>(), 1, true},
        {std::make_unique<VoiceFile>(), 3, true},      {std::make_unique<NormalFile>(), 4, true},
        {std::make_unique<FolderFile>(), 5, true},     {std::make_unique<NewsFile>(), 6, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.file->GetType(), c.type);
        EXPECT_EQ(c.file->IsChatMsgFile(), c.chat) << c.type;
        // Every class clones into its own class.
        std::unique_ptr<BaseFile> clone = c.file->Clone();
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->GetType(), c.type);
    }
}

TEST(ChatFileModelTest, PathBaseNamesTheUsersFolder) {
    CurrentUserInfo user;
    user.imageTempFolder = u"/u/temp/Imgtemp/";
    user.voiceTempFolder = u"/u/temp/Voicetemp/";
    user.fileRecvFolder = u"/u/FileRecv/";
    user.headLogoFolder = u"/u/temp/HeadLogo/";
    const struct {
        int base;
        const char16_t* path;
    } cases[] = {
        {0, u"a/b.txt"},
        {1, u"/u/temp/Imgtemp/a/b.txt"},
        {2, u"/u/temp/Voicetemp/a/b.txt"},
        {3, u"/u/FileRecv/a/b.txt"},
        {4, u"/u/temp/HeadLogo/a/b.txt"},
        {5, u"a/b.txt"},
        {7, u"a/b.txt"},
        {-1, u"a/b.txt"},
    };
    NormalFile file;
    file.PathRelate = u"a/b.txt";
    for (const auto& c : cases) {
        file.PathBase = c.base;
        EXPECT_EQ(file.GetFullPath(user), c.path) << c.base;
    }

    SignedInUser signedIn;
    GetUserFolders().fileRecvFolder = u"/me/FileRecv/";
    file.PathBase = BaseFile::kFileRecv;
    EXPECT_EQ(file.GetFullPath(), u"/me/FileRecv/a/b.txt");
}

TEST(ChatFileModelTest, CloneCopiesMessageRouteAndBaseFields) {
    NormalFile file;
    FillBase(file);
    file.MsgId = u"msg-1";
    file.Route = std::make_unique<UserRoute>(2, u"kx", FullJid(u"b@kx.test", u"m"));

    std::unique_ptr<BaseFile> clone = file.Clone();
    auto& copy = static_cast<NormalFile&>(*clone);
    ExpectSameBase(copy, file);
    EXPECT_EQ(copy.MsgId, u"msg-1");
    ASSERT_TRUE(copy.Route);
    EXPECT_NE(copy.Route.get(), file.Route.get());
    EXPECT_EQ(copy.Route->GetSession().GetId(), u"b@kx.test");
    EXPECT_EQ(copy.Route->GetDirection(), 2);

    VoiceFile voice;
    voice.VoiceLength = 12;
    voice.IsPlayed = true;
    std::unique_ptr<BaseFile> voiceClone = voice.Clone();
    EXPECT_EQ(static_cast<VoiceFile&>(*voiceClone).VoiceLength, 12);
    EXPECT_TRUE(static_cast<VoiceFile&>(*voiceClone).IsPlayed);
    EXPECT_EQ(static_cast<VoiceFile&>(*voiceClone).Route, nullptr);
}

TEST(ChatFileModelTest, CopiedFileGetsItsOwnTransferWithoutOnlineAndCompletion) {
    int deleted = 0;
    DoneRecorder recorder;
    auto file = std::make_unique<FolderFile>();
    ChatFileTransfer& transfer = ChatFileTransfer::StartFor(*file);
    EXPECT_EQ(file->Transfer.get(), &transfer);
    EXPECT_EQ(transfer.File, file.get());
    transfer.Direction = ChatFileTransfer::kUpload;
    transfer.Url = u"http://h/up?id=1";
    transfer.Path = u"/tmp/dir.tar";
    transfer.TransferedSize = 3LL << 31;
    transfer.Progress = 40;
    transfer.Step = 5;
    transfer.IsPaused = true;
    transfer.IsOnline = true;
    transfer.Reserved = true;
    transfer.OfflineRequested = true;
    transfer.OnlineRequested = true;
    transfer.Done = ChatFileTransfer::DoneCallback(&recorder, &DoneRecorder::OnDone);
    transfer.Context = new CountedContext(&deleted);

    std::unique_ptr<BaseFile> clone = file->Clone();
    ASSERT_TRUE(clone->Transfer);
    const ChatFileTransfer& copy = *clone->Transfer;
    EXPECT_NE(&copy, &transfer);
    EXPECT_EQ(copy.File, clone.get());
    EXPECT_EQ(copy.Id, transfer.Id);
    EXPECT_EQ(copy.Direction, ChatFileTransfer::kUpload);
    EXPECT_EQ(copy.Url, u"http://h/up?id=1");
    EXPECT_EQ(copy.Path, u"/tmp/dir.tar");
    EXPECT_EQ(copy.TransferedSize, 3LL << 31);
    EXPECT_EQ(copy.Progress, 40);
    EXPECT_EQ(copy.Step, 5);
    EXPECT_TRUE(copy.IsPaused);
    EXPECT_TRUE(copy.Reserved);
    EXPECT_TRUE(copy.OfflineRequested);
    EXPECT_TRUE(copy.OnlineRequested);
    EXPECT_FALSE(copy.IsOnline);
    EXPECT_TRUE(copy.Done.empty());
    EXPECT_EQ(copy.Context, nullptr);

    // Deleting the copied-from record (and its unfinished context) leaves the copy's record intact.
    file.reset();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(recorder.calls, 0);
    EXPECT_EQ(clone->Transfer->Path, u"/tmp/dir.tar");

    // A file without transfer gives the target none, dropping the one it had.
    NormalFile plain;
    plain.CopyTo(*clone);
    EXPECT_EQ(clone->Transfer, nullptr);
}

TEST(ChatFileModelTest, FinishCallsDoneOnceThenDeletesTheContext) {
    int deleted = 0;
    DoneRecorder recorder;
    NormalFile file;
    ChatFileTransfer& transfer = ChatFileTransfer::StartFor(file);
    transfer.Done = ChatFileTransfer::DoneCallback(&recorder, &DoneRecorder::OnDone);
    transfer.Context = new CountedContext(&deleted);
    transfer.Finish(-1);
    transfer.Finish(0);
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.code, -1);
    EXPECT_EQ(recorder.transfer, &transfer);
    EXPECT_EQ(deleted, 1);

    // A new transfer replaces the old one.
    ChatFileTransfer& second = ChatFileTransfer::StartFor(file);
    EXPECT_EQ(file.Transfer.get(), &second);
}

TEST(ChatImageFileTest, MainAndPartnerArePairedAndOnlyTheMainClones) {
    auto main = std::make_unique<ChatImageFile>();
    EXPECT_TRUE(main->IsMain());
    EXPECT_EQ(main->Partner(), nullptr);
    FillBase(*main);
    main->MsgId = u"msg-2";
    main->Route = std::make_unique<GroupRoute>(FullJid(u"u1@kx.test", u"kx"), u"r@xqconference.kx.test");
    main->IsHighQuality = true;
    main->Width = 640;
    main->Height = 480;

    ChatImageFile* partner = main->AddPartner();
    ASSERT_TRUE(partner);
    EXPECT_FALSE(partner->IsMain());
    EXPECT_EQ(partner->Partner(), main.get());
    EXPECT_EQ(main->Partner(), partner);
    ExpectSameBase(*partner, *main);
    EXPECT_EQ(partner->MsgId, u"msg-2");
    ASSERT_TRUE(partner->Route);
    EXPECT_NE(partner->Route.get(), main->Route.get());
    EXPECT_TRUE(partner->IsHighQuality);
    EXPECT_EQ(partner->Width, 640);
    EXPECT_EQ(partner->Height, 480);
    EXPECT_EQ(partner->AddPartner(), nullptr);

    // The large picture has its own path and result.
    partner->PathRelate = u"large.png";
    partner->IsSuccess = false;
    EXPECT_EQ(partner->Clone(), nullptr);

    std::unique_ptr<BaseFile> clone = main->Clone();
    auto& cloneMain = static_cast<ChatImageFile&>(*clone);
    EXPECT_TRUE(cloneMain.IsMain());
    ExpectSameBase(cloneMain, *main);
    EXPECT_EQ(cloneMain.Width, 640);
    EXPECT_EQ(cloneMain.MsgId, u"msg-2");
    ChatImageFile* clonePartner = cloneMain.Partner();
    ASSERT_TRUE(clonePartner);
    EXPECT_NE(clonePartner, partner);
    EXPECT_EQ(clonePartner->Partner(), &cloneMain);
    EXPECT_EQ(clonePartner->PathRelate, u"large.png");
    EXPECT_FALSE(clonePartner->IsSuccess);
    EXPECT_EQ(clonePartner->MsgId, u"msg-2");

    // Destroying the cloned-from pair leaves the clone's pair whole.
    main.reset();
    EXPECT_EQ(cloneMain.Partner(), clonePartner);
    EXPECT_EQ(clonePartner->PathRelate, u"large.png");
}

TEST(ChatImageFileTest, PartnerDeletedAloneUnlinksAndANewPartnerReplacesTheOld) {
    ChatImageFile main;
    delete main.AddPartner();
    EXPECT_EQ(main.Partner(), nullptr);
    ChatImageFile* first = main.AddPartner();
    ChatImageFile* second = main.AddPartner();
    EXPECT_EQ(main.Partner(), second);
    EXPECT_EQ(second->Partner(), &main);
    (void)first;  // deleted by the second AddPartner
}

}  // namespace
