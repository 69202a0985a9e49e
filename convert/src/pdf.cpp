// PDF through Poppler: each page rendered in gray without anti-aliasing at
// the fax resolution, so text and rules come out in pure black and white and
// only pictures carry tones (which the placement dithers).
#include "convert_internal.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace orvalis::convert::detail {

namespace {

// Drops Poppler's messages, so that a damaged file speaks through the returned Failure instead of
// standard error.
void quietPoppler(const std::string&, void*) { }

} // namespace

// Appends one fax page for each PDF page, in order. Pages appended before a failure or a cancel
// stay in `pages`; the caller must look at the status before using them.
Failure convertPdf(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages)
{
    // Poppler's error function is global to the process, so it is set once even when several
    // threads convert.
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(quietPoppler, nullptr); });
    // Poppler takes the length as an int; a larger size would wrap in the cast below.
    if (size > static_cast<std::size_t>(INT_MAX))
        return {ConvertStatus::Failed, "the PDF is too large"};
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!doc)
        return {ConvertStatus::Damaged, "the PDF is damaged and cannot be read"};
    if (doc->is_locked())
        return {ConvertStatus::Encrypted, "the PDF is encrypted (protected by a password)"};
    const int count = doc->pages();
    if (count <= 0)
        return {ConvertStatus::Damaged, "the PDF is damaged: it has no pages"};
    if (count > kMaxPages)
        return {ConvertStatus::Failed, "the PDF has more than " + std::to_string(kMaxPages) + " pages"};

    poppler::page_renderer renderer;
    // With both kinds of smoothing off, edges come out as 0 or 255, which pageFromGray takes as
    // they stand. The gray8 format gives the one byte per pixel that the row copy below relies on.
    renderer.set_render_hint(poppler::page_renderer::antialiasing, false);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, false);
    renderer.set_render_hint(poppler::page_renderer::text_hinting, true);
    renderer.set_image_format(poppler::image::format_gray8);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page)
            return {ConvertStatus::Damaged, "the PDF is damaged: page " + std::to_string(i + 1) + " cannot be read"};
        const poppler::rectf box = page->page_rect(poppler::crop_box);
        double wPt = box.width();
        double hPt = box.height();
        const auto o = page->orientation();
        // The crop box is given before the page's rotation, but the renderer applies it. A 595 x
        // 842 pt box shown as landscape is therefore measured as 842 x 595.
        if (o == poppler::page::landscape || o == poppler::page::seascape)
            std::swap(wPt, hPt);
        // Written as a negated "all in range" so that a NaN size is refused too.
        if (!(wPt > 1 && hPt > 1 && wPt < 14400 && hPt < 14400))
            return {ConvertStatus::Damaged, "the PDF is damaged: page " + std::to_string(i + 1) + " has no valid size"};
        const bool landscape = wPt > hPt;
        const Target target = targetFor(landscape, options.resolution);
        const double s = sheetScale(wPt, hPt, landscape);
        // Scaling goes into the resolution, so an oversized page is drawn once at its final size.
        // An A3 portrait page (842 x 1191 pt) has s of about 0.71 and is drawn at about 144 dots
        // per inch across.
        const poppler::image img = renderer.render_page(page.get(), target.dpiX * s, target.dpiY * s);
        if (!img.is_valid() || img.width() <= 0 || img.height() <= 0)
            return {ConvertStatus::Damaged, "the PDF is damaged: page " + std::to_string(i + 1) + " cannot be drawn"};
        GrayImage gray;
        gray.width = img.width();
        gray.height = img.height();
        gray.pixels.resize(static_cast<std::size_t>(gray.width) * static_cast<std::size_t>(gray.height));
        // Poppler's rows may carry padding (bytes_per_row), while GrayImage rows are packed, so
        // they are copied one at a time.
        for (int y = 0; y < gray.height; ++y)
            std::memcpy(gray.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(gray.width),
                        img.const_data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.bytes_per_row()),
                        static_cast<std::size_t>(gray.width));
        auto fax = pageFromGray(gray, target);
        if (!fax)
            return {ConvertStatus::Failed, "not enough memory for page " + std::to_string(i + 1)};
        pages.push_back(std::move(fax));
        if (!reportProgress(options, i + 1, count))
            return {ConvertStatus::Cancelled, "the conversion was cancelled"};
    }
    return {ConvertStatus::Ok, {}};
}

} // namespace orvalis::convert::detail
