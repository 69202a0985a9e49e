// Opening and inserting PDF, PostScript, pictures and text in the editor:
// the document commands over real converted files, the progress dialog's
// Cancel, and a file dropped onto a window.
#include "orvalis/pelodesk/document_commands.h"
#include "orvalis/pelodesk/document_conversion.h"
#include "orvalis/pelodesk/tool_host.h"
#include "sample_files.h"
#include "test_support.h"

#include "orvalis/base/messages.h"
#include "orvalis/doc/plr_format.h"

#include <QApplication>
#include <QMimeData>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <deque>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;
namespace ct = orvalis::convert::testing;

namespace {

// Answers dialogs from queues, but an empty queue quietly counts as Cancel. Choosing a file to
// open and inserting blank pages are cancelled every time, because these tests hand their paths
// straight to the commands.
class ConvertUi final : public DocumentUi {
public:
    std::deque<std::string> saveAnswers;
    std::deque<InsertDocumentParams> docAnswers;
    std::string title;
    int lastDocPageCount = 0;

    std::optional<std::string> chooseOpenFile(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> chooseSaveFile(const std::string&, const std::string&) override
    {
        if (saveAnswers.empty())
            return std::nullopt;
        std::string s = saveAnswers.front();
        saveAnswers.pop_front();
        return s;
    }
    bool insertPagesDialog(InsertPagesParams&, bool) override { return false; }
    bool insertDocumentDialog(InsertDocumentParams& params, int pageCount) override
    {
        // Recorded even when the dialog is then cancelled, so a test can see how many pages the
        // converted file offered.
        lastDocPageCount = pageCount;
        if (docAnswers.empty())
            return false;
        params = docAnswers.front();
        docAnswers.pop_front();
        return true;
    }
    void setWindowTitle(const std::string& text) override { title = text; }
};

std::string threePagePdf()
{
    // The pages differ in text, and two also carry a rule or a photo, so a raster comparison can
    // tell which page arrived. The function must give the same bytes on each call, since a test
    // compares a file with a second call.
    ct::PdfPage a, b, c;
    a.content = ct::textContent({"First page"}) + ct::ruleContent(50, 140);
    b.content = ct::textContent({"Second page"});
    c.content = ct::textContent({"Third page"}) + ct::photoContent(100, 300, 400, 300);
    return ct::makePdf({a, b, c});
}

class DocumentConversion : public ::testing::Test {
protected:
    DocumentConversion()
        : m_sink(scriptedSink()), m_messages(m_sink, "Orvalis 2.2.13.4 EN")
    {
        // The tools have to be in the folder before loadTools looks there, and the document gets
        // its host before the commands are built on it.
        makeProgramFolder(m_folder.path(), {});
        EXPECT_GT(m_host.loadTools(m_folder.path(), nullptr, nullptr), 0);
        m_document.setToolHost(&m_host);
        m_commands = std::make_unique<DocumentCommands>(m_document, m_host, m_messages, m_settings, m_ui);
    }

