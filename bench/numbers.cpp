// A mailing's duplicate check: every raw number of the list is normalized and
// added to a set, once with the number table (4096 buckets) and once with
// std::unordered_set<std::string> (also with its buckets reserved up front).
// Lists of 100,000 and 1,000,000 numbers, 90 % of them distinct, in the
// written forms of an imported list.
#include "orvalis/numbers/fax_numbers.h"

#include "run_times.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using orvalis::Messages;
using orvalis::SilentMessageSink;

// Builds the list for a count on the first call and returns the cached one afterwards, so all
// three benchmarks work on identical strings. A std::map keeps its elements in place when others
// are added, so a returned reference stays valid once the second count is built. Seeding the
// generator with the count gives the same list on each run.
const std::vector<std::string>& rawNumbers(size_t count)
{
    static std::map<size_t, std::vector<std::string>> lists;
    auto [it, inserted] = lists.try_emplace(count);
    if (!inserted)
        return it->second;
    std::mt19937_64 rng(count);
    // For 100,000 numbers the pool has 90,000 entries and the last 10,000 list entries repeat some
    // of them. The pool is not checked for chance collisions, so the duplicates found can slightly
    // exceed one tenth.
    const size_t distinct = count * 9 / 10;
    std::vector<uint64_t> pool(distinct);
    // The range 100000000 to 999999999 keeps the leading digit nonzero.
    for (uint64_t& n : pool)
        n = 100000000 + rng() % 900000000; // nine digits after the trunk zero
    std::vector<std::string>& list = it->second;
    list.reserve(count);
    char text[64];
    for (size_t i = 0; i < count; ++i) {
        // The pool is used up in order first, so the deliberate repeats all come at the end of the
        // list.
        const uint64_t n = i < distinct ? pool[i] : pool[rng() % distinct];
        // 123456789 splits into a=1, b=23, c=45, e=67, f=89.
        const unsigned a = static_cast<unsigned>(n / 100000000), b = static_cast<unsigned>(n / 1000000 % 100),
                       c = static_cast<unsigned>(n / 10000 % 100), e = static_cast<unsigned>(n / 100 % 100),
                       f = static_cast<unsigned>(n % 100);
        // The form follows the position, not the number: 123456789 may appear as "01 23 45 67 89"
        // and again as "0033123456789". Such a repeat is found only if normalization brings both
        // to one form.
        switch (i % 4) {
        case 0: std::snprintf(text, sizeof text, "0%u %02u %02u %02u %02u", a, b, c, e, f); break;
        case 1: std::snprintf(text, sizeof text, "0%u.%02u.%02u.%02u.%02u", a, b, c, e, f); break;
        case 2: std::snprintf(text, sizeof text, "+33 %u %02u %02u %02u %02u", a, b, c, e, f); break;
        default: std::snprintf(text, sizeof text, "0033%u%02u%02u%02u%02u", a, b, c, e, f); break;
        }
        list.emplace_back(text);
    }
    return list;
}

void numberTable(benchmark::State& state)
{
    // Fetched before the loop, so generating the list is not timed.
    const auto& list = rawNumbers(static_cast<size_t>(state.range(0)));
    SilentMessageSink sink;
    Messages messages(sink, "bench");
    int64_t duplicates = 0;
    for (auto _ : state) {
        // A new table for each iteration: one kept from the previous pass would already hold every
        // number. Its creation and release are therefore part of the time.
        orvalis::NumberTablePtr table(
            orvalis::CreateNumberTable(messages, orvalis::kNumberTableBuckets, orvalis::kNumberTableInitialCapacity));
        // Reset so that the counter reports one pass, not the sum of the iterations.
        duplicates = 0;
        std::string number;
        for (const std::string& raw : list) {
            // Normalization works on this copy, which leaves the cached list raw for the next
            // pass.
            number = raw;
            if (orvalis::NormalizeFaxNumber(messages, "33", number, 0) == 1)
                duplicates += orvalis::AddTelDoublons(messages, table.get(), number) == 1;
        }
        benchmark::DoNotOptimize(duplicates);
    }
    state.counters["duplicates"] = static_cast<double>(duplicates);
}

// Does the same work as numberTable with the standard set, so the two differ only in the
// container.
void unorderedSet(benchmark::State& state, bool reserve)
{
    const auto& list = rawNumbers(static_cast<size_t>(state.range(0)));
    SilentMessageSink sink;
    Messages messages(sink, "bench");
    int64_t duplicates = 0;
    for (auto _ : state) {
        std::unordered_set<std::string> set;
        // Sized for the whole list, repeats included, so no rehash happens during the pass; the
        // allocation itself is timed.
        if (reserve)
            set.reserve(list.size());
        duplicates = 0;
        std::string number;
        for (const std::string& raw : list) {
            number = raw;
            // insert returns false in second when the number is already present, which adds one
            // here.
            if (orvalis::NormalizeFaxNumber(messages, "33", number, 0) == 1)
                duplicates += !set.insert(number).second;
        }
        benchmark::DoNotOptimize(duplicates);
    }
    state.counters["duplicates"] = static_cast<double>(duplicates);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        m_times.add(runs);
    }
    // The ratios need times from several benchmarks, so they are printed only after the last run.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The set's time is divided by the table's: 30 ms against 20 ms prints 1.50x, and above 1
        // the table is faster.
        auto ratio = [this](const std::string& a, const std::string& b) { return m_times.ratio(a, b); };
        std::printf("\nnormalize + dedupe, std::unordered_set time / number table time (target >= 1.0):\n");
        // These texts must match the counts registered in main, since Arg appends "/100000" or
        // "/1000000" to the benchmark's name.
        for (const char* n : {"100000", "1000000"})
            std::printf("  %7s numbers: %.2fx against the plain set, %.2fx against the reserved set\n", n,
                        ratio(std::string("unordered_set/") + n, std::string("number_table/") + n),
                        ratio(std::string("unordered_set_reserved/") + n, std::string("number_table/") + n));
    }

private:
    orvalis::bench::RunTimes m_times;
};

} // namespace

int main(int argc, char** argv)
{
    for (int64_t n : {100000, 1000000}) {
        benchmark::RegisterBenchmark("number_table", numberTable)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("unordered_set", [](benchmark::State& s) { unorderedSet(s, false); })
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("unordered_set_reserved", [](benchmark::State& s) { unorderedSet(s, true); })
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the program before
    // a run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
