/*
 * Turns the end of a transmission into the summary and body of a desktop notification. A send the
 * user stopped gives none; otherwise the fax outcome decides, and without a known outcome the
 * session's own result does. notifySendEnd() hands the text on, and does nothing without a
 * notifier.
 */
#include "orvalis/pelodesk/send_notice.h"

#include "orvalis/platform/desktop_notifier.h"

namespace orvalis::pelodesk {

std::optional<SendNotice> sendEndNotice(const SessionResults& results, const std::string& faxNumber, bool stopped)
{
    if (stopped)
        return std::nullopt;
    const QString fax = faxNumber.empty() ? QStringLiteral("The fax")
                                          : QStringLiteral("The fax to %1").arg(QString::fromStdString(faxNumber));
    const QString failed = QStringLiteral("Fax failed");
    switch (results.faxOutcome) {
    case 0:
        return SendNotice{QStringLiteral("Fax received"), fax + QStringLiteral(" was received.")};
    case 1:
        return SendNotice{failed, fax + QStringLiteral(" did not arrive.")};
    case 2:
        return SendNotice{failed, fax + QStringLiteral(" did not arrive: the number was busy.")};
    case 3:
        return SendNotice{failed, fax + QStringLiteral(" arrived only in part.")};
    case 4:
        return SendNotice{failed, fax + QStringLiteral(" failed.")};
    // Any other value means no outcome is known, and the check after the switch decides.
    default:
        break;
    }
    // No outcome from the follow-up: the session itself says how it went. A
    // job the service took (it has its id, or its follow-up began) was sent,
    // whatever came after.
    if (results.success == 0 && results.uniqueId.empty() && !results.followUpActive) {
        const QString why = QString::fromStdString(results.lastErrorText);
        // With the error text "X" and the number 123 the body reads "The fax to 123 could not be
        // sent: X".
        return SendNotice{failed, why.isEmpty() ? fax + QStringLiteral(" could not be sent.") : fax + QStringLiteral(" could not be sent: ") + why};
    }
    // Taken by the service but with no outcome known: neither success nor failure is claimed.
    return std::nullopt;
}

void notifySendEnd(Notifier* notifier, const SessionResults& results, const std::string& faxNumber, bool stopped)
{
    if (!notifier)
        return;
    if (std::optional<SendNotice> notice = sendEndNotice(results, faxNumber, stopped))
        notifier->notify(notice->summary, notice->body);
}

} // namespace orvalis::pelodesk
