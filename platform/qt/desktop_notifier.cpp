/*
 * Sends desktop notifications over D-Bus to the freedesktop notification service; the availability
 * query and the sending share one bus connection, but sending does not run the query first.
 */
#include "orvalis/platform/desktop_notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace orvalis {

namespace {

// Serves as both the service name and the interface name of the Notify call.
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

DBusNotifier::DBusNotifier(QString appName, QString icon, QDBusConnection bus)
    : m_appName(std::move(appName)), m_icon(std::move(icon)), m_bus(std::move(bus))
{
}

bool DBusNotifier::available() const
{
    // A failed query leaves value() at its default, false, so it reads as unavailable.
    return m_bus.isConnected() && m_bus.interface() &&
        m_bus.interface()->isServiceRegistered(kNotificationsService).value();
}

void DBusNotifier::notify(const QString& summary, const QString& body)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                       kNotificationsService, QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's).
    call << m_appName << 0u << m_icon << summary << body << QStringList() << QVariantMap() << -1;
    // Does not wait: the reply is dropped, so neither the notification's id nor an error reaches
    // the caller.
    m_bus.asyncCall(call);
}

} // namespace orvalis
