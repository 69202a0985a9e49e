// The document template (stored fields recreated on load) and the document
// properties dialog, with the real personalization tool.
#include "orvalis/pelodesk/app.h"
#include "orvalis/pelodesk/command_table.h"
#include "orvalis/pelodesk/document_properties.h"
#include "orvalis/pelodesk/document_template.h"
#include "orvalis/pelodesk/tool_host.h"
#include "test_support.h"

#include "orvalis/base/registry.h"
#include "orvalis/base/string_ids.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/platform/sodium_password.h"
#include "orvalis/platform/toml_registry.h"
#include "refusing_registry.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <QRadioButton>

#include <cstring>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

// The template lives below this key: "\\template", then "\\page.N" counted from 1, then
// "\\cadre.M" counted from 0 on each page.
const std::string kSettingsKey = "Software\\Tessaly\\Orvalis";

// A program folder with Unknown, the personalization tool and a drawing test tool.
void makePersoProgram(const std::string& folder)
{
    makeProgramFolder(folder, {"data_tool"});
    // The staged tool is linked rather than copied, so the host loads the very library that the
    // stage holds.
    fs::create_symlink(stageDir() + "/Tools/perso.so", folder + "/Tools/perso.so");
}

// What a test sets or reads of a field. In flags, 0x02 is bold, 0x08 underline and 0x20 centred,
// and bits 9 and 10 hold the direction, 0 to 3.
struct FieldValues {
    std::string text;
    uint32_t flags = 0x111;
    int32_t size = 20;
    std::string face = "Times New Roman";
};

// The field's record through its tool.
std::vector<uint8_t> recordOf(ToolHost& host, Cadre* c)
{
    // The tool is asked for the size first and then fills a buffer of exactly that size, so the
    // helper needs no knowledge of the record's length.
    CadreTool* tool = host.toolOf(*c);
    std::vector<uint8_t> bytes(static_cast<size_t>(tool->GetDataSize(c)));
    EXPECT_EQ(tool->Write(nullptr, c, bytes.data()), 1);
    return bytes;
}

FieldValues valuesOf(ToolHost& host, Cadre* c)
{
    // The offsets follow from the part sizes: text at 4096 for 4096 bytes, size at 8192 for 4,
    // face at 8196 for 32, flags at 8228. Text and face are read up to their first zero byte. A
    // change of the record layout must be made here and in addField together.
    const std::vector<uint8_t> r = recordOf(host, c);
    FieldValues v;
    v.text = reinterpret_cast<const char*>(&r[4096]);
    std::memcpy(&v.flags, &r[8228], 4);
    std::memcpy(&v.size, &r[8192], 4);
    v.face = reinterpret_cast<const char*>(&r[8196]);
    return v;
}

Cadre* addField(ToolHost& host, FaxPage& page, PageRect rect, const FieldValues& v)
{
    // The object is created with the tool's own data, its record is taken out and patched, and the
    // tool then reads the record back. That way the field passes through the tool's own reading
    // and writing, and the parts of the record not patched keep what creation gave them.
    ToolModule* perso = host.findModule(ORV_TYPE_PERSO);
    Cadre* c = host.createObject(page, *perso, CadreRect{}, rect);
    std::vector<uint8_t> r = recordOf(host, c);
    // The whole text area is zeroed first, so nothing of the created text remains behind a shorter
    // one. The text must stay under 4096 bytes and the face under 32: the zero left after them is
    // what ends the string.
    std::memset(&r[4096], 0, 4096);
    std::memcpy(&r[4096], v.text.data(), v.text.size());
    std::memcpy(&r[8228], &v.flags, 4);
    std::memcpy(&r[8192], &v.size, 4);
    std::memset(&r[8196], 0, 32);
    std::memcpy(&r[8196], v.face.data(), v.face.size());
    CadreTool* tool = host.toolOf(*c);
    // The data made at creation is released before Read gives the cadre its data anew from the
    // patched record.
    tool->FreeDataCadre(c);
    EXPECT_EQ(tool->Read(0, c, r.data(), static_cast<int32_t>(r.size())), 1);
    return c;
}

std::vector<Cadre*> fieldsOf(const FaxPage& page)
{
    // Follows the page's linked list from firstCadre, so the result has the list's order. The
    // pointers still belong to the page and end with clearPages.
    std::vector<Cadre*> list;
    for (Cadre* c = page.firstCadre; c; c = c->next)
        if (c->type == ORV_TYPE_PERSO)
            list.push_back(c);
    return list;
}

