// The background tasks over the session controller, the recording XMPP client, the manual dispatcher and
// clocks, a recording transfer engine and a preset token: the server clock offset, the day change, the
// working-set trim, and the log and dump uploads with their guards.
#include "Module/Service/Ctrl_/BGTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/FileTransfer/testing/PresetTokenService.h"
#include "Module/FileTransfer/testing/RecordingFileTransfer.h"
#include "archive/ArchiveHelper.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/testing/FakeProcessMemory.h"
#include "platform/win32/testing/ManualWallClock.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/ArchiveListing.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Parts of the request text by which Pending() and AnswerResult() find a query. The key belongs to
// the text because both uploads ask through getSystemProperty.
constexpr const char* kLogUrlAsk = "getSystemProperty><property key='client.log.bakbox.upload.url'";
constexpr const char* kDumpUrlAsk = "getSystemProperty><property key='client.log.error.upload.url'";

// Microseconds for a local date and time, the unit in which the manual wall clock is set and
// shifted.
std::int64_t Micros(int y, int mo, int d, int h, int mi, int s) {
    return TimeHelper::ToTimestamp(Poco::LocalDateTime(y, mo, d, h, mi, s));
}

// Adds the background tasks and their fakes to the session fixture. It does not sign in by itself,
// because some tests need dumps, a clock time or an offset in place before the login.
class BGTaskTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        std::filesystem::create_directories(env.dir / "App/language");
        // Written before the modules load; this version is the v3.1.0 in the names of the uploaded
        // archives.
        TempDir::Write(env.dir / "App/language/stringResource.ini", "[Default]\nVersion=3.1.0\n");
        RegisterModuleOf<FTRAN::IFileTokenService, PresetTokenService>();
        RegisterModuleOf<IFileTransfer, RecordingFileTransfer>();
        RegisterModuleOf<IBGTask, CBGTask>();
    }
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test tries to pack
        // without the library.
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        SessionFixture::SetUp();
        // The concrete objects are needed for calls such as QueryTimer(), Uploads() and
        // SetToken(). They can be fetched once SessionFixture::SetUp() has run.
        tasks = ModuleSingleton<CBGTask>::s_instance;
        transfer = ModuleSingleton<RecordingFileTransfer>::s_instance;
        tokens = ModuleSingleton<PresetTokenService>::s_instance;
        tasks->DayChanged.Connect(this, &BGTaskTest::OnDayChanged);
        program = U(GetAppPaths().programFolder);
    }
    void TearDown() override {
        // Undoes SetUp() in reverse order, so the archive library goes last.
        SessionFixture::TearDown();
        ArchiveHelper::Free();
    }

    // The pushed command, as the utility service (or `from`) sends it.
    void PushUpload(const std::string& dir, const std::string& from = "xqutils.kx.test") {
        // "(none)" leaves the uploadDir element out, while "" sends it empty. Both have to make
        // the client ask the server for the address.
        const std::string child = dir == "(none)" ? "" : "<uploadDir>" + dir + "</uploadDir>";
        ASSERT_TRUE(viz->InjectMessage("<message from='" + from + "' to='alice@kx.test/kx'><xqEvent xmlns='" +
                                       U(VizDefine::kNsUtils) + "'><uploadBlackBox>" + child +
                                       "</uploadBlackBox></xqEvent></message>"));
    }
    // Runs the packing (thread 1) and its completion (thread 2).
    void RunPacking() { env.Dispatcher().RunUntilIdle(); }
    // at() throws for an upload that was never started, which fails the test instead of reading
    // past the end.
    std::string UploadedUrl(std::size_t i) const { return U(transfer->Uploads().at(i).url); }
    std::string UploadedZip(std::size_t i) const { return U(transfer->Uploads().at(i).localPath); }
    int TimeRequests() const { return CountSent("getTime"); }
    // The signed-in user's log (the login moved it into the program folder); ends the logger.
    std::string LogText() { return env.LogText(program + "log/"); }
    void OnDayChanged() { ++dayChanges; }

    // The clock starts at noon on 2 January 2030, hence the 20300102120000 in the archive names.
    // Being members, the clock and the fake memory exist before SetUp() runs.
    win32::ManualWallClock wall{Micros(2030, 1, 2, 12, 0, 0)};
    win32::FakeProcessMemory memory;
    CBGTask* tasks = nullptr;
    RecordingFileTransfer* transfer = nullptr;
    PresetTokenService* tokens = nullptr;
    std::string program;
    int dayChanges = 0;
};

