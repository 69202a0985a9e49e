// lumwatch: the tray watcher.
//   lumwatch             watch in the tray (without a tray the log window opens)
//   lumwatch --show-log  the same with the log window open
//   lumwatch --once      one scan without windows, the log on standard output;
//                        exit 0 when every file found was moved and its program
//                        ran with status 0, else 1
//   lumwatch --autostart as the desktop starts it at login: the same as
//                        without options, unless the user turned the start at
//                        login off (the profile's "AutoLaunch" = 0): exit 0 at once
//   lumwatch --help      this text, exit 0
// At start (also with --once) a printer "Orvalis" that the machine's setup
// installed but CUPS has lost, or never got while it was not running, is
// added again, or the user is told the command that adds it.
// A second watching lumwatch of the same user asks the running one to show
// its log window and ends (exit 0); --once runs beside a watching one.
#include "orvalis/lumwatch/cups_printer_admin.h"
#include "orvalis/lumwatch/desktop.h"
#include "orvalis/lumwatch/printer_check.h"
#include "orvalis/lumwatch/log_summary.h"
#include "orvalis/lumwatch/system.h"
#include "orvalis/base/fault_trap.h"
#include "orvalis/lumwatch/windows.h"
#include "orvalis/platform/qt_messages.h"
#include "orvalis/platform/setup_commands.h"
#include "orvalis/platform/toml_registry.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr const char* kUsage = "usage: lumwatch [--show-log | --once | --autostart | --help]\n"
                               "  (none)      watch the capture folder; the log window opens when there is no tray\n"
                               "  --show-log  watch with the log window open (or show the running watcher's log)\n"
                               "  --once      scan once without windows, the log on standard output\n"
                               "  --autostart the start at login: ends at once when it is turned off\n"
                               "  --help      show this text\n";

// How long a second start waits for the running watcher's answer.
constexpr int kAskTimeoutMs = 3000;

orvalis::lumwatch::PrinterCheck checkPrinter()
{
    const std::string folder = orvalis::runningProgramFolder();
    orvalis::lumwatch::CupsPrinterAdmin admin(folder);
    return orvalis::lumwatch::checkInstalledPrinter(admin, orvalis::lumwatch::printerSetupCommand(folder));
}

int scanOnce()
{
    orvalis::TomlRegistry registry(orvalis::HivePaths::fromEnvironment());
    if (orvalis::lumwatch::printerWanted(registry)) {
        orvalis::lumwatch::PrinterCheck check = checkPrinter();
        std::string line = check.log;
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        std::fputs(line.c_str(), stdout);
    }
    std::vector<std::string> missing = orvalis::lumwatch::missingSettings(orvalis::lumwatch::readProfile(registry));
    if (!missing.empty()) {
        std::fprintf(stderr, "lumwatch: not configured: ");
        for (size_t i = 0; i < missing.size(); ++i)
            std::fprintf(stderr, "%s%s", i == 0 ? "" : (i + 1 == missing.size() ? " and " : ", "), missing[i].c_str());
        std::fprintf(stderr, missing.size() == 1 ? " is not set" : " are not set");
        std::fprintf(stderr, ".\nlumwatch: start lumwatch and choose File > Configure... to set them.\n");
        return 1;
    }
    orvalis::lumwatch::SystemClock clock;
    orvalis::lumwatch::PosixLauncher launcher;
    return orvalis::lumwatch::runOnce(registry, clock, launcher, [](const std::string& text) {
        std::string line = text;
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    });
}

int watch(int argc, char** argv, bool showLog, bool atLogin)
{
    if (atLogin) {
        orvalis::TomlRegistry registry(orvalis::HivePaths::fromEnvironment());
        if (orvalis::lumwatch::readProfile(registry).autoLaunch == 0)
            return 0;
    }
    // One watcher per user; a second start asks the first to show its log.
    std::string lockPath = orvalis::lumwatch::instanceLockPath();
    QString socketName = orvalis::lumwatch::instanceSocketName(lockPath);
    if (orvalis::lumwatch::takeInstanceLock(lockPath) < 0) {
        if (errno != EWOULDBLOCK) {
            std::fprintf(stderr, "lumwatch: cannot take the instance lock %s: %s\n", lockPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        QCoreApplication asking(argc, argv);
        if (orvalis::lumwatch::askRunningWatcherToShowLog(socketName, kAskTimeoutMs)) {
            std::printf("lumwatch: already running: its log window is shown\n");
            return 0;
        }
        std::fprintf(stderr, "lumwatch: already running (%s is locked), but it did not answer\n", lockPath.c_str());
        return 0;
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

    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    orvalis::lumwatch::MainWindow window(services, tray);
    orvalis::DBusNotifier notifier(QStringLiteral("Lumwatch"), QStringLiteral("orvalis-lumwatch"));
    window.setNotifier(&notifier);
    orvalis::lumwatch::InstanceServer server;
    QObject::connect(&server, &orvalis::lumwatch::InstanceServer::showRequested, &window,
                     [&window] { window.showLog(); });
    if (!server.listen(socketName))
        std::fprintf(stderr, "lumwatch: cannot listen on %s: a second start cannot show this log\n",
                     socketName.toLocal8Bit().constData());
    if (orvalis::lumwatch::readProfile(registry).splashScreen == 1)
        (new orvalis::lumwatch::SplashWindow)->show();
    if (showLog || !tray)
        window.showLog();
    // The printer check talks to CUPS: on a worker, so a slow server never
    // holds the watcher; what it found goes to the log and the user.
    orvalis::lumwatch::PrinterCheck check;
    QThread* checker = nullptr;
    if (orvalis::lumwatch::printerWanted(registry)) {
        checker = QThread::create([&check] { check = checkPrinter(); });
        QObject::connect(checker, &QThread::finished, &window, [&] {
            if (!check.log.empty())
                window.appendLog(check.log);
            if (!check.message.empty())
                sink.messageBox(-1, check.message, orvalis::lumwatch::kCaption, orvalis::kMbOk | orvalis::kMbIconInformation);
        });
        checker->start();
    }
    const int status = app.exec();
    if (checker) {
        checker->wait();
        delete checker;
    }
    return status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        bool showLog = false;
        bool once = false;
        bool atLogin = false;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--show-log") == 0) {
                showLog = true;
            } else if (std::strcmp(argv[i], "--autostart") == 0) {
                atLogin = true;
            } else if (std::strcmp(argv[i], "--once") == 0) {
                once = true;
            } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(kUsage, stdout);
                return 0;
            } else {
                std::fprintf(stderr, "lumwatch: unknown option '%s'\n%s", argv[i], kUsage);
                return 2;
            }
        }
        return once ? scanOnce() : watch(argc, argv, showLog, atLogin);
    } catch (...) {
        orvalis::logCurrentFault("lumwatch");
        return 1;
    }
}
