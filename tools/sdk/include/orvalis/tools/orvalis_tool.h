/* The object tool plug-in contract between Pelodesk (the host) and its tool
 * plug-ins (Unknown, Perso, LIGNE and others).
 *
 * A tool plug-in is a shared object ("DLLS/Unknown.so" or "Tools/<name>.so"
 * below the program folder) that exports some of the functions typed below
 * under the names given with each typedef, with C linkage. This header
 * compiles as C and as C++.
 *
 * Rules for the plug-in:
 * - It MUST export `Init`. If it exports `InitDataCadre` it MUST also export
 *   `CopyDataCadre` and `FreeDataCadre`, and it MUST NOT export `Write`
 *   without `Read`; the host rejects and unloads a plug-in that breaks these
 *   rules. Every other export is optional: a missing one makes the host skip
 *   that operation.
 * - `Init` MUST fill the fields marked "tool" of its ToolModule; it MUST NOT
 *   change the fields marked "host".
 * - No C++ exception may leave an exported function.
 * - It MUST build with hidden visibility and export only contract names.
 * - It owns the data behind Cadre.toolData and ToolModule.privateData: it
 *   creates and frees them; the host never reads or frees their bytes.
 * - It MUST NOT free Cadre records nor change their next, previous,
 *   pageHeader and tool fields.
 * - Everything is called on the host's user-interface thread, except
 *   `QueryNetData` and drawing for output during a transmission, which run
 *   on the transmission thread. The host takes no lock around calls.
 * - A property dialog finds its context through its owner, the main window:
 *   QMetaObject::invokeMethod(owner, "hostQuery", Q_RETURN_ARG(quintptr, v))
 *   gives the current object's tool private data, or 0 without one.
 * - Resources: a plug-in that wants a toolbar image or a creation cursor
 *   registers Qt resources ":/tools/<file name without .so>/ICONBMP.png" and
 *   ".../CURSOR_CREATE.png"; without them the host draws a default image.
 *
 * Rules for the host:
 * - It MUST call `Init` once after loading, before any other call, and
 *   `Destroy` once at exit; it MUST NOT unload a plug-in while running.
 * - It MUST pass the ToolModule's privateData as the first argument where a
 *   typedef names it `priv`, and MUST NOT call an export the plug-in lacks.
 * - It allocates and frees every Cadre record and every ToolModule record.
 * - It MUST keep at most ORV_MAX_TOOL_MODULES modules (Unknown included).
 */
#ifndef ORVALIS_TOOL_H
#define ORVALIS_TOOL_H

#include <stdint.h>

#include "orvalis/tools/cadre.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the contract. */
#define ORV_MAX_TOOL_MODULES 9 /* Unknown included; the tenth is refused */
#define ORV_TOOL_NAME_SIZE 128 /* menuName, description, tooltipName, extraText */
#define ORV_CADRE_INFO_SIZE 256 /* GetCadreInfo buffer */
#define ORV_PERSO_KEYS_SIZE 4096 /* GetPersoKeys buffer */
#define ORV_TOOL_COMMAND_BASE 33793 /* command id = base + type code */

/* Output flags of a tool. */
#define ORV_OUTPUT_DRAWN 0x1 /* objects are drawn into sent pages */
#define ORV_OUTPUT_NETDATA 0x2 /* objects send data with QueryNetData */

/* Type codes known to the host. */
#define ORV_TYPE_UNKNOWN 0x00
#define ORV_TYPE_LINE 0x18
#define ORV_TYPE_ARROW 0x19
#define ORV_TYPE_PERSO 0x20
#define ORV_TYPE_SHAPE 0x27
#define ORV_TYPE_PICTURE 0x29
#define ORV_TYPE_TEXT 0x40

/* The host's name for an object type code ("Line", "Perso", ...); NULL for
 * a code no tool of the suite is known to use. */
