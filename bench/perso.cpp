// Personalization fields. The glyph cache of a 12 pt field (256 glyphs with
// FreeType, mono) is built whenever a new font is asked for (later builds of
// the same font copy it): its target is under 5 ms. A 10-recipient mailing of a fine text page with one field
// "Dear $NAME, your code is $CODE" to faxsim over loopback against the same
// mailing without the field: the field (its cache built on the worker and
// sent as VTEXT) may cost at most 1.1 times. Compare the ratio of one run.
#include "perso_field.h"

#include "bench_account.h"
#include "orvalis/faxsim/server.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/net/session.h"
#include "orvalis/pelodesk/tool_host.h"
#include "test_pages.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace orvalis;
using orvalis::pelodesk::PageRect;
using orvalis::pelodesk::ToolHost;

// Milliseconds per iteration by benchmark name, filled by RatioReporter::ReportRuns and read back
// in its Finalize. The unit holds because main() registers each benchmark with kMillisecond.
std::map<std::string, double> g_ms;

void glyphCache12pt(benchmark::State& state)
{
    // One cache object serves all iterations, so each build writes into the object the previous
    // one filled.
    perso::GlyphCache cache;
    const perso::FontSpec spec{"Times New Roman", 12, perso::kDefaultFlags};
    for (auto _ : state) {
        if (!perso::buildGlyphCache(spec, cache, false)) {
            state.SkipWithError("no face");
            break;
        }
        benchmark::DoNotOptimize(cache.bitmaps.data());
    }
    state.counters["bitmap_bytes"] = static_cast<double>(cache.bitmaps.size());
}

// One fine page of running text, with or without a field.
struct MailingDocument {
    // Declared before document, so it is destroyed after it: the document keeps a pointer to this
    // host.
    ToolHost host;
    FaxDocument document;
    MailingDocument(bool withField)
    {
        const char* stage = std::getenv("ORVALIS_STAGE_DIR");
        const char* folder = stage ? stage : PERSO_STAGE_DIR;
        if (host.loadTools(folder, nullptr, nullptr) <= 0) {
            std::fprintf(stderr, "no tools in %s: nothing to measure\n", folder);
            std::exit(1);
        }
        document.setToolHost(&host);
        FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
        // A row of 1728 pixels at one bit each is 1728 / 8 = 216 bytes, the length copied for each
        // of the 2256 rows. Without a raster the page stays as createBlankPage made it.
        if (auto text = testkit::textRaster(1728, 2256, 56, 26))
            for (int y = 0; y < 2256; ++y)
                std::memcpy(page.row(y), text->row(y), 216);
        if (!withField)
            return;
        // Without the module the document is left with no field; mailing() looks the module up
        // again and reports an error instead of timing a page that lacks the field.
        ToolModule* perso = host.findModule(ORV_TYPE_PERSO);
        if (!perso)
            return;
        Cadre* c = host.createObject(page, *perso, CadreRect{}, PageRect{150, 200, 1500, 320});
        auto* field = static_cast<perso::PersoField*>(c->toolData);
        field->setText("Dear $NAME, your code is $CODE");
        field->setSize(12);
        // Called after both setters, so the tool sees the new text and the new size together.
        perso->UpdateData(c->toolData, c);
    }
    // Drops the pages in the destructor body, while the tool host is still alive.
    ~MailingDocument() { document.clearPages(); }
};

// The server, document and recipient list are set up once, outside the timed loop; an iteration is
// one whole session to the ten recipients.
void mailing(benchmark::State& state, bool withField)
{
    faxsim::Config config = bench::benchServerConfig();
    config.statusIntervalMs = 1;
    faxsim::Server server(config);
    std::string error;
    if (!server.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    MailingDocument doc(withField);
    if (withField && !doc.host.findModule(ORV_TYPE_PERSO)) {
        state.SkipWithError("Tools/perso.so is missing");
        return;
    }
    SilentMessageSink sink;
    Messages messages(sink, "bench");
    messages.setUnattended(true);
    RecipientList list;
    list.reset();
    // The variables are those the field's text names: for i = 3 the entry carries NAME="Name 3"
    // and CODE="4703". Both mailings get the same list, so they differ only by the field on the
    // page.
    for (int i = 0; i < 10; ++i)
        (void)list.append("+3314000000" + std::to_string(i) + " NAME=\"Name " + std::to_string(i) + "\" CODE=\"" +
                          std::to_string(4700 + i) + "\"");
    SendJob job = bench::benchJob(list, 1, true);
    job.burnFlag = job.safranFlag = job.blackFlag = job.goodFlag = true;
    for (auto _ : state) {
        RecordingProgress progress;
        ConnectionSlot slot;
        SessionServices services(messages, progress, slot);
        services.port = server.port();
        DocumentPages pages(doc.document, &doc.host);
        SessionResults results;
        // Any result but 1 ends the run as an error, which also keeps it out of the ratio.
        if (RunSession(services, job, pages, results) != 1) {
            state.SkipWithError(results.lastErrorText.c_str());
            break;
        }
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Aggregates such as the mean or median carry the same run name and would overwrite the
        // measured time, so only iteration runs are kept. With repetitions, the last one stays.
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                g_ms[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A benchmark that was filtered out or failed has no entry, and operator[] then yields 0,
        // so its line is skipped.
        const double cache = g_ms["glyph_cache/12pt_256_glyphs"];
        if (cache > 0)
            std::printf("\nglyph cache 12 pt: %.2f ms (target < 5 ms)\n", cache);
        const double with = g_ms["mailing/10_recipients_with_field"];
        const double without = g_ms["mailing/10_recipients_without_field"];
        // Both times must be present, which also rules out a division by zero. For example, 22 ms
        // with the field and 20 ms without print 1.100.
        if (with > 0 && without > 0)
            std::printf("mailing with a field / without: %.3f (target <= 1.1)\n", with / without);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The names registered here are the keys Finalize looks up; a renamed benchmark, or an option
    // that adds a suffix to its name, would silently drop its summary line.
    benchmark::RegisterBenchmark("glyph_cache/12pt_256_glyphs", glyphCache12pt)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mailing/10_recipients_without_field",
                                 [](benchmark::State& s) { mailing(s, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mailing/10_recipients_with_field", [](benchmark::State& s) { mailing(s, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
