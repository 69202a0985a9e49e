// The exports of libinstall.so over the install chain, the CUPS spooler and
// either the Qt progress dialog or the headless host. Each export runs under
// trapFaults: an exception becomes its failure value 0.
#include "orvalis/install/install.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/install/cups_spooler.h"
#include "orvalis/install/install_chain.h"
#include "orvalis/install/qt_install_window.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace orvalis::install;

// Linux runs the chain of the Windows 2000 family.
constexpr Family kFamily = Family::Win2000;

bool headless()
{
    const char* forced = std::getenv("ORVALIS_HEADLESS");
    if (forced && std::strcmp(forced, "1") == 0)
        return true;
    if (QApplication::instance())
        return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x && *x) && !(wayland && *wayland);
}

// The services of one call: the CUPS spooler, and a Qt dialog and boxes, or
// standard output when there is no display.
struct Services {
    explicit Services(void* window)
        : spooler(CupsConfig::fromEnvironment())
    {
        if (headless()) {
            messages = std::make_unique<StreamMessageSink>(stdout);
            host = std::make_unique<HeadlessChainHost>(stdout);
            return;
        }
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "install";
            static char* argv[] = {name, nullptr};
            app = std::make_unique<QApplication>(argc, argv);
        }
        auto* owner = static_cast<QWidget*>(window);
        messages = std::make_unique<QtBoxSink>(owner);
        host = std::make_unique<QtChainHost>(owner);
    }

    std::unique_ptr<QApplication> app;
    CupsSpooler spooler;
    std::unique_ptr<orvalis::MessageSink> messages;
    std::unique_ptr<ChainHost> host;
};

} // namespace

extern "C" {

int Install(void* window, void*, const char* text)
{
    return orvalis::trapFaults("install: Install", 0, [&] {
        Services services(window);
        std::optional<std::string> source;
        if (text && *text)
            source = text;
        return installPrinter(kFamily, services.spooler, *services.messages, *services.host, source);
    });
}

int UninstInitialize(void* window, void*, const char*)
{
    return orvalis::trapFaults("install: UninstInitialize", 0, [&] {
        Services services(window);
        return uninstallPrinter(kFamily, services.spooler, *services.messages);
    });
}

int UninstUnInitialize(void*, void*, const char*)
{
    return 0;
}

int GetPrinterDir(void* window, void*, char* text)
{
    return orvalis::trapFaults("install: GetPrinterDir", 0, [&] {
        Services services(window);
        // The caller's buffer holds at least 255 bytes.
        return getPrinterDir(services.spooler, *services.messages, text, 255);
    });
}

} // extern "C"
