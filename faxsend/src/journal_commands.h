// faxsend and the journal of sent faxes: each send recorded, the list, and
// a send again of an entry's copy.
#pragma once

#include "orvalis/faxsend/faxsend.h"
#include "orvalis/faxsend/object_tools.h"
#include "orvalis/journal/journal.h"

#include <iosfwd>
#include <memory>

namespace faxsend {

// The journal faxsend writes to: --journal-file, else the user's.
std::string journalPath(const Options& options);

// Records one send: begun at construction (the document's copy kept),
// finished with the session's results. Records nothing with --no-journal;
// a journal that cannot be opened is said once on err and the send goes on.
class JournalRecord {
public:
    JournalRecord(const Options& options, const orvalis::SendJob& job, orvalis::FaxDocument& document,
                  DocumentTools& tools, uint16_t port, uint32_t journalMaxMB, std::ostream& err);
    void finish(const orvalis::SessionResults& results, bool stopped, std::ostream& out);

private:
    std::unique_ptr<orvalis::Journal> m_journal;
    int64_t m_id = 0;
};

// --journal [SEARCH]: one line per entry, newest first, then its recipients.
int listJournal(const Options& options, std::ostream& out, std::ostream& err);

// --resend ID [--failed-only]: the entry's copy sent again.
int resendFromJournal(const Options& options, const Account& account, orvalis::Messages& messages,
                      std::ostream& out, std::ostream& err, orvalis::ConnectionSlot& slot);

} // namespace faxsend