// Two documents share one tool host and one in-memory registry: a test stores the fields of
// m_source with writeTemplate and brings them back into m_target with applyTemplate. m_messages
// speaks through m_sink, so a message box has to be scripted there. The host is declared before
// the documents and therefore outlives them, as they keep a pointer to it.
class TemplateTest : public ::testing::Test {
protected:
    TemplateTest()
        : m_sink(scriptedSink()), m_messages(m_sink, "Orvalis")
    {
        m_program = m_root.file("program");
        makePersoProgram(m_program);
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_GT(m_host.loadTools(m_program, nullptr, nullptr), 2);
        m_source.setToolHost(&m_host);
        m_target.setToolHost(&m_host);
    }
    ~TemplateTest() override
    {
        // The pages go while the host and its loaded tools still exist, since the cadres on them
        // carry data that belongs to those tools.
        m_source.clearPages();
        m_target.clearPages();
    }
    // Tests hold on to the returned reference while they append further pages, so appendPage must
    // not move the pages that are already there.
    FaxPage& page(FaxDocument& d, Resolution r = kFine, Orientation o = kPortrait)
    {
        return d.appendPage(createBlankPage(o, r));
    }

    TempFolder m_root;
    std::string m_program;
    MemoryRegistry m_registry;
    ScriptedMessageSink m_sink;
    Messages m_messages;
    ToolHost m_host;
    FaxDocument m_source;
    FaxDocument m_target;
};

TEST_F(TemplateTest, stores_only_personalization_fields_numbered_per_page_in_stacking_order)
{
    FaxPage& p1 = page(m_source);
    FaxPage& p2 = page(m_source);
    addField(m_host, p1, {100, 100, 900, 200}, {"Dear $NAME"});
    // An object of another type on the same page. It must be left out, so page.1 has cadre.0 alone
    // and the count is 3, not 4.
    m_host.createObject(p1, *m_host.findModule(0x53), CadreRect{}, PageRect{10, 10, 50, 50});
    // 0x1A3 has 0x02 set, 0x08 clear and 0x20 set, which must be stored as bold 1, underline 0 and
    // "center"; 2u << 9 must come out as direction 2.
    addField(m_host, p2, {100, 300, 900, 400}, {"first $A", 0x1A3 | (2u << 9), 14, "Arial"});
    // 0x15C has both 0x10 and 0x40 set and 0x20 clear, so two alignments claim the one value
    // "font-align"; the last check of this test tells which one wins.
    addField(m_host, p2, {100, 500, 900, 600}, {"second $B", 0x15C, 9, "Courier New"});
    EXPECT_EQ(writeTemplate(m_registry, kSettingsKey, m_source, m_host).stored, 3);
    const std::string t = kSettingsKey + "\\template";
    // Both pages have a key, numbered from 1, while the fields below them are numbered from 0 and
    // start again on page.2.
    EXPECT_EQ(m_registry.subKeys(Hive::CurrentUser, t), (std::vector<std::string>{"page.1", "page.2"}));
    EXPECT_EQ(m_registry.subKeys(Hive::CurrentUser, t + "\\page.1"), (std::vector<std::string>{"cadre.0"}));
    EXPECT_EQ(m_registry.subKeys(Hive::CurrentUser, t + "\\page.2"),
              (std::vector<std::string>{"cadre.0", "cadre.1"}));
    const std::string k = t + "\\page.2\\cadre.0";
    // Compared as a vector, so the order of the values counts as well as their names.
    EXPECT_EQ(m_registry.valueNames(Hive::CurrentUser, k),
              (std::vector<std::string>{"page", "left", "top", "right", "bottom", "type", "font-name", "text",
                                        "font-size", "font-bold", "font-direction", "font-underline", "resolution",
                                        "font-align"}));
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, k, "page"), 2u);
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, k, "top"), 300u);
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, k, "type"), 32u);
    EXPECT_EQ(m_registry.readString(Hive::CurrentUser, k, "text", 4096), "first $A");
    EXPECT_EQ(m_registry.readString(Hive::CurrentUser, k, "font-name", 32), "Arial");
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, k, "font-size"), 14u);
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, k, "font-bold"), 1u);
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, k, "font-direction"), 2u);
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, k, "font-underline"), 0u);
    EXPECT_EQ(m_registry.readString(Hive::CurrentUser, k, "font-align", 64), "center");
    EXPECT_EQ(m_registry.readString(Hive::CurrentUser, t + "\\page.2\\cadre.1", "font-align", 64), "right")
        << "of left and right, the last written stays";
}

