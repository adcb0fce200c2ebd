// The file controller over the recording XMPP client (the test answers the file service's IQs and plays
// the peers), the real file protocol and file store, and the test company's file service on 127.0.0.1
// (plain HTTP): the download and upload roads step by step, digest reuse, tokens refused, missing files,
// the slots, disconnection, records read back from the store, resume, cancel, second callers, transfers
// between peers over the local file server, and the paths and addresses that are refused.
#include "Module/File/FileCtrl.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Module/File/Component/DownloadTokenCache.h"
#include "Module/File/Component/FileServer.h"
#include "Module/File/Component/FileTransferNew.h"
#include "Module/File/Component/TransferSlotLimiter.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "archive/ArchiveHelper.h"
#include "common/Utility/VizDefine.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/server/FileService.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
using digesttest::Bytes;
using Kind = RecordingVizClient::Kind;

// Drives a real file controller through whole transfers on the test's own thread. A test starts a
// file with Receive or Send under a tag, answers the IQs the controller sent through the recording
// client, and runs the message loop until the tag's answer lies in `answers`. The Changed signal
// meanwhile appends each reported step to `steps` under the file's id, so a test can compare the
// whole road. Downloads start at step 0 and end at 6, uploads start at 7 and end at 15. The IQ
// answers must come in the order the road asks for them, since each helper waits for its own
// request first.
constexpr DWORD kFileCtrlWaitMs = 30000;
constexpr const char* kKey = "file-ctrl-test-key";
constexpr const char* kBob = "bob@kx.test/kx";

// One answer of a caller of Receive, Send or Resume.
struct Answer {
    // Starts at 99 so that the blank Answer which Done returns after a timeout cannot pass for the
    // 0 of a success or the -1 of an unknown id.
    int code = 99;
    FileInfo file;
};

// A plain GET of a URL: status and body.
std::pair<int, std::string> Get(const std::string& url) {
    Poco::URI uri(url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    // Ten seconds. A server that takes the connection and stays silent then ends the call with a
    // Poco exception instead of hanging the test. The call blocks the test thread, so no message
    // loop runs while it waits.
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request("GET", uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string body;
    // Poco does not throw on an error status, so a 501 comes back here as a normal pair of status
    // and body.
    Poco::StreamCopier::copyToString(in, body);
    return {response.getStatus(), body};
}

// The world of one test. gtest builds a new fixture object for each test, so `answers` and `steps`
// start empty and ids may be used again in other tests.
class FileCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder for each role: "files" belongs to the file service, "recv" takes downloads,
        // "local" holds what is sent. Because "recv" gets nothing else, a test can list it to find
        // any part a download left behind.
        for (const char* folder : {"files", "recv", "local", "user"}) fs::create_directories(env.dir / folder);
        std::string error;
        // The service starts first because its base URL goes into the account below. A fatal
        // failure here leaves SetUp; gtest then skips the test body but still runs TearDown.
        ASSERT_TRUE(service.Start(env.dir / "files", "", "", 0, &error)) << error;
        // Written before LoadModules, so the settings are there when the modules come up.
        // MaxPictureMiB=1 is the bound that the picture test exceeds by a single byte.
        env.WriteAppConfig("[FileTransfer]\nListenAddress=127.0.0.1\nMaxPictureMiB=1\n");
        // All implementations are registered before LoadModules, and the instance pointers further
        // down are read only after it. The client and the session are the scripted ones, the rest
        // are the real classes.
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IFileCtrl, FileCtrl>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IFileStorage, FileStorage>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        env.LoadModules();
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = u"me@kx.test";
        me.resource = u"kx";
        me.jid = FullJid(me.bareJid, me.resource);
        me.domain = u"kx.test";
        me.userFolder = W(env.dir / "user/");
        me.fileRecvFolder = W(env.dir / "recv/");
        me.dbKey = W(kKey);
        GetAccountInfo().fileServiceUrl = W(service.BaseUrl() + "/eimfs");  // the token goes only there
        store = ModuleSingleton<FileStorage>::s_instance;
        // Open reports success with 1, unlike the callbacks of the store and the controller, where
        // success is 0.
        ASSERT_EQ(store->Open(), 1);
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        session = ModuleSingleton<ScriptedUserSession>::s_instance;
        ctrl = ModuleSingleton<FileCtrl>::s_instance;
        // Connected before any transfer starts, so that the first step, 0 or 7, is recorded too.
        ctrl->Changed.Connect(this, &FileCtrlTest::OnChanged);
        viz->Connect(u"me@kx.test/kx");  // the local file server starts
        // The peer tests read BaseUrls()[0] without a check of their own, so a server that did not
        // start has to stop the test here.
        ASSERT_TRUE(ctrl->Server()->IsRunning());
    }
    // Runs before the members are destroyed, so the service stops while the environment and its
    // modules still exist.
    void TearDown() override { service.Stop(); }

    std::string Url(const std::string& id) { return service.DownloadUrl(id, ""); }
    std::string Recv(const std::string& name) { return env.dir / ("recv/" + name); }
    std::string Local(const std::string& name) { return env.dir / ("local/" + name); }

    // Callers, each answer kept under the caller's tag.
    IFileCtrl::FileCallback Caller() { return IFileCtrl::FileCallback(this, &FileCtrlTest::OnAnswer); }
    // OnAnswer casts its context back to StrContext, so every call that passes Caller() must pass
    // a Tag with it. OnAnswer only reads the text and does not delete the object.
    AsyContext* Tag(const std::string& tag) { return new StrContext(nullptr, W(tag)); }
    void Receive(const std::string& id, int type, const std::string& url, const std::string& path,
                 const std::string& digest = std::string(), bool online = false, const std::string& tag = std::string()) {
        // The request lives on this stack frame while most answers arrive later from the message
        // loop, so the controller can use the pointer only during the call.
        FileReceiveRequest r;
        r.Id = W(id);
        r.Type = type;
        r.Url = W(url);
        r.Digest = W(digest);
        r.Path = W(path);
        r.Name = u"name";
        r.Online = online;
        // The id serves as tag by default. Tests in which two callers share one id give their own
        // tags, or their answers would land under one key.
        ctrl->Receive(&r, Caller(), Tag(tag.empty() ? id : tag));
    }
    FileSendRequest SendRequest(const std::string& id, int type, const std::string& path, const std::string& url = "") {
        FileSendRequest r;
        r.Id = W(id);
        r.Type = type;
        r.Url = W(url);
        r.Path = W(path);
        // The ampersand makes the name need XML escaping, which the first upload test looks for in
        // the IQ.
        r.Name = u"report & plan.txt";
        // file_size throws for a missing path and a folder has no size of its own, so anything but
        // a regular file is sent with size 0.
        r.Size = fs::is_regular_file(path) ? static_cast<std::int64_t>(fs::file_size(path)) : 0;
        return r;
    }
    void Send(const FileSendRequest& r, const std::string& tag = std::string()) {
        // As in Receive, the file's id is the tag unless the caller names another.
        ctrl->Send(&r, Caller(), Tag(tag.empty() ? U(r.Id) : tag));
    }
    // Waits for the tag's answer.
    Answer Done(const std::string& tag) {
        // Answers are delivered by the message loop, so the wait has to run it rather than sleep.
        // The condition is also met at once when the answer came inside the call that started the
        // file.
        EXPECT_TRUE(win32::RunLoopUntil([&] { return answers.count(tag) != 0; }, kFileCtrlWaitMs)) << tag;
        // Gives the first answer ever kept under the tag, so a second run of a file needs a new
        // tag or the old answer is returned. After a timeout the check on count avoids front() on
        // an empty vector and the blank answer with code 99 comes back.
        return answers.count(tag) ? answers[tag].front() : Answer{};
    }
    int CancelFile(const std::string& id, int error) {
        // No loop runs here, so the controller has to call back before Cancel returns; otherwise
        // the 99 stays. `seen` is gone once this method ends.
        int code = 99;
        struct Seen {
            int* code;
            void On(AsyContext*, int* c) { *code = *c; }
        } seen{&code};
        ctrl->Cancel(W(id), &error, IFileCtrl::CodeCallback(&seen, &Seen::On), nullptr);
        return code;
    }

    // The id of the waiting IQ whose text holds `op`, once there is one (0 when none came).
    int WaitIq(const std::string& op) {
        int found = 0;
        // The condition itself stores the id, so the loop stops on the very IQ that is returned.
        // Id 0 is kept for "none came".
        win32::RunLoopUntil([&] { return (found = PendingIq(op)) != 0; }, kFileCtrlWaitMs);
        return found;
    }
    int PendingIq(const std::string& op) const {
        // Goes over the IQs still unanswered and looks up their text in the table of everything
        // sent. An answered request is thus passed over, which lets a test find the second token
        // request after it has answered the first.
        for (int id : viz->PendingIds())
            for (const auto& row : viz->SentTable())
                if (row.kind == Kind::Iq && row.id == id && row.text.find("<" + op) != std::string::npos) return id;
        return 0;
    }
    std::string IqText(int id) const {
        for (const auto& row : viz->SentTable())
            if (row.kind == Kind::Iq && row.id == id) return row.text;
        // An unknown id gives an empty text, on which the callers' searches fail.
        return std::string();
    }
    void AnswerToken(const std::string& token) {
        const int id = WaitIq("applyDownloadToken");
        // An ASSERT in a helper leaves only the helper: the test itself runs on and shows a second
        // failure where it waits for the file.
        ASSERT_NE(id, 0);
        viz->AnswerResult(id, "<applyDownloadToken><token>" + token + "</token></applyDownloadToken>");
    }
    void AnswerUpload(const std::string& serverId, bool needUpload = true) {
        const int id = WaitIq("appFileUpload");
        ASSERT_NE(id, 0);
        // The upload address points at the test's own service, so the transfer that follows really
        // happens. With needUpload false the service claims to hold the content already, and the
        // download address is all the controller needs.
        viz->AnswerResult(id, "<appFileUpload isNeedUpload='" + std::string(needUpload ? "true" : "false") +
                                  "'><file id='" + serverId + "' uploadUrl='" + service.UploadUrl(serverId) +
                                  "' downloadUrl='" + Url(serverId) + "'/></appFileUpload>");
    }
    int Count(const std::string& op) const {
        int n = 0;
        // Adds 1 for every row that holds the element, answered or not and of whatever kind, since
        // the last ClearSent.
        for (const auto& row : viz->SentTable()) n += row.text.find("<" + op) != std::string::npos;
        return n;
    }
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        // The targets keep the order in which the service lists its requests; the upload tests
        // rely on it to tell the offset query from the transfer.
        for (const auto& r : service.Requests()) targets.push_back(r.target);
        return targets;
    }
    // The stored records of the ids (read after the writes asked before).
    std::vector<FileInfo> StoredFiles(const std::vector<CString>& ids) {
        struct Reader {
            std::vector<FileInfo> files;
            bool done = false;
            void On(AsyContext*, IFileStorage::FileListResult* r) {
                files = r->files;
                done = true;
            }
        } reader;
        store->GetFile(ids, IFileStorage::FileListCallback(&reader, &Reader::On), nullptr);
        // The store answers later through the loop, and `reader` is local, so the method must wait
        // for it. Without an answer the list stays empty.
        EXPECT_TRUE(win32::RunLoopUntil([&] { return reader.done; }, kFileCtrlWaitMs));
        return reader.files;
    }
    // Writes a record straight into the store.
    void Store(const FileInfo& file) {
        bool done = false;
        struct Seen {
            bool* done;
            void On(AsyContext*, IFileStorage::Result* r) {
                EXPECT_EQ(r->code, 0);
                *done = true;
            }
        } seen{&done};
        // The controller does not hear of this record, so it can only learn of it by reading the
        // store. The digest and interruption tests depend on that.
        store->SetFile(file, IFileStorage::Callback(&seen, &Seen::On), nullptr);
        ASSERT_TRUE(win32::RunLoopUntil([&] { return done; }, kFileCtrlWaitMs));
    }

    void OnAnswer(AsyContext* context, FileResult* result) {
        // Copies the record because the controller's own one changes or goes away later; the
        // transient download is checked from this copy. `file` is null when there is no record,
        // and a blank one is kept then. Answers pile up under the tag, so a caller answered twice
        // shows as size 2.
        answers[U(static_cast<StrContext*>(context)->m_str)].push_back(
            Answer{result->code, result->file ? *result->file : FileInfo()});
    }
    // Takes the step as it stands when the signal is raised and drops no repeats. A step the
    // controller sets without the signal, such as 11 in an upload, is missing here.
    void OnChanged(FileInfo* file) { steps[U(file->Id)].push_back(file->Process.Step); }

    // Declared before the environment, so it is destroyed after it.
    kxtest::FileService service;
    AppEnvironment env;
    // This pointer and the three below are set in SetUp and point into loaded modules; the fixture
    // does not own them.
    FileStorage* store = nullptr;
    RecordingVizClient* viz = nullptr;
    ScriptedUserSession* session = nullptr;
    FileCtrl* ctrl = nullptr;
    // Keyed by the caller's tag, in the order the answers came.
    std::map<std::string, std::vector<Answer>> answers;
    // Keyed by the file's id, not by the tag: a resumed file goes on in the same list unless the
    // test clears it.
    std::map<std::string, std::vector<int>> steps;
};

