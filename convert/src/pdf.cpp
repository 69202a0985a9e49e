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
#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <goo/gmem.h>
#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashClip.h>
#include <splash/SplashFont.h>
#include <splash/SplashGlyphBitmap.h>
#include <splash/SplashMath.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvalis::convert::detail {

namespace {

void quietPoppler(ErrorCategory, Goffset, const char*) { }

// Poppler's state for the whole process, set up once before any page is
// drawn: its parameters, and the colour profiles (sRGB, XYZ) and colour
// management error handler that the first page state makes. A page state
// makes them when it finds them missing, with nothing to stop two threads
// doing so at once: the two then free one profile twice. Making one state
// here, on one thread, leaves the drawing threads nothing to make.
class PopplerSetUp {
public:
    PopplerSetUp()
        : m_params(quietPoppler)
    {
        const PDFRectangle box(0, 0, 1, 1);
        const GfxState first(72, 72, &box, 0, false);
    }

private:
    GlobalParamsIniter m_params;
};

void setUpPoppler()
{
    static const PopplerSetUp once;
}

// libpoppler exports no type information for SplashFont, which the
// undefined-behaviour sanitizer's check of dynamic types would need: the
// one call through it goes unchecked.
#if defined(__clang__)
__attribute__((no_sanitize("vptr")))
#endif
bool
glyphOf(SplashFont& font, int code, int xFrac, int yFrac, SplashGlyphBitmap& glyph, int x0, int y0,
        SplashClip* clip, SplashClipResult& clipRes)
{
    return font.getGlyph(code, xFrac, yFrac, &glyph, x0, y0, clip, &clipRes);
}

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
        m_fontPending = true;
        SplashOutputDev::startPage(pageNum, state, pageXref);
    }
    // The renderer loads the font at the next character after these.
    void updateFont(GfxState* state) override
    {
        m_fontPending = true;
        SplashOutputDev::updateFont(state);
    }
    void updateAll(GfxState* state) override
    {
        m_fontPending = true;
        SplashOutputDev::updateAll(state);
    }
    void restoreState(GfxState* state) override
    {
        m_fontPending = true;
        SplashOutputDev::restoreState(state);
    }
    bool beginType3Char(GfxState* state, double x, double y, double dx, double dy, CharCode code, const Unicode* u,
                        int uLen) override
    {
        m_fontPending = true;
        return SplashOutputDev::beginType3Char(state, x, y, dx, dy, code, u, uLen);
    }
    void endType3Char(GfxState* state) override
    {
        m_fontPending = true;
        SplashOutputDev::endType3Char(state);
    }

    // A filled character in black or white inside the clip is set here a
    // byte of its glyph at a time; anything else is the renderer's (which
    // sets the same dots, one by one).
    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY,
                  CharCode code, int nBytes, const Unicode* u, int uLen) override
    {
        SplashFont* current = getCurrentFont();
        Splash* drawing = getSplash();
        if (m_fontPending || m_tones || !current || !drawing || state->getRender() != 0 ||
            state->getFillColorSpace()->isNonMarking() || drawing->getSoftMask() || !m_fillSolid) {
            SplashOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
            // Invisible text (mode 3) is dropped before the font is loaded.
            if (state->getRender() != 3)
                m_fontPending = false;
            return;
        }
        SplashBitmap* page = drawing->getBitmap();
        const SplashCoord* m = drawing->getMatrix();
        const auto px = static_cast<SplashCoord>(x - originX);
        const auto py = static_cast<SplashCoord>(y - originY);
        const SplashCoord xt = px * m[0] + py * m[2] + m[4];
        const SplashCoord yt = px * m[1] + py * m[3] + m[5];
        // An origin far off the page (or not a number) is no position in
        // dots: the renderer's own drawing deals with it.
        constexpr SplashCoord kFar = 1 << 28;
        if (!(std::fabs(xt) < kFar && std::fabs(yt) < kFar)) {
            SplashOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
            return;
        }
        const int x0 = splashFloor(xt);
        const int xFrac = splashFloor((xt - x0) * splashFontFraction);
        const int y0 = splashFloor(yt);
        const int yFrac = splashFloor((yt - y0) * splashFontFraction);
        SplashGlyphBitmap glyph{};
        SplashClipResult clipRes = splashClipAllOutside;
        if (!page || !glyphOf(*current, static_cast<int>(code), xFrac, yFrac, glyph, x0, y0, drawing->getClip(), clipRes))
            return;
        if (clipRes == splashClipPartial || glyph.aa) {
            if (glyph.freeData)
                gfree(glyph.data);
            SplashOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
            return;
        }
        if (clipRes == splashClipAllInside)
            setGlyph(*page, glyph, x0 - glyph.x, y0 - glyph.y);
        if (glyph.freeData)
            gfree(glyph.data);
    }

    void updateFillColor(GfxState* state) override
    {
        noteColor(state->getFillColorSpace(), state->getFillColor());
        GfxGray gray = 0;
        state->getFillColorSpace()->getGray(state->getFillColor(), &gray);
        const int v = colToByte(gray);
        m_fillSolid = v == 0 || v == 255;
        m_fillWhite = v == 255;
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

    // Sets (white) or clears (black) the dots of a 1-bit glyph whose top-left
    // dot falls on (left, top), within the bitmap.
    void setGlyph(SplashBitmap& page, const SplashGlyphBitmap& glyph, int left, int top) const
    {
        const int glyphBytes = (glyph.w + 7) / 8;
        const int width = page.getWidth();
        const int rows = page.getHeight();
        const auto rowSize = static_cast<std::size_t>(page.getRowSize());
        uint8_t* data = page.getDataPtr();
        for (int gy = 0; gy < glyph.h; ++gy) {
            const int y = top + gy;
            if (y < 0 || y >= rows)
                continue;
            uint8_t* row = data + static_cast<std::size_t>(y) * rowSize;
            const uint8_t* bits = glyph.data + static_cast<std::size_t>(gy) * static_cast<std::size_t>(glyphBytes);
            for (int gx = 0; gx < glyph.w; gx += 8) {
                unsigned b = bits[gx / 8];
                if (glyph.w - gx < 8)
                    b &= 0xFFu << (8 - (glyph.w - gx));
                if (!b)
                    continue;
                const int x0 = left + gx;
                if (x0 >= 0 && x0 + 8 <= width) {
                    // The eight dots span one or two bytes of the row.
                    const int shift = x0 & 7;
                    uint8_t* at = row + (x0 >> 3);
                    const auto hi = static_cast<uint8_t>(b >> shift);
                    const auto lo = static_cast<uint8_t>(shift ? b << (8 - shift) : 0u);
                    if (m_fillWhite) {
                        at[0] = static_cast<uint8_t>(at[0] | hi);
                        if (lo)
                            at[1] = static_cast<uint8_t>(at[1] | lo);
                    } else {
                        at[0] = static_cast<uint8_t>(at[0] & ~hi);
                        if (lo)
                            at[1] = static_cast<uint8_t>(at[1] & ~lo);
                    }
                    continue;
                }
                for (int k = 0; k < 8; ++k) {
                    if (!(b & (0x80u >> k)))
                        continue;
                    const int x = left + gx + k;
                    if (x < 0 || x >= width)
                        continue;
                    const auto bit = static_cast<uint8_t>(0x80u >> (x & 7));
                    row[x >> 3] = static_cast<uint8_t>(m_fillWhite ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
                }
            }
        }
    }

    bool m_tones = false;
    bool m_fontPending = true;
    bool m_fillSolid = true;
    bool m_fillWhite = false;
};

// A drawing request: the page at dots per inch, the whole page (crop box)
// or a window of the media box (slice).
struct Drawing {
    double dpiX = 0;
    double dpiY = 0;
    bool printing = false;
    bool slice = false;
    int sliceX = 0;
    int sliceY = 0;
    int sliceW = 0;
    int sliceH = 0;
};

// One reading of the document and its renderers: used by one thread.
class PdfReader {
public:
    PdfReader(const uint8_t* data, std::size_t size)
        : m_doc(std::make_unique<PDFDoc>(new MemStream(reinterpret_cast<const char*>(data), 0,
                                                       static_cast<Goffset>(size), Object(objNull))))
    {
    }

    PDFDoc& doc() { return *m_doc; }

    // Draws page number (1-based): first in 1-bit, again in gray when the
    // page has tones. The bitmap (null when nothing was drawn) and whether
    // it is the gray one; abort is polled while drawing.
    std::pair<const SplashBitmap*, bool> draw(int number, const Drawing& d, const std::atomic<bool>& abort)
    {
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
        show(*m_bilevel, number, d, stopBilevel, &watch);
        if (abort.load())
            return {nullptr, false};
        if (!m_bilevel->tones())
            return {m_bilevel->getBitmap(), false};
        if (!m_gray) {
            // No paper colour: the renderer keeps what it drew as coverage
            // (alpha) over an empty page, and the placement lays it on white.
            m_gray = std::make_unique<SplashOutputDev>(splashModeMono8, 1, false, nullptr, true);
            setUp(*m_gray);
        }
        auto aborted = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
        show(*m_gray, number, d, aborted, const_cast<std::atomic<bool>*>(&abort));
        if (abort.load())
            return {nullptr, true};
        return {m_gray->getBitmap(), true};
    }

private:
    void setUp(SplashOutputDev& output)
    {
        output.setFontAntialias(false);
        output.setVectorAntialias(false);
        output.setFreeTypeHinting(true, false);
        output.startDoc(m_doc.get());
    }

    void show(SplashOutputDev& output, int number, const Drawing& d, bool (*check)(void*), void* data)
    {
        if (d.slice)
            m_doc->displayPageSlice(&output, number, d.dpiX, d.dpiY, 0, true, false, d.printing, d.sliceX, d.sliceY,
                                    d.sliceW, d.sliceH, check, data);
        else
            m_doc->displayPage(&output, number, d.dpiX, d.dpiY, 0, false, true, d.printing, check, data);
    }

    std::unique_ptr<PDFDoc> m_doc;
    std::unique_ptr<BilevelOutput> m_bilevel;
    std::unique_ptr<SplashOutputDev> m_gray;
};

// Lays a drawn bitmap on page with placer, row by row.
void placeBitmap(const SplashBitmap& bitmap, bool gray, RowPlacer& placer)
{
    const int width = bitmap.getWidth();
    const auto rowSize = static_cast<std::size_t>(bitmap.getRowSize());
    const uint8_t* color = bitmap.getDataPtr();
    const uint8_t* alpha = bitmap.getAlphaPtr();
    for (int y = 0; y < bitmap.getHeight(); ++y) {
        const auto row = static_cast<std::size_t>(y);
        if (!gray)
            placer.bilevelRow(color + row * rowSize);
        else
            placer.row(color + row * rowSize, alpha ? alpha + row * static_cast<std::size_t>(width) : nullptr);
    }
}

std::unique_ptr<FaxPage> blankPage(const Target& target)
{
    std::unique_ptr<FaxPage> page;
    try {
        page = createPage(target.width, target.rows, target.width / 8);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (page) {
        page->header.orientation = target.orientation;
        page->header.orientationCopy = 0;
        page->header.resolution = target.resolution;
    }
    return page;
}

std::string pageName(int number)
{
    return "page " + std::to_string(number);
}

// A fax page of the document: the crop box at true size on the A4 sheet.
Failure faxPage(PdfReader& reader, Resolution resolution, int index, std::unique_ptr<FaxPage>& out,
                const std::atomic<bool>& abort)
{
    const int number = index + 1;
    Page* page = reader.doc().getPage(number);
    if (!page)
        return {ConvertStatus::Damaged, "the PDF is damaged: " + pageName(number) + " cannot be read"};
    double wPt = page->getCropWidth();
    double hPt = page->getCropHeight();
    const int rotate = ((page->getRotate() % 360) + 360) % 360;
    if (rotate == 90 || rotate == 270)
        std::swap(wPt, hPt);
    if (!(wPt > 1 && hPt > 1 && wPt < 14400 && hPt < 14400))
        return {ConvertStatus::Damaged, "the PDF is damaged: " + pageName(number) + " has no valid size"};
    const bool landscape = wPt > hPt;
    const Target target = targetFor(landscape, resolution);
    const double s = sheetScale(wPt, hPt, landscape);
    Drawing d;
    d.dpiX = target.dpiX * s;
    d.dpiY = target.dpiY * s;
    const auto [bitmap, gray] = reader.draw(number, d, abort);
    if (abort.load())
        return {ConvertStatus::Cancelled, "the conversion was cancelled"};
    if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0 || !bitmap->getDataPtr())
        return {ConvertStatus::Damaged, "the PDF is damaged: " + pageName(number) + " cannot be drawn"};
    out = blankPage(target);
    if (!out)
        return {ConvertStatus::Failed, "not enough memory for " + pageName(number)};
    RowPlacer placer(*out, target, bitmap->getWidth(), bitmap->getHeight());
    placeBitmap(*bitmap, gray, placer);
    return {ConvertStatus::Ok, {}};
}

int threadsFor(int wanted, int pages)
{
    int n = wanted;
    if (n <= 0)
        n = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    return std::clamp(n, 1, pages);
}

// The opened document's readers (the first already open) and its pages.
struct Opened {
    Failure failure{ConvertStatus::Ok, {}};
    int pages = 0;
};

Opened openPdf(const uint8_t* data, std::size_t size, std::vector<std::unique_ptr<PdfReader>>& readers)
{
    setUpPoppler();
    if (size > static_cast<std::size_t>(INT_MAX))
        return {{ConvertStatus::Failed, "the PDF is too large"}, 0};
    readers.push_back(std::make_unique<PdfReader>(data, size));
    PDFDoc& first = readers.front()->doc();
    if (!first.isOk()) {
        if (first.getErrorCode() == errEncrypted)
            return {{ConvertStatus::Encrypted, "the PDF is encrypted (protected by a password)"}, 0};
        return {{ConvertStatus::Damaged, "the PDF is damaged and cannot be read"}, 0};
    }
    const int count = first.getNumPages();
    if (count <= 0)
        return {{ConvertStatus::Damaged, "the PDF is damaged: it has no pages"}, 0};
    if (count > kMaxPages)
        return {{ConvertStatus::Failed, "the PDF has more than " + std::to_string(kMaxPages) + " pages"}, 0};
    return {{ConvertStatus::Ok, {}}, count};
}

// Draws count pages with draw(reader, index, result, abort) on up to
// threads threads (a reader each) and hands each result to take(index,
// result) on the calling thread, in page order, at most a few pages ahead
// of it. The first failure, of draw or take, ends it.
template <typename Result, typename Draw, typename Take>
Failure drawInOrder(const uint8_t* data, std::size_t size, std::vector<std::unique_ptr<PdfReader>>& readers,
                    int count, int threads, Draw draw, Take take)
{
    std::atomic<bool> stop{false};
    auto oneByOne = [&](int from) {
        for (int i = from; i < count; ++i) {
            Result result{};
            Failure f = draw(*readers.front(), i, result, stop);
            if (f.status == ConvertStatus::Ok)
                f = take(i, result);
            if (f.status != ConvertStatus::Ok)
                return f;
        }
        return Failure{ConvertStatus::Ok, {}};
    };
    if (threads <= 1)
        return oneByOne(0);
    for (int t = 1; t < threads; ++t) {
        readers.push_back(std::make_unique<PdfReader>(data, size));
        if (!readers.back()->doc().isOk() || readers.back()->doc().getNumPages() != count)
            return {ConvertStatus::Damaged, "the PDF is damaged and cannot be read"};
    }
    struct Slot {
        bool done = false;
        Failure failure{ConvertStatus::Ok, {}};
        Result result{};
    };
    std::vector<Slot> slots(static_cast<std::size_t>(count));
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable taken;
    int delivered = 0; // pages handed to take (under mutex)
    const int ahead = 2 * threads;
    int next = 0; // the next page to draw (under mutex)
    auto work = [&](PdfReader& reader) {
        for (;;) {
            int i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                taken.wait(lock, [&] { return stop.load() || next < delivered + ahead; });
                if (stop.load() || next >= count)
                    return;
                i = next++;
            }
            Slot slot;
            try {
                slot.failure = draw(reader, i, slot.result, stop);
            } catch (const std::bad_alloc&) {
                slot.failure = {ConvertStatus::Failed, "not enough memory for " + pageName(i + 1)};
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
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        taken.notify_all();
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
            return oneByOne(0);
    }
    for (int i = 0; i < count; ++i) {
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return slots[static_cast<std::size_t>(i)].done; });
            slot = std::move(slots[static_cast<std::size_t>(i)]);
            delivered = i + 1;
        }
        taken.notify_all();
        if (slot.failure.status == ConvertStatus::Ok)
            slot.failure = take(i, slot.result);
        if (slot.failure.status != ConvertStatus::Ok)
            return finish(std::move(slot.failure));
    }
    return finish({ConvertStatus::Ok, {}});
}

} // namespace

