// Unknown: the fallback object tool. It keeps every object whose own tool is
// missing as an opaque block of bytes, draws a hatched placeholder naming the
// missing library, describes the object and writes the block back unchanged.
#include "orvalis/tools/orvalis_tool.h"

#include <QFont>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define UNKNOWN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The data of one object: the block as it was read from the document.
struct UnknownData {
    uint32_t length;
    unsigned char* bytes;
};

UnknownData* dataOf(const Cadre* object)
{
    return object ? static_cast<UnknownData*>(object->toolData) : nullptr;
}

UnknownData* makeData(const void* bytes, uint32_t length)
{
    auto* data = static_cast<UnknownData*>(std::malloc(sizeof(UnknownData)));
    if (!data)
        return nullptr;
    data->length = length;
    data->bytes = nullptr;
    if (length > 0) {
        data->bytes = static_cast<unsigned char*>(std::malloc(length));
        if (!data->bytes) {
            std::free(data);
            return nullptr;
        }
        std::memcpy(data->bytes, bytes, length);
    }
    return data;
}

void copyName(char* target, const char* text)
{
    std::snprintf(target, ORV_TOOL_NAME_SIZE, "%s", text);
}

// The stored tool file name, cut at the field's end when a document holds no NUL.
QString fileNameOf(const Cadre* object)
{
    return QString::fromLatin1(object->toolFileName,
                               static_cast<qsizetype>(strnlen(object->toolFileName, ORV_TOOL_FILE_NAME_SIZE)));
}

// Diagonal-cross hatch straight into the gray pixels (hosts without Qt).
void hatchBits(ToolSurface* surface)
{
    for (int32_t y = 0; y < surface->height; ++y) {
        uint8_t* row = surface->bits + static_cast<size_t>(y) * static_cast<size_t>(surface->stride);
        for (int32_t x = 0; x < surface->width; ++x)
            row[x] = ((x - y) % 8 == 0 || (x + y) % 8 == 0) ? 0 : 255;
    }
}

} // namespace

UNKNOWN_EXPORT int32_t Init(ToolModule* module, ToolWindow, HostCallback)
{
    if (!module)
        return 0;
    module->spareFlag1 = 1;
    module->spareFlag2 = 1;
    module->outputFlags = 0;
    module->typeCode = ORV_TYPE_UNKNOWN;
    module->pointNodeCount = 0;
    module->handleFlags = 0x2;
    copyName(module->menuName, "Inconnu");
    copyName(module->description, "Inconnu");
    copyName(module->tooltipName, "Inconnu");
    module->extraText[0] = '\0';
    module->moduleInstance = reinterpret_cast<void*>(&Init);
    module->privateData = nullptr;
    return 1;
}

UNKNOWN_EXPORT int32_t Destroy(ToolModule*, ToolWindow)
{
    return 1;
}

UNKNOWN_EXPORT int32_t InitDataCadre(void*, Cadre*, const CadreRect*)
{
    return 0;
}

UNKNOWN_EXPORT int32_t Read(void*, intptr_t length, Cadre* object, const void* data, int32_t size)
{
    // The host passes the block length in place of a window; never copy more
    // than the buffer it gave.
    if (!object || length < 0 || size < 0 || length > size || (length > 0 && !data))
        return 0;
    UnknownData* block = makeData(data, static_cast<uint32_t>(length));
    if (!block)
        return 0;
    object->toolData = block;
    return 1;
}

UNKNOWN_EXPORT int32_t Write(void*, ToolWindow, Cadre* object, void* buffer)
{
    UnknownData* data = dataOf(object);
    if (!data || !buffer)
        return 0;
    if (data->length > 0)
        std::memcpy(buffer, data->bytes, data->length);
    return 1;
}

UNKNOWN_EXPORT int32_t GetDataSize(void*, Cadre* object)
{
    UnknownData* data = dataOf(object);
    return data ? static_cast<int32_t>(data->length) : 0;
}

UNKNOWN_EXPORT int32_t CopyDataCadre(void*, Cadre* newObject, const Cadre* source)
{
    UnknownData* data = dataOf(source);
    if (!newObject || !data)
        return 0;
    UnknownData* copy = makeData(data->bytes, data->length);
    if (!copy)
        return 0;
    newObject->toolData = copy;
    return 1;
}

UNKNOWN_EXPORT void FreeDataCadre(void*, Cadre* object)
{
    UnknownData* data = dataOf(object);
    if (!data)
        return;
    std::free(data->bytes);
    std::free(data);
    object->toolData = nullptr;
}

UNKNOWN_EXPORT int32_t DrawCadre(void*, ToolSurface* surface, const CadreRect* rect, Cadre* object)
{
    if (!surface || !rect || !object)
        return 0;
    try {
        auto* painter = static_cast<QPainter*>(surface->painter);
        if (!painter) {
            if (!surface->bits)
                return 0;
            hatchBits(surface);
            return 1;
        }
        QRect area(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        painter->save();
        // The hatch covers what lies under the object: white background first.
        painter->fillRect(area, Qt::white);
        painter->setBrushOrigin(area.topLeft());
        painter->fillRect(area, QBrush(Qt::black, Qt::DiagCrossPattern));
        QString text = QString::asprintf(" Object non pris en charge \n Fichier manquant : %s \n Id = %x ",
                                         fileNameOf(object).toLatin1().constData(), object->type);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(qMax(10, qMin(32, area.height() / 12)));
        font.setStyleStrategy(QFont::NoAntialias);
        painter->setFont(font);
        painter->setPen(Qt::black);
        painter->setBackgroundMode(Qt::OpaqueMode);
        painter->setBackground(Qt::white);
        QRect lower(area.left(), area.top() + area.height() / 2, area.width(), area.height() - area.height() / 2);
        painter->drawText(lower, Qt::AlignHCenter | Qt::AlignTop, text);
        painter->restore();
        return 1;
    } catch (...) {
        return 0;
    }
}

UNKNOWN_EXPORT int32_t GetCadreInfo(void*, char* buffer, Cadre* object)
{
    UnknownData* data = dataOf(object);
    if (!buffer || !data)
        return 0;
    // Formed whole, then cut to the host's buffer.
    QByteArray text = QString::asprintf("Cadre inconnu code %x (taille=%.2f ko) fichier manquant : %s", object->type,
                                        static_cast<double>(data->length) / 1024.0,
                                        fileNameOf(object).toLatin1().constData())
                          .toLatin1();
    size_t length = qMin(static_cast<size_t>(text.size()), static_cast<size_t>(ORV_CADRE_INFO_SIZE - 1));
    std::memcpy(buffer, text.constData(), length);
    buffer[length] = '\0';
    return 1;
}
