// Pairs of timed steps run in the same iteration (ours, then the reference),
// their ratios kept as counters so the summary can print the median over
// the repetitions.
// Wall time is the target's measure; processor time (this process and the
// programs it waited for) is printed beside it because it moves less when
// the machine is busy.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ctime>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace orvalis::bench {

// Wall and processor seconds since construction (processor time: this
// process's threads and its waited-for children).
class StepTimer {
public:
    StepTimer()
        : m_wall(std::chrono::steady_clock::now()), m_cpu(processorSeconds()) { }
    double wall() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count(); }
    double cpu() const { return processorSeconds() - m_cpu; }

    static double processorSeconds()
    {
        timespec self{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
        return static_cast<double>(self.tv_sec) + 1e-9 * static_cast<double>(self.tv_nsec) +
            seconds(children.ru_utime) + seconds(children.ru_stime);
    }

private:
    std::chrono::steady_clock::time_point m_wall;
    double m_cpu;
};

// Sums of one repetition of a paired benchmark.
struct PairTotals {
    double oursWall = 0;
    double theirsWall = 0;
    double oursCpu = 0;
    double theirsCpu = 0;

    void add(double oursWallSeconds, double oursCpuSeconds, double theirsWallSeconds, double theirsCpuSeconds)
    {
        oursWall += oursWallSeconds;
        oursCpu += oursCpuSeconds;
        theirsWall += theirsWallSeconds;
        theirsCpu += theirsCpuSeconds;
    }
};

// The counters of a benchmark paired with Ghostscript, from its sums over
// pages pages an iteration: the milliseconds a page of each and the ratios
// of their wall and processor times.
inline void setGhostscriptCounters(benchmark::State& state, const PairTotals& t, int pages)
{
    const double n = static_cast<double>(state.iterations()) * pages;
    state.counters["ms_per_page"] = 1e3 * t.oursWall / n;
    state.counters["gs_ms_per_page"] = 1e3 * t.theirsWall / n;
    state.counters["ratio_to_gs"] = t.oursWall / t.theirsWall;
    state.counters["cpu_ratio_to_gs"] = t.oursCpu / t.theirsCpu;
}

// The counters of the runs a reporter receives, by run name (without
// "/manual_time" or "/real_time"): the median aggregate when the benchmark
// is repeated, else its one run. Only the runs the library reports count,
// not its trial runs that size the iterations.
class ReportedCounters {
public:
    using Run = benchmark::BenchmarkReporter::Run;

    void add(const std::vector<Run>& runs)
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            std::string name = run.run_name.str();
            for (const char* suffix : {"/manual_time", "/real_time"}) {
                const size_t at = name.find(suffix);
                if (at != std::string::npos)
                    name.erase(at);
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || m_median[name]))
                continue;
            m_median[name] = m_median[name] || median;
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

private:
    std::map<std::string, std::map<std::string, double>> m_values;
    std::map<std::string, bool> m_median;
};

// A console reporter that keeps the counters and prints a summary at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(std::function<void(const ReportedCounters&)> summary)
        : m_summary(std::move(summary)) { }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        m_counters.add(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::fflush(stdout);
        m_summary(m_counters);
        std::fflush(stdout);
    }

private:
    std::function<void(const ReportedCounters&)> m_summary;
    ReportedCounters m_counters;
};

} // namespace orvalis::bench
