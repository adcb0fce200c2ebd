// The chat-file transfer controller over the real older protocol module on the recording XMPP client,
// the recording engine and local server, the scripted common file service, a token service that hands
// out a new token after each clearing, an in-memory chat-file store and the manual dispatcher: refused
// types, the upload step machine, downloads with the token, pause, resume, cancel, reset, the embedded
// files of received messages, and received names and folders kept inside the target folder.
#include "Module/Service/Ctrl_/Ctrl_FileTransfer2.h"

#include <gtest/gtest.h>

#include <map>

#include "Module/FileTransfer/ChatImageFile.h"
#include "Module/FileTransfer/ChatMsgFile.h"
#include "Module/FileTransfer/IFileTokenService.h"
#include "Module/FileTransfer/testing/RecordingFileTransfer.h"
#include "Module/FileTransfer/testing/RecordingHttpServer.h"
#include "Module/FileTransfer/testing/ScriptedCmnFileService.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "Module/testing/RecordingVizClient.h"
#include "archive/ArchiveHelper.h"
#include "common/Utility/VizHelper.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/Format.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

using FTRAN::BaseFile;
using FTRAN::ChatFileTransfer;

// Deriving from ModuleImpl as well lets the scripted service be registered like a real module and
// then reached through its ModuleSingleton.
class CmnModule : public ScriptedCmnFileService, public ModuleImpl<CmnModule> {};

// Hands out "tok1", "tok2", ...: a new one after every clearing.
class SteppingTokens : public FTRAN::IFileTokenService, public ModuleImpl<SteppingTokens> {
public:
    // Counts the clearings and also numbers the tokens: GetToken gives "tok" plus cleared + 1, so
    // "tok1" before any clearing and "tok2" after one. Asking twice without a clearing gives the
    // same token.
    int cleared = 0;
    bool refuse = false;
    // Completes before it returns, so a caller sees the answer within its own call. The result
    // lives on the stack and is valid only during the completion. With refuse set, the completion
    // gets a default-constructed result.
    void GetToken(Callback completion, AsyContext* context) override {
        FileTokenResult r;
        if (!refuse) r = FileTokenResult{0, FormatW(u"tok%d", cleared + 1)};
        CompleteRequest(completion, context, &r);
    }
    void ClearTokens() override { ++cleared; }
};

// The chat-file part of the store, in memory, answering at once.
class MemoryStore : public IStorage_FileTransfer, public ModuleImpl<MemoryStore> {
public:
    // Keyed by the Id of the main file. The map owns clones, so a test can compare what was stored
    // with what the controller holds.
    std::map<CString, std::unique_ptr<BaseFile>> files;
    std::map<CString, CString> transfers;  // transfer id -> file Id
    std::map<CString, IdRelation> relations;
    int fileWrites = 0;

    int InsertFileInfo(const TransferTask&) override { return 1; }
    void UpdateUserData(const CString&, const CString&) override {}
    int LoadFileInfos(std::vector<TransferTask>&) override { return 1; }
    void DeleteFileInfo(const CString&) override {}
    // Hands out a clone, so changes by the caller reach the store only through SetFile. An unknown
    // id gives -1 and leaves file as it was.
    int GetFile(const CString& id, std::unique_ptr<BaseFile>& file) override {
        auto it = files.find(id);
        if (it == files.end()) return -1;
        file = it->second->Clone();
        return 0;
    }
    // The return value is 1 whether or not the file exists; the outcome of the lookup, 0 or -1,
    // travels in the code of the result.
    int GetFileAsync(const CString& id, FileCallback completion, AsyContext* context) override {
        FileResult r;
        r.code = GetFile(id, r.file);
        CompleteRequest(completion, context, &r);
        return 1;
    }
    int SetFile(const BaseFile& file) override {
        // An image that is not the main one is stored as its partner, so both images of a pair
        // share one record under the main Id. Such an image must have a partner, since main is
        // dereferenced below.
        const BaseFile* main = &file;
        if (file.GetType() == BaseFile::kChatImageFile && !static_cast<const FTRAN::ChatImageFile&>(file).IsMain())
            main = static_cast<const FTRAN::ChatImageFile&>(file).Partner();
        files[main->Id] = main->Clone();
        ++fileWrites;
        return 0;
    }
    int SetFileAsync(const BaseFile& file, CodeCallback completion, AsyContext* context) override {
        CodeResult r{SetFile(file)};
        CompleteRequest(completion, context, &r);
        return 1;
    }
    int GetTransfers(std::vector<StoredTransfer>&) override { return 0; }
    int SetTransfer(const ChatFileTransfer& t) override {
        // A transfer without a file is still recorded, with an empty file id, so counting by
        // transfer id finds it.
        transfers[t.Id] = t.File ? t.File->Id : CString();
        return 0;
    }
    int SetTransferAsync(const ChatFileTransfer& t, CodeCallback completion, AsyContext* context) override {
        CodeResult r{SetTransfer(t)};
        CompleteRequest(completion, context, &r);
        return 1;
    }
    // erase returns the number of entries removed, 0 or 1 for a map, so deleting an id that is not
    // there gives -1.
    int DelTransfer(const CString& id) override { return transfers.erase(id) ? 0 : -1; }
    int DelTransferAsync(const CString& id, CodeCallback completion, AsyContext* context) override {
        CodeResult r{DelTransfer(id)};
        CompleteRequest(completion, context, &r);
        return 1;
    }
    int SetIdRelationship(const IdRelation& r) override {
        relations[r.FileId] = r;
        return 0;
    }
    int GetIdRelationship(const CString& fileId, IdRelation& r) override {
        auto it = relations.find(fileId);
        if (it == relations.end()) return -1;
        r = it->second;
        return 0;
    }
    int DelIdRelationship(const CString& fileId) override { return relations.erase(fileId) ? 0 : -1; }
};

