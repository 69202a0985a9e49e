/* A configurable test tool plug-in, built as several modules with different
 * exports. Written in C: it also proves the contract header compiles as C. */
#include "orvalis/tools/orvalis_tool.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

#ifndef TOOL_TYPE
#define TOOL_TYPE 0x50
#endif

EXPORT int32_t Init(ToolModule* module, ToolWindow window, HostCallback callback)
{
    (void)window;
    (void)callback;
    module->spareFlag1 = 1;
    module->spareFlag2 = 1;
    module->outputFlags = TOOL_OUTPUT;
    module->typeCode = TOOL_TYPE;
    module->pointNodeCount = 0;
    module->handleFlags = 0x7FE;
    snprintf(module->menuName, ORV_TOOL_NAME_SIZE, "Test tool %#x", TOOL_TYPE);
    snprintf(module->description, ORV_TOOL_NAME_SIZE, "test");
    snprintf(module->tooltipName, ORV_TOOL_NAME_SIZE, "Test %#x", TOOL_TYPE);
    module->extraText[0] = '\0';
    module->moduleInstance = NULL;
    module->privateData = NULL;
    return 1;
}

#ifdef WITH_DESTROY
/* Leaves a mark in the file named by PELODESK_DESTROY_MARK. */
EXPORT int32_t Destroy(ToolModule* module, ToolWindow window)
{
    (void)module;
    (void)window;
    const char* mark = getenv("PELODESK_DESTROY_MARK");
    FILE* file = mark ? fopen(mark, "a") : NULL;
    if (file) {
        fputs("destroyed\n", file);
        fclose(file);
    }
    return 1;
}
#endif

#ifdef WITH_DATA
/* Object data: 4 bytes holding a counter. */
EXPORT int32_t InitDataCadre(void* priv, Cadre* object, const CadreRect* rect)
{
    (void)priv;
    (void)rect;
    object->toolData = calloc(1, 4);
    return object->toolData != NULL;
}
EXPORT int32_t CopyDataCadre(void* priv, Cadre* target, const Cadre* source)
{
    (void)priv;
    target->toolData = malloc(4);
    if (!target->toolData)
        return 0;
    memcpy(target->toolData, source->toolData, 4);
    return 1;
}
#ifndef WITHOUT_FREE
EXPORT void FreeDataCadre(void* priv, Cadre* object)
{
    (void)priv;
    free(object->toolData);
    object->toolData = NULL;
}
#endif
EXPORT int32_t GetDataSize(void* priv, Cadre* object)
{
    (void)priv;
    return object->toolData ? 4 : 0;
}
EXPORT int32_t Write(void* priv, ToolWindow owner, Cadre* object, void* buffer)
{
    (void)priv;
    (void)owner;
    memcpy(buffer, object->toolData, 4);
    return 1;
}
#ifndef WITHOUT_READ
EXPORT int32_t Read(void* priv, intptr_t window, Cadre* object, const void* data, int32_t size)
{
    (void)priv;
    (void)window;
    if (size != 4)
        return 0;
    object->toolData = malloc(4);
    if (!object->toolData)
        return 0;
    memcpy(object->toolData, data, 4);
    return 1;
}
#endif
#endif

#ifdef WITH_DRAW
/* Fills the object black when DRAW_RESULT is 1; draws nothing and fails when 0. */
EXPORT int32_t DrawCadre(void* priv, ToolSurface* surface, const CadreRect* rect, Cadre* object)
{
    (void)priv;
    (void)object;
    if (!DRAW_RESULT)
        return 0;
    for (int32_t y = rect->top; y < rect->bottom; ++y)
        memset(surface->bits + (size_t)y * (size_t)surface->stride + rect->left, DRAW_GRAY,
               (size_t)(rect->right - rect->left));
    return 1;
}
#endif

#ifdef WITH_NETDATA
/* Tells the server its type code through the record it was given. */
EXPORT int32_t QueryNetData(void* priv, ToolWindow window, Cadre* object, NetInterface* net)
{
    (void)priv;
    char text[32];
    snprintf(text, sizeof text, "OBJECT %#x", object->type);
    return net->SendCommand(window, net->connection, text) == 200;
}
#endif

#ifdef WITH_REFUSALS
/* Refuses every new object and deletes every object whose properties open. */
EXPORT int32_t QueryCreate(void* priv, ToolWindow window, CadreRect* rect, Cadre* object)
{
    (void)priv;
    (void)window;
    (void)rect;
    (void)object;
    return 0;
}
EXPORT int32_t Properties(void* priv, ToolWindow window, CadreRect* rect, Cadre* object)
{
    (void)priv;
    (void)window;
    (void)rect;
    (void)object;
    return 0;
}
#endif