using Steps = std::vector<int>;

// ---- downloads

TEST_F(FileCtrlTest, DownloadGoesThroughSlotTokenAndOffsetAndReplacesTheTargetWhole) {
    const std::string content = Bytes(300000, 1);
    service.PutFile("d1", content);
    // The target exists before the download, so the test also shows that the old file is replaced
    // and that the part beside it, a.bin.tmp, does not stay.
    TempDir::Write(Recv("a.bin"), "an older file");
    Receive("d1", FileInfo::kChatFile, Url("d1"), Recv("a.bin"));
    AnswerToken(service.Token());
    const Answer a = Done("d1");
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(a.file.Process.Finished);
    EXPECT_EQ(a.file.Process.Error, 0);
    // The plain road: 0 start, 1 slot, 2 token, 3 offset, 4 transfer, 6 end. Step 5, the
    // unpacking, shows up in the folder test.
    EXPECT_EQ(steps["d1"], (Steps{0, 1, 2, 3, 4, 6}));
    EXPECT_TRUE(TempDir::Read(Recv("a.bin")) == content);
    EXPECT_FALSE(fs::exists(Recv("a.bin.tmp")));
    // A new download settles its offset without asking the service: the transfer is the single
    // request.
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_NE(service.Requests()[0].target.find("token=" + service.Token()), std::string::npos);
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 0);
    // The record is in the store as it ended.
    const std::vector<FileInfo> stored = StoredFiles({u"d1"});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Process.Step, 6);
    EXPECT_TRUE(stored[0].Process.Finished);
}

