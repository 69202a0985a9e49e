/* The minidriver library: its initialisation entry and, for the record, the
 * string table the raster driver would read. */
#include "orvalis/plr32nt/plr32nt.h"

/* The string table: model name, fine and normal resolution display names. */
static const struct {
    int id;
    const char* text;
} string_table[] = {
    {1, "Orvalis"},
    {257, "FIN (%d * %d)"},
    {258, "NORMAL (%d * %d)"},
};

/* Keeps the table in the library although nothing reads it here. */
__attribute__((used)) static const void* const string_table_ref = string_table;

int bInitProc(void)
{
    return 1;
}
