// The Unknown tool loaded as the host loads it: exports, data round trip,
// description and placeholder drawing.
#include "orvalis/tools/orvalis_tool.h"
#include "tool_exports.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// A set ORVALIS_STAGE_DIR wins over the compiled-in UNKNOWN_STAGE_DIR. Only an unset variable
// falls back: one set to an empty string still counts, giving "/DLLS/Unknown.so".
std::string pluginPath()
{
    const char* stage = std::getenv("ORVALIS_STAGE_DIR");
    return std::string(stage ? stage : UNKNOWN_STAGE_DIR) + "/DLLS/Unknown.so";
}

// Gives each test a freshly initialised module record and an object that holds no data yet; tests
// that need data load it through m_read.
class UnknownTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW makes an unresolved function fail here rather than midway through a test, and
        // RTLD_LOCAL keeps common names such as Read and Write out of the global symbol scope.
        m_handle = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        auto init = reinterpret_cast<ToolInitFn>(dlsym(m_handle, "Init"));
        ASSERT_NE(init, nullptr);
        // The non-zero fill exposes any field that Init leaves unset, since a field expected to be
        // 0 can then pass only if Init wrote it.
        std::memset(&m_module, 0x5A, sizeof m_module);
        ASSERT_EQ(init(&m_module, nullptr, nullptr), 1);
        m_read = reinterpret_cast<ToolReadFn>(dlsym(m_handle, "Read"));
        m_write = reinterpret_cast<ToolWriteFn>(dlsym(m_handle, "Write"));
        m_size = reinterpret_cast<ToolGetDataSizeFn>(dlsym(m_handle, "GetDataSize"));
        m_copy = reinterpret_cast<ToolCopyDataCadreFn>(dlsym(m_handle, "CopyDataCadre"));
        m_free = reinterpret_cast<ToolFreeDataCadreFn>(dlsym(m_handle, "FreeDataCadre"));
        m_info = reinterpret_cast<ToolGetCadreInfoFn>(dlsym(m_handle, "GetCadreInfo"));
        m_draw = reinterpret_cast<ToolDrawCadreFn>(dlsym(m_handle, "DrawCadre"));
        // Zeroing leaves toolData null, the "no data" state that the refusal and empty-object
        // tests start from.
        std::memset(&m_object, 0, sizeof m_object);
        m_object.type = 0x27;
        std::snprintf(m_object.toolFileName, sizeof m_object.toolFileName, "Shape.dll");
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion stops SetUp, so m_free may still be
        // null. The object may also hold no block here, so FreeDataCadre has to accept a null
        // toolData.
        if (m_free)
            m_free(nullptr, &m_object);
    }

    void* m_handle = nullptr;
    ToolModule m_module{};
    Cadre m_object{};
    ToolReadFn m_read = nullptr;
    ToolWriteFn m_write = nullptr;
    ToolGetDataSizeFn m_size = nullptr;
    ToolCopyDataCadreFn m_copy = nullptr;
    ToolFreeDataCadreFn m_free = nullptr;
    ToolGetCadreInfoFn m_info = nullptr;
    ToolDrawCadreFn m_draw = nullptr;
};

TEST_F(UnknownTool, exports_exactly_its_ten_names)
{
    const std::set<std::string> exported = orvalis::tool_testkit::exportedFunctions(pluginPath());
    ASSERT_FALSE(exported.empty());
    std::set<std::string> expected{"Init", "Destroy", "DrawCadre", "InitDataCadre",
                                   "CopyDataCadre", "FreeDataCadre", "Read", "Write",
                                   "GetDataSize", "GetCadreInfo"};
    // Comparing whole sets makes an extra exported function fail just as a missing one does.
    EXPECT_EQ(exported, expected);
}

TEST_F(UnknownTool, init_fills_the_module_fields)
{
    EXPECT_EQ(m_module.typeCode, 0);
    EXPECT_EQ(m_module.outputFlags, 0);
    EXPECT_EQ(m_module.handleFlags, 2);
    EXPECT_EQ(m_module.pointNodeCount, 0);
    EXPECT_EQ(m_module.spareFlag1, 1);
    EXPECT_EQ(m_module.spareFlag2, 1);
    EXPECT_STREQ(m_module.menuName, "Inconnu");
    EXPECT_STREQ(m_module.tooltipName, "Inconnu");
    EXPECT_STREQ(m_module.extraText, "");
}

