/* The object record shared by the document core and the tool plug-ins.
 *
 * A Cadre is one object placed on a fax page by a tool plug-in. In memory it
 * holds native pointers; in ".plr" files it is the 368-byte record of 32-bit
 * little-endian slots written by 32-bit writers (see orvalis/doc/plr_format.h for
 * the field-by-field coding). Plug-ins read and write the fields by name.
 *
 * This header compiles as C and as C++.
 *
 * Ownership rules for both sides:
 * - The host allocates and frees Cadre records (orvalis::newCadre and
 *   orvalis::freeCadre in C++); a plug-in MUST NOT free a record.
 * - A plug-in owns what toolData points to: it creates it (InitDataCadre,
 *   CopyDataCadre, Read) and frees it (FreeDataCadre). The host MUST NOT
 *   touch the bytes behind toolData.
 * - next, previous, pageHeader and tool are the host's: a plug-in MUST NOT
 *   change them.
 */
#ifndef ORVALIS_CADRE_H
#define ORVALIS_CADRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the record in ".plr" files and across 32-bit plug-in builds. */
#define ORV_CADRE_RECORD_SIZE 368
/* Size of toolFileName, terminating NUL included. */
#define ORV_TOOL_FILE_NAME_SIZE 260
/* Size of the page header record (nine 32-bit fields). */
#define ORV_PAGE_HEADER_SIZE 36

/* A rectangle: left and top inclusive, right and bottom exclusive. */
typedef struct CadreRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} CadreRect;

/* The nine-field page header, in file order (36 bytes, all fields i32). */
typedef struct PageHeader {
    int32_t width; /* pixels per row */
    int32_t rows; /* number of rows */
    int32_t bytesPerRow; /* bytes of one row as stored in files (width / 8) */
    int32_t orientationCopy; /* orientation at insertion; 0 for imported pages */
    int32_t resolution; /* 1 = fine, 0 = normal */
    int32_t pageNumber; /* 1-based position in the document */
    int32_t orientation; /* 0 = portrait, 1 = landscape */
    int32_t reserved1; /* 0 */
    int32_t reserved2; /* 0 */
} PageHeader;

/* A tool-defined handle of an object (28 bytes in 32-bit builds): offsets
 * from the object's top-left display corner, the hit code a press on it
 * gives, two words of the tool's own, and show (non-zero: drawn as a
 * handle). The host allocates pointNodeCount of them for each new object of
 * a tool that declares them, chains them through next and frees them with
 * the object. */
typedef struct CadrePointNode {
    struct CadrePointNode* next;
    int32_t x;
    int32_t y;
    int32_t hitCode;
    int32_t word1;
    int32_t word2;
    int32_t show;
} CadrePointNode;

/* The loaded tool plug-in record; defined by the tool host's contract. */
struct ToolModule;

/* One object on a page, fields in record order. Pointers are run-time only:
 * files carry meaningless values there and readers rebuild them. */
typedef struct Cadre {
    struct Cadre* next; /* next cadre on the page (stacking order) */
    struct Cadre* previous; /* previous cadre on the page */
    uint32_t handleFlags; /* handle bit set, copied from the tool */
    CadreRect displayRect; /* rectangle in page-view display coordinates */
    void* pointNodes; /* chain of CadrePointNode, or NULL */
    CadreRect selectionOffsets; /* offsets to the multiple selection's frame */
    int32_t left; /* page rectangle in page pixels (x) and */
    int32_t top; /* rows of the page (y) */
    int32_t right;
    int32_t bottom;
    int32_t page; /* 1-based number of the page holding it */
    uint32_t type; /* tool type code (0x18 line, 0x20 perso, 0 unknown) */
    int32_t hitCode; /* set by hit testing (0x200: move) */
    int32_t selected; /* 1 when selected */
    int32_t hover; /* 1 for the object last found under the pointer */
    int32_t locked; /* 1 when locked by the user */
    int32_t moved; /* set while a drag changed the rectangle */
    PageHeader* pageHeader; /* header of the page whose list holds it */
    void* toolInstance; /* module instance of the owning tool */
    char toolFileName[ORV_TOOL_FILE_NAME_SIZE]; /* NUL-terminated tool file name */
    void* toolData; /* the tool's private object data */
    struct ToolModule* tool; /* the owning tool (the unknown tool for a missing one) */
} Cadre;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORVALIS_CADRE_H */