TEST_F(TemplateTest, fields_come_back_on_the_pages_that_exist_as_stored_without_the_modified_flag)
{
    // The source has fields on pages 1 and 3 and the target has one page, so the field of page 3
    // finds no place and applyTemplate returns 1, not 2.
    FaxPage& s1 = page(m_source);
    page(m_source);
    FaxPage& s3 = page(m_source);
    addField(m_host, s1, {100, 100, 900, 200}, {"Dear $NAME", 0x1AF | (1u << 9), 14, "Arial"});
    addField(m_host, s3, {100, 100, 900, 200}, {"page three $X"});
    (void)writeTemplate(m_registry, kSettingsKey, m_source, m_host); // the store is what the case reads back

    page(m_target);
    // Appending a page may set the flag; it is cleared here so that the check after applyTemplate
    // speaks of the template alone.
    m_target.setModified(false);
    EXPECT_EQ(applyTemplate(m_registry, kSettingsKey, m_target, m_host, m_messages), 1);
    EXPECT_FALSE(m_target.modified());
    const auto fields = fieldsOf(*m_target.pageAt(0));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0]->left, 100);
    EXPECT_EQ(fields[0]->bottom, 200);
    // The field went in with 0x1AF. Under the mask 0xFE that is 0xAE, made of 0x80, 0x20, 0x08,
    // 0x04 and 0x02; 0x80 and the italic bit 0x04 are lost on the way, which leaves 0x2A.
    const FieldValues v = valuesOf(m_host, fields[0]);
    EXPECT_EQ(v.text, "Dear $NAME");
    EXPECT_EQ(v.face, "Arial");
    EXPECT_EQ(v.size, 14);
    // Centred comes back as 0x20 alone; bold, underline and direction as
    // stored; italic is not kept.
    EXPECT_EQ(v.flags & 0xFE, 0x2Au);
    EXPECT_EQ((v.flags >> 9) & 3, 1u);
    char keys[ORV_PERSO_KEYS_SIZE];
    ToolModule* perso = m_host.findModule(ORV_TYPE_PERSO);
    // The return value is the number of keys found in the text; the buffer gets each name without
    // its "$" and followed by a newline.
    EXPECT_EQ(perso->GetPersoKeys(perso->privateData, keys, fields[0]), 1);
    EXPECT_STREQ(keys, "NAME\n");
}

TEST_F(TemplateTest, applying_again_adds_no_second_field)
{
    addField(m_host, page(m_source), {100, 100, 900, 200}, {"Dear $NAME"});
    (void)writeTemplate(m_registry, kSettingsKey, m_source, m_host); // the store is what the case reads back
    // Applied to the very document it was stored from, where the field already stands. The result
    // counts the fields added, hence 0, and the page still holds one.
    EXPECT_EQ(applyTemplate(m_registry, kSettingsKey, m_source, m_host, m_messages), 0);
    EXPECT_EQ(fieldsOf(*m_source.pageAt(0)).size(), 1u);
}

// One case of the resolution test: the resolution stored from, the one applied to, and the rows
// expected for a field stored at 400 to 500. The name becomes part of the test's name, so it may
// hold letters, digits and underscores but no spaces.
struct ResolutionRow {
    const char* name;
    Resolution from;
    Resolution to;
    int32_t top;
    int32_t bottom;
};

// Keeps the whole set-up of TemplateTest and adds the row, so the cases run with the same host,
// registry and documents.
class TemplateResolution : public TemplateTest, public ::testing::WithParamInterface<ResolutionRow> { };

TEST_P(TemplateResolution, fields_land_at_the_same_height_on_a_page_of_the_other_resolution)
{
    // A fine page has twice the rows of a normal one at the same height. Stored on fine and
    // applied to normal, 400 and 500 become 200 and 250; the other way round they become 800 and
    // 1000.
    addField(m_host, page(m_source, GetParam().from), {100, 400, 900, 500}, {"Dear $NAME"});
    (void)writeTemplate(m_registry, kSettingsKey, m_source, m_host); // the store is what the case reads back
    page(m_target, GetParam().to);
    ASSERT_EQ(applyTemplate(m_registry, kSettingsKey, m_target, m_host, m_messages), 1);
    const auto fields = fieldsOf(*m_target.pageAt(0));
    // Fatal, because the lines below index the list and an empty one would be read past its end.
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0]->top, GetParam().top);
    EXPECT_EQ(fields[0]->bottom, GetParam().bottom);
}

