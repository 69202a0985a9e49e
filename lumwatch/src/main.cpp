// lumwatch: the tray watcher. Options: --show-log opens the log window at start.
#include "orvalis/lumwatch/system.h"
#include "orvalis/lumwatch/windows.h"
#include "orvalis/qt_messages.h"
#include "orvalis/setup_commands.h"
#include "orvalis/toml_registry.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    try {
        bool showLog = false;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--show-log") == 0) {
                showLog = true;
            } else {
                std::fprintf(stderr, "usage: lumwatch [--show-log]\n");
                return 2;
            }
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
