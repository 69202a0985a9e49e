/*
 * Keeps the personalization fields of a fax document in the registry as a template and puts them
 * back onto the pages of a document. Writing walks the objects of the held pages, has their tool
 * turn them into a fixed-size byte record and picks values out at set offsets; applying goes the
 * other way, patching the record of a newly created object and handing it back to the tool. Both
 * directions share the key layout settingsKey\template\page.N\cadre.M and the offsets below, so a
 * change to one side needs the same change on the other.
 */
#include "orvalis/pelodesk/document_template.h"

#include "orvalis/pelodesk/tool_host.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvalis::pelodesk {
namespace {

// Where the template reads and writes in the personalization tool's record.
constexpr size_t kPersoRecordSize = 16496;
// The parts lie end to end: text 4096 to 8191, size 8192 to 8195, face 8196 to 8227, flags 8228 to
// 8231. All end below 16496, which is why recordOf insists on that size.
constexpr size_t kTextOffset = 4096;
constexpr size_t kTextSize = 4096;
constexpr size_t kSizeOffset = 8192;
constexpr size_t kFaceOffset = 8196;
constexpr size_t kFaceSize = 32;
constexpr size_t kFlagsOffset = 8228;
constexpr uint32_t kBold = 0x2;
constexpr uint32_t kUnderline = 0x8;
constexpr uint32_t kAlignLeft = 0x10;
constexpr uint32_t kAlignCenter = 0x20;
constexpr uint32_t kAlignRight = 0x40;
constexpr uint32_t kCenterCompanion = 0x80;
// The direction takes bits 9 and 10, so it ranges from 0 to 3: flags 0x402 give direction 2 with
// bold set.
constexpr int kDirectionShift = 9;
// The highest page number looked for, not a count: applyTemplate tries page.0 to page.9.
constexpr int kTemplatePages = 9;
constexpr int kFieldsPerPage = 32;

// Low byte first, whatever the host's order. The casts come before the shifts because a uint8_t
// would be promoted to int, where a high byte shifted by 24 may not fit.
uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
        static_cast<uint32_t>(p[3]) << 24;
}

void writeU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string textAt(const std::vector<uint8_t>& record, size_t offset, size_t size)
{
    // The field may be filled to its end without a terminating zero, so the search stops after
    // size bytes.
    const char* p = reinterpret_cast<const char*>(record.data() + offset);
    return std::string(p, strnlen(p, size));
}

// The object's record through its tool; empty when it has none of that size.
std::vector<uint8_t> recordOf(ToolHost& tools, Cadre* object)
{
    CadreTool* tool = tools.toolOf(*object);
    // Write is given no buffer length, so the size the tool reports must match the buffer exactly
    // before it is called.
    if (!tool || !object->toolData || !tool->hasWrite() || !tool->hasGetDataSize() ||
        tool->GetDataSize(object) != static_cast<int32_t>(kPersoRecordSize))
        return {};
    std::vector<uint8_t> record(kPersoRecordSize, 0);
    if (!tool->Write(nullptr, object, record.data()))
        return {};
    return record;
}

bool isField(const Cadre* c)
{
    return c->type == ORV_TYPE_PERSO;
}

} // namespace

std::string templateKey(const std::string& settingsKey)
{
    return settingsKey + "\\template";
}

std::string templateFieldKey(const std::string& settingsKey, int page, int index)
{
    return formatText("%s\\page.%i\\cadre.%i", templateKey(settingsKey).c_str(), page, index);
}

// Without the settings key there is nothing to delete, and that counts as success.
bool clearTemplate(Registry& registry, const std::string& settingsKey)
{
    if (!registry.keyExists(Hive::CurrentUser, settingsKey))
        return true;
    return registry.deleteKey(Hive::CurrentUser, templateKey(settingsKey));
}

// The longest suffix, \template\page.9\cadre.31, has 25 characters, so the settings key may take
// up to kMaxTemplateKeyPath less 25.
bool templateKeysFit(const std::string& settingsKey)
{
    // The longest key the template is read from: past it nothing is applied.
    return templateFieldKey(settingsKey, kTemplatePages, kFieldsPerPage - 1).size() <= kMaxTemplateKeyPath;
}

