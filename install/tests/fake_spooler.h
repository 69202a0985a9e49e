// A spooler in memory for the installer's tests: printers, files and the
// calls made, with failures set per operation.
#pragma once

#include "orvalis/install/install_chain.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvalis::install {

// Stands in for the system spooler with plain containers that a test fills before a run and reads
// after it. An operation passes through call(), which logs it and looks up whether it must fail,
// before printers or files change. Opening or adding a printer stores its name, and purging,
// deleting and closing act on that name, so one of the two has to come first. RecordingWindow and
// RecordingHost complete the set: the host runs a chain's steps in a plain loop, and the window
// keeps what they show.
class FakeSpooler final : public Spooler {
public:
    std::set<std::string> printers;
    std::set<std::string> files;
    std::vector<std::string> calls;
    // Operation name -> the error it fails with.
    std::map<std::string, int> failures;
    std::optional<std::string> driverDir = "/drivers";
    std::optional<std::string> systemDir = "/system";
    std::vector<DriverInfo> drivers;
    std::vector<PrinterInfo> added;

    // The bare operation name is looked up first, then the name with its detail: an entry
    // "CopyFile" fails all copies, while "CopyFile a -> b" fails that copy alone. Success leaves
    // m_error as it was.
    bool call(const std::string& op, const std::string& detail = {})
    {
        calls.push_back(detail.empty() ? op : op + " " + detail);
        auto f = failures.find(op);
        if (f == failures.end())
            f = failures.find(op + " " + detail);
        if (f == failures.end())
            return true;
        m_error = f->second;
        return false;
    }

    bool openPrinter(const std::string& name) override
    {
        if (!call("OpenPrinter", name))
            return false;
        if (!printers.count(name)) {
            m_error = kErrorInvalidPrinterName;
            return false;
        }
        m_open = name;
        return true;
    }
    bool purgePrinter() override { return call("SetPrinter(PURGE)", m_open); }
    bool deletePrinter() override
    {
        if (!call("DeletePrinter", m_open))
            return false;
        printers.erase(m_open);
        return true;
    }
    bool closePrinter() override
    {
        bool ok = call("ClosePrinter", m_open);
        // The name is dropped even when closing fails, so a later purge or delete would be logged
        // without a printer.
        m_open.clear();
        return ok;
    }
    bool deletePrinterDriver(const std::string& env, const std::string& name) override
    {
        return call("DeletePrinterDriver", env + "|" + name);
    }
    bool deletePort(const std::string& name) override { return call("DeletePort", name); }
    bool deleteMonitor(const std::string& env, const std::string& name) override
    {
        return call("DeleteMonitor", env + "|" + name);
    }
    bool addMonitor(const std::string& name, const std::string& env, const std::string& library) override
    {
        return call("AddMonitor", name + "|" + env + "|" + library);
    }
    bool addPort(const std::string& name) override { return call("AddPort", name); }
    std::optional<std::string> printerDriverDirectory(const std::string& env) override
    {
        // An unset folder fails without touching m_error, so lastError() still gives the previous
        // code, 0 at the start.
        if (!call("GetPrinterDriverDirectory", env) || !driverDir)
            return std::nullopt;
        return driverDir;
    }
    std::optional<std::string> systemDirectory() override
    {
        if (!call("GetSystemDirectory") || !systemDir)
            return std::nullopt;
        return systemDir;
    }
    bool addPrinterDriver(const DriverInfo& driver) override
    {
        // Stored before the failure check, so drivers also holds a driver that was refused; added
        // works the same way.
        drivers.push_back(driver);
        return call("AddPrinterDriver", driver.name);
    }
    bool addPrinter(const PrinterInfo& printer) override
    {
        added.push_back(printer);
        if (!call("AddPrinter", printer.name + "|" + printer.port))
            return false;
        if (printers.count(printer.name)) {
            m_error = kErrorPrinterAlreadyExists;
            return false;
        }
        printers.insert(printer.name);
        m_open = printer.name;
        return true;
    }
    // Not logged, so tests that compare calls see no existence checks.
    bool fileExists(const std::string& path) override { return files.count(path) != 0; }
    bool copyFile(const std::string& from, const std::string& to) override
    {
        if (!call("CopyFile", from + " -> " + to))
            return false;
        files.insert(to);
        return true;
    }
    int lastError() override { return m_error; }
    std::string lastErrorText() override { return "error " + std::to_string(m_error); }

    std::vector<std::string> callsOf(const std::string& op) const
    {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            // A prefix match: "DeletePrinter" also finds "DeletePrinterDriver ...", so give the
            // detail as well to tell them apart.
            if (c.rfind(op, 0) == 0)
                out.push_back(c);
        }
        return out;
    }

private:
    std::string m_open;
    int m_error = 0;
};

// A progress window that keeps every text line with its position.
class RecordingWindow final : public ProgressWindow {
public:
    void setCaption(std::string_view c) override { caption = c; }
    void setText(std::string_view t) override { text = t; }
    // Pairs the position with the latest text, so a position set without a new text repeats the
    // old one.
    void setPosition(int p) override { shown.emplace_back(text, p); }
    std::string caption;
    std::string text = "Begin";
    std::vector<std::pair<std::string, int>> shown;
};

class RecordingHost final : public ChainHost {
public:
    int run(InstallChain& chain) override
    {
        // A step returns the number of the next one, starting from 0; the loop ends when that
        // number is kChainEnd.
        for (int next = 0; next != InstallChain::kChainEnd;)
            next = chain.step(next, window);
        return chain.result();
    }
    RecordingWindow window;
};

} // namespace orvalis::install
