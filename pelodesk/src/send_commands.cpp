// The send commands.
#include "orvalis/pelodesk/send_commands.h"

#include "orvalis/net/document_pages.h"
#include "orvalis/pelodesk/import_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

namespace orvalis::pelodesk {

SendCommands::SendCommands(SendCommandServices services, QWidget* owner)
    : m_services(services), m_owner(owner), m_context(services.messages, services.settings)
{
    SendServices send(services.messages);
    send.loginKey = services.settings.loginKey;
    // Once a send is accepted the automatic file name is cleared, so the next mailingFromFile()
    // asks for a file instead of sending the same one again. The callback keeps a reference to the
    // settings, which must outlive the runner.
    send.accepted = [&settings = services.settings] { settings.autoMailingFile.clear(); };
    m_runner = std::make_unique<WaitingSendRunner>(std::move(send));
    m_context.runner = m_runner.get();
    m_context.launcher = &services.launcher;
    m_context.printers = std::make_shared<CupsPrinterSource>();
    // Without a protection object nothing is written and 0 is returned.
    m_context.writeSettings = [this] {
        if (!m_services.protection)
            return 0;
        return orvalis::writeSettings(m_services.registry, m_services.branding, *m_services.protection,
                                      m_services.settings);
    };
    // A cancelled file dialog gives an empty name, turned into nullopt. The two choosers below
    // copy this lambda because it is a local that ends with the constructor.
    const auto choose = [this](const std::string& title, const std::string& folder, const QString& filter) {
        const QString chosen = QFileDialog::getOpenFileName(m_owner, QString::fromStdString(title),
                                                            QString::fromStdString(folder), filter);
        return chosen.isEmpty() ? std::optional<std::string>() : std::optional<std::string>(chosen.toStdString());
    };
    m_context.chooseTextFile = [choose, this](const std::string& title, const std::string& folder) {
        return choose(title, folder, QString::fromStdString(m_services.messages.caption()) + QStringLiteral(" (*.txt)"));
    };
    chooseMailingFile = [choose](const std::string& title, const std::string& folder) {
        return choose(title, folder, QStringLiteral("ASCII text file (*.txt)"));
    };
}

SendCommands::~SendCommands() = default;

// A null runner is ignored, so the context keeps one it can use. The context holds a plain pointer
// and has to be updated together with m_runner, or it would point at the destroyed runner.
void SendCommands::setRunner(std::unique_ptr<SendRunner> runner)
{
    if (!runner)
        return;
    m_runner = std::move(runner);
    m_context.runner = m_runner.get();
}

bool SendCommands::clipboardHasText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText() && !data->text().isEmpty();
}

// Having no current page ends the command silently; pages without ink get message 221.
bool SendCommands::pagesReady()
{
    FaxDocument& document = m_services.document;
    const FaxPage* current = document.currentPage();
    if (!current)
        return false;
    if (!m_services.tools.pagesHaveInk(document, current->header.resolution)) {
        m_services.messages.show(kMbOk | kMbIconExclamation, 221);
        return false;
    }
    return true;
}

// "pseudo" is the value of an account not yet set up. Accepting the setup is not enough: with the
// user field left empty the name is still "pseudo" and the send is given up.
bool SendCommands::accountReady()
{
    // A first start has no account yet: the setup comes before the first send.
    if (m_services.settings.pseudo != "pseudo")
        return true;
    if (m_services.messages.unattended()) {
        markSendFailed(m_services.settings);
        return false;
    }
    SetupDialog dialog(m_context, m_owner);
    return dialog.exec() == QDialog::Accepted && m_services.settings.pseudo != "pseudo";
}

// Must run before a dialog is built: the send to one enables its normal mode option from the
// current page, crossposting from the first page.
void SendCommands::prepare()
{
    const FaxDocument& document = m_services.document;
    m_context.currentPageFine = document.currentPage() && document.currentPage()->header.resolution == 1;
    m_context.firstPageFine = document.pageAt(0) && document.pageAt(0)->header.resolution == 1;
}

void SendCommands::sendToOne()
{
    if (!pagesReady() || !accountReady())
        return;
    prepare();
    // The cast gives null when the tools do not implement PageObjects. pages is a local, so the
    // context's pointer to it is reset before returning.
    DocumentPages pages(m_services.document, dynamic_cast<PageObjects*>(&m_services.tools));
    m_context.pages = &pages;
    SendToOneDialog::run(m_context, m_owner);
    m_context.pages = nullptr;
}

// Takes over m_import once it is loaded and releases it on each way out. A layout that cannot be
// guessed from the keys is handled like a failed load, without a message here.
void SendCommands::importAndSend(int loaded)
{
    Messages& messages = m_services.messages;
    const std::vector<std::string> keys = splitKeys(m_services.tools.persoKeys(m_services.document));
    if (loaded == 1 && guessLayout(m_import, keys) != 1)
        loaded = 0;
    if (loaded != 1) {
        ReleaseImport(m_import);
        return;
    }
    if (ImportDialog::run(messages, m_import, keys, m_owner) != 1) {
        if (messages.unattended())
            markSendFailed(m_services.settings);
        ReleaseImport(m_import);
        return;
    }
    prepare();
    DocumentPages pages(m_services.document, dynamic_cast<PageObjects*>(&m_services.tools));
    m_context.pages = &pages;
    CrosspostingDialog::run(m_context, m_import, m_owner);
    m_context.pages = nullptr;
    ReleaseImport(m_import);
}

void SendCommands::mailingFromFile()
{
    if (!pagesReady() || !accountReady())
        return;
    Settings& s = m_services.settings;
    // A file name already in the settings skips the chooser, which lets an unattended run go
    // through without a question.
    std::string path = s.autoMailingFile;
    if (path.empty()) {
        const char* title = stringTableText(104);
        std::optional<std::string> chosen =
            chooseMailingFile ? chooseMailingFile(title ? title : "", s.txtPelorinPath) : std::nullopt;
        if (!chosen)
            return;
        path = *chosen;
    }
    ReleaseImport(m_import);
    const int loaded = loadImportFile(m_services.messages, path, m_import);
    if (loaded != 1) {
        // The error text belongs to m_import, so it is shown before the release.
        m_services.messages.showText(m_import.errorText, kMbOk | kMbIconStop);
        if (m_services.messages.unattended())
            markSendFailed(s);
        ReleaseImport(m_import);
        return;
    }
    importAndSend(loaded);
}

void SendCommands::mailingFromClipboard()
{
    // The clipboard is tested first, so that without text neither the ink message nor the setup
    // appears.
    if (!clipboardHasText() || !pagesReady() || !accountReady())
        return;
    const std::string text = QGuiApplication::clipboard()->text().toStdString();
    if (loadImportText(text, m_import) != 1) {
        m_services.messages.show(kMbOk | kMbIconExclamation, 130);
        return;
    }
    importAndSend(1);
}

void SendCommands::setup()
{
    SetupDialog dialog(m_context, m_owner);
    dialog.exec();
}

} // namespace orvalis::pelodesk
