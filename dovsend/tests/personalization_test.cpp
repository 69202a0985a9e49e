// A ".plr" with personalization fields sent to one number: the form that
// asks the fields' values, the values with the recipient on the wire and in
// what faxsim files, Cancel, and the documents that cannot be filled.
#include "dovsend_fixture.h"

#include "orvalis/convert/convert.h"
#include "orvalis/journal/journal.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/pelodesk/tool_host.h"
#include "perso_field.h"

#include <QFormLayout>
#include <QLineEdit>

namespace orvalis::dovsend {
namespace {

using namespace test;

// Three fields on two pages; the file holds page 2 before page 1.
class PersonalizationTest : public DovsendTest {
protected:
    void SetUp() override
    {
        DovsendTest::SetUp();
        ASSERT_GT(m_tools.loadTools(stageFolder(), nullptr, nullptr), 1);
        ASSERT_NE(m_tools.findModule(ORV_TYPE_PERSO), nullptr);
    }
    void TearDown() override
    {
        document.clearPages();
        DovsendTest::TearDown();
    }

    void field(FaxPage& page, pelodesk::PageRect rect, const char* text)
    {
        ToolModule& perso = *m_tools.findModule(ORV_TYPE_PERSO);
        Cadre* cadre = m_tools.createObject(page, perso, CadreRect{}, rect);
        ASSERT_NE(cadre, nullptr);
        static_cast<perso::PersoField*>(cadre->toolData)->setText(text);
        perso.UpdateData(cadre->toolData, cadre);
    }

    std::string writeLetter()
    {
        const fs::path path = m_dir / "letter.plr";
        FaxDocument source;
        source.setToolHost(&m_tools);
        FaxPage& first = source.appendPage(createBlankPage(kPortrait, kFine));
        FaxPage& second = source.appendPage(createBlankPage(kPortrait, kFine));
        field(first, {120, 200, 1500, 300}, "Dear $NAME, of $CITY");
        field(second, {120, 400, 1500, 500}, "$NAME again, $ZIP");
        // Saved files are not always in page order.
        std::swap(source.heldPages()[0], source.heldPages()[1]);
        EXPECT_EQ(writeDocument(path.string(), source, &m_tools, nullptr), 1);
        source.clearPages();
        return path.string();
    }

    // Presses Send and gives the form that opens.
    PersonalizationForm& openForm(MainWindow& window)
    {
        control<QPushButton>(window, "1")->click();
        PersonalizationForm* form = window.personalizationForm();
        EXPECT_NE(form, nullptr);
        EXPECT_TRUE(waitFor([&] { return form->isVisible(); }));
        return *form;
    }

    pelodesk::ToolHost m_tools;
};

TEST_F(PersonalizationTest, form_lists_the_fields_once_in_document_order_and_the_values_reach_the_server)
{
    account();
    ASSERT_EQ(loadQuickDocument(writeLetter(), document, &m_tools), LoadOutcome::Loaded);
    faxsim::Server& sim = server({}, {}, 1, m_dir / "sim");
    MainWindow window(services, document, &m_tools);
    EXPECT_EQ(window.fieldNames(), (std::vector<std::string>{"NAME", "CITY", "ZIP"}));

    PersonalizationForm& form = openForm(window);
    EXPECT_EQ(form.objectName(), "PERSO_FORM_DLG");
    EXPECT_EQ(form.windowTitle(), "Personalization");
    // One labelled edit per field, in the document's order.
    auto* layout = form.findChild<QFormLayout*>();
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->rowCount(), 3);
    QStringList order;
    for (int row = 0; row < layout->rowCount(); ++row)
        order << layout->itemAt(row, QFormLayout::FieldRole)->widget()->objectName();
    EXPECT_EQ(order, (QStringList{"value:NAME", "value:CITY", "value:ZIP"}));
    auto* name = control<QLineEdit>(form, "value:NAME");
    EXPECT_EQ(name->maxLength(), static_cast<int>(kPersonalizationMax));
    QTest::keyClicks(name, "Dupont \"Jr\"");
    control<QLineEdit>(form, "value:CITY")->setText(QString::fromUtf8("Besan\u00e7on"));
    control<QLineEdit>(form, "value:ZIP")->setText("25000");
    control<QPushButton>(form, "1")->click();

