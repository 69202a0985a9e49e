// lumwatch: the tray watcher.
//   lumwatch             watch in the tray (the log window hidden)
//   lumwatch --show-log  the same with the log window open
//   lumwatch --once      one scan without windows, the log on standard output;
//                        exit 0 when every file found was moved and its program
//                        ran with status 0, else 1
// A second watching lumwatch of the same user ends at once (exit 0); --once
// runs beside a watching one.
#include "orvalis/lumwatch/system.h"
#include "orvalis/lumwatch/windows.h"
#include "orvalis/platform/qt_messages.h"
#include "orvalis/platform/setup_commands.h"
#include "orvalis/platform/toml_registry.h"

#include <QApplication>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    try {
        bool showLog = false;
        bool once = false;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--show-log") == 0) {
                showLog = true;
            } else if (std::strcmp(argv[i], "--once") == 0) {
                once = true;
            } else {
                std::fprintf(stderr, "usage: lumwatch [--show-log | --once]\n");
                return 2;
            }
        }

        if (once) {
            orvalis::TomlRegistry registry(orvalis::HivePaths::fromEnvironment());
            orvalis::lumwatch::SystemClock clock;
            orvalis::lumwatch::PosixLauncher launcher;
            return orvalis::lumwatch::runOnce(registry, clock, launcher, [](const std::string& text) {
                std::string line = text;
                line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
                std::fputs(line.c_str(), stdout);
                std::fflush(stdout);
            });
        }

        // One watcher per user; a second start says so and ends.
        std::string lockPath = orvalis::lumwatch::instanceLockPath();
        if (orvalis::lumwatch::takeInstanceLock(lockPath) < 0) {
            std::fprintf(stderr, "lumwatch: already running (%s is locked)\n", lockPath.c_str());
            return errno == EWOULDBLOCK ? 0 : 1;
        }

        QApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Lumwatch"));
        app.setQuitOnLastWindowClosed(false);

        orvalis::TomlRegistry registry(orvalis::HivePaths::fromEnvironment());
        orvalis::QtMessageSink sink;
        orvalis::lumwatch::SystemClock clock;
        orvalis::lumwatch::PosixLauncher launcher;
        orvalis::lumwatch::Services services{registry, sink, clock, launcher,
                                             orvalis::lumwatch::environmentOfUser(orvalis::runningProgramFolder())};

        orvalis::lumwatch::MainWindow window(services, QSystemTrayIcon::isSystemTrayAvailable());
        if (orvalis::lumwatch::readProfile(registry).splashScreen == 1)
            (new orvalis::lumwatch::SplashWindow)->show();
        if (showLog)
            window.showLog();
        return app.exec() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumwatch: %s\n", e.what());
        return 1;
    }
}
