// The line tool loaded by the real tool host: exports and data, drawing
// pinned pixel by pixel on fine and normal pages, and the live dialog.
#include "orvalis/pelodesk/tool_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

using namespace orvalis;
using orvalis::pelodesk::MonoTarget;
using orvalis::pelodesk::PageRect;
using orvalis::pelodesk::ToolHost;

// The environment variable wins over the directory compiled in as LIGNE_STAGE_DIR, so one binary
// can test another stage tree. Only an unset variable falls back; one set to an empty string is
// used as it stands.
std::string stageDir()
{
    const char* stage = std::getenv("ORVALIS_STAGE_DIR");
    return stage ? stage : LIGNE_STAGE_DIR;
}

constexpr int32_t kDefaultType = 0;

// Copied byte for byte into a cadre's toolData, so the field order and the 32-bit widths must
// match what the tool stores: four fields of 4 bytes make the 16 that GetDataSize and Read are
// tested for.
struct LineData {
    int32_t type;
    int32_t weight;
    int32_t color;
    int32_t hide;
};

// One host with LIGNE loaded for the whole test binary.
class LigneTool : public ::testing::Test {
protected:
    // GoogleTest runs this once per suite, so the plain LigneTool tests and the LignePixels
    // instantiation each load a host of their own into the same static pointer.
    static void SetUpTestSuite()
    {
        s_host = new ToolHost;
        EXPECT_GT(s_host->loadTools(stageDir(), nullptr, nullptr), 0) << "no tools in " << stageDir();
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        // Cleared so that the next suite to use the fixture does not start from a dangling
        // pointer.
        s_host = nullptr;
    }
    void SetUp() override
    {
        m_module = s_host->findModule(ORV_TYPE_LINE);
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use
        // m_module without checking it.
        ASSERT_NE(m_module, nullptr) << "Tools/Ligne.so not loaded from " << stageDir();
    }
    void TearDown() override
    {
        // Tests that work on the module alone make no page. Where there is one, its cadres are
        // released through the host, which must still exist; the suite deletes it only after its
        // last test.
        if (m_page)
            m_page->releaseCadres(s_host);
    }

    // A white page and one line on it at the page rectangle given.
    Cadre* line(Resolution resolution, PageRect r, LineData d)
    {
        // Assigning here destroys the page of an earlier call, so a test that calls line() again
        // first releases the old cadres through the host. Cadre pointers from the earlier call
        // must not be used after that.
        m_page = createBlankPage(kPortrait, resolution);
        Cadre* c = s_host->createObject(*m_page, *m_module, CadreRect{r.left, r.top, r.right, r.bottom}, r);
        EXPECT_NE(c, nullptr);
        // Overwrites the values the tool gave the new object, without any range check, so a test
        // can plant values out of range as a file could.
        if (c && c->toolData)
            std::memcpy(c->toolData, &d, sizeof d);
        return c;
    }
    // Draws the page's objects; the black pixels of the area from (100, 100)
    // to (140, 140), relative to (100, 100).
    std::set<std::pair<int, int>> draw()
    {
        // The target points straight at the page's raster: drawing changes the page itself, and a
        // second draw() would paint over the result of the first.
        MonoTarget target{m_page->raster.data(), m_page->header.width, m_page->header.rows, m_page->stride,
                          m_page->header.resolution, m_page->header.orientation};
        for (Cadre* c = m_page->firstCadre; c; c = c->next)
            (void)s_host->drawObject(target, *c, PageRect{0, 0, target.width, target.rows}); // the pixels tell
        std::set<std::pair<int, int>> black;
        // A set bit is white and the leftmost pixel is the highest bit. For x = 105 the byte is
        // 105 >> 3 = 13 and the shift 7 - (105 & 7) = 6. Pixels outside the 40 x 40 window go
        // unnoticed.
        for (int y = 100; y < 140; ++y)
            for (int x = 100; x < 140; ++x)
                if (!((m_page->row(y)[x >> 3] >> (7 - (x & 7))) & 1))
                    black.insert({x - 100, y - 100});
        return black;
    }