    ProgressDialog* progress = window.progressDialog();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(waitFor([&] { return control<QPushButton>(*progress, "1")->isEnabled(); }));
    EXPECT_EQ(progress->results().faxOutcome, 0) << progress->results().lastErrorText;

    const auto jobs = sim.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const faxsim::ReceivedJob& job = jobs[0];
    EXPECT_TRUE(job.quickVariant);
    // The recipient line as a mailing sends it: the quotes of a value left
    // out, the text in the fields' Windows-1252 code.
    ASSERT_EQ(job.recipients.size(), 1u);
    EXPECT_EQ(job.recipients[0].line, "+33140000001 NAME=\"Dupont Jr\" CITY=\"Besan\xe7on\" ZIP=\"25000\"");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(job.recipients[0].fields, (Fields{{"NAME", "Dupont Jr"}, {"CITY", "Besan\xe7on"}, {"ZIP", "25000"}}));
    // Each page announced its own field before its rows, in page order.
    ASSERT_EQ(job.pages.size(), 2u);
    ASSERT_EQ(job.pages[0].fields.size(), 1u);
    EXPECT_EQ(job.pages[0].fields[0].text, "Dear $NAME, of $CITY");
    EXPECT_EQ(job.pages[0].fields[0].glyphCache.size(), 8244u);
    ASSERT_EQ(job.pages[1].fields.size(), 1u);
    EXPECT_EQ(job.pages[1].fields[0].text, "$NAME again, $ZIP");
    // The fields are not drawn into the pages sent; faxsim draws the values
    // into the recipient's copy it files, inside the fields only.
    EXPECT_EQ(inkRows(job.pages[0].raster, 0, job.pages[0].raster.rows), 0);
    ASSERT_FALSE(job.recipients[0].tiffPath.empty());
    convert::ConvertResult filed = convert::convertFile(job.recipients[0].tiffPath.string(), {});
    ASSERT_TRUE(filed.ok()) << filed.message;
    ASSERT_EQ(filed.pages.size(), 2u);
    faxsim::Raster copy;
    copy.rows = filed.pages[0]->header.rows;
    for (int r = 0; r < copy.rows; ++r)
        copy.bits.insert(copy.bits.end(), filed.pages[0]->row(r), filed.pages[0]->row(r) + 216);
    EXPECT_GT(inkRows(copy, 200, 300), 0);
    EXPECT_EQ(inkRows(copy, 0, 200) + inkRows(copy, 300, copy.rows), 0);

    // The journal keeps the recipient's line with its fields.
    std::string error;
    auto journal = Journal::open(services.journalPath, &error);
    ASSERT_TRUE(journal) << error;
    const auto entries = journal->list();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].recipients.size(), 1u);
    EXPECT_EQ(entries[0].recipients[0].line, job.recipients[0].line);
    EXPECT_EQ(entries[0].state, JournalState::Received);
}

TEST_F(PersonalizationTest, cancel_on_the_form_sends_nothing_and_the_values_are_offered_again)
{
    account();
    ASSERT_EQ(loadQuickDocument(writeLetter(), document, &m_tools), LoadOutcome::Loaded);
    faxsim::Server& sim = server();
    MainWindow window(services, document, &m_tools);
    window.show();
    {
        PersonalizationForm& form = openForm(window);
        control<QLineEdit>(form, "value:NAME")->setText("Martin");
        control<QPushButton>(form, "2")->click();
    }
    EXPECT_TRUE(waitFor([&] { return window.personalizationForm() == nullptr; }));
    EXPECT_EQ(window.progressDialog(), nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.end(), DovsendEnd::Running);
    EXPECT_TRUE(sim.sessionLog().empty());
    EXPECT_TRUE(sim.jobs().empty());
    std::string error;
    auto journal = Journal::open(services.journalPath, &error);
    ASSERT_TRUE(journal) << error;
    EXPECT_TRUE(journal->list().empty());

    // Send again: what was typed is there.
    PersonalizationForm& again = openForm(window);
    EXPECT_EQ(control<QLineEdit>(again, "value:NAME")->text(), "Martin");
    again.reject();
}

