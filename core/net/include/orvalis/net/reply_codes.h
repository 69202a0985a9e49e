// The reply codes of the fax server's protocol, as the session reads them.
// The numbers are the server's and never change.
#pragma once

namespace orvalis {

enum ReplyCode : int {
    // Answers to a command (CheckReply's table).
    kReplyAccepted = 200,
    kReplyAcceptedThresholdReached = 201, // accepted, the prepayment threshold is reached
    kReplyBadSetup = 430,
    kReplyAccountUnavailable = 451,
    kReplyNoPageToTransmit = 455,
    kReplyCommandError = 500, // also ends the follow-up: a network error
    kReplyBadArgument = 501,
    kReplyWrongParameterCount = 504,
    kReplyServerTimeOut = 505,
    kReplyPrepaymentExceeded = 506,
    kReplyGroupThresholdExceeded = 507,
    // What the transport gives instead of a code.
    kReplyNotSent = -1, // the command could not be sent
    kReplyNotRead = -2, // no reply line could be read

    // Codes with a meaning at one point of the session.
    kReplyStatusLine = 202, // a status line of the follow-up
    kReplyStatusLineOther = 203, // a status line of the follow-up too
    kReplyChallenge = 204, // answers CONNECT and carries the login challenge

    // Final codes of the follow-up.
    kReplyReceived = 210,
    kReplyReceivedAlso = 211,
    kReplyWrongNumber = 212,
    kReplyBusy = 213,
    kReplyPartial = 214,
    kReplyServerError = 215,
    kReplyNumberRefused = 216, // also the refusal of a recipient ("LOG", "SENDTO")
};

} // namespace orvalis
