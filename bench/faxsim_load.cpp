// faxsim under load, with the main program's session as the client.
//  - pages_held: one session uploads 500 fine text pages; the growth of the
//    process's peak memory per page is what the service holds for a page
//    until the job is filed (pages stay coded as they came: about 100 KB for
//    a dense text page, a few KB for a sparse one, not the 475 KB of a
//    decoded page).
//  - hundred_senders: 100 sessions at once, each a 20-page fine text
//    document to one number; every job must be received. Prints the time and
//    the process's peak memory (clients and service together).
//  - soak (only with ORVALIS_SOAK_SECONDS set, e.g. 600): 10 sessions a
//    second of a 2-page document for that long, the resident memory printed
//    every minute; after the first minute it must stay flat (within 10%).
// Run by hand: bench_faxsim_load. Compare runs on one machine, not numbers.
#include "bench_account.h"
#include "orvalis/faxsim/server.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/net/session.h"
#include "test_pages.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace orvalis;
using Clock = std::chrono::steady_clock;

constexpr int kSenders = 100;
constexpr int kPagesPerSender = 20;
constexpr int kPagesHeld = 500;

// The process's peak resident memory so far, in kilobytes.
long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A one-page fine text document (lines of text-like strokes).
std::unique_ptr<FaxDocument> textDocument(int variant)
{
    auto doc = std::make_unique<FaxDocument>();
    auto page = createBlankPage(kPortrait, kFine);
    auto text = testkit::textRaster(1728, 2256, 56 + variant % 5, 26 + variant % 4);
    if (text)
        for (int y = 0; y < 2256; ++y)
            std::memcpy(page->row(y), text->row(y), 216);
    doc->appendPage(std::move(page));
    return doc;
}

// count pages, each the one page of a document: the client holds one page
// however many it sends, so the memory measured is the service's.
class RepeatedPages final : public SessionPages {
public:
    RepeatedPages(const FaxDocument& doc, int count)
        : m_inner(doc), m_count(count) { }
    int pageCount() const override { return m_count; }
    bool pageFine(int) const override { return m_inner.pageFine(0); }
    bool composePage(int, bool normalForced) override { return m_inner.composePage(0, normalForced); }
    int faxRowCount() const override { return m_inner.faxRowCount(); }
    size_t codeFaxRow(int row, uint8_t* out) override { return m_inner.codeFaxRow(row, out); }
    bool sendObjectData(int, const NetInterface&, void*, std::string*) override { return true; }
    void releasePage() override { m_inner.releasePage(); }

private:
    DocumentPages m_inner;
    int m_count;
};

faxsim::Config serviceConfig()
{
    faxsim::Config config = bench::benchServerConfig();
    config.statusIntervalMs = 0;
    config.jobsKept = 1;
    // Every sender comes from 127.0.0.1.
    config.maxSessions = kSenders + 8;
    config.maxSessionsPerAddress = kSenders + 8;
    return config;
}

SendJob sendJob(RecipientList& list)
{
    list.reset();
    (void)list.append("+33140000001");
    return bench::benchJob(list, 1, false);
}

// One session of pages against the service; true when it was accepted.
bool send(uint16_t port, SessionPages& pages, std::string* error)
{
    SilentMessageSink sink;
    Messages messages(sink, "bench");
    messages.setUnattended(true);
    RecipientList list;
    const SendJob job = sendJob(list);
    RecordingProgress progress;
    ConnectionSlot slot;
    SessionServices services(messages, progress, slot);
    services.port = port;
    SessionResults results;
    const bool ok = RunSession(services, job, pages, results) == 1;
    if (!ok && error)
        *error = results.lastErrorText;
    return ok;
}

