/*
 * Checks the plain records that the transfer handlers work with: the limits and how server
 * properties change them, the numbers that tell the file types apart, what a copy of a file record
 * carries over, and the values a new task starts with. No module, network or file is involved.
 * Each test builds its own objects, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Module/FileTransfer/FileTransferLimits.h"
#include "Module/FileTransfer/ServerFile.h"
#include "Module/FileTransfer/TransferTask.h"
#include "tests/support/Text.h"

namespace {

TEST(FileTransferLimitsTest, DefaultsAreTheServersUsualLimits) {
    const FileTransferLimits limits;
    EXPECT_EQ(limits.TempMaxUploadSize, 50 * 1024 * 1024);
    EXPECT_EQ(limits.ImageMaxUploadSize, 50 * 1024 * 1024);
    EXPECT_EQ(limits.OfflineMaxUploadSize, 1536LL * 1024 * 1024);
    EXPECT_EQ(limits.ChatRoomSharedMaxUploadSize, 1536LL * 1024 * 1024);
    EXPECT_EQ(limits.MaxTransmittingConnections, 10);
    EXPECT_EQ(limits.FastSendFileSize, 20 * 1024 * 1024);
    EXPECT_EQ(limits.SendAbortFileNumber, 500);
    EXPECT_TRUE(limits.LogBakboxUploadUrl.IsEmpty());
    EXPECT_TRUE(limits.LogErrorUploadUrl.IsEmpty());
    EXPECT_TRUE(limits.UserIdentify.IsEmpty());
}

TEST(FileTransferLimitsTest, PropertiesSetTheirFieldAndBadNumbersChangeNothing) {
    FileTransferLimits limits;
    EXPECT_TRUE(limits.Apply(u"plugin.viz.virtualFS.offline.maxUploadFileSize", u"5368709120"));
    EXPECT_EQ(limits.OfflineMaxUploadSize, 5368709120LL);  // 5 GiB: sizes are 64-bit
    // Blanks around a number are accepted.
    EXPECT_TRUE(limits.Apply(u"plugin.viz.virtualFS.temp.maxUploadFileSize", u" 1024 "));
    EXPECT_EQ(limits.TempMaxUploadSize, 1024);
    EXPECT_TRUE(limits.Apply(u"plugin.viz.virtualFS.maxTransmittingConnections", u"3"));
    EXPECT_EQ(limits.MaxTransmittingConnections, 3);
    EXPECT_TRUE(limits.Apply(u"client.log.error.upload.url", u"https://logs/up?x=1"));
    EXPECT_EQ(limits.LogErrorUploadUrl, u"https://logs/up?x=1");

    // Apply has to return false and leave the field as it was for each of these.
    // 99999999999999999999 is beyond 64 bits, and 4294967296 is 2 to the power of 32, which would
    // turn into 0 if it were cut to 32 bits. Trailing letters, empty text, hexadecimal and unknown
    // names are refused as well.
    const struct {
        const char16_t *name, *value;
    } rejected[] = {
        {u"plugin.viz.virtualFS.image.maxUploadFileSize", u"12MB"},
        {u"plugin.viz.virtualFS.image.maxUploadFileSize", u""},
        {u"plugin.viz.virtualFS.image.maxUploadFileSize", u"99999999999999999999"},
        {u"client.viz.virtualFS.pc.sendAbortFileNumber", u"4294967296"},  // beyond 32 bits
        {u"client.viz.virtualFS.pc.sendAbortFileNumber", u"0x10"},
        {u"plugin.viz.virtualFS.unknown", u"1"},
    };
    for (const auto& c : rejected) {
        SCOPED_TRACE(U(c.name) + "=" + U(c.value));
        EXPECT_FALSE(limits.Apply(c.name, c.value));
    }
    // The two fields aimed at by the bad values still hold their defaults.
    EXPECT_EQ(limits.ImageMaxUploadSize, 50 * 1024 * 1024);
    EXPECT_EQ(limits.SendAbortFileNumber, 500);
}

TEST(ServerFileTest, TypesOfTheFamily) {
    // Held through pointers to the base type, so the numbers must come from each type's own
    // override.
    std::unique_ptr<ServerFile> files[] = {std::make_unique<ServerFile>(), std::make_unique<SessionFile>(),
                                           std::make_unique<OnlineFile>(), std::make_unique<OnlineFolderFile>()};
    const int types[] = {0, 5, 3, 6};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(files[i]->GetType(), types[i]);
        EXPECT_EQ(files[i]->GetFlag(), 1);
    }
}

TEST(ServerFileTest, CopyToLeavesTheTargetsNoteAndIgnoresNull) {
    SessionFile source;
    source.FileId = u"f1";
    source.Name = u"a.txt";
    source.Note = u"source note";
    source.Url = u"http://h/f1";
    source.Extra = u"extra";
    source.Flag = 7;
    // 6442450944 bytes; cut to 32 bits it would arrive as 2147483648, so the check below notices a
    // narrowing copy.
    source.Size = 3LL << 31;
    source.Session.From = FullJid(u"a@kx.test", u"kx");

    ServerFile target;
    target.Note = u"target note";
    source.CopyTo(&target);
    EXPECT_EQ(target.FileId, u"f1");
    EXPECT_EQ(target.Name, u"a.txt");
    EXPECT_EQ(target.Url, u"http://h/f1");
    EXPECT_EQ(target.Extra, u"extra");
    EXPECT_EQ(target.GetFlag(), 7);
    EXPECT_EQ(target.Size, 3LL << 31);
    EXPECT_EQ(target.Date, source.Date);
    // The note belongs to the target and must survive, although the source has one too.
    EXPECT_EQ(target.Note, u"target note");
    // Passes if the call simply returns; a null target is allowed.
    source.CopyTo(nullptr);
}

TEST(TransferTaskTest, NewTaskHasFlagOneAndIsDatedNow) {
    // Taken before the task is made. With a second reading afterwards it brackets the creation
    // date, so no exact time is needed.
    const Poco::LocalDateTime before;
    const TransferTask task;
    EXPECT_EQ(task.Flag, 1);
    EXPECT_EQ(task.Tail, 0);
    EXPECT_EQ(task.Direction, 0);
    EXPECT_EQ(task.CompleteSize, 0);
    EXPECT_EQ(task.Size, 0);
    EXPECT_GE(task.CreateDate, before);
    EXPECT_LE(task.CreateDate, Poco::LocalDateTime());

    TransferTask copy = task;
    // Changing the copy's session must not show in the original, so the two share no session data.
    copy.Session.ToAs = FullJid(u"r@xqconference.kx.test", u"");
    EXPECT_EQ(copy.CreateDate, task.CreateDate);
    EXPECT_TRUE(task.Session.ToAs.bare.IsEmpty());
}

}  // namespace
