// The statement's table lines, its PDF read back with pdftotext and
// rendered with pdftoppm (the thumbnail against the page as sent).
#include "orvalis/statement/statement.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace orvalis::statement {
namespace {

namespace fs = std::filesystem;

// Day 7, month 3 and 09:05 show both the field order and the leading zeros, and 95 seconds give
// minutes and seconds that differ. The thumbnail stays null; a test that needs one sets it.
StatementValues sampleValues()
{
    StatementValues v;
    v.recipient = "+33140000001";
    v.fine = true;
    v.comment = "prices";
    v.faxLabelId = "ACME";
    v.userId = "jdupont";
    v.group = "acme";
    v.server = "fax.example.net";
    v.when = QDateTime(QDate(2026, 3, 7), QTime(9, 5));
    v.duration = 95;
    v.speed = 14400;
    v.price = "0.30 EUR";
    v.pages = 3;
    return v;
}

// Comparing whole vectors pins the order and the number of lines as well as their wording, so a
// changed string-table entry fails here too.
TEST(StatementLines, main_program_table_in_order)
{
    const auto lines = statementLines(mainProgramTexts(), sampleValues());
    const std::vector<std::string> expected = {
        "Recipient number\t+33140000001",
        "Fax resolution\tfine (204 \u00d7 196 dpi)",
        "Comment\tprices",
        "Fax Label ID (you)\tACME",
        "User ID\tjdupont (acme)",
        "Fax server\tfax.example.net",
        "Dispatch date\t07 / 03 / 2026",
        "Dispatch time\t09 : 05",
        "Duration of emission\t1'35",
        "Recipient maximum speed\t14400 bauds",
        "Cost of your sending\t0.30 EUR",
        "Number of pages\t3",
    };
    EXPECT_EQ(lines, expected);
}

TEST(StatementLines, unknown_values_and_whole_minutes)
{
    // The sample is altered field by field, so the lines keep their places: resolution at 1,
    // duration at 8, speed at 9 and cost at 10.
    StatementValues v = sampleValues();
    v.duration = -1;
    v.speed = -1;
    v.price.clear();
    v.fine = false;
    auto lines = statementLines(mainProgramTexts(), v);
    EXPECT_EQ(lines[1], "Fax resolution\tnormal (204 \u00d7 98 dpi)");
    EXPECT_EQ(lines[8], "Duration of emission\tunknown");
    EXPECT_EQ(lines[9], "Recipient maximum speed\tunknown");
    EXPECT_EQ(lines[10], "Cost of your sending\tunknown");
    v.duration = 60;
    lines = statementLines(mainProgramTexts(), v);
    EXPECT_EQ(lines[8], "Duration of emission\t1'0") << "the seconds have no leading zero";
}

TEST(StatementLines, quick_sender_twin_has_its_own_texts_and_no_comment)
{
    const auto lines = statementLines(quickSenderTexts(), sampleValues());
    // The sample does carry a comment, so the missing line comes from the empty format. Without it
    // the later lines move up by one, which puts the speed at 8 instead of 9. The size is asserted
    // first because the indexing below depends on it.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[1], "Fax resolution\tfine (204 \u00d7 196 dpi)");
    EXPECT_EQ(lines[2], "Distant Fax Label ID (you)\tACME");
    EXPECT_EQ(lines[8], "Maximum speed of the recipient\t14400 bauds");
}

// A scratch folder removed with the object.
struct Scratch {
    Scratch()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "statement-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
    fs::path path;
};

// Collects only standard output. An empty result can also mean that the command could not be
// started, so callers check for the content or file they expect.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    // Reading goes on to the end of the output before pclose waits for the command, so files it
    // writes are complete when run returns.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// A fine page: white with a black band across its top quarter and a black
// square in the lower right.
std::vector<uint8_t> samplePage(int& stride)
{
    // 216 bytes are 1728 dots, the width the caller passes to monoPageImage, so the rows have no
    // padding.
    stride = 216;
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * 2256, 0xFF);
    // Offsets across are in bytes: 20 to 196 covers dots 160 to 1567. Band and square differ in
    // size and place, so a mirrored or upside-down thumbnail would not match.
    for (int y = 200; y < 560; ++y)
        std::fill(bits.begin() + y * stride + 20, bits.begin() + y * stride + 196, uint8_t{0});
    for (int y = 1600; y < 2100; ++y)
        std::fill(bits.begin() + y * stride + 130, bits.begin() + y * stride + 200, uint8_t{0});
    return bits;
}

// The darkness (0 white .. 1 black) of each cell of a cols x rows grid over image.
std::vector<double> darkness(const QImage& gray, int cols, int rows)
{
    // Integer scaling assigns each pixel to one cell. For the 1728 x 2256 page and a 12 x 16 grid,
    // a cell is 144 x 141 pixels.
    std::vector<double> cells(static_cast<size_t>(cols * rows), 0.0);
    const QImage g = gray.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < g.height(); ++y) {
        const uchar* line = g.constScanLine(y);
        for (int x = 0; x < g.width(); ++x)
            cells[static_cast<size_t>((y * rows / g.height()) * cols + x * cols / g.width())] += (255 - line[x]) / 255.0;
    }
    // This is the average cell size. When the grid does not divide the image evenly, cells differ
    // slightly in pixel count, so a fully black one can come out a little off 1.
    const double perCell = double(g.width()) * g.height() / (cols * rows);
    for (double& c : cells)
        c /= perCell;
    return cells;
}

