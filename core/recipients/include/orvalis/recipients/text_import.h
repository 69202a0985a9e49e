// The recipient list import: a delimited text (a file or the clipboard's
// text) held in a TextFile with its layout (separators, quote character,
// whether the first line names the columns, the fax column and the column
// names), the guess of that layout, and the record reading that gives each
// line's number and personalization text. Texts are held in Windows-1252, the
// code of the personalization values. Runs on the user-interface thread.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/recipients/recipient_filter.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// Separator bits of the layout.
enum SeparatorBit : unsigned {
    kSeparatorTab = 1,
    kSeparatorSpace = 2,
    kSeparatorSemicolon = 4,
    kSeparatorComma = 8,
    kSeparatorOther = 16,
};

inline constexpr size_t kImportPathMax = 260; // longer paths are refused (message 201)
inline constexpr int kSampleLineCount = 5; // lines the guess and the preview look at
inline constexpr size_t kImportLineMax = 4096; // a longer line is read as several
inline constexpr size_t kImportFieldMax = 512; // a longer field is read as several
// Columns beyond this many are not columns: a line of thousands of separators
// must not make thousands of preview columns and names.
inline constexpr int kImportColumnMax = 256;
// The field name that marks the fax column.
inline constexpr const char* kFaxColumnName = "FAX";

struct TextFile {
    bool firstLineNames = false;
    unsigned separatorBits = kSeparatorTab;
    std::string separators = "\t"; // the set made from the bits (rebuildSeparators)
    char otherSeparator = 0; // typed by the user; 0 none
    char quote = 0; // '"', '\'' or 0 for none; removed from fields, never interpreted
    std::string text; // the whole text, Windows-1252, NUL bytes made spaces
    std::string errorText; // why the last load failed
    std::string path;
    std::vector<std::string> samples; // the first lines, at most kSampleLineCount
    int columnCount = 0;
    std::vector<std::string> fieldNames; // columnCount entries; what the records use
    std::vector<std::string> headerNames; // columnCount entries; names of the first line
    int faxColumn = -1;

    bool empty() const { return text.empty(); }
    // The names the columns go by now: the header names while the first line
    // holds names, otherwise the field names.
    std::vector<std::string>& names() { return firstLineNames ? headerNames : fieldNames; }
    const std::vector<std::string>& names() const { return firstLineNames ? headerNames : fieldNames; }
};

// An imported text as held: valid UTF-8 (a byte-order mark dropped) becomes
// Windows-1252, anything else is taken as Windows-1252 already; NUL bytes
// become spaces so the text reads by its length.
std::string importedText(std::string_view bytes);

// Loads the file at path into file (cleared first) and guesses nothing yet.
// 1, or 0 with file.errorText set: message 201 for an empty or too long path,
// 167 for a file that cannot be read or is empty, 168 when memory runs out.
// Status part 1 shows message 23 while reading.
[[nodiscard]] int loadImportFile(Messages& messages, const std::string& path, TextFile& file);
// Takes the bytes of the clipboard's text (UTF-8) into file (cleared first);
// 0 when there is no text.
[[nodiscard]] int loadImportText(std::string_view bytes, TextFile& file);
// Releases the text and clears file.
void ReleaseImport(TextFile& file);

// The one reader of lines and fields: from pos, skips line feeds, then reads
// up to the first line feed, character of endings or the end, at most max
// characters; the piece goes to out without carriage returns and without the
// quote character (0: none). pos moves past the piece and the character that
// ended it (a cut piece continues right after the cut); when only line feeds
// remain, out is empty and pos goes to the end.
void readPiece(std::string_view text, size_t& pos, char quote, std::string_view endings, size_t max,
               std::string& out);

// The fields of one line under the layout: columnCount of them (missing ones empty).
void splitFields(const TextFile& file, std::string_view line, std::vector<std::string>& fields);
// How many decimal digits text holds.
[[nodiscard]] int digitCount(std::string_view text);

// Guesses separator, quote character, names line and fax column from the
// first lines; a field of the first line that is "FAX" or one of keys names
// its column. 1, or 0 when the text holds no line (file.errorText: message 167).
[[nodiscard]] int guessLayout(TextFile& file, const std::vector<std::string>& keys);
// The separator set from the bits and the other separator.
void rebuildSeparators(TextFile& file);
// After a separator change: the columns are the most separators of a sample
// line plus one (at most kImportColumnMax); names are kept for the columns
// that stay, and a fax column beyond the last column is no fax column any more.
void recountColumns(TextFile& file);

// The personalization keys reported by the objects (texts separated by line
// feeds) as a list without empty entries, in order.
std::vector<std::string> splitKeys(std::string_view keysText);
// The first key that no column has as its name (compared whole), or nullptr.
const std::string* missingKey(const TextFile& file, const std::vector<std::string>& keys);
// OK of the import: the header names become the field names when the first
// line holds names.
void confirmNames(TextFile& file);

// Reads the record at pos and moves pos past it: 1 with recipient (number in
// universal form; personalization ` NAME="value"` for every named column that
// is not the fax column, the double quotes of a value removed, a field that
// would take the text past kPersonalizationMax dropped whole); 0 for a line
// without recipient (empty, invalid number, number of more than
// kRecipientNumberMax characters); -1 when pos is at or past the end.
[[nodiscard]] int ReadRecord(Messages& messages, std::string_view defaultCountryCode, const TextFile& file, size_t& pos,
                             Recipient& recipient);

// The records of file for buildRecipientList, from the start. progress (may
// be empty) is called every 256 lines with the percentage of the text read.
RecordSource textFileSource(Messages& messages, std::string_view defaultCountryCode, const TextFile& file,
                            std::function<void(int percent)> progress = {});

} // namespace orvalis