class Ctrl_FileTransfer2Test : public ::testing::Test {
protected:
    // The members are built before this body runs, so the signed-in user and the temporary folder
    // already exist. The order inside matters too: every module is registered before LoadAll, and
    // the instance pointers are read after it.
    Ctrl_FileTransfer2Test() {
        RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        RegisterModuleOf<IStorage_FileTransfer, MemoryStore>();
        RegisterModuleOf<IFileTransfer, RecordingFileTransfer>();
        RegisterModuleOf<ICmnFileService, CmnModule>();
        RegisterModuleOf<IHttpServer, RecordingHttpServer>();
        RegisterModuleOf<FTRAN::IFileTokenService, SteppingTokens>();
        RegisterModuleOf<FTRAN::ICtrl_FileTransfer2, Ctrl_FileTransfer2>();
        ModuleRegistry::Instance().LoadAll();
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        store = ModuleSingleton<MemoryStore>::s_instance;
        engine = ModuleSingleton<RecordingFileTransfer>::s_instance;
        cmn = ModuleSingleton<CmnModule>::s_instance;
        server = ModuleSingleton<RecordingHttpServer>::s_instance;
        tokens = ModuleSingleton<SteppingTokens>::s_instance;
        dispatcher = ModuleSingleton<ManualDispatcher>::s_instance;
        ctrl = ModuleSingleton<Ctrl_FileTransfer2>::s_instance;
        // Each announced change appends the file's Id to changed, in order, so a test can look at
        // the latest one.
        ctrl->FileChanged.Connect(this, &Ctrl_FileTransfer2Test::OnChanged);
        // Ten bytes: this is the size the tests expect, and it leaves room for a resume offset of
        // 4 inside the file.
        TempDir::Write(dir / "a.bin", "0123456789");
        std::filesystem::create_directories(dir / "recv");
        GetAccountInfo().fileServiceSafeUrl = u"https://files/eimfs";  // the token's only host
        CurrentUserInfo& folders = GetUserFolders();
        folders.fileRecvFolder = W(dir / "recv") + u"/";
        folders.imageTempFolder = folders.voiceTempFolder = W(dir.path()) + u"/";
    }
    void OnChanged(BaseFile* file) { changed.push_back(U(file->Id)); }