static inline const char* orvToolTypeName(uint32_t code)
{
    switch (code) {
    case ORV_TYPE_LINE:
        return "Line";
    case ORV_TYPE_ARROW:
        return "Arrow";
    case ORV_TYPE_PERSO:
        return "Perso";
    case ORV_TYPE_SHAPE:
        return "Shape";
    case ORV_TYPE_PICTURE:
        return "Picture";
    case ORV_TYPE_TEXT:
        return "Text";
    case ORV_TYPE_UNKNOWN:
        return "Unknown";
    default:
        return 0;
    }
}

/* A window of the host (a QWidget* in Pelodesk); opaque to plain C tools. */
typedef void* ToolWindow;

/* A point in display coordinates. */
typedef struct ToolPoint {
    int32_t x;
    int32_t y;
} ToolPoint;

/* The drawing surface handed to DrawCadre: an 8-bit gray image (0 black,
 * 255 white) of width x height pixels, rows stride bytes apart, holding the
 * page pixels under the object. painter is an active QPainter* on the same
 * pixels (antialiasing off), or NULL for a host without Qt. The host turns
 * every pixel below 128 into black and every other into white afterwards.
 * A tool draws either through painter or into bits, never both at once. */
typedef struct ToolSurface {
    void* painter;
    uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t stride;
} ToolSurface;

/* The record through which a tool talks to the fax server at transmission.
 * SendCommand sends text and a line end, then returns the three-digit reply
 * code (-1 send failed, -2 read failed); ReadReply reads the next reply code;
 * SendBytes sends the whole buffer and returns the count sent or -1. */
#ifndef ORVALIS_NET_INTERFACE_RECORD
#define ORVALIS_NET_INTERFACE_RECORD
typedef struct NetInterface {
    void* connection;
    int32_t (*SendCommand)(ToolWindow window, void* connection, const char* text);
    int32_t (*ReadReply)(ToolWindow window, void* connection);
    int32_t (*SendBytes)(ToolWindow window, void* connection, const void* buffer, int32_t length);
} NetInterface;
#endif

/* The host's callback: recomposes the current object at once; with
 * redrawFeedback non-zero also redraws its selection feedback. Returns 1, or
 * 0 when there is no current object. User-interface thread only. */
typedef int32_t (*HostCallback)(int32_t redrawFeedback, int32_t reserved);

struct ToolModule;

/* The exports, by name. */
typedef int32_t (*ToolInitFn)(struct ToolModule* module, ToolWindow mainWindow, HostCallback callback); /* "Init" */
typedef int32_t (*ToolDestroyFn)(struct ToolModule* module, ToolWindow pageWindow); /* "Destroy" */
/* "Read": windowOrLength is the page window, or the data length for an
 * object handed to the Unknown tool. Non-zero: the tool set toolData. */
typedef int32_t (*ToolReadFn)(void* priv, intptr_t windowOrLength, Cadre* object, const void* data, int32_t size);
/* "Write": fills exactly GetDataSize bytes; non-zero on success. */
typedef int32_t (*ToolWriteFn)(void* priv, ToolWindow owner, Cadre* object, void* buffer);
/* "Properties": 0 makes the host delete the object. */
typedef int32_t (*ToolPropertiesFn)(void* priv, ToolWindow pageWindow, CadreRect* pageRect, Cadre* object);
/* "QueryCreate": 0 refuses the new object. */
typedef int32_t (*ToolQueryCreateFn)(void* priv, ToolWindow pageWindow, CadreRect* pageRect, Cadre* object);
/* "DrawCadre": rect runs from (0, 0) to the surface size; non-zero when drawn
 * (the host then copies the surface back), 0 leaves a cyan frame instead. */
