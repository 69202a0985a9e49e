// Desktop notifications: the real call on a private session bus (a
// dbus-daemon started and stopped by the test), answered by a stand-in
// notification service in this process.
#include "orvalis/platform/desktop_notifier.h"
#include "qt_application.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace orvalis {
namespace {

template <typename Done>
bool waitUntil(Done done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A D-Bus call is matched by interface, name and argument types: the class info gives the
// interface, the slot's parameters the signature susssasa{sv}i. Changing either would keep the
// notifier's call from arriving.
class NotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // All four are strings, so a changed order here would mix them up in Notify's braces without a
    // compile error.
    struct Seen {
        QString app, icon, summary, body;
    };
    QList<Seen> seen;
public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        seen.push_back({app, icon, summary, body});
        return 1;
    }
};

TEST(DesktopNotifier, reaches_the_desktop_service_over_dbus_under_the_programs_name)
{
    test::application();
    QProcess daemon;
    // With --nofork the bus stays the process that QProcess holds, so terminate() below ends it;
    // --print-address sends its address to stdout.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!daemon.waitForStarted(5000))
        GTEST_SKIP() << "dbus-daemon is not installed";
    // Waits for a whole line, so readLine() cannot return half an address.
    ASSERT_TRUE(waitUntil([&] { return daemon.canReadLine(); }));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        // Two named connections to one bus make service and client separate peers, so the call
        // passes through the daemon.
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("notifier-test-service"));
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("notifier-test-client"));
        ASSERT_TRUE(service.isConnected());
        DBusNotifier notifier(QStringLiteral("Pelodesk"), QStringLiteral("orvalis-pelodesk"), client);
        EXPECT_FALSE(notifier.available()) << "no notification service yet";
        NotificationService fake;
        // The object is exported before the name is claimed: whoever sees the name can then
        // already call it.
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        EXPECT_TRUE(waitUntil([&] { return notifier.available(); }));
        notifier.notify(QStringLiteral("Fax received"), QStringLiteral("The fax to 0102030405 was received."));
        // Stops the test when nothing arrived, since seen[0] below needs an entry.
        ASSERT_TRUE(waitUntil([&] { return !fake.seen.isEmpty(); }));
        EXPECT_EQ(fake.seen[0].app, QStringLiteral("Pelodesk"));
        EXPECT_EQ(fake.seen[0].icon, QStringLiteral("orvalis-pelodesk"));
        EXPECT_EQ(fake.seen[0].summary, QStringLiteral("Fax received"));
        EXPECT_EQ(fake.seen[0].body, QStringLiteral("The fax to 0102030405 was received."));
    }
    // Comes after the block, because a connection stays open as long as a QDBusConnection handle
    // to it exists.
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier-test-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier-test-client"));
    daemon.terminate();
    ASSERT_TRUE(daemon.waitForFinished(5000));
}

// Without a bus the call is dropped, never an error.
TEST(DesktopNotifier, without_a_bus_says_unavailable_and_drops_the_call)
{
    test::application();
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                         QStringLiteral("notifier-test-none"));
    DBusNotifier notifier(QStringLiteral("Dovsend"), QStringLiteral("orvalis-dovsend"), none);
    EXPECT_FALSE(notifier.available());
    notifier.notify(QStringLiteral("Fax failed"), QStringLiteral("nobody hears this"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier-test-none"));
}

} // namespace
} // namespace orvalis

#include "desktop_notifier_test.moc"
