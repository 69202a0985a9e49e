/* Compiled with -m32 -ffreestanding by the test cadre_layout_32bit: in a
 * 32-bit build the native records are exactly the file records, so the
 * field order of cadre.h is the file's. */
#include "orvalis/tools/cadre.h"

#include <stddef.h>

_Static_assert(sizeof(PageHeader) == ORV_PAGE_HEADER_SIZE, "page header is 36 bytes");
_Static_assert(sizeof(Cadre) == ORV_CADRE_RECORD_SIZE, "cadre record is 368 bytes");
_Static_assert(offsetof(Cadre, handleFlags) == 8, "handle flags");
_Static_assert(offsetof(Cadre, pointNodes) == 28, "point nodes");
_Static_assert(offsetof(Cadre, left) == 48, "page rectangle");
_Static_assert(offsetof(Cadre, page) == 64, "page");
_Static_assert(offsetof(Cadre, type) == 68, "type");
_Static_assert(offsetof(Cadre, moved) == 88, "moved");
_Static_assert(offsetof(Cadre, pageHeader) == 92, "page header");
_Static_assert(offsetof(Cadre, toolFileName) == 100, "tool file name");
_Static_assert(offsetof(Cadre, toolData) == 360, "tool data");
_Static_assert(offsetof(Cadre, tool) == 364, "tool");
