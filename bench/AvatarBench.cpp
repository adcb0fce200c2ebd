// Avatars of 2,000 fixture members against the test company server on 127.0.0.1, through the avatar
// service over the file controller, with alice signed in:
//   - first sign-in: 2,000 URLs the client has never seen, each picture asked for once: timed from the
//     URLs handed over to the last AvatarChanged (every picture on disk). Each round gives new URLs (the
//     same files with another query value), so each is a first fetch. The reference, alternating with it,
//     fetches the same 2,000 files from the same file service with curl (one process, one connection
//     reused, the same token). The client's peak memory during its rounds is printed too.
//   - all cached: after a sign-out and sign-in (the URLs read back from Avatar.db, the pictures on disk),
//     the time to resolve all 2,000 with GetAvatar (goal < 50 ms). The reference does the same job plainly:
//     the MD5 of each URL and the size of the file it names.
//
//   kx_avatar_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Module/Avatar/AvatarCtrl.h"
#include "Module/Avatar/AvatarStorage.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMembers = 2000;
constexpr DWORD kWaitMs = 120000;

struct Environment {
    AppEnvironment env;
    TestServerSession road{env};
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    IAvatarCtrl* avatars = nullptr;
    std::vector<std::pair<std::string, std::string>> members;  // JID, download URL without token
    std::set<std::string> changed;
    std::string error;
    int round = 0;

    bool Start() {
        if (!road.Start(&error)) return false;
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IFileCtrl, FileCtrl>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IFileStorage, FileStorage>();
        RegisterModuleOf<IAvatarCtrl, AvatarCtrl>();
        RegisterModuleOf<IAvatarStorage, AvatarStorage>();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        avatars = GetModule<IAvatarCtrl>();
        avatars->AvatarChanged.Connect(this, &Environment::OnChanged);
        session->SetServerAddress(u"localhost", road.server->Https().Port(), u"", 0);
        members = road.server->ServeMemberAvatars(kMembers);
        if (members.size() != kMembers) {
            error = "the fixture has too few members with pictures";
            return false;
        }
        return SignIn();
    }
    void OnChanged(const CString& id) { changed.insert(U(id)); }
    bool SignIn() {
        session->Login(u"alice", u"alice-secret");
        return win32::RunLoopUntil([&] { return session->IsLogin() && !controller->Queue().IsRunning(); }, kWaitMs);
    }
    bool SignOut() {
        session->Logout(0, 0);
        return win32::RunLoopUntil([&] { return session->IsLogin() == 0; }, kWaitMs);
    }
    std::string Url(const std::string& base) const { return base + "&round=" + std::to_string(round); }

    // The client: new URLs for every member, each asked for; true when all pictures arrived.
    bool FirstFetch() {
        ++round;
        changed.clear();
        std::vector<std::pair<CString, CString>> urls;
        for (const auto& [jid, url] : members) urls.emplace_back(W(jid), W(Url(url)));
        avatars->SetAvatars(urls);
        for (const auto& [jid, url] : members) {
            AvatarEntry entry;
            avatars->GetAvatar(W(jid), entry);
        }
        return win32::RunLoopUntil([&] { return changed.size() == members.size(); }, kWaitMs);
    }
    // curl fetches the same files with the token, into a folder of its own.
    bool CurlFetch() {
        const fs::path folder = env.dir / ("curl-" + std::to_string(round));
        fs::create_directories(folder);
        const std::string config = env.dir / "curl.cfg";
        {
            std::ofstream out(config);
            int n = 0;
            for (const auto& [jid, url] : members)
                out << "url = \"" << url << "&token=" << road.server->Files().Token() << "\"\noutput = \""
                    << (folder / std::to_string(++n)).string() << "\"\n";
        }
        const bool ok = RunProgram({"curl", "-sS", "-f", "--http1.1", "--cacert", road.server->Certificate().caFile,
                                    "-K", config});
        fs::remove_all(folder);
        return ok;
    }
    // All known and on disk: every member resolved.
    bool ResolveAll() {
        std::size_t ready = 0;
        for (const auto& [jid, url] : members) {
            AvatarEntry entry;
            ready += avatars->GetAvatar(W(jid), entry) ? 1 : 0;
        }
        return ready == members.size();
    }
    // The same job plainly: the digest name of each URL and the size of its file.
    bool PlainResolve() {
        const std::string folder = U(GetUserFolders().headLogoFolder);
        std::size_t ready = 0;
        for (const auto& [jid, url] : members) {
            Poco::MD5Engine md5;
            md5.update(Url(url));
            std::error_code ec;
            ready += fs::file_size(folder + Poco::DigestEngine::digestToHex(md5.digest()), ec) > 0 && !ec ? 1 : 0;
        }
        return ready == members.size();
    }
};

Environment* g_env = nullptr;

void BM_FirstSignInAvatars(benchmark::State& state) {
    Environment& e = *g_env;
    bool ok = true;
    long peak = 0;
    kxbench::SideBySide(
        state, static_cast<long>(kMembers),
        [&] {
            ResetPeak();
            ok &= e.FirstFetch();
            peak = std::max(peak, PeakKiB());
        },
        [&] { ok &= e.CurlFetch(); });
    if (!ok) state.SkipWithError("a fetch did not complete");
    state.counters["peak_KiB"] = static_cast<double>(peak);
    std::printf("%zu avatars at first sign-in: client %.1f ms, curl %.1f ms a round (ratio %.2f); client peak RSS %ld KiB\n",
                kMembers, state.counters["client_ns"] * kMembers / 1e6, state.counters["reference_ns"] * kMembers / 1e6,
                static_cast<double>(state.counters["ratio"]), peak);
}

void BM_CachedResolve(benchmark::State& state) {
    Environment& e = *g_env;
    bool ok = true;
    kxbench::SideBySide(
        state, static_cast<long>(kMembers), [&] { ok &= e.SignOut() && e.SignIn(); }, [&] { ok &= e.ResolveAll(); },
        [&] { ok &= e.PlainResolve(); });
    if (!ok) state.SkipWithError("not every avatar resolved from disk");
    std::printf("%zu cached avatars after a sign-in: client %.2f ms, plain MD5 and stat %.2f ms (ratio %.2f; goal < 50 ms)\n",
                kMembers, state.counters["client_ns"] * kMembers / 1e6, state.counters["reference_ns"] * kMembers / 1e6,
                static_cast<double>(state.counters["ratio"]));
}

BENCHMARK(BM_FirstSignInAvatars)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_CachedResolve)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    {
        Environment environment;
        if (!environment.Start()) {
            std::fprintf(stderr, "cannot start: %s\n", environment.error.c_str());
            return 1;
        }
        g_env = &environment;
        benchmark::RunSpecifiedBenchmarks();
        environment.SignOut();
        g_env = nullptr;
    }
    return 0;
}
