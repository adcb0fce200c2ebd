// The older file stack end to end against the test company server: alice signs in through the session
// controller and the real bridge; the protocol module lists, searches, acknowledges and applies for
// offline and chat-room shared files at the server's components, and the token service and the engine
// fetch an offline file from the file service and send one up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Module/FileTransfer/FileTokenService.h"
#include "Module/FileTransfer/FileTransfer.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "base/TimeHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Completions.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

// Upper bound for every wait on the run loop in these tests. A wait ends as soon as its condition
// holds, so the value costs time only when something fails.
constexpr DWORD kTransferWaitMs = 20000;
constexpr const char* kRoom = "room0001@xqconference.localhost";

// Reduces a listing to its ids in the order received, so comparing the result with a vector checks
// the order as well as the content.
std::vector<std::string> Ids(const OfflineFileListResult& r) {
    std::vector<std::string> ids;
    for (const auto& f : r.Files) ids.push_back(U(f.Id));
    return ids;
}
// Room entries carry their room too, joined by an @. The room address contains an @ of its own, so
// the expected strings are built from kRoom in the same way.
std::vector<std::string> Ids(const RoomSharedListResult& r) {
    std::vector<std::string> ids;
    for (const auto& e : r.Entries) ids.push_back(U(e.Id) + "@" + U(e.ChatRoomJid));
    return ids;
}

// Fixture that starts the server, registers and loads the modules and then signs alice in, so each
// test begins with a live session. road is declared after env because it refers to it, which also
// makes env the last of the two to be destroyed.
class Proto_FileTransferIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        // Borrowed from road, which keeps ownership, and usable only once Start has succeeded.
        server = road.server.get();
        RegisterModuleOf<FTRAN::IFileTokenService, FileTokenService>();
        RegisterModuleOf<IFileTransfer, FileTransfer>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        proto = GetModule<IProto_FileTransfer>();
        // Connected before Login is called, so the sign-in cannot complete unseen. OnLogin only
        // counts, and the wait below turns the count into the end of SetUp.
        session->LoginSignal.Connect(this, &Proto_FileTransferIntegrationTest::OnLogin);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
        session->Login(u"alice", u"alice-secret");
        ASSERT_TRUE(win32::RunLoopUntil([&] { return logins > 0; }, kTransferWaitMs));
    }
    void TearDown() override {
        // Lets the controller's queue run dry while the fixture's server and environment still
        // exist. The instance is tested for null because TearDown also runs after a SetUp that
        // stopped early, when the controller may not have been created.
        if (auto* controller = ModuleSingleton<CCtrl_UserSession>::s_instance)
            win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kTransferWaitMs);
    }
    void OnLogin() { ++logins; }

    // Runs a request and waits for its one answer.
    template <class Reply, class Call>
    Reply Ask(Call&& call) {
        // The wait ends on the deletion of the context, not on the reply. A request that drops its
        // context without answering therefore ends the wait too, and is then reported by the size
        // check instead of running into the time limit.
        Completions<Reply> got;
        call(got.Fn(), got.New());
        EXPECT_TRUE(win32::RunLoopUntil([&] { return got.deleted == 1; }, kTransferWaitMs));
        EXPECT_EQ(got.replies.size(), 1u);
        return got.replies.empty() ? Reply() : got.Last();
    }

    AppEnvironment env;
    TestServerSession road{env};
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    IProto_FileTransfer* proto = nullptr;
    int logins = 0;
};

