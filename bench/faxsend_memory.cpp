// Peak memory of a whole faxsend process sending a 100-page fine text
// document to faxsim on loopback, against the same send of a 1-page
// document (target: at most 1.25 times), with the journal of sent faxes as
// faxsend keeps it by default and without it (--no-journal). faxsim runs as
// its own process and the documents are made in a child, so the peak a
// spawned child inherits from this process stays small. Peak memory from
// wait4; compare ratios of one run.
#include "child_process.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using orvalis::bench::ratio;
using Clock = std::chrono::steady_clock;

std::string g_dir;
std::string g_port;
std::map<std::string, double> g_peakKb;
std::map<std::string, double> g_seconds;

bool writeText(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// faxsim on a free loopback port; its pid, 0 on failure (g_port set).
pid_t startFaxsim()
{
    if (!writeText(g_dir + "/accounts", "bench:bench:secret:1000000000\n") || !writeText(g_dir + "/password", "secret\n"))
        return 0;
    const std::string log = g_dir + "/faxsim.log";
    std::vector<std::string> args = {FAXSIM_PROGRAM, "--port", "0", "--http-port", "-1", "--data", g_dir + "/faxsim",
                                     "--accounts-file", g_dir + "/accounts"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 0;
    // The port is the first line faxsim prints; wait for it (generously).
    for (int i = 0; i < 3000 && g_port.empty(); ++i) {
        if (std::FILE* f = std::fopen(log.c_str(), "r")) {
            char line[64] = {};
            if (std::fgets(line, sizeof line, f) && std::strchr(line, '\n'))
                g_port = std::to_string(std::atoi(line));
            std::fclose(f);
        }
        if (g_port.empty())
            usleep(10000);
    }
    if (g_port.empty() || g_port == "0") {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    return pid;
}

// One faxsend process; its peak resident memory in KB, -1 on failure.
long faxsend(const std::string& document, bool journal)
{
    std::vector<std::string> args = {FAXSEND_PROGRAM, "--server", "127.0.0.1:" + g_port, "--user", "bench", "--group",
                                     "bench", "--password-file", g_dir + "/password", "--to", "+33140000001",
                                     "--journal-file", g_dir + "/journal.db"};
    if (!journal)
        args.emplace_back("--no-journal");
    args.push_back(document);
    // A private settings store, so the user's own is neither read nor changed.
    std::vector<std::string> env = {"ORVALIS_ROOT=" + g_dir + "/settings", "PATH=/usr/bin:/bin", "TMPDIR=" + g_dir};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    return orvalis::bench::peakMemoryKb(args, envp.data());
}

void send(benchmark::State& state, int pages, bool journal)
{
    const std::string doc = orvalis::bench::makeDocument(g_dir, pages);
    if (doc.empty()) {
        state.SkipWithError("cannot write the document");
        return;
    }
    const std::string name = std::to_string(pages) + (journal ? "_journal" : "_no_journal");
    long peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const long got = faxsend(doc, journal);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (got < 0) {
            state.SkipWithError("faxsend failed");
            return;
        }
        peak = std::max(peak, got);
        seconds += s;
        state.SetIterationTime(s);
    }
    g_peakKb[name] = static_cast<double>(peak);
    g_seconds[name] = seconds / static_cast<double>(state.iterations());
    state.counters["peak_kb"] = static_cast<double>(peak);
}

} // namespace

int main(int argc, char** argv)
{
    g_dir = orvalis::bench::makeRunFolder("orvalis-faxsend-memory");
    if (g_dir.empty())
        return 1;
    const pid_t faxsim = startFaxsim();
    if (faxsim == 0) {
        std::fprintf(stderr, "cannot start faxsim\n");
        return 1;
    }
    for (bool journal : {true, false})
        for (int pages : {1, 100})
            benchmark::RegisterBenchmark(("faxsend/pages_" + std::to_string(pages) + (journal ? "/journal" : "/no_journal")).c_str(),
                                         [pages, journal](benchmark::State& s) { send(s, pages, journal); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(faxsim, SIGTERM);
    waitpid(faxsim, nullptr, 0);
    std::printf("faxsend peak memory, 100 pages / 1 page: %.2fx with the journal (%.0f / %.0f KB), %.2fx without "
                "(%.0f / %.0f KB) (target <= 1.25); time %.1fx\n",
                ratio(g_peakKb, "100_journal", "1_journal"), g_peakKb["100_journal"], g_peakKb["1_journal"],
                ratio(g_peakKb, "100_no_journal", "1_no_journal"), g_peakKb["100_no_journal"], g_peakKb["1_no_journal"],
                ratio(g_seconds, "100_no_journal", "1_no_journal"));
    return orvalis::bench::removeRunFolder(g_dir) ? 0 : 1;
}