TEST(StatementPdf, text_holds_title_sentence_and_every_line_and_the_thumbnail_is_the_page)
{
    if (::access("/usr/bin/pdftotext", X_OK) != 0 || ::access("/usr/bin/pdftoppm", X_OK) != 0)
        GTEST_SKIP() << "poppler-utils missing";
    Scratch scratch;
    int stride = 0;
    const std::vector<uint8_t> page = samplePage(stride);
    StatementValues values = sampleValues();
    values.thumbnail = monoPageImage(page.data(), 1728, 2256, stride);
    StatementLayout layout;
    const QByteArray pdf = renderStatementPdf(mainProgramTexts(), values, &layout);
    // Also catches the empty array that renderStatementPdf returns on failure.
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    // The temporary stream closes at the end of this statement, so the file is complete before
    // pdftotext opens it.
    std::ofstream(scratch.file("s.pdf"), std::ios::binary).write(pdf.constData(), pdf.size());

    const std::string text = run("pdftotext -layout " + scratch.file("s.pdf") + " -");
    EXPECT_NE(text.find("Transmission statement"), std::string::npos) << text;
    EXPECT_NE(text.find("Your document has been confirmed by the distant fax"), std::string::npos) << text;
    for (const std::string& line : statementLines(mainProgramTexts(), values)) {
        const size_t tab = line.find('\t');
        const std::string label = line.substr(0, tab);
        const std::string value = line.substr(tab + 1);
        // Label and value must share one line of the extracted text, which ties each value to its
        // own row rather than to anywhere on the page.
        const size_t at = text.find(label);
        ASSERT_NE(at, std::string::npos) << label << "\n"
                                         << text;
        const size_t end = text.find('\n', at);
        EXPECT_NE(text.substr(at, end - at).find(value), std::string::npos) << line << "\n"
                                                                            << text;
    }

    // The thumbnail, rendered at the layout's resolution, against the page.
    run("pdftoppm -r 300 -gray -png " + scratch.file("s.pdf") + " " + scratch.file("page"));
    // The scratch folder goes away with the test; this variable names a path where a copy of the
    // PDF is kept for inspection.
    if (const char* keep = std::getenv("STATEMENT_TEST_KEEP"))
        fs::copy_file(scratch.file("s.pdf"), keep, fs::copy_options::overwrite_existing);
    // pdftoppm adds the page number to the given prefix. If it wrote nothing, the image is null
    // and the next check stops the test.
    QImage rendered(QString::fromStdString(scratch.file("page-1.png")));
    ASSERT_FALSE(rendered.isNull());
    // The layout's rectangle is used unscaled to crop the rendering, so both must have the same
    // resolution; two pixels allow for rounding.
    ASSERT_LE(std::abs(rendered.width() - layout.page.width()), 2);
    const QImage thumb = rendered.copy(layout.thumbnail);
    // Averages over a coarse grid make the reduced thumbnail comparable with the full-size page,
    // although their pixel counts differ.
    const auto seen = darkness(thumb, 12, 16);
    const auto sent = darkness(values.thumbnail, 12, 16);
    double worst = 0;
    // The largest difference is taken, not the mean, so a single wrong cell is enough to fail.
    for (size_t i = 0; i < seen.size(); ++i)
        worst = std::max(worst, std::abs(seen[i] - sent[i]));
    EXPECT_LT(worst, 0.15) << "the thumbnail differs from the page as sent";
    // Row 2, column 5 covers dots 720 to 863 and rows 282 to 422, wholly inside the band. This
    // keeps two blank images from passing as equal.
    EXPECT_GT(sent[static_cast<size_t>(2 * 12 + 5)], 0.9) << "the band is in the sample";
}

TEST(StatementPdf, quick_sender_statement_renders_with_two_frames)
{
    // No thumbnail is set, so this takes the path where the frames are drawn and the image is left
    // out.
    StatementValues values = sampleValues();
    StatementLayout layout;
    const QByteArray pdf = renderStatementPdf(quickSenderTexts(), values, &layout);
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    // A4 is 210 x 297 mm, which at 300 dpi comes to 2480.3 x 3507.9 pixels; the tolerance covers
    // the rounding.
    EXPECT_NEAR(layout.page.width(), 2480, 1) << "A4 at 300 dpi";
    EXPECT_NEAR(layout.page.height(), 3508, 1);
    EXPECT_GT(layout.tableBottom, layout.tableTop);
    EXPECT_LT(layout.tableBottom, layout.page.height()) << "the table fits on the page";
}

} // namespace
} // namespace orvalis::statement
