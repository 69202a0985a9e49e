// Personalization fields reach each recipient's fax: a ".plr" with a field
// "Dear $NAME, your code is $CODE" on a fine and a normal page, portrait and
// landscape, goes from the faxsend program with three recipients to faxsim;
// every recipient's TIFF holds, in the field's rectangle, its own values drawn
// with the field's glyphs, and nothing else changed on the page.
#include "perso_field.h"
#include "properties.h"

#include "faxsend_program.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/faxsim/server.h"
#include "orvalis/pelodesk/tool_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace std::chrono_literals;
using namespace orvalis;
using orvalis::pelodesk::PageRect;
using orvalis::pelodesk::ToolHost;
using namespace orvalis::faxsend_testkit;
using perso::PersoField;

namespace fs = std::filesystem;

namespace {

// A row is 216 bytes, 1728 pixels, with the leftmost pixel in the high bit; a cleared bit is
// black, hence the negation. For x = 10 it reads byte 1 of the row and shifts right by 5. There is
// no range check, so x must stay below 1728 and y inside the raster.
bool black(const std::vector<uint8_t>& rows, int x, int y)
{
    return !((rows[static_cast<size_t>(y) * 216 + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1);
}

struct FieldSpec {
    Orientation orientation;
    Resolution resolution;
    PageRect rect; // page pixels, rows of the page
    const char* face;
    int32_t size;
    uint32_t flags;
};

// The field's rectangle on the fax rows: fine lines; a landscape page turned
// a quarter turn clockwise.
PageRect wireRect(const FieldSpec& f)
{
    // A normal page has half the rows of a fine one, so one of its rows covers two fax rows. The
    // other axis keeps its 1728 pixels and is not scaled.
    const int k = f.resolution == kFine ? 1 : 2;
    // Page y turns into fax x counted from the far edge, so top and bottom change places to keep
    // left below right. The normal landscape spec {150, 500, 1000, 600} gives {1128, 300, 1228,
    // 2000}: the factor 2 goes to the old x values, which are now rows.
    if (f.orientation == kLandscape)
        return {1728 - f.rect.bottom, f.rect.left * k, 1728 - f.rect.top, f.rect.right * k};
    return {f.rect.left, f.rect.top * k, f.rect.right, f.rect.bottom * k};
}

// The index in this table is also the page index in the document, in the received job and in the
// TIFF. The upright test picks entry 2 by number, so a new entry belongs at the end, and the page
// counts of 4 must then follow. Bits 9 and 10 of the flags are clear in these rows, so the fields
// start in direction 0.
const FieldSpec kFields[] = {
    {kPortrait, kFine, {120, 300, 1500, 420}, "Arial", 12, 0x111},
    {kPortrait, kNormal, {200, 100, 1600, 180}, "Times New Roman", 14, 0x1A1},
    {kLandscape, kFine, {300, 200, 1900, 320}, "Courier New", 12, 0x111},
    {kLandscape, kNormal, {150, 500, 1000, 600}, "Arial", 16, 0x113},
};

struct RecipientValues {
    const char* number;
    const char* name;
    const char* code;
};
// The values are Windows-1252 bytes, written to the recipient list unchanged. The last code is
// split into two literals because a hex escape takes every hex digit after it: "\x8042" would be
// one escape and not the byte 0x80 followed by "42".
const RecipientValues kRecipients[] = {
    {"0140000001", "Ada", "4711"}, {"0140000002", "Bob", "0815"}, {"0140000003", "Chlo\xE9", "\x80"
                                                                                             "42"}};

class PersoOnTheFax : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        // The process id and a random number keep test processes that run side by side out of each
        // other's folders.
        m_root = fs::temp_directory_path() / ("perso-fax-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(m_root);
        ASSERT_GT(m_host.loadTools(stageDir(), nullptr, nullptr), 1);
        m_perso = m_host.findModule(ORV_TYPE_PERSO);
        ASSERT_NE(m_perso, nullptr);
        m_document.setToolHost(&m_host);
        faxsim::Config config;
        config.dataDir = m_root / "faxsim";
        // User, group and password must agree with sendArgs() and with the password file of
        // settingsFor(), or the login is refused before a field is sent.
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        m_server = std::make_unique<faxsim::Server>(config);
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
    }
    void TearDown() override
    {
        // The pointer is still null when an assertion ended SetUp() early, and TearDown() runs
        // even then.
        if (m_server)
            m_server->stop();
        m_document.clearPages();
        // The overload with an error code does not throw, so a folder that can't be removed leaves
        // the test result alone.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // The field as the properties dialog leaves it: the typed text converted
    // to Windows-1252 ("?" for the arrow, which the code lacks).
    Cadre* addField(FaxPage& page, const FieldSpec& f, const QString& typed)
    {
        Cadre* c = m_host.createObject(page, *m_perso, CadreRect{}, f.rect);
        EXPECT_NE(c, nullptr);
        auto* field = static_cast<PersoField*>(c->toolData);
        bool replaced = false;
        field->setText(perso::textForField(typed, &replaced));
        field->setFace(f.face);
        field->setSize(f.size);
        field->setFlags(f.flags);
        // UpdateData comes after the last setter, so the plug-in brings its data up to date for
        // the final text, face, size and flags together.
        m_perso->UpdateData(c->toolData, c);
        return c;
    }

    // Writes the document and also leaves its pages in m_document. The tests take the fields from
    // there afterwards to draw the glyphs they expect.
    std::string writeFields()
    {
        for (const FieldSpec& f : kFields) {
            // The bar is 20 rows of 60 bytes, 480 pixels, and begins at the byte that holds the
            // field's left edge. For left = 300 that is byte 37, pixel 296, so it may start a few
            // pixels before the field.
            FaxPage& page = m_document.appendPage(createBlankPage(f.orientation, f.resolution));
            // A black bar across the field: the text shows white on it.
            for (int y = f.rect.top + 10; y < f.rect.top + 30; ++y)
                std::memset(page.row(y) + f.rect.left / 8, 0x00, 60);
            addField(page, f, QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC \xE2\x86\x92 Dear $NAME, your code is $CODE"));
        }
        const std::string path = (m_root / "fields.plr").string();
        EXPECT_EQ(writeDocument(path, m_document, &m_host, nullptr), 1);
        return path;
    }

    void settingsFor(const std::string& folder)
    {
        // The keys NAME and CODE in the list are the placeholder names of the field text without
        // their dollar. The list is opened in binary mode so that its high bytes and line ends go
        // out as written, and it is closed on return, before the program starts.
        writeProgramFolder(m_root, folder);
        std::ofstream(m_root / "password") << "secret\n";
        std::ofstream list(m_root / "list.txt", std::ios::binary);
        for (const RecipientValues& r : kRecipients)
            list << r.number << "\tNAME=" << r.name << "\tCODE=" << r.code << "\n";
    }
    std::vector<std::string> sendArgs(const std::string& doc)
    {
        // The port is read at the time of the call, so the server must already be running. The
        // test that replaces the server depends on this to reach the new one.
        return {"--server", "127.0.0.1:" + std::to_string(m_server->port()),
                "--user", "jdupont",
                "--group", "acme",
                "--password-file", (m_root / "password").string(),
                "--recipients", (m_root / "list.txt").string(),
                doc};
    }

    // What the recipient's page must hold inside the wire rectangle: the page
    // as received with the filled text combined in by the field's own glyphs,
    // laid out on the fax rows (turned for a landscape page).
    std::vector<uint8_t> expectedField(const Cadre& original, const FieldSpec& f, const std::string& text,
                                       const std::vector<uint8_t>& received, const PageRect& w)
    {
        Cadre copy{};
        // Whatever page the original lies on, the copy is laid out as on a fine portrait page,
        // because the comparison is made on fax rows. The header is a local, so the copy's data is
        // freed before this function returns.
        PageHeader fine{1728, 2256, 216, 0, kFine, 1, kPortrait, 0, 0};
        copy.pageHeader = &fine;
        EXPECT_EQ(m_perso->CopyDataCadre(m_perso->privateData, &copy, &original), 1);
        auto* field = static_cast<PersoField*>(copy.toolData);
        // The filled text goes into the copy; the field in the document keeps its placeholders for
        // the next recipient.
        field->setText(text);
        if (f.orientation == kLandscape) {
            // Bits 9 and 10 hold the direction in quarter turns. Adding 3 modulo 4 turns direction
            // 0 into 3, top to bottom, which is how upright text runs once the page is turned
            // clockwise: flags 0x111 become 0x711.
            const uint32_t d = ((field->flags() >> 9) + 3) & 3;
            field->setFlags((field->flags() & ~0x600u) | (d << 9));
        }
        m_perso->UpdateData(copy.toolData, &copy);
        const int32_t width = w.right - w.left;
        const int32_t height = w.bottom - w.top;
        // The buffer starts as the received pixels and not as white, because drawing inverts what
        // lies below the glyphs. On a white start the text over the black bar would come out
        // wrong.
        std::vector<uint8_t> gray(static_cast<size_t>(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                gray[static_cast<size_t>(y * width + x)] = black(received, w.left + x, w.top + y) ? 0 : 255;
        ToolSurface surface{nullptr, gray.data(), width, height, width};
        CadreRect local{0, 0, width, height};
        m_perso->DrawCadre(m_perso->privateData, &surface, &local, &copy);
        m_perso->FreeDataCadre(m_perso->privateData, &copy);
        return gray;
    }

    fs::path m_root;
    ToolHost m_host; // before the document: the document frees its fields through it
    FaxDocument m_document;
    // Borrowed from m_host, which owns the loaded module.
    ToolModule* m_perso = nullptr;
    std::unique_ptr<faxsim::Server> m_server;
};

TEST_F(PersoOnTheFax, each_recipient_gets_its_own_values_in_the_field_on_every_kind_of_page)
{
    const std::string doc = writeFields();
    settingsFor(stageDir());
    const ProgramRun run = runProgram(sendArgs(doc), m_root);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The jobs are read after the session has been counted, with up to 20 seconds for it, and not
    // right after the program ends.
    ASSERT_TRUE(m_server->waitForSessions(1, 20s));
    const auto jobs = m_server->jobs();
    // One job carries the three recipients: the pages cross the wire once and the values are put
    // in per recipient afterwards.
    ASSERT_EQ(jobs.size(), 1u);
    const faxsim::ReceivedJob& job = jobs[0];
    ASSERT_EQ(job.pages.size(), 4u);
    ASSERT_EQ(job.recipients.size(), 3u);

    // The text went out in Windows-1252 as the dialog stored it.
    const std::string sentText = "Caf\xE9 \x80 ? Dear $NAME, your code is $CODE";
    for (size_t p = 0; p < 4; ++p) {
        ASSERT_EQ(job.pages[p].fields.size(), 1u) << "page " << p + 1;
        const faxsim::TextField& sent = job.pages[p].fields[0];
        // The placeholders must arrive unfilled, and the "?" stands where the arrow was typed.
        EXPECT_EQ(sent.text, sentText);
        const PageRect w = wireRect(kFields[p]);
        EXPECT_EQ((PageRect{sent.left, sent.top, sent.right, sent.bottom}.left), w.left);
        EXPECT_EQ(sent.top, w.top) << "page " << p + 1;
        EXPECT_EQ(sent.right, w.right) << "page " << p + 1;
        EXPECT_EQ(sent.bottom, w.bottom) << "page " << p + 1;
    }

    // Filled during the first pass of the loop; the passes for recipients 2 and 3 compare their
    // pixels with it.
    std::vector<std::vector<uint8_t>> firstRecipientFields(4);
    for (size_t r = 0; r < 3; ++r) {
        const auto pages = tiffPages(job.recipients[r].tiffPath.string());
        ASSERT_EQ(pages.size(), 4u);
        const std::string filled = std::string("Caf\xE9 \x80 ? Dear ") + kRecipients[r].name + ", your code is " +
            kRecipients[r].code;
        for (size_t p = 0; p < 4; ++p) {
            SCOPED_TRACE("recipient " + std::to_string(r + 1) + ", page " + std::to_string(p + 1));
            // This raster is the page as sent, without the field's text, so it serves as the
            // background for the three recipients.
            const std::vector<uint8_t>& received = job.pages[p].raster.bits;
            const std::vector<uint8_t>& tiff = pages[p];
            ASSERT_EQ(tiff.size(), received.size());
            const PageRect w = wireRect(kFields[p]);
            const Cadre* original = m_document.pageAt(static_cast<int>(p))->firstCadre;
            const std::vector<uint8_t> expected = expectedField(*original, kFields[p], filled, received, w);
            size_t differing = 0;
            size_t ink = 0;
            std::vector<uint8_t> field;
            for (int y = w.top; y < w.bottom; ++y)
                for (int x = w.left; x < w.right; ++x) {
                    const bool want = expected[static_cast<size_t>((y - w.top) * (w.right - w.left) + (x - w.left))] < 128;
                    const bool got = black(tiff, x, y);
                    differing += want != got;
                    // Ink means a pixel that the text flipped, not a black one: on the bar the
                    // text is white and must count as well.
                    ink += got != black(received, x, y);
                    field.push_back(got);
                }
            EXPECT_EQ(differing, 0u) << "pixels of the field rectangle that differ from the expected glyphs";
            // Without this check a field left blank on both sides would pass with no differing
            // pixel.
            EXPECT_GT(ink, 500u) << "the text is there";
            // Outside the field the page is as sent.
            size_t outside = 0;
            for (int y = 0; y < 2256; ++y)
                for (int x = 0; x < 1728; ++x)
                    if ((x < w.left || x >= w.right || y < w.top || y >= w.bottom) && black(tiff, x, y) != black(received, x, y))
                        ++outside;
            EXPECT_EQ(outside, 0u);
            if (r == 0)
                firstRecipientFields[p] = field;
            else
                EXPECT_NE(field, firstRecipientFields[p]) << "each recipient has its own values";
        }
    }
}

// Compares with the glyphs drawn upright and moves single pixels to the fax, so it does not lean
// on the direction arithmetic of expectedField(). A wrong turn made in both places would show
// here.
TEST_F(PersoOnTheFax, landscape_text_lands_upright_where_the_page_shows_it)
{
    const std::string doc = writeFields();
    settingsFor(stageDir());
    const ProgramRun run = runProgram(sendArgs(doc), m_root);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_TRUE(m_server->waitForSessions(1, 20s));
    const auto jobs = m_server->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const auto pages = tiffPages(jobs[0].recipients[0].tiffPath.string());
    ASSERT_EQ(pages.size(), 4u);
    // The fine landscape page: the field as the page shows it (upright, on
    // the stored raster), turned a quarter turn clockwise like the page.
    const size_t p = 2;
    const FieldSpec& f = kFields[p];
    Cadre* original = m_document.pageAt(2)->firstCadre;
    auto* field = static_cast<PersoField*>(original->toolData);
    // The document's own field is changed here, which is possible because the file was written and
    // sent before.
    field->setText("Caf\xE9 \x80 ? Dear Ada, your code is 4711");
    m_perso->UpdateData(original->toolData, original);
    const int32_t width = f.rect.right - f.rect.left;
    const int32_t height = f.rect.bottom - f.rect.top;
    // On a white surface the dark pixels are exactly the shape of the text; the black bar is left
    // out because only the shape is compared.
    std::vector<uint8_t> shown(static_cast<size_t>(width * height), 255);
    ToolSurface surface{nullptr, shown.data(), width, height, width};
    CadreRect local{0, 0, width, height};
    m_perso->DrawCadre(m_perso->privateData, &surface, &local, original);
    const PageRect w = wireRect(f);
    const std::vector<uint8_t>& received = jobs[0].pages[p].raster.bits;
    size_t same = 0;
    size_t shownInk = 0;
    for (int sy = 0; sy < height; ++sy)
        for (int sx = 0; sx < width; ++sx) {
            // Stored (x, y) goes to fax pixel 1727 - y of fax row x.
            const int fx = 1727 - (f.rect.top + sy);
            const int fy = f.rect.left + sx;
            // The text shows as a difference from the received page, so white strokes on the bar
            // count like black ones on paper.
            const bool text = black(pages[p], fx, fy) != black(received, fx, fy);
            const bool want = shown[static_cast<size_t>(sy * width + sx)] < 128;
            shownInk += want;
            same += want && text;
            ASSERT_TRUE(fx >= w.left && fx < w.right && fy >= w.top && fy < w.bottom);
        }
    ASSERT_GT(shownInk, 500u);
    // The glyphs are rasterised turned, so a few edge pixels may fall otherwise.
    EXPECT_GE(same * 100, shownInk * 97) << same << " of " << shownInk << " ink pixels in place";
}

TEST_F(PersoOnTheFax, a_field_the_server_refuses_fails_the_send_with_a_clear_error)
{
    // The server from SetUp() has no fault, so it is stopped and replaced by one that answers the
    // VTEXT step with 501. The new one gets its own data folder, so no job of the first can be
    // mistaken for its own.
    m_server->stop();
    faxsim::Config config;
    config.dataDir = m_root / "faxsim2";
    config.accounts.push_back({"jdupont", "acme", "secret", 100000});
    faxsim::Fault fault;
    fault.step = faxsim::Step::VText;
    fault.action = faxsim::FaultAction::ReplyCode;
    fault.code = 501;
    config.faults.push_back(fault);
    m_server = std::make_unique<faxsim::Server>(config);
    std::string error;
    ASSERT_TRUE(m_server->start(&error)) << error;
    const std::string doc = writeFields();
    settingsFor(stageDir());
    const ProgramRun run = runProgram(sendArgs(doc), m_root);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("personalization fields of page 1"), std::string::npos) << run.err;
    // A refused field must fail the whole send: no job may be left with pages that lack their
    // text.
    EXPECT_TRUE(m_server->jobs().empty());
}

} // namespace
