// Page and document coding over the document model.
#include "orvalis/codec/page_codec.h"

namespace orvalis {
namespace {

// Hands the estimate each page's own raster, for callers without a renderer.
class PageRasterSource : public t4::OutputPageSource {
public:
    explicit PageRasterSource(const FaxDocument& document)
        : m_document(document) { }
    bool renderPage(int pageIndex, t4::RasterView& view) override
    {
        const FaxPage* page = m_document.pageAt(pageIndex);
        if (page == nullptr) {
            return false;
        }
        view = rasterView(*page);
        // A false here leaves the page's measure at zero, but estimate still counts the page, so
        // it adds its 8 seconds to the sending time.
        return view.bits != nullptr;
    }

private:
    // Held by reference, so the document must outlive this source.
    const FaxDocument& m_document;
};

} // namespace

t4::RasterView rasterView(const FaxPage& page)
{
    t4::RasterView view;
    view.width = page.header.width;
    view.rows = page.header.rows;
    view.resolution = page.header.resolution;
    view.orientation = page.header.orientation == kLandscape ? t4::Orientation::Landscape
                                                             : t4::Orientation::Portrait;
    if (page.stride <= 0 || view.width <= 0 || view.rows <= 0) {
        return view;
    }
    view.stride = static_cast<size_t>(page.stride);
    // A raster shorter than its header claims, or standing in for rows that
    // could not be read from the page's file, is not handed out.
    const size_t needed = static_cast<size_t>(view.rows) * view.stride;
    const size_t rowBytes = (static_cast<size_t>(view.width) + 7) / 8;
    if (page.raster.size() >= needed && view.stride >= rowBytes && !page.raster.unreadable()) {
        view.bits = page.raster.data();
    }
    return view;
}

int encodeFaxPage(const FaxPage& page, t4::CodedPage& out, t4::EncodeProgress* progress)
{
    return t4::encodePage(rasterView(page), out, progress);
}

t4::SizeEstimate estimateDocument(const FaxDocument& document, int currentIndex, t4::OutputPageSource* rendered)
{
    // Lives until estimate returns, since estimate takes its source by reference.
    PageRasterSource own(document);
    return t4::estimate(document.pageCount(), currentIndex, rendered != nullptr ? *rendered : own);
}

} // namespace orvalis
