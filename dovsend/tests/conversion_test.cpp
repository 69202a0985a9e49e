// Dovsend started with a PDF, PostScript, picture or text: converted behind
// the progress dialog, sent, and never deleted; a failure is one message.
#include "dovsend_fixture.h"

#include "orvalis/convert/convert.h"
#include "orvalis/pelodesk/captured_job.h"
#include "sample_files.h"

#include <QProgressDialog>
#include <QTimer>

namespace orvalis::dovsend {
namespace {

using namespace test;
namespace ct = convert::testing;

// Two A4 pages: a 100 mm rule 50 mm from the left and 40 mm up, and a text.
std::string twoPagePdf()
{
    ct::PdfPage rule;
    rule.content = ct::textContent({"Invoice 2027-001"}) + ct::ruleContent(50, 40);
    ct::PdfPage text;
    text.content = ct::textContent({"Second page", "of the invoice"});
    return ct::makePdf({rule, text});
}

TEST_F(DovsendTest, pdf_is_converted_sent_and_kept_on_ok)
{
    account();
    // Even in the watcher's output folder a converted document is the user's own.
    fs::create_directories(m_dir / "out");
    EXPECT_TRUE(registry.writeString(Hive::CurrentUser, pelodesk::kWatcherProfileKey, pelodesk::kWatcherOutputValue,
                                     (m_dir / "out").string()));
    const fs::path pdf = m_dir / "out" / "invoice.pdf";
    ct::writeFile(pdf, twoPagePdf());
    ASSERT_TRUE(isConvertibleDocument(pdf.string()));
    ASSERT_TRUE(openQuickDocument(services, pdf.string(), document, nullptr));
    ASSERT_EQ(document.pageCount(), 2);
    EXPECT_EQ(document.path(), pdf.string());
    EXPECT_EQ(document.page(1)->header.width, 1728);
    EXPECT_EQ(document.page(1)->header.rows, 2256);

    faxsim::Server& sim = server();
    MainWindow window(services, document, nullptr);
    EXPECT_EQ(control<QLabel>(window, "1002")->text(), "1/2");
    EXPECT_EQ(control<QLabel>(window, "1031")->text(), QString::fromUtf8("fine (204 \u00d7 196 dpi)"));
    ProgressDialog& progress = sendAndWait(window);
    EXPECT_EQ(progress.results().faxOutcome, 0);
    const auto jobs = sim.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].pages.size(), 2u);
    // The pages go as converted, row for row.
    for (int p = 0; p < 2; ++p) {
        const faxsim::Raster& raster = jobs[0].pages[static_cast<size_t>(p)].raster;
        const FaxPage& page = *document.pageAt(p);
        ASSERT_EQ(raster.rows, page.header.rows);
        for (int r = 0; r < raster.rows; ++r)
            ASSERT_TRUE(std::equal(page.row(r), page.row(r) + 216,
                                   raster.bits.begin() + static_cast<long>(r) * raster.bytesPerRow))
                << "page " << p + 1 << " row " << r;
    }
    // The rule is there as the printer lays A4: 1 mm of rows (7 or 8 at 196 dpi)
    // 40 mm above the sheet's foot, the sheet centred in the page's 2256 rows.
    const faxsim::Raster& first = jobs[0].pages[0].raster;
    EXPECT_GE(inkRows(first, 1955, 1975), 7);
    EXPECT_EQ(inkRows(first, 1900, 2100), inkRows(first, 1955, 1975));

    control<QPushButton>(progress, "1")->click();
    EXPECT_EQ(window.end(), DovsendEnd::Done);
    EXPECT_TRUE(fs::exists(pdf));
}

TEST_F(DovsendTest, converted_document_is_kept_on_cancel_and_handed_to_the_mailing_as_it_is)
{
    account();
    const fs::path text = m_dir / "note.txt";
    ct::writeFile(text, "Please call me back.\n");
    ASSERT_TRUE(openQuickDocument(services, text.string(), document, nullptr));
    EXPECT_EQ(document.pageCount(), 1);
    {
        MainWindow window(services, document, nullptr);
        control<QPushButton>(window, "2")->click();
        EXPECT_EQ(window.end(), DovsendEnd::Done);
    }
    EXPECT_TRUE(fs::exists(text));
    MainWindow window(services, document, nullptr);
    control<QPushButton>(window, "1004")->click();
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0], (std::vector<std::string>{services.programFolder + "/pelodesk", text.string()}));
    EXPECT_TRUE(fs::exists(text));
}

TEST_F(DovsendTest, conversion_failure_is_one_message_naming_the_file_and_its_cause)
{
    const fs::path broken = m_dir / "broken.pdf";
    ct::writeFile(broken, "%PDF-1.4\n1 0 obj << /Type");
    sink.expect(-1, kIdOk, "broken.pdf: the PDF is damaged");
    EXPECT_FALSE(openQuickDocument(services, broken.string(), document, nullptr));
    EXPECT_EQ(document.pageCount(), 0);
    EXPECT_TRUE(fs::exists(broken));
    // A file named ".plr" is never converted: a damaged one is an invalid fax document.
    const fs::path plr = m_dir / "notes.plr";
    ct::writeFile(plr, "Just some text\n");
    EXPECT_FALSE(isConvertibleDocument(plr.string()));
    sink.expect(-1, kIdOk, "invalid format");
    EXPECT_FALSE(openQuickDocument(services, plr.string(), document, nullptr));
}

TEST_F(DovsendTest, conversion_shows_its_progress_and_cancel_opens_nothing)
{
    const fs::path ps = m_dir / "loop.ps";
    ct::writeFile(ps, "%!PS\n{ 1 pop } loop\n");
    // Cancel as soon as the dialog is there; the conversion would run 60 s.
    QString caption;
    bool cancelled = false;
    std::function<void()> clickCancel = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) {
                caption = d->windowTitle();
                d->cancel();
                cancelled = true;
                return;
            }
        QTimer::singleShot(20, clickCancel);
    };
    QTimer::singleShot(0, clickCancel);
    // Nothing is shown: the user chose to stop.
    EXPECT_FALSE(openQuickDocument(services, ps.string(), document, nullptr));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(caption, "Orvalis");
    EXPECT_EQ(document.pageCount(), 0);
    EXPECT_TRUE(fs::exists(ps));
}

} // namespace
} // namespace orvalis::dovsend
