// The recipient list import: real-looking lists, their guessed layout and the
// records they give; the piece reader; the mends of the record reading.
#include "orvalis/recipients/text_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvalis {
namespace {

// One row of the table: a list's bytes and keys, then the layout and records expected from them.
// The name also ends the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ListCase {
    const char* name;
    std::string bytes; // the file as written
    std::vector<std::string> keys; // the document's personalization keys
    // The guess:
    unsigned separatorBits;
    char quote;
    bool firstLineNames;
    int columns;
    // Counted from 0; -1 when no column was taken for the fax numbers, and then no line is
    // expected either.
    int faxColumn;
    // The recipient lines the records give, in order.
    std::vector<std::string> lines;
};

// Used by googletest to describe the row in its output; without it the struct would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ListCase& c)
{
    return out << c.name;
}

// Reads the whole list from its start. ReadRecord moves pos forward and gives 1 for a recipient
// and -1 at the end; a record with another status is passed over. The same Recipient serves every
// call, so a value left over from one record would show up in the next line.
std::vector<std::string> recordLines(Messages& messages, const TextFile& file)
{
    std::vector<std::string> out;
    Recipient r;
    size_t pos = 0;
    for (int status = ReadRecord(messages, "33", file, pos, r); status != -1;
         status = ReadRecord(messages, "33", file, pos, r))
        if (status == 1)
            out.push_back(recipientLine(r));
    return out;
}

class RealLists : public ::testing::TestWithParam<ListCase> {
protected:
    // Declared before messages, which is built from it: members are constructed in the order of
    // their declaration.
    SilentMessageSink sink;
    Messages messages{sink, "Orvalis"};
};

// The calls follow the order of an import: load, guess, confirm the names, look for missing keys,
// read the records. The layout is compared before confirmNames runs, so these values are those of
// the guess alone.
TEST_P(RealLists, are_guessed_and_read)
{
    const ListCase& c = GetParam();
    TextFile file;
    // Loading and guessing are asserted, not just expected, because the checks below mean nothing
    // on a file without a layout.
    ASSERT_EQ(loadImportText(c.bytes, file), 1);
    ASSERT_EQ(guessLayout(file, c.keys), 1);
    EXPECT_EQ(file.separatorBits, c.separatorBits);
    EXPECT_EQ(file.quote, c.quote);
    EXPECT_EQ(file.firstLineNames, c.firstLineNames);
    EXPECT_EQ(file.columnCount, c.columns);
    EXPECT_EQ(file.faxColumn, c.faxColumn);
    confirmNames(file);
    EXPECT_EQ(missingKey(file, c.keys), nullptr);
    EXPECT_EQ(recordLines(messages, file), c.lines);
}

// Some rows depend on exact bytes. The row with a NUL gives its length, 23, because a string built
// from the bare literal would end at that NUL; the NUL is then read as a space. In the UTF-8 row
// the two bytes C3 89 come out as the single byte C9, the same form as in the Windows-1252 row. In
// "a b;c" both a space and a semicolon could separate: the space is chosen, which gives two
// columns and no fax column.
INSTANTIATE_TEST_SUITE_P(
    Import, RealLists,
    ::testing::Values(
        ListCase{"semicolon_with_names", "NOM;FAX\nDupont;01 34 04 36 15\n", {"NOM"}, kSeparatorSemicolon, 0, true, 2, 1, {"+33134043615 NOM=\"Dupont\""}},
        ListCase{"tab_without_names",
                 "01 34 04 36 15\tDupont\r\n01 34 04 36 16\tMartin\r\n\r\n01 34 04 36 17\tDurand\r\n",
                 {},
                 kSeparatorTab,
                 0,
                 false,
                 2,
                 0,
                 {"+33134043615", "+33134043616", "+33134043617"}},
        ListCase{"comma_with_names_and_unused_column",
                 "Name,City,Fax\nAda,London,+44 20 7946 0000\nBob,Paris,0140000001\n",
                 {"Name"},
                 kSeparatorComma,
                 0,
                 true,
                 3,
                 2,
                 {"+442079460000 Name=\"Ada\"", "+33140000001 Name=\"Bob\""}},
        ListCase{"quoted_fields_with_a_separator_inside",
                 "\"NOM\";\"FAX\"\n\"A\";\"0140000001\"\n\"B\";\"0140000002\"\n\"C\";\"0140000003\"\n"
                 "\"D\";\"0140000004\"\n\"Dupont; fils\";\"0140000009\"\n",
                 {"NOM"},
                 kSeparatorSemicolon,
                 '"',
                 true,
                 2,
                 1,
                 // The quote is removed, not interpreted: the semicolon inside
                 // splits the field, so the last line has " fils" as its number.
                 {"+33140000001 NOM=\"A\"", "+33140000002 NOM=\"B\"", "+33140000003 NOM=\"C\"",
                  "+33140000004 NOM=\"D\""}},
        ListCase{"quoted_fields", "\"NOM\";\"FAX\"\n\"Dupont\";\"01 34 04 36 15\"\n", {"NOM"}, kSeparatorSemicolon, '"', true, 2, 1, {"+33134043615 NOM=\"Dupont\""}},
        ListCase{"space_before_semicolon", "a b;c\nd e;f\n", {}, kSeparatorSpace, 0, true, 2, -1, {}},
        ListCase{"windows_1252_file", "NOM;FAX\n\xC9lise M\xFCller;0140000001\n", {"NOM"}, kSeparatorSemicolon, 0, true, 2, 1, {"+33140000001 NOM=\"\xC9lise M\xFCller\""}},
        ListCase{"utf8_with_byte_order_mark", "\xEF\xBB\xBFNOM;FAX\n\xC3\x89lise;0140000001\n", {"NOM"}, kSeparatorSemicolon, 0, true, 2, 1, {"+33140000001 NOM=\"\xC9lise\""}},
        ListCase{"two_numbers_joined_by_a_comma",
                 // All the digits make one number, longer than a record holds: no recipient.
                 "NOM;FAX\nDupont;01 34 04 36 15, 01 34 04 36 16\nMartin;0140000001\n",
                 {"NOM"},
                 kSeparatorSemicolon,
                 0,
                 true,
                 2,
                 1,
                 {"+33140000001 NOM=\"Martin\""}},
        ListCase{"a_value_holding_a_double_quote", "NOM;FAX\nLe \"Bon\" Coin;0140000001\n", {"NOM"}, kSeparatorSemicolon, 0, true, 2, 1, {"+33140000001 NOM=\"Le Bon Coin\""}},
        ListCase{"an_embedded_nul", std::string("NOM;FAX\nA\0B;0140000001\n", 23), {"NOM"}, kSeparatorSemicolon, 0, true, 2, 1, {"+33140000001 NOM=\"A B\""}},
        ListCase{"one_line_only", "0140000001;Dupont", {}, kSeparatorSemicolon, 0, false, 2, 0, {"+33140000001"}},
        ListCase{"first_line_is_data",
                 "Dupont;0140000001\nMartin;0140000002\n",
                 {},
                 kSeparatorSemicolon,
                 0,
                 false,
                 2,
                 1,
                 {"+33140000001", "+33140000002"}}),
    [](const ::testing::TestParamInfo<ListCase>& row) { return std::string(row.param.name); });

