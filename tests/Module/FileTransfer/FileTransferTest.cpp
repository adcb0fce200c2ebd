// The older stack's transfer engine against the test company's file service over HTTPS on 127.0.0.1:
// the upload's request line, downloads through ".tmp" (kept when cancelled, resumed with a Range,
// removed on every other failure), statuses, redirects, answers into memory, and downloads one after
// another on the engine's thread.
#include <Poco/Net/NetSSL.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Module/FileTransfer/FileTransfer.h"
#include "base/InputLimits.h"
#include "base/TlsTrust.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/server/FileService.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
using digesttest::Bytes;
using kxtest::FileService;

// Upper bound, in milliseconds, for the waits on the message loop and on a stall of the service; a
// condition that comes true sooner ends its wait.
constexpr DWORD kWaitMs = 30000;

// What one completion delivered. The job is held by value, so a test can still read it after the
// callback has returned.
struct Outcome {
    // Neither of the results the tests look for (0 and -1), so an entry made by a map lookup after
    // a wait timed out passes for no real ending.
    int result = -2;
    HttpTransferJob job;
};

// The caller's context of a transfer: it carries the name back to OnDone, which has nothing else
// to tell transfers by. The fixture creates one per start and deletes none itself; the count of
// living objects shows whether a context dropped without an answer was destroyed.
struct Named : AsyContext {
    explicit Named(std::string name) : name(std::move(name)) { ++alive; }
    ~Named() override { --alive; }
    std::string name;
    // One counter for the whole process, so tests compare it with an earlier reading instead of
    // with a fixed number.
    static inline int alive = 0;
};

