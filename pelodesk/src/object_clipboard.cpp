/*
 * Keeps copies of page objects together with their display geometry. Filling replaces the content
 * with duplicates made by the tools and notes the bounding box the caller gives. Rescaling derives
 * a new display rectangle for each copy, then the box around them, and only when that box is final
 * the distance of each copy to its edges, which is why it takes two loops.
 */
#include "orvalis/pelodesk/object_clipboard.h"

#include "orvalis/pelodesk/tool_host.h"

#include <algorithm>

namespace orvalis::pelodesk {

CadreRect scaledDisplayRect(const Cadre& c, int32_t dw, int32_t dh, int32_t wp, int32_t hp)
{
    // The product is formed in 64 bits so that it cannot overflow; the division truncates, so v =
    // 5, to = 100, from = 300 gives 1. from must not be zero.
    auto scale = [](int32_t v, int32_t to, int32_t from) {
        return static_cast<int32_t>(static_cast<int64_t>(v) * to / from);
    };
    return {scale(c.left, dw, wp), scale(c.top, dh, hp), scale(c.right, dw, wp), scale(c.bottom, dh, hp)};
}

CadreRect offsetsTo(const CadreRect& r, const CadreRect& bounds)
{
    return {r.left - bounds.left, r.top - bounds.top, bounds.right - r.right, bounds.bottom - r.bottom};
}

void ObjectClipboard::fill(ToolHost& tools, const std::vector<const Cadre*>& objects, bool several,
                           const CadreRect& bounds)
{
    clear();
    Snapshot copies(tools);
    for (const Cadre* c : objects)
        if (Cadre* copy = tools.duplicateObject(*c))
            copies.objects().push_back(copy);
    m_objects = std::move(copies);
    m_several = several;
    m_bounds = bounds;
}

void ObjectClipboard::clear()
{
    // The copies' tool data goes back to their tools.
    m_objects.clear();
    m_several = false;
    m_bounds = {};
}

void ObjectClipboard::rescale(int32_t dw, int32_t dh, int32_t wp, int32_t hp)
{
    // A zero page size would be a division by zero in scaledDisplayRect.
    if (wp == 0 || hp == 0 || empty())
        return;
    bool first = true;
    for (Cadre* c : m_objects.objects()) {
        c->displayRect = scaledDisplayRect(*c, dw, dh, wp, hp);
        if (first) {
            m_bounds = c->displayRect;
            first = false;
        } else {
            m_bounds = {std::min(m_bounds.left, c->displayRect.left), std::min(m_bounds.top, c->displayRect.top),
                        std::max(m_bounds.right, c->displayRect.right),
                        std::max(m_bounds.bottom, c->displayRect.bottom)};
        }
    }
    for (Cadre* c : m_objects.objects())
        c->selectionOffsets = offsetsTo(c->displayRect, m_bounds);
}

} // namespace orvalis::pelodesk
