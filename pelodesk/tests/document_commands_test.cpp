// The document commands over a real document, real files and the real tool
// host, with scripted dialogs and messages.
#include "orvalis/pelodesk/captured_job.h"
#include "orvalis/pelodesk/document_commands.h"
#include "orvalis/pelodesk/tool_host.h"
#include "test_support.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/registry.h"
#include "orvalis/doc/plr_format.h"

#include <deque>
#include <fstream>
#include <iterator>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

// Plays the user from queues that a test fills beforehand. Each dialog takes the next answer from
// its own queue, and a nullopt entry stands for Cancel. A dialog with no answer queued fails the
// test, so an empty queue also asserts that the dialog stays closed. Answers left over are not
// reported.
class FakeUi final : public DocumentUi {
public:
    std::deque<std::optional<std::string>> openAnswers;
    std::deque<std::optional<std::string>> saveAnswers;
    std::deque<std::optional<InsertPagesParams>> pageAnswers;
    std::deque<std::optional<InsertDocumentParams>> docAnswers;
    std::string title;
    int pageDialogs = 0;
    bool lastNewForm = false;
    int lastDocPageCount = 0;

    std::optional<std::string> chooseOpenFile(const std::string&, const std::string&) override
    {
        return pop(openAnswers);
    }
    std::optional<std::string> chooseSaveFile(const std::string&, const std::string&) override
    {
        return pop(saveAnswers);
    }
    bool insertPagesDialog(InsertPagesParams& params, bool newDocument) override
    {
        // Counted before the answer is looked at, so a cancelled dialog counts too.
        ++pageDialogs;
        lastNewForm = newDocument;
        std::optional<InsertPagesParams> answer = pop(pageAnswers);
        if (!answer)
            return false;
        // The caller's params change only on an accepted answer; after a cancel they keep what the
        // command put there.
        params = *answer;
        return true;
    }
    bool insertDocumentDialog(InsertDocumentParams& params, int pageCount) override
    {
        lastDocPageCount = pageCount;
        std::optional<InsertDocumentParams> answer = pop(docAnswers);
        if (!answer)
            return false;
        params = *answer;
        return true;
    }
    void setWindowTitle(const std::string& text) override { title = text; }

private:
    template <typename T>
    std::optional<T> pop(std::deque<std::optional<T>>& q)
    {
        if (q.empty()) {
            // ADD_FAILURE records the failure without stopping the test. The nullopt that follows
            // acts as Cancel, so the command under test can still return.
            ADD_FAILURE() << "unexpected dialog";
            return std::nullopt;
        }
        std::optional<T> v = q.front();
        q.pop_front();
        return v;
    }
};

// Marks a page so tests can tell pages apart: its first byte holds tag.
void tag(FaxPage& page, uint8_t value)
{
    // Needs a raster of at least one byte. The tests that insert blank pages expect 0xFF here, so
    // tags have to differ from that value to tell old pages from new ones.
    page.raster[0] = value;
}
uint8_t tagOf(const FaxDocument& d, int number)
{
    // Pages are numbered from 1 here, while currentIndex counts from 0: page(3) is the page at
    // index 2.
    return d.page(number)->raster[0];
}

// Wires DocumentCommands to a real document, tool host and temporary folder, with only the dialogs
// and messages scripted. Expectations and answers have to be queued before the command that uses
// them, because the command runs to its end within the call.
class DocumentCommandsTest : public ::testing::Test {
protected:
    DocumentCommandsTest()
        : m_sink(scriptedSink()), m_messages(m_sink, "Orvalis 2.2.13.4 EN")
    {
        // The folder has to be filled before loadTools reads it. The check is an EXPECT because
        // GoogleTest's ASSERT macros cannot be used in a constructor.
        makeProgramFolder(m_folder.path(), {});
        EXPECT_GT(m_host.loadTools(m_folder.path(), nullptr, nullptr), 0);
        m_document.setToolHost(&m_host);
        m_commands = std::make_unique<DocumentCommands>(m_document, m_host, m_messages, m_settings, m_ui);
        m_commands->setRebuildHandler([this] { ++m_rebuilds; });
        // The folder watcher moves its captures into the test's folder.
        EXPECT_TRUE(m_registry.writeString(Hive::CurrentUser, kWatcherProfileKey, kWatcherOutputValue, m_folder.path()));
        // The real check runs against the in-memory registry, whose output folder is m_folder. A
        // file in any other TempFolder is therefore not taken for a capture.
        m_commands->setWatcherCheck(
            [this](const std::string& path) { return isHandedOverByWatcher(m_registry, path); });
    }