INSTANTIATE_TEST_SUITE_P(Pages, TemplateResolution,
                         ::testing::Values(ResolutionRow{"fine_to_normal", kFine, kNormal, 200, 250},
                                           ResolutionRow{"normal_to_fine", kNormal, kFine, 800, 1000},
                                           ResolutionRow{"fine_to_fine", kFine, kFine, 400, 500}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(TemplateTest, a_rectangle_outside_the_page_is_clamped_into_it)
{
    // The key is written by hand, since a field placed through the tool would not give such a
    // rectangle. Page numbers start at 1 here, field numbers at 0.
    const std::string k = templateFieldKey(kSettingsKey, 1, 0);
    // No type and no font value is given and the field is applied all the same, so those values
    // are optional, unlike the rectangle's sides.
    m_registry.writeValues(Hive::CurrentUser, k,
                           {{"page", 1u}, {"left", 1500u}, {"top", 1000u}, {"right", 5000u}, {"bottom", 9000u}, {"text", std::string("$A")}});
    page(m_target, kNormal);
    ASSERT_EQ(applyTemplate(m_registry, kSettingsKey, m_target, m_host, m_messages), 1);
    const auto fields = fieldsOf(*m_target.pageAt(0));
    ASSERT_EQ(fields.size(), 1u);
    // A normal portrait page is 1728 columns by 1128 rows: right is cut from 5000 to 1728 and
    // bottom from 9000 to 1128, while top, at 1000, already lies inside and stays.
    EXPECT_EQ(fields[0]->right, 1728);
    EXPECT_EQ(fields[0]->bottom, 1128);
    EXPECT_EQ(fields[0]->top, 1000);
}

TEST_F(TemplateTest, a_key_missing_right_reports_once_and_stops_applying)
{
    // Both pages get a complete key and page 1 then loses its "right". Page 2 stays valid on
    // purpose: that it gets no field shows that applying stopped at the first error instead of
    // skipping one key.
    for (int p = 1; p <= 2; ++p)
        m_registry.writeValues(Hive::CurrentUser, templateFieldKey(kSettingsKey, p, 0),
                               {{"page", uint32_t(p)}, {"left", 10u}, {"top", 10u}, {"right", 500u}, {"bottom", 90u}, {"text", std::string("$A")}});
    m_registry.deleteValue(Hive::CurrentUser, templateFieldKey(kSettingsKey, 1, 0), "right");
    page(m_target);
    page(m_target);
    // One answer is scripted although two keys wait, so the error is to be shown a single time.
    m_sink.expect(-1, kIdOk, "error found in registery");
    EXPECT_EQ(applyTemplate(m_registry, kSettingsKey, m_target, m_host, m_messages), 0);
    EXPECT_TRUE(fieldsOf(*m_target.pageAt(1)).empty());
    // The caption is the name given to m_messages, "Orvalis", with " Debug" added.
    EXPECT_EQ(m_sink.shown().at(0).caption, "Orvalis Debug");
}

TEST_F(TemplateTest, page_ten_and_a_cleared_template_give_nothing)
{
    // The document below really has a tenth page, so the 0 does not come from a missing page: a
    // template ends with page 9.
    m_registry.writeValues(Hive::CurrentUser, templateFieldKey(kSettingsKey, 10, 0),
                           {{"page", 10u}, {"left", 10u}, {"top", 10u}, {"right", 500u}, {"bottom", 90u}});
    for (int i = 0; i < 10; ++i)
        page(m_target);
    EXPECT_EQ(applyTemplate(m_registry, kSettingsKey, m_target, m_host, m_messages), 0);
    // A template that would otherwise apply is stored and then cleared, so the last 0 comes from
    // the clearing.
    addField(m_host, page(m_source), {100, 100, 900, 200}, {"Dear $NAME"});
    (void)writeTemplate(m_registry, kSettingsKey, m_source, m_host); // the store is what the case reads back
    EXPECT_TRUE(clearTemplate(m_registry, kSettingsKey));
    EXPECT_FALSE(m_registry.keyExists(Hive::CurrentUser, kSettingsKey + "\\template"));
    EXPECT_EQ(applyTemplate(m_registry, kSettingsKey, m_target, m_host, m_messages), 0);
}

// The three predicates below choose which keys the refusing store turns down. This one matches the
// template key and everything under it.
bool anyTemplateKey(std::string_view key)
{
    return key.find("\\template") != std::string_view::npos;
}
// Matches the template key but not the keys below it, so fields can still be written while the
// removal of the old template is refused.
bool theTemplateKeyItself(std::string_view key)
{
    return key.ends_with("\\template");
}
// Matches a single field, the first one of page 2, and leaves its neighbours alone.
bool oneField(std::string_view key)
{
    return key.ends_with("\\page.2\\cadre.0");
}

// One case of the refusal test: which keys are refused, and the three results writeTemplate must
// then report. The test writes three fields, so stored and lost add up to 3 in each row. A plain
// function pointer is enough because the predicates hold no state.
struct RefusalRow {
    const char* name;
    bool (*refuse)(std::string_view key);
    int stored;
    int lost;
    bool replaced;
};
// GoogleTest finds this overload by the argument's type and prints the row's name; without it a
// failure would show the bytes of the struct.
void PrintTo(const RefusalRow& row, std::ostream* out)
{
    *out << row.name;
}

class TemplateRefusal : public TemplateTest, public ::testing::WithParamInterface<RefusalRow> { };

// What the store refuses is counted, and the fields it takes are still written.
TEST_P(TemplateRefusal, refused_changes_are_reported_and_the_other_fields_written)
{
    addField(m_host, page(m_source), {100, 100, 900, 200}, {"Dear $NAME"});
    FaxPage& p2 = page(m_source);
    addField(m_host, p2, {100, 300, 900, 400}, {"first $A"});
    addField(m_host, p2, {100, 500, 900, 600}, {"second $B"});
    // The wrapper passes its work on to m_registry and turns down the changes that its predicate
    // picks; the predicate comes from the row.
    testkit::RefusingRegistry store(m_registry);
    store.refuse = GetParam().refuse;
    const TemplateWrite w = writeTemplate(store, kSettingsKey, m_source, m_host);
    EXPECT_EQ(w.stored, GetParam().stored);
    EXPECT_EQ(w.lost, GetParam().lost);
    EXPECT_EQ(w.replaced, GetParam().replaced);
    // A write is incomplete in each row, but for different reasons: fields are lost in the first
    // two, and in the third all 3 are stored while the old template could not be replaced.
    EXPECT_FALSE(w.complete());
}

// With one field refused, 2 are stored, 1 is lost and the old template still counts as replaced.
// With just the template key refused it is the reverse: nothing is lost, but replaced is false.
INSTANTIATE_TEST_SUITE_P(Store, TemplateRefusal,
                         ::testing::Values(RefusalRow{"every_template_key", anyTemplateKey, 0, 3, false},
                                           RefusalRow{"one_field", oneField, 2, 1, true},
                                           RefusalRow{"the_old_template_kept", theTemplateKeyItself, 3, 0, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A settings key so long that the last field key would not fit: a template
// written there would never come back, so it is not written and every field
// is reported lost.
TEST_F(TemplateTest, a_template_that_could_never_be_applied_is_lost_not_stored)
{
    std::string key = kSettingsKey;
    // The key grows by one character until the key of the last possible field, page 9 and field
    // 31, is one over the limit. The first field's key is one digit shorter, "cadre.0" against
    // "cadre.31", and so still fits exactly. This tells a check of the last key apart from a check
    // of each field's own key.
    while (templateFieldKey(key, 9, 31).size() <= kMaxTemplateKeyPath)
        key += 'x';
    ASSERT_LE(templateFieldKey(key, 1, 0).size(), kMaxTemplateKeyPath) << "the first field alone would fit";
    EXPECT_TRUE(m_registry.createKey(Hive::CurrentUser, key));
    addField(m_host, page(m_source), {100, 100, 900, 200}, {"Dear $NAME"});
    addField(m_host, page(m_source), {100, 300, 900, 400}, {"Ref $REF"});
    const TemplateWrite w = writeTemplate(m_registry, key, m_source, m_host);
    EXPECT_FALSE(w.complete());
    EXPECT_EQ(w.stored, 0);
    // Two pages with one field each, so 2 are lost even though the keys of both would fit on their
    // own.
    EXPECT_EQ(w.lost, 2);
    // Not even the first field may be left behind, or the next load would find part of a template.
    EXPECT_FALSE(m_registry.keyExists(Hive::CurrentUser, templateFieldKey(key, 1, 0)));
    page(m_target);
    EXPECT_EQ(applyTemplate(m_registry, key, m_target, m_host, m_messages), 0);
}

TEST_F(TemplateTest, a_complete_write_and_a_refused_clear_say_so)
{
    addField(m_host, page(m_source), {100, 100, 900, 200}, {"Dear $NAME"});
    // Without a predicate the wrapper refuses nothing, so the first write must be complete; the
    // same store is then made to refuse and allowed again.
    testkit::RefusingRegistry store(m_registry);
    EXPECT_TRUE(store.createKey(Hive::CurrentUser, kSettingsKey));
    EXPECT_TRUE(writeTemplate(store, kSettingsKey, m_source, m_host).complete());
    store.refuse = theTemplateKeyItself;
    EXPECT_FALSE(clearTemplate(store, kSettingsKey));
    // Looked up in m_registry, behind the wrapper, to see what is really stored after the refused
    // clear.
    EXPECT_TRUE(m_registry.keyExists(Hive::CurrentUser, kSettingsKey + "\\template")) << "still there";
    store.refuse = nullptr;
    EXPECT_TRUE(clearTemplate(store, kSettingsKey));
}

// The document properties dialog.
TEST_F(TemplateTest, properties_of_a_landscape_fine_page_press_its_buttons_and_change_nothing)
{
    // The first page is landscape and the second portrait, so the checked buttons also tell which
    // page the summary took: the current one, set back to index 0.
    page(m_target, kFine, kLandscape);
    page(m_target);
    m_target.setCurrentIndex(0);
    DocumentPropertiesDialog dialog(summarizeDocument(m_target, m_host));
    EXPECT_EQ(dialog.objectName(), "IDD_DOC_PROPERTIES");
    EXPECT_EQ(dialog.windowTitle(), "Document properties");
    for (int id : {1123, 1124, 1125, 1126}) {
        // A control is found by its dialog id, written in decimal as the widget's object name.
        auto* b = dialog.findChild<QRadioButton*>(QString::number(id));
        ASSERT_NE(b, nullptr) << id;
        EXPECT_FALSE(b->isEnabled()) << id;
        // The ids form two pairs, 1123 with 1124 and 1125 with 1126. The second button of each
        // must be checked, and the first must not.
        EXPECT_EQ(b->isChecked(), id == 1124 || id == 1126) << id;
    }
}

TEST_F(TemplateTest, properties_of_white_pages_show_no_bytes_and_the_empty_estimate)
{
    for (int i = 0; i < 3; ++i)
        page(m_target);
    // The pages carry no objects and no marks. The size must then read "0", and the six estimates
    // from 1153 to 1158 must show one and the same text.
    DocumentPropertiesDialog dialog(summarizeDocument(m_target, m_host));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("1152")->text(), "0");
    EXPECT_EQ(dialog.findChild<QLabel*>("1112")->text(), "3");
    EXPECT_EQ(dialog.findChild<QLabel*>("1113")->text(), "1");
    for (int id = 1153; id <= 1158; ++id)
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QString::number(id))->text(), "46''") << id;
}

// Through the program: the commands and the load.
class TemplateShell : public ::testing::Test {
protected:
    TemplateShell()
        : m_registry(HivePaths::underRoot(m_root.path())), m_protection(m_root.file("key")), m_sink(scriptedSink())
    {
        m_program = m_root.file("program");
        makePersoProgram(m_program);
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "AppName", "Orvalis"));
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "EntrepriseName", "Tessaly"));
        // These values have to be in place before an app starts; this one names the program folder
        // built above.
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", m_program));
    }
    // Writes a two-page document with a tool host of its own, independent of the one in the app
    // under test. With withField each page gets a field whose text ends in its page number, so a
    // field that lands on the wrong page is noticed.
    std::string writeDocumentFile(const std::string& name, bool withField, Resolution r = kFine)
    {
        ToolHost host;
        EXPECT_GT(host.loadTools(m_program, nullptr, nullptr), 0);
        FaxDocument d;
        d.setToolHost(&host);
        for (int i = 0; i < 2; ++i) {
            FaxPage& p = d.appendPage(createBlankPage(kPortrait, r));
            std::memset(p.row(50) + 20, 0x00, 100);
            if (withField)
                addField(host, p, {100, 300, 1200, 400}, {"Dear $NAME, page " + std::to_string(i + 1)});
        }
        const std::string path = m_root.file(name);
        EXPECT_EQ(writeDocument(path, d, &host, nullptr), 1);
        // Cleared by hand while the host is alive, since the fields' data belongs to its tools.
        d.clearPages();
        return path;
    }

    TempFolder m_root;
    std::string m_program;
    TomlRegistry m_registry;
    SodiumPasswordProtection m_protection;
    SystemFolders m_folders;
    ScriptedMessageSink m_sink;
    // Reports success without starting anything, so these tests create no further process.
    class : public Launcher {
    public:
        bool spawn(const std::vector<std::string>&) override { return true; }
    } m_launcher;
};