class FileTransferTest : public ::testing::Test {
protected:
    // The order matters: the service starts with the certificate's files, and the client's trust
    // points at the same certificate's CA. A failed ASSERT here skips the test body, but TearDown
    // still runs, with the engine pointer still null. The engine is left to Load, because a test
    // may first choose how its threads run.
    void SetUp() override {
        Poco::Net::initializeSSL();
        fs::create_directories(env.dir / "cert");
        fs::create_directories(env.dir / "files");
        fs::create_directories(env.dir / "local");
        std::string error;
        ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "cert", "localhost", certificate, &error)) << error;
        ASSERT_TRUE(service.Start(env.dir / "files", certificate.certFile, certificate.keyFile, 0, &error)) << error;
        SetTlsTrust(TlsTrust{certificate.caFile, true});
    }
    // The engine goes first, while the service is still up. Trust and limits are set through free
    // functions rather than on an object of the fixture, so they are put back to their defaults
    // here or the next test would inherit them. The last call pairs with initializeSSL in SetUp.
    void TearDown() override {
        engine.reset();
        service.Stop();
        SetTlsTrust(TlsTrust{});
        SetInputLimits(InputLimits{});
        Poco::Net::uninitializeSSL();
    }
    // Called at the start of a test. With Real threads transfers run by themselves; with Manual
    // ones the test runs each queued step. The modules are loaded before the engine is built, and
    // the signals are connected before a transfer can start, so no event is missed.
    template <AppEnvironment::Threads threads = AppEnvironment::Threads::Real>
    void Load() {
        env.LoadModules<threads>();
        engine = std::make_unique<FileTransfer>();
        engine->Load();
        engine->Began.Connect(this, &FileTransferTest::OnBegan);
        engine->Ended.Connect(this, &FileTransferTest::OnEnded);
        engine->Progress.Connect(this, &FileTransferTest::OnProgress);
    }

    // The client's side has a folder apart from the service's "files", so a test that compares
    // both ends compares two different files.
    std::string Local(const std::string& name) { return env.dir / ("local/" + name); }
    IFileTransfer::Callback Done() { return IFileTransfer::Callback(this, &FileTransferTest::OnDone); }
    // The name is both the transfer's id and the name in its context, so the outcomes, the event
    // texts and Cancel share one key.
    bool Upload(const std::string& name, const std::string& path, const std::string& url, std::uint64_t offset = 0) {
        return engine->Upload(W(name), W(path), W(url), offset, Done(), new Named(name));
    }
    bool Download(const std::string& name, const std::string& path, const std::string& url, std::uint64_t offset = 0,
                  const UrlHelper::RedirectRule& redirects = UrlHelper::RedirectRule()) {
        return engine->Download(W(name), W(path), W(url), offset, 0, redirects, Done(), new Named(name));
    }
    // Runs the loop until OnDone has stored the outcome. On a timeout the check fails and the
    // lookup inserts a default Outcome with result -2, so the caller's checks fail too instead of
    // crashing. The reference stays good while other transfers are added to the map, but not after
    // outcomes.clear().
    const Outcome& Wait(const std::string& name) {
        EXPECT_TRUE(win32::RunLoopUntil([&] { return outcomes.count(name) != 0; }, kWaitMs)) << name;
        return outcomes[name];
    }
    // Request target and Range header of the requests to one path, in the order the service lists
    // them. They are joined by a space, so a request without a range ends in a blank: "<url> ".
    std::vector<std::string> Targets(const std::string& path) {
        std::vector<std::string> targets;
        for (const auto& r : service.Requests())
            if (r.path == path) targets.push_back(r.target + " " + r.range);
        return targets;
    }

    // The count is checked before the entry is written, since a second completion would otherwise
    // overwrite the first unnoticed. The job is copied out of the engine's record.
    void OnDone(AsyContext* context, void* done) {
        auto* d = static_cast<FileTransferDone*>(done);
        const std::string& name = static_cast<Named*>(context)->name;
        EXPECT_EQ(outcomes.count(name), 0u) << "one completion per transfer";
        outcomes[name] = Outcome{d->result, *d->job};
        events.push_back("done " + name);
    }
    void OnBegan(const CString* id) { events.push_back("began " + U(*id)); }
    // Gives texts such as "d 500/800 moving"; the last word appears only when the reported speed
    // is not 0.
    void OnProgress(const CString* id, std::uint64_t done, std::uint64_t total, std::uint32_t speed) {
        progress.push_back(U(*id) + " " + std::to_string(done) + "/" + std::to_string(total) + (speed ? " moving" : ""));
    }
    // Takes the job's code as it stands when Ended is told, which can differ from the one the
    // completion saw: a refused upload completes with kCopied and then ends with 4.
    void OnEnded(const TransferProgressInfo* record, const HttpTransferJob* job) {
        events.push_back("ended " + U(record->Id) + " " + std::to_string(job->Code));
    }

    // Declared first and so destroyed last: its folder holds the certificate, the service's files
    // and the local files that the other members work with.
    AppEnvironment env;
    kxtest::TestCertificate certificate;
    FileService service;
    std::unique_ptr<FileTransfer> engine;
    std::map<std::string, Outcome> outcomes;
    // One list for began, done and ended, so that their order relative to each other can be
    // checked.
    std::vector<std::string> events;
    std::vector<std::string> progress;
};