    // Builds a request for "a.bin" with the fixed id "m1", by which the tests look the file up
    // afterwards. An empty digest makes the controller ask the common file service for one; a
    // given digest skips that step. Each call takes a new context from done, whose deletion is
    // counted there.
    FTRAN::SendRequest Request(int type, std::unique_ptr<ChatRoute> route, const CString& digest = CString()) {
        FTRAN::SendRequest r;
        r.Type = type;
        r.Id = u"m1";
        r.MsgId = u"msg-1";
        r.Route = std::move(route);
        r.Path = W(dir / "a.bin");
        r.Digest = digest;
        r.Done = done.TypedFn();
        r.Context = done.New();
        return r;
    }
    static std::unique_ptr<ChatRoute> ToBob() {
        return std::make_unique<UserRoute>(ChatRoute::kSent, u"kx", FullJid(u"bob@kx.test", u"kx"));
    }
    static std::unique_ptr<ChatRoute> ToRoom() {
        return std::make_unique<GroupRoute>(FullJid(u"me@kx.test", u"kx"), u"room@xqconference.kx.test");
    }
    // A received ordinary file on the server at `addr`.
    static std::unique_ptr<BaseFile> Received(const CString& id, const CString& addr, const CString& name = u"r.txt") {
        auto f = std::make_unique<FTRAN::NormalFile>();
        f->Id = id;
        // The server's id differs from the local one, "srv-r1" for "r1", so the two cannot be
        // swapped unnoticed.
        f->FileId = u"srv-" + id;
        f->Name = name;
        f->Addr = addr;
        f->Route = std::make_unique<UserRoute>(ChatRoute::kReceived, u"kx", FullJid(u"bob@kx.test", u"kx"));
        return f;
    }
    // Answers the first request still pending whose sent text contains the opening tag. False
    // means that none is waiting, even if one was sent and answered before, so asserting on it
    // also proves that the controller is at that step. Only a prefix is compared: "appFile" would
    // match both appFileId and appFileUpload, so give the whole element name.
    bool Answer(const std::string& op, const std::string& payload) {
        for (int id : viz->PendingIds()) {
            for (const auto& row : viz->SentTable())
                if (row.id == id && row.text.find("<" + op) != std::string::npos) return viz->AnswerResult(id, payload);
        }
        return false;
    }
    // Counts sent messages that contain the text, not its occurrences, and includes those already
    // answered.
    std::size_t Sent(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& row : viz->SentTable()) n += row.text.find(text) != std::string::npos;
        return n;
    }
    // A failed ASSERT leaves only this helper; the calling test records the failure but runs on.
    void AnswerFileId() { ASSERT_TRUE(Answer("appFileId", "<appFileId><file id='F1'/></appFileId>")); }

    // Members are built in the order of declaration and destroyed in reverse, so the user and the
    // folder come first and go last.
    SignedInUser user;
    TempDir dir;
    // These pointers are null until the constructor has loaded the modules, and the fixture does
    // not delete through them.
    RecordingVizClient* viz = nullptr;
    MemoryStore* store = nullptr;
    RecordingFileTransfer* engine = nullptr;
    CmnModule* cmn = nullptr;
    RecordingHttpServer* server = nullptr;
    SteppingTokens* tokens = nullptr;
    ManualDispatcher* dispatcher = nullptr;
    Ctrl_FileTransfer2* ctrl = nullptr;
    Completions<ChatFileTransfer::Result> done;
    std::vector<std::string> changed;
};

TEST_F(Ctrl_FileTransfer2Test, ATypeWithoutClassIsRefusedWithItsContextDeleted) {
    FTRAN::SendRequest r = Request(2, ToBob());
    ctrl->Send(r);
    // The deleted context is the caller's only sign of the refusal: no reply comes, no file is
    // held and nothing is sent.
    EXPECT_EQ(done.deleted, 1);
    EXPECT_TRUE(done.replies.empty());
    EXPECT_EQ(ctrl->FindFile(u"m1"), nullptr);
    EXPECT_TRUE(viz->SentTable().empty());
}

TEST_F(Ctrl_FileTransfer2Test, AFolderToAGroupChatFailsWithReasonThreeAfterItsFileId) {
    std::filesystem::create_directories(dir / "folder");
    FTRAN::SendRequest r = Request(BaseFile::kFolderFile, ToRoom());
    r.Path = W(dir / "folder");
    ctrl->Send(r);
    // The file is held as soon as Send returns, but the refusal waits for the file id. That is why
    // no reply is expected before AnswerFileId.
    ASSERT_NE(ctrl->FindFile(u"m1"), nullptr);
    EXPECT_TRUE(done.replies.empty());
    AnswerFileId();
    ASSERT_EQ(done.replies.size(), 1u);
    EXPECT_EQ(done.replies[0].code, -1);
    EXPECT_EQ(done.deleted, 1);
    BaseFile* file = ctrl->FindFile(u"m1");
    EXPECT_EQ(file->FileId, u"F1");
    EXPECT_EQ(file->FailReason, 3);
    EXPECT_TRUE(file->HasResult);
    // Unlike an upload that stopped on an error, this failure leaves no paused transfer behind,
    // neither on the file nor in the store.
    EXPECT_EQ(file->Transfer, nullptr);
    EXPECT_EQ(store->relations.count(u"F1"), 1u) << "the id relation of a folder is kept";
    EXPECT_TRUE(store->transfers.empty());
}

