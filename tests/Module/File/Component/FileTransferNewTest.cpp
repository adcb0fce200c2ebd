// The transfer engine against the test company's file service over HTTPS on 127.0.0.1: resume in both
// directions, the status reasons, redirects, retries, cancel, the idle time-out, progress, and files
// beyond 4 GiB (sparse local files, a service that counts or makes the bytes instead of storing them).
#include "Module/File/Component/FileTransferNew.h"

#include <Poco/Net/NetSSL.h>
#include <Poco/URI.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "base/TlsTrust.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/server/FileService.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using kxtest::FileService;
using digesttest::Bytes;
using digesttest::Sha256Hex;

// The limit of each wait in these tests: a wait ends as soon as its condition holds, so the full
// 30 seconds pass only when something hangs.
constexpr DWORD kWaitMs = 30000;
// 4294967296, the first value that does not fit in 32 bits: an offset or length cut to 32 bits
// shows up at once on either side of it.
constexpr std::uint64_t kGiB4 = 1ull << 32;

// A sparse file of `size` bytes holding `marks` (offset → bytes) and zeros elsewhere.
void MakeSparse(const std::string& path, std::uint64_t size, const std::map<std::uint64_t, std::string>& marks) {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Growing an empty file leaves a hole that reads as zeros, so a file of over 4 GiB takes next
    // to no disk space where the file system supports holes.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [offset, bytes] : marks)
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The bytes at `offset`, at most `count` of them: fewer when the file ends earlier, and an empty
// string when the file cannot be opened or read. A caller therefore has to compare the length as
// well, or compare with a string of known length.
std::string ReadAt(const std::string& path, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? ::pread(fd, bytes.data(), count, static_cast<off_t>(offset)) : -1;
    if (fd >= 0) ::close(fd);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

// Holds one HTTPS service, one engine and what the engine reported. A test calls Load first,
// prepares files on both sides, then starts transfers by id. Start gives the engine a context
// carrying that id, OnDone files the result under it, and Wait runs the loop until the result is
// there. SetUp leaves the engine out because some tests need their settings in place before the
// modules load.
class FileTransferNewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any certificate or socket work and is paired with uninitializeSSL, the last
        // step of TearDown.
        Poco::Net::initializeSSL();
        std::filesystem::create_directories(env.dir / "cert");
        std::filesystem::create_directories(env.dir / "files");
        std::filesystem::create_directories(env.dir / "local");
        std::string error;
        ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "cert", "localhost", certificate, &error)) << error;
        ASSERT_TRUE(service.Start(env.dir / "files", certificate.certFile, certificate.keyFile, 0, &error)) << error;
        // The test certificate is known to no system store, so its own CA file has to be named
        // before the first transfer, or the connection is refused.
        SetTlsTrust(TlsTrust{certificate.caFile, true});
    }
    void TearDown() override {
        // The engine goes first, so that transfers a failed test left running are cancelled while
        // the service and the trust setting are still there.
        engine.reset();
        service.Stop();
        SetTlsTrust(TlsTrust{});
        Poco::Net::uninitializeSSL();
    }
    // The modules and the engine; `appConfig` is the application settings file.
    void Load(const std::string& appConfig = std::string()) {
        // The settings file has to be written, and CConfig registered, before LoadModules. With no
        // text given both steps are left out and the engine runs on its defaults.
        if (!appConfig.empty()) {
            env.WriteAppConfig(appConfig);
            RegisterModuleOf<IConfig, CConfig>();
        }
        env.LoadModules();
        // Only possible after LoadModules, since the engine is built on the dispatch module.
        engine = std::make_unique<FileTransferNew>(GetModule<ITrdDispatch>());
        engine->Progress.Connect(this, &FileTransferNewTest::OnProgress);
    }

    std::string Local(const std::string& name) { return env.dir / ("local/" + name); }
    // Builds the request from narrow strings. Fields not named here, such as keepConnection and
    // maxBytes, keep their defaults until a test sets them on the returned value.
    TransferRequest Request(const std::string& id, const std::string& path, const std::string& url,
                            std::uint64_t offset = 0) {
        return TransferRequest{W(id), W(path), W(url), offset};
    }
    // Starts and waits for the end.
    TransferResult Run(bool upload, const TransferRequest& request) {
        // The result of Start can be ignored: a transfer refused at the start still reports its
        // completion. An id may be used once per test unless `results` is cleared, since Wait
        // would otherwise return at once with the earlier result. If the wait runs out, at()
        // throws and the test fails there instead of going on with an empty result.
        Start(upload, request);
        Wait(U(request.id));
        return results.at(U(request.id));
    }
    bool Start(bool upload, const TransferRequest& request) {
        // The context is handed over with the start and is not deleted by this class, not even
        // when the start is refused.
        auto* context = new IdContext(this, request.id);
        FileTransferNew::Callback done(this, &FileTransferNewTest::OnDone);
        return upload ? engine->Upload(request, done, context) : engine->Download(request, done, context);
    }
    void Wait(const std::string& id) {
        // Runs the loop instead of sleeping, because completions are delivered to this thread
        // through it. A failed ASSERT leaves only this function, so the caller goes on.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return results.count(id) != 0; }, kWaitMs)) << id;
    }
    void OnDone(AsyContext* context, const TransferResult* result) {
        auto* c = static_cast<IdContext*>(context);
        // The user pointer given to IdContext in Start has to come back unchanged.
        EXPECT_EQ(c->UserAs<FileTransferNewTest>(), this);
        EXPECT_EQ(results.count(U(c->m_id)), 0u) << "one completion per transfer";
        results[U(c->m_id)] = *result;
    }
    void OnProgress(const TransferProgress* p) { progress.push_back(*p); }

    // The Range values of the requests for one path, in the order the service saw them. An empty
    // string is a header sent without a value, and "(none)" is a request without the header. The
    // size of the list is also the number of requests.
    std::vector<std::string> Ranges(const std::string& path) {
        std::vector<std::string> ranges;
        for (const auto& r : service.Requests())
            if (r.path == path) ranges.push_back(r.range);
        return ranges;
    }

    AppEnvironment env;
    kxtest::TestCertificate certificate;
    FileService service;
    std::unique_ptr<FileTransferNew> engine;
    // Keyed by transfer id. It is filled by OnDone and read after Wait; a refused start puts its
    // entry here before Start returns.
    std::map<std::string, TransferResult> results;
    std::vector<TransferProgress> progress;
};