    // A captured job of one page as the watcher hands it over.
    std::string openCapture(const std::string& name)
    {
        std::string job = m_folder.file(name);
        writeTagged(job, 1);
        // The origin matters as much as the folder: the same kind of file opened with
        // OpenOrigin::OpenCommand does not become a captured job.
        EXPECT_EQ(m_commands->openDocument(job, OpenOrigin::CommandLine), 1);
        EXPECT_TRUE(m_commands->capturedJob());
        return job;
    }

    // A document of count fine pages tagged 1..count, saved at path.
    void writeTagged(const std::string& path, int count, uint8_t firstTag = 1)
    {
        // Built in a document of its own, so m_document and its current page stay untouched.
        FaxDocument d;
        d.setToolHost(&m_host);
        for (int i = 0; i < count; ++i)
            tag(d.appendPage(createBlankPage(kPortrait, kFine)), static_cast<uint8_t>(firstTag + i));
        // ASSERT leaves only this helper, not the test that called it. The callers notice a
        // missing file when their own openDocument result is checked.
        ASSERT_EQ(writeDocument(path, d, &m_host, nullptr), 1);
    }

    // Declaration order counts. m_messages is built from m_sink, so the sink stands before it, and
    // m_commands stands after the objects passed to it, so it is destroyed before them.
    TempFolder m_folder;
    MemoryRegistry m_registry;
    ToolHost m_host;
    ScriptedMessageSink m_sink;
    Messages m_messages;
    Settings m_settings;
    FakeUi m_ui;
    FaxDocument m_document;
    std::unique_ptr<DocumentCommands> m_commands;
    int m_rebuilds = 0;
};

// While starting, an empty request creates the page without the insert-pages dialog. The title
// says new.plr, yet the document has no path, which later makes Save ask for a name.
TEST_F(DocumentCommandsTest, empty_request_while_starting_makes_one_normal_page_titled_new_plr)
{
    m_commands->setStarting(true);
    EXPECT_EQ(m_commands->openDocument(""), 1);
    ASSERT_EQ(m_document.pageCount(), 1);
    EXPECT_EQ(m_document.page(1)->header.resolution, kNormal);
    EXPECT_EQ(m_document.page(1)->header.rows, 1128);
    EXPECT_EQ(m_ui.title, "Orvalis 2.2.13.4 EN - new.plr");
    EXPECT_EQ(m_ui.pageDialogs, 0);
    EXPECT_EQ(m_rebuilds, 1);
}

TEST_F(DocumentCommandsTest, open_save_reopen_gives_the_same_file)
{
    std::string path = m_folder.file("four.plr");
    writeTagged(path, 4);
    ASSERT_EQ(m_commands->openDocument(path), 1);
    EXPECT_EQ(m_document.pageCount(), 4);
    EXPECT_EQ(m_ui.title, "Orvalis 2.2.13.4 EN - " + path);
    // Opening the same path again only shows the page.
    m_document.setCurrentIndex(2);
    // Changed in memory only. If ShowDocument read the file again, page 3 would come back with its
    // old tag 3.
    tag(*m_document.page(3), 0x77);
    EXPECT_EQ(m_commands->ShowDocument(path), 1);
    EXPECT_EQ(tagOf(m_document, 3), 0x77);

    std::string copy = m_folder.file("copy.plr");
    m_ui.saveAnswers.push_back(copy);
    ASSERT_EQ(m_commands->saveAsCommand(), 1);
    EXPECT_EQ(m_document.path(), copy);
    EXPECT_FALSE(m_document.modified());
    // Loading into a second document checks what was written to disk, not what m_document still
    // holds in memory.
    FaxDocument again;
    again.setToolHost(&m_host);
    ASSERT_EQ(loadDocument(copy, again, &m_host, m_messages), LoadStatus::Ok);
    ASSERT_EQ(again.pageCount(), 4);
    EXPECT_EQ(tagOf(again, 1), 1);
    EXPECT_EQ(tagOf(again, 3), 0x77);
    EXPECT_EQ(again.page(4)->raster, m_document.page(4)->raster);
}

