// The installer's sequences: the NT family chain of steps (NT 4, Windows 2000,
// XP) with their texts, progress positions and error captions, the 95/98/Me
// sequence and the removal, all against the Spooler interface. Linux runs the
// Windows 2000 chain against CUPS (CupsSpooler); the other families stay
// selectable for tests with a fake spooler.
#pragma once

#include "orvalis/base/messages.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::install {

enum class Family {
    Win32s,
    Win9x,
    Nt4,
    Win2000,
    Xp,
    OtherNt
};

// Error numbers the sequences look at (the spooler's own values).
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorInvalidPrinterName = 1801;
inline constexpr int kErrorPrinterDriverAlreadyInstalled = 1795;
inline constexpr int kErrorPrinterAlreadyExists = 1802;
inline constexpr int kErrorPrintMonitorAlreadyInstalled = 3006;
inline constexpr int kErrorPrintMonitorInUse = 3008;

inline constexpr const char* kPrinterName = "Orvalis";
inline constexpr const char* kNtEnvironment = "Windows NT x86";
inline constexpr const char* k9xEnvironment = "Windows 4.0";

// Level 2 driver registration.
struct DriverInfo {
    unsigned version = 0;
    std::string name;
    std::string environment;
    std::string driverPath;
    std::string dataFile;
    std::string configFile;
};

// Level 2 printer creation.
struct PrinterInfo {
    std::string name;
    std::string port;
    std::string driver;
    std::string comment;
    std::string printProcessor;
    std::string dataType;
    unsigned attributes = 0;
};

// The print spooler's administration as the installer uses it. One printer
// handle at a time: openPrinter and addPrinter open it, closePrinter closes
// it. Every failing call leaves lastError() and lastErrorText() set.
class Spooler {
public:
    virtual ~Spooler() = default;
    [[nodiscard]] virtual bool openPrinter(const std::string& name) = 0;
    [[nodiscard]] virtual bool purgePrinter() = 0;
    [[nodiscard]] virtual bool deletePrinter() = 0;
    [[nodiscard]] virtual bool closePrinter() = 0;
    [[nodiscard]] virtual bool deletePrinterDriver(const std::string& environment, const std::string& name) = 0;
    [[nodiscard]] virtual bool deletePort(const std::string& name) = 0;
    [[nodiscard]] virtual bool deleteMonitor(const std::string& environment, const std::string& name) = 0;
    [[nodiscard]] virtual bool addMonitor(const std::string& name, const std::string& environment, const std::string& library) = 0;
    [[nodiscard]] virtual bool addPort(const std::string& name) = 0;
    virtual std::optional<std::string> printerDriverDirectory(const std::string& environment) = 0;
    virtual std::optional<std::string> systemDirectory() = 0;
    [[nodiscard]] virtual bool addPrinterDriver(const DriverInfo& driver) = 0;
    [[nodiscard]] virtual bool addPrinter(const PrinterInfo& printer) = 0;
    [[nodiscard]] virtual bool fileExists(const std::string& path) = 0;
    [[nodiscard]] virtual bool copyFile(const std::string& from, const std::string& to) = 0;
    [[nodiscard]] virtual int lastError() = 0;
    // The system's text for the last error.
    virtual std::string lastErrorText() = 0;
};

// What a step of the chain does on Linux, for the texts a Linux user reads
// (orvalis-setup's output, the progress window): the chain keeps handing its
// own step texts ("Copy kestport.dll", "AddPrinter") to the ProgressWindow, and
// the windows of this library show this text in their place. "" for a step
// that does nothing on Linux.
std::string linuxStepText(std::string_view stepText);
// The caption those windows show in place of the chain's own.
inline constexpr const char* kLinuxInstallCaption = "Install the printer Orvalis (CUPS)";

// The progress window (dialog 103): caption, text line, bar from 0 to 100.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void setCaption(std::string_view caption) = 0;
    virtual void setText(std::string_view text) = 0;
    virtual void setPosition(int position) = 0;
};

// The NT family chain. Each step is run by step(); it returns the number of
// the step to post next, or kChainEnd when the chain is over (result() then
// gives 1 for a complete installation, 0 for one ended by a failing step).
class InstallChain {
public:
    static constexpr int kChainEnd = -1;

    // source: the folder holding the files to copy; nullopt skips every copy.
    InstallChain(Family family, Spooler& spooler, MessageSink& messages, std::optional<std::string> source);

    // "Install Printer driver for 2000", or "Install Printer driver".
    std::string windowCaption() const;
    [[nodiscard]] int step(int number, ProgressWindow& window);
    int result() const { return m_result; }

private:
    [[nodiscard]] int copyStep(int number, ProgressWindow& window);
    [[nodiscard]] int fail(const std::string& caption);
    void errorBox(const std::string& caption);
    std::string caption(const char* what) const;

    Family m_family;
    Spooler& m_spooler;
    MessageSink& m_messages;
    std::optional<std::string> m_source;
    std::string m_driverDir;
    int m_result = 0;
};

// Runs a chain from step 0 to its end, each step after the previous one, with
// the progress window shown; returns chain.result(). The Qt host queues the
// steps through the event loop; the headless host prints them.
class ChainHost {
public:
    virtual ~ChainHost() = default;
    [[nodiscard]] virtual int run(InstallChain& chain) = 0;
};

// The headless host: runs the steps in a loop and prints the caption and each
// text line with its position to out ("[ 55] AddMonitor").
class HeadlessChainHost final : public ChainHost {
public:
    explicit HeadlessChainHost(std::FILE* out)
        : m_out(out) { }
    int run(InstallChain& chain) override;

private:
    std::FILE* m_out;
};

// A message sink for runs without a display: "caption: text" lines on out.
class StreamMessageSink final : public MessageSink {
public:
    explicit StreamMessageSink(std::FILE* out)
        : m_out(out) { }
    int messageBox(int id, std::string_view text, std::string_view caption, unsigned style) override;
    void statusText(int, std::string_view) override { }

private:
    std::FILE* m_out;
};

// `Install`: the sequence of the family; the NT family chains run in host.
[[nodiscard]] int installPrinter(Family family, Spooler& spooler, MessageSink& messages, ChainHost& host,
                                 std::optional<std::string> source);
// `UninstInitialize`: removes the printer, its driver, port and monitor.
[[nodiscard]] int uninstallPrinter(Family family, Spooler& spooler, MessageSink& messages);
// `GetPrinterDir`: fills buffer (size bytes, at least 255) with the printer
// driver folder, or empties it and shows the error; always 0.
[[nodiscard]] int getPrinterDir(Spooler& spooler, MessageSink& messages, char* buffer, size_t size);

} // namespace orvalis::install