// ---- the server clock

TEST_F(BGTaskTest, TheOffsetIsTheServerTimeAgainstTheMomentHalfwayBetweenSendingAndReceiving) {
    SignIn();
    ASSERT_EQ(TimeRequests(), 1) << "asked on the connection";
    const auto& sent = viz->SentTable().back();
    EXPECT_NE(sent.text.find("to='xqutils.kx.test'"), std::string::npos);
    EXPECT_NE(sent.text.find("<getTime/>"), std::string::npos);
    EXPECT_EQ(sent.timeoutMs, 20000);
    EXPECT_EQ(sent.sends, 1) << "no resend";

    // The reply comes 4 s later; the server's clock reads 10 s later than ours at sending: 10 - 4 / 2 = 8 s.
    const Poco::LocalDateTime sending(2030, 1, 2, 12, 0, 0);
    // The clock has to move before the answer, as the round trip is measured by it: sent at
    // 12:00:00 and received at 12:00:04, the halfway moment is 12:00:02, and the server's 12:00:10
    // is 8 s ahead of that.
    Advance(4000);
    ASSERT_TRUE(AnswerResult("getTime", "<getTime><UTC>" + U(VizHelper::ServerTimeToString(sending + Poco::Timespan(10, 0))) +
                                            "</UTC></getTime>"));
    EXPECT_NEAR(static_cast<double>(GetAccountInfo().serverClockOffset.totalMilliseconds()), 8000.0, 1.0);
    EXPECT_NEAR(static_cast<double>((VizHelper::GetServerTime() - Poco::LocalDateTime(2030, 1, 2, 12, 0, 12))
                                        .totalMilliseconds()),
                0.0, 1.0)
        << "the server-corrected clock: 12:00:04 + 8 s";
}

TEST_F(BGTaskTest, AFailedOrUnreadableTimeKeepsTheOffsetAndTheHourlyQueryStopsWhenDisconnected) {
    SignIn();
    // A marker value: an answer accepted by mistake would replace these 5 s.
    GetAccountInfo().serverClockOffset = Poco::Timespan(5, 0);
    // The empty entry stands for an error reply. The others are results with no time, an empty
    // time, a word, and a date with month 13, day 45 and hour 99.
    const std::string answers[] = {
        "", "<getTime/>", "<getTime><UTC></UTC></getTime>", "<getTime><UTC>noon</UTC></getTime>",
        "<getTime><UTC>2030-13-45T99:00:00Z</UTC></getTime>"};
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        const int before = TimeRequests();
        // Each round also shows that the failure before it did not stop the hourly timer.
        Advance(CBGTask::kServerTimeIntervalMs);
        ASSERT_EQ(TimeRequests(), before + 1) << "asked every hour";
        ASSERT_TRUE(answer.empty() ? viz->AnswerError(Pending("getTime"), "<error type='cancel'/>")
                                   : AnswerResult("getTime", answer));
        EXPECT_EQ(GetAccountInfo().serverClockOffset.totalSeconds(), 5);
    }
    // One request is still open: the sign-in sent one and the loop five more, of which five were
    // answered.
    ASSERT_TRUE(viz->TimeOut(Pending("getTime")));
    viz->Disconnect(7);
    const int before = TimeRequests();
    Advance(CBGTask::kServerTimeIntervalMs * 2);
    EXPECT_EQ(TimeRequests(), before) << "no query while disconnected";
    // Zero means that the timer is gone, not just that its ticks are ignored.
    EXPECT_EQ(tasks->QueryTimer(), 0);
    EXPECT_NE(LogText().find("Get Server Time Fail!"), std::string::npos);
}

