/*
 * Starts the quick sender and ends it in a fixed order. The services are built first, then the
 * document named on the command line is opened, and only when that worked does the main window
 * come up and the event loop run. Tools, document and window share one stack frame and refer to
 * each other, so the order of declaration decides which dies last.
 */
#include "orvalis/dovsend/dovsend.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/dovsend/quick_document.h"
#include "orvalis/journal/journal.h"
#include "orvalis/pelodesk/app.h"
#include "orvalis/pelodesk/document_conversion.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/platform/desktop_notifier.h"
#include "orvalis/platform/qt_messages.h"
#include "orvalis/platform/keyring_password.h"
#include "orvalis/platform/toml_registry.h"
#include "orvalis/statement/cups_printing.h"

#include <QApplication>
#include <QInputDialog>
#include <QSystemTrayIcon>

#include <unistd.h>

#include <climits>
#include <memory>

namespace orvalis::dovsend {
namespace {

// The folder of the running program file: the tools, res/ and the phone book are there.
std::string programFolder()
{
    // readlink writes no terminating zero, so the length it returns builds the string.
    // "/opt/orvalis/dovsend" gives "/opt/orvalis"; when the link cannot be read, the current
    // folder is used.
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// The statement printers of the CUPS server, asked with a time limit.
std::string choosePrinterFromCups(QWidget* parent)
{
    const auto names = statement::statementPrinters(statement::CupsServer{}, std::chrono::milliseconds(3000));
    QStringList items;
    for (const auto& n : names)
        items << QString::fromStdString(n);
    // No printer and a cancelled choice give the same empty answer, which the configuration dialog
    // turns into an unticked box.
    if (items.isEmpty())
        return {};
    bool ok = false;
    const QString chosen = QInputDialog::getItem(parent, QObject::tr("Print acknowledgement"), QObject::tr("Printer"),
                                                 items, 0, false, &ok);
    return ok ? chosen.toStdString() : std::string();
}

} // namespace

bool openQuickDocument(DovsendServices& services, const std::string& path, FaxDocument& document,
                       pelodesk::ToolHost* tools)
{
    Messages messages(services.sink, "Orvalis");
    if (isConvertibleDocument(path)) {
        // Converted at the fine resolution, as the editor opens it; the file
        // stays the user's and is never deleted.
        convert::ConvertOptions options;
        options.resolution = kFine;
        // There is no main window yet to act as parent, hence the nullptr.
        convert::ConvertResult result =
            pelodesk::convertWithProgress(nullptr, path, options, QString::fromUtf8(dovsendText(168)).trimmed());
        if (!result.ok()) {
            if (result.status != convert::ConvertStatus::Cancelled)
                messages.showText(result.message, kMbOk | kMbIconStop);
            return false;
        }
        // loadQuickDocument gets the tools as an argument; a converted document has to be given
        // them here.
        document.setToolHost(tools);
        convert::appendPages(document, result.pages);
        document.setPath(path);
        return true;
    }
    switch (loadQuickDocument(path, document, tools)) {
    case LoadOutcome::Loaded:
        return true;
    case LoadOutcome::Invalid:
        messages.showText(dovsendText(106), kMbOk | kMbIconStop);
        return false;
    case LoadOutcome::PersonalizationToolMissing:
        messages.showText(dovsendText(175), kMbOk | kMbIconStop);
        return false;
    }
    // Reached only by a value outside the enumeration. Without a default case, the compiler can
    // warn when a new outcome is not handled above.
    return false;
}

int runDovsend(int argc, char** argv, const DovsendRun& run)
{
    try {
        QApplication app(argc, argv);
        TomlRegistry registry(HivePaths::fromEnvironment());
        KeyringPasswordProtection protection;
        QtMessageSink sink;
        pelodesk::SpawnLauncher launcher;
        // The first four members are references, so the objects above must outlive services. The
        // values follow the order of the struct's fields; the last, empty one is choosePrinter,
        // set just below.
        DovsendServices services{registry, protection, sink, launcher, run.programFolder.empty() ? programFolder() : run.programFolder, Journal::defaultPath(), kServerPort, std::chrono::milliseconds(1000), std::chrono::milliseconds(1000), {}};
        services.choosePrinter = choosePrinterFromCups;
        // Without a system tray, the desktop's notifications say how a send ended.
        std::unique_ptr<DBusNotifier> notifier;
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            notifier = std::make_unique<DBusNotifier>(QStringLiteral("Dovsend"), QStringLiteral("orvalis-dovsend"));
            services.notifier = notifier.get();
        }

        const std::string path = pelodesk::commandLinePath(argc, argv);
        pelodesk::ToolHost tools;
        const int loaded = tools.loadTools(services.programFolder, nullptr, nullptr);
        FaxDocument document;
        // With no tool loaded a null pointer is passed, and the loader then skips the objects of a
        // ".plr".
        if (!openQuickDocument(services, path, document, loaded > 0 ? &tools : nullptr)) {
            document.clearPages();
            // The user has already been told why, or cancelled, so this counts as a normal end.
            return 0;
        }
        int code = 0;
        {
            // The inner block destroys the window before the pages it refers to are cleared.
            MainWindow window(services, document, loaded > 0 ? &tools : nullptr);
            sink.setOwner(&window);
            window.show();
            window.checkAccount();
            if (run.shown)
                run.shown(window);
            code = app.exec();
            // The sink must not keep a pointer to the window, which dies at the end of this block.
            sink.setOwner(nullptr);
        }
        document.clearPages();
        return code;
    } catch (...) {
        logCurrentFault("dovsend");
        return 1;
    }
}

} // namespace orvalis::dovsend
