// Perso: the personalization field tool. A field is a rectangle of text whose
// $KEYS the fax server fills in for each recipient; locally it previews with
// the glyphs the server gets, and at transmission it sends its rectangle,
// text and glyph cache ("VTEXT").
#include "perso_field.h"
#include "properties.h"

#include "orvalis/tools/orvalis_tool.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// Exports the C entry points through which the host drives the field tool. Init fills the module
// description and hangs a PersoPrivate on it, which InitDataCadre and Properties get back as their
// first argument. InitDataCadre, CopyDataCadre and Read each attach a newly allocated PersoField
// to an object's toolData, where drawing, saving, editing and sending find it through fieldOf,
// until FreeDataCadre deletes it. Destroy ends the module's own state, not the fields. Most entry
// points that allocate, draw or send catch every exception and turn it into a return value, since
// none may cross the C interface.
#define PERSO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using perso::PersoField;

// One per loaded library: the callback and the field defaults.
struct PersoPrivate {
    HostCallback callback = nullptr;
    QWidget* mainWindow = nullptr;
    PersoField defaults;
    perso::PropertiesContext open; // the field whose dialog is open
};

// An object without a field and a null object both give null, so callers test the result once and
// may then dereference the object too. Ownership stays with the object.
PersoField* fieldOf(const Cadre* object)
{
    return object ? static_cast<PersoField*>(object->toolData) : nullptr;
}

// Told once a run: typed text lost characters outside the fax's code.
std::atomic<bool> g_toldReplaced{false};

// The caption is decoded as Latin-1 but the message as UTF-8, so a message text with accents has
// to be stored in UTF-8.
void showMessage(QWidget* owner, int id)
{
    QMessageBox::warning(owner, QString::fromLatin1(perso::messageText(perso::kMsgCaption)),
                         QString::fromUtf8(perso::messageText(id)));
}

class QtPropertiesUi final : public perso::PropertiesUi {
public:
    void runDialog(perso::PropertiesContext& context) override
    {
        perso::PropertiesDialog dialog(
            context, [owner = context.owner] {
                // The exchange returns the previous value, so just the first call in the process
                // shows the message, whichever field's dialog triggers it.
                if (!g_toldReplaced.exchange(true))
                    showMessage(owner, perso::kMsgReplaced);
            },
            context.owner);
        dialog.exec();
    }
    void message(int id) override { showMessage(nullptr, id); }
};

// The target must hold ORV_TOOL_NAME_SIZE bytes; a longer text is cut and still ends in a zero.
// Passing the text through %s keeps a percent sign in it from being read as a format.
void copyName(char* target, const char* text)
{
    std::snprintf(target, ORV_TOOL_NAME_SIZE, "%s", text);
}

// A new field for the object: the defaults with its glyph cache built.
PersoField* newField(const PersoField& from)
{
    auto* field = new (std::nothrow) PersoField;
    if (!field)
        return nullptr;
    field->record = from.record;
    // The copied record brings along the source's font handle slot and cache area. Both are zeroed
    // before the rebuild so that nothing of the source's glyphs stays in the new field, and so
    // that the handle slot is 0 when Write copies the record out.
    std::memset(field->record.data() + perso::kFontHandleOffset, 0, 4);
    std::memset(field->record.data() + perso::kCacheOffset, 0, perso::kCacheSize);
    field->rebuildCache();
    return field;
}

// The rectangle announced to the server, in fine fax lines. A landscape page
// goes out turned a quarter turn clockwise (fax row = stored column, fax
// pixel = 1727 - stored row), so its field is announced where it lands.
struct WireRect {
    int32_t left, top, right, bottom;
};

// The corners may be stored in either order, so they are sorted first. Example for landscape with
// 1728 rows and k = 2: left 50, top 100, right 400, bottom 300 becomes left 1428, top 100, right
// 1628, bottom 800. The stored bottom becomes the left edge, and the stored columns become fax
// lines.
WireRect wireRect(const Cadre& object)
{
    const PageHeader* page = object.pageHeader;
    // Stored lines count double unless the page's resolution is 1; without a page header they are
    // taken as they are. The factor applies to the axis that ends up vertical on the fax: top and
    // bottom in portrait, left and right in landscape.
    const int32_t k = page && page->resolution != 1 ? 2 : 1;
    const int32_t left = std::min(object.left, object.right);
    const int32_t right = std::max(object.left, object.right);
    const int32_t top = std::min(object.top, object.bottom);
    const int32_t bottom = std::max(object.top, object.bottom);
    if (page && page->orientation == 1) {
        // A page that has no row count yet is taken as 1728 rows, which matches the 1727 - row
        // mapping described above.
        const int32_t rows = page->rows > 0 ? page->rows : 1728;
        return WireRect{rows - bottom, left * k, rows - top, right * k};
    }
    return WireRect{left, top * k, right, bottom * k};
}

} // namespace