    static ToolHost* s_host;
    ToolModule* m_module = nullptr;
    // Owns the page of the latest line() call; null until then.
    std::unique_ptr<FaxPage> m_page;
};

ToolHost* LigneTool::s_host = nullptr;

TEST_F(LigneTool, InitFillsTheRecord)
{
    EXPECT_EQ(m_module->outputFlags, ORV_OUTPUT_DRAWN);
    EXPECT_EQ(m_module->handleFlags, 0x7FE);
    EXPECT_EQ(m_module->pointNodeCount, 0);
    EXPECT_STREQ(m_module->menuName, "Line");
    EXPECT_STREQ(m_module->description, "Draw line");
    EXPECT_STREQ(m_module->tooltipName, "Line");
    // 0x18 is the line's type number, the same one the faxsend program prints when the tool is
    // missing.
    EXPECT_EQ(m_module->commandId, ORV_TOOL_COMMAND_BASE + 0x18);
    // These entry points are left null by the tool, so a caller has to test them before calling.
    EXPECT_EQ(m_module->QueryCreate, nullptr);
    EXPECT_EQ(m_module->PtInObject, nullptr);
    EXPECT_EQ(m_module->QueryNetData, nullptr);
    EXPECT_EQ(m_module->GetPersoKeys, nullptr);
    EXPECT_NE(m_module->Properties, nullptr);
}

// The set sorts by x, then y, so equal sets give equal text and the expected strings must be
// written in that order. An empty set gives an empty string.
std::string pixelsText(const std::set<std::pair<int, int>>& pixels)
{
    std::string text;
    for (auto [x, y] : pixels)
        text += (text.empty() ? "" : " ") + std::to_string(x) + "," + std::to_string(y);
    return text;
}

// One line in a 10 x 10 rectangle and its black pixels, "x,y" in column order.
struct PixelRow {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts in names.
    const char* name;
    int32_t type;
    int32_t weight;
    Resolution resolution;
    const char* pixels;
};

// Deriving from LigneTool gives each table row the fixture's loaded host, a fresh page and the
// release of its cadres.
class LignePixels : public LigneTool, public ::testing::WithParamInterface<PixelRow> { };

TEST_P(LignePixels, DrawsExactlyThesePixels)
{
    const PixelRow& row = GetParam();
    line(row.resolution, {100, 100, 110, 110}, {row.type, row.weight, 0, 1});
    EXPECT_EQ(pixelsText(draw()), row.pixels);
}