TEST_F(UnknownTool, block_is_written_back_byte_for_byte)
{
    unsigned char block[100];
    // Since 7 is odd, the 100 values are all different modulo 256 (3, 10, 17, and after 255 at i =
    // 36 comes 6), so a shifted or swapped byte shows up.
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(i * 7 + 3);
    ASSERT_EQ(m_read(nullptr, 100, &m_object, block, 100), 1);
    ASSERT_EQ(m_size(nullptr, &m_object), 100);
    unsigned char out[100] = {};
    ASSERT_EQ(m_write(nullptr, nullptr, &m_object, out), 1);
    EXPECT_EQ(std::memcmp(block, out, 100), 0);
}

TEST_F(UnknownTool, length_beyond_the_buffer_is_refused)
{
    unsigned char block[10] = {};
    // The object claims 20 bytes while the buffer holds 10; Read must return 0 and attach nothing.
    EXPECT_EQ(m_read(nullptr, 20, &m_object, block, 10), 0);
    EXPECT_EQ(m_object.toolData, nullptr);
}

TEST_F(UnknownTool, copy_owns_its_block)
{
    unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(m_read(nullptr, 8, &m_object, block, 8), 1);
    Cadre copy = m_object;
    // The struct assignment also copied the pointer, so it is cleared to leave CopyDataCadre to
    // supply the copy's own block.
    copy.toolData = nullptr;
    ASSERT_EQ(m_copy(nullptr, &copy, &m_object), 1);
    EXPECT_NE(copy.toolData, m_object.toolData);
    // Freeing the copy before writing the original shows that the original's bytes do not depend
    // on the copy's block.
    m_free(nullptr, &copy);
    unsigned char out[8] = {};
    ASSERT_EQ(m_write(nullptr, nullptr, &m_object, out), 1);
    EXPECT_EQ(std::memcmp(block, out, 8), 0);
}

TEST_F(UnknownTool, object_without_data_has_no_size_description_or_write)
{
    char text[ORV_CADRE_INFO_SIZE];
    unsigned char out[4];
    EXPECT_EQ(m_size(nullptr, &m_object), 0);
    EXPECT_EQ(m_info(nullptr, text, &m_object), 0);
    EXPECT_EQ(m_write(nullptr, nullptr, &m_object, out), 0);
    Cadre copy{};
    EXPECT_EQ(m_copy(nullptr, &copy, &m_object), 0);
}

TEST_F(UnknownTool, description_gives_size_in_kilobytes)
{
    std::string block(1536, 'x');
    ASSERT_EQ(m_read(nullptr, 1536, &m_object, block.data(), 1536), 1);
    char text[ORV_CADRE_INFO_SIZE];
    ASSERT_EQ(m_info(nullptr, text, &m_object), 1);
    // The code is printed in hexadecimal (0x27 as 27, not 39), and 1536 / 1024 gives 1.50.
    EXPECT_STREQ(text, "Cadre inconnu code 27 (taille=1.50 ko) fichier manquant : Shape.dll");
}

TEST_F(UnknownTool, placeholder_hatches_the_whole_object)
{
    QImage surface(200, 120, QImage::Format_Grayscale8);
    surface.fill(255);
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The painter and the raw bits refer to the same image, and the stride comes from bytesPerLine
    // because QImage may pad its rows.
    ToolSurface target{&painter, surface.bits(), 200, 120, static_cast<int32_t>(surface.bytesPerLine())};
    CadreRect rect{0, 0, 200, 120};
    ASSERT_EQ(m_draw(nullptr, &target, &rect, &m_object), 1);
    painter.end();
    // Every 8 x 8 cell of the upper half (no text there) holds hatch ink.
    for (int cy = 0; cy + 8 <= 56; cy += 8)
        for (int cx = 0; cx + 8 <= 200; cx += 8) {
            // Counts dark pixels in one of 7 x 25 cells covering rows 0 to 55. Of its 64 pixels,
            // some but not all must be dark, which rules out both a blank area and a solid fill.
            int black = 0;
            for (int y = cy; y < cy + 8; ++y)
                for (int x = cx; x < cx + 8; ++x)
                    black += surface.constScanLine(y)[x] < 128;
            EXPECT_GT(black, 0) << "cell " << cx << "," << cy;
            EXPECT_LT(black, 64) << "cell " << cx << "," << cy;
        }
}

} // namespace