TEST_F(DocumentCommandsTest, save_as_with_a_short_name_shows_68_and_writes_nothing)
{
    m_commands->setStarting(true);
    (void)m_commands->openDocument(""); // the state it leaves is what the case checks
    // "a.pl" has four characters and no full extension. The command answers 0 and the path stays
    // empty, so the refused name is not kept either.
    m_ui.saveAnswers.push_back(std::string("a.pl"));
    m_sink.expect(68, kIdOk);
    EXPECT_EQ(m_commands->saveAsCommand(), 0);
    EXPECT_EQ(m_document.path(), "");
}

TEST_F(DocumentCommandsTest, unreadable_file_shows_123_then_125)
{
    std::string path = m_folder.file("junk.plr");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before openDocument reads it.
    std::ofstream(path) << "not a fax document";
    m_sink.expect(123, kIdOk);
    m_sink.expect(125, kIdOk);
    EXPECT_EQ(m_commands->openDocument(path), 0);
    EXPECT_EQ(m_document.pageCount(), 0);
}

TEST_F(DocumentCommandsTest, three_pages_before_page_2_of_four)
{
    std::string path = m_folder.file("four.plr");
    writeTagged(path, 4);
    ASSERT_EQ(m_commands->openDocument(path), 1);
    // Index 1 is page 2, and the last parameter 1 inserts before it. The order becomes 1, three
    // blanks, 2, 3, 4, so the old page 2 moves to 2 + 3 = 5.
    m_document.setCurrentIndex(1);
    m_ui.pageAnswers.push_back(InsertPagesParams{3, kFine, kPortrait, 1});
    ASSERT_EQ(m_commands->insertPagesCommand(), 1);
    ASSERT_EQ(m_document.pageCount(), 7);
    EXPECT_EQ(tagOf(m_document, 1), 1);
    EXPECT_EQ(tagOf(m_document, 2), 0xFF);
    EXPECT_EQ(tagOf(m_document, 4), 0xFF);
    EXPECT_EQ(tagOf(m_document, 5), 2) << "the old page 2 is page 5";
    EXPECT_EQ(tagOf(m_document, 7), 4);
    // The index does not move, but it now points at the first inserted page instead of the old
    // page 2.
    EXPECT_EQ(m_document.currentIndex(), 1) << "page 2 is shown";
    EXPECT_TRUE(m_document.modified());
    EXPECT_FALSE(m_ui.lastNewForm);
}

TEST_F(DocumentCommandsTest, inserted_pages_keep_the_documents_resolution_and_count_is_capped)
{
    std::string path = m_folder.file("one.plr");
    writeTagged(path, 1);
    ASSERT_EQ(m_commands->openDocument(path), 1);
    // The limit applies to the whole document: one page is there, 150 are asked for, and 99 are
    // added to reach 100. The asked resolution kNormal gives way to the document's kFine, while
    // the landscape width of 2256 is kept.
    m_ui.pageAnswers.push_back(InsertPagesParams{150, kNormal, kLandscape, 2});
    ASSERT_EQ(m_commands->insertPagesCommand(), 1);
    EXPECT_EQ(m_document.pageCount(), 100);
    EXPECT_EQ(m_document.page(2)->header.resolution, kFine);
    EXPECT_EQ(m_document.page(2)->header.width, 2256);
    EXPECT_EQ(m_document.currentIndex(), 1);
}