TEST_F(Ctrl_FileTransfer2Test, AFileTheServiceHoldsSucceedsWithoutHttpAndTakesItsAddress) {
    FTRAN::SendRequest r = Request(BaseFile::kNormalFile, ToBob(), u"dg");
    ctrl->Send(r);
    AnswerFileId();
    EXPECT_EQ(Sent("remoteFileSend"), 1u) << "the peer hears of the offline file";
    EXPECT_TRUE(cmn->digests.empty()) << "a known digest is not computed again";
    // With isNeedUpload false the content is already there, so the transfer ends at this answer:
    // downloadUrl becomes the file's address and the engine is never asked.
    ASSERT_TRUE(Answer("appFileUpload", "<appFileUpload isNeedUpload='false'><file id='F1' uploadUrl='u' "
                                        "downloadUrl='https://files/F1'/></appFileUpload>"));
    ASSERT_EQ(done.replies.size(), 1u);
    EXPECT_EQ(done.replies[0].code, 0);
    EXPECT_TRUE(engine->Uploads().empty());
    BaseFile* file = ctrl->FindFile(u"m1");
    EXPECT_EQ(file->Addr, u"https://files/F1");
    EXPECT_TRUE(file->IsSuccess && file->IsExistOnServer);
    // Size and name were not in the request; they match the ten bytes and the last part of the
    // path of "a.bin".
    EXPECT_EQ(file->Size, 10);
    EXPECT_EQ(file->Name, u"a.bin");
    EXPECT_EQ(Sent("updateRemoteState"), 1u);
    EXPECT_EQ(store->files.at(u"m1")->Addr, u"https://files/F1");
}

TEST_F(Ctrl_FileTransfer2Test, AnUploadPausesOnAnErrorResumesFromItsStepAndSucceedsWithTheAnswersAddress) {
    // No digest is given, so the full chain runs: file id, digest, upload question, offset, HTTP
    // upload. Each step starts only once the one before it is answered, so the answers below must
    // keep this order.
    FTRAN::SendRequest r = Request(BaseFile::kNormalFile, ToRoom());
    ctrl->Send(r);
    AnswerFileId();
    ASSERT_EQ(cmn->digests.size(), 1u);
    cmn->AnswerDigest(0, u"dg");
    ASSERT_TRUE(Answer("appFileUpload", "<appFileUpload isNeedUpload='true'><file id='F1' uploadUrl='https://up/F1' "
                                        "downloadUrl='d'/></appFileUpload>"));
    ASSERT_EQ(cmn->offsets.size(), 1u);
    // The service already holds 4 of the 10 bytes, so the upload must start at offset 4.
    cmn->AnswerOffset(0, 4);
    ASSERT_EQ(engine->Uploads().size(), 1u);
    EXPECT_EQ(engine->Uploads()[0].offset, 4u);

    engine->EndUpload(0, HttpTransferJob::kNetwork, 500);
    ASSERT_EQ(done.replies.size(), 1u);
    EXPECT_EQ(done.replies[0].code, -1);
    BaseFile* file = ctrl->FindFile(u"m1");
    ASSERT_NE(file->Transfer, nullptr) << "a paused transfer stays";
    EXPECT_TRUE(file->Transfer->IsPaused);
    EXPECT_EQ(file->FailReason, 3);
    EXPECT_EQ(store->transfers.count(file->Transfer->Id), 1u);

    // A second collector keeps the reply to the resume apart from the failure already in done, and
    // shows that the new completion is the one called.
    Completions<ChatFileTransfer::Result> resumed;
    ctrl->Resume(u"m1", resumed.TypedFn(), resumed.New());
    EXPECT_FALSE(file->Transfer->IsPaused);
    // The resume has asked for the offset again without a new file id or digest. This time the
    // question fails with -1.
    cmn->AnswerOffset(-1, 0);
    ASSERT_EQ(engine->Uploads().size(), 2u) << "step 5 again";
    EXPECT_EQ(engine->Uploads()[1].offset, 0u) << "an unknown offset starts from the beginning";
    engine->EndUpload(1, HttpTransferJob::kCopied, 200, "{}");
    ASSERT_EQ(resumed.replies.size(), 1u);
    EXPECT_EQ(resumed.replies[0].code, 0);
    EXPECT_EQ(resumed.deleted, 1);
    // The address comes from the answer to the finished upload, not from the downloadUrl 'd' that
    // the upload question returned.
    EXPECT_EQ(file->Addr, cmn->answerUrl);
    EXPECT_EQ(file->Transfer, nullptr);
    EXPECT_TRUE(store->transfers.empty());
}

