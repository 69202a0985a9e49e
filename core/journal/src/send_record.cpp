/*
 * Turns the job, document and results of a transmission into what the journal stores. One function
 * fills the entry before anything is known of the outcome, another maps the way the session ended
 * to a state and an outcome list. A document's pages become bytes by way of a scratch file, and a
 * stored entry gives back the recipient lines to send again.
 */
#include "orvalis/journal/send_record.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace orvalis {

JournalEntry journalEntryFor(const SendJob& job, const FaxDocument& document, std::string program,
                             std::string documentName)
{
    JournalEntry e;
    e.program = std::move(program);
    e.document = std::move(documentName);
    e.pages = document.pageCount();
    const FaxPage* first = document.pageAt(0);
    e.fine = first && first->header.resolution == kFine;
    e.normalForced = job.normalForced;
    e.priority = job.priority;
    e.followUp = job.followUp;
    e.server = job.server;
    // The list is read through its own cursor: the first rewind makes the loop start at the first
    // line, the second leaves it there for the next reader. Outcome -1 means not known yet.
    if (job.recipients) {
        job.recipients->rewind();
        while (const char* line = job.recipients->nextLine())
            e.recipients.push_back({line, -1});
        job.recipients->rewind();
    }
    return e;
}

JournalResult journalResultFor(const SessionResults& results, TransmissionEnd end)
{
    JournalResult r;
    r.uniqueId = results.uniqueId;
    r.duration = results.duration;
    r.speed = results.speed;
    r.price = results.price;
    r.errorText = results.lastErrorText;
    // The end is tested before the results, so a stopped upload is Stopped even when
    // results.success is 1.
    if (end == TransmissionEnd::StoppedDuringUpload) {
        r.state = JournalState::Stopped;
        r.outcomes = {4};
    } else if (end == TransmissionEnd::StoppedDuringFollowUp) {
        r.state = JournalState::FollowUpStopped;
        r.outcomes = {-1};
    } else if (results.success == 1) {
        r.state = JournalState::Accepted;
        r.outcomes = {-1};
    } else if (results.followUpActive) {
        // An unknown outcome counts as failed: -1 becomes 4 and NotDelivered, 2 stays 2 and is
        // NotDelivered too, 0 is Received.
        const int outcome = results.faxOutcome < 0 ? 4 : results.faxOutcome;
        r.state = outcome == 0 ? JournalState::Received : JournalState::NotDelivered;
        r.outcomes = {outcome};
    } else {
        r.state = JournalState::Failed;
        r.outcomes = {4};
    }
    return r;
}

bool writePlrCopy(FaxDocument& document, CadreToolHost* host, void* owner, const std::string& path)
{
    // Path and modified flag are put back even after a failed write, so the open document keeps
    // its own file name and unsaved state.
    const std::string oldPath = document.path();
    const bool oldModified = document.modified();
    const int written = writeDocument(path, document, host, owner);
    document.setPath(oldPath);
    document.setModified(oldModified);
    return written == 1;
}

std::vector<uint8_t> plrCopy(FaxDocument& document, CadreToolHost* host, void* owner, const std::string& scratchFolder)
{
    const std::string path = scratchFolder + "/orvalis-journal-" + std::to_string(::getpid()) + ".plr";
    std::vector<uint8_t> bytes;
    if (writePlrCopy(document, host, owner, path)) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs after a failed write too, to clear a partial file; with the error code, a failed
    // removal does not throw.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return bytes;
}

std::vector<std::string> resendLines(const JournalEntry& entry, bool failedOnly)
{
    std::vector<std::string> lines;
    for (const JournalRecipient& r : entry.recipients)
        if (!failedOnly || r.needsResend())
            lines.push_back(r.line);
    return lines;
}

} // namespace orvalis