TEST_F(PersonalizationTest, values_the_fax_font_cannot_show_or_too_long_together_keep_the_form_open)
{
    account();
    ASSERT_EQ(loadQuickDocument(writeLetter(), document, &m_tools), LoadOutcome::Loaded);
    MainWindow window(services, document, &m_tools);
    PersonalizationForm& form = openForm(window);
    control<QLineEdit>(form, "value:NAME")->setText(QString::fromUtf8("\u65e5\u672c"));
    sink.expect(-1, kIdOk, "The value of NAME holds a character the fax font cannot show");
    control<QPushButton>(form, "1")->click();
    EXPECT_TRUE(form.isVisible());

    // Each value may be long, but together they must fit the recipient's line.
    control<QLineEdit>(form, "value:NAME")->setText(QString(3000, QLatin1Char('a')));
    control<QLineEdit>(form, "value:CITY")->setText(QString(1200, QLatin1Char('b')));
    sink.expect(-1, kIdOk, "together they must fit in 4095 characters");
    control<QPushButton>(form, "1")->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(window.progressDialog(), nullptr);

    control<QLineEdit>(form, "value:CITY")->setText(QString(1000, QLatin1Char('b')));
    control<QLineEdit>(form, "value:ZIP")->clear();
    control<QPushButton>(form, "1")->click();
    EXPECT_NE(window.progressDialog(), nullptr);
}

TEST_F(PersonalizationTest, fields_whose_tool_is_missing_are_refused_with_a_clear_message)
{
    const std::string letter = writeLetter();
    // A program folder with the line tool only: the fields go to the unknown-object tool.
    const fs::path folder = m_dir / "without-perso";
    fs::create_directories(folder / "DLLS");
    fs::create_directories(folder / "Tools");
    fs::copy_file(fs::path(stageFolder()) / "DLLS" / "Unknown.so", folder / "DLLS" / "Unknown.so");
    fs::copy_file(fs::path(stageFolder()) / "Tools" / "Ligne.so", folder / "Tools" / "Ligne.so");
    pelodesk::ToolHost lineOnly;
    ASSERT_GT(lineOnly.loadTools(folder.string(), nullptr, nullptr), 0);
    ASSERT_EQ(lineOnly.findModule(ORV_TYPE_PERSO), nullptr);
    {
        FaxDocument refused;
        EXPECT_EQ(loadQuickDocument(letter, refused, &lineOnly), LoadOutcome::PersonalizationToolMissing);
        EXPECT_EQ(refused.pageCount(), 0);
    }
    // Without any tool the objects would be skipped: the fields are not dropped silently.
    sink.expect(-1, kIdOk, "personalization tool (Tools/perso.so) is not installed");
    EXPECT_FALSE(openQuickDocument(services, letter, document, nullptr));
    EXPECT_EQ(document.pageCount(), 0);
    EXPECT_TRUE(fs::exists(letter));
}

// A picture of the form for a person to look at, on request
// (ORVALIS_SCREENSHOT_DIR set, best on a real display with a window manager).
TEST_F(PersonalizationTest, screenshot_of_the_form)
{
    const char* out = std::getenv("ORVALIS_SCREENSHOT_DIR");
    if (!out || !*out)
        GTEST_SKIP() << "ORVALIS_SCREENSHOT_DIR not set";
    account();
    ASSERT_EQ(loadQuickDocument(writeLetter(), document, &m_tools), LoadOutcome::Loaded);
    services.programFolder = stageFolder();
    MainWindow window(services, document, &m_tools);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PersonalizationForm& form = openForm(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::keyClicks(control<QLineEdit>(form, "value:NAME"), "Dupont");
    control<QLineEdit>(form, "value:CITY")->setText(QString::fromUtf8("Besan\u00e7on"));
    QTest::qWait(200);
    form.grab().save(QString::fromUtf8(out) + "/dovsend-personalization.png");
    form.reject();
}

} // namespace
} // namespace orvalis::dovsend