// A picture already here under the same digest is copied from disk. Each row first makes a
// finished record, in memory or in the store alone, then receives another id with that digest and
// looks at which road was taken.
TEST_F(FileCtrlTest, FinishedImageOfTheSameDigestIsCopiedWithoutTokenOrTransfer) {
    struct Case {
        const char* name;
        const char* source;  // the finished record's id
        bool inMemory;       // known to the controller, or only in the store
        const char* target;
        bool copied;
    };
    const Case cases[] = {
        {"in memory", "img-a", true, "img-b", true},
        {"in the store only", "img-c", false, "img-d", true},
        {"a thumbnail is no copy of a full image", "img-e", true, "img-f_thumbnail", false},
    };
    unsigned seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new seed for each row (21, 22, 23) gives each its own picture and digest, so a record
        // of an earlier row cannot serve as the source of a later one.
        const std::string picture = Bytes(5000, ++seed);
        const std::string digest = digesttest::ExpectedDigest(picture);
        const std::string source = Local(std::string(c.source) + ".png");
        TempDir::Write(source, picture);
        if (c.inMemory) {
            FileSetRequest set;
            set.Id = W(c.source);
            set.Type = FileInfo::kChatImage;
            set.Digest = W(digest);
            set.Path = W(source);
            set.Step = 6;
            set.Finished = 1;
            // Set places a finished record in the controller without a transfer; it is the
            // controller's in-memory case.
            ctrl->Set(&set, IFileStorage::Callback(), nullptr);
        } else {
            FileInfo file;
            file.Id = W(c.source);
            file.Type = FileInfo::kChatImage;
            file.Digest = W(digest);
            file.Path = W(source);
            file.Process.Step = 6;
            file.Process.Finished = true;
            Store(file);
        }
        // The rows share one client and one service, so the counts below would otherwise include
        // traffic from the row before.
        viz->ClearSent();
        service.ClearRequests();
        const std::string target = Recv(std::string(c.target) + ".png");
        // The service has no file under "never". A row that should be copied could not finish by
        // downloading instead.
        Receive(c.target, FileInfo::kChatImage, Url("never"), target, digest);
        if (c.copied) {
            const Answer a = Done(c.target);
            EXPECT_TRUE(a.file.Process.Finished);
            // Step 16 is the search for a file of the same digest. It comes after the slot, so
            // even a copy takes a slot for a moment and must give it back.
            EXPECT_EQ(steps[c.target], (Steps{0, 1, 16, 6}));
            EXPECT_TRUE(TempDir::Read(target) == picture);
            EXPECT_EQ(Count("applyDownloadToken"), 0);
            EXPECT_TRUE(service.Requests().empty());
        } else {
            // The token is deliberately not answered, so this download stays at step 2 and keeps
            // its slot, hence the 1 expected below. The row has to be the last one for that
            // reason.
            EXPECT_NE(WaitIq("applyDownloadToken"), 0);  // on to the token: a real download
            EXPECT_EQ(steps[c.target], (Steps{0, 1, 16, 2}));
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_EQ(ctrl->DownloadSlots().InUse(), c.copied ? 0 : 1);
    }
}

// Answers the first token request with one the service rejects and follows the second round.
TEST_F(FileCtrlTest, RefusedTokenIsRenewedAndTheDownloadRunsAgainInItsSlot) {
    const std::string content = Bytes(100000, 3);
    service.PutFile("d2", content);
    Receive("d2", FileInfo::kChatFile, Url("d2"), Recv("b.bin"));
    AnswerToken("stale-token");
    // 401: the token is emptied and asked again, the slot is kept.
    ASSERT_NE(WaitIq("applyDownloadToken"), 0);
    // Emptied at once, so that no other download picks up the refused token while the new one is
    // on its way.
    EXPECT_TRUE(ctrl->Tokens()->Token().IsEmpty());
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 1);
    AnswerToken(service.Token());
    const Answer a = Done("d2");
    EXPECT_TRUE(a.file.Process.Finished);
    // The repeat goes back to 2 and not to 1, because the slot was never given up: 2, 3, 4 appear
    // twice, 1 once.
    EXPECT_EQ(steps["d2"], (Steps{0, 1, 2, 3, 4, 2, 3, 4, 6}));
    EXPECT_TRUE(TempDir::Read(Recv("b.bin")) == content);
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 0);
}

// The file service's token goes to its own addresses only: a download from any other host (an address a
// message, a card or an icon names) is fetched without it, and its 401 asks for no new one.
TEST_F(FileCtrlTest, TheTokenGoesOnlyToTheFileServicesAddresses) {
    service.PutFile("d5", "needs a token");
    const std::string elsewhere = "http://127.0.0.1:" + service.BaseUrl().substr(service.BaseUrl().rfind(':') + 1) +
                                  "/download?id=d5";
    // A chat file and an avatar wait for slots of different kinds, so both roads are tried.
    for (int type : {FileInfo::kChatFile, FileInfo::kAvatar}) {
        SCOPED_TRACE(type);
        const std::string id = "e" + std::to_string(type);
        Receive(id, type, elsewhere, Recv(id));
        const Answer a = Done(id);
        EXPECT_FALSE(a.file.Process.Finished) << "the service wants its token";
    }
    EXPECT_EQ(Count("applyDownloadToken"), 0);
    // Two files, two requests: the 401 is final here and does not lead to a second try.
    ASSERT_EQ(service.Requests().size(), 2u);
    for (const auto& r : service.Requests()) EXPECT_EQ(r.target.find("token"), std::string::npos) << r.target;
}

// The client's own downloads (pictures, packages) last until their end: no record of them stays, in
// memory or in the store.
TEST_F(FileCtrlTest, AnInternalDownloadLeavesNoRecordBehind) {
    service.PutPublicFile("pic", "a picture");
    FileReceiveRequest r;
    r.Id = u"t1";
    // The plain road needs no token, so there is no IQ to answer. The request is filled by hand
    // because the Receive helper does not set Transient.
    r.Type = FileInfo::kPlainHttp;
    r.Url = W(service.DownloadUrl("pic", ""));
    r.Path = W(Recv("pic.png"));
    r.Transient = true;
    ctrl->Receive(&r, Caller(), Tag("t1"));
    // The answer still carries the record's last state, as OnAnswer copied it before the
    // controller dropped the record.
    EXPECT_TRUE(Done("t1").file.Process.Finished);
    EXPECT_EQ(TempDir::Read(Recv("pic.png")), "a picture");
    EXPECT_EQ(ctrl->FindFile(u"t1"), nullptr);
    EXPECT_TRUE(StoredFiles({u"t1"}).empty());
}

// A failed download ends at step 6 just like a finished one. Finished, Error and LastStep tell
// them apart: LastStep keeps the step that failed, here the transfer, 4.
TEST_F(FileCtrlTest, MissingFileEndsWithError8AndGivesTheSlotBack) {
    Receive("d3", FileInfo::kChatFile, Url("nothing-here"), Recv("c.bin"));
    AnswerToken(service.Token());
    const Answer a = Done("d3");
    EXPECT_FALSE(a.file.Process.Finished);
    EXPECT_EQ(a.file.Process.Error, IFileCtrl::kErrorNotFound);
    EXPECT_EQ(a.file.Process.LastStep, 4);
    EXPECT_EQ(a.file.Process.Step, 6);
    EXPECT_FALSE(fs::exists(Recv("c.bin")));
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 0);
}

// Pictures are bounded by the setting (1 MiB here): a body that never ends and a length above it fail the
// picture, leaving neither it nor its part; a chat file of that size is not bounded.
TEST_F(FileCtrlTest, PictureDownloadsStopAtTheirBoundAndLeaveNoFile) {
    service.AddEndlessFile("endless");
    // One byte above the bound: 1048577 against 1048576. The endless file covers the other case,
    // where only the bytes already received can show that the limit is passed.
    service.AddPatternFile("big", (1 << 20) + 1);
    Receive("p1", FileInfo::kAvatar, Url("endless"), Recv("p1.png"));
    Receive("p2", FileInfo::kChatImage, Url("big"), Recv("p2.png"));
    Receive("f1", FileInfo::kChatFile, Url("big"), Recv("f1.bin"));
    // One answer is enough for all three downloads, since they share the token.
    AnswerToken(service.Token());
    for (const char* id : {"p1", "p2"}) {
        SCOPED_TRACE(id);
        const Answer a = Done(id);
        EXPECT_FALSE(a.file.Process.Finished);
        EXPECT_EQ(a.file.Process.Error, IFileCtrl::kErrorFailed);
        EXPECT_EQ(a.file.Process.LastStep, 4);
    }
    EXPECT_TRUE(Done("f1").file.Process.Finished);
    std::vector<std::string> left;
    // Listing the whole folder finds a part file under any name, not just the one this test would
    // think of.
    for (const auto& e : fs::directory_iterator(env.dir / "recv")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"f1.bin"});
    EXPECT_EQ(fs::file_size(Recv("f1.bin")), (1u << 20) + 1);
}

