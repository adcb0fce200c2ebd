// Throughput of the local file server on 127.0.0.1: a 1 GiB file fetched with curl (to /dev/null) from
// our server (FileServer) and from Python's plain server (python3 -m http.server) serving the same file
// in the same run, the fetches from both taking turns. The counter "ratio" is our time over Python's
// (below 1: ours is faster). The file is generated
// into a temp folder (and read once, so that both servers find it in the page cache), removed at the
// end with the Python server stopped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/File/Component/FileServer.h"
#include "bench/NoiseFile.h"
#include "bench/RunEnd.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
#include "tests/server/ChildProcess.h"
#include "tests/server/FreePort.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

constexpr std::uint64_t kFileSize = 1ull << 30;

struct Fixture {
    AppEnvironment env;
    std::unique_ptr<FileServer> server;
    kxtest::ChildProcess python;
    std::string oursUrl, pythonUrl;

    bool Start() {
        const std::string folder = env.dir / "files";
        std::filesystem::create_directories(folder);
        const std::string file = folder + "/big.bin";
        WriteNoiseFile(file, kFileSize);
        RunProgram({"cat", file});  // into the page cache

        env.LoadModules();
        server = std::make_unique<FileServer>(GetModule<ITrdDispatch>(), nullptr, nullptr,
                                              FileServer::Options{"127.0.0.1"});
        server->Reboot();
        if (!server->IsRunning()) return false;
        struct Urls {
            std::string url;
            void On(AsyContext*, const ServedFileUrls* r) { url = r->urls.empty() ? std::string() : U(r->urls[0]); }
        } urls;
        server->AddFile(ServedFile{u"bench-file", W(file)}, FileServer::UrlsCallback(&urls, &Urls::On), nullptr);
        oursUrl = urls.url;

        const int port = kxtest::FreeLoopbackPort();
        if (!python.Start({"python3", "-u", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                           "--directory", folder}) ||
            !python.WaitForOutput("Serving HTTP", 20000)) {
            std::fprintf(stderr, "python3 -m http.server did not start: %s\n", python.Output().c_str());
            return false;
        }
        pythonUrl = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
        return !oursUrl.empty();
    }
    ~Fixture() {
        server.reset();
        if (python.Running()) {
            python.Signal(SIGTERM);
            python.Wait(10000);
        }
    }
};

Fixture* g_fixture = nullptr;

bool Fetch(const std::string& url) { return RunProgram({"curl", "-sS", "-f", "-o", "/dev/null", url}); }

void BM_FileServer(benchmark::State& state) {
    kxbench::SideBySide(
        state, 1,
        [&] {
            if (!Fetch(g_fixture->oursUrl)) state.SkipWithError("curl failed on the file server");
        },
        [&] {
            if (!Fetch(g_fixture->pythonUrl)) state.SkipWithError("curl failed on python3 -m http.server");
        });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

}  // namespace

int main(int argc, char** argv) {
    Fixture fixture;
    if (!fixture.Start()) return 1;
    g_fixture = &fixture;
    benchmark::RegisterBenchmark("BM_FileServer", BM_FileServer)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(6);
    return kxbench::RunBenchmarks(argc, argv);
}
