// The running-transfer table: ids, the merge of a known id, and which tasks reach the store.
#include "Module/FileTransfer/Data_FileTransfer.h"

#include <gtest/gtest.h>

#include "Module/FileTransfer/testing/RecordingTransferCtrl.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// Runs the real table over a recording controller: what the table passes on for storing or
// deleting is read back from ctrl->stored and ctrl->deleted.
class TransferTableTest : public ::testing::Test {
protected:
    TransferTableTest() {
        // Both registrations come before LoadAll, and the pointers are fetched after it. The
        // downcast holds because RecordingTransferCtrl is the class registered for
        // ICtrl_FileTransfer just here.
        RegisterModuleOf<ICtrl_FileTransfer, RecordingTransferCtrl>();
        RegisterModuleOf<IData_FileTransfer, CData_FileTransfer>();
        ModuleRegistry::Instance().LoadAll();
        ctrl = static_cast<RecordingTransferCtrl*>(GetModule<ICtrl_FileTransfer>());
        table = GetModule<IData_FileTransfer>();
    }
    // Sets only the id and the type; every other field keeps the default of TransferTask. An empty
    // id makes Add generate one.
    static TransferTask Task(const char* id, int type) {
        TransferTask t;
        t.Id = W(id);
        t.Type = type;
        return t;
    }

    SignedInUser user;
    RecordingTransferCtrl* ctrl = nullptr;
    IData_FileTransfer* table = nullptr;
};

TEST_F(TransferTableTest, ATaskWithoutIdIsKeptUnderANewGuid) {
    TransferTask* entry = nullptr;
    // Add returns 1 for a new entry and 0 when it merged into an existing one; the entry pointer
    // is set in both cases.
    EXPECT_EQ(table->Add(Task("", 0), entry, false), 1);
    ASSERT_NE(entry, nullptr);
    // The text form of a GUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(entry->Id.GetLength(), 36);
    TransferTask* found = nullptr;
    ASSERT_TRUE(table->Find(entry->Id, found));
    // Comparing pointers shows that Find hands out the table's own entry and not a copy, so a
    // change made through it changes the table.
    EXPECT_EQ(found, entry);
    EXPECT_EQ(table->GetAll().size(), 1u);
}

TEST_F(TransferTableTest, AKnownIdKeepsItsTaskAndTakesOnlyTheOutcomeFields) {
    TransferTask first = Task("a", 6);
    first.Stage = 6;
    first.Name = u"one.txt";
    first.Size = 10;
    first.CompleteSize = 4;
    first.FilePath = u"/old/";
    TransferTask* entry = nullptr;
    ASSERT_EQ(table->Add(first, entry, false), 1);

    TransferTask second = Task("a", 6);
    // Every field set from here on differs from the first task, so each check below tells whether
    // the old or the new value won.
    second.Stage = 1;
    second.Name = u"two.txt";
    second.Size = 99;
    second.State = 4;
    second.Direction = 2;
    second.DownloadCount = 3;
    second.Result = 9;
    second.FilePath = u"/new/";
    ASSERT_EQ(table->Add(second, entry, false), 0);
    EXPECT_EQ(entry->Stage, 6);
    EXPECT_EQ(U(entry->Name), "one.txt");
    EXPECT_EQ(entry->Size, 10);
    EXPECT_EQ(entry->CompleteSize, 4);
    EXPECT_EQ(U(entry->FilePath), "/old/") << "the path is taken only when asked";
    EXPECT_EQ(std::make_tuple(entry->State, entry->Direction, entry->DownloadCount, entry->Result),
              std::make_tuple(4, 2, 3, 9));
    // The third argument decides about the path alone: the same task added with true replaces
    // "/old/" by "/new/".
    ASSERT_EQ(table->Add(second, entry, true), 0);
    EXPECT_EQ(U(entry->FilePath), "/new/");
    EXPECT_EQ(table->GetAll().size(), 1u);
}

TEST_F(TransferTableTest, OnlyOfflineRoomServerAndFolderTasksReachTheStoreOnEveryAdd) {
    TransferTask* entry = nullptr;
    // Each type is added twice. The second Add merges into the known id and still has to reach the
    // store, so the 16 calls leave 8 records, two for each odd type.
    for (int type = 0; type <= 7; ++type) {
        std::string id = "t" + std::to_string(type);
        table->Add(Task(id.c_str(), type), entry, false);
        table->Add(Task(id.c_str(), type), entry, false);
    }
    std::vector<std::string> ids;
    for (const TransferTask& t : ctrl->stored) ids.push_back(U(t.Id));
    EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t1", "t3", "t3", "t5", "t5", "t7", "t7"}));

    // A task without id is stored under the id it got, never under an empty one.
    table->Add(Task("", 1), entry, false);
    EXPECT_EQ(ctrl->stored.back().Id, entry->Id);
}

TEST_F(TransferTableTest, RemoveDeletesTheStoredRowEraseKeepsIt) {
    TransferTask* entry = nullptr;
    table->Add(Task("r", 1), entry, false);
    table->Add(Task("e", 1), entry, false);
    // Both calls drop the entry from the table, but only Remove passes its id on to the
    // controller, so "e" must be missing from the deleted list.
    table->Remove(u"r");
    table->Erase(u"e");
    EXPECT_TRUE(table->GetAll().empty());
    EXPECT_EQ(ctrl->deleted, (std::vector<CString>{u"r"}));
}