TEST_F(FileTransferNewTest, UploadFromAnOffsetSendsTheRestWithItsRangeAndReadsTheAnswer) {
    Load();
    const std::string content = Bytes(300000, 1);
    TempDir::Write(Local("a.bin"), content);
    // The service already holds the first 100000 of 300000 bytes, so the upload has to send the
    // other 200000 and the service has to put them behind what it has.
    service.PutFile("up1", content.substr(0, 100000));

    TransferResult r = Run(true, Request("up1", Local("a.bin"), service.UploadUrl("up1"), 100000));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(U(r.fileId), "up1");
    EXPECT_EQ(U(r.downloadUrl), service.DownloadUrl("up1", ""));
    // An offset given by the caller is taken as it stands: the service is not asked first how much
    // it holds.
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0].range, "bytes=100000-");
    EXPECT_EQ(service.Requests()[0].contentLength, 200000);
    // Digests are compared rather than contents, so that a failure prints two short strings
    // instead of 300000 bytes.
    EXPECT_EQ(Sha256Hex(TempDir::Read(service.FilePath("up1"))), Sha256Hex(content));

    // a fresh upload sends the Range header with an empty value
    r = Run(true, Request("up2", Local("a.bin"), service.UploadUrl("up2")));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(service.Requests().back().range, "");
    EXPECT_EQ(service.Requests().back().contentLength, 300000);
}