// ---- the day change

TEST_F(BGTaskTest, TheDayChangesAMinuteAfterMidnightOfTheServerCorrectedClock) {
    // Shift() takes a difference, so this puts the clock at 23:00:00 whatever it showed. The clock
    // and the offset must be right before SignIn(), which starts the day timer.
    wall.Shift(Micros(2030, 1, 2, 23, 0, 0) - wall.NowMicros());
    // The server's clock is half an hour behind ours: its midnight is our 00:30.
    GetAccountInfo().serverClockOffset = Poco::Timespan(-30 * 60, 0);
    SignIn();
    ASSERT_NE(tasks->DayTimer(), 0);
    Advance(60 * 60 * 1000);  // our midnight
    Advance(30 * 60 * 1000);  // the server's midnight
    EXPECT_EQ(dayChanges, 0);
    // Our clock shows 00:30:00 and the server's 00:00:00. The signal is due a minute later, so 59
    // s must not bring it and the next second must.
    Advance(59 * 1000);
    EXPECT_EQ(dayChanges, 0);
    Advance(1000);
    EXPECT_EQ(dayChanges, 1) << "00:01:00 by the server's clock";
    // A full day on, the server's clock reads 00:01:00 again; the timer must have been set anew
    // after its first signal.
    Advance(24 * 60 * 60 * 1000);
    EXPECT_EQ(dayChanges, 2) << "once a day";

    // The logout is followed by the disconnect, which the test reports through the recording
    // client; the timer must be gone after both.
    session->Logout(0, 0);
    viz->Disconnect(17);
    EXPECT_EQ(tasks->DayTimer(), 0);
    Advance(48 * 60 * 60 * 1000);
    EXPECT_EQ(dayChanges, 2) << "not after the logout";
}

// ---- the working set

TEST_F(BGTaskTest, TheTrimRunsEveryMinuteAboveTwoHundredMebibytesWhileSignedInOnAThreadOfItsOwn) {
    SignIn();
    const std::uint64_t MiB = 1024 * 1024;
    // A minute's tick, then the work it handed over.
    auto minute = [&](int ms = CBGTask::kTrimIntervalMs) {
        Advance(ms);
        env.Dispatcher().RunUntilIdle();
    };
    memory.SetWorkingSet(150 * MiB);
    minute();
    EXPECT_EQ(memory.Trims(), 0);
    memory.SetWorkingSet(200 * MiB);
    minute();
    EXPECT_EQ(memory.Trims(), 0) << "not at exactly 200 MiB";
    // The second argument makes the reading fail. The size is one byte above the bound, so the
    // failed reading is what prevents the trim.
    memory.SetWorkingSet(200 * MiB + 1, false);
    minute();
    EXPECT_EQ(memory.Trims(), 0) << "nothing when the figure cannot be read";
    memory.SetWorkingSet(201 * MiB);
    // One millisecond short of the interval; the next Advance(1) completes it without running the
    // dispatcher.
    minute(CBGTask::kTrimIntervalMs - 1);
    EXPECT_EQ(memory.Trims(), 0);
    Advance(1);
    EXPECT_EQ(memory.Trims(), 0) << "not on the user-interface thread";
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(memory.Trims(), 1);

    // A tick while the last trim is still on its thread starts no second one.
    Advance(CBGTask::kTrimIntervalMs);
    // The dispatcher has not run since the tick before, so that trim is still waiting. The count
    // goes from 1 to 2, not to 3.
    Advance(CBGTask::kTrimIntervalMs);
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(memory.Trims(), 2);

    session->Logout(0, 0);
    viz->Disconnect(17);
    // The working set is still at 201 MiB, so the size is not what keeps the trims at 2.
    minute(CBGTask::kTrimIntervalMs * 3);
    EXPECT_EQ(memory.Trims(), 2);
}

