/*
 * Loads the drawing library at run time and fills the member function pointers that the page view
 * calls. load() finds the file under the program folder, looks up each function and creates the
 * context last. It returns 1 on success; after a 0 the pointers may be only partly filled and must
 * not be used.
 */
#include "orvalis/pelodesk/paint_library.h"

#include "orvalis/base/messages.h"

#include <dlfcn.h>

namespace orvalis::pelodesk {

PaintLibrary::~PaintLibrary()
{
    // The context is released by its owner at exit, like every other resource.
    if (m_context && Destroy)
        Destroy(&m_context);
}

int PaintLibrary::load(const std::string& programFolder, Messages& messages)
{
    auto fail = [&](const char* text) {
        messages.showText(text, kMbOk);
        return 0;
    };
    std::string path = programFolder + "/DLLS/PLRPaint.so";
    // RTLD_NOW makes unresolved symbols fail here and not at a first call. RTLD_NODELETE keeps the
    // code mapped, so the pointers remain valid.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        return fail("Can't load 'PLRPaint.dll' library");
    struct Entry {
        const char* name;
        void** slot;
        const char* message;
    } entries[] = {
        {"StretchBW2Gray", reinterpret_cast<void**>(&StretchBW2Gray), "Can't find 'StretchBW2Gray' function"},
        {"InitStretchAllign", reinterpret_cast<void**>(&InitStretchAllign), "Can't find 'InitStretchAllign' function"},
        {"intFaxToScreen", reinterpret_cast<void**>(&intFaxToScreen), "Can't find 'intFaxToScreen' function"},
        {"intScreenToFax", reinterpret_cast<void**>(&intScreenToFax), "Can't find 'intScreenToFax' function"},
        {"rectFaxToScreen", reinterpret_cast<void**>(&rectFaxToScreen), "Can't find 'rectFaxToScreen' function"},
        {"rectScreenToFax", reinterpret_cast<void**>(&rectScreenToFax), "Can't find 'rectScreenToFax' function"},
        {"Init", reinterpret_cast<void**>(&Init), "Can't find 'InitPaint' function"},
        {"Destroy", reinterpret_cast<void**>(&Destroy), "Can't find 'DestroyPaint' function"},
    };
    // Stops at the first missing name and shows its own message.
    for (Entry& e : entries) {
        *e.slot = dlsym(handle, e.name);
        if (!*e.slot)
            return fail(e.message);
    }
    // On failure the context is reset to null, so the destructor does not pass it to Destroy.
    if (!Init(&m_context) || !m_context) {
        m_context = nullptr;
        return fail("The display library DLLS/PLRPaint.so could not be initialised.");
    }
    return 1;
}

} // namespace orvalis::pelodesk
