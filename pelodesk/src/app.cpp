#include "orvalis/pelodesk/app.h"

#include "orvalis/pelodesk/command_table.h"
#include "orvalis/base/fault_trap.h"

#include "orvalis/platform/qt_messages.h"
#include "orvalis/platform/keyring_password.h"
#include "orvalis/platform/toml_registry.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace orvalis::pelodesk {

// Joins the arguments with single spaces, so a path typed without quotes, my fax.plr, arrives as
// two arguments and is whole again. If the result begins with a quote, every quote in it is
// dropped.
std::string commandLinePath(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    if (!line.empty() && line[0] == '"') {
        std::string unquoted;
        for (char c : line)
            if (c != '"')
                unquoted += c;
        return unquoted;
    }
    return line;
}

Pelodesk::Pelodesk(Registry& registry, PasswordProtection& protection, ProcessFolders& folders, MessageSink& sink,
                   Launcher& launcher, DocumentUi* ui)
    : m_registry(registry), m_protection(protection), m_folders(folders), m_launcher(launcher), m_ui(ui),
      m_messages(sink, "Orvalis")
{
}

// Covers runs that end without the close handler, such as an exception after the configuration was
// loaded.
Pelodesk::~Pelodesk()
{
    finish();
}

int Pelodesk::start(const std::string& commandLine)
{
    if (!loadConfiguration(m_registry, m_protection, m_folders, m_messages, m_branding, m_settings))
        return 0;
    m_messages.setUnattended(m_settings.autoSend == 1);
    if (!m_paint.load(m_settings.programFolder, m_messages))
        return 0;
    m_window = std::make_unique<MainWindow>(
        ShellServices{m_registry, m_messages, m_settings, m_branding, m_paint, m_launcher, m_ui, &m_protection,
                      m_notifier},
        m_settings.programFolder);
    if (m_windowCreated)
        m_windowCreated(*m_window);
    m_window->commands().setStarting(true);
    m_window->setCloseHandler([this] { finish(); });
    if (m_settings.autoSend != 1)
        m_window->show();
    else
        QTimer::singleShot(0, m_window.get(), [this] { automaticSend(); });
    handleCommandLine(commandLine);
    m_window->commands().setStarting(false);
    return 1;
}

void Pelodesk::handleCommandLine(const std::string& commandLine)
{
    if (commandLine.empty()) {
        if (!m_settings.expert) {
            std::ifstream notice(m_settings.programFolder + "/noprint.txt", std::ios::binary);
            if (notice) {
                char text[1024] = {};
                notice.read(text, 1023);
                m_messages.showText(std::string(text, static_cast<size_t>(notice.gcount())), kMbOk | kMbIconExclamation);
            } else {
                m_messages.show(kMbOk | kMbIconExclamation, kStrUseVirtualPrinter);
            }
        }
        (void)m_window->openRequest(""); // an empty window: nothing to fail
        return;
    }
    struct stat info { };
    if (::stat(commandLine.c_str(), &info) != 0) {
        m_messages.show(kMbOk | kMbIconExclamation, kStrFileNotFound, commandLine.c_str(), std::strerror(errno));
        return;
    }
    (void)m_window->openRequest(commandLine, OpenOrigin::CommandLine); // a failure was shown to the user
}

void Pelodesk::automaticSend()
{
    // The send commands come with the send dialogs; until then the automatic
    // run does nothing but end the program with its settings written.
    m_window->dispatch(m_settings.autoMailingFile.empty() ? kCmdSendToOne : kCmdMailingFromFile);
    // Closed as the window's own close would (a captured job's file goes),
    // without its question, then the window and its tools are released here,
    // while the loop still runs, so every tool's Destroy is called.
    m_window->closeForGood();
    finish();
    m_window.reset();
    QApplication::quit();
}

// Later calls do nothing once m_finished is set. An empty appName returns before the flag is set,
// so a call made after the branding is filled can still write.
void Pelodesk::finish()
{
    if (m_finished || m_branding.appName.empty())
        return;
    m_finished = true;
    // Settings that cannot be written are lost without a word, as before.
    (void)writeSettings(m_registry, m_branding, m_protection, m_settings);
}

// Gives the exit status when the run ends here, 0 for help and 2 for an unknown option, or -1 to
// go on. It runs before QApplication exists, so help needs no display.
int commandLineOptions(int argc, char** argv, std::FILE* out, std::FILE* err)
{
    static const char usage[] = "usage: pelodesk [DOCUMENT]\n"
                                "  DOCUMENT  a fax document (.plr), a captured print job, or a PDF, PostScript,\n"
                                "            PNG, JPEG, TIFF or text file to open\n"
                                "  --help    show this text\n";
    // Help is given only when it is the sole argument. With another one after it, "--help" falls
    // to the test below and ends in 2 unless a file has that name.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, out);
        return 0;
    }
    // A document path never begins with "--" unless such a file is there.
    struct stat info { };
    if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0 && ::stat(argv[1], &info) != 0) {
        std::fprintf(err, "pelodesk: unknown option '%s'\n%s", argv[1], usage);
        return 2;
    }
    return -1;
}

int runPelodesk(int argc, char** argv)
{
    if (int status = commandLineOptions(argc, argv, stdout, stderr); status >= 0)
        return status;
    try {
        QApplication app(argc, argv);
        TomlRegistry registry(HivePaths::fromEnvironment());
        KeyringPasswordProtection protection;
        SystemFolders folders;
        QtMessageSink sink;
        SpawnLauncher launcher;
        Pelodesk pelodesk(registry, protection, folders, sink, launcher);
        // Without a system tray, the desktop's notifications say how a send ended.
        std::unique_ptr<DBusNotifier> notifier;
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            notifier = std::make_unique<DBusNotifier>(QStringLiteral("Pelodesk"), QStringLiteral("orvalis-pelodesk"));
            pelodesk.setNotifier(notifier.get());
        }
        pelodesk.setWindowCreatedHandler([&sink](MainWindow& window) {
            sink.setOwner(&window);
            sink.setStatusHandler([&window](int part, const QString& text) { window.setStatusPart(part, text); });
            // The unattended run releases the window before the loop ends.
            QObject::connect(&window, &QObject::destroyed, [&sink] { sink.setStatusHandler({}); });
        });
        if (!pelodesk.start(commandLinePath(argc, argv)))
            return 0;
        int code = app.exec();
        pelodesk.finish();
        return code;
    } catch (...) {
        // Said on standard error, and the run counts as failed.
        logCurrentFault("pelodesk");
        return 1;
    }
}

} // namespace orvalis::pelodesk
