// The delimited text import: loading, the layout guess and the records.
#include "orvalis/recipients/text_import.h"

#include "orvalis/base/cp1252.h"

#include <algorithm>
#include <fstream>
#include <new>

namespace orvalis {

namespace {

// Status part 2 reports the reading every this many lines.
constexpr int kProgressStep = 256;

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isUtf8(std::string_view bytes)
{
    // Walks the bytes one character at a time: the lead byte fixes how many continuation bytes
    // must follow, and these add six bits each to cp. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    // Windows-1252 text with accents normally fails here: in E9 74 E9 the first byte asks for two
    // continuation bytes, and 74 is not one.
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        char32_t cp = 0;
        // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a character cut off by the end of the
        // text is refused before the loop reads past it.
        if (i + extra >= bytes.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(bytes[i + k]);
            if ((d & 0xC0u) != 0x80u)
                return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // The lead byte alone cannot exclude these: E0 can still begin an overlong form, ED a
        // surrogate, F0 an overlong form and F4 a value above U+10FFFF.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool isDigit(char c)
{
    // A plain comparison accepts any char; std::isdigit is undefined for the negative values that
    // accented Windows-1252 letters have where char is signed.
    return c >= '0' && c <= '9';
}

// One record as the filtering pass sees it.
RecordStatus readRecord(Messages& messages, std::string_view code, const TextFile& file, size_t& pos,
                        Recipient& recipient, std::string& line, std::vector<std::string>& fields)
{
    recipient.number.clear();
    recipient.personalization.clear();
    const std::string_view text = file.text;
    if (pos >= text.size())
        return RecordStatus::End;
    // The names line is skipped only at position 0, so a caller must start there and hand the same
    // pos back for each record. A text with nothing after its names line gives Empty here, then
    // End.
    if (pos == 0 && file.firstLineNames)
        readPiece(text, pos, 0, {}, kImportLineMax, line);
    // No quote character and no endings are passed: the line must keep its quotes and separators
    // for splitFields.
    readPiece(text, pos, 0, {}, kImportLineMax, line);
    if (line.empty())
        return RecordStatus::Empty;

    splitFields(file, line, fields);
    // Without a fax column every line that is not empty counts as Invalid.
    if (file.faxColumn < 0 || file.faxColumn >= static_cast<int>(fields.size()))
        return RecordStatus::Invalid;
    recipient.number = fields[static_cast<size_t>(file.faxColumn)];
    if (NormalizeFaxNumber(messages, code, recipient.number, 0) != 1 ||
        recipient.number.size() > kRecipientNumberMax) {
        // The number is cleared so that a refused line leaves no half-converted text in recipient.
        recipient.number.clear();
        return RecordStatus::Invalid;
    }
    // The names come from fieldNames, not from names(), so those of a header line take effect only
    // once confirmNames has copied them. Columns without a name are left out.
    for (size_t c = 0; c < fields.size(); ++c) {
        if (static_cast<int>(c) == file.faxColumn || c >= file.fieldNames.size() || file.fieldNames[c].empty())
            continue;
        // A field that does not fit any more is left out; the later ones may still fit.
        (void)appendPersonalization(recipient, file.fieldNames[c], fields[c]);
    }
    return RecordStatus::Recipient;
}

} // namespace

std::string importedText(std::string_view bytes)
{
    std::string text;
    if (isUtf8(bytes)) {
        // The mark is dropped before the conversion; otherwise it would stay in front of the first
        // field and spoil the comparison with a column name.
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
            bytes.remove_prefix(3);
        text = utf8ToCp1252(bytes);
    } else {
        text.assign(bytes);
    }
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

int loadImportFile(Messages& messages, const std::string& path, TextFile& file)
{
    // Clearing first means that a failed load leaves no text of the previous file behind, only the
    // error text.
    ReleaseImport(file);
    if (path.empty() || path.size() > kImportPathMax) {
        file.errorText = stringTableText(kStrInvalidFileName) ? stringTableText(kStrInvalidFileName) : "The filename is not valid";
        return 0;
    }
    file.path = path;
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) {
        messages.status(1, kStrLoadFile);
        try {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::bad_alloc&) {
            // The reading message is taken off the status line on this way out as well.
            messages.statusText(1, "");
            file.errorText = stringTableText(kStrNotEnoughMemory) ? stringTableText(kStrNotEnoughMemory) : "Memory unsuffiscient";
            return 0;
        }
        messages.statusText(1, "");
    }
    if (!in.good() && !in.eof())
        bytes.clear();
    // A file that could not be opened skipped the reading and arrives here with no bytes, so it
    // gets the same message as an empty one.
    if (bytes.empty()) {
        file.errorText = stringTableText(kStrNonValidFile) ? stringTableText(kStrNonValidFile) : "Non valid file";
        return 0;
    }
    file.text = importedText(bytes);
    return 1;
}

int loadImportText(std::string_view bytes, TextFile& file)
{
    // The old text is released before bytes is read, so bytes must not be a view of file.text.
    ReleaseImport(file);
    file.text = importedText(bytes);
    return file.text.empty() ? 0 : 1;
}

void ReleaseImport(TextFile& file)
{
    // Assigning a fresh TextFile brings back the defaults too: tab as separator, no quote
    // character and faxColumn -1.
    file = TextFile{};
}

void readPiece(std::string_view text, size_t& pos, char quote, std::string_view endings, size_t max,
               std::string& out)
{
    out.clear();
    // Skipping line feeds first makes blank lines vanish. A blank line ending in CR LF still holds
    // its carriage return, so it comes back as an empty piece.
    while (pos < text.size() && text[pos] == '\n')
        ++pos;
    const size_t start = pos;
    size_t end = start;
    // The limit counts characters of the source, including quotes and carriage returns that are
    // dropped below.
    while (end < text.size() && end - start < max && text[end] != '\n' &&
           endings.find(text[end]) == std::string_view::npos)
        ++end;
    // Quotes are removed after the piece has been delimited, so they do not protect a separator:
    // "Paris,FR" in quotes still splits at the comma.
    for (size_t i = start; i < end; ++i)
        if (text[i] != '\r' && (quote == 0 || text[i] != quote))
            out += text[i];
    pos = end;
    // A piece shorter than max was stopped by an ending, which is stepped over; a cut piece has
    // none. With max 4, "abcdef" and a line feed give "abcd" with pos 4, then "ef" with pos 7.
    if (end < text.size() && end - start < max)
        ++pos; // the line feed or separator that ended the piece
}

void splitFields(const TextFile& file, std::string_view line, std::vector<std::string>& fields)
{
    const size_t columns = static_cast<size_t>(std::max(file.columnCount, 1));
    // fields may be reused from line to line: each entry is either rewritten or cleared below, so
    // no value of the previous line survives. Fields beyond the last column are not read.
    fields.resize(columns);
    size_t pos = 0;
    for (size_t c = 0; c < columns; ++c) {
        if (pos >= line.size()) {
            fields[c].clear();
            continue;
        }
        // Two separators in a row give an empty field, which keeps the later fields in their
        // columns.
        readPiece(line, pos, file.quote, file.separators, kImportFieldMax, fields[c]);
    }
}

int digitCount(std::string_view text)
{
    return static_cast<int>(std::count_if(text.begin(), text.end(), isDigit));
}

void rebuildSeparators(TextFile& file)
{
    file.separators.clear();
    if (file.separatorBits & kSeparatorTab)
        file.separators += '\t';
    if (file.separatorBits & kSeparatorSpace)
        file.separators += ' ';
    if (file.separatorBits & kSeparatorComma)
        file.separators += ',';
    if (file.separatorBits & kSeparatorSemicolon)
        file.separators += ';';
    // With the bit set but no character typed yet, nothing is added. A set left empty makes the
    // whole line one field.
    if ((file.separatorBits & kSeparatorOther) && file.otherSeparator != 0)
        file.separators += file.otherSeparator;
}

int guessLayout(TextFile& file, const std::vector<std::string>& keys)
{
    // The sample lines.
    file.samples.clear();
    size_t pos = 0;
    std::string line;
    while (static_cast<int>(file.samples.size()) < kSampleLineCount && pos < file.text.size()) {
        readPiece(file.text, pos, 0, {}, kImportLineMax, line);
        // Trailing line feeds end in an empty piece at the end of the text, which is not a sample.
        if (pos >= file.text.size() && line.empty())
            break;
        file.samples.push_back(line);
    }
    if (file.samples.empty()) {
        file.errorText = stringTableText(kStrNonValidFile) ? stringTableText(kStrNonValidFile) : "Non valid file";
        return 0;
    }

    // A character is consistent when the first line has it and every other
    // line has it as often or not at all.
    const auto consistent = [&](char c) {
        const auto first = std::count(file.samples[0].begin(), file.samples[0].end(), c);
        if (first == 0)
            return false;
        // Counts of 2, 2 and 0 pass, 2 and 3 do not. With a single sample there is nothing to
        // compare, and having the character is enough.
        return std::all_of(file.samples.begin() + 1, file.samples.end(), [&](const std::string& s) {
            const auto n = std::count(s.begin(), s.end(), c);
            return n == 0 || n == first;
        });
    };
    static constexpr struct {
        char c;
        unsigned bit;
    } kCandidates[] = {{'\t', kSeparatorTab}, {' ', kSeparatorSpace}, {',', kSeparatorComma}, {';', kSeparatorSemicolon}};
    file.separatorBits = kSeparatorTab;
    char separator = '\t';
    // The first consistent candidate wins, so the table's order settles ties: lines with one space
    // and one semicolon each are split at the space. When none is consistent the tab stays, and a
    // plain list of numbers becomes one column.
    for (const auto& candidate : kCandidates) {
        if (consistent(candidate.c)) {
            file.separatorBits = candidate.bit;
            separator = candidate.c;
            break;
        }
    }
    file.otherSeparator = 0;
    rebuildSeparators(file);
    const auto separatorsInFirst = std::count(file.samples[0].begin(), file.samples[0].end(), separator);
    file.columnCount = static_cast<int>(std::min<long>(separatorsInFirst + 1, kImportColumnMax));

    // The quote character: as many in the first line as two per column.
    file.quote = 0;
    // Needs columnCount from above: two columns, each in quotes, make four quote characters.
    for (char q : {'"', '\''}) {
        if (consistent(q) && std::count(file.samples[0].begin(), file.samples[0].end(), q) == 2L * file.columnCount) {
            file.quote = q;
            break;
        }
    }

    // Names line and fax column.
    file.fieldNames.assign(static_cast<size_t>(file.columnCount), {});
    file.headerNames.assign(static_cast<size_t>(file.columnCount), {});
    std::vector<std::string> fields;
    // The separators, columnCount and quote must all be set by now, because splitFields works from
    // them.
    splitFields(file, file.samples[0], fields);
    // A field with more than 8 digits is taken for a number, and a line with one is data, not
    // names. Digits count wherever they stand, so "01-23-45-67-89" has 10. A single line is always
    // data.
    file.firstLineNames = file.samples.size() >= 2 &&
        std::none_of(fields.begin(), fields.end(), [](const std::string& f) { return digitCount(f) > 8; });
    if (file.firstLineNames) {
        for (size_t c = 0; c < fields.size(); ++c)
            if (fields[c] == kFaxColumnName || std::find(keys.begin(), keys.end(), fields[c]) != keys.end())
                file.headerNames[c] = fields[c];
        // The names line has no number in it, so the fax column is looked for in the line after
        // it.
        splitFields(file, file.samples[1], fields);
    }
    file.faxColumn = -1;
    for (size_t c = 0; c < fields.size(); ++c) {
        if (digitCount(fields[c]) > 8) {
            file.faxColumn = static_cast<int>(c);
            // Both lists get the name, so the column stays marked whichever way firstLineNames is
            // switched later.
            file.headerNames[c] = kFaxColumnName;
            file.fieldNames[c] = kFaxColumnName;
            break;
        }
    }
    return 1;
}

void recountColumns(TextFile& file)
{
    // Works from the separators, so rebuildSeparators must run first after a change of the bits.
    // Samples "a;b;c" and "a;b" give 3 columns, and new columns start without a name.
    int columns = 1;
    for (const std::string& sample : file.samples) {
        const auto n = std::count_if(sample.begin(), sample.end(), [&](char c) {
            return file.separators.find(c) != std::string::npos;
        });
        columns = std::max(columns, static_cast<int>(std::min<long>(n + 1, kImportColumnMax)));
    }
    file.columnCount = columns;
    file.fieldNames.resize(static_cast<size_t>(columns));
    file.headerNames.resize(static_cast<size_t>(columns));
    if (file.faxColumn >= columns)
        file.faxColumn = -1;
}

std::vector<std::string> splitKeys(std::string_view keysText)
{
    std::vector<std::string> keys;
    size_t start = 0;
    while (start <= keysText.size()) {
        size_t end = keysText.find('\n', start);
        if (end == std::string_view::npos)
            end = keysText.size();
        std::string_view key = keysText.substr(start, end - start);
        if (!key.empty() && key.back() == '\r')
            key.remove_suffix(1);
        if (!key.empty())
            keys.emplace_back(key);
        // After the last key end is the size of the text, so start passes it and the loop stops.
        start = end + 1;
    }
    return keys;
}

const std::string* missingKey(const TextFile& file, const std::vector<std::string>& keys)
{
    const auto& names = file.names();
    for (const std::string& key : keys)
        if (std::find(names.begin(), names.end(), key) == names.end())
            return &key;
    return nullptr;
}

void confirmNames(TextFile& file)
{
    // The copy is what makes readRecord use the header names; without a names line fieldNames
    // already holds the names in use.
    if (file.firstLineNames)
        file.fieldNames = file.headerNames;
}

int ReadRecord(Messages& messages, std::string_view defaultCountryCode, const TextFile& file, size_t& pos,
               Recipient& recipient)
{
    std::string line;
    std::vector<std::string> fields;
    // Empty and invalid lines both become 0 here; callers that must count them apart need the
    // status that textFileSource passes on.
    switch (readRecord(messages, defaultCountryCode, file, pos, recipient, line, fields)) {
    case RecordStatus::Recipient:
        return 1;
    case RecordStatus::End:
        return -1;
    default:
        return 0;
    }
}

RecordSource textFileSource(Messages& messages, std::string_view defaultCountryCode, const TextFile& file,
                            std::function<void(int percent)> progress)
{
    // The source keeps references to messages and file, so both must outlive it, while the country
    // code is copied. The position lives in the source itself, so a new source starts again at the
    // top.
    return [&messages, code = std::string(defaultCountryCode), &file, progress = std::move(progress), pos = size_t{0},
            lines = 0, line = std::string(), fields = std::vector<std::string>()](Recipient& recipient) mutable {
        // The percentage is that of the position before this record is read. Computing it in
        // double keeps pos * 100 from overflowing on a large text.
        if (progress && ++lines % kProgressStep == 0 && !file.text.empty())
            progress(static_cast<int>(static_cast<double>(pos) * 100.0 / static_cast<double>(file.text.size())));
        return readRecord(messages, code, file, pos, recipient, line, fields);
    };
}

} // namespace orvalis
