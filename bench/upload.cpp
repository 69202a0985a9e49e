// The upload of 20- and 100-page fine text documents to faxsim over loopback,
// against coding the same pages alone. After the runs it prints pages per
// second, how busy the session's coders were during one upload, and the
// ratio the session targets: the whole upload costs at most 1.25 times the
// coding alone. The session codes the next pages on coder threads of its own
// while the current one is on the wire and acknowledged, so the upload's wall
// time is the coding, shared among the coders, plus what does not overlap it
// (the protocol's steps before the first page and after the last one, the
// last page's acknowledgement). The same upload on a single coder is
// printed beside it: what the protocol costs when nothing codes in parallel.
// Compare ratios of one run, never absolute times.
#include "bench_account.h"
#include "orvalis/faxsim/server.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/net/session.h"
#include "test_pages.h"

#include "run_times.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

using namespace orvalis;
using Clock = std::chrono::steady_clock;

constexpr int kPageCounts[] = {20, 100};

// pages fine pages of running text, each with other lines.
const FaxDocument& textDocument(int pages)
{
    static std::map<int, std::unique_ptr<FaxDocument>> docs;
    std::unique_ptr<FaxDocument>& doc = docs[pages];
    if (!doc) {
        auto d = std::make_unique<FaxDocument>();
        for (int p = 0; p < pages; ++p) {
            auto page = createBlankPage(kPortrait, kFine);
            auto text = testkit::textRaster(1728, 2256, 56 + p % 5, 26 + p % 4);
            if (text)
                for (int y = 0; y < 2256; ++y)
                    std::memcpy(page->row(y), text->row(y), 216);
            d->appendPage(std::move(page));
        }
        doc = std::move(d);
    }
    return *doc;
}

struct Sum {
    void add(Clock::duration d) { ticks.fetch_add(d.count()); }
    std::atomic<Clock::rep> ticks{0};
    std::atomic<int> readers{0};
};

// Measures the time spent rendering and coding while the session runs (on
// its coder threads, summed over them): from the start of a page's
// composition to the end of its last coded row, two clock reads per page.
// Its readers time the inner pages' readers into the same sum.
class TimedPages final : public SessionPages {
public:
    explicit TimedPages(SessionPages& inner)
        : m_inner(inner), m_sum(std::make_shared<Sum>()) { }
    TimedPages(std::unique_ptr<SessionPages> reader, std::shared_ptr<Sum> sum)
        : m_own(std::move(reader)), m_inner(*m_own), m_sum(std::move(sum)) { }
    int pageCount() const override { return m_inner.pageCount(); }
    bool pageFine(int i) const override { return m_inner.pageFine(i); }
    bool composePage(int i, bool n) override
    {
        m_start = Clock::now();
        const bool ok = m_inner.composePage(i, n);
        m_lastRow = m_inner.faxRowCount() - 1;
        if (!ok || m_lastRow < 0)
            m_sum->add(Clock::now() - m_start);
        return ok;
    }
    int faxRowCount() const override { return m_inner.faxRowCount(); }
    size_t codeFaxRow(int r, uint8_t* out) override
    {
        const size_t n = m_inner.codeFaxRow(r, out);
        if (r == m_lastRow)
            m_sum->add(Clock::now() - m_start);
        return n;
    }
    bool sendObjectData(int i, const NetInterface& net, void* owner, std::string* error) override
    {
        return m_inner.sendObjectData(i, net, owner, error);
    }
    void releasePage() override { m_inner.releasePage(); }
    std::unique_ptr<SessionPages> openReader() override
    {
        std::unique_ptr<SessionPages> reader = m_inner.openReader();
        if (!reader)
            return nullptr;
        m_sum->readers.fetch_add(1);
        return std::make_unique<TimedPages>(std::move(reader), m_sum);
    }

    // The coders' time, and how many coders there were (no readers: one).
    Clock::duration coding() const { return Clock::duration(m_sum->ticks.load()); }
    int coders() const { return std::max(1, m_sum->readers.load()); }

private:
    std::unique_ptr<SessionPages> m_own;
    SessionPages& m_inner;
    std::shared_ptr<Sum> m_sum;
    Clock::time_point m_start{};
    int m_lastRow = -1;
};

std::map<std::string, double> g_codingShare; // coders' busy time / wall time of one upload, by case
std::map<std::string, int> g_coders; // coder threads of the upload, by case

void codingAlone(benchmark::State& state, int count)
{
    DocumentPages pages(textDocument(count));
    std::vector<uint8_t> buffer(kCodedPageBufferSize);
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            pages.composePage(i, false);
            bytes = EncodePageForWire(pages, buffer);
            benchmark::DoNotOptimize(bytes);
            pages.releasePage();
        }
    }
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                       benchmark::Counter::kIsRate);
}

void uploadToFaxsim(benchmark::State& state, int count, int coders, const std::string& name)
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
    DocumentPages document(textDocument(count));
    Clock::duration coding{};
    Clock::duration total{};
    for (auto _ : state) {
        RecordingProgress progress;
        ConnectionSlot slot;
        SessionServices services(messages, progress, slot);
        services.port = server.port();
        services.coderThreads = coders;
        TimedPages pages(document);
        SessionResults results;
        const auto t = Clock::now();
        if (RunSession(services, job, pages, results) != 1) {
            state.SkipWithError(results.lastErrorText.c_str());
            break;
        }
        total += Clock::now() - t;
        coding += pages.coding();
        g_coders[name] = pages.coders();
    }
    if (total.count() > 0)
        g_codingShare[name] = std::chrono::duration<double>(coding) / std::chrono::duration<double>(total);
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                       benchmark::Counter::kIsRate);
    state.counters["coding_share"] = g_codingShare[name];
}

std::string caseName(const char* what, int count)
{
    return std::string(what) + "/" + std::to_string(count) + "_fine_text_pages";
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
        for (const int count : kPageCounts) {
            const double code = m_times.time(caseName("coding", count)) / 1e3; // ms -> s
            const double upload = m_times.time(caseName("upload", count)) / 1e3;
            if (code <= 0 || upload <= 0)
                continue;
            std::printf("\n%d pages: upload %.1f pages/s; coding alone %.1f pages/s\n", count, count / upload,
                        count / code);
            const std::string name = caseName("upload", count);
            std::printf("one upload: %d coder thread%s, busy %.0f%% of it (summed)\n", g_coders[name],
                        g_coders[name] == 1 ? "" : "s", g_codingShare[name] * 100);
            std::printf("upload / coding alone, %d pages: %.2f (target <= 1.25)\n", count, upload / code);
            // The same upload with a single coder: what the protocol adds
            // to coding when nothing codes in parallel.
            const double single = m_times.time(caseName("upload_one_coder", count)) / 1e3;
            if (single > 0)
                std::printf("with one coder thread (busy %.0f%% of it): %.2f\n",
                            g_codingShare[caseName("upload_one_coder", count)] * 100, single / code);
        }
    }

private:
    orvalis::bench::RunTimes m_times;
};

} // namespace

int main(int argc, char** argv)
{
    for (const int count : kPageCounts) {
        benchmark::RegisterBenchmark(caseName("coding", count).c_str(), codingAlone, count)
            ->Unit(benchmark::kMillisecond);
        for (const auto& [what, coders] : {std::pair{"upload", 0}, std::pair{"upload_one_coder", 1}}) {
            const std::string name = caseName(what, count);
            benchmark::RegisterBenchmark(name.c_str(), uploadToFaxsim, count, coders, name)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
