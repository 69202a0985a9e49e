// What a sending program tells the desktop when a transmission has ended
// and there is no system tray to show it in: a fax received, or one that did
// not get through. Shared by Pelodesk's progress runner and Dovsend.
#pragma once

#include "orvalis/net/session.h"

#include <QString>

#include <optional>
#include <string>

namespace orvalis {
class Notifier;
}

namespace orvalis::pelodesk {

struct SendNotice {
    QString summary;
    QString body;
};

// The notice for the final results of a transmission to faxNumber (empty:
// "the fax" without a number): a follow-up that ended received is "Fax
// received", one that ended not arrived, busy, partial or failed is "Fax
// failed"; without an outcome, a session that failed before the service
// took the job is "Fax failed", and a job taken (no real-time follow-up, or
// one cut short: the service has it, no more is known) is told nothing; nor
// is a transmission the user stopped.
std::optional<SendNotice> sendEndNotice(const SessionResults& results, const std::string& faxNumber, bool stopped);

// Sends the notice of those results through notifier (none: nothing).
void notifySendEnd(Notifier* notifier, const SessionResults& results, const std::string& faxNumber, bool stopped);

} // namespace orvalis::pelodesk