// One row for inserting pages of a five-page document into a two-page one. from and to are what
// the dialog returns, possibly out of range or reversed. A method of 1 inserts before the current
// page and 2 after it. current is the zero-based index expected afterwards, that of the first
// inserted page.
struct InsertDocCase {
    const char* name;
    int from;
    int to;
    int method;
    std::vector<uint8_t> expected; // tags of the pages in order
    int current;
};

class InsertDocument : public DocumentCommandsTest, public ::testing::WithParamInterface<InsertDocCase> { };

TEST_P(InsertDocument, pages_of_another_document_land_in_order)
{
    std::string mine = m_folder.file("mine.plr");
    std::string other = m_folder.file("other.plr");
    // The tag ranges do not overlap: this document has 1 and 2, the other 0x20 to 0x24, so page n
    // of the other file carries 0x20 + n - 1.
    writeTagged(mine, 2, 1);
    writeTagged(other, 5, 0x20);
    ASSERT_EQ(m_commands->openDocument(mine), 1);
    m_ui.openAnswers.push_back(other);
    m_ui.docAnswers.push_back(InsertDocumentParams{GetParam().from, GetParam().to, GetParam().method});
    ASSERT_EQ(m_commands->insertDocumentCommand(), 1);
    EXPECT_EQ(m_ui.lastDocPageCount, 5);
    // Collecting the tags first makes one comparison cover order, count and missing pages, and a
    // failure prints the whole sequence.
    std::vector<uint8_t> tags;
    for (int n = 1; n <= m_document.pageCount(); ++n)
        tags.push_back(tagOf(m_document, n));
    EXPECT_EQ(tags, GetParam().expected);
    EXPECT_EQ(m_document.currentIndex(), GetParam().current);
    EXPECT_TRUE(m_document.modified());
    // The folder of the chosen file is found in the settings after the command.
    EXPECT_EQ(m_settings.plrPelorinPath, m_folder.path());
}