TEST_F(FileTransferTest, UploadPostsTheRestToTheWholeUrlAndHandsOverTheAnswer) {
    Load();
    const std::string content = Bytes(300000, 1);
    TempDir::Write(Local("a.bin"), content);
    ASSERT_TRUE(Upload("u1", Local("a.bin"), service.UploadUrl("u1")));
    const Outcome& first = Wait("u1");
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.job.Code, HttpTransferJob::kCopied);
    EXPECT_EQ(first.job.HttpStatus, 200);
    EXPECT_NE(first.job.Body.find("\"id\""), std::string::npos) << first.job.Body;
    EXPECT_EQ(TempDir::Read(service.FilePath("u1")), content);

    // The service already holds the first 100000 bytes. Only if the upload sends the other 200000
    // and they land behind these does the file equal the whole content.
    service.PutFile("u2", content.substr(0, 100000));
    ASSERT_TRUE(Upload("u2", Local("a.bin"), service.UploadUrl("u2"), 100000));
    EXPECT_EQ(Wait("u2").result, 0);
    EXPECT_EQ(TempDir::Read(service.FilePath("u2")), content);
    // the request line carries the complete URL: scheme, host, port, path and query
    EXPECT_EQ(Targets(FileService::kUploadPath),
              (std::vector<std::string>{service.UploadUrl("u1") + " ", service.UploadUrl("u2") + " bytes=100000-"}));
    // Stops the test before the index below could run past the end of the list.
    ASSERT_EQ(service.Requests().size(), 2u);
    EXPECT_EQ(service.Requests()[1].contentLength, 200000);

    // an error answer: every byte went up, but the transfer failed; its status and answer are kept
    service.FailNext(1, 503);
    ASSERT_TRUE(Upload("u3", Local("a.bin"), service.UploadUrl("u3")));
    const Outcome& refused = Wait("u3");
    // The result and the code answer different questions: the result is a failure because of the
    // 503, while the code still says that the copying itself was completed.
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.job.HttpStatus, 503);
    EXPECT_EQ(refused.job.Code, HttpTransferJob::kCopied);
    // Each transfer tells began, then its completion, then ended. The list is read straight after
    // Wait, without running the loop again, so Ended has to be told before Wait returns.
    EXPECT_EQ(events, (std::vector<std::string>{"began u1", "done u1", "ended u1 1", "began u2", "done u2", "ended u2 1",
                                                "began u3", "done u3", "ended u3 4"}));
}