TEST_F(Ctrl_FileTransfer2Test, ADownloadRefusedWithFourOhOneGetsANewTokenAndStartsAgain) {
    // The file must be known to the controller first, because Receive finds it by id alone.
    ctrl->HandleChatMsgEmbeddedFile(Received(u"r1", u"https://files/r1"));
    FTRAN::ReceiveRequest req{done.TypedFn(), done.New()};
    // An empty path selects the folder for received files and the file's own name, here
    // "recv/r.txt".
    ctrl->Receive(u"r1", CString(), &req);
    ASSERT_EQ(engine->Downloads().size(), 1u);
    EXPECT_NE(engine->Downloads()[0].url.Find(u"token=tok1"), -1) << U(engine->Downloads()[0].url);
    EXPECT_EQ(U(engine->Downloads()[0].localPath), dir / "recv/r.txt");

    // The token service answers at once, so the clearing, the new token and the second download
    // all happen inside this call. The caller gets no reply for the refused attempt.
    engine->EndDownload(0, HttpTransferJob::kNetwork, 401);
    EXPECT_EQ(tokens->cleared, 1);
    EXPECT_TRUE(done.replies.empty());
    ASSERT_EQ(engine->Downloads().size(), 2u);
    EXPECT_NE(engine->Downloads()[1].url.Find(u"token=tok2"), -1) << U(engine->Downloads()[1].url);
    // The second address is built anew with its token; were the new token only appended, "tok1"
    // would still be found.
    EXPECT_EQ(engine->Downloads()[1].url.Find(u"tok1"), -1);

    engine->EndDownload(1, HttpTransferJob::kCopied, 200);
    ASSERT_EQ(done.replies.size(), 1u);
    EXPECT_EQ(done.replies[0].code, 0);
    EXPECT_EQ(U(ctrl->FindFile(u"r1")->PathRelate), dir / "recv/r.txt");
    EXPECT_EQ(Sent("receivedOfflineFile"), 1u);
}

// The token goes to the file service's addresses only; a 401 there asks for a new one a few times in a
// row, then the download pauses as failed. No log line carries a token.
TEST_F(Ctrl_FileTransfer2Test, TheTokenGoesOnlyToTheFileServiceAndRefusalsAreRenewedAFewTimes) {
    // Destroying the logger first gives this test a new one that writes into its own folder, where
    // the lines can be read back.
    Logger::Destroy();
    Logger::Instance()->SetLogFile(dir / "log/", "t.log");
    ctrl->HandleChatMsgEmbeddedFile(Received(u"x1", u"https://elsewhere.example/x1"));
    FTRAN::ReceiveRequest other{done.TypedFn(), done.New()};
    ctrl->Receive(u"x1", CString(), &other);
    ASSERT_EQ(engine->Downloads().size(), 1u);
    EXPECT_EQ(engine->Downloads()[0].url.Find(u"token"), -1) << U(engine->Downloads()[0].url);
    engine->EndDownload(0, HttpTransferJob::kNetwork, 401);
    EXPECT_EQ(engine->Downloads().size(), 1u) << "no new token for another host";
    ASSERT_EQ(done.replies.size(), 1u);
    EXPECT_EQ(done.replies[0].code, -1);

    ctrl->HandleChatMsgEmbeddedFile(Received(u"r1", u"https://files/r1"));
    FTRAN::ReceiveRequest req{done.TypedFn(), done.New()};
    ctrl->Receive(u"r1", CString(), &req);
    // The bound is inclusive: one first attempt plus kMaxTokenRenewals renewals. With a limit of
    // 2, for example, the attempts carry tok1, tok2 and tok3, and the download from the other host
    // makes 4 in all, which is 2 + 2. The first token still being tok1 shows that the refusal by
    // the other host cleared nothing.
    for (int i = 0; i <= VizHelper::kMaxTokenRenewals; ++i) {
        ASSERT_EQ(engine->Downloads().size(), 2u + i);
        EXPECT_NE(engine->Downloads().back().url.Find(CString(FormatW(u"token=tok%d", i + 1))), -1);
        // Index 0 belongs to the download from the other host, so attempt i of this file is at 1 +
        // i.
        engine->EndDownload(1 + i, HttpTransferJob::kNetwork, 401);
    }
    EXPECT_EQ(engine->Downloads().size(), 2u + VizHelper::kMaxTokenRenewals) << "then it stops";
    ASSERT_EQ(done.replies.size(), 2u);
    EXPECT_EQ(done.replies[1].code, -1);

    Logger::Destroy();
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "log/")) log += TempDir::Read(entry.path().string());
    // Without this check an empty log would pass the next one and prove nothing.
    EXPECT_NE(log.find("begin download transfer"), std::string::npos);
    EXPECT_EQ(log.find("tok1"), std::string::npos) << log;
}