class Import : public ::testing::Test {
protected:
    SilentMessageSink sink;
    Messages messages{sink, "Orvalis"};
};

TEST_F(Import, a_list_of_five_thousand_lines_gives_every_record)
{
    std::string text = "Nom;Ville;Fax\n";
    // 100000 + i has six digits for every i here, so each number has ten digits and all are
    // different. The names line ends with a line feed alone, the others with CR and LF, so both
    // endings occur in one text.
    for (int i = 0; i < 5000; ++i)
        text += "Client " + std::to_string(i) + ";Ville " + std::to_string(i % 7) + ";01 40 " +
            std::to_string(100000 + i).substr(0, 6) + "\r\n";
    TextFile file;
    ASSERT_EQ(loadImportText(text, file), 1);
    ASSERT_EQ(guessLayout(file, {"Nom", "Ville"}), 1);
    EXPECT_TRUE(file.firstLineNames);
    EXPECT_EQ(file.faxColumn, 2);
    confirmNames(file);
    const auto got = recordLines(messages, file);
    // Asserted because the next lines index the first and the last record.
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_EQ(got[0], "+33140100000 Nom=\"Client 0\" Ville=\"Ville 0\"");
    // 4999 is 7 * 714 + 1, hence "Ville 1"; the number 01 40 104999 loses its leading 0 and gains
    // +33.
    EXPECT_EQ(got[4999], "+33140104999 Nom=\"Client 4999\" Ville=\"Ville 1\"");

    RecipientList list;
    RecipientCounts counts;
    RecipientFilter filter;
    // The same TextFile is read a second time, now through a source: the reading above kept its
    // position in its own variable, so this one starts again at the first record. The names line
    // is not counted, so 5001 lines of text give 5000.
    ASSERT_EQ(buildRecipientList(messages, textFileSource(messages, "33", file), nullptr, filter, list, counts), 1);
    EXPECT_EQ(counts.kept, 5000);
    EXPECT_EQ(counts.lines, 5000);
}

TEST_F(Import, pieces_follow_the_line_feeds_and_the_length_limit)
{
    std::string out;
    size_t pos = 0;
    const std::string text = "a\n\n\nb\r\n\n";
    readPiece(text, pos, 0, {}, kImportLineMax, out);
    EXPECT_EQ(out, "a");
    // The two empty lines after "a" are skipped and the CR before the line feed is dropped.
    readPiece(text, pos, 0, {}, kImportLineMax, out);
    EXPECT_EQ(out, "b");
    readPiece(text, pos, 0, {}, kImportLineMax, out);
    // Only an empty line is left: the piece is empty and the position reaches the end, so a caller
    // has to look at both to tell the end of the text.
    EXPECT_EQ(out, "");
    EXPECT_EQ(pos, text.size());

    const std::string longLine(5000, 'x');
    // The position still stands at the end of the previous text and has to go back for the new
    // one.
    pos = 0;
    readPiece(longLine, pos, 0, {}, kImportLineMax, out);
    EXPECT_EQ(out.size(), 4096u);
    readPiece(longLine, pos, 0, {}, kImportLineMax, out);
    // The limit cuts the line but loses nothing: 5000 characters come as 4096, then the remaining
    // 904.
    EXPECT_EQ(out.size(), 904u);
}

