// PDF through Poppler's Splash renderer: each page drawn without
// anti-aliasing at the fax resolution, so text and rules come out in pure
// black and white and only pictures carry tones (which the placement
// dithers). A page is first drawn in 1-bit, watched for anything that is not
// pure black or white (a gray or coloured paint, a picture, a shading, a
// transparency); such a page is drawn again in gray and dithered, so both
// kinds come out as the gray drawing alone would give them. Each renderer
// keeps its fonts and glyphs from page to page, and pages are drawn on
// several threads, each with its own reading of the document, and handed on
// in order.
#include "convert_internal.h"

#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvalis::convert::detail {

namespace {

void quietPoppler(ErrorCategory, Goffset, const char*) { }

// The 1-bit renderer, noting whether the page asked for anything its two
// colours cannot show as the gray drawing would.
class BilevelOutput final : public SplashOutputDev {
public:
    BilevelOutput()
        : SplashOutputDev(splashModeMono1, 1, false, white(), true) { }

    bool tones() const { return m_tones; }

    void startPage(int pageNum, GfxState* state, XRef* pageXref) override
    {
        m_tones = false;
        SplashOutputDev::startPage(pageNum, state, pageXref);
    }
    void updateFillColor(GfxState* state) override
    {
        noteColor(state->getFillColorSpace(), state->getFillColor());
        SplashOutputDev::updateFillColor(state);
    }
    void updateStrokeColor(GfxState* state) override
    {
        noteColor(state->getStrokeColorSpace(), state->getStrokeColor());
        SplashOutputDev::updateStrokeColor(state);
    }
    void updateFillOpacity(GfxState* state) override
    {
        m_tones = m_tones || state->getFillOpacity() < 1;
        SplashOutputDev::updateFillOpacity(state);
    }
    void updateStrokeOpacity(GfxState* state) override
    {
        m_tones = m_tones || state->getStrokeOpacity() < 1;
        SplashOutputDev::updateStrokeOpacity(state);
    }
    void updateBlendMode(GfxState* state) override
    {
        m_tones = m_tones || state->getBlendMode() != gfxBlendNormal;
        SplashOutputDev::updateBlendMode(state);
    }
    bool tilingPatternFill(GfxState*, Gfx*, Catalog*, GfxTilingPattern*, const double*, int, int, int, int, double,
                           double) override
    {
        return toned();
    }
    bool functionShadedFill(GfxState*, GfxFunctionShading*) override { return toned(); }
    bool axialShadedFill(GfxState*, GfxAxialShading*, double, double) override { return toned(); }
    bool radialShadedFill(GfxState*, GfxRadialShading*, double, double) override { return toned(); }
    bool gouraudTriangleShadedFill(GfxState*, GfxGouraudTriangleShading*) override { return toned(); }
    void drawImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, const int*, bool) override
    {
        m_tones = true;
    }
    void drawMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int, bool,
                         bool) override
    {
        m_tones = true;
    }
    void drawSoftMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int,
                             GfxImageColorMap*, bool) override
    {
        m_tones = true;
    }
    void setSoftMaskFromImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                                  bool inlineImg, double* baseMatrix) override
    {
        m_tones = true;
        SplashOutputDev::setSoftMaskFromImageMask(state, ref, str, width, height, invert, inlineImg, baseMatrix);
    }
    void beginTransparencyGroup(GfxState* state, const double* bbox, GfxColorSpace* blendingColorSpace, bool isolated,
                                bool knockout, bool forSoftMask) override
    {
        m_tones = true;
        SplashOutputDev::beginTransparencyGroup(state, bbox, blendingColorSpace, isolated, knockout, forSoftMask);
    }
    void setSoftMask(GfxState* state, const double* bbox, bool alpha, Function* transferFunc,
                     GfxColor* backdropColor) override
    {
        m_tones = true;
        SplashOutputDev::setSoftMask(state, bbox, alpha, transferFunc, backdropColor);
    }

private:
    static SplashColorPtr white()
    {
        static SplashColor paper = {255, 255, 255, 255};
        return paper;
    }
    // Shaded fills and patterns are not drawn here: the page goes to the gray
    // drawing anyway (true tells the caller the fill was handled).
    bool toned()
    {
        m_tones = true;
        return true;
    }
    void noteColor(GfxColorSpace* space, const GfxColor* color)
    {
        if (m_tones || !space || !color)
            return;
        GfxGray gray = 0;
        space->getGray(color, &gray);
        const int v = colToByte(gray);
        m_tones = v != 0 && v != 255;
    }

    bool m_tones = false;
};

