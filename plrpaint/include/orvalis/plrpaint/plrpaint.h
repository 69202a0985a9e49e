/* PLRPaint: the display scaling library. Maps between the pixels of a fax
 * page (1 bit per pixel, most significant bit leftmost, bit 1 = white) and the
 * pixels of its on-screen image, and draws a shrunken fax area as shades of
 * gray. The program loads "DLLS/PLRPaint.so" and binds the eight exports below
 * by name (dlsym); this header compiles as C and as C++.
 *
 * Threads: calls on one context MUST NOT overlap; the library keeps no other
 * state. Every export except Init does nothing when the handle is NULL.
 * Coordinates are signed 32-bit; out-of-table indices are clamped to the
 * nearest table entry (callers SHOULD keep rectangles inside page and display).
 */
#ifndef ORVALIS_PLRPAINT_H
#define ORVALIS_PLRPAINT_H

#include <stdint.h>

#if defined(PLRPAINT_BUILDING)
#define PLRPAINT_API __attribute__((visibility("default")))
#else
#define PLRPAINT_API
#endif

/* A result the caller must look at: a status, a count or memory to free. */
#if defined(__GNUC__) || defined(__clang__)
#define PLRPAINT_CHECK __attribute__((warn_unused_result))
#else
#define PLRPAINT_CHECK
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A rectangle: left, top, right, bottom; right and bottom are exclusive. */
typedef struct PLRRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PLRRect;

/* Pixel formats of a PLRSurface. */
enum {
    PLR_FORMAT_MONO = 1, /* 1 bit per pixel, MSB leftmost, bit 1 = white */
    PLR_FORMAT_GRAY8 = 8 /* 1 byte per pixel, 0 = black, 255 = white */
};

/* A drawing surface: a plain image the caller owns. stride is the byte
 * distance between rows (at least (width + 7) / 8 for MONO, width for GRAY8). */
typedef struct PLRSurface {
    uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t format;
} PLRSurface;

/* The 40-byte device-independent bitmap header of the gray description. */
typedef struct PLRBitmapInfoHeader {
    uint32_t size; /* 40 */
    int32_t width; /* set to the destination width by StretchBW2Gray */
    int32_t height; /* set to the destination height by StretchBW2Gray */
    uint16_t planes; /* 1 */
    uint16_t bitCount; /* 8 */
    uint32_t compression; /* 0: none */
    uint32_t sizeImage; /* 0 */
    int32_t xPelsPerMeter; /* 0 */
    int32_t yPelsPerMeter; /* 0 */
    uint32_t clrUsed; /* 256 */
    uint32_t clrImportant; /* 256 */
} PLRBitmapInfoHeader;

/* One palette entry: entry i is blue i, green i, red i (0 black, 255 white). */
typedef struct PLRRgbQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} PLRRgbQuad;

typedef struct PLRGrayBitmapInfo {
    PLRBitmapInfoHeader header;
    PLRRgbQuad colors[256];
} PLRGrayBitmapInfo;

/* The context created by Init. Callers MAY read it and MUST NOT change it.
 * Tables: screen-to-fax counts (screen size + 1 entries), screen-to-fax
 * positions (screen size + 2), fax-to-screen positions (fax size + 2). */
typedef struct PaintContext {
    int32_t platformKind; /* 4 on this platform (32-bit row padding) */
    PLRGrayBitmapInfo* grayInfo;
    int32_t* screenToFaxColCounts;
    int32_t* screenToFaxRowCounts;
    int32_t* screenToFaxColPositions;
    int32_t* screenToFaxRowPositions;
    int32_t* faxToScreenColPositions;
    int32_t* faxToScreenRowPositions;
    /* The sizes of the last successful InitStretchAllign. */
    int32_t screenWidth;
    int32_t screenHeight;
    int32_t faxWidth;
    int32_t faxHeight;
} PaintContext;

typedef PaintContext* PLRPaintHandle;

/* Creates a context with tables for a 100 x 100 screen over a 1728 x 2256 page.
 * 1 on success; 0 on failure, *handle is then NULL and MUST NOT be used. */
PLRPAINT_API PLRPAINT_CHECK int Init(PLRPaintHandle* handle);

/* Releases the context and everything it holds and sets *handle to NULL. */
PLRPAINT_API void Destroy(PLRPaintHandle* handle);

/* Rebuilds the six tables for the screen and fax sizes (0 .. 16777216 each).
 * 1 on success; 0 for a NULL handle, a size out of range or no memory, in
 * which case the tables of the previous call stay in use. */
PLRPAINT_API PLRPAINT_CHECK int InitStretchAllign(PLRPaintHandle handle, int32_t screenWidth, int32_t screenHeight,
                                                  int32_t faxWidth, int32_t faxHeight);

/* Point conversions through the position tables. */
PLRPAINT_API void intScreenToFax(PLRPaintHandle handle, int32_t screenX, int32_t screenY, int32_t* faxX,
                                 int32_t* faxY);
PLRPAINT_API void intFaxToScreen(PLRPaintHandle handle, int32_t faxX, int32_t faxY, int32_t* screenX,
                                 int32_t* screenY);

/* Rectangle conversions. rectScreenToFax looks each edge up at its own index;
 * rectFaxToScreen looks right and bottom up one index further than left and
 * top, so a round trip can widen a rectangle by one screen pixel. */
PLRPAINT_API void rectScreenToFax(PLRPaintHandle handle, const PLRRect* screen, PLRRect* fax);
PLRPAINT_API void rectFaxToScreen(PLRPaintHandle handle, const PLRRect* fax, PLRRect* screen);

/* Draws the fax area that corresponds to screenRect of source (a MONO page
 * image) into destination (GRAY8 or MONO) at screenRect, in shades of gray
 * when the area shrinks vertically; writes that fax area to faxRect. The four
 * trailing sizes are accepted and ignored. A MONO destination takes gray
 * values of 128 and above as white. Nothing is drawn when a surface is
 * invalid, the fax area lies outside the source or memory runs out; only
 * destination pixels inside the destination are written. */
PLRPAINT_API void StretchBW2Gray(PLRPaintHandle handle, const PLRSurface* source, PLRSurface* destination,
                                 PLRRect* faxRect, const PLRRect* screenRect, int32_t pageWidth,
                                 int32_t pageHeight, int32_t displayWidth, int32_t displayHeight);

/* The export signatures, for binding by name. */
typedef int (*PLRInitFn)(PLRPaintHandle*);
typedef void (*PLRDestroyFn)(PLRPaintHandle*);
typedef int (*PLRInitStretchAllignFn)(PLRPaintHandle, int32_t, int32_t, int32_t, int32_t);
typedef void (*PLRIntConvertFn)(PLRPaintHandle, int32_t, int32_t, int32_t*, int32_t*);
typedef void (*PLRRectConvertFn)(PLRPaintHandle, const PLRRect*, PLRRect*);
typedef void (*PLRStretchBW2GrayFn)(PLRPaintHandle, const PLRSurface*, PLRSurface*, PLRRect*, const PLRRect*,
                                    int32_t, int32_t, int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* ORVALIS_PLRPAINT_H */
