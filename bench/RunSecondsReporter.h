#pragma once
// The console reporter of Google Benchmark that also keeps each run's real time per iteration, so that a
// benchmark program can print its ratios against the reference it ran beside, after the runs.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RunSecondsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) m_seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds per iteration of the named run; 0 when it did not run or failed.
    double Seconds(const std::string& name) const {
        auto it = m_seconds.find(name);
        return it == m_seconds.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_seconds;
};

// The main of a benchmark program: runs what the command line selects, then printRatios(reporter).
template <class PrintRatios>
int RunBenchmarksWithRatios(int argc, char** argv, PrintRatios printRatios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunSecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
