// Lines reach the received fax: a ".plr" holding LIGNE lines goes from the
// faxsend program to faxsim; the stored TIFF holds the pages exactly as the
// tool host renders them for output. Without the line tool nothing is sent.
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

namespace fs = std::filesystem;

namespace {

struct LineData {
    int32_t type;
    int32_t weight;
    int32_t color;
    int32_t hide;
};

// What the server must hold for a portrait page rendered for output: fine
// rows, normal rows twice, the four leftmost pixels white.
std::vector<uint8_t> expectedRows(const std::vector<uint8_t>& image, int32_t stride, const FaxPage& page)
{
    std::vector<uint8_t> rows;
    const int copies = page.header.resolution == kFine ? 1 : 2;
    for (int y = 0; y < page.header.rows; ++y)
        for (int c = 0; c < copies; ++c) {
            const uint8_t* r = image.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
            rows.push_back(static_cast<uint8_t>(r[0] | 0xF0));
            rows.insert(rows.end(), r + 1, r + kFaxRowBytes);
        }
    return rows;
}

class LinesOnTheFax : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        m_root = fs::temp_directory_path() / ("ligne-fax-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(m_root);
        ASSERT_GT(m_host.loadTools(stageDir(), nullptr, nullptr), 1);
        m_line = m_host.findModule(ORV_TYPE_LINE);
        ASSERT_NE(m_line, nullptr);
        m_document.setToolHost(&m_host);
        faxsim::Config config;
        config.dataDir = m_root / "faxsim";
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        m_server = std::make_unique<faxsim::Server>(config);
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
    }
    void TearDown() override
    {
        if (m_server)
            m_server->stop();
        m_document.clearPages();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    void addLine(FaxPage& page, PageRect r, LineData d)
    {
        Cadre* c = m_host.createObject(page, *m_line, CadreRect{r.left, r.top, r.right, r.bottom}, r);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->toolData, nullptr);
        std::memcpy(c->toolData, &d, sizeof d);
    }
    // A fine page and a normal page, each with raster content and lines of
    // every type, one white line across black.
    std::string writeLines()
    {
        FaxPage& fine = m_document.appendPage(createBlankPage(kPortrait, kFine));
        for (int y = 600; y < 640; ++y)
            std::memset(fine.row(y) + 20, 0x00, 100);
        addLine(fine, {100, 100, 1600, 160}, {0, 5, 0, 1});
        addLine(fine, {200, 200, 260, 2000}, {1, 9, 0, 1});
        addLine(fine, {300, 300, 1500, 1900}, {2, 3, 0, 1});
        addLine(fine, {300, 300, 1500, 1900}, {3, 1, 0, 1});
        addLine(fine, {120, 590, 1000, 650}, {0, 20, 1, 1});
        FaxPage& normal = m_document.appendPage(createBlankPage(kPortrait, kNormal));
        addLine(normal, {400, 100, 1400, 900}, {4, 7, 0, 1});
        addLine(normal, {100, 950, 1600, 1100}, {5, 2, 0, 1});
        const std::string path = (m_root / "lines.plr").string();
        EXPECT_EQ(writeDocument(path, m_document, &m_host, nullptr), 1);
        return path;
    }
    // A settings store whose program folder is folder.
    void settingsFor(const std::string& folder)
    {
        writeProgramFolder(m_root, folder);
        std::ofstream(m_root / "password") << "secret\n";
    }
    std::vector<std::string> sendArgs(const std::string& doc)
    {
        return {"--server", "127.0.0.1:" + std::to_string(m_server->port()), "--user", "jdupont", "--group", "acme",
                "--password-file", (m_root / "password").string(), "--to", "+33140000001", doc};
    }

    fs::path m_root;
    ToolHost m_host; // before the document: the document frees its lines through it
    FaxDocument m_document;
    ToolModule* m_line = nullptr;
    std::unique_ptr<faxsim::Server> m_server;
};

TEST_F(LinesOnTheFax, the_received_tiff_holds_the_lines_as_rendered_for_output)
{
    const std::string doc = writeLines();
    settingsFor(stageDir());
    const ProgramRun run = runProgram(sendArgs(doc), m_root);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_TRUE(m_server->waitForSessions(1, 10s));
    const auto jobs = m_server->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].recipients.size(), 1u);
    const auto pages = tiffPages(jobs[0].recipients[0].tiffPath);
    ASSERT_EQ(pages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const FaxPage& page = *m_document.pageAt(i);
        int32_t stride = 0;
        const std::vector<uint8_t> image = m_host.renderPageForOutput(page, false, &stride);
        const std::vector<uint8_t> expected = expectedRows(image, stride, page);
        EXPECT_TRUE(pages[static_cast<size_t>(i)] == expected) << "page " << i + 1 << " differs";
        // The lines are there at all: the rendering is not the bare raster.
        EXPECT_NE(expected, expectedRows(page.raster, page.stride, page));
    }
}

TEST_F(LinesOnTheFax, a_document_whose_line_tool_is_missing_is_refused_and_not_sent)
{
    const std::string doc = writeLines();
    const fs::path program = m_root / "program";
    fs::create_directories(program / "DLLS");
    fs::create_directories(program / "Tools");
    fs::create_symlink(stageDir() + "/DLLS/Unknown.so", program / "DLLS/Unknown.so");
    fs::create_symlink(stageDir() + "/DLLS/ToolHost.so", program / "DLLS/ToolHost.so");
    settingsFor(program.string());
    const ProgramRun run = runProgram(sendArgs(doc), m_root);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("type 0x18 (Line)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("was not sent"), std::string::npos) << run.err;
    EXPECT_TRUE(m_server->jobs().empty());
}

} // namespace