    TempFolder m_folder;
    ScriptedMessageSink m_sink;
    Messages m_messages;
    Settings m_settings;
    ToolHost m_host;
    FaxDocument m_document;
    ConvertUi m_ui;
    // Declared last so that it is destroyed first, before the document, host, messages and dialogs
    // it was given.
    std::unique_ptr<DocumentCommands> m_commands;
};

TEST_F(DocumentConversion, an_opened_pdf_is_an_untitled_document_saved_under_a_plr_name)
{
    const std::string pdf = m_folder.file("report.pdf");
    ct::writeFile(pdf, threePagePdf());
    ASSERT_EQ(m_commands->openDocument(pdf), 1);
    EXPECT_EQ(m_document.pageCount(), 3);
    EXPECT_EQ(m_document.currentIndex(), 0);
    // The title shows the PDF's path while the document's own path stays empty. That empty path is
    // what makes saveCommand ask for a name.
    EXPECT_EQ(m_ui.title, "Orvalis 2.2.13.4 EN - " + pdf);
    // Saving never writes over the PDF: it asks for a name.
    EXPECT_TRUE(m_document.path().empty());
    const std::string plr = m_folder.file("report.plr");
    m_ui.saveAnswers.push_back(plr);
    ASSERT_EQ(m_commands->saveCommand(), 1);
    EXPECT_EQ(ct::readFile(pdf), threePagePdf());
    FaxDocument again;
    again.setToolHost(&m_host);
    ASSERT_EQ(loadDocument(plr, again, &m_host, m_messages), LoadStatus::Ok);
    ASSERT_EQ(again.pageCount(), 3);
    EXPECT_EQ(again.page(3)->raster, m_document.page(3)->raster);
}

TEST_F(DocumentConversion, insert_document_takes_the_chosen_pages_of_a_pdf)
{
    // Gives the document one page to insert after. The result should be this blank page followed
    // by pages 2 and 3 of the PDF, three in all.
    m_document.appendPage(createBlankPage(kPortrait, kFine));
    m_document.setCurrentIndex(0);
    const std::string pdf = m_folder.file("insert.pdf");
    ct::writeFile(pdf, threePagePdf());
    InsertDocumentParams params;
    params.from = 2;
    params.to = 3;
    params.method = 2; // after the current page
    m_ui.docAnswers.push_back(params);
    ASSERT_EQ(m_commands->InsertDocument(pdf), 1);
    EXPECT_EQ(m_ui.lastDocPageCount, 3);
    ASSERT_EQ(m_document.pageCount(), 3);
    EXPECT_TRUE(m_document.modified());
    // Converts the same file without the commands as a reference. Its pages count from 0 and the
    // document's from 1, so pages[1], the PDF's second page, is compared with document page 2.
    convert::ConvertResult direct = convert::convertFile(pdf, {});
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(m_document.page(2)->raster, direct.pages[1]->raster);
    EXPECT_EQ(m_document.page(3)->raster, direct.pages[2]->raster);
}

TEST_F(DocumentConversion, a_damaged_pdf_names_the_file_and_leaves_no_page)
{
    const std::string pdf = m_folder.file("broken.pdf");
    // The data breaks off inside its first object, so there is no page to recover. The message
    // must name the file, and the failed open must leave neither a page nor a path behind.
    ct::writeFile(pdf, "%PDF-1.4\n1 0 obj << /Type");
    m_sink.expect(-1, kIdOk, "broken.pdf: the PDF is damaged");
    EXPECT_EQ(m_commands->openDocument(pdf), 0);
    EXPECT_EQ(m_document.pageCount(), 0);
    EXPECT_TRUE(m_document.path().empty());
}

TEST(ConvertProgressDialog, converts_with_the_dialog_and_cancel_stops_a_looping_postscript)
{
    TempFolder folder;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Orvalis"));
    window.show();
    const std::string pdf = folder.file("dialog.pdf");
    ct::writeFile(pdf, threePagePdf());
    convert::ConvertResult ok = convertWithProgress(&window, pdf, {});
    ASSERT_TRUE(ok.ok()) << ok.message;
    EXPECT_EQ(ok.pages.size(), 3u);

    const std::string ps = folder.file("loop.ps");
    // In PostScript, loop repeats until an exit, and there is none. Each round pushes 1 and pops
    // it again, so the stack does not grow and no overflow ends the program by itself.
    ct::writeFile(ps, "%!PS\n{ 1 pop } loop\n");
    // Cancel as soon as the dialog is there (the time-out is far away).
    bool cancelled = false;
    // A std::function, so that the lambda can name itself and be scheduled again. It holds local
    // variables by reference, so it must not run after the test has returned.
    std::function<void()> clickCancel = [&] {
        // A dialog is a top-level widget even when it has a parent, so it is found here. The
        // visibility test passes over one that exists but is not shown yet.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) {
                d->cancel();
                cancelled = true;
                // Leaves without setting another timer, so the search ends with the first click.
                return;
            }
        QTimer::singleShot(20, clickCancel);
    };
    // Has to be set before convertWithProgress, which returns only when the conversion is over.
    // The timer fires from the event loop that runs during that call.
    QTimer::singleShot(0, clickCancel);
    convert::ConvertOptions options;
    options.postScriptTimeout = std::chrono::minutes(5);
    convert::ConvertResult stopped = convertWithProgress(&window, ps, options);
    EXPECT_TRUE(cancelled);
    // Cancelled, rather than some other failure, shows that the click ended the program, and no
    // half-finished pages are handed back.
    EXPECT_EQ(stopped.status, convert::ConvertStatus::Cancelled);
    EXPECT_TRUE(stopped.pages.empty());
}

TEST(DroppedDocuments, a_file_dropped_on_the_window_is_opened)
{
    TempFolder folder;
    const std::string pdf = folder.file("dropped.pdf");
    ct::writeFile(pdf, threePagePdf());
    QWidget window;
    std::string opened;
    acceptDroppedDocuments(&window, [&](const std::string& path) { opened = path; });
    window.show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(pdf))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, without a mouse. The enter event goes first, as in a real drag,
    // where Qt sends a drop only to a widget that accepted the enter.
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Runs the event loop for up to 5 seconds until the path arrives, so the test also holds if
    // the handler is called after the drop event has returned.
    QTRY_COMPARE_WITH_TIMEOUT(opened, pdf, 5000);

    // Text that is no file is not taken.
    QMimeData text;
    // Only text and no URLs, so the enter event must be left unaccepted.
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &other);
    EXPECT_FALSE(other.isAccepted());
}

} // namespace
