// The quick sender's own texts by name, with their numbers in its string
// table (104 to 174); quickSenderText() gives the text of each.
#pragma once

namespace orvalis {

enum QuickText : int {
    kQuickStopSending = 104, // "stop sending"
    kQuickStopFollowUp = 105, // "Stop follow up"
    kQuickSendingDocument = 107, // "Sending document to fax server"
    kQuickServerTreatment = 108, // "Treatment of the document by the server"
    kQuickConnecting = 110, // "Establishing connection to server"
    kQuickCheckingUserId = 111, // "Checking user ID"
    kQuickSendingOptions = 112, // "Sending optional commands"
    kQuickTransmittingPage = 113, // "Transmitting a page from the document"
    kQuickWaitingPageReception = 114, // "waiting for page reception signal"
    kQuickClosingConnection = 115, // "closing connection to server"
    kQuickStandByTreatment = 116, // "Document on stand-by of treatment"
    kQuickStandByTreatmentAlso = 117, // "Document on stand-by of treatment"
    kQuickStandByFreeLine = 118, // "Document on stand-by of free line"
    kQuickDialing = 119, // "Dialing"
    kQuickSendingPageData = 122, // "Sending page data"
    kQuickWaitingPageAcknowledgement = 123, // "Waiting for page acknowledgement"
    kQuickArrived = 124, // "The document arrived well to the recipient"
    kQuickWrongNumber = 126, // "Wrong number"
    kQuickBusy = 128, // "The indicated number is busy"
    kQuickArrivedPartially = 129, // "The document arrived partially"
    kQuickInternalServerError = 131, // "Internal server error"
    kQuickEndOfTransmission = 132, // "End of transmission ( document )"
    kQuickTransmittingNumber = 133, // "Transmitting recipient's number"
    kQuickNumberRefused = 134, // "The recipient's number has been refused"
    kQuickOperationOver = 135, // "Operation over"
    kQuickCostReceived = 141, // "Reception of the cost of the sending"
    kQuickSpeedReceived = 142, // "Reception of the negotiated speed"
    kQuickDurationReceived = 143, // "Reception of the duration of sending"
    kQuickUnknownMessage = 144, // "Unknown message received"
    kQuickPrevious = 146, // "Previous"
    kQuickActionStopped = 147, // "Action stopped while running"
    kQuickFollowUpCanceled = 148, // "Real time follow-up canceled ( the fax will be sent though )"
    kQuickSendingCanceled = 149, // "Sending canceled ( the fax will not be sent )"
    kQuickBlacklisted = 171, // "This number is blacklisted by server."
    kQuickWaitRetry = 173, // "Wait for retry sending"
};

// The text of a QuickText; "" for a number the table does not have.
const char* quickSenderText(int id);

} // namespace orvalis
