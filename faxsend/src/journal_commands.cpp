#include "journal_commands.h"

#include "orvalis/journal/send_record.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <unistd.h>

namespace faxsend {

using namespace orvalis;

namespace {

std::string timeText(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

const char* outcomeText(int outcome)
{
    switch (outcome) {
    case 0: return "received";
    case 1: return "did not arrive";
    case 2: return "busy";
    case 3: return "arrived partially";
    case 4: return "failed";
    default: return "not known";
    }
}

std::unique_ptr<Journal> openJournal(const Options& options, std::ostream& err)
{
    std::string error;
    auto journal = Journal::open(journalPath(options), &error);
    if (!journal)
        err << "faxsend: the journal of sent faxes cannot be opened: " << error << '\n';
    return journal;
}

} // namespace

std::string journalPath(const Options& options)
{
    return options.journalFile.value_or(Journal::defaultPath());
}

JournalRecord::JournalRecord(const Options& options, const SendJob& job, FaxDocument& document,
                             DocumentTools& tools, uint16_t port, uint32_t journalMaxMB, std::ostream& err)
{
    if (options.noJournal)
        return;
    m_journal = openJournal(options, err);
    if (!m_journal)
        return;
    JournalEntry entry = journalEntryFor(job, document, "faxsend", options.document);
    if (port != kServerPort)
        entry.server += ":" + std::to_string(port);
    entry.resentFrom = options.resentFrom;
    if (options.resentFrom)
        entry.document = m_journal->entry(options.resentFrom) ? m_journal->entry(options.resentFrom)->document : entry.document;
    m_journal->setMaxPageBytes(static_cast<int64_t>(journalMaxMB) * 1024 * 1024);
    const char* tmp = std::getenv("TMPDIR");
    const std::string copy =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/orvalis-journal-" + std::to_string(::getpid()) + ".plr";
    m_id = m_journal->beginFromFile(entry, writePlrCopy(document, &tools, nullptr, copy) ? copy : std::string());
    std::error_code ec;
    std::filesystem::remove(copy, ec);
}

void JournalRecord::finish(const SessionResults& results, bool stopped, std::ostream& out)
{
    if (!m_journal || !m_id)
        return;
    // A stop after follow-up began is kept apart from one during the upload, because by then the
    // server already had the document.
    const TransmissionEnd end = !stopped ? TransmissionEnd::Finished
        : results.followUpActive         ? TransmissionEnd::StoppedDuringFollowUp
                                         : TransmissionEnd::StoppedDuringUpload;
    if (m_journal->finish(m_id, journalResultFor(results, end)))
        out << "journal: entry " << m_id << '\n';
}

int listJournal(const Options& options, std::ostream& out, std::ostream& err)
{
    auto journal = openJournal(options, err);
    if (!journal)
        return kExitFailed;
    const auto entries = journal->list(options.journalSearch.value_or(std::string()));
    // Finding nothing is an answer and not a failure: the exit status is the same as for a filled
    // list.
    if (entries.empty())
        out << (options.journalSearch ? "no sent fax matches \"" + *options.journalSearch + "\"\n" : std::string("no fax sent yet\n"));
    for (const JournalEntry& e : entries) {
        out << e.id << "  " << timeText(e.started) << "  " << journalStateName(e.state) << "  " << e.pages << " page(s)  "
            << e.document;
        if (!e.uniqueId.empty())
            out << "  id " << e.uniqueId;
        if (!e.price.empty())
            out << "  " << e.price;
        if (e.resentFrom)
            out << "  (again of " << e.resentFrom << ")";
        if (!e.hasPages)
            out << "  (page copy dropped)";
        out << '\n';
        for (const JournalRecipient& r : e.recipients)
            out << "    " << r.line << ": " << outcomeText(r.outcome) << '\n';
    }
    return kExitAccepted;
}

int resendFromJournal(const Options& options, const Account& account, Messages& messages, std::ostream& out,
                      std::ostream& err, ConnectionSlot& slot)
{
    auto journal = openJournal(options, err);
    if (!journal)
        return kExitFailed;
    const auto entry = journal->entry(*options.resendId);
    if (!entry) {
        err << "faxsend: the journal has no entry " << *options.resendId << " (faxsend --journal lists them)\n";
        return kExitUsage;
    }
    const auto plr = journal->pages(entry->id);
    if (!plr) {
        err << "faxsend: the page copy of entry " << entry->id << " is no longer kept: it cannot be sent again\n";
        return kExitUsage;
    }
    const std::vector<std::string> lines = resendLines(*entry, options.failedOnly);
    if (lines.empty()) {
        err << "faxsend: every recipient of entry " << entry->id << " received it: nobody to send it to again\n";
        return kExitUsage;
    }
    // Closed here because runFaxSend opens the journal again to record the new send; entry, plr
    // and lines were read out before and stay in use below.
    journal.reset();

    // The copy as a document file of its own, for the time of the send.
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps two resends running at once from sharing a file. The ".plr" ending
    // makes convertDocument return 0, so the copy is loaded as a fax document.
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/faxsend-resend-" + std::to_string(::getpid()) + ".plr";
    {
        // The inner block closes the file, which writes out its last buffered bytes before
        // runFaxSend reads it.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(plr->data()), static_cast<std::streamsize>(plr->size()));
        if (!file) {
            err << "faxsend: cannot write " << path << '\n';
            return kExitFailed;
        }
    }
    Options again = options;
    // Left set, it would lead runFaxSend straight back into this function, without end.
    again.resendId.reset();
    again.document = path;
    again.resentFrom = entry->id;
    again.presetRecipients = lines;
    again.normalForced = entry->normalForced;
    // A server given on the command line wins over the one stored in the entry.
    if (!options.server)
        again.server = entry->server;
    if (entry->priority == 2) {
        // Priority 2 stands for a send to one, so the first stored line is the only recipient; the
        // temporary JournalRecipient serves just to take the number out of it.
        again.to = JournalRecipient{lines.front(), -1}.number();
        again.followUp = entry->followUp;
    } else {
        again.economic = entry->priority == 0;
    }
    out << "again: entry " << entry->id << " (" << entry->document << ") to " << lines.size() << " recipient(s)\n";
    const int code = runFaxSend(again, account, messages, out, err, slot);
    std::error_code ignored;
    // The copy goes after success and failure alike, and trouble removing it does not change the
    // exit status of the send.
    std::filesystem::remove(path, ignored);
    return code;
}

} // namespace faxsend