// The path is checked before a slot or a token is asked for: it fails with LastStep 0. The dots in
// it would lead out of "recv" into the folder above, where the last check looks.
TEST_F(FileCtrlTest, PathThatLeavesItsFolderFailsBeforeAnythingIsAsked) {
    Receive("d4", FileInfo::kChatFile, Url("x"), env.dir / "recv/../escaped.bin");
    const Answer a = Done("d4");
    EXPECT_EQ(a.file.Process.Error, IFileCtrl::kErrorFailed);
    EXPECT_EQ(a.file.Process.LastStep, 0);
    EXPECT_EQ(Count("applyDownloadToken"), 0);
    EXPECT_FALSE(fs::exists(env.dir / "escaped.bin"));
}

// Two transfers hold both slots while the third waits, then the connection drops.
TEST_F(FileCtrlTest, ThreeDownloadsRunTwoAtOnceAndADisconnectionFailsThemAndEmptiesTheToken) {
    // A server that takes connections and never answers holds the transfers at step 4 (it stands for the
    // file service: its downloads carry the token).
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0), 16);
    // This address has no port while the downloads use the silent server's port, and they still go
    // through the token step: the match goes by host. The silent socket never calls accept; the
    // system completes the connections in its backlog, so the requests are sent and stay
    // unanswered.
    GetAccountInfo().fileServiceUrl = u"http://127.0.0.1/eimfs";
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.address().port()) + "/download?id=";
    for (const char* id : {"s1", "s2", "s3"}) Receive(id, FileInfo::kChatFile, url + id, Recv(id));
    AnswerToken(service.Token());
    // Five entries mean that s2 has reached step 4. It started after s1, so both slots are busy by
    // then, and s3 can be seen waiting at 1.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return steps["s2"].size() == 5; }, kFileCtrlWaitMs));
    EXPECT_EQ(steps["s1"], (Steps{0, 1, 2, 3, 4}));
    EXPECT_EQ(steps["s2"], (Steps{0, 1, 2, 3, 4}));
    EXPECT_EQ(steps["s3"], (Steps{0, 1}));
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 2);
    EXPECT_EQ(ctrl->DownloadSlots().Waiting(), 1);
    EXPECT_FALSE(ctrl->Tokens()->Token().IsEmpty());

    session->Drop();
    for (const char* id : {"s1", "s2", "s3"}) {
        SCOPED_TRACE(id);
        const Answer a = Done(id);
        EXPECT_EQ(a.file.Process.Step, 6);
        EXPECT_FALSE(a.file.Process.Finished);
        EXPECT_EQ(a.file.Process.Error, IFileCtrl::kErrorFailed);
        // The two running files fail in their transfer, the waiting one in its queue. Were s3
        // moved up into a slot freed by the drop, its LastStep would no longer be 1.
        EXPECT_EQ(a.file.Process.LastStep, std::string(id) == "s3" ? 1 : 4);
    }
    // The token does not outlast the connection; downloads after the next sign-in have to ask for
    // a new one.
    EXPECT_TRUE(ctrl->Tokens()->Token().IsEmpty());
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 0);
    EXPECT_EQ(ctrl->DownloadSlots().Waiting(), 0);
}

// Files and avatars are counted by separate limiters, so neither kind can hold up the other.
TEST_F(FileCtrlTest, PicturesDownloadSixAtOnceOnSlotsOfTheirOwn) {
    // The backlog of 32 leaves room for the eight connections, six pictures and two files, that
    // nobody accepts.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0), 32);
    GetAccountInfo().fileServiceUrl = u"http://127.0.0.1/eimfs";  // the silent server stands for the service
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.address().port()) + "/download?id=";
    std::vector<std::string> pictures, files;
    // Eight pictures for six slots leave two waiting, three files for two slots leave one. A
    // change to either slot constant changes these numbers and the ids checked below.
    for (int i = 1; i <= 8; ++i) pictures.push_back("p" + std::to_string(i));
    for (int i = 1; i <= 3; ++i) files.push_back("f" + std::to_string(i));
    // The files are started first and fill their own slots; the pictures still get all six of
    // theirs.
    for (const std::string& id : files) Receive(id, FileInfo::kChatFile, url + id, Recv(id));
    for (const std::string& id : pictures) Receive(id, FileInfo::kAvatar, url + id, Recv(id));
    AnswerToken(service.Token());
    // p6 and f2 are the last to get a slot of their kind, so once both have five steps the earlier
    // ones hold theirs.
    ASSERT_TRUE(
        win32::RunLoopUntil([&] { return steps["p6"].size() == 5 && steps["f2"].size() == 5; }, kFileCtrlWaitMs));
    EXPECT_EQ(ctrl->PictureDownloadSlots().InUse(), FileCtrl::kPictureDownloadSlots);
    EXPECT_EQ(ctrl->PictureDownloadSlots().Waiting(), 2);
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), FileCtrl::kDownloadSlots);
    EXPECT_EQ(ctrl->DownloadSlots().Waiting(), 1);
    EXPECT_EQ(steps["p7"], (Steps{0, 1}));
    EXPECT_EQ(steps["f3"], (Steps{0, 1}));

    session->Drop();
    // Each file ends through the message loop, so every answer is awaited before the slots are
    // counted.
    for (const std::string& id : pictures) Done(id);
    for (const std::string& id : files) Done(id);
    EXPECT_EQ(ctrl->PictureDownloadSlots().InUse(), 0);
    EXPECT_EQ(ctrl->PictureDownloadSlots().Waiting(), 0);
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 0);
}

// Records that the store holds in the middle of a road have no transfer behind them any more. They
// are handed out as failed: an upload at 15, a download at 6, with the old step kept in LastStep.
TEST_F(FileCtrlTest, InterruptedRecordsComeBackFromTheStoreFailed) {
    FileInfo upload;
    upload.Id = u"st-up";
    upload.Type = FileInfo::kChatFile;
    upload.Process.Step = 13;
    Store(upload);
    FileInfo download = upload;
    download.Id = u"st-down";
    download.Process.Step = 4;
    // 5 GiB, or 5368709120 bytes, does not fit in 32 bits, so a narrower field anywhere between
    // the store and the caller would show here.
    download.Process.Transferred = 5ull << 30;
    Store(download);

    std::vector<FileInfo> seen;
    int code = 99;
    struct Reader {
        std::vector<FileInfo>* out;
        int* code;
        void On(AsyContext*, FileListResult* r) {
            *code = r->code;
            // The list holds pointers to the controller's records, so the reader copies them while
            // the callback runs.
            for (FileInfo* f : r->files) out->push_back(*f);
        }
    } reader{&seen, &code};
    ctrl->GetFiles({u"st-down", u"unknown", u"st-up"}, IFileCtrl::FileListCallback(&reader, &Reader::On), nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return code != 99; }, kFileCtrlWaitMs));
    EXPECT_EQ(code, 0);
    // The unknown id is left out without making the call fail, and the other two keep the order in
    // which they were asked for.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Id, u"st-down");
    EXPECT_EQ(seen[0].Process.Step, 6);
    EXPECT_EQ(seen[0].Process.LastStep, 4);
    EXPECT_EQ(seen[0].Process.Error, IFileCtrl::kErrorFailed);
    EXPECT_FALSE(seen[0].Process.Finished);
    EXPECT_EQ(seen[0].Process.Transferred, 5ull << 30);
    EXPECT_EQ(seen[1].Process.Step, 15);
    EXPECT_EQ(seen[1].Process.LastStep, 13);

    // Known ids are answered from memory at once.
    seen.clear();
    code = 99;
    ctrl->GetFiles({u"st-up"}, IFileCtrl::FileListCallback(&reader, &Reader::On), nullptr);
    // No loop runs between the call and this check: a record already in memory must be answered
    // inside GetFiles.
    EXPECT_EQ(code, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(ctrl->FindFile(u"st-up"), ctrl->FindFile(u"st-up"));
}