TEST_F(Ctrl_FileTransfer2Test, CancelPausesARunningDownloadAndMarksAFileWithoutTransferEnded) {
    ctrl->HandleChatMsgEmbeddedFile(Received(u"r1", u"https://files/r1"));
    FTRAN::ReceiveRequest req{done.TypedFn(), done.New()};
    ctrl->Receive(u"r1", W(dir / "target.txt"), &req);
    // Copied before the cancel, to compare with the id that the engine is told to stop.
    const CString transfer = ctrl->FindFile(u"r1")->Transfer->Id;
    // A null request means that no completion is wanted. The running download also keeps its first
    // target path.
    ctrl->Receive(u"r1", W(dir / "other.txt"), nullptr);
    EXPECT_EQ(engine->Downloads().size(), 1u) << "no second download of a running one";
    ctrl->Cancel(u"r1");
    // Cancel only asks the engine to stop. The transfer becomes paused with reason 1 when the
    // engine reports kCancelled, which the next line plays.
    EXPECT_EQ(engine->Cancelled(), (std::vector<CString>{transfer}));
    engine->EndDownload(0, HttpTransferJob::kCancelled, 0);
    ASSERT_EQ(done.replies.size(), 1u);
    BaseFile* file = ctrl->FindFile(u"r1");
    EXPECT_TRUE(file->Transfer && file->Transfer->IsPaused);
    EXPECT_EQ(file->FailReason, 1);

    // Without a transfer: ended with reason 1; a reset then asks for it again or marks it reset.
    ctrl->HandleChatMsgEmbeddedFile(Received(u"r2", u"https://files/r2"));
    ctrl->Cancel(u"r2");
    BaseFile* idle = ctrl->FindFile(u"r2");
    EXPECT_TRUE(idle->HasResult);
    EXPECT_EQ(idle->FailReason, 1);
    ctrl->Reset(u"r2");
    EXPECT_FALSE(idle->HasResult) << "a file on the server can be fetched again";
    // Takes away the chance to fetch the file again, so the same Reset now ends it with reason 4
    // instead of clearing its result.
    idle->IsExistOnServer = false;
    ctrl->Reset(u"r2");
    EXPECT_TRUE(idle->HasResult);
    EXPECT_EQ(idle->FailReason, 4);
    ctrl->Reset(u"r1");
    EXPECT_TRUE(file->Transfer) << "a file with a transfer is not reset";
    // An id that nobody holds must be ignored; the check is that the call returns.
    ctrl->Cancel(u"nobody");
}

TEST_F(Ctrl_FileTransfer2Test, GetLimitsKeepsTheFirstCopy) {
    const int first = ctrl->GetLimits().MaxTransmittingConnections;
    // The change comes after the first GetLimits call, which has already taken its copy, so later
    // callers still see the old value.
    ctrl->OwnLimits().MaxTransmittingConnections = first + 7;
    EXPECT_EQ(ctrl->GetLimits().MaxTransmittingConnections, first);
    // Both calls return the same object, not a fresh copy each time.
    EXPECT_EQ(&ctrl->GetLimits(), &ctrl->GetLimits());
}