// One reading of the document and a renderer for it: used by one thread.
class PdfReader {
public:
    PdfReader(const uint8_t* data, std::size_t size, Resolution resolution)
        : m_resolution(resolution),
          m_doc(std::make_unique<PDFDoc>(new MemStream(reinterpret_cast<const char*>(data), 0,
                                                       static_cast<Goffset>(size), Object(objNull))))
    {
    }

    PDFDoc& doc() { return *m_doc; }

    // Draws page index (0-based) into out. abort is polled while drawing.
    Failure render(int index, std::unique_ptr<FaxPage>& out, const std::atomic<bool>& abort)
    {
        const int number = index + 1;
        const std::string which = "page " + std::to_string(number);
        Page* page = m_doc->getPage(number);
        if (!page)
            return {ConvertStatus::Damaged, "the PDF is damaged: " + which + " cannot be read"};
        double wPt = page->getCropWidth();
        double hPt = page->getCropHeight();
        const int rotate = ((page->getRotate() % 360) + 360) % 360;
        if (rotate == 90 || rotate == 270)
            std::swap(wPt, hPt);
        if (!(wPt > 1 && hPt > 1 && wPt < 14400 && hPt < 14400))
            return {ConvertStatus::Damaged, "the PDF is damaged: " + which + " has no valid size"};
        const bool landscape = wPt > hPt;
        const Target target = targetFor(landscape, m_resolution);
        const double s = sheetScale(wPt, hPt, landscape);
        auto aborted = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
        const double dpiX = target.dpiX * s;
        const double dpiY = target.dpiY * s;
        if (!m_bilevel) {
            m_bilevel = std::make_unique<BilevelOutput>();
            setUp(*m_bilevel);
        }
        // A page with tones stops the 1-bit drawing at the next check.
        struct Watch {
            const std::atomic<bool>* abort;
            const BilevelOutput* output;
        } watch{&abort, m_bilevel.get()};
        auto stopBilevel = [](void* data) {
            const auto* w = static_cast<const Watch*>(data);
            return w->abort->load() || w->output->tones();
        };
        m_doc->displayPage(m_bilevel.get(), number, dpiX, dpiY, 0, false, true, false, stopBilevel, &watch);
        if (abort.load())
            return {ConvertStatus::Cancelled, "the conversion was cancelled"};
        SplashOutputDev* output = m_bilevel.get();
        if (m_bilevel->tones()) {
            if (!m_gray) {
                // No paper colour: the renderer keeps what it drew as coverage
                // (alpha) over an empty page, and the placement lays it on white.
                m_gray = std::make_unique<SplashOutputDev>(splashModeMono8, 1, false, nullptr, true);
                setUp(*m_gray);
            }
            m_doc->displayPage(m_gray.get(), number, dpiX, dpiY, 0, false, true, false, aborted,
                               const_cast<std::atomic<bool>*>(&abort));
            if (abort.load())
                return {ConvertStatus::Cancelled, "the conversion was cancelled"};
            output = m_gray.get();
        }
        const SplashBitmap* bitmap = output->getBitmap();
        if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0 || !bitmap->getDataPtr())
            return {ConvertStatus::Damaged, "the PDF is damaged: " + which + " cannot be drawn"};
        try {
            out = createPage(target.width, target.rows, target.width / 8);
        } catch (const std::bad_alloc&) {
            out.reset();
        }
        if (!out)
            return {ConvertStatus::Failed, "not enough memory for " + which};
        out->header.orientation = target.orientation;
        out->header.orientationCopy = 0;
        out->header.resolution = target.resolution;
        const int width = bitmap->getWidth();
        const auto rowSize = static_cast<std::size_t>(bitmap->getRowSize());
        const uint8_t* color = bitmap->getDataPtr();
        const uint8_t* alpha = bitmap->getAlphaPtr();
        RowPlacer placer(*out, target, width, bitmap->getHeight());
        for (int y = 0; y < bitmap->getHeight(); ++y) {
            const auto row = static_cast<std::size_t>(y);
            if (output == m_bilevel.get())
                placer.bilevelRow(color + row * rowSize);
            else
                placer.row(color + row * rowSize, alpha ? alpha + row * static_cast<std::size_t>(width) : nullptr);
        }
        return {ConvertStatus::Ok, {}};
    }