// The old template is deleted first, so fields that are gone from the document do not linger in
// the registry. The result tells whether the replacement worked and counts the fields stored and
// lost.
TemplateWrite writeTemplate(Registry& registry, const std::string& settingsKey, const FaxDocument& document,
                            ToolHost& tools)
{
    TemplateWrite result;
    result.replaced = registry.deleteKey(Hive::CurrentUser, templateKey(settingsKey));
    if (!templateKeysFit(settingsKey)) {
        // A template stored here would never be applied: every field is lost.
        result.replaced = false;
        for (const auto& page : document.heldPages())
            for (Cadre* c = page->firstCadre; c; c = c->next)
                if (isField(c))
                    ++result.lost;
        return result;
    }
    if (!registry.createKey(Hive::CurrentUser, templateKey(settingsKey)))
        result.replaced = false;
    for (const auto& page : document.heldPages()) {
        const int p = page->header.pageNumber;
        int k = 0;
        for (Cadre* c = page->firstCadre; c; c = c->next) {
            if (!isField(c))
                continue;
            // The index advances even when the field is then skipped for want of a record. The gap
            // does no harm, as applyTemplate tests the indexes one by one.
            const std::string key = templateFieldKey(settingsKey, p, k++);
            const std::vector<uint8_t> record = recordOf(tools, c);
            if (record.empty())
                continue;
            // Page numbers above 9 make longer keys than the one templateKeysFit measured, so the
            // length is tested again here.
            if (key.size() > kMaxTemplateKeyPath) {
                ++result.lost;
                continue;
            }
            const uint32_t flags = readU32(record.data() + kFlagsOffset);
            std::vector<RegistryValue> values{
                {"page", static_cast<uint32_t>(p)},
                {"left", static_cast<uint32_t>(c->left)},
                {"top", static_cast<uint32_t>(c->top)},
                {"right", static_cast<uint32_t>(c->right)},
                {"bottom", static_cast<uint32_t>(c->bottom)},
                {"type", uint32_t{ORV_TYPE_PERSO}},
                {"font-name", textAt(record, kFaceOffset, kFaceSize)},
                {"text", textAt(record, kTextOffset, kTextSize)},
                {"font-size", readU32(record.data() + kSizeOffset)},
                {"font-bold", (flags & kBold) ? 1u : 0u},
                {"font-direction", (flags >> kDirectionShift) & 3u},
                {"font-underline", (flags & kUnderline) ? 1u : 0u},
                // The rows of the rectangle are those of this resolution.
                {"resolution", page->header.resolution == kFine ? 1u : 0u},
            };
            // With several alignment flags the last one written stays.
            const char* align = nullptr;
            // Right thus wins over left, and left over center: flags 0x30 are stored as "left".
            // With none of the three, no font-align value is written.
            if (flags & kAlignCenter)
                align = "center";
            if (flags & kAlignLeft)
                align = "left";
            if (flags & kAlignRight)
                align = "right";
            if (align)
                values.push_back({"font-align", std::string(align)});
            if (registry.writeValues(Hive::CurrentUser, key, values))
                ++result.stored;
            else
                ++result.lost;
        }
    }
    return result;
}

