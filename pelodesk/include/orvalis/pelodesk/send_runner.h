// How the send dialogs run one transmission. The dialogs fill a Transmission
// and hand it to a SendRunner, which shows the transmission modally and tells
// how it ended; the dialogs then decide about a busy resend and report the
// outcome. The progress window is one SendRunner; WaitingSendRunner is a plain
// modal wait that shows the session's status texts.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/net/session.h"

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace orvalis::pelodesk {

// One transmission as a send dialog hands it over. Nothing here is owned.
struct Transmission {
    SendJob job; // filled by the dialog; job.recipients points at the dialog's list
    uint16_t port = kServerPort; // the port of the "server" text "host:port"
    SessionPages* pages = nullptr; // the open document, composed for sending
    bool mailing = false; // from Crossposting (else Send to one)
    // Unattended mailing: no window and no message box; the call returns when
    // the session has ended.
    bool withoutWindow = false;
};

// How the transmission's window closed (the progress window's result).
enum TransmissionResult : int {
    kTransmissionEnded = 0, // ended normally, or closed after a finished follow-up
    kTransmissionUploadEnded = 1, // stopped or failed during the upload
    kTransmissionFollowUpStopped = 2, // the user stopped watching the follow-up
    kTransmissionResendBusy = 3, // the number was busy and is to be sent again
};

class SendRunner {
public:
    virtual ~SendRunner() = default;
    // Runs one transmission modally over parent (nullptr: no owner) on the
    // user-interface thread and returns when it has closed, with a
    // TransmissionResult. results is reset first and holds the session's
    // results afterwards (results.success is the success flag). Never throws.
    [[nodiscard]] virtual int run(QWidget* parent, const Transmission& transmission, SessionResults& results) = 0;
};

// What a runner needs from the shell besides the transmission.
struct SendServices {
    explicit SendServices(Messages& m)
        : messages(m) { }
    Messages& messages; // the transport's prompts and the status bar
    std::string loginKey = kDefaultLoginKey;
    TransportTimeouts timeouts{};
    // After a session accepted without follow-up (clears "AutoMailingFile").
    std::function<void()> accepted;
    // Prints the transmission statement after the fax was received (may be empty).
    std::function<void(const SendJob&, const SessionResults&)> printStatement;
};

// Runs the session on a TransmissionWorker under a small modal window
// ("SEND_WAIT") that shows the phase and step texts and a "Stop" button
// (1044); without window it waits for the worker while the event loop runs.
// The callbacks of services are called on the worker thread.
class WaitingSendRunner final : public SendRunner {
public:
    explicit WaitingSendRunner(SendServices services)
        : m_services(std::move(services)) { }
    [[nodiscard]] int run(QWidget* parent, const Transmission& transmission, SessionResults& results) override;

private:
    SendServices m_services;
};

} // namespace orvalis::pelodesk