TEST_F(FileTransferTest, FilesEndingOnAndBesideABlockBoundaryMoveWhole) {
    Load();
    // The sizes are built from the engine's own constant, so the cases stay on the block's edge if
    // the block size changes.
    constexpr std::size_t kBlock = FileTransfer::kBlockSize;
    const struct {
        const char* name;
        std::size_t size, offset;
    } cases[] = {
        {"one block", kBlock, 0},
        {"a block and a byte", kBlock + 1, 0},
        {"a byte short of two", 2 * kBlock - 1, 0},
        {"resumed a byte short of a block", 2 * kBlock + 3, kBlock - 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = Bytes(c.size, static_cast<unsigned>(c.size));
        // A number per case gives each upload and download an id and files of its own; the
        // outcomes of earlier cases stay in the map and would end a later Wait at once.
        const std::string up = "up" + std::to_string(++n), down = "down" + std::to_string(n);
        TempDir::Write(Local(up), content);
        // For a resumed case the service gets the part before the offset. With size 2 * kBlock + 3
        // and offset kBlock - 1, kBlock + 4 bytes are left to move: a full block and four bytes,
        // starting one byte before a boundary of the file.
        if (c.offset) service.PutFile(up, content.substr(0, c.offset));
        ASSERT_TRUE(Upload(up, Local(up), service.UploadUrl(up), c.offset));
        EXPECT_EQ(Wait(up).result, 0);
        // EXPECT_TRUE over a comparison, because EXPECT_EQ would print both contents, blocks long,
        // on a failure.
        EXPECT_TRUE(TempDir::Read(service.FilePath(up)) == content);

        service.PutFile(down, content);
        const std::string path = Local(down);
        // A resumed download continues behind what ".tmp" holds, so the file must contain exactly
        // the bytes before the offset.
        if (c.offset) TempDir::Write(path + ".tmp", content.substr(0, c.offset));
        ASSERT_TRUE(Download(down, path, service.DownloadUrl(down), c.offset));
        const Outcome& o = Wait(down);
        EXPECT_EQ(o.result, 0);
        // CurrentSize counts from the start of the file, including the part that was already there
        // before a resume.
        EXPECT_EQ(o.job.CurrentSize, c.size);
        EXPECT_TRUE(TempDir::Read(path) == content);
    }
}

TEST_F(FileTransferTest, UploadsThatCannotStartFailWithTheirLocalReason) {
    Load();
    TempDir::Write(Local("five.bin"), "12345");
    // The offset equals the size of the file, so no byte is left to send. The start is still
    // accepted, and the failure comes through the completion like that of the missing file below.
    ASSERT_TRUE(Upload("whole", Local("five.bin"), service.UploadUrl("x"), 5));
    const Outcome& whole = Wait("whole");
    EXPECT_EQ(whole.result, -1);
    EXPECT_EQ(whole.job.Code, HttpTransferJob::kLocalFile);
    EXPECT_EQ(whole.job.Info, u"Offset(5) >= Total(5) ");
    ASSERT_TRUE(Upload("missing", Local("none.bin"), service.UploadUrl("x")));
    EXPECT_EQ(Wait("missing").job.Code, HttpTransferJob::kLocalFile);
    // Both uploads failed before a request was made, so the reason in the job is purely local.
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(FileTransferTest, CancelledDownloadKeepsItsTmpAndResumesWithARange) {
    Load();
    const std::string content = Bytes(600000, 2);
    service.PutFile("d", content);
    service.StallAfter(200000);
    const std::string path = Local("d.bin");
    ASSERT_TRUE(Download("first", path, service.DownloadUrl("d")));
    ASSERT_TRUE(service.WaitForStall(kWaitMs));
    // The stall tells only that the service has sent its 200000 bytes. The size of ".tmp" tells
    // that the engine has written them; a cancel before that could keep fewer, and the numbers
    // below would not hold.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return fs::exists(path + ".tmp") && fs::file_size(path + ".tmp") == 200000; }, kWaitMs));
    engine->Cancel(u"first", 7);
    // Waited for before the stall is released: the cancel must end the download while the service
    // is still silent.
    const Outcome& cancelled = Wait("first");
    service.ReleaseStalls();
    EXPECT_EQ(cancelled.result, -1);
    EXPECT_EQ(cancelled.job.Code, HttpTransferJob::kCancelled);
    EXPECT_EQ(cancelled.job.CancelReason, 7);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(fs::exists(path + ".tmp")) << "kept to resume from";
    const std::uint64_t kept = fs::file_size(path + ".tmp");
    EXPECT_EQ(kept, 200000u);

    // The offset is the size found on disk, so the range starts at the first byte that is missing.
    ASSERT_TRUE(Download("again", path, service.DownloadUrl("d"), kept));
    const Outcome& resumed = Wait("again");
    EXPECT_EQ(resumed.result, 0);
    EXPECT_EQ(resumed.job.HttpStatus, 206);
    // 200000 bytes kept and 400000 fetched: the size is that of the whole file, not of the 206
    // answer.
    EXPECT_EQ(resumed.job.CurrentSize, content.size());
    EXPECT_EQ(TempDir::Read(path), content);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=200000-");
    EXPECT_EQ(events.back(), "ended again 1");
}

// At shutdown a download held by a stalled server ends at once: the dispatcher's end waits for its thread.
TEST_F(FileTransferTest, ADownloadRunningAtShutdownIsCancelledAndItsConnectionBroken) {
    Load();
    service.PutFile("d", Bytes(600000, 3));
    service.StallAfter(200000);
    ASSERT_TRUE(Download("held", Local("d.bin"), service.DownloadUrl("d")));
    ASSERT_TRUE(service.WaitForStall(kWaitMs));
    engine->Clear();
    // The service is still stalled here. If Clear only marked the download as cancelled, a thread
    // blocked in a read would not notice, and this wait would time out.
    const Outcome& ended = Wait("held");
    service.ReleaseStalls();
    EXPECT_EQ(ended.result, -1);
    EXPECT_EQ(ended.job.Code, HttpTransferJob::kCancelled);
}

TEST_F(FileTransferTest, ProgressIsReportedOnceHalfASecondHasPassed) {
    Load();
    // Six blocks arrive and 100000 bytes stay outstanding, so the progress text shows a done count
    // that differs from the total.
    constexpr std::uint64_t kStall = 6 * FileTransfer::kBlockSize;
    constexpr std::uint64_t kSize = kStall + 100000;
    const std::string content = Bytes(kSize, 6);
    service.PutFile("d", content);
    service.StallAfter(kStall);
    const std::string path = Local("d.bin");
    ASSERT_TRUE(Download("d", path, service.DownloadUrl("d")));
    // The clock is moved only after the six blocks are on disk, so the copying before the stall is
    // not what sees the later time.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return fs::exists(path + ".tmp") && fs::file_size(path + ".tmp") == kStall; }, kWaitMs));
    {
        win32::ManualTickSource later(win32::NowMs() + 1000);  // a second on
        service.ReleaseStalls();  // the connection ends: the copy loop looks at the clock once more
        // An ending without progress also stops the wait, so a missing report shows up in the
        // comparison below instead of after the full timeout.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return !progress.empty() || outcomes.count("d"); }, kWaitMs));
    }
    const Outcome& cut = Wait("d");
    // The connection closed with 100000 bytes of the announced length missing.
    EXPECT_EQ(cut.job.Code, HttpTransferJob::kSourceEnded);
    // The whole list is compared: exactly one report, with the bytes copied so far, the full size
    // and a speed above 0.
    EXPECT_EQ(progress, std::vector<std::string>{"d " + std::to_string(kStall) + "/" + std::to_string(kSize) + " moving"});
}

TEST_F(FileTransferTest, DownloadFailuresReportTheirStatusAndLeaveNothingBehind) {
    Load();
    const std::string content = Bytes(100000, 3);
    service.PutFile("d", content);
    const struct {
        const char* name;
        std::string url;
        // Also the number of filler bytes put into ".tmp" before the start.
        std::uint64_t offset;
        bool omitLength;
        int status;
        int code;
    } cases[] = {
        {"missing", service.DownloadUrl("missing"), 0, false, 404, HttpTransferJob::kNetwork},
        {"missing resumed", service.DownloadUrl("missing"), 10, false, 404, HttpTransferJob::kNetwork},
        {"stale token", service.DownloadUrl("d", "stale"), 0, false, 401, HttpTransferJob::kNetwork},
        {"three redirects", service.DownloadUrl("d") + "&redirects=3", 0, false, 302, HttpTransferJob::kNetwork},
        {"no length", service.DownloadUrl("d"), 0, true, 200, HttpTransferJob::kNetwork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Local(std::string(c.name) + ".bin");
        // Written for an offset of 0 too, as an empty file, so every case starts with a ".tmp" on
        // disk and its absence afterwards shows that it was removed.
        TempDir::Write(path + ".tmp", std::string(c.offset, 'x'));
        // Set on each turn, so the flag of one case does not carry over into the next.
        service.OmitContentLength(c.omitLength);
        ASSERT_TRUE(Download(c.name, path, c.url, c.offset));
        const Outcome& o = Wait(c.name);
        EXPECT_EQ(o.result, -1);
        // In the case without a length the status is 200 and the download fails all the same: with
        // no announced size the engine does not accept the answer.
        EXPECT_EQ(o.job.HttpStatus, c.status);
        EXPECT_EQ(o.job.Code, c.code);
        EXPECT_FALSE(fs::exists(path + ".tmp"));
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(events.back(), "ended " + std::string(c.name) + " 4");
    }
    service.OmitContentLength(false);
    // two redirects are followed; an offset of 0 truncates an old ".tmp"; a range the service ignores
    // starts the file over
    const std::string path = Local("d.bin");
    // Longer than the 100000 bytes to come: without truncation 200000 of these bytes would be left
    // behind the new content.
    TempDir::Write(path + ".tmp", std::string(300000, 'x'));
    ASSERT_TRUE(Download("redirected", path, service.DownloadUrl("d") + "&redirects=2"));
    EXPECT_EQ(Wait("redirected").result, 0);
    EXPECT_EQ(TempDir::Read(path), content);
    service.IgnoreRange(true);
    // The offset asks for a resume, but the service answers with the whole file. Were the answer
    // appended, the result would be 105000 bytes starting with filler.
    TempDir::Write(path + ".tmp", std::string(5000, 'x'));
    ASSERT_TRUE(Download("whole again", path, service.DownloadUrl("d"), 5000));
    EXPECT_EQ(Wait("whole again").result, 0);
    EXPECT_EQ(TempDir::Read(path), content);
}

// Each leg of a download goes where its rule lets it: never from HTTPS down to plain HTTP, and with hosts
// named, only over HTTPS to them. A redirect refused fails the download with its status, nothing is
// fetched from where it points, and nothing is left behind.
TEST_F(FileTransferTest, RedirectsGoOnlyWhereTheRuleOfTheirDownloadLetsThem) {
    Load();
    const std::string content = Bytes(50000, 9);
    service.PutFile("d", content);
    const std::string port = std::to_string(service.Port());
    // Makes a download URL whose answer redirects to the given scheme and host, on the service's
    // own port and with a valid id and token. Adding it as a query parameter encodes the inner
    // URL, so its "&" does not split the outer query.
    auto to = [&](const std::string& where) {
        Poco::URI url(service.DownloadUrl("d"));
        url.addQueryParameter("redirectTo", where + ":" + port + "/download?id=d&token=" + service.Token());
        return url.toString();
    };
    // No hosts are named, so of the two restrictions only the one against leaving HTTPS applies.
    const UrlHelper::RedirectRule any;
    const UrlHelper::RedirectRule company{{"localhost"}};
    const struct {
        const char* name;
        std::string url;
        UrlHelper::RedirectRule rule;
        int result;
        // A refused redirect leaves just the first request; two followed redirects make three.
        int requests;  // that reached the service
    } cases[] = {
        {"down to plain http", to("http://localhost"), any, -1, 1},
        {"down to plain http, hosts named", to("http://localhost"), company, -1, 1},
        {"to another host", to("https://127.0.0.1"), company, -1, 1},
        {"on the named host", service.DownloadUrl("d") + "&redirects=2", company, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count below is per case, so the requests of the case before must go.
        service.ClearRequests();
        const std::string path = Local(std::string(c.name) + ".bin");
        ASSERT_TRUE(Download(c.name, path, c.url, 0, c.rule));
        const Outcome& o = Wait(c.name);
        EXPECT_EQ(o.result, c.result);
        // For "to another host" the target is this same service under its numeric address. The
        // second request could have arrived here, so a count of 1 shows that it was not sent.
        EXPECT_EQ(static_cast<int>(service.Requests().size()), c.requests);
        if (c.result == 0) {
            EXPECT_EQ(TempDir::Read(path), content);
            continue;
        }
        // The status of the redirect itself, as the last answer the download received.
        EXPECT_EQ(o.job.HttpStatus, 302);
        EXPECT_FALSE(fs::exists(path + ".tmp"));
        EXPECT_FALSE(fs::exists(path));
    }
}

// Partial answers count only by the newer engine's rule (the bytes asked for, to the end of the file,
// counted by their length), also on a fresh download: any other fails the download without a ".tmp" or
// a file, and the next start begins again from 0.
TEST_F(FileTransferTest, PartialAnswersThatDoNotFitTheRequestFailAndTheNextStartsOver) {
    Load();
    const std::string content = Bytes(150000, 9);
    service.PutFile("d", content);
    using Partial = FileService::Partial;
    const struct {
        const char* name;
        Partial kind;
        std::uint64_t offset;
    } cases[] = {
        {"206 ending early on a fresh download", Partial::kEndsEarly, 0},
        {"206 with a tail to a request without a range", Partial::kTailWithoutRange, 0},
        {"206 ending before the end of the file", Partial::kEndsEarly, 60000},
        {"206 whose length disagrees with its range", Partial::kLengthDisagrees, 60000},
        {"206 without Content-Range on a resume", Partial::kNoContentRange, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Local("p.bin");
        // The first bytes of the real content, so a resume would be right if the answer were; with
        // offset 0 the file is empty.
        TempDir::Write(path + ".tmp", content.substr(0, c.offset));
        service.ClearRequests();
        // Only the first of the two downloads may meet the broken answer, since the second has to
        // succeed.
        service.BreakPartial(c.kind, 1);
        ASSERT_TRUE(Download(std::string(c.name), path, service.DownloadUrl("d"), c.offset));
        const Outcome& broken = Wait(c.name);
        EXPECT_EQ(broken.result, -1);
        EXPECT_EQ(broken.job.HttpStatus, 206);
        // The status is a success, so the failure is told apart from the refused statuses, which
        // end with kNetwork.
        EXPECT_EQ(broken.job.Code, HttpTransferJob::kOther);
        EXPECT_FALSE(fs::exists(path + ".tmp"));
        EXPECT_FALSE(fs::exists(path));
        // the resume of the same offset finds nothing to resume from
        ASSERT_TRUE(Download(std::string(c.name) + " again", path, service.DownloadUrl("d"), c.offset));
        EXPECT_EQ(Wait(std::string(c.name) + " again").result, 0);
        EXPECT_EQ(TempDir::Read(path), content);
        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].range, "");  // from 0
        // The cases share one path, and the next one checks that a failed download leaves no file
        // there.
        fs::remove(path);
    }
}

// A finished download takes its target's place in one step; when it cannot (here the target is a folder
// with files), neither the target nor the downloaded bytes are lost.
TEST_F(FileTransferTest, ADownloadThatCannotTakeItsPlaceKeepsBothItsBytesAndTheTarget) {
    Load();
    const std::string content = Bytes(100000, 4);
    service.PutFile("d", content);
    const std::string path = Local("taken");
    fs::create_directories(path);
    TempDir::Write(path + "/inside.txt", "kept");
    ASSERT_TRUE(Download("blocked", path, service.DownloadUrl("d")));
    const Outcome& o = Wait("blocked");
    EXPECT_EQ(o.result, -1);
    // The fetch itself succeeded; the failure is a local one. That is why ".tmp" survives here,
    // while failures of the answer remove it.
    EXPECT_EQ(o.job.Code, HttpTransferJob::kLocalFile);
    EXPECT_EQ(TempDir::Read(path + "/inside.txt"), "kept");
    ASSERT_TRUE(fs::exists(path + ".tmp")) << "the download is kept";
    EXPECT_EQ(TempDir::Read(path + ".tmp"), content);
}

TEST_F(FileTransferTest, AnAnswerIntoMemoryIsBoundedByTheBodyLimit) {
    Load();
    service.PutFile("small", "hello");
    service.PutFile("big", Bytes(3000, 4));
    InputLimits limits;
    // Between the sizes of the two files, 5 and 3000 bytes, so one fits and the other does not.
    limits.httpMaxBodyBytes = 2048;
    SetInputLimits(limits);
    // A receiver of its own, since these downloads have neither an id nor a context by which
    // OnDone could tell them apart. It keeps the answers in the order they arrive.
    struct Got {
        std::vector<std::pair<int, std::string>> answers;
        void On(AsyContext*, void* done) {
            auto* d = static_cast<FileTransferDone*>(done);
            answers.emplace_back(d->result, d->job->Body);
        }
    } got;
    for (const char* id : {"small", "big", "none"})
        ASSERT_TRUE(engine->Download(W(service.DownloadUrl(id)), IFileTransfer::Callback(&got, &Got::On), nullptr));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return got.answers.size() == 3; }, kWaitMs));
    // Reading the answers by index relies on the engine taking these downloads one after another,
    // in the order they were started.
    EXPECT_EQ(got.answers[0], std::make_pair(0, std::string("hello")));
    // The body is empty rather than cut to the first 2048 bytes, so a caller cannot take a part
    // for the whole.
    EXPECT_EQ(got.answers[1], std::make_pair(-1, std::string())) << "larger than the limit";
    EXPECT_EQ(got.answers[2].first, -1) << "404";
}

