// The staged PLRPaint.so, loaded once per test binary and bound by name as
// the program binds it.
#pragma once

#include "orvalis/plrpaint/plrpaint.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <ostream>
#include <string>

// Rectangles compare side by side; a failed comparison prints all four sides.
// (In the rectangle's own namespace, where the assertions look them up.)
inline bool operator==(const PLRRect& a, const PLRRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline void PrintTo(const PLRRect& r, std::ostream* os)
{
    *os << "{left " << r.left << ", top " << r.top << ", right " << r.right << ", bottom " << r.bottom << "}";
}

namespace plrpaint_test {

struct Library {
    std::string path;
    std::string error;
    void* module = nullptr;
    PLRInitFn init = nullptr;
    PLRDestroyFn destroy = nullptr;
    PLRInitStretchAllignFn initStretchAllign = nullptr;
    PLRIntConvertFn intScreenToFax = nullptr;
    PLRIntConvertFn intFaxToScreen = nullptr;
    PLRRectConvertFn rectScreenToFax = nullptr;
    PLRRectConvertFn rectFaxToScreen = nullptr;
    PLRStretchBW2GrayFn stretchBW2Gray = nullptr;
};

// DLLS/PLRPaint.so below ORVALIS_STAGE_DIR, else where the build staged it.
inline std::string libraryPath()
{
    if (const char* stage = std::getenv("ORVALIS_STAGE_DIR"); stage && *stage)
        return std::string(stage) + "/DLLS/PLRPaint.so";
    return PLRPAINT_STAGED_LIBRARY;
}

template <typename Fn>
Fn bind(void* module, const char* name)
{
    return reinterpret_cast<Fn>(dlsym(module, name));
}

inline const Library& library()
{
    static const Library lib = [] {
        Library l;
        l.path = libraryPath();
        l.module = dlopen(l.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!l.module) {
            const char* error = dlerror();
            l.error = error ? error : "dlopen failed";
            return l;
        }
        l.init = bind<PLRInitFn>(l.module, "Init");
        l.destroy = bind<PLRDestroyFn>(l.module, "Destroy");
        l.initStretchAllign = bind<PLRInitStretchAllignFn>(l.module, "InitStretchAllign");
        l.intScreenToFax = bind<PLRIntConvertFn>(l.module, "intScreenToFax");
        l.intFaxToScreen = bind<PLRIntConvertFn>(l.module, "intFaxToScreen");
        l.rectScreenToFax = bind<PLRRectConvertFn>(l.module, "rectScreenToFax");
        l.rectFaxToScreen = bind<PLRRectConvertFn>(l.module, "rectFaxToScreen");
        l.stretchBW2Gray = bind<PLRStretchBW2GrayFn>(l.module, "StretchBW2Gray");
        return l;
    }();
    return lib;
}

// A fixture with a fresh context from Init, destroyed after the test.
class PaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Library& l = library();
        ASSERT_NE(l.module, nullptr) << l.error;
        ASSERT_TRUE(l.init && l.destroy && l.initStretchAllign && l.intScreenToFax && l.intFaxToScreen &&
                    l.rectScreenToFax && l.rectFaxToScreen && l.stretchBW2Gray);
        ASSERT_EQ(l.init(&ctx), 1);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        if (library().destroy)
            library().destroy(&ctx);
    }
    const Library& lib = library();
    PLRPaintHandle ctx = nullptr;
};

} // namespace plrpaint_test