void pagesHeld(benchmark::State& state)
{
    const auto doc = textDocument(0);
    for (auto _ : state) {
        faxsim::Server server(serviceConfig());
        std::string error;
        if (!server.start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        RepeatedPages pages(*doc, kPagesHeld);
        const long before = peakKb();
        if (!send(server.port(), pages, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const long grown = peakKb() - before;
        state.counters["peak_kb_per_page"] = static_cast<double>(grown) / kPagesHeld;
        std::printf("pages_held: %d pages, peak memory grew by %ld KB (%.1f KB a page)\n", kPagesHeld, grown,
                    static_cast<double>(grown) / kPagesHeld);
    }
}

void hundredSenders(benchmark::State& state)
{
    std::vector<std::unique_ptr<FaxDocument>> docs;
    for (int v = 0; v < 4; ++v)
        docs.push_back(textDocument(v));
    for (auto _ : state) {
        faxsim::Server server(serviceConfig());
        std::string error;
        if (!server.start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::atomic<int> accepted{0};
        std::vector<std::thread> senders;
        const auto started = Clock::now();
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                RepeatedPages pages(*docs[static_cast<size_t>(s) % docs.size()], kPagesPerSender);
                if (send(server.port(), pages, nullptr))
                    ++accepted;
            });
        }
        for (std::thread& t : senders)
            t.join();
        const bool allEnded = server.waitForSessions(kSenders, std::chrono::seconds(60));
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (accepted.load() != kSenders || !allEnded) {
            const std::string text = std::to_string(accepted.load()) + " of " + std::to_string(kSenders) + " received";
            state.SkipWithError(text.c_str());
            return;
        }
        state.counters["seconds"] = seconds;
        state.counters["peak_mb"] = static_cast<double>(peakKb()) / 1024;
        std::printf("hundred_senders: %d senders x %d pages, all received in %.2f s; peak memory %.1f MB\n",
                    kSenders, kPagesPerSender, seconds, static_cast<double>(peakKb()) / 1024);
    }
}

// The process's resident memory now, in kilobytes.
long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void soak(benchmark::State& state, int seconds)
{
    const auto doc = textDocument(1);
    for (auto _ : state) {
        faxsim::Server server(serviceConfig());
        std::string error;
        if (!server.start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::atomic<int> accepted{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> running;
        const auto started = Clock::now();
        long afterFirstMinute = 0;
        long highest = 0;
        int startedSessions = 0;
        for (int tick = 0; Clock::now() - started < std::chrono::seconds(seconds); ++tick) {
            // Ten sessions a second, each on a thread of its own.
            running.emplace_back([&] {
                RepeatedPages pages(*doc, 2);
                ++(send(server.port(), pages, nullptr) ? accepted : failed);
            });
            ++startedSessions;
            std::this_thread::sleep_until(started + std::chrono::milliseconds(100) * (tick + 1));
            if (running.size() >= 50) {
                for (std::thread& t : running)
                    t.join();
                running.clear();
            }
            if ((tick + 1) % 600 == 0) {
                const long now = residentKb();
                if (afterFirstMinute == 0)
                    afterFirstMinute = now;
                highest = std::max(highest, now);
                std::printf("soak: minute %d, %d sessions, %d failed, resident %.1f MB\n", (tick + 1) / 600,
                            startedSessions, failed.load(), static_cast<double>(now) / 1024);
                std::fflush(stdout);
            }
        }
        for (std::thread& t : running)
            t.join();
        const bool flat = afterFirstMinute == 0 || highest <= afterFirstMinute + afterFirstMinute / 10;
        std::printf("soak: %d sessions, %d accepted, memory %s after the first minute\n", startedSessions,
                    accepted.load(), flat ? "flat" : "GREW");
        state.counters["accepted"] = accepted.load();
        state.counters["grew"] = flat ? 0 : 1;
        if (!flat || failed.load() > 0)
            state.SkipWithError("the soak failed: memory grew or sessions failed");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // pages_held first: the peak it measures must not include the load's.
    benchmark::RegisterBenchmark("faxsim/pages_held", pagesHeld)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("faxsim/hundred_senders", hundredSenders)->Iterations(1)->Unit(benchmark::kMillisecond);
    if (const char* seconds = std::getenv("ORVALIS_SOAK_SECONDS"); seconds && std::atoi(seconds) > 0) {
        const int s = std::atoi(seconds);
        benchmark::RegisterBenchmark("faxsim/soak", [s](benchmark::State& state) { soak(state, s); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