TEST_F(FileTransferTest, ASecondStartOfARunningIdIsRefusedAtOnce) {
    Load();
    service.PutFile("d", Bytes(400000, 5));
    service.StallAfter(100000);
    TempDir::Write(Local("a.bin"), "abc");
    ASSERT_TRUE(Download("same", Local("one.bin"), service.DownloadUrl("d")));
    ASSERT_TRUE(service.WaitForStall(kWaitMs));
    // The refusal is told twice: by the return value and by a completion made inside the call,
    // which is why the next line finds the outcome without running the loop.
    EXPECT_FALSE(Download("same", Local("two.bin"), service.DownloadUrl("d")));
    ASSERT_EQ(outcomes.count("same"), 1u) << "refused before the start returned";
    EXPECT_EQ(outcomes["same"].result, -1);
    // The first download still has its completion to come under this name, and OnDone reports a
    // name that is already in the map as a second completion.
    outcomes.clear();
    // Ids are shared by both directions: a running download also blocks an upload of the same id.
    EXPECT_FALSE(Upload("same", Local("a.bin"), service.UploadUrl("x")));
    outcomes.clear();
    service.ReleaseStalls();
    EXPECT_EQ(Wait("same").result, -1) << "the first ends as its connection was cut";
    // The refused start did not touch its own target path.
    EXPECT_FALSE(fs::exists(Local("two.bin.tmp")));
}