TEST_F(TemplateShell, a_saved_template_appears_on_the_next_document_loaded_unmodified)
{
    const std::string withFields = writeDocumentFile("fields.plr", true);
    const std::string plain = writeDocumentFile("plain.plr", false, kNormal);
    {
        // The first run has its own block, so the app is gone before a second one opens the same
        // registry; what the second run shows can only have come through the store.
        Pelodesk app(m_registry, m_protection, m_folders, m_sink, m_launcher);
        ASSERT_EQ(app.start(withFields), 1);
        // The answer has to be queued before the dispatch, because the question is asked while the
        // command runs.
        m_sink.expect(kStrModifyTemplateQuestion, kIdYes);
        app.window()->dispatch(kCmdModifyTemplate);
        app.window()->closeForGood();
    }
    EXPECT_TRUE(m_registry.keyExists(Hive::CurrentUser, "Software\\Tessaly\\Orvalis\\template\\page.2\\cadre.0"));
    Pelodesk app(m_registry, m_protection, m_folders, m_sink, m_launcher);
    ASSERT_EQ(app.start(plain), 1);
    // The size and a pass of the event loop let the view lay the page out; displayRect, checked
    // below, depends on it.
    app.window()->resize(1000, 800);
    QApplication::processEvents();
    FaxDocument& d = app.window()->document();
    // The fields were added by the load, not by the user, so the document must not count as
    // changed.
    EXPECT_FALSE(d.modified());
    for (int i = 0; i < 2; ++i) {
        const auto fields = fieldsOf(*d.pageAt(i));
        ASSERT_EQ(fields.size(), 1u) << "page " << i + 1;
        EXPECT_EQ(fields[0]->top, 150) << "fine rows 300..400 on a normal page";
        EXPECT_EQ(fields[0]->bottom, 200);
        if (i == 0) {
            EXPECT_GT(fields[0]->displayRect.right, fields[0]->displayRect.left) << "the view placed it";
        }
        EXPECT_EQ(valuesOf(app.window()->tools(), fields[0]).text, "Dear $NAME, page " + std::to_string(i + 1));
    }
    // No: nothing changes.
    m_sink.expect(kStrModifyTemplateQuestion, kIdNo);
    app.window()->dispatch(kCmdClearTemplate);
    EXPECT_TRUE(m_registry.keyExists(Hive::CurrentUser, "Software\\Tessaly\\Orvalis\\template"));
    m_sink.expect(kStrModifyTemplateQuestion, kIdYes);
    app.window()->dispatch(kCmdClearTemplate);
    EXPECT_FALSE(m_registry.keyExists(Hive::CurrentUser, "Software\\Tessaly\\Orvalis\\template"));
    app.window()->closeForGood();
}