// Returns the number of objects created. A missing page or field key is passed over, but a field
// lacking its page number or a coordinate ends the run; objects created before it stay and are
// counted.
int applyTemplate(Registry& registry, const std::string& settingsKey, FaxDocument& document, ToolHost& tools,
                  Messages& messages)
{
    if (!templateKeysFit(settingsKey))
        return 0;
    int created = 0;
    // Remembered and put back on both ways out of the loop, so that filling in the template does
    // not itself mark the document as changed.
    const bool modified = document.modified();
    for (int i = 0; i <= kTemplatePages; ++i) {
        const std::string pageKey = formatText("%s\\template\\page.%i", settingsKey.c_str(), i);
        if (!registry.keyExists(Hive::CurrentUser, pageKey))
            continue;
        for (int j = 0; j < kFieldsPerPage; ++j) {
            const std::string key = formatText("%s\\template\\page.%i\\cadre.%i", settingsKey.c_str(), i, j);
            if (!registry.keyExists(Hive::CurrentUser, key))
                continue;
            const auto page = registry.readDword(Hive::CurrentUser, key, "page");
            const auto top = registry.readDword(Hive::CurrentUser, key, "top");
            const auto bottom = registry.readDword(Hive::CurrentUser, key, "bottom");
            const auto left = registry.readDword(Hive::CurrentUser, key, "left");
            const auto right = registry.readDword(Hive::CurrentUser, key, "right");
            if (!page || !top || !bottom || !left || !right) {
                messages.showText("error found in registery", "Orvalis Debug", kMbOk);
                document.setModified(modified);
                return created;
            }
            ToolModule* module = tools.findModule(ORV_TYPE_PERSO);
            // The stored page value chooses the target, not the number in the key. It counts from
            // 1 and pageAt from 0, so page 1 becomes index 0.
            FaxPage* target = module ? document.pageAt(static_cast<int>(*page) - 1) : nullptr;
            if (!target)
                continue;

            // The rectangle in the rows of the target page, inside the page.
            int64_t l = static_cast<int32_t>(*left), t = static_cast<int32_t>(*top);
            int64_t r = static_cast<int32_t>(*right), b = static_cast<int32_t>(*bottom);
            const auto resolution = registry.readDword(Hive::CurrentUser, key, "resolution");
            // Only rows depend on the resolution. Rows 200 to 300 stored from a fine page become
            // 100 to 150 on a page that is not fine, and the reverse doubles them. Without a
            // stored resolution they are taken as they are.
            if (resolution && (*resolution == 1) != (target->header.resolution == kFine)) {
                if (*resolution == 1)
                    t /= 2, b /= 2;
                else
                    t *= 2, b *= 2;
            }
            const int64_t w = target->header.width;
            const int64_t h = target->header.rows;
            // Swapped corners are put in order, then cut to the page: left 1100 and right 900 on a
            // page 1000 wide give 900 to 1000. A rectangle with no area left is dropped.
            CadreRect rect{static_cast<int32_t>(std::clamp(std::min(l, r), int64_t{0}, w)),
                           static_cast<int32_t>(std::clamp(std::min(t, b), int64_t{0}, h)),
                           static_cast<int32_t>(std::clamp(std::max(l, r), int64_t{0}, w)),
                           static_cast<int32_t>(std::clamp(std::max(t, b), int64_t{0}, h))};
            if (rect.left >= rect.right || rect.top >= rect.bottom)
                continue;
            const auto text = registry.readString(Hive::CurrentUser, key, "text", kTextSize);

            // Applying twice, or to a document saved with the template's
            // fields, must not double them (two equal fields would also
            // cancel out on the page, being drawn by exclusive-or).
            bool present = false;
            // The comparison uses the converted and clamped rectangle, the same one a new object
            // is created with. A missing stored text counts as an empty one.
            for (Cadre* c = target->firstCadre; c && !present; c = c->next) {
                if (!isField(c) || c->left != rect.left || c->top != rect.top || c->right != rect.right ||
                    c->bottom != rect.bottom)
                    continue;
                const std::vector<uint8_t> record = recordOf(tools, c);
                present = !record.empty() && textAt(record, kTextOffset, kTextSize) == text.value_or("");
            }
            if (present)
                continue;

            Cadre* object = tools.createObject(*target, *module, CadreRect{},
                                               PageRect{rect.left, rect.top, rect.right, rect.bottom});
            if (!object)
                continue;
            std::vector<uint8_t> record = recordOf(tools, object);
            CadreTool* tool = tools.toolOf(*object);
            // The object is already on the page, so it is counted even though its record cannot be
            // filled in.
            if (record.empty() || !tool || !tool->hasRead()) {
                ++created;
                continue;
            }
            // The stored values over the tool's defaults.
            if (const auto face = registry.readString(Hive::CurrentUser, key, "font-name", kFaceSize)) {
                // Zeroed first so that a shorter name leaves no tail of the default. The copy
                // takes the whole string, so the limit given to readString must not exceed the
                // field.
                std::memset(record.data() + kFaceOffset, 0, kFaceSize);
                std::memcpy(record.data() + kFaceOffset, face->data(), face->size());
            }
            if (text) {
                std::memset(record.data() + kTextOffset, 0, kTextSize);
                std::memcpy(record.data() + kTextOffset, text->data(), text->size());
            }
            if (const auto size = registry.readDword(Hive::CurrentUser, key, "font-size"))
                writeU32(record.data() + kSizeOffset, *size);
            uint32_t flags = readU32(record.data() + kFlagsOffset);
            // A missing value leaves the tool's own bit alone, and of a stored one just the lowest
            // bit counts.
            if (const auto bold = registry.readDword(Hive::CurrentUser, key, "font-bold"))
                flags = (*bold & 1) ? flags | kBold : flags & ~kBold;
            if (const auto direction = registry.readDword(Hive::CurrentUser, key, "font-direction"))
                flags = (flags & ~(3u << kDirectionShift)) | ((*direction & 3u) << kDirectionShift);
            if (const auto underline = registry.readDword(Hive::CurrentUser, key, "font-underline"))
                flags = (*underline & 1) ? flags | kUnderline : flags & ~kUnderline;
            // Unlike the other flags, alignment is cleared even when no font-align is stored,
            // which matches how writeTemplate leaves that value out.
            flags &= ~(kAlignLeft | kAlignCenter | kAlignRight | kCenterCompanion);
            if (const auto align = registry.readString(Hive::CurrentUser, key, "font-align", 64)) {
                if (*align == "left")
                    flags |= kAlignLeft;
                else if (*align == "right")
                    flags |= kAlignRight;
                else if (*align == "center")
                    flags |= kAlignCenter;
            }
            writeU32(record.data() + kFlagsOffset, flags);
            // The tool takes the record as if read from a file (keys parsed,
            // glyphs rebuilt), then its update runs as after every template fill.
            tool->FreeDataCadre(object);
            (void)tool->Read(0, object, record.data(), static_cast<int32_t>(record.size()));
            // Its result says nothing the fill needs: the object stays as read.
            if (object->toolData && object->tool)
                (void)callTool("tool UpdateData", object->tool->UpdateData, object->toolData, object);
            ++created;
        }
    }
    document.setModified(modified);
    return created;
}

} // namespace orvalis::pelodesk