TEST_F(BGTaskTest, ARunOfTrimSoonCallsTrimsOnceAfterTheLastAndNotAfterALogout) {
    SignIn();
    memory.SetWorkingSet(300u * 1024 * 1024);
    // Every round stops 1 ms before the delay ends and the next one calls TrimSoon() again.
    // Nothing may be trimmed over the five rounds, which requires each call to restart the delay.
    for (int i = 0; i < 5; ++i) {
        tasks->TrimSoon();
        Advance(CBGTask::kTrimSoonMs - 1);
        env.Dispatcher().RunUntilIdle();
    }
    EXPECT_EQ(memory.Trims(), 0);
    // The missing millisecond, counted from the fifth call.
    Advance(1);
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(memory.Trims(), 1);
    // Three more delays without a call: the timer fires once and does not repeat.
    Advance(CBGTask::kTrimSoonMs * 3);
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(memory.Trims(), 1) << "once";

    memory.SetWorkingSet(150u * 1024 * 1024);
    // The requested trim obeys the same bound as the regular one, so at 150 MiB the delay runs out
    // without effect.
    tasks->TrimSoon();
    Advance(CBGTask::kTrimSoonMs);
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(memory.Trims(), 1) << "below 200 MiB as the minute's trim";

    memory.SetWorkingSet(300u * 1024 * 1024);
    // The trim is pending when the logout comes, and 300 MiB would be enough to run it.
    tasks->TrimSoon();
    session->Logout(0, 0);
    viz->Disconnect(17);
    Advance(CBGTask::kTrimSoonMs);
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(memory.Trims(), 1) << "a logout drops the pending trim";
}

// ---- the log upload

TEST_F(BGTaskTest, UploadBlackBoxPacksTheLogsAndPostsThemWithTheTokenToTheGivenAddress) {
    SignIn();
    RunPacking();  // the dump upload of the login: no dumps, nothing more
    // The logs come from several places: a folder of their own, a file directly in the program
    // folder, and the dump folder.
    fs::create_directories(program + "XmppLog");
    TempDir::Write(program + "XmppLog/xmpp.log", "<stream/>");
    TempDir::Write(program + "QelSipUA.log", "REGISTER");
    fs::create_directories(program + "Log/DumpLog");
    TempDir::Write(program + "Log/DumpLog/crash-1.dmp", "MDMP");
    // The "&" must reach the address as %26, otherwise it would end the token and begin another
    // parameter.
    tokens->SetToken(u"t0k&n");

    PushUpload("https://files.kx.test/logs/bakbox");
    // The flag is set as soon as the command is accepted, before any packing has run, which is
    // what lets a second command be turned away.
    EXPECT_TRUE(tasks->IsUploadingLog());
    EXPECT_EQ(CountSent("getSystemProperty>"), 0) << "the address came with the command";
    RunPacking();
    ASSERT_EQ(transfer->Uploads().size(), 1u);
    // The name joins the version from stringResource.ini, the user and the wall clock: 3.1.0,
    // alice and 2030-01-02 12:00:00 give KX_windows-v3.1.0--alice--20300102120000.zip.
    EXPECT_EQ(UploadedUrl(0),
              "https://files.kx.test/logs/bakbox/KX_windows-v3.1.0--alice--20300102120000.zip?token=t0k%26n");
    EXPECT_EQ(transfer->Uploads()[0].offset, 0u);
    const std::string zip = UploadedZip(0);
    EXPECT_EQ(fs::path(zip).parent_path().string() + "/", program) << "the archive lies in the program folder";
    const std::vector<std::string> names = ArchiveFileNames(zip, env.dir / "unpacked");
    EXPECT_NE(std::find(names.begin(), names.end(), "xmpp.log"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "QelSipUA.log"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "crash-1.dmp"), names.end()) << "the crash dumps go too";
    EXPECT_TRUE(fs::exists(program + "Log/DumpLog/crash-1.dmp")) << "and stay for their own upload";
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find("alice") == 0; }))
        << "the user's log";
    EXPECT_FALSE(fs::exists(program + "PackageLog")) << "the scratch copy is gone";

    // A second command while the first runs is dropped.
    PushUpload("https://files.kx.test/logs/other");
    // The first transfer is not finished yet, so the guard has to cover the transfer as well as
    // the packing. Were the command merely queued, a second upload would show up here.
    RunPacking();
    EXPECT_EQ(transfer->Uploads().size(), 1u);

    ASSERT_TRUE(transfer->Finish(0, true));
    EXPECT_FALSE(tasks->IsUploadingLog());
    EXPECT_FALSE(fs::exists(zip)) << "an uploaded archive is deleted";
}