TEST_F(FileTransferNewTest, UploadsThatCannotStartFailAtOnceWithoutARequest) {
    Load();
    TempDir::Write(Local("empty.bin"), "");
    TempDir::Write(Local("ten.bin"), "0123456789");
    // In all three cases there is nothing to send: with an offset of 10 in a file of 10 bytes, 0
    // bytes remain.
    const struct {
        const char* name;
        std::string path;
        std::uint64_t offset;
    } cases[] = {
        {"empty file", Local("empty.bin"), 0},
        {"offset at the end", Local("ten.bin"), 10},
        {"no such file", Local("missing.bin"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the transfer id, which keeps the ids distinct within the test.
        TransferResult r = Run(true, Request(c.name, c.path, service.UploadUrl("x"), c.offset));
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.reason, FileTransferNew::kReasonOther);
    }
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(FileTransferNewTest, UploadBrokenOffResumesWhereTheServiceSaysItStands) {
    Load();
    const std::string content = Bytes(1000000, 2);
    TempDir::Write(Local("a.bin"), content);
    // The service breaks the connection after 300000 body bytes but keeps what came, so the next
    // attempt has something to go on from.
    service.CutAfter(300000);

    TransferResult r = Run(true, Request("up", Local("a.bin"), service.UploadUrl("up")));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Sha256Hex(TempDir::Read(service.FilePath("up"))), Sha256Hex(content));
    auto requests = service.Requests();
    // One start makes three requests: the broken upload, the question how much arrived, and the
    // rest. The answer 300000 gives the range of the last one and its length, 1000000 - 300000 =
    // 700000.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].bodyBytes, 300000u);
    EXPECT_NE(requests[1].target.find("action=getUploadedBytes"), std::string::npos);
    EXPECT_EQ(requests[2].range, "bytes=300000-");
    EXPECT_EQ(requests[2].contentLength, 700000);
}

TEST_F(FileTransferNewTest, DownloadBrokenOffResumesFromTheBytesItHas) {
    Load();
    const std::string content = Bytes(1000000, 3);
    service.PutFile("d1", content);
    service.CutAfter(102400);  // the connection ends after 102400 bytes

    TransferResult r = Run(false, Request("d1", Local("d1.part"), service.DownloadUrl("d1")));
    EXPECT_EQ(r.code, 0);
    // Unlike an upload, a download needs no question in between: the size of the local file tells
    // where to go on.
    EXPECT_EQ(Ranges(FileService::kDownloadPath), (std::vector<std::string>{"", "bytes=102400-"}));
    EXPECT_EQ(Sha256Hex(TempDir::Read(Local("d1.part"))), Sha256Hex(content));
}

TEST_F(FileTransferNewTest, SmallDownloadsShareAKeptConnectionAndOneTheServiceClosedIsReplaced) {
    Load();
    const std::string content = Bytes(30000, 9);
    service.PutFile("p", content);
    // Downloads the same file under a new id and returns the peer the service saw. Two downloads
    // with an equal peer came over the same connection.
    auto download = [&](const std::string& id, bool keep) {
        TransferRequest request = Request(id, Local(id), service.DownloadUrl("p"));
        request.keepConnection = keep;
        const TransferResult r = Run(false, request);
        EXPECT_EQ(r.code, 0) << id;
        EXPECT_TRUE(TempDir::Read(Local(id)) == content) << id;
        return service.Requests().back().peer;
    };
    // The first download opens the connection, and the next two have to be served over it.
    const std::string first = download("k1", true);
    EXPECT_EQ(download("k2", true), first);
    EXPECT_EQ(download("k3", true), first);
    // a download that keeps nothing opens its own connection and leaves it to no one
    const std::string plain = download("plain", false);
    EXPECT_NE(plain, first);
    EXPECT_NE(download("plain2", false), plain);

    // the service goes and comes back on its port: the kept connection is dead, the next one takes over
    const int port = service.Port();
    service.Stop();
    std::string error;
    ASSERT_TRUE(service.Start(env.dir / "files", certificate.certFile, certificate.keyFile, port, &error)) << error;
    // Drops the earlier requests, so that the list below holds those of k4 alone.
    service.ClearRequests();
    download("k4", true);
    // One request with an empty range: the dead connection was replaced without a failed attempt
    // that reached the service, and without a resume.
    EXPECT_EQ(Ranges(FileService::kDownloadPath), (std::vector<std::string>{""}));
}

TEST_F(FileTransferNewTest, DownloadResumesFromWhatTheLocalFileHolds) {
    Load();
    const std::string content = Bytes(200000, 4);
    service.PutFile("d", content);
    const struct {
        const char* name;
        std::string local;
        std::uint64_t offset;
        // The Range expected from the smaller of offset and local size: a file of 50000 bytes with
        // offset 80000 goes on at 50000, while one of 380000 bytes is cut to 80000 first. With
        // offset 0 the old 500000 bytes have to go, as they would otherwise stick out past the
        // 200000 of the new file.
        const char* range;
    } cases[] = {
        {"the file is shorter than the offset", content.substr(0, 50000), 80000, "bytes=50000-"},
        {"the file runs past the offset: the rest is dropped", content.substr(0, 80000) + std::string(300000, 'x'), 80000,
         "bytes=80000-"},
        {"a fresh download over an old file", std::string(500000, 'y'), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.ClearRequests();
        // Written anew for each case, because the one before left a whole file here.
        TempDir::Write(Local("d.part"), c.local);
        TransferResult r = Run(false, Request(c.name, Local("d.part"), service.DownloadUrl("d"), c.offset));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(Ranges(FileService::kDownloadPath), std::vector<std::string>{c.range});
        EXPECT_EQ(Sha256Hex(TempDir::Read(Local("d.part"))), Sha256Hex(content));
    }
}

TEST_F(FileTransferNewTest, AnswersThatIgnoreTheRangeOrOmitTheLengthStillGiveTheWholeFile) {
    Load();
    const std::string content = Bytes(150000, 5);
    service.PutFile("d", content);
    const struct {
        const char* name;
        bool ignoreRange, omitLength;
        std::uint64_t offset;
    } cases[] = {
        {"200 to a range: written again from 0", true, false, 60000},
        {"no length at an offset: read to the end", false, true, 60000},
        {"no length on a fresh download", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches are set in each round, on or off, so that a case does not inherit the
        // behaviour of the one before it.
        service.IgnoreRange(c.ignoreRange);
        service.OmitContentLength(c.omitLength);
        // what is on disk before the offset is not the file's: only a restart from 0 repairs it
        TempDir::Write(Local("d.part"), c.ignoreRange ? std::string(c.offset, 'z') : content.substr(0, c.offset));
        // With the length left out, the 60000 bytes on disk are right and the answer has to be
        // appended to them. With the range ignored they are all 'z', so appending, or skipping the
        // first 60000 bytes of the answer, would give a wrong digest.
        TransferResult r = Run(false, Request(c.name, Local("d.part"), service.DownloadUrl("d"), c.offset));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(Sha256Hex(TempDir::Read(Local("d.part"))), Sha256Hex(content));
    }
}

// Partial answers that do not fit the request never count as the file: the attempt fails and the next
// one starts over from 0.
TEST_F(FileTransferNewTest, PartialAnswersThatDoNotFitTheRequestFailTheAttemptAndTheNextStartsOver) {
    Load();
    const std::string content = Bytes(150000, 14);
    service.PutFile("d", content);
    using Partial = FileService::Partial;
    const struct {
        const char* name;
        Partial kind;
        int count;  // answers broken so
        std::uint64_t offset;
        int code;
        // One Range per attempt. With one broken answer the second attempt sends an empty range
        // although 60000 bytes were on disk, because the transfer starts over instead of resuming.
        // With three broken answers the attempts are used up and the code is -1.
        std::vector<std::string> ranges;
    } cases[] = {
        {"206 whose length disagrees with its range", Partial::kLengthDisagrees, 1, 60000, 0, {"bytes=60000-", ""}},
        {"206 without Content-Range on a resume", Partial::kNoContentRange, 1, 60000, 0, {"bytes=60000-", ""}},
        {"206 with a tail to a request without a range", Partial::kTailWithoutRange, 1, 0, 0, {"", ""}},
        {"206 ending before the end of the file", Partial::kEndsEarly, 1, 60000, 0, {"bytes=60000-", ""}},
        {"206 ending early on a fresh download", Partial::kEndsEarly, 1, 0, 0, {"", ""}},
        {"every attempt answered so", Partial::kTailWithoutRange, 3, 0, -1, {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.ClearRequests();
        service.BreakPartial(c.kind, c.count);
        // For offset 0 this writes an empty file, which also clears what the case before left.
        TempDir::Write(Local("d.part"), content.substr(0, c.offset));
        TransferResult r = Run(false, Request(c.name, Local("d.part"), service.DownloadUrl("d"), c.offset));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(Ranges(FileService::kDownloadPath), c.ranges);
        // After a failure the contents are not compared, since nothing is promised about them.
        if (c.code == 0) EXPECT_EQ(Sha256Hex(TempDir::Read(Local("d.part"))), Sha256Hex(content));
    }
}

// A download bounded in size: a body that never ends stops at the bound and one whose length is above it
// is refused before a byte is written, neither tried again nor leaving its file; one at the bound is whole.
TEST_F(FileTransferNewTest, ABoundedDownloadStopsPastItsBoundAndLeavesNoFile) {
    Load();
    constexpr std::uint64_t kBound = 1 << 20;
    service.AddEndlessFile("endless");
    // The bound is 1048576 bytes. This file is one byte longer and "at" is exactly as long, so the
    // two show that the bound itself is still allowed.
    service.AddPatternFile("above", kBound + 1);
    service.AddPatternFile("at", kBound);
    const struct {
        const char* id;
        std::uint64_t offset;
        int code;
    } cases[] = {
        {"endless", 0, -1},
        {"above", 0, -1},
        {"above", 1000, -1},  // a resume of it, too
        {"at", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        service.ClearRequests();
        const std::string path = Local(std::string(c.id) + ".part");
        // A resume needs 1000 bytes on disk. Their content does not matter, because the transfer
        // is expected to fail on size before anyone compares it.
        if (c.offset) MakeSparse(path, c.offset, {});
        // The offset is part of the id because "above" runs twice: "above0" and "above1000" do not
        // meet in `results`.
        TransferRequest request = Request(std::string(c.id) + std::to_string(c.offset), path, service.DownloadUrl(c.id), c.offset);
        request.maxBytes = kBound;
        TransferResult r = Run(false, request);
        EXPECT_EQ(r.code, c.code);
        // Being too large is final, so the usual further attempts are left out.
        EXPECT_EQ(service.CountOf(FileService::kDownloadPath), 1);
        if (c.code == 0) {
            EXPECT_EQ(std::filesystem::file_size(path), kBound);
        } else {
            EXPECT_EQ(r.reason, FileTransferNew::kReasonTooLarge);
            // This holds for the resume as well: the 1000 bytes that were there before the start
            // are removed too.
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

// A resume past the file's end: the service answers 416 with the file's size. A local file of exactly
// that size is whole; any other starts over.
TEST_F(FileTransferNewTest, ResumeRefusedWithTheFilesSizeCompletesWhenTheFileIsWholeOrStartsOver) {
    Load();
    const std::string content = Bytes(150000, 15);
    service.PutFile("d", content);
    const struct {
        const char* name;
        std::string local;
        std::vector<std::string> ranges;
    } cases[] = {
        {"already whole", content, {"bytes=150000-"}},
        {"longer than the file", content + std::string(50000, 'x'), {"bytes=200000-", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.ClearRequests();
        TempDir::Write(Local("d.part"), c.local);
        // The offset is the whole local size. For 150000 bytes that is exactly the end of the
        // file: the service refuses the range, the sizes agree and no second request follows. For
        // 200000 they differ, so a second request fetches the file from 0.
        TransferResult r = Run(false, Request(c.name, Local("d.part"), service.DownloadUrl("d"), c.local.size()));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(Ranges(FileService::kDownloadPath), c.ranges);
        // In the first case no body was fetched, so this shows that completing left the local file
        // as it was.
        EXPECT_EQ(Sha256Hex(TempDir::Read(Local("d.part"))), Sha256Hex(content));
    }
}

// A redirect of the HTTPS service is followed to https addresses only: one to another scheme, or down to
// plain http (where the token would travel in the clear), fails the transfer at once, and nothing is
// fetched from where it points.
TEST_F(FileTransferNewTest, RedirectsToOtherSchemesAndDownToPlainHttpAreNotFollowed) {
    Load();
    const std::string content = Bytes(20000, 16);
    service.PutFile("d", content);
    FileService plain;
    std::filesystem::create_directories(env.dir / "plain");
    // Empty certificate and key paths make this second service speak plain http.
    ASSERT_TRUE(plain.Start(env.dir / "plain", "", ""));
    plain.PutFile("d", content);
    // A target the plain service would really answer, token included. Its empty request list
    // therefore means that the redirect was not followed, not that following it failed.
    const std::string where = "//localhost:" + std::to_string(plain.Port()) + "/download?id=d&token=" + plain.Token();
    // Schemes are not case-sensitive, so the upper-case forms have to be refused just like the
    // lower-case ones.
    for (const char* scheme : {"ftp:", "gopher:", "FILE:", "http:", "HTTP:"}) {
        SCOPED_TRACE(scheme);
        plain.ClearRequests();
        service.ClearRequests();
        Poco::URI url(service.DownloadUrl("d"));
        // The target has its own '?' and '&'. addQueryParameter escapes them, so they stay part of
        // this one value instead of becoming parameters of the outer address.
        url.addQueryParameter("redirectTo", scheme + where);
        TransferResult r = Run(false, Request(scheme, Local("d.part"), url.toString()));
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(service.Requests().size(), 1u) << "not tried again";
        EXPECT_TRUE(plain.Requests().empty());
        std::filesystem::remove(Local("d.part"));
    }
}

TEST_F(FileTransferNewTest, DownloadStatusesEndWithTheirReasonsAfterTheirAttempts) {
    // Started before the modules load, so that the log covers every transfer of the test.
    const std::string log = env.StartLog();
    Load();
    service.PutFile("d", Bytes(10000, 6));
    // The part file stays after a failure only while it holds bytes a resume can go on from.
    const std::string part = Bytes(4000, 6);
    const struct {
        const char* name;
        std::string url;
        int failNext;
        // `requests` counts redirected requests too. Two redirects take 1 + 2 = 3 requests in a
        // single attempt. With three, each attempt ends after the same 3 requests because the
        // third redirect is not followed, and three attempts make 9. Refused tokens and missing
        // files end after one request, while server errors use all three attempts.
        int code, reason, requests;
        // Whether the local file is there before the start and after the end. A refused token or a
        // server error says nothing against the bytes already fetched, so they stay; when the file
        // is gone from the service they are of no more use and are removed.
        bool partBefore, partAfter;
    } cases[] = {
        {"token refused", service.DownloadUrl("d", "stale-token"), 0, -1, FileTransferNew::kReasonUnauthorized, 1, false, false},
        {"no token", service.DownloadUrl("d", ""), 0, -1, FileTransferNew::kReasonUnauthorized, 1, false, false},
        {"token refused on a resume", service.DownloadUrl("d", "stale-token"), 0, -1, FileTransferNew::kReasonUnauthorized, 1, true, true},
        {"no such file", service.DownloadUrl("nothing"), 0, -1, FileTransferNew::kReasonNotFound, 1, false, false},
        {"no such file on a resume", service.DownloadUrl("nothing"), 0, -1, FileTransferNew::kReasonNotFound, 1, true, false},
        {"server error three times", service.DownloadUrl("d"), 3, -1, FileTransferNew::kReasonOther, 3, false, false},
        {"server error three times on a resume", service.DownloadUrl("d"), 3, -1, FileTransferNew::kReasonOther, 3, true, true},
        {"server error twice, then the file", service.DownloadUrl("d"), 2, 0, 0, 3, false, true},
        {"two redirects are followed", service.DownloadUrl("d") + "&redirects=2", 0, 0, 0, 3, false, true},
        {"three redirects fail every attempt", service.DownloadUrl("d") + "&redirects=3", 0, -1,
         FileTransferNew::kReasonOther, 9, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.ClearRequests();
        // Also called with 0, so that no failure is left over for the next case.
        service.FailNext(c.failNext);
        if (c.partBefore) TempDir::Write(Local("d.part"), part);
        TransferResult r = Run(false, Request(c.name, Local("d.part"), c.url, c.partBefore ? part.size() : 0));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(service.CountOf(FileService::kDownloadPath), c.requests);
        EXPECT_EQ(std::filesystem::exists(Local("d.part")), c.partAfter);
        // Staying is not enough: a failed attempt must not have written an error body into the
        // part file, or a later resume would build on it.
        if (c.partAfter && c.code != 0) EXPECT_EQ(TempDir::Read(Local("d.part")), part);
        // The next case decides by itself whether a part file exists, so none may be left over.
        std::filesystem::remove(Local("d.part"));
    }
    // Both halves are needed: the masked form shows that the address was logged at all, and only
    // then does the absence of the two tokens mean something.
    const std::string text = env.LogText(log);
    EXPECT_NE(text.find("download failure : id = token refused"), std::string::npos);
    EXPECT_NE(text.find("token=***"), std::string::npos);
    EXPECT_EQ(text.find(service.Token()), std::string::npos) << "the token never reaches the log";
    EXPECT_EQ(text.find("stale-token"), std::string::npos);
}

TEST_F(FileTransferNewTest, UploadAnsweredWithAnErrorIsTriedThreeTimes) {
    Load();
    TempDir::Write(Local("a.bin"), Bytes(50000, 7));
    // As many failures as there are attempts, so no attempt is left that could succeed.
    service.FailNext(3);
    TransferResult r = Run(true, Request("up", Local("a.bin"), service.UploadUrl("up")));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.reason, FileTransferNew::kReasonOther);
    // between the attempts the service is asked how much it holds (nothing: it stored no failed body)
    EXPECT_EQ(Ranges(FileService::kUploadPath), (std::vector<std::string>{"", "(none)", "", "(none)", ""}));
}

TEST_F(FileTransferNewTest, CancelBreaksARunningTransferAtOnceAndUnknownIdsAnswerMinusOne) {
    Load();
    service.PutFile("d", Bytes(2000000, 8));
    TempDir::Write(Local("a.bin"), Bytes(3000000, 9));
    // Collects the codes Cancel answers with, apart from the completions that go to OnDone.
    struct Answer {
        std::vector<int> codes;
        void On(AsyContext*, int* code) { codes.push_back(*code); }
    } answer;
    const struct {
        const char* id;
        bool upload;
        std::string url;
    } cases[] = {
        {"down", false, service.DownloadUrl("d")},
        {"up", true, service.UploadUrl("u")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        service.ClearRequests();
        // Both bodies are far longer than 100000 bytes, so each transfer is caught in the middle
        // and cannot finish before it is cancelled.
        service.StallAfter(100000);
        ASSERT_TRUE(Start(c.upload, Request(c.id, c.upload ? Local("a.bin") : Local("d.part"), c.url)));
        // Without this wait Cancel could come before the connection is open and would not show
        // that a running one is broken.
        ASSERT_TRUE(service.WaitForStall(kWaitMs));
        engine->Cancel(W(c.id), 7, FileTransferNew::CancelCallback(&answer, &Answer::On), nullptr);
        // Checked before the loop runs again. The completion of the transfer itself comes
        // separately, hence the Wait that follows.
        EXPECT_EQ(answer.codes.back(), 0) << "answered before Cancel returns";
        Wait(c.id);
        EXPECT_EQ(results[c.id].code, -1);
        EXPECT_EQ(results[c.id].reason, FileTransferNew::kReasonCancelled);
        EXPECT_EQ(service.CountOf(c.upload ? FileService::kUploadPath : FileService::kDownloadPath), 1) << "no further attempt";
        // Lets go of the connection the service still holds, so that the next case starts with
        // none stalled.
        service.ReleaseStalls();
    }
    engine->Cancel(u"down", 7, FileTransferNew::CancelCallback(&answer, &Answer::On), nullptr);
    EXPECT_EQ(answer.codes.back(), -1) << "finished transfers are not running";
}

TEST_F(FileTransferNewTest, SecondStartOfARunningIdIsRefusedAtOnceAndTheFirstGoesOn) {
    Load();
    const std::string content = Bytes(500000, 10);
    service.PutFile("d", content);
    // Keeps the first transfer running while the second start is tried; it could otherwise be over
    // by then, and the id free again.
    service.StallAfter(50000);
    ASSERT_TRUE(Start(false, Request("same", Local("first.part"), service.DownloadUrl("d"))));
    ASSERT_TRUE(service.WaitForStall(kWaitMs));

    EXPECT_FALSE(Start(false, Request("same", Local("second.part"), service.DownloadUrl("d"))));
    // Looked up without running the loop, so only a completion made inside Start can have put it
    // there.
    ASSERT_EQ(results.count("same"), 1u) << "refused before the start returned";
    EXPECT_EQ(results["same"].reason, FileTransferNew::kReasonAlreadyRunning);
    EXPECT_TRUE(engine->IsRunning(u"same"));
    // The refusal is filed under the same id. Left in place, it would end the Wait below at once
    // and make OnDone report a second completion.
    results.clear();

    service.ReleaseStalls();
    Wait("same");
    EXPECT_EQ(results["same"].code, 0);
    EXPECT_EQ(Sha256Hex(TempDir::Read(Local("first.part"))), Sha256Hex(content));
    // The refused start must not have touched its own path, and the running transfer must not have
    // switched to it.
    EXPECT_FALSE(std::filesystem::exists(Local("second.part")));
    EXPECT_FALSE(engine->IsRunning(u"same"));
}

TEST_F(FileTransferNewTest, TransfersOfAnEngineThatGoesAreCancelledAndTheirContextsDeleted) {
    Load();
    service.PutFile("d", Bytes(500000, 13));
    service.StallAfter(50000);
    // Counts its own deletion. Start always uses an IdContext, so this test calls the engine
    // directly to watch who frees the context.
    struct Counted : AsyContext {
        explicit Counted(int* n) : n(n) {}
        ~Counted() override { ++*n; }
        int* n;
    };
    struct Done {
        int calls = 0;
        void On(AsyContext*, const TransferResult*) { ++calls; }
    } done;
    int deleted = 0;
    ASSERT_TRUE(engine->Download(Request("d", Local("d.part"), service.DownloadUrl("d")),
                                 FileTransferNew::Callback(&done, &Done::On), new Counted(&deleted)));
    ASSERT_TRUE(service.WaitForStall(kWaitMs));
    // Destroys the engine in the middle of a body. The second reset in TearDown then finds an
    // empty pointer and does nothing.
    engine.reset();
    // The deletion may come after the destructor has returned, so the loop has to run for it. It
    // must happen although the callback is not called, or each cancelled transfer would leak its
    // context.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return deleted == 1; }, kWaitMs));
    EXPECT_EQ(done.calls, 0) << "no completion once the engine is gone";
    EXPECT_EQ(service.CountOf(FileService::kDownloadPath), 1);
}

TEST_F(FileTransferNewTest, SilentConnectionEndsTheAttemptAfterTheIdleTimeOut) {
    // One second instead of the default, to keep the test short. The setting has to be there when
    // the engine is made, so it goes through Load.
    Load("[FileTransfer]\nIdleTimeoutSeconds=1\n");
    const std::string content = Bytes(300000, 11);
    service.PutFile("d", content);
    service.StallAfter(100000);  // held until the service stops
    TransferResult r = Run(false, Request("d", Local("d.part"), service.DownloadUrl("d")));
    // A time-out ends only the attempt, not the transfer. The second request is not stalled and
    // brings the remaining 200000 bytes.
    EXPECT_EQ(r.code, 0);
    const std::vector<std::string> ranges = Ranges(FileService::kDownloadPath);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_EQ(ranges[1], "bytes=100000-") << "every byte that came was kept";
    EXPECT_EQ(Sha256Hex(TempDir::Read(Local("d.part"))), Sha256Hex(content));
}

TEST_F(FileTransferNewTest, AServerTheTrustSettingDoesNotCoverIsRefused) {
    Load();
    std::filesystem::create_directories(env.dir / "stranger");
    kxtest::TestCertificate stranger;
    // Issued for the same host name, so the refusal can only come from the issuer and not from a
    // name that does not match.
    ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "stranger", "localhost", stranger));
    // Replaces the trust from SetUp, while the service goes on showing its first certificate.
    // TearDown clears the setting for the next test.
    SetTlsTrust(TlsTrust{stranger.caFile, true});
    service.PutFile("d", "abc");
    TransferResult r = Run(false, Request("d", Local("d.part"), service.DownloadUrl("d")));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.reason, FileTransferNew::kReasonOther);
    EXPECT_TRUE(service.Requests().empty()) << "nothing reached the service";
}

TEST_F(FileTransferNewTest, FilesBeyondFourGibibytes) {
    Load();
    // Uploads go to a counting service over plain HTTP, from a sparse local file of 4 GiB + 1 MiB.
    FileService counting;
    std::filesystem::create_directories(env.dir / "counted");
    ASSERT_TRUE(counting.Start(env.dir / "counted", "", ""));
    // Received bytes are counted and only a tail is kept, so the upload needs no space on the
    // service's side.
    counting.SetCounting(true);
    const std::uint64_t size = kGiB4 + (1 << 20);
    // The marks make places in the zeros recognisable: "FOUR" ends exactly at the 4 GiB mark and
    // the last one fills the final 16 bytes.
    MakeSparse(Local("big.bin"), size, {{0, "HEAD"}, {kGiB4 - 4, "FOUR"}, {size - 16, "TAIL-MARKER-0001"}});

    // The whole file is announced with its 64-bit length (the transfer is cancelled once it runs).
    counting.StallAfter(1 << 20);
    ASSERT_TRUE(Start(true, Request("big", Local("big.bin"), counting.UploadUrl("big"))));
    ASSERT_TRUE(counting.WaitForStall(kWaitMs));
    ASSERT_EQ(counting.Requests().size(), 1u);
    // The length is 4296015872. Cut to 32 bits it would be 1048576, which is a plausible length
    // too, so only the exact value shows the difference.
    EXPECT_EQ(counting.Requests()[0].contentLength, static_cast<std::int64_t>(size));
    engine->Cancel(u"big", 1, FileTransferNew::CancelCallback(), nullptr);
    Wait("big");
    EXPECT_EQ(results["big"].reason, FileTransferNew::kReasonCancelled);
    counting.ReleaseStalls();

    // Resumed across the 4 GiB mark: the bytes come from their places in the file.
    const std::uint64_t offset = kGiB4 - (1 << 20);
    TransferResult up = Run(true, Request("big-rest", Local("big.bin"), counting.UploadUrl("big-rest"), offset));
    EXPECT_EQ(up.code, 0);
    EXPECT_EQ(counting.Requests().back().range, "bytes=4293918720-");
    EXPECT_EQ(counting.Requests().back().contentLength, 2 << 20);
    const FileService::UploadRecord record = counting.LastUpload("big-rest");
    EXPECT_EQ(record.offset, offset);
    EXPECT_EQ(record.received, 2u << 20);
    // A read position that wrapped round to the start of the file would have sent zeros here
    // instead of the mark.
    EXPECT_EQ(record.tail.substr(record.tail.size() - 16), "TAIL-MARKER-0001");
    counting.Stop();

    // A download resumed above 4 GiB into a sparse file: the bytes land at their places.
    const std::uint64_t total = kGiB4 + 262144, from = kGiB4 + 100;
    service.AddPatternFile("pattern", total);
    // Only the size of the local file counts for the resume, so a hole up to `from` stands for the
    // bytes fetched earlier.
    MakeSparse(Local("pattern.part"), from, {});
    TransferResult down = Run(false, Request("pattern", Local("pattern.part"), service.DownloadUrl("pattern"), from));
    EXPECT_EQ(down.code, 0);
    EXPECT_EQ(service.Requests().back().range, "bytes=4294967396-");
    // Bytes written at a wrapped offset would fall inside the hole and leave the file shorter than
    // `total`.
    EXPECT_EQ(std::filesystem::file_size(Local("pattern.part")), total);
    const std::string tail = ReadAt(Local("pattern.part"), from, static_cast<std::size_t>(total - from));
    std::string expected(tail.size(), '\0');
    // Each byte follows from its 64-bit position in the file, so the expected tail can be computed
    // without holding the file.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(FileService::PatternByte(from + i));
    EXPECT_TRUE(tail == expected);
}

TEST_F(FileTransferNewTest, ProgressIsReportedOnTheStartingThreadOnceHalfASecondHasPassed) {
    Load();
    const std::string content = Bytes(500000, 12);
    service.PutFile("d", content);
    // A whole number of blocks: no partly filled block is held back in memory, so the file on disk
    // can reach exactly this size before the stall.
    constexpr std::uint64_t kStall = 6 * FileTransferNew::kBlockSize;
    service.StallAfter(kStall);
    ASSERT_TRUE(Start(false, Request("d", Local("d.part"), service.DownloadUrl("d"))));
    // every byte before the stall is on disk: the worker waits for the next block
    ASSERT_TRUE(win32::RunLoopUntil(
        [&] { return std::filesystem::exists(Local("d.part")) && std::filesystem::file_size(Local("d.part")) == kStall; },
        kWaitMs));
    {
        // Moves the clock instead of sleeping, past the half second that must lie between reports.
        // It is in force only within this block.
        win32::ManualTickSource later(win32::NowMs() + 1000);  // a second on
        service.ReleaseStalls();  // the connection ends: the copy loop looks at the clock once more
        // Also ends when the transfer finishes without a report. The check for an empty `progress`
        // below then fails at once instead of after the full wait.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return !progress.empty() || results.count("d"); }, kWaitMs));
    }
    Wait("d");
    EXPECT_EQ(results["d"].code, 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(U(progress.back().id), "d");
    // The report was made when the stalled connection ended, so it shows the bytes before the
    // stall and not those of the following attempt.
    EXPECT_EQ(progress.back().transferred, kStall);
    EXPECT_EQ(progress.back().total, content.size());
    EXPECT_GT(progress.back().speed, 0u);
    // At least one second has passed by the moved clock, so kStall bytes can give at most kStall
    // bytes per second.
    EXPECT_LE(progress.back().speed, kStall);
}
}  // namespace