// In the last row 7 is beyond the five pages and larger than 3. It is cut to 5 and the ends are
// swapped, so pages 3 to 5 land, tagged 0x22 to 0x24. The row names become GoogleTest names, which
// allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertDocument,
    ::testing::Values(InsertDocCase{"pages_2_to_4_after_page_1", 2, 4, 2, {1, 0x21, 0x22, 0x23, 2}, 1},
                      InsertDocCase{"pages_2_to_4_before_page_1", 2, 4, 1, {0x21, 0x22, 0x23, 1, 2}, 0},
                      InsertDocCase{"from_7_to_3_inserts_3_to_5", 7, 3, 1, {0x22, 0x23, 0x24, 1, 2}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DocumentCommandsTest, deleting_the_only_page_asks_for_a_new_nouveau_plr)
{
    std::string path = m_folder.file("one.plr");
    writeTagged(path, 1);
    ASSERT_EQ(m_commands->openDocument(path), 1);
    m_sink.expect(127, kIdYes, "Delete page 1?");
    // A document may not stay without pages, so after the Yes the insert-pages dialog appears in
    // its new-document form, and its two pages make up the new document.
    m_ui.pageAnswers.push_back(InsertPagesParams{2, kNormal, kPortrait, 0});
    m_commands->DeletePage();
    EXPECT_TRUE(m_ui.lastNewForm);
    EXPECT_EQ(m_document.pageCount(), 2);
    // Here the new name is also the path, unlike the page made while starting, where new.plr
    // appears in the title alone.
    EXPECT_EQ(m_document.path(), "Nouveau.plr");
    EXPECT_EQ(m_ui.title, "Orvalis 2.2.13.4 EN - Nouveau.plr");
}

TEST_F(DocumentCommandsTest, delete_answered_no_keeps_the_page)
{
    std::string path = m_folder.file("two.plr");
    writeTagged(path, 2);
    ASSERT_EQ(m_commands->openDocument(path), 1);
    m_document.setCurrentIndex(1);
    m_sink.expect(127, kIdNo, "Delete page 2?");
    m_commands->DeletePage();
    EXPECT_EQ(m_document.pageCount(), 2);
    // The same page is deleted after a Yes. It was the last one, at index 1, so the current index
    // has to fall back to 0 to stay on a page.
    m_sink.expect(127, kIdYes);
    m_commands->DeletePage();
    EXPECT_EQ(m_document.pageCount(), 1);
    EXPECT_EQ(m_document.currentIndex(), 0);
    EXPECT_TRUE(m_document.modified());
}

// The modified prompt in each of its cases.
class ModifiedPromptTest : public DocumentCommandsTest {
protected:
    // Sets the flag by hand without touching a page, since the prompt goes by the flag. The
    // document has a path here, so a Yes can save without a file dialog.
    void openModified(const std::string& name)
    {
        std::string path = m_folder.file(name);
        writeTagged(path, 1);
        ASSERT_EQ(m_commands->openDocument(path), 1);
        m_document.setModified(true);
    }
};

TEST_F(ModifiedPromptTest, unmodified_document_asks_nothing)
{
    openModified("a.plr");
    m_document.setModified(false);
    // A result of 1 lets the caller go on, and 0 tells it to stop and keep the document.
    EXPECT_EQ(m_commands->ModifiedPrompt(), 1);
}

TEST_F(ModifiedPromptTest, unchanged_captured_job_asks_nothing)
{
    // The capture was opened and not changed, so there is nothing to save even though its file is
    // going to be deleted later.
    openCapture("job.tmp");
    EXPECT_EQ(m_commands->ModifiedPrompt(), 1);
}

TEST_F(ModifiedPromptTest, yes_saves_to_the_path_and_goes_on)
{
    openModified("a.plr");
    // Makes the page in memory differ from the one on disk, so the save has something to write.
    tag(*m_document.page(1), 0x42);
    m_sink.expect(129, kIdYes, "a.plr");
    EXPECT_EQ(m_commands->ModifiedPrompt(), 1);
    EXPECT_FALSE(m_document.modified());
}

TEST_F(ModifiedPromptTest, no_goes_on_without_saving)
{
    openModified("a.plr");
    m_sink.expect(129, kIdNo);
    EXPECT_EQ(m_commands->ModifiedPrompt(), 1);
    // The prompt does not clear the flag on No. Only its result tells the caller that the changes
    // may be dropped.
    EXPECT_TRUE(m_document.modified());
}

TEST_F(ModifiedPromptTest, cancel_stops)
{
    openModified("a.plr");
    m_sink.expect(129, kIdCancel);
    EXPECT_EQ(m_commands->ModifiedPrompt(), 0);
}

TEST_F(ModifiedPromptTest, yes_without_path_then_cancelled_save_dialog_stops)
{
    m_commands->setStarting(true);
    (void)m_commands->openDocument(""); // the state it leaves is what the case checks
    m_document.setModified(true);
    m_sink.expect(129, kIdYes, "new.plr");
    // With no path, Yes leads to the save dialog. Cancelling there has to stop the caller as
    // Cancel in the question does, or the changes would be lost.
    m_ui.saveAnswers.push_back(std::nullopt);
    EXPECT_EQ(m_commands->ModifiedPrompt(), 0);
}

TEST_F(ModifiedPromptTest, unattended_counts_as_cancelled)
{
    openModified("a.plr");
    // With nobody to answer, the prompt takes the answer that keeps the changes and stops the
    // caller.
    m_messages.setUnattended(true);
    EXPECT_EQ(m_commands->ModifiedPrompt(), 0);
}

TEST_F(ModifiedPromptTest, open_on_a_modified_document_without_path_asks_nothing)
{
    m_commands->setStarting(true);
    (void)m_commands->openDocument(""); // the state it leaves is what the case checks
    m_document.setModified(true);
    // No message is scripted: without a path, the command goes straight to the file choice.
    // nullopt from openCommand means that no document was opened.
    m_ui.openAnswers.push_back(std::nullopt);
    EXPECT_EQ(m_commands->openCommand(), std::nullopt);
}

TEST_F(ModifiedPromptTest, open_on_a_modified_document_with_path_asks_215)
{
    openModified("a.plr");
    // Opening another file asks 215 where leaving the document asks 129. After the No, the file
    // choice is cancelled, so the current document stays.
    m_sink.expect(215, kIdNo, "a.plr");
    m_ui.openAnswers.push_back(std::nullopt);
    EXPECT_EQ(m_commands->openCommand(), std::nullopt);
}

// A save that fails keeps the document and its changes, both when leaving
// the document (129) and before opening another (215).
TEST_F(ModifiedPromptTest, yes_with_a_failed_write_keeps_the_document)
{
    openModified("a.plr");
    // A folder in the file's place: the write cannot replace it.
    const std::string path = m_document.path();
    // The file has to go first, because a folder cannot be created under a name that a file still
    // holds.
    fs::remove(path);
    fs::create_directory(path);
    m_sink.expect(129, kIdYes, "a.plr");
    m_sink.expect(224, kIdOk);
    EXPECT_EQ(m_commands->ModifiedPrompt(), 0);
    EXPECT_TRUE(m_document.modified());

    // openAnswers is left empty on purpose. If the command went on to the file choice after the
    // failed save, FakeUi would report an unexpected dialog.
    m_sink.expect(215, kIdYes, "a.plr");
    m_sink.expect(224, kIdOk);
    EXPECT_EQ(m_commands->openCommand(), std::nullopt) << "no other document replaces the unsaved one";
    EXPECT_TRUE(m_document.modified());
}

TEST_F(DocumentCommandsTest, unchanged_captured_job_is_deleted_when_replaced)
{
    std::string job = openCapture("12-job-3.tmp");
    std::string upper = m_folder.file("other.TMP");
    writeTagged(upper, 1);
    // Same folder and same origin as the capture, only the extension is in capitals. Opening it
    // replaces the capture, whose file goes, but it does not become a captured job itself, so the
    // next replacement leaves it on disk.
    ASSERT_EQ(m_commands->openDocument(upper, OpenOrigin::CommandLine), 1);
    EXPECT_FALSE(fs::exists(job));
    EXPECT_FALSE(m_commands->capturedJob());
    std::string next = m_folder.file("next.plr");
    writeTagged(next, 1);
    ASSERT_EQ(m_commands->openDocument(next), 1);
    EXPECT_TRUE(fs::exists(upper)) << "the comparison is case-sensitive";
}

TEST_F(DocumentCommandsTest, unchanged_captured_job_is_deleted_at_close)
{
    std::string job = openCapture("job.tmp");
    EXPECT_EQ(m_commands->ModifiedPrompt(), 1);
    // The deletion is checked after closeDocument; the prompt's 1 before it is only the go-ahead.
    m_commands->closeDocument();
    EXPECT_FALSE(fs::exists(job));
}

// A ".tmp" file that the watcher did not hand over is the user's own.
TEST_F(DocumentCommandsTest, tmp_files_not_handed_over_survive_replacing_and_closing)
{
    // The two halves take away one condition each: first the origin fits but the folder does not,
    // then the folder fits but the origin does not. Either is enough to keep the file.
    TempFolder elsewhere;
    std::string own = elsewhere.file("notes.tmp");
    writeTagged(own, 1);
    ASSERT_EQ(m_commands->openDocument(own, OpenOrigin::CommandLine), 1);
    EXPECT_FALSE(m_commands->capturedJob()) << "outside the watcher's output folder";
    m_commands->closeDocument();
    EXPECT_TRUE(fs::exists(own));

    std::string opened = m_folder.file("chosen.tmp");
    writeTagged(opened, 1);
    ASSERT_EQ(m_commands->openDocument(opened, OpenOrigin::OpenCommand), 1);
    EXPECT_FALSE(m_commands->capturedJob()) << "chosen with File > Open";
    std::string next = m_folder.file("next.plr");
    writeTagged(next, 1);
    ASSERT_EQ(m_commands->openDocument(next), 1);
    m_commands->closeDocument();
    EXPECT_TRUE(fs::exists(opened));
}

TEST_F(DocumentCommandsTest, saving_a_temporary_document_asks_for_a_name)
{
    std::string job = openCapture("job.tmp");
    std::string kept = m_folder.file("kept.plr");
    // The document has a path, but Save does not write to it, since it ends in ".tmp". It takes
    // the route of Save as instead and needs this answer.
    m_ui.saveAnswers.push_back(kept);
    ASSERT_EQ(m_commands->saveCommand(), 1);
    EXPECT_EQ(m_document.path(), kept);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(job)) << "saved elsewhere, the capture goes";
    EXPECT_FALSE(m_commands->capturedJob());
}

