// Import speed of printer output in MB/s: the bundled sample (text pages,
// mostly skips) and a dense job (every row a full 200-byte block, fine and
// doubled pages), against one plain copy of the same bytes.
#include "orvalis/doc/prn_import.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> sampleJob()
{
    std::ifstream in(std::string(ORVALIS_SAMPLES_DIR) + "/orvalis-sample.prn", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two fine pages and one doubled page, every row carrying data.
std::vector<uint8_t> denseJob()
{
    std::string s = "\x1b"
                    "BD~";
    uint32_t seed = 12345;
    auto page = [&](const char* sr, int rows, int bytes) {
        s += "\x1bSR";
        s += sr;
        s += "~\x1b"
             "BP~\x1bOP~";
        for (int y = 0; y < rows; ++y) {
            s += "\x1bSB" + std::to_string(bytes) + "~";
            for (int i = 0; i < bytes; ++i) {
                seed = seed * 1103515245u + 12345u;
                s += static_cast<char>(seed >> 24);
            }
        }
        s += "\x1b"
             "EP~";
    };
    page("1", 2256, 200);
    page("1", 2256, 200);
    page("2", 1128, 100);
    s += "\x1b"
         "ED~";
    return {s.begin(), s.end()};
}

void importJob(benchmark::State& state, const std::vector<uint8_t>& job)
{
    for (auto _ : state) {
        orvalis::FaxDocument doc;
        orvalis::ByteReader reader(job.data() + 4, job.size() - 4);
        orvalis::importPrinterPages(reader, doc);
        benchmark::DoNotOptimize(doc.pageCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(job.size()));
}

void BM_ImportSample(benchmark::State& state)
{
    static const auto job = sampleJob();
    if (job.size() < 4) {
        state.SkipWithError("samples/orvalis-sample.prn not found");
        return;
    }
    importJob(state, job);
}

void BM_ImportDense(benchmark::State& state)
{
    static const auto job = denseJob();
    importJob(state, job);
}

// The floor: one copy of the dense job's bytes.
void BM_CopyDense(benchmark::State& state)
{
    static const auto job = denseJob();
    std::vector<uint8_t> out(job.size());
    for (auto _ : state) {
        std::memcpy(out.data(), job.data(), job.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(job.size()));
}

BENCHMARK(BM_ImportSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyDense)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