// The service breaks off every attempt until the transfer gives up; a resume then has to go on
// from the part on disk.
TEST_F(FileCtrlTest, CutDownloadResumesFromWhatItHas) {
    const std::string content = Bytes(3 * digesttest::kMiB, 4);
    service.PutFile("d5", content);
    // Cuts as many answers as the transfer has attempts, so none is left to finish the file, and
    // the resumed run is the first uncut one.
    service.CutAfter(400000, FileTransferNew::kMaxAttempts);
    Receive("d5", FileInfo::kChatFile, Url("d5"), Recv("big.bin"));
    AnswerToken(service.Token());
    const Answer failed = Done("d5");
    ASSERT_FALSE(failed.file.Process.Finished);
    EXPECT_EQ(failed.file.Process.LastStep, 4);
    EXPECT_FALSE(fs::exists(Recv("big.bin")));

    // Needs a tag of its own, as "d5" already holds the failed answer and Done gives the first.
    ctrl->Resume(u"d5", Caller(), Tag("resumed"));
    const Answer a = Done("resumed");
    EXPECT_TRUE(a.file.Process.Finished);
    EXPECT_TRUE(TempDir::Read(Recv("big.bin")) == content);
    const auto requests = service.Requests();
    // Three attempts of 400000 bytes make 1200000 of the 3145728, so the resumed request asks for
    // "bytes=1200000-". The 3 has to follow kMaxAttempts if that changes.
    const std::uint64_t kept = 3 * 400000;  // what the three cut attempts brought
    EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(kept) + "-");
    // After the first 6 the resumed run is 1, 4, 6: it takes a slot and goes straight to the
    // transfer, with no step for token or offset.
    EXPECT_EQ(steps["d5"], (Steps{0, 1, 2, 3, 4, 6, 1, 4, 6}));
}

// ---- uploads

TEST_F(FileCtrlTest, UploadGoesThroughSlotDigestAddressTokenOffsetAndTransfer) {
    const std::string content = Bytes(200000, 5);
    TempDir::Write(Local("up.txt"), content);
    FileSendRequest r = SendRequest("u1", FileInfo::kChatFile, Local("up.txt"));
    Send(r);
    const int iq = WaitIq("appFileUpload");
    ASSERT_NE(iq, 0);
    // Step 11, waiting for the upload address, is seen only in the record: the controller does not
    // signal it, so the list below goes from 9 to 12.
    EXPECT_EQ(ctrl->FindFile(u"u1")->Process.Step, 11);
    const std::string text = IqText(iq);
    EXPECT_NE(text.find("digest='" + digesttest::ExpectedDigest(content) + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("name='report &amp; plan.txt'"), std::string::npos) << text;
    // Both attributes are searched as one text, so their order in the IQ counts too.
    EXPECT_NE(text.find("type='temp' mimeType=''"), std::string::npos) << text;
    AnswerUpload("srv-u1");
    AnswerToken(service.Token());
    const Answer a = Done("u1");
    EXPECT_TRUE(a.file.Process.Finished);
    // The plain upload: 7 start, 8 slot, 9 digest, 12 token, 13 offset, 14 transfer, 15 end.
    EXPECT_EQ(steps["u1"], (Steps{7, 8, 9, 12, 13, 14, 15}));
    // The record ends with the address to download from, not the one it was uploaded to.
    EXPECT_EQ(U(a.file.Url), Url("srv-u1"));
    EXPECT_EQ(a.file.Process.ServerFileId, u"srv-u1");
    EXPECT_TRUE(a.file.Process.NeedUpload);
    EXPECT_TRUE(TempDir::Read(service.FilePath("srv-u1")) == content);
    const auto targets = Targets();
    // The offset query comes first and the transfer second; nothing else reaches the service.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_NE(targets[0].find("action=getUploadedBytes"), std::string::npos);
    EXPECT_EQ(ctrl->UploadSlots().InUse(), 0);
}

// When the service answers the digest with "no upload needed", the file ends right after step 9.
// Token, offset and transfer are skipped, but the caller still gets a download address to pass on.
TEST_F(FileCtrlTest, ContentTheServiceHoldsEndsAt15WithItsDownloadUrl) {
    TempDir::Write(Local("known.txt"), "known content");
    Send(SendRequest("u2", FileInfo::kChatFile, Local("known.txt")));
    AnswerUpload("srv-u2", false);
    const Answer a = Done("u2");
    EXPECT_TRUE(a.file.Process.Finished);
    EXPECT_FALSE(a.file.Process.NeedUpload);
    EXPECT_EQ(U(a.file.Url), Url("srv-u2"));
    EXPECT_EQ(steps["u2"], (Steps{7, 8, 9, 15}));
    EXPECT_EQ(Count("applyDownloadToken"), 0);
    EXPECT_TRUE(service.Requests().empty());
}

// A file sent to an address the caller brings takes the short road 7, 12, 14, 15: no upload slot,
// no digest, no address IQ and no offset. The token is added to that address, which lies at the
// file service.
TEST_F(FileCtrlTest, PackageToTheCallersUrlCarriesTheTokenAndSkipsAddressAndOffset) {
    const std::string content = Bytes(70000, 6);
    TempDir::Write(Local("logs.zip"), content);
    Send(SendRequest("u3", FileInfo::kPackageToUrl, Local("logs.zip"), service.UploadUrl("pkg")));
    AnswerToken(service.Token());
    const Answer a = Done("u3");
    EXPECT_TRUE(a.file.Process.Finished);
    EXPECT_EQ(steps["u3"], (Steps{7, 12, 14, 15}));
    EXPECT_EQ(Count("appFileUpload"), 0);
    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_NE(targets[0].find("token=" + service.Token()), std::string::npos);
    EXPECT_TRUE(TempDir::Read(service.FilePath("pkg")) == content);
}

TEST_F(FileCtrlTest, SmallThumbnailJumpsTheUploadQueueAndSkipsTheOffset) {
    for (const char* name : {"a.txt", "b.txt", "c.png"}) TempDir::Write(Local(name), Bytes(1000, 7));
    Send(SendRequest("ua", FileInfo::kChatFile, Local("a.txt")));
    // Once "ua" has asked for its address it is past the slot step, so the two sends that follow
    // must queue behind it.
    ASSERT_NE(WaitIq("appFileUpload"), 0);  // "ua" holds the upload slot
    Send(SendRequest("ub", FileInfo::kChatFile, Local("b.txt")));
    // Queued after "ub" on purpose: it can only come first by jumping the queue.
    Send(SendRequest("uc_thumbnail", FileInfo::kChatImage, Local("c.png"), service.UploadUrl("thumb") + "&thumbnail=small"));
    EXPECT_EQ(ctrl->UploadSlots().Waiting(), 2);

    // `steps` keeps one list for each id and cannot show which file moved first, so this list
    // joins all ids in the order of the signals.
    std::vector<std::string> order;
    struct Order {
        std::vector<std::string>* out;
        void On(FileInfo* f) { out->push_back(U(f->Id) + ":" + std::to_string(f->Process.Step)); }
    } listener{&order};
    ctrl->Changed.Connect(&listener, &Order::On);
    // Ends "ua" without a transfer, so no token is needed until the thumbnail asks for one.
    AnswerUpload("srv-ua", false);  // "ua" ends and gives the slot to the thumbnail first
    AnswerToken(service.Token());
    EXPECT_TRUE(Done("uc_thumbnail").file.Process.Finished);
    AnswerUpload("srv-ub", false);  // then "ub" has the slot
    EXPECT_TRUE(Done("ub").file.Process.Finished);
    // The listener lives on this stack frame and has to be taken off before the test returns.
    ctrl->Changed.Disconnect(&listener, &Order::On);
    // The thumbnail came with its upload address, so the digest (9) and the offset (13) are
    // missing from its road.
    EXPECT_EQ(steps["uc_thumbnail"], (Steps{7, 8, 12, 14, 15}));
    const auto thumbEnd = std::find(order.begin(), order.end(), "uc_thumbnail:15");
    const auto bDigest = std::find(order.begin(), order.end(), "ub:9");
    // find gives end() for an entry that is not there, and end() is not before anything, so a
    // thumbnail that never ended fails this check.
    EXPECT_TRUE(thumbEnd < bDigest) << ::testing::PrintToString(order);
    bool thumbUploaded = false;
    for (const std::string& target : Targets()) {
        if (target.find("id=thumb") == std::string::npos) continue;
        thumbUploaded = true;
        EXPECT_EQ(target.find("getUploadedBytes"), std::string::npos) << target;
    }
    EXPECT_TRUE(thumbUploaded);
}

// Breaks off every attempt of an upload, then resumes it. Only the service knows how many bytes
// arrived, so the second run has to ask it.
TEST_F(FileCtrlTest, UploadFailedInTransferAsksTheOffsetAgainWhenResumed) {
    const std::string content = Bytes(4 * digesttest::kMiB, 8);
    TempDir::Write(Local("big.txt"), content);
    Send(SendRequest("u4", FileInfo::kChatFile, Local("big.txt")));
    AnswerUpload("srv-u4");
    // Set before the token is answered, as the transfer starts after that and must meet the cut
    // from its first attempt on.
    service.CutAfter(500000, FileTransferNew::kMaxAttempts);
    AnswerToken(service.Token());
    const Answer failed = Done("u4");
    ASSERT_FALSE(failed.file.Process.Finished);
    EXPECT_EQ(failed.file.Process.LastStep, 14);
    EXPECT_EQ(failed.file.Process.Error, IFileCtrl::kErrorFailed);
    // Read from the service's own file instead of worked out from the cut. The two checks below
    // make sure it is a true part, neither nothing nor all.
    const std::uint64_t held = fs::file_size(service.FilePath("srv-u4"));
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, content.size());

    // Requests and steps are cleared so that the lists below show the resumed run alone.
    service.ClearRequests();
    steps["u4"].clear();
    ctrl->Resume(u"u4", Caller(), Tag("u4 resumed"));
    const Answer a = Done("u4 resumed");
    EXPECT_TRUE(a.file.Process.Finished);
    // The digest, the address and the token of the first run are used again: only slot, offset,
    // transfer and end are left.
    EXPECT_EQ(steps["u4"], (Steps{8, 13, 14, 15}));
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].target.find("action=getUploadedBytes"), std::string::npos);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(held) + "-");
    EXPECT_TRUE(TempDir::Read(service.FilePath("srv-u4")) == content);
}