// Document bytes never go under a printer-output name: Save asks for a name
// and a capture extension typed in the save dialog becomes ".plr".
TEST_F(DocumentCommandsTest, plr_bytes_never_go_under_a_tmp_or_prn_name)
{
    TempFolder elsewhere;
    std::string own = elsewhere.file("printed.tmp");
    writeTagged(own, 1);
    ASSERT_EQ(m_commands->openDocument(own), 1);
    // The answer ends in ".prn" and the file is written as copy.plr, so both names are checked:
    // the one that must exist and the one that must not.
    m_ui.saveAnswers.push_back(elsewhere.file("copy.prn"));
    ASSERT_EQ(m_commands->saveCommand(), 1);
    EXPECT_EQ(m_document.path(), elsewhere.file("copy.plr"));
    EXPECT_TRUE(fs::exists(elsewhere.file("copy.plr")));
    EXPECT_FALSE(fs::exists(elsewhere.file("copy.prn")));
    EXPECT_TRUE(fs::exists(own)) << "not a captured job: never deleted";

    // The path is copy.plr by now and a plain Save would no longer ask, so Save as is used to
    // bring the dialog up again.
    m_ui.saveAnswers.push_back(elsewhere.file("again.tmp"));
    ASSERT_EQ(m_commands->saveAsCommand(), 1);
    EXPECT_EQ(m_document.path(), elsewhere.file("again.plr"));
    EXPECT_FALSE(fs::exists(elsewhere.file("again.tmp")));
}

