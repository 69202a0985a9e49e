// Between a transmission and its journal entry: the entry a SendJob starts,
// the result its session ends with, and the ".plr" copy of its document.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/journal/journal.h"
#include "orvalis/net/session.h"

#include <string>
#include <vector>

namespace orvalis {

// How a transmission ended for the one who watched it.
enum class TransmissionEnd {
    Finished, // the session ended by itself (accepted, failed or followed to the end)
    StoppedDuringUpload, // nothing was sent to the recipients
    StoppedDuringFollowUp, // the fax is still delivered
};

// The entry of job over document (the recipient lines read from the job's list).
JournalEntry journalEntryFor(const SendJob& job, const FaxDocument& document, std::string program,
                             std::string documentName);

// The journal result of a session's results.
JournalResult journalResultFor(const SessionResults& results, TransmissionEnd end);

// The document as a ".plr" file in memory, objects with their tools' data
// (host may be null: pages only). The document's path and modified flag stay
// as they were. Empty when it cannot be written. scratchFolder takes the
// temporary file.
std::vector<uint8_t> plrCopy(FaxDocument& document, CadreToolHost* host, void* owner, const std::string& scratchFolder);
// The same copy written to path (for Journal::beginFromFile), pages that are
// not in memory passing through one at a time; false when it cannot be written.
[[nodiscard]] bool writePlrCopy(FaxDocument& document, CadreToolHost* host, void* owner, const std::string& path);

// What a resend sends: every recipient line, or only those whose outcome
// needsResend() (failed, busy, not arrived, partial).
std::vector<std::string> resendLines(const JournalEntry& entry, bool failedOnly);

} // namespace orvalis
