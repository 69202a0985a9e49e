// Desktop notifications (library orvalis_qtnotify): telling the user that
// something happened outside the program's windows, through the desktop's
// notification service (org.freedesktop.Notifications on the session bus).
// The programs use it where the desktop has no system tray to show a
// balloon in.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace orvalis {

// Tells the user something happened, outside the program's windows.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const QString& summary, const QString& body) = 0;
};

// Notifications through org.freedesktop.Notifications on the given bus,
// under the program's name and icon (a name of the icon theme); sent without
// waiting for the answer, dropped when no service is there.
class DBusNotifier final : public Notifier {
public:
    DBusNotifier(QString appName, QString icon, QDBusConnection bus = QDBusConnection::sessionBus());
    // Whether the bus has a notification service now.
    bool available() const;
    void notify(const QString& summary, const QString& body) override;

private:
    QString m_appName;
    QString m_icon;
    QDBusConnection m_bus;
};

} // namespace orvalis
