// Lumwatch and the desktop beyond its tray: the local socket through which a
// second start asks the running watcher to show its log. Notifications are
// the platform's (orvalis/platform/desktop_notifier.h).
#pragma once

#include <QObject>
#include <QString>

#include <string>

class QLocalServer;

namespace orvalis::lumwatch {

// The socket of the watcher holding the instance lock at lockPath: the same
// path with ".socket" in place of ".lock" (or appended).
QString instanceSocketName(const std::string& lockPath);

// The running watcher's end: each connection that sends "show-log\n" gets
// "shown\n" back and showRequested() is emitted.
class InstanceServer final : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);
    // Listens on name, removing a socket left by a watcher that ended without
    // closing it (the caller holds the instance lock). False when it cannot listen.
    [[nodiscard]] bool listen(const QString& name);

signals:
    void showRequested();

private:
    QLocalServer* m_server = nullptr;
};

// A second start's end: asks the watcher listening on name to show its log;
// true when it answered within timeoutMs.
[[nodiscard]] bool askRunningWatcherToShowLog(const QString& name, int timeoutMs);

} // namespace orvalis::lumwatch