TEST_F(Proto_FileTransferIntegrationTest, OfflineFilesAreListedSearchedAndAcknowledged) {
    using Fn = IProto_FileTransfer::ReplyFn;
    auto unprocessed = Ask<OfflineFileListResult>([&](Fn f, AsyContext* c) { proto->GetUnProcessedOfflineFiles(f, c); });
    EXPECT_EQ(unprocessed.Code, 0);
    ASSERT_EQ(Ids(unprocessed), std::vector<std::string>{"kx-offline-a1"});
    EXPECT_EQ(unprocessed.Files[0].Name, u"report.pdf");
    EXPECT_EQ(unprocessed.Files[0].Size, 2048);
    EXPECT_EQ(unprocessed.Files[0].Status, kOfflineActive);

    // The epoch is passed as both start and end. As an end it means open, so no end time is
    // written and the listing is not limited to an empty span.
    const Poco::LocalDateTime epoch = TimeHelper::ToTime(0);
    // The status argument is a filter: kOfflineReceived leaves only a2, while 0 in the next
    // request means no filter and gives all three files. With false for the ascending flag they
    // arrive as a3, a2, a1.
    auto received = Ask<OfflineFileListResult>(
        [&](Fn f, AsyContext* c) { proto->GetOfflineFiles(u"", epoch, epoch, false, 0, 10, kOfflineReceived, f, c); });
    EXPECT_EQ(Ids(received), std::vector<std::string>{"kx-offline-a2"});
    auto all = Ask<OfflineFileListResult>(
        [&](Fn f, AsyContext* c) { proto->GetOfflineFiles(u"", epoch, epoch, false, 0, 10, 0, f, c); });
    EXPECT_EQ(Ids(all), (std::vector<std::string>{"kx-offline-a3", "kx-offline-a2", "kx-offline-a1"}));
    auto withBob = Ask<CountResult>(
        [&](Fn f, AsyContext* c) { proto->GetOfflineFilesCount(u"bob@localhost", 0, 2000000000, f, c); });
    EXPECT_EQ(withBob.Count, 2);

    // the search reads its own answer
    auto found = Ask<OfflineFileListResult>([&](Fn f, AsyContext* c) { proto->SearchFile(u"BUDGET", {}, f, c); });
    EXPECT_EQ(found.Code, 0);
    EXPECT_EQ(Ids(found), std::vector<std::string>{"kx-offline-a2"});
    auto none = Ask<OfflineFileListResult>([&](Fn f, AsyContext* c) { proto->SearchFile(u"budget", {u"kx-offline-a2"}, f, c); });
    EXPECT_EQ(none.Code, 0);
    EXPECT_TRUE(none.Files.empty());

    // The acknowledgement changes the server's state, which is why the listing of unprocessed
    // files is repeated after it: a1 was there at the start and must now be gone.
    EXPECT_EQ((Ask<ProtoCodeResult>([&](Fn f, AsyContext* c) { proto->ReceivedOfflineFile(u"kx-offline-a1", f, c); })).Code, 0);
    unprocessed = Ask<OfflineFileListResult>([&](Fn f, AsyContext* c) { proto->GetUnProcessedOfflineFiles(f, c); });
    EXPECT_TRUE(unprocessed.Files.empty());

    // A file that has already been acknowledged can still be forwarded. The server makes up the
    // new id, so it is only checked for being present.
    auto forwarded = Ask<StrTriple>(
        [&](Fn f, AsyContext* c) { proto->TranspondOfflineFile(u"kx-offline-a1", u"carol@localhost", f, c); });
    EXPECT_EQ(forwarded.Code, 0);
    EXPECT_EQ(forwarded.SrcId, u"kx-offline-a1");
    EXPECT_FALSE(forwarded.NewId.IsEmpty());
}

TEST_F(Proto_FileTransferIntegrationTest, ChatRoomSharedFilesAreListedCountedAndApplied) {
    using Fn = IProto_FileTransfer::ReplyFn;
    auto room = Ask<RoomSharedListResult>([&](Fn f, AsyContext* c) { proto->GetChatRoomShared(W(kRoom), 0, 20, f, c); });
    EXPECT_EQ(room.Code, 0);
    EXPECT_EQ(Ids(room), (std::vector<std::string>{std::string("kx-share-r1@") + kRoom, std::string("kx-share-r2@") + kRoom}));
    auto downloaded = Ask<DownloadedSharedResult>([&](Fn f, AsyContext* c) { proto->DownloadedChatRoomShared(u"kx-share-r1", f, c); });
    EXPECT_EQ(downloaded.Code, 0);
    EXPECT_EQ(downloaded.DownloadCount, 3);

    // IsExist 0 means the content has to be sent, so Url is the upload address for the id the
    // server has just assigned. The application alone creates the entry: no content is sent in
    // this test, yet the count rises from the two files listed above to 3.
    auto applied = Ask<UploadAddressResult>(
        [&](Fn f, AsyContext* c) { proto->ApplySendChatRoomShared(u"new.txt", 5, W(kRoom), u"dg", f, c); });
    EXPECT_EQ(applied.Code, 0);
    EXPECT_EQ(applied.IsExist, 0);
    EXPECT_EQ(U(applied.Url), server->Files().UploadUrl(U(applied.FileId)));
    auto count = Ask<CountResult>([&](Fn f, AsyContext* c) { proto->GetChatRoomSharedCount(W(kRoom), f, c); });
    EXPECT_EQ(count.Count, 3);
    const Poco::LocalDateTime epoch = TimeHelper::ToTime(0);
    // Epoch plus kOpenEndMicros is the value that stands for no upper limit. Together with the
    // epoch as start it asks for the files of the whole time.
    Poco::LocalDateTime openEnd = epoch;
    openEnd += Poco::Timespan(IProto_FileTransfer::kOpenEndMicros);
    auto own = Ask<RoomSharedListResult>(
        [&](Fn f, AsyContext* c) { proto->GetOwnChatRoomShared(epoch, openEnd, true, 0, 20, f, c); });
    // In ascending order r2 comes before the file applied for a moment ago, and r1 is absent
    // because the request covers only the account's own files.
    EXPECT_EQ(Ids(own), (std::vector<std::string>{std::string("kx-share-r2@") + kRoom, U(applied.FileId) + "@" + kRoom}));
}

