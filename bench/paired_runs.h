// Pairs of timed steps run in the same iteration (ours, then the reference),
// their ratios kept as counters so the summary can print the median over
// the repetitions.
// Wall time is the target's measure; processor time (this process and the
// programs it waited for) is printed beside it because it moves less when
// the machine is busy.
#pragma once

#include "run_times.h"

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

// A console reporter that keeps the counters and prints a summary at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(std::function<void(const RunTimes&)> summary)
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
    std::function<void(const RunTimes&)> m_summary;
    RunTimes m_counters;
};

} // namespace orvalis::bench