// A changed captured job asks message 129 with "Save as...", "Discard" and
// "Cancel"; its file goes only after a successful save or Discard.
struct ChangedCaptureRow {
    const char* name;
    // kIdNone marks the unattended row: no message is scripted and none is expected to be shown.
    int answer;
    std::optional<std::string> saveAs; // the save dialog's answer, "" for an unwritable name
    int result; // of the prompt
    bool captureKept; // after the prompt and the close
};

class ChangedCapture : public DocumentCommandsTest, public ::testing::WithParamInterface<ChangedCaptureRow> { };

TEST_P(ChangedCapture, is_never_deleted_without_the_three_way_question)
{
    const ChangedCaptureRow& row = GetParam();
    std::string job = openCapture("20261218101500-4-job-7.tmp");
    m_document.setModified(true);
    if (row.answer == kIdNone)
        m_messages.setUnattended(true);
    else
        m_sink.expect(129, row.answer, "20261218101500-4-job-7.tmp");
    if (row.answer == kIdYes) {
        // Three cases come out of saveAs: nullopt cancels the dialog, a name is placed in the
        // test's folder, and "" becomes a path below a folder that was not created, so the write
        // fails and message 224 follows.
        std::optional<std::string> target = row.saveAs;
        if (target)
            target = target->empty() ? m_folder.file("missing/folder/x.plr") : m_folder.file(*target);
        m_ui.saveAnswers.push_back(target);
        if (target && row.saveAs->empty())
            m_sink.expect(224, kIdOk);
    }
    EXPECT_EQ(m_commands->ModifiedPrompt(), row.result);
    std::vector<ScriptedMessageSink::Shown> shown = m_sink.shown();
    if (row.answer != kIdNone) {
        ASSERT_FALSE(shown.empty());
        // The first message is the question. In the failing row 224 comes after it, so looking at
        // the last one would test the wrong buttons.
        EXPECT_EQ(shown.front().style & kMbButtonMask, kMbSaveAsDiscardCancel);
    }
    // Closing follows only when the prompt allowed it. For the other rows the file has to be there
    // without a close, as the document is still open.
    if (row.result == 1)
        m_commands->closeDocument();
    EXPECT_EQ(fs::exists(job), row.captureKept);
    if (row.saveAs && !row.saveAs->empty()) {
        EXPECT_TRUE(fs::exists(m_folder.file(*row.saveAs)));
    }
}

