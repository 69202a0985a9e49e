/* PLRFile: read access to ".plr" fax documents page by page, and writing of
 * a whole document, for programs outside the suite.
 *
 * Every call opens the file, reads what it needs and closes it again; the
 * only state kept between calls is the object cursor of GetCadreOpen. No
 * function shows a message or lets an exception out; failures are reported
 * through the result only. Paths are non-empty and at most 260 characters
 * (259 for GetCadreOpen). Page numbers are 1-based (GetCadreOpen takes the
 * 0-based page index).
 *
 * Row buffers hold rows at the memory stride: the width rounded up to a
 * multiple of 32 bits, divided by 8 (1728 -> 216, 1128 -> 144, 2256 -> 284);
 * each row holds the file's bytes-per-row bytes, 1 = white, MSB leftmost.
 *
 * This header compiles as C and as C++.
 */
#ifndef PLRFILE_H
#define PLRFILE_H

#include <stdint.h>

#include "orvalis/tools/cadre.h"

#if defined(PLRFILE_BUILD)
#define PLRFILE_API __attribute__((visibility("default")))
#else
#define PLRFILE_API
#endif

/* A result the caller must look at: a status, a count or memory to free. */
#if defined(__GNUC__) || defined(__clang__)
#define PLRFILE_CHECK __attribute__((warn_unused_result))
#else
#define PLRFILE_CHECK
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The tools that give each object's data when a document is written.
 * GetDataSize returns the bytes Write will produce for the object (0: none);
 * Write fills buffer with that many bytes and returns non-zero on success.
 * owner is WritePLRFile's first argument, unchanged. A NULL GetDataSize or
 * Write means no object carries data. */
typedef struct PLRTOOLCALLS {
    void* context;
    int32_t (*GetDataSize)(void* context, Cadre* cadre);
    int32_t (*Write)(void* context, void* owner, Cadre* cadre, void* buffer);
} PLRTOOLCALLS;

/* One page in memory: its header, its raster (header.rows rows at the
 * memory stride) and its objects as a list through Cadre.next, in stacking
 * order (bottom-most first). */
typedef struct PLRPAGE {
    PageHeader header;
    const uint8_t* raster;
    Cadre* firstCadre;
} PLRPAGE;

/* A document to write. path is set to the written path on success, and
 * modified is then cleared; pages are written in the order given. */
typedef struct PLRDOCUMENT {
    char path[261];
    int32_t modified;
    int32_t pageCount;
    const PLRPAGE* pages;
    PLRTOOLCALLS tools;
} PLRDOCUMENT;

/* The object cursor of GetCadreOpen: the open file (the library's) and the
 * data size of the last object GetCadre read, which sizes the buffer of
 * GetCadreData. Callers read dataSize and MUST NOT change either field. */
typedef struct PLRCADRECURSOR {
    void* file;
    uint32_t dataSize;
} PLRCADRECURSOR;

/* Page count of the file header; -1 when no header is found. */
PLRFILE_API PLRFILE_CHECK int32_t GetImageNumber(const char* path);
/* rows x bytes per row of the page; -1 when the page is below 1, above the
 * page count or not found. */
PLRFILE_API PLRFILE_CHECK int32_t GetBufferSize(const char* path, int32_t page);
/* The page's width, rows, resolution (1 fine, 0 normal) or orientation
 * (0 portrait, 1 landscape); -1 as GetBufferSize. */
PLRFILE_API PLRFILE_CHECK int32_t GetImageWidth(const char* path, int32_t page);
PLRFILE_API PLRFILE_CHECK int32_t GetImageLength(const char* path, int32_t page);
PLRFILE_API PLRFILE_CHECK int32_t GetImageResolution(const char* path, int32_t page);
PLRFILE_API PLRFILE_CHECK int32_t GetImageOrientation(const char* path, int32_t page);
/* Fills the 36-byte page record; returns the page's object count; -1 as above. */
PLRFILE_API PLRFILE_CHECK int32_t GetPage(const char* path, int32_t page, PageHeader* record);
/* Reads all rows into buffer (rows x stride bytes, sized by the caller);
 * padding bytes are left as they were. 1 on success, 0 otherwise. */
PLRFILE_API PLRFILE_CHECK int32_t GetImageBuffer(const char* path, int32_t page, uint8_t* buffer);
/* A new zero-filled buffer of rows x stride bytes with all rows read into
 * it; NULL on any failure. Release it with FreeImageBuffer. */
PLRFILE_API PLRFILE_CHECK uint8_t* GetImage(const char* path, int32_t page);
/* Releases a buffer from GetImage; returns 1. */
PLRFILE_API PLRFILE_CHECK int32_t FreeImageBuffer(uint8_t* buffer);
/* Writes the document to path; 1 on success, 0 on failure. The file is
 * written beside path and renamed over it on success, so a failed write
 * leaves a previous file at path intact. */
PLRFILE_API PLRFILE_CHECK int32_t WritePLRFile(void* owner, const char* path, PLRDOCUMENT* document);
/* A cursor at the first object of the page with 0-based index; NULL when
 * the path is invalid, the file cannot be opened or the page is not found. */
PLRFILE_API PLRFILE_CHECK PLRCADRECURSOR* GetCadreOpen(const char* path, int32_t index);
/* 1: the next object's record is read into record (run-time pointers NULL)
 * and its data size kept; 0: no more objects on the page; -1: short read or
 * wrong magic. Read the data (GetCadreData) before asking for the next one. */
PLRFILE_API PLRFILE_CHECK int32_t GetCadre(PLRCADRECURSOR* cursor, Cadre* record);
/* Reads exactly the data size of the last object into buffer; 1 on success,
 * 0 otherwise. The second argument is ignored. */
PLRFILE_API PLRFILE_CHECK int32_t GetCadreData(PLRCADRECURSOR* cursor, void* ignored, void* buffer);
/* Closes the file and releases the cursor; nothing for NULL. */
PLRFILE_API void GetCadreClose(PLRCADRECURSOR* cursor);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLRFILE_H */
