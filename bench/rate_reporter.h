#pragma once
// The benchmarks' reporter: prints Google Benchmark's usual table and keeps
// each benchmark's rate (with repetitions: the median) for the ratio table
// that the program prints after it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

struct rate_reporter : benchmark::ConsoleReporter {
    rate_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    std::map<std::string, double> rates;   // bytes per second, by benchmark name
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto found = run.counters.find("bytes_per_second");
            if (found == run.counters.end() || run.error_occurred) continue;
            bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            if (!aggregate && run.repetitions > 1) continue;
            rates[run.run_name.str()] = found->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
