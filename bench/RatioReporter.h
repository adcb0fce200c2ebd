#pragma once
// Console output of Google Benchmark plus, at the end, the time of each of our runs against the
// reference run doing the same job in the same process: "label  ours x s, reference y s, ratio x/y".
// Runs are matched by benchmark name up to the first "/".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace kxbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void AddRatio(std::string label, std::string ours, std::string reference) {
        m_pairs.emplace_back(std::move(label), std::move(ours), std::move(reference));
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            m_seconds[name.substr(0, name.find('/'))] = run.real_accumulated_time / run.iterations;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const auto& [label, ours, reference] : m_pairs) {
            auto a = m_seconds.find(ours), b = m_seconds.find(reference);
            if (a == m_seconds.end() || b == m_seconds.end() || b->second <= 0) continue;
            std::printf("%-12s ours %.4f s, reference %.4f s, ratio (ours / reference) %.2f\n", label.c_str(),
                        a->second, b->second, a->second / b->second);
        }
    }

private:
    std::vector<std::tuple<std::string, std::string, std::string>> m_pairs;
    std::map<std::string, double> m_seconds;
};

// Runs a program from an argument vector (looked up in PATH) with its output discarded; true on exit
// status 0. `workingDir` empty: the current folder.
bool RunProgram(const std::vector<std::string>& args, const std::string& workingDir = "");

// The common main of the comparing benchmarks.
int RunWithRatios(int argc, char** argv, RatioReporter& reporter);

}  // namespace kxbench
