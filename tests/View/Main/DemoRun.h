#pragma once
// scripts/run's demo end to end, on the finished build, for road tests over the demo itself: the script
// under the test's own X server starts the test company server, the client on its login page and the demo
// peers (bob, carol); Start signs alice in through the login window by XTEST. The fixture gives the client's
// log, the facts to print on a failure, the run's folder and what each peer wrote. Ending the script ends
// the server, the peers and the client.
// A test file includes it last of the project's headers (Xlib's macros) and derives its fixture from DemoRun.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace kxtest {

class DemoRun : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 120000 * win32::kTestWaitScale;

    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        // the script runs the build of its own tree
        if (std::filesystem::path(KX_CLIENT) != std::filesystem::path(KX_SOURCE_DIR "/build/bin/Kestrix"))
            GTEST_SKIP() << "scripts/run runs " KX_SOURCE_DIR "/build, not this build";
        ASSERT_TRUE(client.OpenDisplay());
    }
    void TearDown() override { client.Stop(); }

    // scripts/run started (its terminal not one: the peers take no typed lines) and alice signed in once
    // the script has told that the server serves: the main window, 0 when it did not show.
    Window Start() {
        if (!client.RunCommand({"env", "KESTRIX_RUN_BUILT=1", "TMPDIR=" + dir.path(), KX_SOURCE_DIR "/scripts/run"})) return 0;
        if (!ServerServes()) return 0;
        return client.SignIn("alice", "alice-secret", kWaitMs);
    }
    // The client starts while the server still starts; the script tells where it serves once it does.
    bool ServerServes() {
        return client.WaitUntil([&] { return client.Output().find("Test company server: KX-TEST") != std::string::npos; },
                                kWaitMs);
    }
    // Waits for the demo peers to have written to alice (they are signed in then).
    bool WaitForPeers() {
        return client.WaitUntil([&] { return client.Output().find("Demo: bob and carol have written") != std::string::npos; },
                                kWaitMs);
    }

    // The script's folder of this run (kestrix-run-*); empty before the script has made it.
    std::filesystem::path RunDir() {
        std::error_code ec;
        for (const auto& run : std::filesystem::directory_iterator(dir.path(), ec))
            if (run.path().filename().string().rfind("kestrix-run-", 0) == 0) return run.path();
        return {};
    }
    // What the peer `user` ("bob", "carol") wrote: its standard output, or with `errors` its standard error.
    std::string PeerOutput(const std::string& user, bool errors = false) {
        const std::filesystem::path run = RunDir();
        return run.empty() ? std::string() : client.ReadFile(run / (user + (errors ? ".err" : ".out")));
    }
    // The peer's own folder (its home: what it received is written under it).
    std::filesystem::path PeerHome(const std::string& user) {
        const std::filesystem::path run = RunDir();
        return run.empty() ? run : run / "peers" / user;
    }
    // The client's log in the script's folder.
    std::string ClientLog() {
        std::string log;
        std::error_code ec;
        for (const auto& run : std::filesystem::directory_iterator(dir.path(), ec))
            for (const auto& file : std::filesystem::directory_iterator(run.path() / "app/bin/log", ec))
                log += client.ReadFile(file.path());
        return log;
    }
    // How many times the client's log has `text`.
    int LogCount(const std::string& text) {
        const std::string log = ClientLog();
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // The server's output (where it listens, then what it tells while it serves).
    std::string ServerOutput() {
        const std::filesystem::path run = RunDir();
        return run.empty() ? std::string() : client.ReadFile(run / "server.txt");
    }
    // What a failure prints: the script's output, the end of the client's log, the peers' errors.
    std::string Facts() {
        std::string log = ClientLog();
        std::string kept;  // without the retries of the browser host's pipe and of the tray icon
        for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
            end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            if (log.find("NamePipeServer", at) > end && log.find("Update To Add Icon Failure", at) > end)
                kept.append(log, at, end - at + 1);
        }
        log = kept;
        std::string peers;
        for (const char* user : {"bob", "carol"}) {
            const std::string err = PeerOutput(user, true);
            if (!err.empty()) peers += std::string("\n") + user + ": " + (err.size() > 2000 ? err.substr(err.size() - 2000) : err);
        }
        return client.Output() + "\n" + (log.size() > 6000 ? log.substr(log.size() - 6000) : log) + peers;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    ClientOnScreen client;
};

}  // namespace kxtest