TEST_F(TransferTableTest, FindByXmppIdTakesTheFirstInIdOrderAndNeverMatchesEmpty) {
    TransferTask* entry = nullptr;
    // b goes in before a with the same XmppId, so finding "a" proves the order of ids and not of
    // insertion. c has an empty XmppId, which gives the empty lookup below a candidate it must
    // refuse.
    TransferTask b = Task("b", 0), a = Task("a", 0), c = Task("c", 0);
    b.XmppId = u"x";
    a.XmppId = u"x";
    table->Add(b, entry, false);
    table->Add(a, entry, false);
    table->Add(c, entry, false);  // empty XmppId
    ASSERT_TRUE(table->FindByXmppId(u"x", entry));
    EXPECT_EQ(U(entry->Id), "a");
    EXPECT_FALSE(table->FindByXmppId(u"", entry));
    EXPECT_FALSE(table->FindByXmppId(u"y", entry));
}

TEST_F(TransferTableTest, NewTasksCarryTheAccountAndTheirPeer) {
    TempDir dir;
    // Five bytes, the Size expected of both tasks made from this path; the upload call gets no
    // size and measures the file.
    TempDir::Write(dir / "report.pdf", "12345");
    const CString path = W(dir / "report.pdf");

    TransferTask* entry = nullptr;
    table->CreateUploadTaskFromPath(entry, path, u"bob@kx.test", IData_FileTransfer::kOfflineToUser);
    EXPECT_EQ(U(entry->Name), "report.pdf");
    // The path is split: the directory keeps its trailing slash and the file name goes to Name.
    EXPECT_EQ(U(entry->FilePath), dir.path() + "/");
    EXPECT_EQ(entry->Size, 5);
    EXPECT_EQ(U(entry->Sender), "me@kx.test");
    EXPECT_EQ(U(entry->Receiver), "bob@kx.test");
    EXPECT_EQ(entry->Type, 1);
    EXPECT_EQ(entry->Direction, TransferTask::kUpload);
    EXPECT_EQ(ctrl->stored.size(), 1u);

    // For a room share the peer goes to GroupId and the key to Extra. There is no local file, so
    // name and size are passed in and FilePath stays empty.
    table->CreateUploadTask(entry, u"key", u"room@xqconference.kx.test", IData_FileTransfer::kRoomShared,
                            u"n.txt", 7, u"");
    EXPECT_EQ(std::make_tuple(U(entry->GroupId), U(entry->Extra), entry->Type, U(entry->FilePath)),
              std::make_tuple(std::string("room@xqconference.kx.test"), std::string("key"), 3, std::string()));

    table->CreateTaskFromPath(entry, path, u"text", 4, u"data");
    EXPECT_EQ(entry->Id.GetLength(), 36);
    EXPECT_EQ(std::make_tuple(U(entry->Note2), U(entry->UserData), entry->Type, entry->Size),
              std::make_tuple(std::string("text"), std::string("data"), 4, std::int64_t(5)));

    // For a download the account is the receiver, where for an upload it was the sender.
    table->CreateDownloadTask(entry, path, u"https://files/x", u"");
    EXPECT_EQ(std::make_tuple(U(entry->Receiver), entry->Direction, entry->Type, U(entry->Url)),
              std::make_tuple(std::string("me@kx.test"), TransferTask::kDownload, 0, std::string("https://files/x")));
}

TEST_F(TransferTableTest, ServerListItemsFillTasks) {
    OfflineFileEntry offline;
    offline.Id = u"f1";
    offline.Name = u"a.txt";
    offline.Sender = u"bob@kx.test/kx";
    offline.Receiver = u"me@kx.test";
    offline.Size = 3;
    offline.Status = kOfflineActive;
    TransferTask task;
    // The list item's id serves as both Id and XmppId, and the part of the sender after the slash
    // becomes the session's resource.
    table->FillOfflineFileTask(task, offline);
    EXPECT_EQ(std::make_tuple(U(task.Id), U(task.XmppId), task.Type, task.Direction, task.State),
              std::make_tuple(std::string("f1"), std::string("f1"), 1, TransferTask::kDownload, 1));
    EXPECT_EQ(U(task.Session.From.resource), "kx");
    offline.Sender = u"me@kx.test/phone";
    offline.Receiver = u"bob@kx.test";
    table->FillOfflineFileTask(task, offline);
    EXPECT_EQ(task.Direction, TransferTask::kUpload) << "sent from the account's other client";

    RoomSharedEntry shared;
    // A room entry names no receiver, so the account is filled in. IsProcessed alone moves State
    // from 1 to 16.
    shared.Id = u"s1";
    shared.Uploader = u"bob@kx.test";
    shared.ChatRoomJid = u"room@xqconference.kx.test";
    shared.DownloadCount = 2;
    shared.IsProcessed = false;
    table->FillRoomFileTask(task, shared);
    EXPECT_EQ(std::make_tuple(U(task.GroupId), U(task.Receiver), task.Type, task.State, task.DownloadCount),
              std::make_tuple(std::string("room@xqconference.kx.test"), std::string("me@kx.test"), 3, 1, 2));
    shared.IsProcessed = true;
    table->FillRoomFileTask(task, shared);
    EXPECT_EQ(task.State, 16);
}

}  // namespace