TEST_F(BGTaskTest, WithoutAnAddressTheCommandAsksTheServerForIt) {
    SignIn();
    RunPacking();
    PushUpload("(none)");
    ASSERT_NE(Pending(kLogUrlAsk), 0);
    // This address already has a query, so the file name extends its last value: dir=logs becomes
    // dir=logs/KX_windows and so on.
    ASSERT_TRUE(AnswerResult(kLogUrlAsk,
                             "<getSystemProperty><property key='client.log.bakbox.upload.url' "
                             "value='https://files.kx.test/up?dir=logs'/></getSystemProperty>"));
    RunPacking();
    ASSERT_EQ(transfer->Uploads().size(), 1u);
    EXPECT_EQ(UploadedUrl(0), "https://files.kx.test/up?dir=logs/KX_windows-v3.1.0--alice--20300102120000.zip"
                              "&token=preset-token")
        << "a \"?\" in the address: the token joins with \"&\"";
    const std::string zip = UploadedZip(0);
    ASSERT_TRUE(transfer->Finish(0, false));
    EXPECT_FALSE(tasks->IsUploadingLog());
    EXPECT_FALSE(fs::exists(zip)) << "a failed upload leaves no archive behind";

    // No address from the server ends the upload.
    PushUpload("");
    ASSERT_TRUE(viz->AnswerError(Pending(kLogUrlAsk), "<error type='cancel'/>"));
    EXPECT_FALSE(tasks->IsUploadingLog());
    PushUpload("");
    ASSERT_TRUE(AnswerResult(kLogUrlAsk, "<getSystemProperty/>"));
    EXPECT_FALSE(tasks->IsUploadingLog());
    EXPECT_EQ(transfer->Uploads().size(), 1u);
}

TEST_F(BGTaskTest, OnlyTheUtilityServiceCommandsAndOnlyToTheFileServiceOverHttps) {
    SignIn();
    RunPacking();
    // A user, the bare server domain, the service's name in another domain, and a name with
    // another character in place of the dot, which a pattern with an unescaped dot would let
    // through.
    for (const char* from : {"mallory@kx.test/kx", "kx.test", "xqutils.other.example", "xqutilsXkx.test"}) {
        SCOPED_TRACE(from);
        PushUpload("https://files.kx.test/logs", from);
        EXPECT_FALSE(tasks->IsUploadingLog());
    }
    PushUpload("https://files.kx.test/logs", "XQUTILS.KX.TEST");
    EXPECT_TRUE(tasks->IsUploadingLog()) << "JID domains compare without case";
    RunPacking();
    // Ends this upload, so that the flag is clear and the refusals below are not just dropped
    // second commands.
    ASSERT_TRUE(transfer->Finish(0, true));

    // Addresses elsewhere are refused before anything is packed.
    for (const char* dir :
         {"http://files.kx.test/logs", "https://evil.example/logs", "https://files.kx.test.evil.example/x",
          "https://files.kx.test@evil.example/x", "ftp://files.kx.test/x", "files.kx.test/logs", "https://"}) {
        // The cases are plain HTTP, another host, the file host as the beginning of a longer name,
        // the file host as the user part before "@", another scheme, no scheme, and no host.
        SCOPED_TRACE(dir);
        PushUpload(dir);
        EXPECT_FALSE(tasks->IsUploadingLog());
        EXPECT_EQ(env.Dispatcher().PendingTotal(), 0u) << "nothing to pack";
    }
    // The server's URL rewriting applies before the check (http://in/ → https://out/ is not the file host).
    PushUpload("http://in/logs");
    EXPECT_FALSE(tasks->IsUploadingLog());
    GetAccountInfo().adjustUrls = {{u"http://in/", u"https://files.kx.test/"}};
    PushUpload("http://in/logs");
    RunPacking();
    ASSERT_EQ(transfer->Uploads().size(), 2u);
    // rfind() with position 0 matches at the start alone, so this is a test for the prefix.
    EXPECT_EQ(UploadedUrl(1).rfind("https://files.kx.test/logs/KX_windows", 0), 0u);
}

