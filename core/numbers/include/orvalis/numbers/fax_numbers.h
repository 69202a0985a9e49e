// Fax number rules: the one normalization into universal form ("+" and
// digits), the recipient record of a mailing, and the hashed number sets used
// for duplicates and for the local burnt-numbers file.
// All of it runs on the user-interface thread; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "orvalis/base/messages.h"

namespace orvalis {

// Process-wide: when set, NormalizeFaxNumber asks the user about each invalid
// number (message 61). Clear at start; the crossposting dialog sets it each
// time it opens; a Yes to the prompt clears it; every NormalizeFaxNumber call
// clears it while the Messages routine is unattended ("AutoSend" = 1).
extern bool PromptInvalidNumbers;

// Brings number into universal form in place. defaultCountryCode is the
// settings value "DefaultCountryCode" (only its digits count, at most 15; none
// means "33"). Returns 1 when number now holds the universal form, 0 when it is
// invalid (number is then left as passed). An empty number returns emptyAllowed
// without a message; every caller in the suite passes 0.
[[nodiscard]] int NormalizeFaxNumber(Messages& messages, std::string_view defaultCountryCode, std::string& number,
                                     int emptyAllowed);

// Longest number of a recipient read from an imported list, and longest
// personalization text of one recipient (characters, terminator not counted).
inline constexpr size_t kRecipientNumberMax = 19;
inline constexpr size_t kPersonalizationMax = 4095;

// One destination of a mailing.
struct Recipient {
    std::string number; // universal form
    std::string personalization; // zero or more ` NAME="value"` entries, at most 4095 characters
};

// The recipient line of the send list: the number immediately followed by the
// personalization text.
std::string recipientLine(const Recipient& recipient);

// Appends the field ` NAME="value"` to recipient's personalization text, the
// value without its double quotes, carriage returns and line feeds (each would
// end the value or the line on the server's side). A field that would take the
// text past kPersonalizationMax is not appended: false.
[[nodiscard]] bool appendPersonalization(Recipient& recipient, std::string_view name, std::string_view value);

// A set of numbers in universal form, hashed into a fixed number of buckets by
// the decimal value of their digits. Membership is an exact match of a whole
// stored number: a number that is the beginning of a longer one is a different
// number. Owned by the caller; release with DestroyNumberTable.
struct NumberTable;

// The sizes the mailing uses for both of its tables.
inline constexpr int kNumberTableBuckets = 4096;
inline constexpr int kNumberTableInitialCapacity = 1024;

// A new empty table, or nullptr after message 165 when memory cannot be had
// (or when bucketCount or initialCapacity is below 1).
NumberTable* CreateNumberTable(Messages& messages, int bucketCount, int initialCapacity);
// Releases the table and everything it holds; nullptr is ignored.
void DestroyNumberTable(NumberTable* table);

struct NumberTableDeleter {
    void operator()(NumberTable* table) const { DestroyNumberTable(table); }
};
using NumberTablePtr = std::unique_ptr<NumberTable, NumberTableDeleter>;

// Adds number. 1: it was already present (nothing stored); 0: added (also when
// table is nullptr, which stores nothing); -1: number does not begin with "+"
// (message 166, shown also while unattended) or memory ran out (message 119).
[[nodiscard]] int AddTelDoublons(Messages& messages, NumberTable* table, std::string_view number);

// 1 when number is present in table, 0 otherwise (also without a table, and for
// a number of 64 characters or more, after the box "TestBrules\n\nstr>63");
// -1 when number does not begin with "+" (message 166).
[[nodiscard]] int TestBrules(Messages& messages, const NumberTable* table, std::string_view number);

// How many numbers the table holds (0 for nullptr).
[[nodiscard]] int numberTableSize(const NumberTable* table);

// Reads the burnt-numbers file at path (the settings value "burnfile"): every
// line that NormalizeFaxNumber accepts goes into a new table. An empty path
// gives an empty table; nullptr when the file cannot be opened (message 10 in
// status part 2) or the table cannot be created. Status part 1 shows message 9,
// part 2 message 11 after every 1024th line.
NumberTable* LoadBurntNumbers(Messages& messages, std::string_view defaultCountryCode, const std::string& path);

// The reading loop of LoadBurntNumbers over an open text stream, into table.
// Lines longer than 255 characters are cut there (the rest of the line is
// skipped). Returns the number of lines read.
long readBurntNumbers(Messages& messages, std::string_view defaultCountryCode, std::istream& in,
                      NumberTable* table);

} // namespace orvalis