// A single query is answered with 500. A repeated query would succeed and the upload would finish,
// so the failure at step 13 also shows that the offset is not asked twice.
TEST_F(FileCtrlTest, OffsetTheServiceDoesNotGiveFailsTheUpload) {
    TempDir::Write(Local("f.txt"), "some bytes");
    Send(SendRequest("u5", FileInfo::kChatFile, Local("f.txt")));
    AnswerUpload("srv-u5");
    service.FailOffsetQueries(1, 500);
    AnswerToken(service.Token());
    const Answer a = Done("u5");
    EXPECT_EQ(a.file.Process.Error, IFileCtrl::kErrorFailed);
    EXPECT_EQ(a.file.Process.LastStep, 13);
    EXPECT_EQ(ctrl->UploadSlots().InUse(), 0);
}

// Sends a folder and receives it again under another id, going through the archive library both
// ways. Without the library the test fails; it is not skipped.
TEST_F(FileCtrlTest, FolderTravelsPackedAndComesBackUnpacked) {
    ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
    fs::create_directories(Local("photos/2024"));
    TempDir::Write(Local("photos/a.txt"), Bytes(30000, 9));
    TempDir::Write(Local("photos/2024/b.bin"), Bytes(70000, 10));
    FileSendRequest r = SendRequest("fold", FileInfo::kFolder, Local("photos"));
    Send(r);
    AnswerUpload("srv-fold");
    AnswerToken(service.Token());
    const Answer up = Done("fold");
    EXPECT_TRUE(up.file.Process.Finished);
    // Step 10, the packing, stands where a plain file has 9.
    EXPECT_EQ(steps["fold"], (Steps{7, 8, 10, 12, 13, 14, 15}));

    Receive("fold-in", FileInfo::kFolder, Url("srv-fold"), Recv("photos"));
    // Step 2 is passed without an IQ to answer here, because the token from the upload still
    // holds.
    const Answer down = Done("fold-in");
    ArchiveHelper::Free();
    EXPECT_TRUE(down.file.Process.Finished);
    EXPECT_EQ(steps["fold-in"], (Steps{0, 1, 2, 3, 4, 5, 6}));
    std::string inside;
    for (const auto& entry : fs::recursive_directory_iterator(Recv("photos")))
        if (entry.is_regular_file()) inside += fs::relative(entry.path(), Recv("photos")).string() + ";";
    // Looks for the names inside the joined paths, so the test does not care whether the archive
    // adds a folder level of its own.
    EXPECT_NE(inside.find("a.txt"), std::string::npos) << inside;
    EXPECT_NE(inside.find("2024/b.bin"), std::string::npos) << inside;
    EXPECT_FALSE(fs::exists(U(down.file.Process.TempPath)));  // the tar is gone
}

// ---- callers: cancel, resume, second callers

TEST_F(FileCtrlTest, UnknownIdsAreAnsweredMinusOneAtOnce) {
    EXPECT_EQ(CancelFile("nope", 1), -1);
    ctrl->Resume(u"nope", Caller(), Tag("nope"));
    ASSERT_EQ(answers["nope"].size(), 1u);
    EXPECT_EQ(answers["nope"][0].code, -1);
}

// Nothing is running while the token is awaited, so Cancel can fail the file and answer its caller
// within the call. The slot it held comes back at the same time.
TEST_F(FileCtrlTest, CancelWaitingForTheTokenFailsAtOnceWithTheCallersCode) {
    Receive("c1", FileInfo::kChatFile, Url("c1"), Recv("c1"));
    const int token = WaitIq("applyDownloadToken");
    EXPECT_EQ(CancelFile("c1", 42), 0);
    ASSERT_EQ(answers["c1"].size(), 1u);
    EXPECT_EQ(answers["c1"][0].file.Process.Error, 42);
    EXPECT_EQ(answers["c1"][0].file.Process.LastStep, 2);
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 0);
    viz->AnswerResult(token, "<applyDownloadToken><token>t</token></applyDownloadToken>");  // too late: dropped
    // The late token must not wake the cancelled file: it would otherwise leave step 6 for the
    // transfer.
    EXPECT_EQ(ctrl->FindFile(u"c1")->Process.Step, 6);
}

// A running transfer has to stop first, so Cancel returns 0 at once but the file's caller is
// answered later through the loop. The error is then the caller's 9, not the general failure code.
TEST_F(FileCtrlTest, CancelledTransferFailsWhenTheEngineStops) {
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0), 16);
    Receive("c2", FileInfo::kPlainHttp,
            "http://127.0.0.1:" + std::to_string(silent.address().port()) + "/emoticons.zip", Recv("e.zip"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return steps["c2"].size() == 3; }, kFileCtrlWaitMs));
    // A plain download goes from the slot straight to the transfer; neither token nor offset is
    // asked.
    EXPECT_EQ(steps["c2"], (Steps{0, 1, 4}));
    EXPECT_EQ(CancelFile("c2", 9), 0);
    const Answer a = Done("c2");
    EXPECT_EQ(a.file.Process.Error, 9);
    EXPECT_EQ(a.file.Process.LastStep, 4);
}

// Cancel returns 0 for a finished file and changes nothing in it: the 7 must not appear as its
// error.
TEST_F(FileCtrlTest, CancellingAFinishedFileLeavesItFinished) {
    service.PutFile("c3", "tiny");
    Receive("c3", FileInfo::kChatFile, Url("c3"), Recv("c3"));
    AnswerToken(service.Token());
    ASSERT_TRUE(Done("c3").file.Process.Finished);
    EXPECT_EQ(CancelFile("c3", 7), 0);
    const FileInfo* f = ctrl->FindFile(u"c3");
    EXPECT_TRUE(f->Process.Finished);
    EXPECT_EQ(f->Process.Error, 0);
    EXPECT_EQ(f->Process.Step, 6);
    // and resuming it only answers
    ctrl->Resume(u"c3", Caller(), Tag("again"));
    ASSERT_EQ(answers["again"].size(), 1u);
    EXPECT_TRUE(answers["again"][0].file.Process.Finished);
    // Still the six steps 0, 1, 2, 3, 4, 6 of the first run, so Resume started nothing.
    EXPECT_EQ(steps["c3"].size(), 6u);
}

