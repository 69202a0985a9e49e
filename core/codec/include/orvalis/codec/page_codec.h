// Page and document level coding over the document model: a FaxPage coded as
// it goes on the wire, and the size and sending-time estimate of a document.
// The raster-level functions these build on are in t4_codec.h.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/codec/t4_codec.h"

namespace orvalis {

// A view of the page's own raster with the shape of its header (width, rows,
// resolution, orientation) and its memory stride. A page whose raster is
// shorter than rows x stride, or whose stride is shorter than a row, gives a
// view with null bits, which the coder refuses.
t4::RasterView rasterView(const FaxPage& page);

// Codes the page's raster as it goes on the wire (see t4::encodePage): 1 on
// success, 0 when memory runs out, -1 for a page that cannot be coded. The
// session codes the page rendered for output instead, through the raster view.
[[nodiscard]] int encodeFaxPage(const FaxPage& page, t4::CodedPage& out, t4::EncodeProgress* progress = nullptr);

// The estimate of the document properties dialog over every page of the
// document; currentIndex is the page shown. `rendered` gives the pages
// rendered for output (objects drawn in); when null, the page rasters are
// measured as they are.
t4::SizeEstimate estimateDocument(const FaxDocument& document, int currentIndex,
                                  t4::OutputPageSource* rendered = nullptr);

} // namespace orvalis
