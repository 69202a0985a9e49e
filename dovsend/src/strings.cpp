// Dovsend's string table (its own entries; the session's texts are the
// quick sender's texts of the core, the page geometry the suite's own).
#include "orvalis/dovsend/dovsend.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/string_ids.h"
#include "orvalis/net/quick_sender_texts.h"

namespace orvalis::dovsend {

// Looks a text up by its numeric id. Ids listed here win; every other id goes on to
// quickSenderText, so a new case here hides the quick sender's text of the same number.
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
    // The resolution names come from the suite's table, so they read the same here as in its other
    // programs that use that table.
    case 169:
        return stringTableText(kStrResolutionNormal);
    case 170:
        return stringTableText(kStrResolutionFine);
    case 174:
        return "Warning !\n\nPlease configure your account.";
    case 175:
        return "This document has personalization fields, but the personalization tool (Tools/perso.so) is not "
               "installed, so their values cannot be filled in. Install the program again to send it.";
    case 180:
        return "Personalization";
    case 181:
        return "This document has personalization fields. Type their values for this recipient:";
    // The text is returned with %1 still in it; the caller has to put the field's name there
    // before showing it.
    case 182:
        return "The value of %1 holds a character the fax font cannot show. Use the characters of Western "
               "European languages only.";
    case 183:
        return "The values are too long: together they must fit in %1 characters.";
    case 184:
        // In button texts, "&" marks the next letter as the keyboard shortcut and is not shown.
        return "&Send";
    case 185:
        return "&Cancel";
    default:
        return quickSenderText(id);
    }
}

} // namespace orvalis::dovsend