// The user asked for the change, so a store that refuses it is said, for
// either command.
TEST_F(TemplateShell, a_template_the_store_refuses_is_said_to_the_user)
{
    const std::string withFields = writeDocumentFile("fields.plr", true);
    testkit::RefusingRegistry store(m_registry);
    Pelodesk app(store, m_protection, m_folders, m_sink, m_launcher);
    ASSERT_EQ(app.start(withFields), 1);
    store.refuse = anyTemplateKey;
    // Each command is first confirmed by the user and then refused by the store, so two messages
    // are expected, in that order.
    for (int command : {kCmdModifyTemplate, kCmdClearTemplate}) {
        m_sink.expect(kStrModifyTemplateQuestion, kIdYes);
        m_sink.expect(kStrTemplateNotChanged, kIdOk);
        app.window()->dispatch(command);
        m_sink.verify();
        if (command == kCmdModifyTemplate) {
            EXPECT_FALSE(m_registry.keyExists(Hive::CurrentUser, "Software\\Tessaly\\Orvalis\\template"));
            // Between the two rounds the refusal is lifted and the template stored for real, so
            // that the clear command has something to fail on.
            store.refuse = nullptr;
            m_sink.expect(kStrModifyTemplateQuestion, kIdYes);
            app.window()->dispatch(kCmdModifyTemplate); // stored, nothing said
            m_sink.verify();
            store.refuse = anyTemplateKey;
        }
    }
    // The refused clear was the last command, and the field of page 2 is still there.
    EXPECT_TRUE(m_registry.keyExists(Hive::CurrentUser, "Software\\Tessaly\\Orvalis\\template\\page.2\\cadre.0"));
    const auto shown = m_sink.shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "Your default template could not be changed.\nThe settings cannot be written.");
    EXPECT_EQ(shown.back().style, kMbOk | kMbIconExclamation);
    store.refuse = nullptr;
    app.window()->closeForGood();
}