TEST_F(Ctrl_FileTransfer2Test, AnEmbeddedFileWithAnotherAddressReplacesTheStoredRecord) {
    // The record and its transfer go only into the store; the controller has not seen them, so it
    // must look there when the embedded file arrives.
    std::unique_ptr<BaseFile> old = Received(u"e1", u"https://files/old");
    ChatFileTransfer::StartFor(*old).Id = u"t-old";
    store->SetFile(*old);
    store->SetTransfer(*old->Transfer);

    // Only the name differs here. Finding "r.txt" afterwards shows that the incoming record was
    // dropped and the stored one kept.
    ctrl->HandleChatMsgEmbeddedFile(Received(u"e1", u"https://files/old", u"same.txt"));
    EXPECT_EQ(ctrl->FindFile(u"e1")->Name, u"r.txt") << "the same address keeps the stored record";
    EXPECT_EQ(store->transfers.count(u"t-old"), 1u);

    // A new address replaces the record, in memory and in the store, and removes its old transfer,
    // which belonged to the earlier address.
    ctrl->HandleChatMsgEmbeddedFile(Received(u"e1", u"https://files/new", u"new.txt"));
    // Look the file up again after a replacement; a pointer taken before it may refer to the
    // replaced object.
    BaseFile* held = ctrl->FindFile(u"e1");
    EXPECT_EQ(held->Addr, u"https://files/new");
    EXPECT_EQ(held->Transfer, nullptr);
    EXPECT_EQ(store->files.at(u"e1")->Addr, u"https://files/new");
    EXPECT_EQ(store->transfers.count(u"t-old"), 0u);
    EXPECT_EQ(changed.back(), "e1");

    ctrl->HandleChatMsgEmbeddedFile(Received(u"e2", u"https://files/e2"));
    EXPECT_EQ(store->files.count(u"e2"), 1u) << "an unknown file is stored";
}

TEST_F(Ctrl_FileTransfer2Test, ReceivedNamesStayInsideTheReceivedFilesFolder) {
    // Appended unchanged to the received folder, this name would lead two levels above it.
    ctrl->HandleChatMsgEmbeddedFile(Received(u"r1", u"https://files/r1", u"../../escape.txt"));
    ctrl->Receive(u"r1", CString(), nullptr);
    ASSERT_EQ(engine->Downloads().size(), 1u);
    const std::filesystem::path target(U(engine->Downloads()[0].localPath));
    EXPECT_EQ(target.parent_path(), std::filesystem::path(dir / "recv"));
    // A leading dot would mean that part of the ".." had survived in the name.
    EXPECT_NE(target.filename().string().front(), '.') << target;

    // a long CJK name, of a file and of a folder: the engine's ".tmp" beside the target can be made
    const CString cjk(u'\u6587', 100);
    // Each of the 100 characters takes three bytes in UTF-8, so the name needs 300 bytes before
    // its extension. Common Linux file systems allow 255 bytes per name, so it must be shortened,
    // with four bytes to spare for ".tmp".
    ctrl->HandleChatMsgEmbeddedFile(Received(u"r2", u"https://files/r2", cjk + u".docx"));
    ctrl->Receive(u"r2", CString(), nullptr);
    auto folder = std::make_unique<FTRAN::FolderFile>();
    folder->Id = u"r3";
    folder->FileId = u"srv-r3";
    folder->Name = cjk;
    folder->Addr = u"https://files/r3";
    folder->Route = std::make_unique<UserRoute>(ChatRoute::kReceived, u"kx", FullJid(u"bob@kx.test", u"kx"));
    ctrl->HandleChatMsgEmbeddedFile(std::move(folder));
    ctrl->Receive(u"r3", CString(), nullptr);
    ASSERT_EQ(engine->Downloads().size(), 3u);
    // Starts at 1 to skip the first download, whose short name needs no such check.
    for (std::size_t i = 1; i < 3; ++i) {
        const CString temp = engine->Downloads()[i].localPath + u".tmp";
        // Creating the file lets the file system itself judge the length, rather than a limit
        // written into the test.
        EXPECT_TRUE(FileHelper::CreateEmptyFile(temp)) << U(temp);
    }
}

TEST_F(Ctrl_FileTransfer2Test, AFolderWhoseArchiveCannotBeUnpackedFails) {
    auto folder = std::make_unique<FTRAN::FolderFile>();
    folder->Id = u"d1";
    folder->Name = u"docs";
    folder->Addr = u"https://files/d1";
    ctrl->HandleChatMsgEmbeddedFile(std::move(folder));
    FTRAN::ReceiveRequest req{done.TypedFn(), done.New()};
    ctrl->Receive(u"d1", CString(), &req);
    ASSERT_EQ(engine->Downloads().size(), 1u);
    // A folder travels as an archive, so the download target is the folder's name plus ".tar".
    EXPECT_EQ(U(engine->Downloads()[0].localPath), dir / "recv/docs.tar");
    // The recording engine transfers nothing, so the test puts the downloaded content in place
    // itself. This must happen before EndDownload, which leads to the unpacking.
    TempDir::Write(dir / "recv/docs.tar", "not an archive");
    engine->EndDownload(0, HttpTransferJob::kCopied, 200);
    EXPECT_TRUE(done.replies.empty()) << "not before the unpacking ended";
    // Unpacking is queued on the dispatcher, so the reply comes only when the test runs it. A
    // complete download still counts as failed if its archive cannot be opened.
    dispatcher->RunUntilIdle();
    ASSERT_EQ(done.replies.size(), 1u);
    EXPECT_EQ(done.replies[0].code, -1);
    EXPECT_EQ(ctrl->FindFile(u"d1")->FailReason, 3);
    EXPECT_FALSE(ctrl->FindFile(u"d1")->IsSuccess);
}

}  // namespace