// Weight 1 keeps the strokes to the inner rectangle 1..9 (inclusive); the
// crosses use the whole rectangle; weight 3 shows the round caps. A normal
// page is drawn at fine resolution and folded back keeping black.
const PixelRow kPixelRows[] = {
    {"Horizontal1OnFine", 0, 1, kFine, "1,5 2,5 3,5 4,5 5,5 6,5 7,5 8,5 9,5"},
    {"Horizontal1OnNormal", 0, 1, kNormal, "1,5 2,5 3,5 4,5 5,5 6,5 7,5 8,5 9,5"},
    {"Horizontal3OnFine", 0, 3, kFine, "2,4 2,5 3,4 3,5 3,6 4,4 4,5 4,6 5,4 5,5 5,6 6,4 6,5 6,6 7,4 7,5"},
    {"Horizontal3OnNormal", 0, 3, kNormal, "2,4 2,5 3,4 3,5 4,4 4,5 5,4 5,5 6,4 6,5 7,4 7,5"},
    {"Vertical1OnFine", 1, 1, kFine, "5,1 5,2 5,3 5,4 5,5 5,6 5,7 5,8 5,9"},
    {"Vertical1OnNormal", 1, 1, kNormal, "5,0 5,1 5,2 5,3 5,4 5,5 5,6 5,7 5,8 5,9"},
    {"Vertical3OnFine", 1, 3, kFine, "4,2 4,3 4,4 4,5 4,6 4,7 5,2 5,3 5,4 5,5 5,6 5,7 6,3 6,4 6,5 6,6"},
    {"Vertical3OnNormal", 1, 3, kNormal, "4,1 4,2 4,3 4,4 4,5 4,6 4,7 4,8 5,1 5,2 5,3 5,4 5,5 5,6 5,7 5,8 6,1 6,2 6,3 6,4 6,5 6,6 6,7 6,8"},
    {"DownDiagonal1OnFine", 2, 1, kFine, "1,1 2,2 3,3 4,4 5,5 6,6 7,7 8,8 9,9"},
    {"DownDiagonal1OnNormal", 2, 1, kNormal, "1,0 1,1 2,1 2,2 3,2 3,3 4,4 5,5 6,6 6,7 7,7 7,8 8,8 8,9 9,9"},
    {"DownDiagonal3OnFine", 2, 3, kFine, "2,2 2,3 2,4 3,2 3,3 3,4 3,5 4,2 4,3 4,4 4,5 4,6 5,3 5,4 5,5 5,6 5,7 6,4 6,5 6,6 6,7 7,5 7,6 7,7"},
    {"DownDiagonal3OnNormal", 2, 3, kNormal, "2,1 2,2 2,3 3,1 3,2 3,3 3,4 4,1 4,2 4,3 4,4 4,5 4,6 5,3 5,4 5,5 5,6 5,7 5,8 6,5 6,6 6,7 6,8 7,6 7,7 7,8"},
    {"UpDiagonal1OnFine", 3, 1, kFine, "1,9 2,8 3,7 4,6 5,5 6,4 7,3 8,2 9,1"},
    {"UpDiagonal1OnNormal", 3, 1, kNormal, "1,8 1,9 2,7 2,8 3,6 3,7 4,5 4,6 5,4 5,5 6,3 7,2 8,1 9,0"},
    {"UpDiagonal3OnFine", 3, 3, kFine, "2,5 2,6 2,7 3,4 3,5 3,6 3,7 4,3 4,4 4,5 4,6 4,7 5,2 5,3 5,4 5,5 5,6 6,2 6,3 6,4 6,5 7,2 7,3 7,4"},
    {"UpDiagonal3OnNormal", 3, 3, kNormal, "2,6 2,7 2,8 3,5 3,6 3,7 3,8 4,3 4,4 4,5 4,6 4,7 4,8 5,1 5,2 5,3 5,4 5,5 5,6 6,1 6,2 6,3 6,4 7,1 7,2 7,3"},
    {"CrossPlus1OnFine", 4, 1, kFine, "0,5 1,5 2,5 3,5 4,5 5,0 5,1 5,2 5,3 5,4 5,5 5,6 5,7 5,8 5,9 6,5 7,5 8,5 9,5"},
    {"CrossPlus1OnNormal", 4, 1, kNormal, "0,5 1,5 2,5 3,5 4,5 5,0 5,1 5,2 5,3 5,4 5,5 5,6 5,7 5,8 5,9 6,5 7,5 8,5 9,5"},
    {"CrossPlus3OnFine", 4, 3, kFine, "0,4 0,5 0,6 1,4 1,5 1,6 2,4 2,5 2,6 3,4 3,5 3,6 4,0 4,1 4,2 4,3 4,4 4,5 4,6 4,7 4,8 4,9 5,0 5,1 5,2 5,3 5,4 5,5 5,6 5,7 5,8 5,9 6,0 6,1 6,2 6,3 6,4 6,5 6,6 6,7 6,8 6,9 7,4 7,5 7,6 8,4 8,5 8,6 9,4 9,5 9,6"},
    {"CrossPlus3OnNormal", 4, 3, kNormal, "0,4 0,5 1,4 1,5 2,4 2,5 3,4 3,5 4,0 4,1 4,2 4,3 4,4 4,5 4,6 4,7 4,8 4,9 5,0 5,1 5,2 5,3 5,4 5,5 5,6 5,7 5,8 5,9 6,0 6,1 6,2 6,3 6,4 6,5 6,6 6,7 6,8 6,9 7,4 7,5 8,4 8,5 9,4 9,5"},
    {"CrossX1OnFine", 5, 1, kFine, "0,0 1,1 1,9 2,2 2,8 3,3 3,7 4,4 4,6 5,5 6,4 6,6 7,3 7,7 8,2 8,8 9,1 9,9"},
    {"CrossX1OnNormal", 5, 1, kNormal, "0,0 0,9 1,1 1,8 1,9 2,2 2,7 2,8 3,3 3,6 3,7 4,4 4,5 4,6 5,4 5,5 6,3 6,4 6,6 7,2 7,3 7,7 8,1 8,2 8,8 9,0 9,1 9,9"},
    {"CrossX3OnFine", 5, 3, kFine, "0,0 0,1 0,2 0,7 0,8 0,9 1,0 1,1 1,2 1,3 1,6 1,7 1,8 1,9 2,0 2,1 2,2 2,3 2,4 2,5 2,6 2,7 2,8 2,9 3,1 3,2 3,3 3,4 3,5 3,6 3,7 3,8 4,2 4,3 4,4 4,5 4,6 4,7 5,2 5,3 5,4 5,5 5,6 5,7 6,1 6,2 6,3 6,4 6,5 6,6 6,7 6,8 7,0 7,1 7,2 7,3 7,4 7,5 7,6 7,7 7,8 7,9 8,0 8,1 8,2 8,3 8,6 8,7 8,8 8,9 9,0 9,1 9,2 9,7 9,8 9,9"},
    {"CrossX3OnNormal", 5, 3, kNormal, "0,0 0,1 0,8 0,9 1,0 1,1 1,2 1,7 1,8 1,9 2,1 2,2 2,3 2,6 2,7 2,8 3,2 3,3 3,4 3,5 3,6 3,7 4,3 4,4 4,5 4,6 5,3 5,4 5,5 5,6 6,2 6,3 6,4 6,5 6,6 6,7 7,1 7,2 7,3 7,6 7,7 7,8 8,0 8,1 8,2 8,7 8,8 8,9 9,0 9,1 9,8 9,9"},
};

