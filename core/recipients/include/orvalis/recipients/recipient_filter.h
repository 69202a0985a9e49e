// The filtering pass of a mailing: records (a number in universal form and its
// personalization text) go through the duplicates and burnt-numbers tests and
// the optional block of lines into the RecipientList. One pass serves every
// reader of recipient texts (the recipients file, the text import).
// Runs on the caller's thread; nothing here is locked.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/net/recipient_list.h"
#include "orvalis/numbers/fax_numbers.h"

#include <functional>

namespace orvalis {

// What one read of a record source gave.
enum class RecordStatus {
    Recipient, // the record holds a recipient
    Empty, // an empty line: no recipient, not counted as invalid
    Invalid, // a line whose number is invalid: no recipient
    End, // nothing more to read
};

// Gives the next record into recipient (number in universal form, at most
// kRecipientNumberMax characters; personalization at most kPersonalizationMax).
using RecordSource = std::function<RecordStatus(Recipient& recipient)>;

// What the pass found. lines counts every read that was not End.
struct RecipientCounts {
    int lines = 0;
    int kept = 0; // lines appended to the list
    int invalid = 0;
    int duplicates = 0; // numbers met before in the text (inside or outside the block)
    int burnt = 0; // burnt numbers that are not duplicates
    int burntDuplicates = 0; // burnt numbers that are also duplicates
};

struct RecipientFilter {
    bool allowDuplicates = false; // keep a number already in the list
    bool excludeBurnt = true; // leave out the numbers of the burnt table
    // Only lines counted from..to (1-based, both included) go into the list
    // when useBlock is set and both are non-zero; the others are still counted.
    bool useBlock = false;
    int blockFrom = 0;
    int blockTo = 0;
    // Called before each read with the count of lines so far (may be empty).
    std::function<void(int line)> onLine;
};

// Resets list and counts, then reads source to its end. A number counts as a
// duplicate when it was met before anywhere in the text, but a line is left
// out as a duplicate only when its number is already in the list, so a number
// first met outside the block still reaches the list from inside it.
// burnt may be nullptr (no burnt numbers). Returns 1 when the whole source was
// read, 0 when a number table or the list ran out of memory (message 165 or
// 119; list and counts hold what was found until then).
[[nodiscard]] int buildRecipientList(Messages& messages, const RecordSource& source, const NumberTable* burnt,
                                     const RecipientFilter& filter, RecipientList& list, RecipientCounts& counts);

} // namespace orvalis