// A folder between two users of one network: packed, published on the local server and offered to the
// peer; the peer downloads the archive and unpacks it into the folder it chose.
TEST_F(Ctrl_FileTransfer2Test, AFolderTravelsPeerToPeerAndUnpacksInsideItsTargetFolder) {
    // Packing and unpacking below use the real archive library, so the test stops here if it
    // cannot be loaded.
    ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath));
    std::filesystem::create_directories(dir / "docs");
    TempDir::Write(dir / "docs/x.txt", "hello");
    FTRAN::SendRequest r = Request(BaseFile::kFolderFile, ToBob());
    r.Path = W(dir / "docs");
    ctrl->Send(r);
    AnswerFileId();
    BaseFile* sent = ctrl->FindFile(u"m1");
    // A folder to a user starts as an online transfer, while the same type sent to a group chat
    // fails after its file id.
    EXPECT_TRUE(sent->Transfer->IsOnline);
    ASSERT_TRUE(Answer("pingHttpServer", "<pingHttpServer><serverAddr>http://10.0.0.5:4000/ping/</serverAddr>"
                                         "</pingHttpServer>"));
    EXPECT_EQ(sent->Transfer->Step, 3) << "packing";
    // Packing waits on the dispatcher. Once it has run, the archive is published under the file
    // id, the step goes from 3 to 1 and the offer is sent to the peer.
    dispatcher->RunUntilIdle();
    ASSERT_EQ(server->published.count(u"F1"), 1u);
    const CString archive = server->published.at(u"F1").LocalPath;
    EXPECT_EQ(sent->Addr, u"http://10.0.0.5:4000/tempfile/F1");
    EXPECT_EQ(sent->Transfer->Step, 1);
    EXPECT_EQ(Sent("onlineFileSend"), 1u);

    // From here the same controller plays the receiving side, with a new id and the address that
    // the sender published.
    auto offered = std::make_unique<FTRAN::FolderFile>();
    offered->Id = u"d1";
    offered->Name = u"docs";
    offered->Addr = sent->Addr;
    offered->IsExistOnServer = false;
    ctrl->HandleChatMsgEmbeddedFile(std::move(offered));
    std::filesystem::create_directories(dir / "recv/docs");  // taken: the folder gets a numbered name
    FTRAN::ReceiveRequest req{done.TypedFn(), done.New()};
    ctrl->Receive(u"d1", CString(), &req);
    ASSERT_EQ(engine->Downloads().size(), 1u);
    EXPECT_EQ(engine->Downloads()[0].url.Find(u"token="), -1) << "a peer needs no token";
    const std::string download = U(engine->Downloads()[0].localPath);
    // Plays the engine's part by copying the published archive to the download target. It must be
    // there before EndDownload, because the unpacking reads it.
    std::filesystem::copy_file(U(archive), download);
    engine->EndDownload(0, HttpTransferJob::kCopied, 200);
    dispatcher->RunUntilIdle();
    ASSERT_EQ(done.replies.size(), 1u);
    EXPECT_EQ(done.replies[0].code, 0);
    // The folder's final name is chosen by the controller, so the test reads it from PathRelate
    // and then checks only that it lies in "recv" and is not the "docs" already there.
    const std::filesystem::path folder(U(ctrl->FindFile(u"d1")->PathRelate));
    EXPECT_EQ(folder.parent_path(), std::filesystem::path(dir / "recv"));
    EXPECT_NE(folder.filename(), "docs");
    EXPECT_TRUE(std::filesystem::exists(folder / "x.txt")) << folder;
    EXPECT_FALSE(std::filesystem::exists(download)) << "the archive goes once unpacked";
}