TEST_F(FileTransferTest, DownloadsWaitForTheEngineThreadAndUploadsDoNot) {
    // With manual threads nothing queued runs until the test says so, so the counts of waiting
    // work below are exact.
    Load<AppEnvironment::Threads::Manual>();
    ManualDispatcher& dispatcher = env.Dispatcher();
    TempDir::Write(Local("a.bin"), "abc");
    ASSERT_TRUE(Download("d1", Local("d1.bin"), service.DownloadUrl("d1")));
    // The three starts use the three forms of Download: with an id, to a path without one, and
    // into memory. They share one queue.
    ASSERT_TRUE(engine->Download(W(Local("d2.bin")), W(service.DownloadUrl("d2")), Done(), new Named("d2")));
    ASSERT_TRUE(engine->Download(W(service.DownloadUrl("d3")), Done(), new Named("d3")));
    ASSERT_TRUE(Upload("u1", Local("a.bin"), service.UploadUrl("u1")));
    EXPECT_EQ(dispatcher.Pending(LogicalThread::HttpTransfer), 3u) << "the three downloads, one after another";
    EXPECT_EQ(dispatcher.Pending(LogicalThread::Temporary), 1u);
    // cancelled while they wait: they end without a request, and a cancelled download leaves no ".tmp"
    // it never wrote
    engine->Cancel(u"d1", 1);
    engine->Cancel(u"u1", 1);
    // Runs d1 and u1 only, the oldest entry of each queue; d2 and d3 keep waiting.
    dispatcher.RunNext(LogicalThread::HttpTransfer);
    dispatcher.RunNext(LogicalThread::Temporary);
    // The completions reach OnDone through the UI thread's queue, so the outcomes exist only after
    // this.
    dispatcher.RunAll(LogicalThread::UI);
    EXPECT_EQ(outcomes["d1"].job.Code, HttpTransferJob::kCancelled);
    EXPECT_EQ(outcomes["u1"].job.Code, HttpTransferJob::kCancelled);
    EXPECT_FALSE(fs::exists(Local("d1.bin.tmp")));
    EXPECT_TRUE(service.Requests().empty());
    // the engine's thread ends with two downloads still waiting: their callers' contexts go with them,
    // unanswered
    const int alive = Named::alive;
    dispatcher.UnRegThread(LogicalThread::HttpTransfer);
    // Exactly the contexts of d2 and d3. The count was taken after d1 and u1 had ended, so theirs
    // do not blur the difference.
    EXPECT_EQ(Named::alive, alive - 2);
    EXPECT_EQ(outcomes.count("d2") + outcomes.count("d3"), 0u);
}

}  // namespace