private:
    void setUp(SplashOutputDev& output)
    {
        output.setFontAntialias(false);
        output.setVectorAntialias(false);
        output.setFreeTypeHinting(true, false);
        output.startDoc(m_doc.get());
    }

    Resolution m_resolution;
    std::unique_ptr<PDFDoc> m_doc;
    std::unique_ptr<BilevelOutput> m_bilevel;
    std::unique_ptr<SplashOutputDev> m_gray;
};

struct Slot {
    bool done = false;
    Failure failure{ConvertStatus::Ok, {}};
    std::unique_ptr<FaxPage> page;
};

int threadsFor(const ConvertOptions& options, int pages)
{
    int n = options.threads;
    if (n <= 0)
        n = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    return std::clamp(n, 1, pages);
}

} // namespace

Failure convertPdf(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages)
{
    static GlobalParamsIniter poppler(quietPoppler);
    if (size > static_cast<std::size_t>(INT_MAX))
        return {ConvertStatus::Failed, "the PDF is too large"};
    std::vector<std::unique_ptr<PdfReader>> readers;
    readers.push_back(std::make_unique<PdfReader>(data, size, options.resolution));
    PDFDoc& first = readers.front()->doc();
    if (!first.isOk()) {
        if (first.getErrorCode() == errEncrypted)
            return {ConvertStatus::Encrypted, "the PDF is encrypted (protected by a password)"};
        return {ConvertStatus::Damaged, "the PDF is damaged and cannot be read"};
    }
    const int count = first.getNumPages();
    if (count <= 0)
        return {ConvertStatus::Damaged, "the PDF is damaged: it has no pages"};
    if (count > kMaxPages)
        return {ConvertStatus::Failed, "the PDF has more than " + std::to_string(kMaxPages) + " pages"};

    std::atomic<bool> stop{false};
    auto oneByOne = [&] {
        for (int i = static_cast<int>(pages.size()); i < count; ++i) {
            std::unique_ptr<FaxPage> page;
            Failure f = readers.front()->render(i, page, stop);
            if (f.status != ConvertStatus::Ok)
                return f;
            pages.push_back(std::move(page));
            if (!reportProgress(options, i + 1, count))
                return Failure{ConvertStatus::Cancelled, "the conversion was cancelled"};
        }
        return Failure{ConvertStatus::Ok, {}};
    };
    const int threads = threadsFor(options, count);
    if (threads == 1)
        return oneByOne();

    for (int t = 1; t < threads; ++t) {
        readers.push_back(std::make_unique<PdfReader>(data, size, options.resolution));
        if (!readers.back()->doc().isOk() || readers.back()->doc().getNumPages() != count)
            return {ConvertStatus::Damaged, "the PDF is damaged and cannot be read"};
    }
    std::vector<Slot> slots(static_cast<std::size_t>(count));
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<int> next{0};
    auto work = [&](PdfReader& reader) {
        for (int i = next++; i < count && !stop.load(); i = next++) {
            Slot slot;
            try {
                slot.failure = reader.render(i, slot.page, stop);
            } catch (const std::bad_alloc&) {
                slot.failure = {ConvertStatus::Failed, "not enough memory for page " + std::to_string(i + 1)};
            }
            slot.done = true;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                slots[static_cast<std::size_t>(i)] = std::move(slot);
            }
            ready.notify_all();
        }
    };
    std::vector<std::thread> workers;
    auto finish = [&](Failure f) {
        stop = true;
        for (std::thread& w : workers)
            w.join();
        return f;
    };
    try {
        for (auto& reader : readers)
            workers.emplace_back(work, std::ref(*reader));
    } catch (const std::system_error&) {
        // Fewer threads than asked for share the pages; with none, one by one here.
        if (workers.empty())
            return oneByOne();
    }
    for (int i = 0; i < count; ++i) {
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return slots[static_cast<std::size_t>(i)].done; });
            slot = std::move(slots[static_cast<std::size_t>(i)]);
        }
        if (slot.failure.status != ConvertStatus::Ok)
            return finish(std::move(slot.failure));
        pages.push_back(std::move(slot.page));
        if (!reportProgress(options, i + 1, count))
            return finish({ConvertStatus::Cancelled, "the conversion was cancelled"});
    }
    return finish({ConvertStatus::Ok, {}});
}

} // namespace orvalis::convert::detail
