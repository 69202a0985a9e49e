// The Spooler of Linux: the local CUPS server through libcups IPP, and the
// printer's files in CUPS's server folders.
//
// What stands for what:
//   system folder            <ServerBin>/backend ("kestport.dll" is the backend kst, mode 0700)
//   printer driver folder    the driver folder (the PPD "Orvalis.ppd" for "RASDDUI.DLL",
//                            "plr32nt.so" for "plr32nt.dll")
//   "RASDD.DLL"/"rasdd.dll"  the raster filter <ServerBin>/filter/rastertoorvalis
//   monitor "KST", port "KST:"  the backend kst and the device URI kst:/
//   "RASDDUI.GID"/".HLP"     nothing on Linux: they never exist and are skipped
// Printers are added with CUPS-Add-Modify-Printer (the PPD as body), deleted
// with CUPS-Delete-Printer, purged with Purge-Jobs; requests go to "/admin/"
// of the server libcups names (CUPS_SERVER: host:port or a domain socket).
#pragma once

#include "orvalis/install/install_chain.h"

#include <cstdio>
#include <string>

namespace orvalis::install {

// The policy of CUPS's stock configuration that authenticates whoever
// creates a job; the printer "Orvalis" is installed with it.
inline constexpr const char* kAuthenticatedPolicy = "authenticated";

struct CupsConfig {
    std::string serverBin = "/usr/lib/cups";
    std::string driverDir = "/usr/share/orvalis/driver";
    // The server as libcups takes it; empty: cupsServer() (CUPS_SERVER, client.conf).
    std::string server;
    int port = 0; // 0: ippPort()
    // The user named in requests; empty: cupsUser().
    std::string user;
    // Where the spooler says what the printer's installation means for its
    // users (the policy it got); nullptr: nowhere.
    std::FILE* notes = stdout;

    // From ORVALIS_CUPS_SERVERBIN and ORVALIS_CUPS_DRIVERDIR, defaults above.
    static CupsConfig fromEnvironment();
};

class CupsSpooler final : public Spooler {
public:
    explicit CupsSpooler(CupsConfig config);
    ~CupsSpooler() override;
    CupsSpooler(const CupsSpooler&) = delete;
    CupsSpooler& operator=(const CupsSpooler&) = delete;

    bool openPrinter(const std::string& name) override;
    bool purgePrinter() override;
    bool deletePrinter() override;
    bool closePrinter() override;
    bool deletePrinterDriver(const std::string& environment, const std::string& name) override;
    bool deletePort(const std::string& name) override;
    bool deleteMonitor(const std::string& environment, const std::string& name) override;
    bool addMonitor(const std::string& name, const std::string& environment, const std::string& library) override;
    bool addPort(const std::string& name) override;
    std::optional<std::string> printerDriverDirectory(const std::string& environment) override;
    std::optional<std::string> systemDirectory() override;
    bool addPrinterDriver(const DriverInfo& driver) override;
    bool addPrinter(const PrinterInfo& printer) override;
    bool fileExists(const std::string& path) override;
    bool copyFile(const std::string& from, const std::string& to) override;
    int lastError() override { return m_lastError; }
    std::string lastErrorText() override { return m_lastErrorText; }

    // The Linux file that stands for a name of the chain (see the table above);
    // empty for a name with no counterpart.
    std::string linuxPath(const std::string& path) const;

private:
    struct Http;
    [[nodiscard]] bool request(int operation, const std::string& printer, const char* ppd);
    void setError(int error, std::string text);
    void setErrno(int error);
    // Copies one file, with the mode CUPS wants for it, through a temporary name.
    [[nodiscard]] bool copyOne(const std::string& source, const std::string& target);

    CupsConfig m_config;
    Http* m_http = nullptr;
    std::string m_openPrinter;
    std::string m_ppd;
    std::string m_ppdComment;
    std::string m_opPolicy; // the printer-op-policy of the printer being added
    std::string m_port;
    int m_lastError = 0;
    std::string m_lastErrorText;
};

} // namespace orvalis::install