PERSO_EXPORT int32_t Init(ToolModule* module, ToolWindow window, HostCallback callback)
{
    try {
        if (!module)
            return 0;
        auto* priv = new (std::nothrow) PersoPrivate;
        if (!priv)
            return 0;
        priv->callback = callback;
        priv->mainWindow = static_cast<QWidget*>(window);
        priv->defaults.setDefaults();
        module->spareFlag1 = 1;
        module->spareFlag2 = 1;
        module->outputFlags = ORV_OUTPUT_NETDATA;
        module->typeCode = ORV_TYPE_PERSO;
        module->pointNodeCount = 0;
        module->handleFlags = 0x87FA;
        copyName(module->menuName, "Perso");
        copyName(module->description, "Create perso");
        copyName(module->tooltipName, "Perso");
        module->extraText[0] = '\0';
        module->moduleInstance = reinterpret_cast<void*>(&Init);
        module->privateData = priv;
        return 1;
    } catch (...) {
        return 0;
    }
}

// The pointer is cleared after the delete, so a second call deletes null, which does nothing.
PERSO_EXPORT int32_t Destroy(ToolModule* module, ToolWindow)
{
    if (module) {
        delete static_cast<PersoPrivate*>(module->privateData);
        module->privateData = nullptr;
    }
    return 0;
}

PERSO_EXPORT int32_t InitDataCadre(void* priv, Cadre* object, const CadreRect*)
{
    try {
        auto* p = static_cast<PersoPrivate*>(priv);
        if (!p || !object)
            return 0;
        PersoField* field = newField(p->defaults);
        if (!field)
            return 0;
        object->toolData = field;
        return 1;
    } catch (...) {
        return 0;
    }
}

// The new object gets its own PersoField built from the source's record, so the two can be edited
// and freed independently.
PERSO_EXPORT int32_t CopyDataCadre(void*, Cadre* newObject, const Cadre* source)
{
    try {
        const PersoField* from = fieldOf(source);
        if (!newObject || !from)
            return 0;
        PersoField* field = newField(*from);
        if (!field)
            return 0;
        newObject->toolData = field;
        return 1;
    } catch (...) {
        return 0;
    }
}

PERSO_EXPORT void FreeDataCadre(void*, Cadre* object)
{
    if (!object)
        return;
    delete fieldOf(object);
    object->toolData = nullptr;
}

// Write copies exactly this many bytes, so its buffer must be at least this large, and Read
// refuses a shorter block.
PERSO_EXPORT int32_t GetDataSize(void*, Cadre*)
{
    return static_cast<int32_t>(perso::kRecordSize);
}

PERSO_EXPORT int32_t Write(void*, ToolWindow, Cadre* object, void* buffer)
{
    const PersoField* field = fieldOf(object);
    if (!field || !buffer)
        return 0;
    // The record holds no address: the font handle and the glyph address
    // slots are 0 in memory already.
    std::memcpy(buffer, field->record.data(), perso::kRecordSize);
    return 1;
}