// Set overrides a file whose transfer is still running. The caller is answered inside the call,
// while the slot stays taken until the engine lets go.
TEST_F(FileCtrlTest, SettingARunningFileStopsItAnswersItsCallerAndFreesItsSlotWhenTheTransferEnds) {
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0), 16);
    Receive("c6", FileInfo::kPlainHttp, "http://127.0.0.1:" + std::to_string(silent.address().port()) + "/lang.zip",
            Recv("lang.zip"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return steps["c6"].size() == 3; }, kFileCtrlWaitMs));
    FileSetRequest set;
    set.Id = u"c6";
    set.Type = FileInfo::kPlainHttp;
    set.Step = 6;
    set.Error = 2;
    ctrl->Set(&set, IFileStorage::Callback(), nullptr);
    ASSERT_EQ(answers["c6"].size(), 1u);
    EXPECT_EQ(answers["c6"][0].file.Process.Error, 2);
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 1);  // the transfer still holds it until it has stopped
    EXPECT_TRUE(win32::RunLoopUntil([&] { return ctrl->DownloadSlots().InUse() == 0; }, kFileCtrlWaitMs));
    // The end of the old transfer arrives after Set and may only free the slot; it must not move
    // the record on. No further step is signalled either.
    EXPECT_EQ(ctrl->FindFile(u"c6")->Process.Step, 6);
    EXPECT_EQ(steps["c6"], (Steps{0, 1, 4}));
}

// Resume on a running file only adds a caller to it. Nobody is answered before the end, and the
// single run of steps shows that no second download began.
TEST_F(FileCtrlTest, SecondCallerOfARunningFileIsAnsweredWhenItEnds) {
    service.PutFile("c4", "content of c4");
    Receive("c4", FileInfo::kChatFile, Url("c4"), Recv("c4"), "", false, "first");
    ASSERT_NE(WaitIq("applyDownloadToken"), 0);
    ctrl->Resume(u"c4", Caller(), Tag("second"));
    EXPECT_TRUE(answers.empty());
    AnswerToken(service.Token());
    EXPECT_TRUE(Done("first").file.Process.Finished);
    EXPECT_TRUE(Done("second").file.Process.Finished);
    EXPECT_EQ(steps["c4"], (Steps{0, 1, 2, 3, 4, 6}));
}

// A second Receive with the id of a running file takes its place. The first caller is answered
// with a failure inside the call, and the new request starts over with its own URL and path.
TEST_F(FileCtrlTest, NewReceiveOfARunningIdFailsTheOldOneAndAnswersBothCallers) {
    service.PutFile("c5", "new content");
    Receive("c5", FileInfo::kChatFile, Url("old"), Recv("c5-old"), "", false, "old");
    ASSERT_NE(WaitIq("applyDownloadToken"), 0);
    Receive("c5", FileInfo::kChatFile, Url("c5"), Recv("c5-new"), "", false, "new");
    ASSERT_EQ(answers["old"].size(), 1u);
    EXPECT_EQ(answers["old"][0].file.Process.Error, IFileCtrl::kErrorFailed);
    EXPECT_EQ(answers["old"][0].file.Process.LastStep, 2);
    AnswerToken(service.Token());
    EXPECT_TRUE(Done("new").file.Process.Finished);
    // The end of the new download must not be reported to the old caller again.
    EXPECT_EQ(answers["old"].size(), 1u);
    EXPECT_TRUE(TempDir::Read(Recv("c5-new")) == "new content");
    EXPECT_FALSE(fs::exists(Recv("c5-old")));
    EXPECT_EQ(ctrl->DownloadSlots().InUse(), 0);
}

// ---- between peers

TEST_F(FileCtrlTest, OnlineUploadTakesOnlyItsOwnAddressFromThePeerAndServesTheFileOnce) {
    const std::string content = Bytes(150000, 11);
    TempDir::Write(Local("direct.bin"), content);
    // The address this client offers to its peer; the base ends in a slash.
    const std::string probe = U(ctrl->Server()->BaseUrls()[0]) + "ping";
    struct Case {
        const char* name;
        std::vector<std::string> reached;  // what the peer says it reached
        bool served;
    };
    const Case cases[] = {
        {"an address it did not offer is passed over", {"http://10.9.9.9:4000/ping", probe}, true},
        {"only foreign addresses", {"http://10.9.9.9:4000/ping"}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "o" + std::to_string(++n);
        FileSendRequest r = SendRequest(id, FileInfo::kChatFile, Local("direct.bin"));
        r.Online = true;
        r.Receiver = W(kBob);
        Send(r);
        const int ping = WaitIq("pingHttpServer");
        ASSERT_NE(ping, 0);
        EXPECT_NE(IqText(ping).find("to='" + std::string(kBob) + "'"), std::string::npos);
        EXPECT_NE(IqText(ping).find("<serverAddr>" + probe + "</serverAddr>"), std::string::npos);
        std::string payload = "<pingHttpServer>";
        for (const std::string& a : c.reached) payload += "<serverAddr>" + a + "</serverAddr>";
        // Plays the peer's answer. In the first row a foreign address stands before the right one,
        // so the controller has to look through them all instead of taking the first.
        viz->AnswerResult(ping, payload + "</pingHttpServer>");
        if (!c.served) {
            const Answer a = Done(id);
            EXPECT_EQ(a.file.Process.Error, IFileCtrl::kErrorFailed);
            EXPECT_EQ(a.file.Process.LastStep, 11);
            continue;
        }
        ASSERT_TRUE(win32::RunLoopUntil([&] { return steps[id].size() == 2; }, kFileCtrlWaitMs));
        // A direct upload has no slot, digest or token. At 14 the file is published on the local
        // server and waits there for the peer.
        EXPECT_EQ(steps[id], (Steps{7, 14}));
        const std::string url = U(ctrl->FindFile(W(id))->Url);
        EXPECT_EQ(url.rfind(U(ctrl->Server()->BaseUrls()[0]) + "file_id=", 0), 0u) << url;
        // This call blocks the test thread and still gets its answer, so the local server cannot
        // depend on the message loop. The end of the file does, which is why Done follows.
        const auto fetched = Get(url);  // the peer fetches it
        EXPECT_EQ(fetched.first, 200);
        EXPECT_TRUE(fetched.second == content);
        EXPECT_TRUE(Done(id).file.Process.Finished);
        EXPECT_EQ(Get(url).first, 501);  // withdrawn once sent
    }
}

// Plays Bob with a second file server in the same process. The first half checks which of his
// addresses are probed, the second which offered files may be fetched.
TEST_F(FileCtrlTest, PeerOfferIsProbedAtServerAddressesAndItsFileFetchedOnlyFromThere) {
    // Bob's local file server, with a file published.
    FileServer bobServer(GetModule<ITrdDispatch>(), nullptr, nullptr, FileServer::Options{"127.0.0.1"});
    bobServer.Reboot();
    const std::string bobBase = U(bobServer.BaseUrls()[0]);
    const std::string content = Bytes(120000, 12);
    TempDir::Write(Local("bobs.bin"), content);
    std::string fileUrl;
    struct Urls {
        std::string* out;
        void On(AsyContext*, const ServedFileUrls* r) { *out = U(r->urls[0]); }
    } urls{&fileUrl};
    bobServer.AddFile(ServedFile{u"bob-file", W(Local("bobs.bin"))}, FileServer::UrlsCallback(&urls, &Urls::On), nullptr);
    // Stands for any place that must not be contacted. A connection to it would get no answer, so
    // a mistaken probe or fetch shows as a long wait.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0), 16);
    const std::string silentBase = "http://127.0.0.1:" + std::to_string(silent.address().port()) + "/";

    const std::string ns = U(VizDefine::kNsOnlineFile);
    auto request = [&](const std::string& from, const std::string& id, const std::string& body) {
        return "<iq type='set' id='" + id + "' from='" + from + "' to='me@kx.test/kx'><xqExtension xmlns='" + ns +
               "'>" + body + "</xqExtension></iq>";
    };
    // Bob offers his server, a page that is no probe address, and a host name: only the first is probed.
    const std::size_t before = viz->SentOfKind(Kind::Xml).size();
    ASSERT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                                   request(kBob, "p1",
                                           "<pingHttpServer><serverAddr>" + silentBase + "admin</serverAddr><serverAddr>" +
                                               bobBase + "ping</serverAddr><serverAddr>http://localhost:" +
                                               std::to_string(silent.address().port()) +
                                               "/ping</serverAddr></pingHttpServer>")),
              1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return viz->SentOfKind(Kind::Xml).size() > before; }, kFileCtrlWaitMs));
    const std::string reply = viz->SentOfKind(Kind::Xml).back().text;
    EXPECT_NE(reply.find("type='result'"), std::string::npos) << reply;
    // The reply lists just the address that was reached. The closing tag is part of the searched
    // text, so no second address can follow it.
    EXPECT_NE(reply.find("<pingHttpServer><serverAddr>" + bobBase + "ping</serverAddr></pingHttpServer>"),
              std::string::npos)
        << reply;

    auto offer = [&](const std::string& from, const std::string& id, const std::string& url) {
        // ASSERT returns without a value, so this lambda must return void.
        ASSERT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                                       request(from, "o-" + id,
                                               "<sendOnlineFileEx><file id='" + id +
                                                   "' type='4' msgId='m' name='bobs.bin' size='120000' createTime='0' url='" +
                                                   url + "'/></sendOnlineFileEx>")),
                  1);
    };
    struct Case {
        const char* name;
        const char* from;  // who offered the file (none: nobody)
        std::string url;
        bool fetched;
    };
    // A fetch needs all three things together: the file was offered, by the peer whose address was
    // probed, and at that address. Each refused row breaks one of them: another sender, another
    // address, no offer.
    const Case cases[] = {
        {"bob's file at bob's address", kBob, fileUrl, true},
        {"carol offers a file at bob's address", "carol@kx.test/kx", fileUrl, false},
        {"bob offers a file elsewhere", kBob, silentBase + "file_id=bob-file", false},
        {"nobody offered it", "", fileUrl, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "peer-" + std::to_string(++n);
        if (*c.from) offer(c.from, id, c.url);
        Receive(id, FileInfo::kChatFile, c.url, Recv(id), "", true);
        const Answer a = Done(id);  // the silent address would hold a fetch far beyond the wait
        EXPECT_EQ(a.file.Process.Finished, c.fetched);
        if (c.fetched) {
            // Bob's file needs neither the service's token nor an offset step.
            EXPECT_EQ(steps[id], (Steps{0, 1, 4, 6}));
            EXPECT_TRUE(TempDir::Read(Recv(id)) == content);
        } else {
            EXPECT_EQ(a.file.Process.Error, IFileCtrl::kErrorFailed);
            // The refusal comes at step 4, where the transfer would have begun, and not when the
            // file is received.
            EXPECT_EQ(a.file.Process.LastStep, 4);
            EXPECT_FALSE(fs::exists(Recv(id)));
        }
    }
}

