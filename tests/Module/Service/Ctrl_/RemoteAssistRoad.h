#pragma once
// Remote assistance end to end: clients (kx_file_peer --assist-dir) of the test company server, each
// with the fake tools (kx_fake_assist_tool) writing their INI files and records into a folder of its own.
// Shared by the end-to-end test and the benchmark.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Module/File/FilePeerDriver.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitForFile.h"

class RemoteAssistRoad {
public:
    static constexpr int kWaitMs = 30000;

    RemoteAssistRoad(const std::string& peerProgram, const std::string& toolProgram)
        : m_peerProgram(peerProgram), m_toolProgram(toolProgram) {}

    bool StartServer(std::string* error) {
        std::filesystem::create_directories(logs);
        return server.Start(error);
    }
    // Signs the user in with the remote-assistance modules; the tools' folder is Folder(user).
    bool Start(FilePeerDriver& peer, const std::string& user, std::string* error) {
        std::filesystem::create_directories(Folder(user));
        return peer.Start(m_peerProgram, user, server, logs, error,
                          {"--assist-dir", Folder(user), "--assist-tool", m_toolProgram});
    }
    std::string Folder(const std::string& user) const { return dir / ("assist-" + user); }
    static std::string Jid(const std::string& user) { return user + "@" + kxtest::TestServer::kDomain; }

    // The record of a tool ("sharer" or "viewer") of the user, once written; empty after the wait.
    std::string Record(const std::string& user, const std::string& tool, int timeoutMs = kWaitMs) {
        if (!WaitForFile(Folder(user), tool + ".record", timeoutMs)) return std::string();
        return TempDir::Read(Folder(user) + "/" + tool + ".record");
    }
    static int Pid(const std::string& record) {
        const auto at = record.find("pid ");
        return at == std::string::npos ? 0 : std::atoi(record.c_str() + at + 4);
    }
    // The section of the INI the tool found, as the record holds it.
    static std::string Ini(const std::string& record) {
        const auto begin = record.find("ini-begin\n");
        const auto end = record.find("ini-end\n");
        return begin == std::string::npos || end == std::string::npos ? std::string()
                                                                      : record.substr(begin + 10, end - begin - 10);
    }
    // Waits until every tool process of the clients' folders (its command line names a record there) has
    // ended; false when one is still there after `timeoutMs`.
    bool NoToolLeft(int timeoutMs) const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::string line = text.str();
            if (line.find(std::string("--record\0", 9) + dir.path() + "/assist-") == std::string::npos) continue;
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(name), 0));
            if (fd < 0) continue;  // gone meanwhile
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, timeoutMs);
            ::close(fd);
            if (r <= 0) return false;
        }
        return true;
    }

    TempDir dir;
    kxtest::TestServer server{dir.path()};
    std::string logs = dir / "logs";

private:
    std::string m_peerProgram, m_toolProgram;
};