TEST_F(Proto_FileTransferIntegrationTest, AnOfflineFileGoesUpAndComesDownWithTheToken) {
    using Fn = IProto_FileTransfer::ReplyFn;
    auto applied = Ask<UploadAddressResult>(
        [&](Fn f, AsyContext* c) { proto->ApplySendOfflineFile(u"a.bin", u"bob@localhost", 70000, u"dg", f, c); });
    ASSERT_EQ(applied.Code, 0);
    // The length has to agree with the 70000 given in the application above.
    const std::string content(70000, 'k');
    const std::string local = env.dir / "a.bin";
    TempDir::Write(local, content);
    IFileTransfer* engine = GetModule<IFileTransfer>();
    // Receives the end of both transfers, so the upload's result is at index 0 and the download's
    // at index 1. It is a local object whose address the callbacks hold, which is why each
    // transfer is waited for before the test goes on.
    struct Done {
        std::vector<int> results;
        void On(AsyContext*, void* d) { results.push_back(static_cast<FileTransferDone*>(d)->result); }
    } done;
    // A true return only says that the transfer was started. Its outcome arrives through the
    // callback while the run loop turns, and 0 there is success.
    ASSERT_TRUE(engine->Upload(applied.FileId, W(local), applied.Url, 0, IFileTransfer::Callback(&done, &Done::On), nullptr));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return done.results.size() == 1; }, kTransferWaitMs));
    EXPECT_EQ(done.results[0], 0);

    // the receiver's side: one token request for two callers, the download through its ".tmp"
    struct Tokens {
        std::vector<FileTokenResult> got;
        void On(AsyContext*, const FileTokenResult* r) { got.push_back(*r); }
    } tokens;
    FTRAN::IFileTokenService* service = GetModule<FTRAN::IFileTokenService>();
    // Both calls are made before the loop runs again, so the second finds the first one's request
    // still under way and shares its answer. The count of applyDownloadToken operations at the
    // server proves that only one was sent.
    for (int i = 0; i < 2; ++i) service->GetToken(FTRAN::IFileTokenService::Callback(&tokens, &Tokens::On), nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return tokens.got.size() == 2; }, kTransferWaitMs));
    // The second caller's copy is used for the download, which shows that the caller who merely
    // joined got a working token as well.
    const FileTokenResult token = tokens.got[1];
    ASSERT_EQ(token.code, 0);
    EXPECT_EQ(U(token.token), server->Files().Token());
    const auto received = server->Components().Received();
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const auto& r) { return r.op == "applyDownloadToken"; }), 1);
    const std::string target = env.dir / "down.bin";
    ASSERT_TRUE(engine->Download(W(target), W(server->Files().DownloadUrl(U(applied.FileId), U(token.token))),
                                 IFileTransfer::Callback(&done, &Done::On), nullptr));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return done.results.size() == 2; }, kTransferWaitMs));
    EXPECT_EQ(done.results[1], 0);
    // Comparing the bytes covers the whole way up and down, including a length that does not fall
    // on a round binary block size.
    EXPECT_EQ(TempDir::Read(target), content);
}

}  // namespace
