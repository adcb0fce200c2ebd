// The update window's download of a 50 MB package and its check, through the client (UpDatePresenter's
// download through the transfer controller and the older stack's engine, then the SHA-256 of the file on
// a thread of its own, up to the window's result) against `curl` fetching the same HTTPS address of the
// test file service plus `sha256sum` of the file, in the same run, alternating (bench/SideBySide.h).
// Prints the ratio (the goal is <= 1.2) and both times. Everything lives in a temp folder removed at the
// end.
#include <Poco/Net/NetSSL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Module/FileTransfer/Data_FileTransfer.h"
#include "Module/FileTransfer/FileTransfer.h"
#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/Ctrl_FileTransfer.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUpdateCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/UpDate/UpDatePresenter.h"
#include "Presenter/UpDate/testing/RecordingUpDateView.h"
#include "base/Sha256.h"
#include "base/TlsTrust.h"
#include "bench/NoiseFile.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/server/FileService.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

// 50 x 2^20 = 52,428,800 bytes, so the "50 MB" printed below is counted in binary units.
constexpr std::uint64_t kPackageSize = 50ull << 20;
constexpr const char* kPackageId = "client-2.0.0";

// The window of the current round: set by the view factory registered in Start, deleted by Client
// before the next round and by the fixture's destructor. Null until the first Show.
RecordingUpDateView* g_view = nullptr;

// Members are destroyed in reverse order, so env, whose folder holds the certificate and the
// served files, goes last.
struct Fixture {
    AppEnvironment env;
    kxtest::TestCertificate certificate;
    kxtest::FileService service;
    std::string digest;
    int sequence = 0;

    // False when the certificate or the service fails. The destructor still runs then, so it must
    // cope with a half-built fixture.
    bool Start() {
        Poco::Net::initializeSSL();
        fs::create_directories(env.dir / "cert");
        fs::create_directories(env.dir / "files");
        const std::string noise = env.dir / "noise";
        WriteNoiseFile(noise, kPackageSize);
        std::ifstream in(noise, std::ios::binary);
        // The whole package is held in memory because the digest and the service both take these
        // same bytes; the file on disk is no longer needed after this.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(noise);
        digest = U(Sha256::HexDigestOf(bytes.data(), bytes.size()));
        std::string error;
        // The service starts only once the certificate exists, so error holds the message of
        // whichever step failed first.
        if (!kxtest::TestCertificate::Make(env.dir / "cert", "localhost", certificate, &error) ||
            !service.Start(env.dir / "files", certificate.certFile, certificate.keyFile, 0, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        service.PutPublicFile(kPackageId, bytes);
        SetTlsTrust(TlsTrust{certificate.caFile, true});

        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Update, ScriptedUpdateCtrl>();
        RegisterModuleOf<IData_FileTransfer, CData_FileTransfer>();
        RegisterModuleOf<IFileTransfer, FileTransfer>();
        RegisterModuleOf<ICtrl_FileTransfer, CCtrl_FileTransfer>();
        env.WriteAppConfig("[BasicInfo]\r\n");
        env.LoadModules();
        VersionInfo offer;
        offer.localVersion = u"1.0.0";
        offer.serverVersion = u"2.0.0";
        offer.downloadUrl = W(service.DownloadUrl(kPackageId, ""));
        offer.digest = W(digest);
        // Only after LoadModules, as the offer is put into the registered module's instance.
        ModuleSingleton<ScriptedUpdateCtrl>::s_instance->Offer(offer, 1);
        // Keeps the concrete pointer for raising events and reading calls. The cast to
        // IUpDateView* comes before the conversion to void*, because a base's address can differ
        // from the object's.
        ViewRegistry::Instance().Register(typeid(IUpDateView), []() -> void* {
            g_view = new RecordingUpDateView;
            return static_cast<IUpDateView*>(g_view);
        });
        return true;
    }
    // The presenter is freed before the view it was shown with, and the modules shut down while
    // the service still runs.
    ~Fixture() {
        UpDatePresenter::Free();
        delete g_view;
        ModuleRegistry::Instance().ShutdownAll();
        service.Stop();
        SetTlsTrust(TlsTrust{});
    }

    // The window's download up to its result; the package goes with the window.
    double Client(bool& ok) {
        // Drops the last round's presenter and view, so that Show makes a new one; in the first
        // round g_view is null and the delete does nothing.
        UpDatePresenter::Free();
        delete g_view;
        g_view = nullptr;
        UpDatePresenter::Show(nullptr, false);
        // Loading the page stays outside the timing, and clearing the calls leaves only what this
        // download records.
        g_view->Raise(UpDateEvent::kPageLoaded);
        g_view->calls.clear();
        const double seconds = kxbench::Seconds([&] {
            g_view->Raise(UpDateEvent::kUpdate);
            win32::RunLoopUntil([&] { return !g_view->CallsOf("UpdateDownloadResult").empty(); }, 600000);
        });
        // Exactly one result, a success with an empty message, counts. A wait that timed out
        // leaves the list empty and gives false.
        ok = g_view->CallsOf("UpdateDownloadResult") == std::vector<std::string>{"UpdateDownloadResult('true', '')"};
        UpDatePresenter::Free();
        return seconds;
    }
    double Reference(bool& ok) {
        const std::string target = env.dir / ("curl-" + std::to_string(++sequence));
        const double seconds = kxbench::Seconds([&] {
            // With -f curl exits with an error on an HTTP error status, and the && then skips
            // sha256sum, so ok needs both programs to succeed.
            ok = RunProgram({"curl", "-sS", "-f", "--http1.1", "--cacert", certificate.caFile, "-o", target,
                             service.DownloadUrl(kPackageId, "")}) &&
                 RunProgram({"sha256sum", target});
        });
        fs::remove(target);
        return seconds;
    }
};

// Lets the benchmark function, which receives only the state, reach the fixture that lives in
// main.
Fixture* g_fixture = nullptr;

void BM_UpdateDownloadAndCheckAgainstCurlAndSha256sum(benchmark::State& state) {
    bool failed = false;
    // Each side returns the seconds it measured itself, which leaves out its own preparation and
    // cleanup.
    kxbench::SideBySide(
        state, 1,
        [&] {
            bool ok = false;
            const double s = g_fixture->Client(ok);
            // One bad round marks the whole run as failed; later good rounds do not reset it.
            failed |= !ok;
            return s;
        },
        [&] {
            bool ok = false;
            const double s = g_fixture->Reference(ok);
            failed |= !ok;
            return s;
        });
    if (failed) state.SkipWithError("a download or its check failed");
    std::printf("50 MB package: client %.3f s, curl + sha256sum %.3f s, ratio %.2f (goal <= 1.2)\n",
                state.counters["client_ns"] / 1e9, state.counters["reference_ns"] / 1e9, state.counters["ratio"].value);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv; what remains is reported as an error before the
    // costly Start.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture fixture;
    if (!fixture.Start()) return 1;
    g_fixture = &fixture;
    // Registered by hand, once the fixture is up.
    benchmark::RegisterBenchmark("BM_UpdateDownloadAndCheckAgainstCurlAndSha256sum",
                                 BM_UpdateDownloadAndCheckAgainstCurlAndSha256sum)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
