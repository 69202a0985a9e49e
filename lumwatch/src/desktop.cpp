/*
 * A second start uses this code to have the watcher already running show its log, over a local
 * socket. The client connects, sends one line and blocks for the answer; the server handles that
 * line from its event loop, emits showRequested, answers and disconnects. Both sides derive the
 * socket name from the same lock path.
 */
#include "orvalis/lumwatch/desktop.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace orvalis::lumwatch {

namespace {

constexpr const char* kShowLogRequest = "show-log\n";
constexpr const char* kShownAnswer = "shown\n";
// A request is one short line: anything longer is not one of ours.
constexpr qint64 kMaxRequestSize = 64;

} // namespace

QString instanceSocketName(const std::string& lockPath)
{
    QString name = QString::fromStdString(lockPath);
    // "/tmp/orvalis-lumwatch-1000.lock" becomes "/tmp/orvalis-lumwatch-1000.socket".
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
                // A partial line stays buffered until the next readyRead; over 64 bytes without a
                // line break end the connection.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequestSize)
                        socket->abort();
                    return;
                }
                QByteArray line = socket->readLine(kMaxRequestSize);
                if (line == kShowLogRequest) {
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
    // A socket file left by a crash would make listen fail. Call this only while holding the
    // instance lock, or a running watcher loses its socket.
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
    // The timeout bounds each wait separately, not the whole exchange.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    return socket.readLine(kMaxRequestSize) == kShownAnswer;
}

} // namespace orvalis::lumwatch