Failure convertPdf(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages)
{
    std::vector<std::unique_ptr<PdfReader>> readers;
    const Opened opened = openPdf(data, size, readers);
    if (opened.failure.status != ConvertStatus::Ok)
        return opened.failure;
    const int count = opened.pages;
    using PagePtr = std::unique_ptr<FaxPage>;
    return drawInOrder<PagePtr>(
        data, size, readers, count, threadsFor(options.threads, count),
        [&options](PdfReader& reader, int i, PagePtr& page, const std::atomic<bool>& abort) {
            return faxPage(reader, options.resolution, i, page, abort);
        },
        [&](int i, PagePtr& page) {
            pages.push_back(std::move(page));
            if (!reportProgress(options, i + 1, count))
                return Failure{ConvertStatus::Cancelled, "the conversion was cancelled"};
            return Failure{ConvertStatus::Ok, {}};
        });
}

} // namespace orvalis::convert::detail

namespace orvalis::convert {

PrintResult printPdf(const uint8_t* data, std::size_t size, const PrintArea& area, int threads,
                     const std::function<bool(const PrintedPage&)>& onPage)
{
    using namespace detail;
    PrintResult result;
    if (!(area.xdpi >= 50 && area.xdpi <= 1200 && area.ydpi >= 50 && area.ydpi <= 1200) || area.width <= 0 ||
        area.rows <= 0 || area.width > kMaxPageWidth || area.rows > kMaxPageRows) {
        result.status = ConvertStatus::Failed;
        result.message = "the printable area is not a page";
        return result;
    }
    std::vector<std::unique_ptr<PdfReader>> readers;
    Failure f{ConvertStatus::Ok, {}};
    try {
        const Opened opened = openPdf(data, size, readers);
        f = opened.failure;
        const int count = opened.pages;
        if (f.status == ConvertStatus::Ok) {
            // The window is drawn a whole number of bytes wide.
            Target target;
            target.width = (area.width + 7) / 8 * 8;
            target.rows = area.rows;
            auto draw = [&](PdfReader& reader, int i, PrintedPage& out, const std::atomic<bool>& abort) -> Failure {
                const int number = i + 1;
                Page* page = reader.doc().getPage(number);
                if (!page)
                    return {ConvertStatus::Damaged, "the PDF is damaged: " + pageName(number) + " cannot be read"};
                const int rotate = ((page->getRotate() % 360) + 360) % 360;
                const double sheetHeight = rotate == 90 || rotate == 270 ? page->getMediaWidth() : page->getMediaHeight();
                Drawing d;
                d.dpiX = area.xdpi;
                d.dpiY = area.ydpi;
                d.printing = true;
                d.slice = true;
                d.sliceX = static_cast<int>(std::lround(area.left * area.xdpi / 72));
                d.sliceY = static_cast<int>(std::lround((sheetHeight - area.top) * area.ydpi / 72));
                d.sliceW = target.width;
                d.sliceH = area.rows;
                const auto [bitmap, gray] = reader.draw(number, d, abort);
                if (abort.load())
                    return {ConvertStatus::Cancelled, "the conversion was cancelled"};
                std::unique_ptr<FaxPage> sheet = blankPage(target);
                if (!sheet)
                    return {ConvertStatus::Failed, "not enough memory for " + pageName(number)};
                if (!bitmap || bitmap->getWidth() != target.width || bitmap->getHeight() != target.rows ||
                    !bitmap->getDataPtr())
                    return {ConvertStatus::Damaged, "the PDF is damaged: " + pageName(number) + " cannot be drawn"};
                RowPlacer placer(*sheet, target, target.width, target.rows);
                placeBitmap(*bitmap, gray, placer);
                out.number = number;
                out.width = area.width;
                out.rows = area.rows;
                out.stride = target.width / 8;
                // The printer's bits: 1 = black.
                out.bits = std::move(sheet->raster);
                for (uint8_t& b : out.bits)
                    b = static_cast<uint8_t>(~b);
                return {ConvertStatus::Ok, {}};
            };
            f = drawInOrder<PrintedPage>(data, size, readers, count, threadsFor(threads, count), draw,
                                         [&](int, PrintedPage& page) {
                                             if (!onPage(page))
                                                 return Failure{ConvertStatus::Cancelled, "the printing was stopped"};
                                             ++result.pages;
                                             return Failure{ConvertStatus::Ok, {}};
                                         });
        }
    } catch (const std::bad_alloc&) {
        f = {ConvertStatus::Failed, "not enough memory"};
    }
    result.status = f.status;
    result.message = f.cause;
    return result;
}

} // namespace orvalis::convert
