// The send commands of the main window: "Send to..." (2), "Send mailing from
// text file" (40102), "Send mailing from clipboard" (40121) and "Setup" (4).
// Each checks the pages, makes sure an account is set up, runs the import
// where there is one and opens its dialog over the owner window.
#pragma once

#include "orvalis/base/registry.h"
#include "orvalis/config/password_protection.h"
#include "orvalis/doc/document.h"
#include "orvalis/pelodesk/send_dialogs.h"
#include "orvalis/pelodesk/tool_host.h"

#include <memory>

class QWidget;

namespace orvalis::pelodesk {

struct SendCommandServices {
    Messages& messages;
    Settings& settings;
    Registry& registry;
    Branding& branding;
    PasswordProtection* protection; // nullptr: the setup cannot write the settings
    Launcher& launcher;
    FaxDocument& document;
    ToolHost& tools;
};

class SendCommands {
public:
    // owner is the window the dialogs open over (not owned).
    SendCommands(SendCommandServices services, QWidget* owner);
    ~SendCommands();

    // The runner of the transmissions (default: WaitingSendRunner).
    void setRunner(std::unique_ptr<SendRunner> runner);
    SendRunner& runner() { return *m_runner; }
    // The dialogs' services and hooks; tests replace the hooks.
    SendContext& context() { return m_context; }
    // The file chooser of command 40102 (title, folder); default: an open dialog for "*.txt".
    std::function<std::optional<std::string>(const std::string& title, const std::string& folder)> chooseMailingFile;

    void sendToOne();
    void mailingFromFile();
    void mailingFromClipboard();
    void setup();
    // Whether the clipboard offers text (command 40121 is enabled then).
    static bool clipboardHasText();

private:
    [[nodiscard]] bool pagesReady();
    [[nodiscard]] bool accountReady();
    void prepare();
    void importAndSend(int loaded);

    SendCommandServices m_services;
    QWidget* m_owner;
    std::unique_ptr<SendRunner> m_runner;
    SendContext m_context;
    TextFile m_import;
};

} // namespace orvalis::pelodesk
