// The object clipboard: copies of objects taken by Copy and Cut, kept for
// the whole run whatever document is open. Internal to the program; the
// system clipboard never holds objects.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/pelodesk/undo_history.h"

namespace orvalis::pelodesk {

class ObjectClipboard {
public:
    explicit ObjectClipboard(ToolHost& tools)
        : m_objects(tools) { }

    // Empties it and takes copies of objects (in page order). several: they
    // were a multiple selection whose frame was bounds (display coordinates).
    void fill(ToolHost& tools, const std::vector<const Cadre*>& objects, bool several, const CadreRect& bounds);
    void clear();
    bool empty() const { return m_objects.objects().empty(); }
    bool several() const { return m_several; }
    const CadreRect& bounds() const { return m_bounds; }
    const std::vector<Cadre*>& objects() const { return m_objects.objects(); }
    // After the display changed: display rectangles from the page
    // rectangles, the frame as their union and the offsets to it again.
    void rescale(int32_t displayWidth, int32_t displayHeight, int32_t pageWidth, int32_t pageRows);

private:
    Snapshot m_objects;
    bool m_several = false;
    CadreRect m_bounds{};
};

// Display rectangle of a page rectangle by integer scaling, as a rebuild computes it.
CadreRect scaledDisplayRect(const Cadre& c, int32_t displayWidth, int32_t displayHeight, int32_t pageWidth,
                            int32_t pageRows);
// The offsets of r to the frame bounds (left, top, right, bottom distances inward).
CadreRect offsetsTo(const CadreRect& r, const CadreRect& bounds);

} // namespace orvalis::pelodesk
