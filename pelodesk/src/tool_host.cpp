/*
 * Loads plug-in tools from shared libraries and lets them create, copy, draw and free the objects
 * on fax pages. loadTools comes first: it fills one record per library, and lookups by type code,
 * command or address hand out pointers into those records, which objects keep in their tool field.
 * For output, renderPageForOutput copies the 1-bit raster, drawObjects walks the page's objects in
 * list order, and drawObject widens the pixels under each one to gray, lets the tool paint, then
 * folds the result back to bits. shutdown gives the tools their closing call once, at the latest
 * from the destructor.
 */
#include "orvalis/pelodesk/tool_host.h"

#include "orvalis/base/messages.h"

#include <QImage>
#include <QPainter>

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace orvalis::pelodesk {

// One loaded plug-in: its record and the file-format view of it.
class LoadedTool final : public CadreTool {
public:
    ToolModule record{};
    void* handle = nullptr;
    bool isUnknown = false; // the fallback tool: no command, button or menu item

    ToolModule* module() override { return &record; }
    // A tool that sets no instance of its own is represented by its dlopen handle.
    void* instance() override { return record.moduleInstance ? record.moduleInstance : handle; }
    bool hasRead() const override { return record.Read != nullptr; }
    bool hasWrite() const override { return record.Write != nullptr; }
    bool hasGetDataSize() const override { return record.GetDataSize != nullptr; }
    bool hasFreeDataCadre() const override { return record.FreeDataCadre != nullptr; }
    int32_t Read(intptr_t windowOrSize, Cadre* cadre, const void* data, int32_t size) override
    {
        return callTool("tool Read", record.Read, record.privateData, windowOrSize, cadre, data, size);
    }
    int32_t Write(void* owner, Cadre* cadre, void* buffer) override
    {
        return callTool("tool Write", record.Write, record.privateData, owner, cadre, buffer);
    }
    int32_t GetDataSize(Cadre* cadre) override
    {
        return callTool("tool GetDataSize", record.GetDataSize, record.privateData, cadre);
    }
    void FreeDataCadre(Cadre* cadre) override
    {
        // The tool is called only while there is data, and the pointer is cleared afterwards, so a
        // second call on the same object does nothing.
        if (cadre->toolData)
            callTool("tool FreeDataCadre", record.FreeDataCadre, record.privateData, cadre);
        cadre->toolData = nullptr;
    }
};

namespace {

// Defensive limits on discovery: a "Tools" folder holding thousands of
// entries, or names too long for the record, must not stall or overflow it.
constexpr size_t kMaxToolFolderEntries = 4096;
// Point nodes given to one object at most (a tool's count is its own).
constexpr int32_t kMaxPointNodes = 64;

// dlsym yields null for a name the library does not export, so an optional entry point shows up as
// a null member that can be tested before use.
template <typename T>
T bind(void* handle, const char* name)
{
    return reinterpret_cast<T>(dlsym(handle, name));
}

void bindExports(ToolModule& m, void* handle)
{
    m.Init = bind<ToolInitFn>(handle, "Init");
    m.Destroy = bind<ToolDestroyFn>(handle, "Destroy");
    m.Read = bind<ToolReadFn>(handle, "Read");
    m.Write = bind<ToolWriteFn>(handle, "Write");
    m.Properties = bind<ToolPropertiesFn>(handle, "Properties");
    m.QueryCreate = bind<ToolQueryCreateFn>(handle, "QueryCreate");
    m.DrawCadre = bind<ToolDrawCadreFn>(handle, "DrawCadre");
    m.InitDataCadre = bind<ToolInitDataCadreFn>(handle, "InitDataCadre");
    m.FreeDataCadre = bind<ToolFreeDataCadreFn>(handle, "FreeDataCadre");
    m.PtInObject = bind<ToolPtInObjectFn>(handle, "PtInObject");
    m.GetCadreInfo = bind<ToolGetCadreInfoFn>(handle, "GetCadreInfo");
    m.spareEntry = nullptr;
    m.QueryNetData = bind<ToolQueryNetDataFn>(handle, "QueryNetData");
    m.CopyDataCadre = bind<ToolCopyDataCadreFn>(handle, "CopyDataCadre");
    m.GetDataSize = bind<ToolGetDataSizeFn>(handle, "GetDataSize");
    m.GetPersoKeys = bind<ToolGetPersoKeysFn>(handle, "GetPersoKeys");
    m.UpdateData = bind<ToolUpdateDataFn>(handle, "UpdateData");
}

// The contract's rules on exports.
bool exportsAreValid(const ToolModule& m)
{
    // Init is the one export every tool needs. The other demands hold only for tools that attach
    // data to objects: they must also copy and free it, and if they can write it they must be able
    // to read it back.
    if (!m.Init)
        return false;
    if (m.InitDataCadre && (!m.CopyDataCadre || !m.FreeDataCadre || (m.Write && !m.Read)))
        return false;
    return true;
}

// Gives the part after the last slash: "/a/Tools/Line.so" becomes "Line.so", and a path without a
// slash comes back whole.
std::string baseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lists the plug-in file names in a folder, without their path. A folder that cannot be opened
// gives an empty list, so a program without extra tools still starts.
std::vector<std::string> toolFiles(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    size_t seen = 0;
    while (dirent* entry = readdir(dir)) {
        // Every directory entry counts towards the limit, including "." and ".." and files that
        // are not plug-ins.
        if (++seen > kMaxToolFolderEntries)
            break;
        std::string name = entry->d_name;
        // The name must be longer than the suffix itself, and strictly shorter than the record's
        // field so that its terminator fits too.
        if (name.size() > 3 && name.size() < ORV_TOOL_FILE_NAME_SIZE && name.compare(name.size() - 3, 3, ".so") == 0)
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order. Sorting makes the load order, and with it the order of the tool
    // list, the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

// Eight gray pixels (0 black, 255 white) for each byte of 1-bit pixels.
struct ExpandTable {
    uint8_t values[256][8];
    ExpandTable()
    {
        // Bit 7 is the leftmost pixel: 0xA0 expands to 255, 0, 255 and then five zeros.
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                values[b][i] = ((b >> (7 - i)) & 1) ? 255 : 0;
    }
};
const ExpandTable kExpandTable;
const auto& kExpand = kExpandTable.values;

// Rectangles that do not meet give an inverted result: spans 0 to 10 and 20 to 30 give left 20 and
// right 10. Test the result with isEmpty before using its size.
PageRect intersect(const PageRect& a, const PageRect& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

bool isEmpty(const PageRect& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

} // namespace

// Gives an empty text for an unknown code, so callers need no null check.
const char* toolTypeName(uint32_t code)
{
    const char* name = orvToolTypeName(code);
    return name ? name : "";
}

ToolHost::ToolHost() = default;

ToolHost::~ToolHost()
{
    // The libraries stay mapped (RTLD_NODELETE): a plug-in that defined Qt
    // classes must not be unmapped before the program ends.
    shutdown(nullptr);
}

// Loads one library and puts it at the front of the list. It returns 1 when loaded, 0 when a
// normal tool is skipped as unusable, and an error code otherwise. For the fallback tool every
// failure becomes kToolsNoUnknown, because the program cannot go on without it.
int ToolHost::tryLoad(const std::string& path, bool unknown, ToolWindow mainWindow, HostCallback callback)
{
    // RTLD_NOW makes a library with unresolved symbols fail here instead of in a later call.
    // RTLD_LOCAL keeps the exports apart, since all plug-ins use the same names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        return unknown ? kToolsNoUnknown : 0;
    // The fallback is exempt from this check but, being in the list already, counts towards the
    // limit for the tools after it.
    if (!unknown && static_cast<int>(m_tools.size()) + 1 > ORV_MAX_TOOL_MODULES) {
        dlclose(handle);
        return kToolsTooMany;
    }
    std::unique_ptr<LoadedTool> tool(new (std::nothrow) LoadedTool);
    if (!tool) {
        dlclose(handle);
        return unknown ? kToolsNoUnknown : kToolsNoMemory;
    }
    tool->handle = handle;
    tool->isUnknown = unknown;
    ToolModule& m = tool->record;
    bindExports(m, handle);
    if (!exportsAreValid(m)) {
        dlclose(handle);
        return unknown ? kToolsNoUnknown : 0;
    }
    m.platformKind = platformCode();
    std::string name = baseName(path);
    std::snprintf(m.fileName, sizeof m.fileName, "%s", name.c_str());
    // The platform kind and file name are set before this call, so Init can already read them from
    // the record.
    callTool("tool Init", m.Init, &m, mainWindow, callback);
    // The tool's texts are its own: make sure they end inside their fields.
    m.menuName[ORV_TOOL_NAME_SIZE - 1] = '\0';
    m.description[ORV_TOOL_NAME_SIZE - 1] = '\0';
    m.tooltipName[ORV_TOOL_NAME_SIZE - 1] = '\0';
    m.extraText[ORV_TOOL_NAME_SIZE - 1] = '\0';
    // The command number comes from the type code, which is known only after Init has filled in
    // the record.
    m.commandId = ORV_TOOL_COMMAND_BASE + m.typeCode;
    // Each record links to the one loaded before it. The records live in separately allocated
    // adapters, so these links and the pointers held by objects survive when the vector moves its
    // elements.
    m.next = m_tools.empty() ? nullptr : &m_tools.front()->record;
    m_tools.insert(m_tools.begin(), std::move(tool));
    return 1;
}

// Loads the fallback tool first and then the Tools folder in name order. A negative result stops
// the loading at once, but tools loaded until then stay in the list. On success the count returned
// includes the fallback.
int ToolHost::loadTools(const std::string& programFolder, ToolWindow mainWindow, HostCallback callback)
{
    int unknown = tryLoad(programFolder + "/DLLS/Unknown.so", true, mainWindow, callback);
    if (unknown < 0)
        return unknown;
    std::string folder = programFolder + "/Tools";
    for (const std::string& name : toolFiles(folder)) {
        int result = tryLoad(folder + "/" + name, false, mainWindow, callback);
        if (result < 0)
            return result;
    }
    return static_cast<int>(m_tools.size());
}

// Results without a case here, such as a tool count, show no message.
void ToolHost::reportLoadResult(int result, Messages& messages)
{
    switch (result) {
    case kToolsNoUnknown:
        messages.show(kMbOk | kMbIconExclamation, kStrUnknownToolMissing);
        break;
    case kToolsTooMany:
        messages.show(kMbOk | kMbIconExclamation, kStrTooManyTools);
        break;
    case kToolsNoMemory:
        messages.show(kMbOk | kMbIconExclamation, kStrToolsNotLoaded);
        break;
    default:
        break;
    }
}

// The list runs from the last loaded tool to the first, so the fallback comes at the end.
std::vector<ToolModule*> ToolHost::modules() const
{
    std::vector<ToolModule*> list;
    for (const auto& tool : m_tools)
        list.push_back(&tool->record);
    return list;
}

std::vector<ToolModule*> ToolHost::commandTools() const
{
    std::vector<ToolModule*> list;
    for (const auto& tool : m_tools)
        if (!tool->isUnknown)
            list.push_back(&tool->record);
    return list;
}

// The search starts with the tool loaded last, so when two tools share a type code the later file
// name wins.
ToolModule* ToolHost::findModule(uint32_t code) const
{
    for (const auto& tool : m_tools)
        if (static_cast<uint32_t>(tool->record.typeCode) == code)
            return &tool->record;
    return nullptr;
}

// Searches commandTools, so the fallback is never found by a command number although its record
// holds one.
ToolModule* ToolHost::findByCommand(int commandId) const
{
    for (ToolModule* m : commandTools())
        if (m->commandId == commandId)
            return m;
    return nullptr;
}

// Compares addresses only and never reads through the pointer. A null pointer, as findModule
// returns for an unknown code, therefore simply finds nothing.
LoadedTool* ToolHost::adapterOf(const ToolModule* module) const
{
    for (const auto& tool : m_tools)
        if (&tool->record == module)
            return tool.get();
    return nullptr;
}

CadreTool* ToolHost::findTool(uint32_t code)
{
    return adapterOf(findModule(code));
}

// The object's own tool pointer counts only if it is the address of a record in this host;
// otherwise the type code decides.
CadreTool* ToolHost::toolOf(const Cadre& cadre)
{
    if (LoadedTool* tool = adapterOf(cadre.tool))
        return tool;
    return findTool(cadre.type);
}

// Builds an object for a tool and appends it to the page. The append comes last, so running out of
// memory returns null and leaves the page unchanged.
Cadre* ToolHost::createObject(FaxPage& page, ToolModule& module, const CadreRect& displayRect,
                              const PageRect& pageRect)
{
    Cadre* object = newCadre();
    if (!object)
        return nullptr;
    object->handleFlags = static_cast<uint32_t>(module.handleFlags);
    object->displayRect = displayRect;
    object->left = pageRect.left;
    object->top = pageRect.top;
    object->right = pageRect.right;
    object->bottom = pageRect.bottom;
    object->page = page.header.pageNumber;
    object->type = static_cast<uint32_t>(module.typeCode);
    object->tool = &module;
    object->toolInstance = module.moduleInstance;
    std::snprintf(object->toolFileName, sizeof object->toolFileName, "%s", module.fileName);
    // The point nodes the tool declares, chained in order.
    CadrePointNode** link = reinterpret_cast<CadrePointNode**>(&object->pointNodes);
    // A count of 100 gives 64 nodes, and a zero or negative count gives none. link always points
    // at the field that receives the next node, so the first node needs no special case.
    for (int32_t i = 0; i < std::min(module.pointNodeCount, kMaxPointNodes); ++i) {
        auto* node = new (std::nothrow) CadrePointNode{};
        if (!node) {
            freeCadre(object);
            return nullptr;
        }
        *link = node;
        link = &node->next;
    }
    // The tool sees the page (its resolution and orientation) from the start.
    object->pageHeader = &page.header;
    // If the tool cannot set up its data, the object still goes onto the page, but without data;
    // freeObject then has nothing to hand back to the tool.
    if (module.InitDataCadre && !callTool("tool InitDataCadre", module.InitDataCadre, module.privateData, object, &displayRect))
        object->toolData = nullptr;
    page.appendCadre(object);
    return object;
}

// The tool's data goes first, because the tool is given the object itself and needs it intact. A
// null object is ignored.
void ToolHost::freeObject(Cadre* object)
{
    if (!object)
        return;
    if (object->toolData)
        if (CadreTool* tool = toolOf(*object))
            tool->FreeDataCadre(object);
    freeCadre(object);
}

// Makes an independent copy that belongs to no page; the caller must append it or pass it to
// freeObject. It returns null when memory runs out.
Cadre* ToolHost::duplicateObject(const Cadre& source)
{
    Cadre* copy = newCadre();
    if (!copy)
        return nullptr;
    *copy = source;
    // The assignment above also copied the source's pointers. They are cleared before anything can
    // fail, so that freeing a half-built copy cannot touch the source's nodes, data or neighbours.
    copy->next = nullptr;
    copy->previous = nullptr;
    copy->pointNodes = nullptr;
    copy->toolData = nullptr;
    CadrePointNode** link = reinterpret_cast<CadrePointNode**>(&copy->pointNodes);
    for (auto* node = static_cast<const CadrePointNode*>(source.pointNodes); node; node = node->next) {
        auto* twin = new (std::nothrow) CadrePointNode(*node);
        if (!twin) {
            freeCadre(copy);
            return nullptr;
        }
        // The copied node still points into the source's chain, so it is cut off before being
        // linked.
        twin->next = nullptr;
        *link = twin;
        link = &twin->next;
    }
    ToolModule* module = source.tool ? source.tool : findModule(source.type);
    // When the tool has no copy function, or its copy fails, the duplicate is kept with no tool
    // data rather than sharing the source's.
    if (source.toolData && module && module->CopyDataCadre)
        if (!callTool("tool CopyDataCadre", module->CopyDataCadre, module->privateData, copy, &source))
            copy->toolData = nullptr;
    return copy;
}

// Draws into the caller's image, which needs at least the page's row count times stride bytes.
// Each object starts from what the earlier ones left, so later objects lie on top.
void ToolHost::drawObjects(const FaxPage& page, uint8_t* image, size_t stride)
{
    MonoTarget target{image, page.header.width, page.header.rows, static_cast<int32_t>(stride),
                      page.header.resolution, page.header.orientation};
    const PageRect all{0, 0, page.header.width, page.header.rows};
    for (Cadre* c = page.firstCadre; c; c = c->next) {
        ToolModule* module = c->tool ? c->tool : findModule(c->type);
        // An object its tool fails to draw is left out of the image.
        if (module && (module->outputFlags & ORV_OUTPUT_DRAWN))
            (void)drawObject(target, *c, all);
    }
}

// Offers each object to its tool's QueryNetData in list order. The first failure ends the walk
// with false, and calls already made are not taken back.
bool ToolHost::sendObjectData(const FaxPage& page, const NetInterface& net, void* owner, std::string*)
{
    for (Cadre* c = page.firstCadre; c; c = c->next) {
        ToolModule* module = c->tool ? c->tool : findModule(c->type);
        if (!module || !(module->outputFlags & ORV_OUTPUT_NETDATA) || !module->QueryNetData)
            continue;
        // The tool gets a record of its own: it may not keep or change ours.
        NetInterface record = net;
        if (!callTool("tool QueryNetData", module->QueryNetData, module->privateData, owner, c, &record))
            return false;
    }
    return true;
}

// Returns 1 when the tool has drawn and 0 otherwise. The tool works on a separate surface, and the
// page's bits change only after it reports success, so a failed drawing leaves them as they were.
int ToolHost::drawObject(MonoTarget& target, Cadre& object, const PageRect& clip, const FailedDrawSink& failed)
{
    ToolModule* module = object.tool ? object.tool : findModule(object.type);
    // An object's corners may be stored in either order; from here on left and top are the smaller
    // values. Right and bottom are exclusive.
    PageRect rect{std::min(object.left, object.right), std::min(object.top, object.bottom),
                  std::max(object.left, object.right), std::max(object.top, object.bottom)};
    PageRect page{0, 0, target.width, target.rows};
    PageRect visible = intersect(intersect(rect, clip), page);
    if (isEmpty(visible) || !module || !module->DrawCadre)
        return 0;

    // Rectangles come from documents: a surface more than twice the page's
    // larger side (or sizes that overflow) would only exhaust memory, so such
    // objects are not drawn.
    const int64_t limit = 2 * static_cast<int64_t>(std::max(target.width, target.rows));
    // Widened before subtracting: left -2000000000 and right 2000000000 lie 4000000000 apart, more
    // than 32 bits can hold.
    const int64_t wide = static_cast<int64_t>(rect.right) - rect.left;
    const int64_t tall = static_cast<int64_t>(rect.bottom) - rect.top;
    if (wide > limit || tall > limit)
        return 0;

    // Fine pages are drawn in page pixels; normal pages at fine resolution
    // with the line axis doubled.
    const bool normal = target.resolution != 1;
    // At most one of the two factors is 2. A 100 by 50 object on a normal page gets a 100 by 100
    // surface, or 200 by 50 when the orientation is 1.
    const int sx = normal && target.orientation == 1 ? 2 : 1;
    const int sy = normal && target.orientation != 1 ? 2 : 1;
    const int32_t w = rect.right - rect.left;
    const int32_t h = rect.bottom - rect.top;
    QImage surface(w * sx, h * sy, QImage::Format_Grayscale8);
    if (surface.isNull())
        return 0;
    // The page pixels under the object (white outside the page).
    uint8_t* surfaceBits = surface.bits();
    const auto surfaceStride = static_cast<size_t>(surface.bytesPerLine());
    const int32_t xFirst = std::max(rect.left, 0);
    const int32_t xLast = std::min(rect.right, target.width);
    std::vector<uint8_t> expanded;
    // Room for whole page bytes. Columns 10 to 20 (xLast 21) touch bytes 1 and 2, so 16 gray
    // values are needed, of which 11 are used from offset 2 on.
    if (xFirst < xLast)
        expanded.resize(static_cast<size_t>(((xLast - 1) >> 3) - (xFirst >> 3) + 1) * 8);
    for (int32_t y = 0; y < surface.height(); ++y) {
        uint8_t* out = surfaceBits + static_cast<size_t>(y) * surfaceStride;
        const int32_t py = rect.top + y / sy;
        // With doubled rows, surface rows 2n and 2n + 1 show the same page row, so the odd one
        // repeats the row just filled.
        if (sy == 2 && (y & 1)) {
            std::memcpy(out, out - surfaceStride, static_cast<size_t>(surface.width()));
            continue;
        }
        // White comes first, so columns and rows of the object that lie off the page need no
        // further work.
        std::memset(out, 255, static_cast<size_t>(surface.width()));
        if (py < 0 || py >= target.rows || xFirst >= xLast)
            continue;
        const uint8_t* row = target.bits + static_cast<size_t>(py) * static_cast<size_t>(target.stride);
        if (sx == 1) {
            // Whole bytes through the expansion table, then the object's part.
            uint8_t* e = expanded.data();
            for (int32_t i = xFirst >> 3; i <= (xLast - 1) >> 3; ++i, e += 8)
                std::memcpy(e, kExpand[row[i]], 8);
            std::memcpy(out + (xFirst - rect.left), expanded.data() + (xFirst & 7),
                        static_cast<size_t>(xLast - xFirst));
            continue;
        }
        // The row is already white, so only black page pixels (bit 0) are written, each as two
        // neighbouring surface pixels.
        for (int32_t px = xFirst; px < xLast; ++px) {
            if ((row[px >> 3] >> (7 - (px & 7))) & 1)
                continue;
            const int32_t x = (px - rect.left) * sx;
            out[x] = 0;
            out[x + 1] = 0;
        }
    }
    int32_t drawn = 0;
    {
        // The painter must be gone before the surface is read back; the end of this block finishes
        // its painting.
        QPainter painter(&surface);
        // Smoothed edges would be gray and then be cut at 128 on the way back to 1 bit, so
        // smoothing is off.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        ToolSurface ts{&painter, surface.bits(), surface.width(), surface.height(),
                       static_cast<int32_t>(surface.bytesPerLine())};
        // The tool draws in surface coordinates that start at 0, 0, with the doubled axis
        // included, not in page coordinates.
        CadreRect local{0, 0, surface.width(), surface.height()};
        drawn = callTool("tool DrawCadre", module->DrawCadre, module->privateData, &ts, &local, &object);
    }
    if (!drawn) {
        // The sink is optional. It receives page coordinates: an object at 10, 20, 110, 70 is
        // reported as 10, 21, 109, 70.
        if (failed)
            failed(PageRect{rect.left, rect.top + 1, rect.right - 1, rect.bottom});
        return 0;
    }
    // Back to 1 bit: a page pixel is black when any of its surface pixels is.
    const uint8_t* drawnBits = surface.constBits();
    // Only the visible part is written back, which keeps whatever the tool painted outside the
    // clip or the page out of the image.
    for (int32_t py = visible.top; py < visible.bottom; ++py) {
        const uint8_t* r0 = drawnBits + static_cast<size_t>((py - rect.top) * sy) * surfaceStride;
        const uint8_t* r1 = sy == 2 ? r0 + surfaceStride : r0;
        uint8_t* row = target.bits + static_cast<size_t>(py) * static_cast<size_t>(target.stride);
        int32_t px = visible.left;
        while (px < visible.right) {
            // One page byte at a time: the bits to set white and to clear black.
            const int32_t byteIndex = px >> 3;
            const int32_t end = std::min(visible.right, (byteIndex + 1) * 8);
            unsigned white = 0;
            unsigned touched = 0;
            for (; px < end; ++px) {
                const int32_t x0 = (px - rect.left) * sx;
                const int32_t x1 = x0 + sx - 1;
                const unsigned bit = 0x80u >> (px & 7);
                touched |= bit;
                // The top bit survives only if all samples are 128 or more: 255 with 100 gives 0,
                // which is black. Without doubling, the four samples are the same pixel.
                if ((r0[x0] & r0[x1] & r1[x0] & r1[x1] & 0x80) != 0)
                    white |= bit;
            }
            // Bits outside the object keep their value. For columns 10 to 20, touched is 0x3F in
            // byte 1 and 0xF8 in byte 2.
            row[byteIndex] = static_cast<uint8_t>((row[byteIndex] & ~touched) | white);
        }
    }
    return 1;
}

// Returns the page with its objects drawn in, as 1-bit rows in which a set bit is white. An empty
// vector means that memory ran out or the rows could not be read.
std::vector<uint8_t> ToolHost::renderPageForOutput(const FaxPage& page, bool forceNormal, int32_t* stride)
{
    const int32_t width = page.header.width;
    const int32_t rows = page.header.rows;
    // Rows are padded to whole 16-pixel units: a width of 20 gives (35 / 16) * 2 = 4 bytes.
    const int32_t outStride = ((width + 15) / 16) * 2;
    if (stride)
        *stride = outStride;
    std::vector<uint8_t> image;
    try {
        image.assign(static_cast<size_t>(rows) * static_cast<size_t>(outStride), 0xFF);
    } catch (const std::bad_alloc&) {
        return {};
    }
    // The smaller stride bounds the copy on both sides; where the page's rows are shorter, the
    // rest stays white.
    const size_t rowBytes = static_cast<size_t>(std::min(page.stride, outStride));
    // A page not in memory is read from its file for this image only, so
    // rendering every page (export, ink check, size estimate) keeps none.
    if (!page.copyRows(image.data(), static_cast<size_t>(outStride), rowBytes))
        return {};
    drawObjects(page, image.data(), static_cast<size_t>(outStride));
    if (forceNormal && page.header.resolution == 1) {
        // Merged after the objects are drawn, so they lose resolution as well. Black in either row
        // becomes black in both: 0xF0 and 0x3C both become 0x30. The row count stays the same, and
        // an odd last row is left alone.
        for (int32_t y = 0; y + 1 < rows; y += 2) {
            uint8_t* a = image.data() + static_cast<size_t>(y) * static_cast<size_t>(outStride);
            uint8_t* b = a + outStride;
            for (int32_t i = 0; i < outStride; ++i)
                a[i] = b[i] = static_cast<uint8_t>(a[i] & b[i]);
        }
    }
    return image;
}

// True only if each held page shows something black, so a document with no held pages gives true.
// A page that cannot be rendered counts as having no ink.
bool ToolHost::pagesHaveInk(const FaxDocument& document, int32_t currentResolution)
{
    const size_t start = currentResolution == 1 ? 487295 : 243647;
    for (const auto& page : document.heldPages()) {
        std::vector<uint8_t> image = renderPageForOutput(*page, false, nullptr);
        if (image.empty())
            return false;
        bool ink = false;
        // The start is capped at the last byte for smaller images; the check for an empty image
        // above keeps size() - 1 from wrapping.
        for (size_t i = std::min(start, image.size() - 1); i >= 1 && !ink; --i)
            ink = image[i] != 0xFF;
        if (!ink)
            return false;
    }
    return true;
}

// Can be called repeatedly: the flag lets Destroy run once per tool, even when the destructor
// follows an explicit call.
void ToolHost::shutdown(ToolWindow pageWindow)
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    for (const auto& tool : m_tools)
        callTool("tool Destroy", tool->record.Destroy, &tool->record, pageWindow);
}

} // namespace orvalis::pelodesk

namespace orvalis::pelodesk {

// Joins the key texts of all objects on the held pages, ending each with one newline: "A" and
// "B\n" give "A\nB\n".
std::string ToolHost::persoKeys(const FaxDocument& document) const
{
    std::string keys;
    std::vector<char> buffer(ORV_PERSO_KEYS_SIZE);
    for (const auto& page : document.heldPages()) {
        for (Cadre* c = page->firstCadre; c; c = c->next) {
            ToolModule* module = c->tool ? c->tool : findModule(c->type);
            if (!module || !module->GetPersoKeys)
                continue;
            // Cleared for each object, so a tool that writes no terminator does not pick up the
            // end of the previous text.
            std::fill(buffer.begin(), buffer.end(), '\0');
            if (module->GetPersoKeys(module->privateData, buffer.data(), c) <= 0)
                continue;
            // The tool's text, bounded by its buffer even without a terminator.
            const auto end = std::find(buffer.begin(), buffer.end(), '\0');
            keys.append(buffer.begin(), end);
            if (!keys.empty() && keys.back() != '\n')
                keys += '\n';
        }
    }
    return keys;
}

} // namespace orvalis::pelodesk
