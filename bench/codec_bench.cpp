// The row coder against libtiff's CCITTRLE encoder on the same fine pages
// (white, 50 lines of text, a dithered photo), and the floor of reading a
// page's bytes once. After the runs it prints the ratios the coder targets:
// text at least 3 times libtiff's speed, a white page in at most twice the
// time of one plain read. Compare ratios of one run, never absolute times.
#include "orvalis/codec/t4_codec.h"
#include "test_pages.h"
#include "tiff_oracle.h"

#include "run_times.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvalis::testkit::Raster;
namespace t4 = orvalis::t4;

constexpr int kFineRows = 2256;

const Raster& page(const std::string& name)
{
    static const std::map<std::string, Raster> pages = [] {
        std::map<std::string, Raster> m;
        m["white"] = orvalis::testkit::whiteRaster(1728, kFineRows);
        std::optional<Raster> text = orvalis::testkit::textRaster(1728, kFineRows, 50, 30);
        m["text"] = text ? std::move(*text) : orvalis::testkit::whiteRaster(1728, kFineRows);
        m["dithered"] = orvalis::testkit::ditheredRaster(1728, kFineRows);
        std::optional<Raster> landscape = orvalis::testkit::textRaster(2256, 1728, 36, 30, 282, t4::Orientation::Landscape);
        m["text_landscape"] =
            landscape ? std::move(*landscape) : orvalis::testkit::whiteRaster(2256, 1728, 282, t4::Orientation::Landscape);
        return m;
    }();
    return pages.at(name);
}

// libtiff counts 0 bits as white: it codes the inverted fax rows (a landscape
// page turned beforehand), first four pixels of each row already white as the
// row coder prepares them.
std::vector<uint8_t> libtiffInput(const Raster& raster)
{
    std::vector<uint8_t> bytes;
    if (raster.orientation == t4::Orientation::Landscape) {
        for (int x = 0; x < raster.width; ++x) {
            const std::vector<uint8_t> row = orvalis::testkit::referenceRotatedRow(raster, x);
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
    } else {
        bytes = raster.bits;
    }
    for (size_t r = 0; r < bytes.size(); r += t4::kRowBytes) {
        bytes[r] |= 0xF0;
    }
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(~b);
    }
    return bytes;
}

void codePage(benchmark::State& state, const std::string& name)
{
    const Raster& raster = page(name);
    t4::CodedPage coded;
    if (t4::encodePage(raster.view(), coded) != 1) { // buffer allocated and touched once
        state.SkipWithError("the page cannot be coded");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(t4::encodePage(raster.view(), coded));
        benchmark::DoNotOptimize(coded.data());
        benchmark::ClobberMemory();
    }
    state.counters["coded_bytes"] = static_cast<double>(coded.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raster.bits.size()));
}

void libtiffPage(benchmark::State& state, const std::string& name)
{
    const std::vector<uint8_t> input = libtiffInput(page(name));
    orvalis::testkit::LibtiffRleEncoder encoder(kFineRows);
    if (!encoder.ok()) {
        state.SkipWithError("libtiff cannot open its memory sink");
        return;
    }
    long bytes = encoder.encode(input);
    for (auto _ : state) {
        bytes = encoder.encode(input);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["coded_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

// One plain read of the page's bytes, 64 bits at a time.
void plainRead(benchmark::State& state)
{
    const Raster& raster = page("white");
    const size_t words = raster.bits.size() / 8;
    for (auto _ : state) {
        uint64_t acc = 0;
        for (size_t i = 0; i < words; ++i) {
            uint64_t w;
            std::memcpy(&w, raster.bits.data() + 8 * i, 8);
            acc ^= w;
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raster.bits.size()));
}

// One plain read a byte at a time, as a byte-table coder touches the page.
void byteRead(benchmark::State& state)
{
    const Raster& raster = page("white");
    for (auto _ : state) {
        unsigned acc = 0;
        for (const uint8_t b : raster.bits) {
            acc += b;
            benchmark::DoNotOptimize(acc);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raster.bits.size()));
}

// Keeps each run's time per iteration for the summary.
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
        auto ratio = [this](const char* a, const char* b) -> std::string {
            const double r = m_times.ratio(a, b);
            if (r <= 0) {
                return "n/a";
            }
            char text[32];
            std::snprintf(text, sizeof text, "%.2fx", r);
            return text;
        };
        std::printf("\ncoder speed-up over libtiff CCITTRLE: white %s, text %s (target >= 3x), dithered %s\n",
                    ratio("libtiff/white", "coder/white").c_str(), ratio("libtiff/text", "coder/text").c_str(),
                    ratio("libtiff/dithered", "coder/dithered").c_str());
        std::printf("landscape text page (rotation included): %s libtiff CCITTRLE on the turned rows (target >= 4x)\n",
                    ratio("libtiff/text_landscape", "coder/text_landscape").c_str());
        std::printf("white page time / one plain 64-bit read: %s (target <= 2x); / one byte-at-a-time read: %s\n",
                    ratio("coder/white", "read/plain_64bit").c_str(), ratio("coder/white", "read/byte_loop").c_str());
    }

private:
    orvalis::bench::RunTimes m_times;
};

} // namespace

int main(int argc, char** argv)
{
    // text_landscape codes the rotated rows of a landscape page (the coder
    // turns the page as it goes; libtiff is handed the turned rows).
    for (const char* name : {"white", "text", "dithered", "text_landscape"}) {
        benchmark::RegisterBenchmark((std::string("coder/") + name).c_str(),
                                     [name](benchmark::State& s) { codePage(s, name); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("libtiff/") + name).c_str(),
                                     [name](benchmark::State& s) { libtiffPage(s, name); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("read/plain_64bit", plainRead)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("read/byte_loop", byteRead)->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
