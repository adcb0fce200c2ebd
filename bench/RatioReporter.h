#pragma once
// The console output of Google Benchmark that keeps each run's real time per iteration, and a main
// body that prints, after all runs, how each wrapper compares with the reference doing the same job.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) {
                const double seconds = run.real_accumulated_time / run.iterations;
                m_seconds[run.benchmark_name()] = seconds;
                m_seconds.emplace(run.run_name.function_name, seconds);  // the first run of that name
                for (const auto& [counter, value] : run.counters) m_counters[{run.benchmark_name(), counter}] = value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds per iteration of a run by its full name ("BM_X/iterations:3/real_time") or by its function
    // name alone ("BM_X", its first run); 0 when it did not run.
    double Seconds(const std::string& name) const {
        auto it = m_seconds.find(name);
        return it == m_seconds.end() ? 0 : it->second;
    }

    // A counter of a run by its full name (SideBySide's "ratio", "client_ns", "reference_ns"); 0 when
    // the run or the counter is missing.
    double Counter(const std::string& run, const std::string& counter) const {
        auto it = m_counters.find({run, counter});
        return it == m_counters.end() ? 0 : static_cast<double>(it->second);
    }

private:
    std::map<std::string, double> m_seconds;
    std::map<std::pair<std::string, std::string>, double> m_counters;
};

// One line a pair: "<label> wrapper <t>, <reference> <t>, ratio (wrapper / <reference>) <r>"; a pair
// whose runs are missing is left out.
struct RatioPair {
    const char* label;
    const char* wrapperRun;
    const char* referenceRun;
};

// The main of a benchmark program: runs what the command line selects, then printRatios(reporter).
template <class PrintRatios>
int RunBenchmarksWithRatios(int argc, char** argv, PrintRatios printRatios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

inline int RunBenchmarksWithRatios(int argc, char** argv, const char* referenceName,
                                   const std::vector<RatioPair>& pairs) {
    return RunBenchmarksWithRatios(argc, argv, [&](const RatioReporter& reporter) {
        for (const RatioPair& pair : pairs) {
            const double wrapper = reporter.Seconds(pair.wrapperRun), reference = reporter.Seconds(pair.referenceRun);
            if (wrapper <= 0 || reference <= 0) continue;
            std::printf("%-10s wrapper %.3f s, %s %.3f s, ratio (wrapper / %s) %.2f\n", pair.label, wrapper,
                        referenceName, reference, referenceName, wrapper / reference);
        }
    });
}