typedef int32_t (*ToolDrawCadreFn)(void* priv, ToolSurface* surface, const CadreRect* rect, Cadre* object);
/* "InitDataCadre": non-zero when the tool set toolData, 0 leaves it NULL. */
typedef int32_t (*ToolInitDataCadreFn)(void* priv, Cadre* object, const CadreRect* displayRect);
/* "FreeDataCadre": frees toolData; the host clears the field afterwards. */
typedef void (*ToolFreeDataCadreFn)(void* priv, Cadre* object);
/* "PtInObject": non-zero on a hit; may set hitCode. point may be changed by
 * the tool; the host restores it. */
typedef int32_t (*ToolPtInObjectFn)(void* priv, ToolWindow pageWindow, const CadreRect* displayRect, Cadre* object,
                                    ToolPoint* point);
/* "GetCadreInfo": a NUL-terminated text of at most ORV_CADRE_INFO_SIZE bytes. */
typedef int32_t (*ToolGetCadreInfoFn)(void* priv, char* buffer, Cadre* object);
/* "QueryNetData": its result is not used by the host. */
typedef int32_t (*ToolQueryNetDataFn)(void* priv, ToolWindow window, Cadre* object, NetInterface* net);
/* "CopyDataCadre": gives newObject its own copy of source's data. */
typedef int32_t (*ToolCopyDataCadreFn)(void* priv, Cadre* newObject, const Cadre* source);
/* "GetDataSize": bytes Write will produce; 0 saves no data. */
typedef int32_t (*ToolGetDataSizeFn)(void* priv, Cadre* object);
/* "GetPersoKeys": keys each followed by '\n' into ORV_PERSO_KEYS_SIZE bytes; the count. */
typedef int32_t (*ToolGetPersoKeysFn)(void* priv, char* buffer, Cadre* object);
/* "UpdateData": data is the object's toolData. */
typedef int32_t (*ToolUpdateDataFn)(void* data, Cadre* object);

/* One loaded tool plug-in. Allocated by the host (not zero-filled before
 * Init except the host's fields), partly filled by the plug-in's Init. */
typedef struct ToolModule {
    struct ToolModule* next; /* host: next record of the list */
    int32_t commandId; /* host: ORV_TOOL_COMMAND_BASE + typeCode */
    int32_t spareFlag1; /* tool: 1 */
    int32_t outputFlags; /* tool: ORV_OUTPUT_* bits */
    int32_t typeCode; /* tool: object type it handles */
    int32_t spareFlag2; /* tool: 1 */
    int32_t pointNodeCount; /* tool: point nodes per new object */
    int32_t handleFlags; /* tool: copied into each new object */
    int32_t spareWord; /* neither side */
    char menuName[ORV_TOOL_NAME_SIZE]; /* tool: Document menu item text */
    char description[ORV_TOOL_NAME_SIZE]; /* tool: not read by the host */
    void* moduleInstance; /* tool: its own module handle */
    char tooltipName[ORV_TOOL_NAME_SIZE]; /* tool: button tooltip and status text */
    char extraText[ORV_TOOL_NAME_SIZE]; /* tool: empty */
    int32_t platformKind; /* host: 4 */
    /* host: the bound exports, NULL where missing, in this order */
    ToolInitFn Init;
    ToolDestroyFn Destroy;
    ToolReadFn Read;
    ToolWriteFn Write;
    ToolPropertiesFn Properties;
    ToolQueryCreateFn QueryCreate;
    ToolDrawCadreFn DrawCadre;
    ToolInitDataCadreFn InitDataCadre;
    ToolFreeDataCadreFn FreeDataCadre;
    ToolPtInObjectFn PtInObject;
    ToolGetCadreInfoFn GetCadreInfo;
    void* spareEntry;
    ToolQueryNetDataFn QueryNetData;
    ToolCopyDataCadreFn CopyDataCadre;
    ToolGetDataSizeFn GetDataSize;
    ToolGetPersoKeysFn GetPersoKeys;
    ToolUpdateDataFn UpdateData;
    void* privateData; /* tool: first argument of the calls */
    char fileName[ORV_TOOL_FILE_NAME_SIZE]; /* host: file name without folder */
} ToolModule;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORVALIS_TOOL_H */
