// The time per iteration of each benchmark, as the summaries that print
// ratios use it: the median when the benchmark is repeated
// (--benchmark_repetitions=N, with or without
// --benchmark_report_aggregates_only), else its one run. Times are in the
// benchmark's own unit; names are the registered ones (without "/real_time").
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace orvalis::bench {

class RunTimes {
public:
    using Run = benchmark::BenchmarkReporter::Run;

    // Takes the runs a reporter's ReportRuns receives.
    void add(const std::vector<Run>& runs)
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = registeredName(run.run_name.str());
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_times[name] = run.GetAdjustedRealTime();
                m_median[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !m_median[name]) {
                m_times[name] = run.GetAdjustedRealTime();
            }
        }
    }

    // The time of name, 0 when it did not run.
    double time(const std::string& name) const
    {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }

    // time(a) / time(b), 0 when either did not run.
    double ratio(const std::string& a, const std::string& b) const
    {
        const double ta = time(a);
        const double tb = time(b);
        return ta > 0 && tb > 0 ? ta / tb : 0.0;
    }

private:
    static std::string registeredName(const std::string& name)
    {
        const size_t suffix = name.find("/real_time");
        return suffix == std::string::npos ? name : name.substr(0, suffix);
    }

    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_median;
};

} // namespace orvalis::bench