// The capture goes in just two rows, Discard and a save that succeeded, the same two whose result
// is 1. In the other four the changes exist nowhere else, so the file stays.
INSTANTIATE_TEST_SUITE_P(
    Answers, ChangedCapture,
    ::testing::Values(ChangedCaptureRow{"cancel_keeps_it", kIdCancel, std::nullopt, 0, true},
                      ChangedCaptureRow{"discard_lets_it_go", kIdNo, std::nullopt, 1, false},
                      ChangedCaptureRow{"save_as_saves_then_lets_it_go", kIdYes, "kept.plr", 1, false},
                      ChangedCaptureRow{"save_as_cancelled_keeps_it", kIdYes, std::nullopt, 0, true},
                      ChangedCaptureRow{"save_as_failing_keeps_it", kIdYes, "", 0, true},
                      ChangedCaptureRow{"unattended_counts_as_cancel", kIdNone, std::nullopt, 0, true}),
    [](const ::testing::TestParamInfo<ChangedCaptureRow>& row) { return std::string(row.param.name); });

// A changed document of the user's under a printer-output name is asked about
// as a capture is: its file keeps its bytes, the work goes under a new name.
TEST_F(DocumentCommandsTest, a_changed_document_under_a_tmp_name_is_saved_under_a_new_name)
{
    TempFolder elsewhere;
    std::string own = elsewhere.file("printed.tmp");
    writeTagged(own, 1);
    const auto before = fs::file_size(own);
    ASSERT_EQ(m_commands->openDocument(own), 1);
    m_document.setModified(true);
    tag(*m_document.page(1), 0x5A);
    m_sink.expect(kStrSaveModifiedDocumentQuestion, kIdYes, "printed.tmp");
    // Even when the user picks the document's present name, the extension becomes ".plr", so the
    // ".tmp" file is not overwritten.
    m_ui.saveAnswers.push_back(elsewhere.file("printed.tmp"));
    EXPECT_EQ(m_commands->ModifiedPrompt(), 1);
    EXPECT_EQ(m_sink.shown().back().style & kMbButtonMask, kMbSaveAsDiscardCancel);
    EXPECT_EQ(m_document.path(), elsewhere.file("printed.plr"));
    EXPECT_TRUE(fs::exists(elsewhere.file("printed.plr")));
    EXPECT_EQ(fs::file_size(own), before) << "the .tmp file is not written";
    m_commands->closeDocument();
    EXPECT_TRUE(fs::exists(own)) << "and never deleted";
}

TEST_F(DocumentCommandsTest, new_and_open_on_a_changed_captured_job_ask_first)
{
    std::string job = openCapture("job.tmp");
    m_document.setModified(true);
    m_sink.expect(129, kIdCancel);
    EXPECT_EQ(m_commands->newDocumentCommand(), 0);
    // Cancel has to stop the command before the file choice. openAnswers is empty here, so a
    // dialog that opened anyway would fail the test.
    m_sink.expect(129, kIdCancel);
    EXPECT_EQ(m_commands->openCommand(), std::nullopt);
    EXPECT_TRUE(fs::exists(job));
    EXPECT_EQ(m_document.path(), job);
    // Discard, then a cancelled file choice: nothing replaced, nothing deleted.
    m_sink.expect(129, kIdNo);
    m_ui.openAnswers.push_back(std::nullopt);
    EXPECT_EQ(m_commands->openCommand(), std::nullopt);
    EXPECT_TRUE(fs::exists(job));
}

} // namespace
