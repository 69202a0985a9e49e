/*
 * Looks the printer up through the spooler, and installs it by running the install chain with a
 * window that drops whatever it is told. Both functions tell their failures apart by the spooler's
 * last error. They therefore read it before calling the spooler again.
 */
#include "orvalis/install/printer_check.h"

#include <cups/ipp.h>

namespace orvalis::install {

namespace {

class SilentWindow final : public ProgressWindow {
public:
    void setCaption(std::string_view) override { }
    void setText(std::string_view) override { }
    void setPosition(int) override { }
};

// The answers of a server that will not let this user administer it; the
// last is libcups's own when no password can be given.
bool isRefusal(int error)
{
    return error == IPP_STATUS_ERROR_FORBIDDEN || error == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
        error == IPP_STATUS_ERROR_NOT_AUTHORIZED || error == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

} // namespace

PrinterPresence printerPresence(Spooler& spooler)
{
    if (spooler.openPrinter(kPrinterName)) {
        static_cast<void>(spooler.closePrinter());
        return PrinterPresence::Present;
    }
    // Only the unknown-printer code proves the printer missing; a query that failed for another
    // reason counts as NoServer.
    return spooler.lastError() == kErrorInvalidPrinterName ? PrinterPresence::Missing : PrinterPresence::NoServer;
}

AddOutcome addPrinterQuietly(Spooler& spooler, std::optional<std::string> source)
{
    SilentMessageSink messages;
    SilentWindow window;
    InstallChain chain(Family::Win2000, spooler, messages, std::move(source));
    // step() returns the number of the step to run next, until kChainEnd.
    for (int next = 0; next != InstallChain::kChainEnd;)
        next = chain.step(next, window);
    if (chain.result() == 1)
        return {AddResult::Added, {}};
    const int error = spooler.lastError();
    return {isRefusal(error) ? AddResult::Forbidden : AddResult::Failed, spooler.lastErrorText()};
}

} // namespace orvalis::install
