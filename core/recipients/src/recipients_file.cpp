// The command-line sender's recipients file.
#include "orvalis/recipients/recipients_file.h"

#include <algorithm>
#include <istream>
#include <string>
#include <vector>

namespace orvalis {

namespace {

// Returns a view into s, not a copy, so the result is valid only while the text behind s is.
std::string_view trim(std::string_view s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    // An all-blank text ends here; substr with npos as its start would throw.
    if (b == std::string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

RecordStatus parseRecipientsFileLine(Messages& messages, std::string_view defaultCountryCode, std::string_view line,
                                     Recipient& recipient)
{
    recipient.number.clear();
    recipient.personalization.clear();
    if (line.size() > kRecipientsFileLineMax)
        line = line.substr(0, kRecipientsFileLineMax);
    // A NUL byte would end the recipient line in the list in the middle of a
    // field: it reads as a space.
    std::string spaced;
    if (line.find('\0') != std::string_view::npos) {
        spaced.assign(line);
        std::replace(spaced.begin(), spaced.end(), '\0', ' ');
        line = spaced;
    }

    // Columns: tab or semicolon separated.
    std::vector<std::string_view> columns;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '\t' || line[i] == ';') {
            columns.push_back(trim(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (columns[0].empty())
        return RecordStatus::Empty;
    recipient.number = std::string(columns[0]);
    if (NormalizeFaxNumber(messages, defaultCountryCode, recipient.number, 0) != 1 ||
        recipient.number.size() > kRecipientNumberMax) {
        recipient.number.clear();
        return RecordStatus::Invalid;
    }

    // NAME=value columns become ` NAME="value"` fields; quotes and line
    // breaks inside a value would end the field, so they are left out.
    for (size_t c = 1; c < columns.size(); ++c) {
        const size_t eq = columns[c].find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        const std::string_view name = trim(columns[c].substr(0, eq));
        if (name.find_first_of(" \"") != std::string_view::npos)
            continue;
        std::string value;
        for (char ch : columns[c].substr(eq + 1))
            if (ch != '"' && ch != '\r' && ch != '\n')
                value += ch;
        // A field that does not fit any more is left out; the later ones may still fit.
        (void)appendPersonalization(recipient, name, trim(value));
    }
    return RecordStatus::Recipient;
}

RecordSource recipientsFileSource(Messages& messages, std::string_view defaultCountryCode, std::istream& in)
{
    // The source keeps its own copy of the country code but only references to messages and the
    // stream; both must outlive it.
    return [&messages, code = std::string(defaultCountryCode), &in, raw = std::string()](
               Recipient& recipient) mutable {
        if (!std::getline(in, raw))
            return RecordStatus::End;
        return parseRecipientsFileLine(messages, code, raw, recipient);
    };
}

int readRecipientsFile(Messages& messages, std::istream& in, std::string_view defaultCountryCode,
                       const NumberTable* burnt, bool allowDuplicates, RecipientList& list, RecipientCounts& counts)
{
    RecipientFilter filter;
    filter.allowDuplicates = allowDuplicates;
    return buildRecipientList(messages, recipientsFileSource(messages, defaultCountryCode, in), burnt, filter, list,
                              counts);
}

} // namespace orvalis
