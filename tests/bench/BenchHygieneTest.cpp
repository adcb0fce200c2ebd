// The benchmarks against the test company server stop what they started: after kx_bench (and the file
// controller's benchmark, with its two clients) has run them, no process of theirs is left (prosody's
// and the clients' command lines name their folders) and no folder is left in the temp folder, which
// the run gets to itself.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

// The programs whose command line mentions `text`, as "pid: command line".
std::vector<std::string> ProcessesMentioning(const std::string& text) {
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(text) != std::string::npos) found.push_back(std::string(e->d_name) + ": " + cmdline);
    }
    ::closedir(proc);
    return found;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

// Points TMPDIR somewhere else while it lives.
class TmpDirFor {
public:
    explicit TmpDirFor(const std::string& dir) {
        if (const char* old = std::getenv("TMPDIR")) m_old = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirFor() {
        if (m_old) ::setenv("TMPDIR", m_old->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_old;
};

TEST(BenchHygieneTest, ServerBenchmarksLeaveNoProcessOrTempFolder) {
    TempDir tmp;
    std::string output;
    int status;
    {
        TmpDirFor redirect(tmp.path());
        status = kxtest::ChildProcess::Run(
            {KX_BENCH, "--benchmark_filter=BM_(Parvim|GlooxApi)IqRoundTrip", "--benchmark_min_time=0.01"}, &output,
            120000);
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("BM_ParvimIqRoundTrip"), std::string::npos) << output;
    EXPECT_NE(output.find("BM_GlooxApiIqRoundTrip"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR OCCURRED"), std::string::npos) << output;
    const std::vector<std::string> left = ProcessesMentioning(tmp.path());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{});
    for (const std::string& p : left) ::kill(std::stoi(p), SIGKILL);  // not beyond this test, even when it fails
}

TEST(BenchHygieneTest, FileControllerBenchmarkLeavesNoClientServerOrTempFile) {
    TempDir tmp;
    std::string output;
    int status;
    {
        TmpDirFor redirect(tmp.path());
        status = kxtest::ChildProcess::Run({KX_FILE_CTRL_BENCH, "--size_mib=16"}, &output, 240000);
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("throughput ratio (client / curl)"), std::string::npos) << output;
    EXPECT_NE(output.find("peak memory, directly,"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR OCCURRED"), std::string::npos) << output;
    const std::vector<std::string> left = ProcessesMentioning(tmp.path());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{});
    for (const std::string& p : left) ::kill(std::stoi(p), SIGKILL);
}

}  // namespace