PERSO_EXPORT int32_t Read(void*, intptr_t, Cadre* object, const void* data, int32_t size)
{
    try {
        if (!object || !data || size < static_cast<int32_t>(perso::kRecordSize))
            return 0;
        auto* field = new (std::nothrow) PersoField;
        if (!field)
            return 0;
        // The field is attached only after adopt and rebuildCache have returned; if either throws,
        // the object's toolData is left as it was.
        field->adopt(static_cast<const uint8_t*>(data));
        field->rebuildCache();
        object->toolData = field;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Takes the field itself as its first argument, unlike the entry points that get the module's
// private data. The result is 0 whether or not anything was updated.
PERSO_EXPORT int32_t UpdateData(void* data, Cadre*)
{
    try {
        auto* field = static_cast<PersoField*>(data);
        if (field) {
            field->rebuildCache();
            field->updateKeys();
        }
    } catch (...) {
    }
    return 0;
}

PERSO_EXPORT int32_t DrawCadre(void*, ToolSurface* surface, const CadreRect*, Cadre* object)
{
    try {
        const PersoField* field = fieldOf(object);
        // Having nothing to draw, or nowhere to draw it, counts as success; 0 is returned only
        // when drawing throws.
        if (!field || !surface || !surface->bits)
            return 1;
        perso::GraySurface gray{surface->bits, surface->width, surface->height, surface->stride};
        perso::drawField(*field, gray);
        return 1;
    } catch (...) {
        return 0;
    }
}

PERSO_EXPORT int32_t GetCadreInfo(void*, char* buffer, Cadre* object)
{
    const PersoField* field = fieldOf(object);
    if (!field || !buffer)
        return 0;
    const uint32_t flags = field->flags();
    // Centring is tested before left, so it wins if both bits are set, and right is what remains
    // when neither is. Unset styles print as empty strings, which leaves their separating spaces
    // in the text.
    const char* align = (flags & perso::kAlignCenter) ? "Centred" : (flags & perso::kAlignLeft) ? "Left"
                                                                                                : "Right";
    std::snprintf(buffer, ORV_CADRE_INFO_SIZE, "Personalization: Font = %s, Size = %d, Alignment = %s, %s %s %s %s.",
                  field->face().c_str(), static_cast<int>(field->size()), align,
                  (flags & perso::kBold) ? "(Bold)" : "", (flags & perso::kItalic) ? "(Italic)" : "",
                  (flags & perso::kUnderline) ? "(Underlined)" : "",
                  (flags & perso::kTransparent) ? "(Transparent)" : "");
    return 1;
}

PERSO_EXPORT int32_t GetPersoKeys(void*, char* buffer, Cadre* object)
{
    if (!buffer)
        return 0;
    // Zeroing the whole buffer ends the text: the copy below takes at most ORV_PERSO_KEYS_SIZE - 1
    // bytes, so the last byte stays 0. A longer key list is cut there, while the returned count is
    // still the field's own.
    std::memset(buffer, 0, ORV_PERSO_KEYS_SIZE);
    const PersoField* field = fieldOf(object);
    if (!field)
        return 0;
    const std::string keys = field->keys();
    std::memcpy(buffer, keys.data(), std::min(keys.size(), static_cast<size_t>(ORV_PERSO_KEYS_SIZE - 1)));
    return field->keyCount();
}

PERSO_EXPORT int32_t Properties(void* priv, ToolWindow window, CadreRect* pageRect, Cadre* object)
{
    try {
        auto* p = static_cast<PersoPrivate*>(priv);
        if (!p)
            return 0;
        // The context lives in the module's private data while the dialog runs and is emptied
        // afterwards, so it keeps no pointer to an object that may be freed later.
        p->open = perso::PropertiesContext{object, fieldOf(object), pageRect ? *pageRect : CadreRect{}, p->callback,
                                           static_cast<QWidget*>(window)};
        QtPropertiesUi ui;
        const int result = perso::runProperties(ui, p->open);
        p->open = perso::PropertiesContext{};
        return result;
    } catch (...) {
        return 0;
    }
}

// A new object is set up through the same dialog as an existing one. InitDataCadre must have
// attached a field first, otherwise 0 is returned without a dialog.
PERSO_EXPORT int32_t QueryCreate(void* priv, ToolWindow window, CadreRect* pageRect, Cadre* object)
{
    if (!fieldOf(object))
        return 0;
    return Properties(priv, window, pageRect, object);
}

PERSO_EXPORT int32_t QueryNetData(void*, ToolWindow window, Cadre* object, NetInterface* net)
{
    try {
        const PersoField* field = fieldOf(object);
        if (!field || !net || !net->SendCommand || !net->SendBytes || !net->ReadReply)
            return 0;
        // A private cache, built here on the transmission thread: the field's
        // own cache belongs to the user-interface thread, which draws it. A
        // landscape page is turned for sending, so its glyphs turn with it.
        perso::FontSpec spec = field->spec();
        const std::string text = field->text();
        if (object->pageHeader && object->pageHeader->orientation == 1) {
            // Adding 3 modulo 4 is one quarter turn back: direction 0 becomes 3 and direction 1
            // becomes 0. Only the local spec changes, so the stored field keeps its direction.
            const int turned = (spec.direction() + 3) & 3;
            spec.flags = (spec.flags & ~static_cast<uint32_t>(perso::kDirectionMask)) |
                (static_cast<uint32_t>(turned) << perso::kDirectionShift);
        }
        perso::GlyphCache cache;
        perso::buildGlyphCache(spec, cache);
        const WireRect r = wireRect(*object);
        char command[128];
        // After the rectangle come the length of the cache and bitmaps together, then the length
        // of the text, although the text is sent first. With 10000 bytes of bitmaps the fifth
        // number is kCacheSize + 10000.
        std::snprintf(command, sizeof command, "VTEXT %i %i %i %i %i %i", static_cast<int>(r.left),
                      static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom),
                      static_cast<int>(cache.bitmaps.size() + perso::kCacheSize), static_cast<int>(text.size()));
        if (net->SendCommand(window, net->connection, command) != 200)
            return 0;
        // An empty block counts as sent without calling the host, as happens with an empty text or
        // when no glyph has ink. A partial send counts as failure.
        const auto send = [&](const void* bytes, size_t length) {
            return length == 0 ||
                net->SendBytes(window, net->connection, bytes, static_cast<int32_t>(length)) ==
                static_cast<int32_t>(length);
        };
        // The order is text, cache table, bitmaps, and the first failure stops the rest. The data
        // goes out only after the command was answered with 200, and success needs a second 200
        // once everything is sent.
        if (!send(text.data(), text.size()) || !send(cache.bytes.data(), cache.bytes.size()) ||
            !send(cache.bitmaps.data(), cache.bitmaps.size()))
            return 0;
        return net->ReadReply(window, net->connection) == 200 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