INSTANTIATE_TEST_SUITE_P(Ligne, LignePixels, ::testing::ValuesIn(kPixelRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LigneTool, NothingIsDrawnWhenTheWeightLeavesNoInnerRectangle)
{
    // Weight 1 leaves 1..9 inside the rectangle; taking 5 off each side instead makes the edges
    // meet at 100 + 5 = 110 - 5 = 105. The type has to be a plain stroke, since the crosses use
    // the whole rectangle.
    line(kFine, {100, 100, 110, 110}, {kDefaultType, 5, 0, 1});
    EXPECT_TRUE(draw().empty());
}

TEST_F(LigneTool, AWhiteLineErasesTheBlackUnderIt)
{
    line(kFine, {100, 100, 110, 110}, {0, 1, 1, 1});
    // The black goes in after the object is created but before draw(), so the line is painted over
    // it.
    for (int y = 100; y < 110; ++y)
        std::memset(m_page->row(y) + 12, 0x00, 2); // columns 96..111 black
    auto black = draw();
    for (int x = 101; x <= 109; ++x)
        EXPECT_EQ(black.count({x - 100, 5}), 0u) << x;
    // Column 0 lies outside the inner rectangle and row 4 just above the one-pixel stroke. Both
    // must stay black, which shows that the tool whitens the stroke and not its whole rectangle.
    EXPECT_EQ(black.count({0, 5}), 1u);
    EXPECT_EQ(black.count({5, 4}), 1u);
}

TEST_F(LigneTool, ValuesReadFromAFileAreClampedOnUseAndKeptAsStored)
{
    // Type 5 weight 1 as the reference, then type 9 weight 0 in its place.
    line(kFine, {100, 100, 110, 110}, {5, 1, 0, 1});
    const std::string reference = pixelsText(draw());
    m_page->releaseCadres(s_host);
    // Type 9 has to draw as 5, the highest type in the pixel table, and weight 0 as 1.
    Cadre* c = line(kFine, {100, 100, 110, 110}, {9, 0, 0, 1});
    EXPECT_EQ(pixelsText(draw()), reference);
    m_page->releaseCadres(s_host);
    line(kFine, {100, 100, 130, 130}, {0, 99, 0, 1});
    const std::string heavy = pixelsText(draw());
    m_page->releaseCadres(s_host);
    line(kFine, {100, 100, 130, 130}, {0, 500, 0, 1});
    EXPECT_EQ(pixelsText(draw()), heavy);
    m_page->releaseCadres(s_host);
    c = line(kFine, {100, 100, 110, 110}, {9, 0, 0, 1});
    char info[ORV_CADRE_INFO_SIZE] = {};
    // The description shows the clamped values, while Write below returns the stored 9 and 0:
    // clamping happens on use and must not alter the data, or saving a document would change it.
    ASSERT_EQ(m_module->GetCadreInfo(m_module->privateData, info, c), 1);
    EXPECT_STREQ(info, "Line Cross X : Weight = 1");
    LineData stored{};
    ASSERT_EQ(m_module->GetDataSize(m_module->privateData, c), 16);
    ASSERT_EQ(m_module->Write(m_module->privateData, nullptr, c, &stored), 1);
    EXPECT_EQ(stored.type, 9);
    EXPECT_EQ(stored.weight, 0);
}

TEST_F(LigneTool, ReadWantsSixteenBytesAndCopiesThem)
{
    Cadre object{};
    const LineData bytes{3, 20, 1, 0};
    // One byte short is refused before anything is attached to the object, so there is nothing to
    // free after this call.
    EXPECT_EQ(m_module->Read(m_module->privateData, 0, &object, &bytes, 15), 0);
    EXPECT_EQ(object.toolData, nullptr);
    ASSERT_EQ(m_module->Read(m_module->privateData, 0, &object, &bytes, 16), 1);
    Cadre copy{};
    ASSERT_EQ(m_module->CopyDataCadre(m_module->privateData, &copy, &object), 1);
    // The copy must have a block of its own. With a shared pointer, freeing the original below
    // would leave the copy dangling.
    ASSERT_NE(copy.toolData, object.toolData);
    EXPECT_EQ(std::memcmp(copy.toolData, &bytes, 16), 0);
    // These cadres live on the stack and belong to no page, so their tool data is freed by hand.
    // The pointer is reset to null as well.
    m_module->FreeDataCadre(m_module->privateData, &object);
    EXPECT_EQ(object.toolData, nullptr);
    EXPECT_EQ(std::memcmp(copy.toolData, &bytes, 16), 0);
    m_module->FreeDataCadre(m_module->privateData, &copy);
    Cadre none{};
    // A source without tool data is reported as 0 rather than copied as an empty line.
    EXPECT_EQ(m_module->CopyDataCadre(m_module->privateData, &copy, &none), 0);
}

TEST_F(LigneTool, ANewLineHasTheDefaultsAndDescribesItself)
{
    Cadre* c = line(kFine, {100, 100, 110, 110}, {0, 1, 0, 1});
    LineData d{};
    std::memcpy(&d, c->toolData, sizeof d);
    char info[ORV_CADRE_INFO_SIZE] = {};
    ASSERT_EQ(m_module->GetCadreInfo(m_module->privateData, info, c), 1);
    EXPECT_STREQ(info, "Line Horizontal : Weight = 1");
    Cadre bare{};
    EXPECT_EQ(m_module->GetCadreInfo(m_module->privateData, info, &bare), 0);
}

// The page window of the dialog tests: answers the host query with the
// current object's tool data and counts the host callbacks.
class HostWindow final : public QWidget {
    Q_OBJECT
public:
    // Q_INVOKABLE makes the method callable by name through Qt's meta-object, without knowledge of
    // this class. Q_OBJECT in a source file is also why the .moc file is included at the end.
    Q_INVOKABLE quintptr hostQuery() const { return reinterpret_cast<quintptr>(current); }
    // Not owned. The dialog test sets it to the module's privateData.
    void* current = nullptr;
};

// Global because the callback is a plain function without a context argument; the dialog test
// resets it before use.
int g_callbacks = 0;
int32_t countCallback(int32_t, int32_t)
{
    ++g_callbacks;
    return 1;
}

TEST_F(LigneTool, TheDialogChangesTheLineLiveAndCancelRestoresIt)
{
    // The callback is handed over when the tools are loaded, and the shared host was loaded
    // without one, so this test needs its own.
    ToolHost host;
    ASSERT_GT(host.loadTools(stageDir(), nullptr, countCallback), 0);
    ToolModule* m = host.findModule(ORV_TYPE_LINE);
    ASSERT_NE(m, nullptr);
    auto page = createBlankPage(kPortrait, kFine);
    Cadre* c = host.createObject(*page, *m, CadreRect{0, 0, 50, 50}, PageRect{0, 0, 50, 50});
    HostWindow window;
    window.current = m->privateData;
    g_callbacks = 0;
    int seenWeight = 0;
    uint32_t flagsDuring = 0;
    // Queued before Properties is called, because that call blocks until the dialog closes. The
    // timer fires inside the dialog's own event loop, while the captured locals are still alive.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("PROPERTIEPAGE1"));
        flagsDuring = c->handleFlags;
        dialog->findChild<QSlider*>(QStringLiteral("1007"))->setValue(20);
        // Read before reject(), as this is the only moment that shows the slider writing to the
        // object without waiting for OK.
        seenWeight = static_cast<const LineData*>(c->toolData)->weight;
        dialog->reject();
    });
    CadreRect rect{0, 0, 50, 50};
    // Returns 1 after a cancel just as after the accept below, so the result does not tell which
    // of the two happened.
    EXPECT_EQ(m->Properties(m->privateData, &window, &rect, c), 1);
    EXPECT_EQ(seenWeight, 20);
    EXPECT_EQ(flagsDuring & 0x2u, 0u) << "hide set: no frame while the dialog is open";
    // Nothing was copied into this object, so the 1 restored here is the weight the tool gives a
    // new line.
    EXPECT_EQ(static_cast<const LineData*>(c->toolData)->weight, 1);
    EXPECT_EQ(c->handleFlags & 0x2u, 0x2u);
    // The count starts after loading and creation, so it covers only the dialog. The test sets a
    // lower bound, not an exact number.
    EXPECT_GE(g_callbacks, 2);

    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The combo index is the stored value itself: entry 4 becomes type 4, the upright cross,
        // and entry 1 of the other box becomes colour 1, white.
        dialog->findChild<QComboBox*>(QStringLiteral("1000"))->setCurrentIndex(4);
        dialog->findChild<QComboBox*>(QStringLiteral("1004"))->setCurrentIndex(1);
        dialog->accept();
    });
    EXPECT_EQ(m->Properties(m->privateData, &window, &rect, c), 1);
    EXPECT_EQ(static_cast<const LineData*>(c->toolData)->type, 4);
    EXPECT_EQ(static_cast<const LineData*>(c->toolData)->color, 1);
    // The local host made this object's data, so the cadres must go before the host is destroyed
    // at the end of the test.
    page->releaseCadres(&host);
}

} // namespace

#include "ligne_test.moc"
