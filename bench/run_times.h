// The time per iteration and the counters of each benchmark, as the
// summaries that print ratios use them: the median when the benchmark is
// repeated (--benchmark_repetitions=N, with or without
// --benchmark_report_aggregates_only), else its one run. Only the runs the
// library reports count, not its trial runs that size the iterations. Times
// are in the benchmark's own unit; names are the registered ones (without
// "/real_time" or "/manual_time").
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
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || m_median[name]))
                continue;
            m_median[name] = m_median[name] || median;
            m_times[name] = run.GetAdjustedRealTime();
            for (const auto& [counter, value] : run.counters)
                m_values[name][counter] = value.value;
        }
    }

    // The counter of name; 0 when it did not run.
    double value(const std::string& name, const std::string& counter) const
    {
        const auto it = m_values.find(name);
        if (it == m_values.end())
            return 0;
        const auto c = it->second.find(counter);
        return c == it->second.end() ? 0 : c->second;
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
    static std::string registeredName(std::string name)
    {
        for (const char* suffix : {"/manual_time", "/real_time"}) {
            const size_t at = name.find(suffix);
            if (at != std::string::npos)
                name.erase(at);
        }
        return name;
    }

    std::map<std::string, double> m_times;
    std::map<std::string, std::map<std::string, double>> m_values;
    std::map<std::string, bool> m_median;
};

} // namespace orvalis::bench
