// The upload of a 20-page fine text document to faxsim over loopback, against
// coding the same pages alone. After the runs it prints pages per second, the
// split of one upload into coding and sending, and the ratio the session
// targets: the whole upload costs at most 1.5 times the coding alone. The
// upload waits for the server's acknowledgement of each page, so its wall time
// also holds the simulator's decoding of the page; the client's own cost (its
// CPU time: coding and sending) is printed beside it.
// Compare ratios of one run, never absolute times.
#include "bench_account.h"
#include "orvalis/faxsim/server.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/net/session.h"
#include "test_pages.h"

#include "run_times.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

namespace {

using namespace orvalis;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 20;

// 20 fine pages of running text, each with other lines.
const FaxDocument& textDocument()
{
    static std::unique_ptr<FaxDocument> doc = [] {
        auto d = std::make_unique<FaxDocument>();
        for (int p = 0; p < kPages; ++p) {
            auto page = createBlankPage(kPortrait, kFine);
            auto text = testkit::textRaster(1728, 2256, 56 + p % 5, 26 + p % 4);
            if (text)
                for (int y = 0; y < 2256; ++y)
                    std::memcpy(page->row(y), text->row(y), 216);
            d->appendPage(std::move(page));
        }
        return d;
    }();
    return *doc;
}

// Measures the time spent rendering and coding while the session runs: from
// the start of a page's composition to the end of its last coded row (the
// session does both in one go), two clock reads per page.
class TimedPages final : public SessionPages {
public:
    explicit TimedPages(SessionPages& inner)
        : m_inner(inner) { }
    int pageCount() const override { return m_inner.pageCount(); }
    bool pageFine(int i) const override { return m_inner.pageFine(i); }
    bool composePage(int i, bool n) override
    {
        m_start = Clock::now();
        const bool ok = m_inner.composePage(i, n);
        m_lastRow = m_inner.faxRowCount() - 1;
        if (!ok || m_lastRow < 0)
            coding += Clock::now() - m_start;
        return ok;
    }
    int faxRowCount() const override { return m_inner.faxRowCount(); }
    size_t codeFaxRow(int r, uint8_t* out) override
    {
        const size_t n = m_inner.codeFaxRow(r, out);
        if (r == m_lastRow)
            coding += Clock::now() - m_start;
        return n;
    }
    bool sendObjectData(int i, const NetInterface& net, void* owner, std::string* error) override
    {
        return m_inner.sendObjectData(i, net, owner, error);
    }
    void releasePage() override { m_inner.releasePage(); }

    Clock::duration coding{};

private:
    SessionPages& m_inner;
    Clock::time_point m_start{};
    int m_lastRow = -1;
};

double g_codingShare = 0;
double g_clientCpuShare = 0; // client CPU time / wall time of one upload

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void codingAlone(benchmark::State& state)
{
    DocumentPages pages(textDocument());
    std::vector<uint8_t> buffer(kCodedPageBufferSize);
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPages; ++i) {
            pages.composePage(i, false);
            bytes = EncodePageForWire(pages, buffer);
            benchmark::DoNotOptimize(bytes);
            pages.releasePage();
        }
    }
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                       benchmark::Counter::kIsRate);
}

void uploadToFaxsim(benchmark::State& state)
{
    faxsim::Config config = bench::benchServerConfig();
    config.statusIntervalMs = 1;
    faxsim::Server server(config);
    std::string error;
    if (!server.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    SilentMessageSink sink;
    Messages messages(sink, "bench");
    messages.setUnattended(true);
    RecipientList list;
    list.reset();
    (void)list.append("+33140000001");
    SendJob job = bench::benchJob(list, 2, false);
    DocumentPages document(textDocument());
    Clock::duration coding{};
    Clock::duration total{};
    double cpu = 0;
    for (auto _ : state) {
        RecordingProgress progress;
        ConnectionSlot slot;
        SessionServices services(messages, progress, slot);
        services.port = server.port();
        TimedPages pages(document);
        SessionResults results;
        const auto t = Clock::now();
        const double c = threadCpuSeconds();
        if (RunSession(services, job, pages, results) != 1) {
            state.SkipWithError(results.lastErrorText.c_str());
            break;
        }
        cpu += threadCpuSeconds() - c;
        total += Clock::now() - t;
        coding += pages.coding;
    }
    if (total.count() > 0) {
        g_codingShare = std::chrono::duration<double>(coding) / std::chrono::duration<double>(total);
        g_clientCpuShare = cpu / std::chrono::duration<double>(total).count();
    }
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                       benchmark::Counter::kIsRate);
    state.counters["coding_share"] = g_codingShare;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        m_times.add(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double code = m_times.time("coding/20_fine_text_pages") / 1e3; // ms -> s
        const double upload = m_times.time("upload/20_fine_text_pages") / 1e3;
        if (code <= 0 || upload <= 0)
            return;
        std::printf("\nupload: %.1f pages/s; coding alone: %.1f pages/s\n", kPages / upload, kPages / code);
        const double clientCpu = std::max(g_clientCpuShare, g_codingShare);
        std::printf("one upload: coding %.0f%%, sending %.0f%%, waiting for the server's acknowledgements %.0f%%\n",
                    g_codingShare * 100, (clientCpu - g_codingShare) * 100, (1 - clientCpu) * 100);
        std::printf("upload / coding alone: %.2f (target <= 1.5)\n", upload / code);
        std::printf("client cost of the upload (coding + sending) / coding alone: %.2f\n", upload * clientCpu / code);
    }

private:
    orvalis::bench::RunTimes m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("coding/20_fine_text_pages", codingAlone)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("upload/20_fine_text_pages", uploadToFaxsim)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