// ---- the dump upload

TEST_F(BGTaskTest, DumpsGoUpAfterLoginToTheDefaultPathAndAreRemovedOnceUploaded) {
    // The dumps must lie there before SignIn(), as the login is what starts their upload.
    fs::create_directories(program + "Log/DumpLog");
    TempDir::Write(program + "Log/DumpLog/crash-1.dmp", "dump one");
    SignIn();
    // Maps the host of the default address to the file service; the expected address below shows
    // the rewritten host with the port and path kept.
    GetAccountInfo().adjustUrls.push_back({u"https://kx-file-server:9090/", u"https://files.kx.test:9090/"});
    // The packing is done by the time the address arrives, so the upload starts with the answer
    // and needs no second RunPacking().
    RunPacking();
    ASSERT_TRUE(AnswerResult(kDumpUrlAsk,
                             "<getSystemProperty><property key='client.log.error.upload.url' value=''/>"
                             "</getSystemProperty>"));
    ASSERT_EQ(transfer->Uploads().size(), 1u);
    EXPECT_EQ(UploadedUrl(0), "https://files.kx.test:9090/plugins/eimplugin/webdav/logs/windows/"
                              "KX_windows-v3.1.0--alice--20300102120000.zip?token=preset-token")
        << "an empty address: the default, over HTTPS";
    // The whole list is compared: unlike the log upload, this archive holds nothing but dumps.
    EXPECT_EQ(ArchiveFileNames(UploadedZip(0), env.dir / "dumps"), std::vector<std::string>{"crash-1.dmp"});
    EXPECT_FALSE(fs::exists(program + "PackageDump"));

    // A failed upload keeps the dumps for the next login (but not the archive).
    const std::string first = UploadedZip(0);
    ASSERT_TRUE(transfer->Finish(0, false));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(program + "Log/DumpLog/crash-1.dmp"));

    session->Logout(0, 0);
    viz->Disconnect(17);
    // The dump kept after the failure makes the second login pack and ask again, this time with an
    // address from the server.
    SignIn();
    RunPacking();
    ASSERT_TRUE(AnswerResult(kDumpUrlAsk,
                             "<getSystemProperty><property key='client.log.error.upload.url' "
                             "value='https://files.kx.test/dumps'/></getSystemProperty>"));
    ASSERT_EQ(transfer->Uploads().size(), 2u);
    EXPECT_EQ(UploadedUrl(1).rfind("https://files.kx.test/dumps/KX_windows", 0), 0u);
    ASSERT_TRUE(transfer->Finish(1, true));
    // The folder itself goes, not only the files in it.
    EXPECT_FALSE(fs::exists(program + "Log/DumpLog")) << "uploaded dumps are removed";
    EXPECT_FALSE(fs::exists(UploadedZip(1)));

    // Without dumps a login asks nothing.
    session->Logout(0, 0);
    viz->Disconnect(17);
    SignIn();
    RunPacking();
    // Zero from Pending() means that no such query is open.
    EXPECT_EQ(Pending(kDumpUrlAsk), 0);
}

}  // namespace
