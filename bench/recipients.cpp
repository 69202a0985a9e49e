// The mailing import of a 100,000-line recipients text: loading the text
// (UTF-8 check and conversion), the layout guess, then the filtering pass
// (record reading with normalization, duplicates against the number table,
// burnt numbers from a 1,000-number burnt table, the list built). The target
// is under 200 ms for the whole import and filtering.
#include "orvalis/recipients/text_import.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace orvalis;

// Name;City;Fax lines, accented names in UTF-8, 5 % duplicates.
const std::string& listText(int lines)
{
    static std::string text;
    if (!text.empty())
        return text;
    std::mt19937 rng(7);
    text = "Nom;Ville;Fax\r\n";
    char line[128];
    for (int i = 0; i < lines; ++i) {
        const unsigned n = i % 20 == 19 ? static_cast<unsigned>(i - 7) : static_cast<unsigned>(i);
        std::snprintf(line, sizeof line, "Soci\xC3\xA9t\xC3\xA9 %u;Ville %u;01 %02u %02u %02u %02u\r\n",
                      static_cast<unsigned>(i), static_cast<unsigned>(rng() % 500), 40 + n / 1000000 % 50,
                      n / 10000 % 100, n / 100 % 100, n % 100);
        text += line;
    }
    return text;
}

void importAndFilter(benchmark::State& state)
{
    const std::string& text = listText(static_cast<int>(state.range(0)));
    SilentMessageSink sink;
    Messages messages(sink, "bench");
    NumberTablePtr burnt(CreateNumberTable(messages, kNumberTableBuckets, kNumberTableInitialCapacity));
    for (int i = 0; i < 1000; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "+3314000%04d", i * 3);
        (void)AddTelDoublons(messages, burnt.get(), number);
    }
    const std::vector<std::string> keys{"Nom", "Ville"};
    int kept = 0;
    for (auto _ : state) {
        TextFile file;
        if (loadImportText(text, file) != 1 || guessLayout(file, keys) != 1)
            state.SkipWithError("the import failed");
        confirmNames(file);
        RecipientList list;
        RecipientCounts counts;
        RecipientFilter filter;
        if (buildRecipientList(messages, textFileSource(messages, "33", file), burnt.get(), filter, list, counts) != 1)
            state.SkipWithError("the filtering failed");
        kept = counts.kept;
        benchmark::DoNotOptimize(list.used());
    }
    state.counters["kept"] = kept;
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)) *
                                                           static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(importAndFilter)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
