// The one filtering pass from records to the recipient list.
#include "orvalis/recipients/recipient_filter.h"

namespace orvalis {

int buildRecipientList(Messages& messages, const RecordSource& source, const NumberTable* burnt,
                       const RecipientFilter& filter, RecipientList& list, RecipientCounts& counts)
{
    list.reset();
    counts = RecipientCounts{};
    // seen: every number of the text, for the counts; listed: the numbers in
    // the list, for leaving out a line as a duplicate.
    NumberTablePtr seen(CreateNumberTable(messages, kNumberTableBuckets, kNumberTableInitialCapacity));
    NumberTablePtr listed(CreateNumberTable(messages, kNumberTableBuckets, kNumberTableInitialCapacity));
    if (!seen || !listed)
        return 0;
    const bool block = filter.useBlock && filter.blockFrom != 0 && filter.blockTo != 0;
    Recipient recipient;
    std::string line;
    for (;;) {
        if (filter.onLine)
            filter.onLine(counts.lines);
        recipient.number.clear();
        recipient.personalization.clear();
        const RecordStatus status = source(recipient);
        if (status == RecordStatus::End)
            break;
        ++counts.lines;
        if (status == RecordStatus::Invalid)
            ++counts.invalid;
        if (status != RecordStatus::Recipient)
            continue;

        // Counting: duplicates over the whole text, burnt numbers once each.
        const int duplicate = AddTelDoublons(messages, seen.get(), recipient.number);
        if (duplicate < 0)
            return 0;
        const bool isBurnt = TestBrules(messages, burnt, recipient.number) == 1;
        if (isBurnt)
            ++(duplicate == 1 ? counts.burntDuplicates : counts.burnt);
        if (duplicate == 1)
            ++counts.duplicates;

        // Choosing: burnt, outside the block, or already listed.
        if (isBurnt && filter.excludeBurnt)
            continue;
        if (block && (counts.lines < filter.blockFrom || counts.lines > filter.blockTo))
            continue;
        const int listedBefore = AddTelDoublons(messages, listed.get(), recipient.number);
        if (listedBefore < 0)
            return 0;
        if (listedBefore == 1 && !filter.allowDuplicates)
            continue;
        line = recipient.number;
        line += recipient.personalization;
        if (list.append(line) != 1)
            return 0;
        ++counts.kept;
    }
    return 1;
}

} // namespace orvalis
