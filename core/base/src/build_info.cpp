/*
 * Supplies the two strings that describe the build: the version macro as it stands, and the
 * compiler's date stamp rewritten as an ISO day once and kept in a static buffer.
 */
#include "orvalis/base/build_info.h"

#include <cstdio>
#include <cstring>

#ifndef ORVALIS_VERSION
#error "ORVALIS_VERSION is set by the build"
#endif

namespace orvalis {

const char* suiteVersion()
{
    return ORVALIS_VERSION;
}

const char* buildDate()
{
    // __DATE__ is "Mmm dd yyyy" (the day space-padded).
    static char iso[16] = {};
    if (!iso[0]) {
        static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const char* date = __DATE__;
        int month = 1;
        for (int m = 0; m < 12; ++m)
            if (std::strncmp(months + 3 * m, date, 3) == 0)
                month = m + 1;
        // A space in the tens place counts as 0, so "Mar  5 2025" gives day 5 and the text
        // 2025-03-05.
        unsigned day = static_cast<unsigned>((date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0')) % 32u;
        std::snprintf(iso, sizeof iso, "%.4s-%02u-%02u", date + 7, static_cast<unsigned>(month) % 13u, day);
    }
    return iso;
}

} // namespace orvalis