TEST_F(Import, a_separator_change_recounts_and_drops_a_fax_column_beyond_the_last)
{
    TextFile file;
    ASSERT_EQ(loadImportText("a;b;0140000001\nc;d;0140000002\n", file), 1);
    ASSERT_EQ(guessLayout(file, {}), 1);
    ASSERT_EQ(file.faxColumn, 2);
    // Setting the bits is only the first step: the separators are rebuilt from them, then the
    // columns counted with the new separators. No line holds a tab, so one column is left, and fax
    // column 2 no longer exists.
    file.separatorBits = kSeparatorTab;
    rebuildSeparators(file);
    recountColumns(file);
    EXPECT_EQ(file.columnCount, 1);
    EXPECT_EQ(file.faxColumn, -1);
}

TEST_F(Import, columns_are_capped)
{
    TextFile file;
    // 1000 semicolons make 1001 fields on each line, and the number stands in the last one.
    ASSERT_EQ(loadImportText(std::string(1000, ';') + "\n" + std::string(1000, ';') + "0140000001\n", file), 1);
    ASSERT_EQ(guessLayout(file, {}), 1);
    EXPECT_EQ(file.columnCount, kImportColumnMax);
    // The text has no comma, so the fields stay the same; this checks that the recount applies the
    // limit as the guess does.
    file.separatorBits |= kSeparatorComma;
    rebuildSeparators(file);
    recountColumns(file);
    EXPECT_EQ(file.columnCount, kImportColumnMax);
}

TEST_F(Import, long_keys_match_their_column_whole)
{
    const std::string key(80, 'K');
    TextFile file;
    ASSERT_EQ(loadImportText(key + ";FAX\nv;0140000001\n", file), 1);
    ASSERT_EQ(guessLayout(file, {key}), 1);
    EXPECT_EQ(file.headerNames[0], key);
    EXPECT_EQ(missingKey(file, {key}), nullptr);
    // One character longer than the column's name: a comparison cut at the 80th character would
    // wrongly find it. The list has a name of its own so that it outlives the pointer missingKey
    // returns.
    const std::vector<std::string> other{key + "X"};
    ASSERT_NE(missingKey(file, other), nullptr);
    EXPECT_EQ(*missingKey(file, other), key + "X");
}

TEST_F(Import, a_value_that_does_not_fit_is_dropped_whole)
{
    TextFile file;
    const std::string big(3000, 'b');
    ASSERT_EQ(loadImportText("FAX;A;B;C\n0140000001;" + std::string(500, 'a') + ";" + big + ";c\n", file), 1);
    ASSERT_EQ(guessLayout(file, {"A", "B", "C"}), 1);
    confirmNames(file);
    // Fields are read 512 characters at a time: A fits, B's 512-character
    // pieces fill the columns after it.
    Recipient r;
    size_t pos = 0;
    ASSERT_EQ(ReadRecord(messages, "33", file, pos, r), 1);
    EXPECT_LE(r.personalization.size(), kPersonalizationMax);
    // Each value stands between two double quotes, so an odd count would mean that a value was cut
    // in the middle.
    EXPECT_EQ(std::count(r.personalization.begin(), r.personalization.end(), '"') % 2, 0);
}

TEST_F(Import, keys_are_split_at_line_feeds)
{
    // Empty lines give no key, while order and repeated keys are kept.
    EXPECT_EQ(splitKeys("NOM\nVILLE\n\nNOM\n"), (std::vector<std::string>{"NOM", "VILLE", "NOM"}));
    EXPECT_TRUE(splitKeys("").empty());
}

TEST_F(Import, file_loading_refuses_bad_paths_and_empty_files)
{
    TextFile file;
    EXPECT_EQ(loadImportFile(messages, "", file), 0);
    EXPECT_EQ(file.errorText, "The filename is not valid");
    EXPECT_EQ(loadImportFile(messages, std::string(300, 'a'), file), 0);
    EXPECT_EQ(loadImportFile(messages, "/nonexistent/list.txt", file), 0);
    EXPECT_EQ(file.errorText, "Not a valid file");
    // The process id keeps test runs going on at the same time from sharing a file.
    const auto path = std::filesystem::path(::testing::TempDir()) / ("import-" + std::to_string(::getpid()));
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before it is loaded. The second write below empties the file first, as an output stream does
    // by default.
    std::ofstream(path, std::ios::binary) << "";
    EXPECT_EQ(loadImportFile(messages, path.string(), file), 0);
    std::ofstream(path, std::ios::binary) << "NOM;FAX\nX;0140000001\n";
    EXPECT_EQ(loadImportFile(messages, path.string(), file), 1);
    EXPECT_EQ(file.text, "NOM;FAX\nX;0140000001\n");
    std::filesystem::remove(path);
}

} // namespace
} // namespace orvalis
