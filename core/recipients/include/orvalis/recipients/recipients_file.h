// The recipients file of the command-line sender: one recipient a line, the
// fax number in the first column, then NAME=value columns for the
// personalization fields; columns are separated by tabs or semicolons.
#pragma once

#include "orvalis/recipients/recipient_filter.h"

#include <iosfwd>
#include <string_view>

namespace orvalis {

// Longest line read; the rest of a longer line is ignored (a recipient line
// carries at most kPersonalizationMax characters of personalization).
inline constexpr size_t kRecipientsFileLineMax = 8192;

// Parses one line of a recipients file into recipient. The number is
// normalized with defaultCountryCode; a number that normalizes to more than
// kRecipientNumberMax characters is invalid (never cut into another number).
// Each NAME=value column becomes ` NAME="value"` with the double quotes and
// line breaks of the value left out; a field that would take the text past
// kPersonalizationMax is dropped whole, as are names holding a space or a quote.
RecordStatus parseRecipientsFileLine(Messages& messages, std::string_view defaultCountryCode, std::string_view line,
                                     Recipient& recipient);

// The records of a recipients file read from in, one a line, for buildRecipientList.
// in must outlive the source.
RecordSource recipientsFileSource(Messages& messages, std::string_view defaultCountryCode, std::istream& in);

// Reads a whole recipients file into list: invalid numbers, duplicates (unless
// allowed) and the numbers of burnt (may be nullptr) are left out. Returns 1,
// or 0 when memory ran out (see buildRecipientList).
[[nodiscard]] int readRecipientsFile(Messages& messages, std::istream& in, std::string_view defaultCountryCode,
                                     const NumberTable* burnt, bool allowDuplicates, RecipientList& list,
                                     RecipientCounts& counts);

} // namespace orvalis
