// Pelodesk's start-up and exit: configuration, the display scaling library,
// the main window, the command line, and the settings written once at exit.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/main_window.h"
#include "orvalis/pelodesk/paint_library.h"
#include "orvalis/pelodesk/web_pages.h"
#include "orvalis/config/settings.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace orvalis::pelodesk {

// The command line as one text: arguments joined by spaces; when it begins
// with a double quote every double quote is removed.
std::string commandLinePath(int argc, char** argv);

class Pelodesk {
public:
    // None owned. ui replaces the Qt file and insert dialogs (tests).
    Pelodesk(Registry& registry, PasswordProtection& protection, ProcessFolders& folders, MessageSink& sink,
             Launcher& launcher, DocumentUi* ui = nullptr);
    ~Pelodesk();

    // Start-up up to the message loop. 1: the window runs; 0: the program
    // ends with exit code 0 (branding or display library missing).
    [[nodiscard]] int start(const std::string& commandLine);
    // After the loop: writes the settings (once).
    void finish();

    // Called with the main window as soon as it exists, before any message
    // of the start-up (the program points its message routine at it).
    void setWindowCreatedHandler(std::function<void(MainWindow&)> handler) { m_windowCreated = std::move(handler); }
    // Where a send's end is told when the desktop has no system tray; set
    // before start(). Not owned.
    void setNotifier(Notifier* notifier) { m_notifier = notifier; }

    MainWindow* window() { return m_window.get(); }
    Messages& messages() { return m_messages; }
    Settings& settings() { return m_settings; }
    const Branding& branding() const { return m_branding; }

private:
    void handleCommandLine(const std::string& commandLine);
    void automaticSend();

    Registry& m_registry;
    PasswordProtection& m_protection;
    ProcessFolders& m_folders;
    Launcher& m_launcher;
    DocumentUi* m_ui;
    Messages m_messages;
    Branding m_branding;
    Settings m_settings;
    PaintLibrary m_paint;
    std::unique_ptr<MainWindow> m_window;
    bool m_finished = false;
    std::function<void(MainWindow&)> m_windowCreated;
    Notifier* m_notifier = nullptr;
};

// The options of the command line: --help prints the usage to out (0), an
// unknown "--" option is named on err with the usage (2); -1 when the
// command line is a document to open (or empty).
[[nodiscard]] int commandLineOptions(int argc, char** argv, std::FILE* out, std::FILE* err);

// The whole program: used by main().
[[nodiscard]] int runPelodesk(int argc, char** argv);

} // namespace orvalis::pelodesk
