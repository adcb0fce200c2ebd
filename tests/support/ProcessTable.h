#pragma once
// What /proc says of the machine's processes: a process's name, state and parent, and the living
// children of a process, for the tests and benchmarks that watch the programs they start start others.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct ProcessEntry {
    std::string name;  // the program's name, as the kernel keeps it (15 characters at most)
    char state = 0;    // 'Z': ended, not yet waited for
    long parent = 0;
};

// The entry of process `pid`; false when it is not there.
inline bool ReadProcess(long pid, ProcessEntry& entry) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    entry.name = line.substr(open + 1, close - open - 1);
    return std::sscanf(line.c_str() + close + 1, " %c %ld", &entry.state, &entry.parent) == 2;
}

// Runs (a zombie does not).
inline bool ProcessAlive(long pid) {
    ProcessEntry entry;
    return ReadProcess(pid, entry) && entry.state != 'Z';
}

// The living processes whose parent is `parent` (and, when `name` is given, that run that program).
inline std::vector<long> ChildProcesses(long parent, const std::string& name = std::string()) {
    std::vector<long> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string file = e.path().filename().string();
        if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(file);
        ProcessEntry entry;
        if (ReadProcess(pid, entry) && entry.parent == parent && entry.state != 'Z' && (name.empty() || entry.name == name))
            out.push_back(pid);
    }
    return out;
}
