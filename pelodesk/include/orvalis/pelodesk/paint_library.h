// The display scaling library "DLLS/PLRPaint.so", bound by export name at
// start-up. It is never unloaded; its context lives until the program ends.
#pragma once

#include "orvalis/plrpaint/plrpaint.h"

#include <string>

namespace orvalis {
class Messages;
}

namespace orvalis::pelodesk {

class PaintLibrary {
public:
    PaintLibrary() = default;
    PaintLibrary(const PaintLibrary&) = delete;
    PaintLibrary& operator=(const PaintLibrary&) = delete;
    // Releases the context with Destroy (the library stays loaded).
    ~PaintLibrary();

    // Loads the library below programFolder, binds the eight exports in
    // order and calls Init. On the first failure shows its message (no
    // owner, OK) and returns 0; 1 when ready.
    [[nodiscard]] int load(const std::string& programFolder, Messages& messages);
    bool loaded() const { return m_context != nullptr; }

    PLRPaintHandle context() const { return m_context; }
    PLRInitStretchAllignFn InitStretchAllign = nullptr;
    PLRRectConvertFn rectScreenToFax = nullptr;
    PLRRectConvertFn rectFaxToScreen = nullptr;
    PLRStretchBW2GrayFn StretchBW2Gray = nullptr;
    PLRIntConvertFn intFaxToScreen = nullptr;
    PLRIntConvertFn intScreenToFax = nullptr;
    PLRInitFn Init = nullptr;
    PLRDestroyFn Destroy = nullptr;

private:
    PLRPaintHandle m_context = nullptr;
};

} // namespace orvalis::pelodesk
