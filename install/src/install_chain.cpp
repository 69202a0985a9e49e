/*
 * Adds and removes the printer kPrinterName through a Spooler and reports failures through a
 * MessageSink. On the NT families an install is a chain: InstallChain::step does one piece of work
 * and returns the number of the next, and a ChainHost feeds that number back in until it gets
 * kChainEnd. The steps share m_driverDir and m_result, so they depend on the order the returned
 * numbers give. The 9x install and both uninstalls run straight through without a host.
 * linuxStepText turns the step texts into what the progress windows show.
 */
#include "orvalis/install/install_chain.h"

#include <cstring>

namespace orvalis::install {

namespace {

// The files of copy steps 1 to 6: source name, the error caption's name and
// the name of XP's "introuvable" caption.
struct CopyFile {
    // Names the file in both folders and in the step text. linuxStepText compares that text
    // exactly, so a change of case here also needs one in its table.
    const char* file;
    // Used in the one message that ends an XP install when a source file is missing.
    const char* missingName;
};
// The order is the step order: copyStep reads entry number - 2, so step 2 copies plr32nt.dll and
// step 6 RASDDUI.HLP.
constexpr CopyFile kDriverFiles[5] = {
    {"plr32nt.dll", "plr32nt.dll"},
    {"RASDD.DLL", "rasdd.dll"},
    {"RASDDUI.DLL", "rasddui.dll"},
    {"RASDDUI.GID", "rasddui.gid"},
    {"RASDDUI.HLP", "rasddui.hlp"},
};

constexpr unsigned kErrorStyle = kMbOk | kMbIconExclamation;

// Puts exactly one slash between the parts when the folder has none or one at its end: "/a" and
// "/a/" with "b" both give "/a/b". An empty folder gives "/b", a path at the root.
std::string joinPath(const std::string& folder, const char* name)
{
    // The empty test comes first because back() on an empty string is undefined.
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

// A source without a value means there is nothing to copy: step 1 then goes straight to step 9.
InstallChain::InstallChain(Family family, Spooler& spooler, MessageSink& messages, std::optional<std::string> source)
    : m_family(family), m_spooler(spooler), m_messages(messages), m_source(std::move(source))
{
}

std::string InstallChain::windowCaption() const
{
    return m_family == Family::Win2000 ? "Install Printer driver for 2000" : "Install Printer driver";
}

// Builds the caption of an error box, such as "INSTALL NT AddPrinter" on NT 4. A family other than
// NT 4 and XP gets the 2000 prefix.
std::string InstallChain::caption(const char* what) const
{
    const char* prefix = m_family == Family::Nt4 ? "INSTALL NT " : m_family == Family::Xp ? "INSTALL XP "
                                                                                          : "INSTALL 2000 ";
    return std::string(prefix) + what;
}

// Takes the error text from the spooler at the moment of the call, so call it right after the
// operation that failed, before another spooler call.
void InstallChain::errorBox(const std::string& caption)
{
    m_messages.messageBox(-1, m_spooler.lastErrorText(), caption, kErrorStyle);
}

// Returns kChainEnd so that a step can report, set the result and end the chain in one return
// statement.
int InstallChain::fail(const std::string& caption)
{
    errorBox(caption);
    m_result = 0;
    return kChainEnd;
}

// Handles steps 1 to 6. Step 1 puts the port monitor file into the system directory, the others
// put the driver files into the printer driver directory. A failed lookup or copy shows a box and
// the chain goes on; a missing source file on XP ends it.
int InstallChain::copyStep(int number, ProgressWindow& window)
{
    const bool nt4 = m_family == Family::Nt4;
    const bool xp = m_family == Family::Xp;
    const char* file = nullptr;
    const char* missingName = nullptr;
    std::string folder;
    std::string copyCaption;
    if (number == 1) {
        file = nt4 ? "plr32mon.dll" : "kestport.dll";
        missingName = file;
        window.setText(nt4 ? "Copy plr32mon.dll" : "Copy kestport.dll");
        window.setPosition(1);
        // The one test of m_source. The code below dereferences it for steps 2 to 6 as well, so
        // the chain has to enter the copy steps through step 1.
        if (!m_source)
            return 9;
        std::optional<std::string> system = m_spooler.systemDirectory();
        // Without the system directory just this file is left out; the driver files go elsewhere
        // and are still tried.
        if (!system) {
            errorBox(caption("GetSystemDirectory"));
            return 2;
        }
        folder = *system;
        // The XP caption is written out because it has a comma after the prefix, which caption()
        // does not add.
        copyCaption = xp ? "INSTALL XP, copy kestport.dll" : caption(nt4 ? "copy plr32mon.dll" : "copy kestport.dll");
    } else {
        // Step 4 gives index 2, RASDDUI.DLL. A number outside 2 to 6 would read past the table.
        const CopyFile& entry = kDriverFiles[number - 2];
        file = entry.file;
        missingName = entry.missingName;
        window.setText(std::string("Copy ") + file);
        window.setPosition(number);
        // The first successful lookup is kept for the later copy steps. After a failed one the
        // member stays empty, so the next step asks again and may show its own box.
        if (m_driverDir.empty()) {
            std::optional<std::string> dir = m_spooler.printerDriverDirectory(kNtEnvironment);
            if (!dir) {
                errorBox(caption("GetPrinterDriverDirectory"));
                return number == 6 ? 9 : number + 1;
            }
            m_driverDir = *dir;
        }
        folder = m_driverDir;
        copyCaption = caption((std::string("copy ") + file).c_str());
    }
    // Numbers 7 and 8 have no case in step(), so the last copy has to jump to 9; 7 would end the
    // chain.
    const int next = number == 6 ? 9 : number + 1;

    // The copy is made only when the source exists and the destination does not.
    const std::string from = joinPath(*m_source, file);
    const std::string to = joinPath(folder, file);
    if (!m_spooler.fileExists(from)) {
        // The other families pass over a missing source file without a message.
        if (xp)
            return fail(std::string("INSTALL XP, ") + missingName + " introuvable");
        return next;
    }
    if (m_spooler.fileExists(to))
        return next;
    if (!m_spooler.copyFile(from, to))
        errorBox(copyCaption);
    return next;
}

// Does one step and returns the next number instead of looping, which lets a host handle window
// events in between. Each step sets its text before its position and both before the spooler call,
// so the window names the work under way.
int InstallChain::step(int number, ProgressWindow& window)
{
    const bool nt4 = m_family == Family::Nt4;
    // Steps 16 and 21 must use the same name, or the removal would miss the monitor that an
    // earlier install added.
    const char* monitorName = nt4 ? "PLR32" : m_family == Family::Xp ? "KESTPORT"
                                                                     : "KST";
    // XP and 2000 share this port name although their monitor names differ.
    const char* portOfMonitor = nt4 ? "PLR32" : "KST";
    switch (number) {
    case 0:
        window.setCaption(windowCaption());
        window.setText("Begin install");
        window.setPosition(0);
        return 1;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return copyStep(number, window);
    case 9:
        window.setText("Uninstall previous driver");
        window.setPosition(0);
        return 10;
    case 10:
        window.setText("Open previous printer");
        window.setPosition(10);
        // A failed open is taken as "no previous printer" and skips the whole removal, steps 11 to
        // 16, including port and monitor.
        return m_spooler.openPrinter(kPrinterName) ? 11 : 20;
    case 11:
        window.setText("Purge printer");
        window.setPosition(15);
        // Steps 11 to 13 pass no printer name: they work on the printer that step 10 opened.
        return m_spooler.purgePrinter() ? 12 : fail(caption("SetPrinter(PURGE)"));
    case 12:
        window.setText("Delete printer");
        window.setPosition(25);
        return m_spooler.deletePrinter() ? 13 : fail(caption("DeletePrinter"));
    case 13:
        window.setText("Close printer");
        window.setPosition(30);
        (void)m_spooler.closePrinter();
        return 14;
    case 14:
        window.setText("Delete printer driver");
        window.setPosition(35);
        // A driver that cannot be deleted is reported but does not stop the install; step 24
        // accepts one that is still there.
        if (!m_spooler.deletePrinterDriver(kNtEnvironment, kPrinterName))
            errorBox(caption("DeletePrinterDriver"));
        return 15;
    // The port is removed before its monitor. Both results are dropped, so a failure in step 15 or
    // 16 shows no message.
    case 15:
        window.setText("Delete port");
        window.setPosition(40);
        (void)m_spooler.deletePort(portOfMonitor);
        return 16;
    case 16:
        window.setText("Delete port monitor");
        window.setPosition(45);
        (void)m_spooler.deleteMonitor(kNtEnvironment, monitorName);
        return 20;
    // Both ways meet here: from step 10 when there was no printer, from step 16 after the removal.
    case 20:
        window.setText("Install new printer");
        window.setPosition(50);
        return 21;
    case 21: {
        window.setText("AddMonitor");
        window.setPosition(55);
        if (!m_spooler.addMonitor(monitorName, kNtEnvironment, nt4 ? "plr32mon.dll" : "kestport.dll")) {
            // A monitor that is already installed or in use is good enough, for example when step
            // 16 could not delete it. Other errors end the chain.
            int error = m_spooler.lastError();
            if (error != kErrorPrintMonitorAlreadyInstalled && error != kErrorPrintMonitorInUse)
                return fail(caption("AddMonitor"));
        }
        // NT 4 alone adds its port in a step of its own.
        return nt4 ? 22 : 23;
    }
    case 22:
        window.setText("AddPort");
        window.setPosition(65);
        return m_spooler.addPort("PLR32") ? 23 : fail("INSTALL NT AddPort");
    case 23: {
        window.setText("GetPrinterDriverDirectory");
        window.setPosition(70);
        // Asked again because the copy steps may have been skipped, which leaves m_driverDir
        // empty. Here a failure ends the chain, since step 24 builds its file paths from the
        // folder.
        std::optional<std::string> dir = m_spooler.printerDriverDirectory(kNtEnvironment);
        if (!dir)
            return fail(caption("GetPrinterDriverDirectory"));
        m_driverDir = *dir;
        return 24;
    }
    case 24: {
        window.setText("AddPrinterDriver");
        window.setPosition(75);
        DriverInfo driver{3,
                          kPrinterName,
                          kNtEnvironment,
                          joinPath(m_driverDir, "rasdd.dll"),
                          joinPath(m_driverDir, "plr32nt.dll"),
                          joinPath(m_driverDir, "rasddui.dll")};
        // lastError() is read only after a failed call; an already installed driver then counts as
        // success.
        if (!m_spooler.addPrinterDriver(driver) && m_spooler.lastError() != kErrorPrinterDriverAlreadyInstalled)
            return fail(caption("AddPrinterDriver"));
        return 25;
    }
    case 25: {
        window.setText("AddPrinter");
        window.setPosition(85);
        // The port carries a colon here, while steps 15 and 22 name it without one.
        PrinterInfo printer{kPrinterName, nt4 ? "PLR32:" : "KST:", kPrinterName, kPrinterName, "Winprint", "RAW", 0x1042};
        return m_spooler.addPrinter(printer) ? 26 : fail(caption("AddPrinter"));
    }
    case 26:
        window.setText("ClosePrinter");
        window.setPosition(95);
        if (!m_spooler.closePrinter())
            return fail(caption("ClosePrinter"));
        // The bar is filled before the box, which in the dialog host waits for the user.
        window.setPosition(100);
        m_messages.messageBox(-1, "Install printer driver OK", m_family == Family::Xp ? "INSTALL XP" : "INSTALL NT",
                              kMbOk | kMbIconInformation);
        // The one place that sets a result of 1; the steps that give up set 0 through fail().
        m_result = 1;
        return kChainEnd;
    // An unknown number ends the chain, so a host loop cannot run on forever. m_result stays as it
    // is.
    default:
        return kChainEnd;
    }
}

// Looks for an exact match. An empty result means the step has nothing to say on Linux; a text
// missing from the table comes back unchanged, so "Copy x" stays "Copy x".
std::string linuxStepText(std::string_view stepText)
{
    struct Meaning {
        const char* step;
        const char* linux;
    };
    // The left column must equal the setText strings of step() and copyStep() letter for letter. A
    // reworded step would otherwise show its Windows text.
    static const Meaning kMeanings[] = {
        {"Begin install", "begin the installation"},
        {"Copy kestport.dll", "install the CUPS backend kst"},
        {"Copy plr32mon.dll", ""},
        {"Copy RASDD.DLL", "install the raster filter rastertoorvalis"},
        {"Copy plr32nt.dll", "install the printer data plr32nt.so"},
        {"Copy RASDDUI.DLL", "install the printer description Orvalis.ppd"},
        {"Copy RASDDUI.GID", ""},
        {"Copy RASDDUI.HLP", ""},
        {"Uninstall previous driver", "remove a previous printer Orvalis"},
        {"Open previous printer", "look for the printer Orvalis"},
        {"Purge printer", "cancel its jobs"},
        {"Delete printer", "delete it"},
        {"Close printer", ""},
        {"Delete printer driver", ""},
        {"Delete port", ""},
        {"Delete port monitor", ""},
        {"Install new printer", "install the printer Orvalis"},
        {"AddMonitor", "check the CUPS backend kst"},
        {"AddPort", ""},
        {"GetPrinterDriverDirectory", "prepare the driver folder"},
        {"AddPrinterDriver", "check the filter and the printer description"},
        {"AddPrinter", "add the printer Orvalis to CUPS"},
        {"ClosePrinter", "done"},
    };
    for (const Meaning& m : kMeanings)
        if (stepText == m.step)
            return m.linux;
    return std::string(stepText);
}

namespace {

// Prints on setPosition, not on setText, so it relies on the chain setting the text first. The
// last step sets two positions and so prints "[ 95] done" and "[100] done".
class HeadlessWindow final : public ProgressWindow {
public:
    explicit HeadlessWindow(std::FILE* out)
        : m_out(out) { }
    void setCaption(std::string_view) override
    {
        // The chain's caption names the Windows family; on Linux it is CUPS.
        std::fprintf(m_out, "%s\n", kLinuxInstallCaption);
    }
    void setText(std::string_view text) override { m_text = linuxStepText(text); }
    void setPosition(int position) override
    {
        // One line per text and position, as the window would show them;
        // steps that do nothing on Linux say nothing.
        if (m_text.empty())
            return;
        std::fprintf(m_out, "[%3d] %s\n", position, m_text.c_str());
        // Flushed per line so that progress shows while the spooler works, even when the output is
        // a pipe.
        std::fflush(m_out);
    }

private:
    std::FILE* m_out;
    std::string m_text = "Begin";
};

// Follows the rule of copyStep: a missing source or an existing destination is passed over. A
// failed copy shows a box and the loop goes on with the next file.
void copy9x(Spooler& spooler, MessageSink& messages, const std::string& source, const std::string& driverDir)
{
    for (const char* file : {"pelod32.drv", "unidrv.dll", "unidrv.hlp", "iconlib.dll"}) {
        const std::string from = joinPath(source, file);
        const std::string to = joinPath(driverDir, file);
        if (!spooler.fileExists(from) || spooler.fileExists(to))
            continue;
        if (!spooler.copyFile(from, to))
            messages.messageBox(-1, spooler.lastErrorText(), std::string("INSTALL 98 copy ") + file + " Failed",
                                kErrorStyle);
    }
}

// Returns 0 when there is no printer and after a removal, even if the driver could not be deleted,
// and 1 when the purge or the deletion failed.
int uninstall9x(Spooler& spooler, MessageSink& messages)
{
    if (!spooler.openPrinter(kPrinterName))
        return 0;
    auto box = [&](const char* caption) { messages.messageBox(-1, spooler.lastErrorText(), caption, kErrorStyle); };
    if (!spooler.purgePrinter()) {
        // The box comes before the close so that its text is still that of the failed purge.
        box("INSTALL 95 SetPrinter(PURGE)");
        (void)spooler.closePrinter();
        return 1;
    }
    if (!spooler.deletePrinter()) {
        box("INSTALL 95 DeletePrinter");
        (void)spooler.closePrinter();
        return 1;
    }
    (void)spooler.closePrinter();
    if (!spooler.deletePrinterDriver(k9xEnvironment, kPrinterName))
        box("INSTALL 95 DeletePrinterDriver");
    return 0;
}

// Goes on whatever uninstall9x returns. The result is 1 when the printer was added or already
// existed, else 0.
int install9x(Spooler& spooler, MessageSink& messages, const std::optional<std::string>& source)
{
    messages.messageBox(-1, "Install 95/98/Me printer driver", "INSTALL.DLL", kMbOk | kMbIconInformation);
    uninstall9x(spooler, messages);
    auto box = [&](const char* caption) { messages.messageBox(-1, spooler.lastErrorText(), caption, kErrorStyle); };
    std::optional<std::string> dir = spooler.printerDriverDirectory(k9xEnvironment);
    // When the folder is missing nothing is copied, so the error text shown below is still that of
    // the lookup.
    if (source && dir)
        copy9x(spooler, messages, *source, *dir);
    if (!dir) {
        box("INSTALL 95 GetPrinterDriverDirectory");
        return 0;
    }
    const std::string drv = *dir + "\\PELOD22.DRV";
    DriverInfo driver{1024, kPrinterName, k9xEnvironment, drv, drv, drv};
    if (!spooler.addPrinterDriver(driver) && spooler.lastError() != kErrorPrinterDriverAlreadyInstalled) {
        box("INSTALL 95 AddPrinterDriver");
        return 0;
    }
    PrinterInfo printer{kPrinterName, "LPT1:", kPrinterName, "Fax over IP", "Winprint", "RAW", 0x40};
    if (spooler.addPrinter(printer)) {
        (void)spooler.closePrinter();
        return 1;
    }
    // Read before the box, so that showing it cannot affect the comparison below. An existing
    // printer gives 1, though the box is shown.
    int error = spooler.lastError();
    box("INSTALL 95 AddPrinter");
    return error == kErrorPrinterAlreadyExists ? 1 : 0;
}

} // namespace

// Runs the steps back to back on the calling thread, from step 0 on.
int HeadlessChainHost::run(InstallChain& chain)
{
    HeadlessWindow window(m_out);
    for (int next = 0; next != InstallChain::kChainEnd;)
        next = chain.step(next, window);
    return chain.result();
}

// Prints "caption: text" and answers OK at once, so a chain without a display does not wait for
// anyone. The lengths are passed because a string_view need not end in a null byte.
int StreamMessageSink::messageBox(int, std::string_view text, std::string_view caption, unsigned)
{
    std::fprintf(m_out, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()),
                 text.data());
    std::fflush(m_out);
    return kIdOk;
}

// Only the three NT families with a chain use the host; the others answer through messages alone.
int installPrinter(Family family, Spooler& spooler, MessageSink& messages, ChainHost& host,
                   std::optional<std::string> source)
{
    switch (family) {
    case Family::Win32s:
        messages.messageBox(-1, "Can't install printer for Win32s", "Install printer driver", kErrorStyle);
        return 1;
    case Family::Win9x:
        return install9x(spooler, messages, source);
    case Family::Nt4:
    case Family::Win2000:
    case Family::Xp: {
        // The chain lives on this stack frame, so a host must have finished with it when run()
        // returns.
        InstallChain chain(family, spooler, messages, std::move(source));
        return host.run(chain);
    }
    case Family::OtherNt:
    default:
        messages.messageBox(-1, "Can't install printer for this system", "Install printer driver", kErrorStyle);
        return 1;
    }
}

// The NT branch does the work of steps 10 to 16 without progress. Unlike the chain it gives up
// with 0 when the driver cannot be deleted, and it removes port and monitor even when there is no
// printer.
int uninstallPrinter(Family family, Spooler& spooler, MessageSink& messages)
{
    if (family == Family::Win32s) {
        messages.messageBox(-1, "Can't uninstall printer on Win32s", "Install printer driver", kErrorStyle);
        return 1;
    }
    if (family == Family::Win9x)
        return uninstall9x(spooler, messages);
    const bool xp = family == Family::Xp;
    const char* prefix = xp ? "INSTALL XP " : "INSTALL NT ";
    // Returns 0 so that a failed operation can be reported and left in one statement.
    auto box = [&](const char* what) {
        messages.messageBox(-1, spooler.lastErrorText(), std::string(prefix) + what, kErrorStyle);
        return 0;
    };
    // No printer is not an error: the block is skipped and the result is 1, so a repeated
    // uninstall succeeds.
    if (spooler.openPrinter(kPrinterName)) {
        if (!spooler.purgePrinter())
            return box("SetPrinter(PURGE)");
        if (!spooler.deletePrinter())
            return box("DeletePrinter");
        (void)spooler.closePrinter();
        if (!spooler.deletePrinterDriver(kNtEnvironment, kPrinterName))
            return box("DeletePrinterDriver");
    }
    const bool nt4 = family == Family::Nt4;
    (void)spooler.deletePort(nt4 ? "PLR32" : "KST");
    (void)spooler.deleteMonitor(kNtEnvironment, nt4 ? "PLR32" : xp ? "KESTPORT"
                                                                   : "KST");
    return 1;
}

// Returns 0 on every path, so the answer is in the buffer: the folder, or an empty string after a
// failure. A null buffer or a size of 0 is left untouched.
int getPrinterDir(Spooler& spooler, MessageSink& messages, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    std::optional<std::string> dir = spooler.printerDriverDirectory(kNtEnvironment);
    // The terminator needs one byte too: a size of 255 takes a name of up to 254 characters. A
    // longer one is refused, not cut.
    if (!dir || dir->size() + 1 > size) {
        buffer[0] = '\0';
        messages.messageBox(-1, dir ? "The folder name is too long" : spooler.lastErrorText(),
                            "Error INSTALL.DLL GetPrinterDriverDirectory", kMbOk | kMbIconInformation);
        return 0;
    }
    std::memcpy(buffer, dir->c_str(), dir->size() + 1);
    return 0;
}

} // namespace orvalis::install