// Only another person's desktop client of this server may have this client probe the addresses it
// offers, one offer at a time; the probes of all offers run a few at a time, and an offer beyond the
// waiting room is refused at once.
TEST_F(FileCtrlTest, OnlyAnotherPersonsClientGetsItsAddressesProbedAndProbesAreBounded) {
    const std::string port = service.BaseUrl().substr(service.BaseUrl().rfind(':') + 1);
    // Two addresses in each offer, so an accepted offer costs two probes. The sums below count on
    // that.
    const std::string body = "<pingHttpServer><serverAddr>http://127.0.0.1:" + port + "/ping</serverAddr><serverAddr>"
                             "http://127.0.0.1:" + port + "/ping/</serverAddr></pingHttpServer>";
    const std::string ns = U(VizDefine::kNsOnlineFile);
    auto ping = [&](const std::string& from) {
        viz->InjectIqRequest(VizDefine::kNsOnlineFile, "<iq type='set' id='p' from='" + from +
                                                           "' to='me@kx.test/kx'><xqExtension xmlns='" + ns + "'>" +
                                                           body + "</xqExtension></iq>");
    };
    // Runs no message loop, so only a reply sent while the request is handled counts. An accepted
    // offer gives false, because its reply waits for the probes.
    auto refusedAtOnce = [&](const std::string& from) {
        const std::size_t before = viz->SentOfKind(Kind::Xml).size();
        ping(from);
        const auto sent = viz->SentOfKind(Kind::Xml);
        return sent.size() == before + 1 && sent.back().text.find("type='error'") != std::string::npos;
    };
    // In turn: another server, a mobile client, a bare service name, a room, the user's own
    // address and an account of a subdomain.
    for (const char* stranger : {"eve@other.test/kx", "bob@kx.test/mobile", "xqmessage.kx.test",
                                 "room1@xqconference.kx.test/bob", "me@kx.test/kx", "acct@dururodi.kx.test/kx"})
        EXPECT_TRUE(refusedAtOnce(stranger)) << stranger;
    EXPECT_TRUE(service.Requests().empty()) << "nothing probed for them";

    // Halved because an offer brings two probes: if the two constants made 16 together, eight
    // offers would fit. Three more peers than fit are sent.
    const std::size_t accepted = (FileCtrl::kProbesAtOnce + FileCtrl::kProbesWaiting) / 2, peers = accepted + 3;
    const std::size_t before = viz->SentOfKind(Kind::Xml).size();
    std::size_t refused = 0;
    // The offers follow one another with no message loop between them, so the accepted ones still
    // hold their places when the last three arrive.
    for (std::size_t i = 0; i < peers; ++i) refused += refusedAtOnce("u" + std::to_string(i) + "@kx.test/kx");
    EXPECT_EQ(refused, peers - accepted);
    EXPECT_TRUE(refusedAtOnce("u0@kx.test/kx")) << "its first offer is still probed";
    // In the end every offer has one reply: the accepted ones, the three refused and the error for
    // the repeated offer of u0, which is the extra 1.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return viz->SentOfKind(Kind::Xml).size() == before + peers + 1; },
                                    kFileCtrlWaitMs));
    // Two requests for each accepted offer and none for the refused ones.
    EXPECT_EQ(service.Requests().size(), 2 * accepted);
}

// Asks one peer twice which address it reached. Naming this client's own probe address gives 0, a
// foreign one gives -1, so a peer cannot pass by naming just any address.
TEST_F(FileCtrlTest, PeerIsALanUserOnlyWhenItReachedAnAddressThisClientOffered) {
    const std::string probe = U(ctrl->Server()->BaseUrls()[0]) + "ping";
    for (const auto& [reached, expected] : std::vector<std::pair<std::string, int>>{
             {"<serverAddr>" + probe + "</serverAddr>", 0}, {"<serverAddr>http://10.1.1.1:80/ping</serverAddr>", -1}}) {
        int code = 99;
        struct Seen {
            int* code;
            void On(AsyContext*, int* c) { *code = *c; }
        } seen{&code};
        ctrl->IsLanUser(W(kBob), IFileCtrl::CodeCallback(&seen, &Seen::On), nullptr);
        const int ping = WaitIq("pingHttpServer");
        ASSERT_NE(ping, 0);
        viz->AnswerResult(ping, "<pingHttpServer>" + reached + "</pingHttpServer>");
        // Checked with no loop in between: AnswerResult delivers the reply, and the callback runs,
        // before it returns.
        EXPECT_EQ(code, expected) << reached;
    }
}

}  // namespace
