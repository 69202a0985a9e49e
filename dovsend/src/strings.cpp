// Dovsend's string table (its own entries; the session's texts are the
// quick sender's texts of the core, the page geometry the suite's own).
#include "orvalis/dovsend/dovsend.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/string_ids.h"
#include "orvalis/net/quick_sender_texts.h"

namespace orvalis::dovsend {

const char* dovsendText(int id)
{
    switch (id) {
    case 103:
        return "The system failed to initialize sockets.";
    case 106:
        return "invalid format";
    case 136:
        return kNoPrintedAcknowledgement;
    case 141:
        return "Configuration";
    case 142:
        return "Sending to the fax server";
    case 145:
        return "The application \"mailing\" could not be launched";
    case 150:
        return "Your account must be configured before sending any document";
    case 168:
        return "  Orvalis";
    case 169:
        return stringTableText(kStrResolutionNormal);
    case 170:
        return stringTableText(kStrResolutionFine);
    case 174:
        return "Warning !\n\nPlease configure your account.";
    case 175:
        return "This document has personalization fields, which need a list of recipients: send it with the "
               "mailing program.";
    default:
        return quickSenderText(id);
    }
}

} // namespace orvalis::dovsend