// A field made with the armed tool: the drag opens "PROPERTIEPAGE1" for the
// new field; the text typed there is the field's, its keys reported.
TEST_F(TemplateShell, the_armed_tool_creates_a_field_through_its_properties_dialog)
{
    const std::string plain = writeDocumentFile("plain.plr", false);
    Pelodesk app(m_registry, m_protection, m_folders, m_sink, m_launcher);
    ASSERT_EQ(app.start(plain), 1);
    MainWindow& w = *app.window();
    w.resize(1000, 800);
    QApplication::processEvents();
    // The view must have settled at the new zoom before the mouse positions below are used.
    w.dispatch(kCmdZoom);
    QApplication::processEvents();
    ToolModule* perso = w.tools().findModule(ORV_TYPE_PERSO);
    ASSERT_NE(perso, nullptr);
    w.dispatch(perso->commandId);
    // Fatal, because without an armed tool the drag opens no dialog and the checks below would
    // mean nothing.
    ASSERT_EQ(w.armedTool(), perso->commandId);

    // The dialog runs modally inside the release: answer it once it is up.
    bool answered = false;
    // The timer fires inside the dialog's own event loop, the one place where the test can act
    // while mouseRelease has not returned.
    QTimer poll;
    QDeadlineTimer deadline(10000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            // After ten seconds without a dialog the polling ends; answered is then still false
            // and the check after the drag fails.
            if (deadline.hasExpired())
                poll.stop();
            return;
        }
        // Stopped before the dialog is touched, so no later tick can answer it a second time.
        poll.stop();
        EXPECT_EQ(dialog->objectName(), "PROPERTIEPAGE1");
        dialog->findChild<QPlainTextEdit*>("1002")->setPlainText(QString::fromUtf8("Dear $NAME, your code is $CODE"));
        // Accepts the dialog, which lets the mouse release return to the test.
        dialog->findChild<QPushButton*>("1")->click();
        answered = true;
    });
    poll.start(10);
    QWidget* viewport = w.view().viewport();
    QTest::mouseMove(viewport, {100, 300});
    QTest::mousePress(viewport, Qt::LeftButton, {}, {100, 300});
    QTest::mouseMove(viewport, {300, 330});
    QTest::mouseMove(viewport, {600, 360});
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, {600, 360});
    EXPECT_TRUE(answered);
    const auto fields = fieldsOf(*w.document().currentPage());
    ASSERT_EQ(fields.size(), 1u);
    // The drag covers 600 - 100 = 500 viewport pixels, and the field must be more than 400 page
    // columns wide.
    EXPECT_GT(fields[0]->right - fields[0]->left, 400);
    char keys[ORV_PERSO_KEYS_SIZE];
    // Two keys, listed in the order in which they stand in the typed text.
    EXPECT_EQ(perso->GetPersoKeys(perso->privateData, keys, fields[0]), 2);
    EXPECT_STREQ(keys, "NAME\nCODE\n");
    EXPECT_TRUE(w.document().modified());
    // Cleared before closing; no question about unsaved changes is scripted for the sink.
    w.document().setModified(false);
    w.closeForGood();
}

} // namespace
