/*
 * Maps string ids to fixed texts, looks up a resolution by its exact dpi pair, and builds its
 * display name from the text its nameId selects.
 */
#include "orvalis/plr32nt/plr32nt_data.h"

#include <cstdio>

namespace orvalis::plr32nt {

const char* stringText(int id)
{
    switch (id) {
    case kModelNameId:
        return "Orvalis";
    case kFineNameId:
        return "FIN (%d * %d)";
    case kNormalNameId:
        return "NORMAL (%d * %d)";
    default:
        return nullptr;
    }
}

const Resolution* findResolution(int xdpi, int ydpi)
{
    for (const Resolution& r : kResolutions) {
        if (r.xdpi == xdpi && r.ydpi == ydpi)
            return &r;
    }
    return nullptr;
}

std::string displayName(const Resolution& resolution)
{
    char text[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format's two %d take the figures across and down, in that order: 204 and 196 with the
    // fine text give "FIN (204 * 196)".
    std::snprintf(text, sizeof text, stringText(resolution.nameId), resolution.xdpi, resolution.ydpi);
#pragma GCC diagnostic pop
    return text;
}

} // namespace orvalis::plr32nt
