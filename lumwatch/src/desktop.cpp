/*
 * Lets a second start of the program reach the running one over a local socket, and posts desktop
 * notifications over D-Bus. The asking side sends one request line and waits for one answer line;
 * the server turns the request into a signal, answers and disconnects. The socket's name is
 * derived from the instance lock's path, so both sides arrive at the same name without exchanging
 * it.
 */
#include "orvalis/lumwatch/desktop.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QVariantMap>

namespace orvalis::lumwatch {

namespace {

constexpr const char* kShowLogRequest = "show-log\n";
constexpr const char* kShownAnswer = "shown\n";
// A request is one short line: anything longer is not one of ours.
constexpr qint64 kMaxRequestSize = 64;

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

QString instanceSocketName(const std::string& lockPath)
{
    // "/tmp/orvalis-lumwatch-1000.lock" gives "/tmp/orvalis-lumwatch-1000.socket"; a path without
    // that ending just gets ".socket" appended.
    QString name = QString::fromStdString(lockPath);
    if (name.endsWith(QStringLiteral(".lock")))
        name.chop(5);
    return name + QStringLiteral(".socket");
}

InstanceServer::InstanceServer(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A request can arrive in pieces: without a line end yet, wait for the next
                // readyRead, but drop a peer that has sent more than 64 bytes.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequestSize)
                        socket->abort();
                    return;
                }
                QByteArray line = socket->readLine(kMaxRequestSize);
                if (line == kShowLogRequest) {
                    // Emitted before the answer is written, so directly connected slots have run
                    // before the asking side reads it.
                    emit showRequested();
                    socket->write(kShownAnswer);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

bool InstanceServer::listen(const QString& name)
{
    // A socket file left by a crashed process would make listen() fail. This also takes the name
    // from a live server, so the caller must already hold the instance lock.
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

bool askRunningWatcherToShowLog(const QString& name, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowLogRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The timeout applies to each wait separately, so the whole exchange can last longer than
    // timeoutMs.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    return socket.readLine(kMaxRequestSize) == kShownAnswer;
}

DBusNotifier::DBusNotifier(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

bool DBusNotifier::available() const
{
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
    call << QStringLiteral("Lumwatch") << 0u << QStringLiteral("printer") << summary << body << QStringList()
         << QVariantMap() << -1;
    // Sent without waiting for the reply, so a slow notification service cannot hold up the
    // caller; a failed call goes unreported.
    m_bus.asyncCall(call);
}

} // namespace orvalis::lumwatch
