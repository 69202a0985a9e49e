/*
 * Carries out the install chain's Windows-style spooler calls on a CUPS server and in the folders
 * CUPS runs its programs from. linuxPath() turns the Windows file names into Linux files,
 * copyFile() puts those in place, and addMonitor() and addPrinterDriver() then check that they are
 * there. Each question or order to the server goes through request(), which keeps one connection
 * and leaves its failures in the last error. addPrinterDriver() must come before addPrinter() for
 * its PPD to be used, and purgePrinter() and deletePrinter() act on the name left by openPrinter()
 * or a successful addPrinter().
 */
#include "orvalis/install/cups_spooler.h"

#include <cups/cups.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalis::install {

namespace {

// The printer's two filters: the raster one the chain copies as RASDD.DLL and
// the PDF one beside it.
constexpr const char* kRasterFilter = "rastertoorvalis";
constexpr const char* kPdfFilter = "pdftoorvalis";

// A variable set to the empty string counts as not set, so it cannot turn a folder into "".
std::string envOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A bare name gives ".", and a file directly under the root gives "", which still joins correctly
// as "" + "/name".
std::string dirOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates each missing level from the top down: "/a/b" tries "/a", then the whole path once find()
// returns npos. Levels that exist are passed over, and an empty path succeeds without creating
// anything. On failure errno is still that of mkdir, for setErrno().
bool makeFolders(const std::string& path)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The device URI of a port: "KST:" is kst:/.
std::string deviceUriOf(const std::string& port)
{
    std::string scheme;
    for (char c : port) {
        if (c == ':')
            break;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme + ":/";
}

} // namespace

// Sets just the two folders. Where server or user is empty or port is 0, request() takes libcups's
// own value instead.
CupsConfig CupsConfig::fromEnvironment()
{
    CupsConfig config;
    config.serverBin = envOr("ORVALIS_CUPS_SERVERBIN", "/usr/lib/cups");
    config.driverDir = envOr("ORVALIS_CUPS_DRIVERDIR", "/usr/share/orvalis/driver");
    return config;
}

// Defined here so that the class can hold a connection without its declaration needing http_t. The
// pointer stays null until the first request connects.
struct CupsSpooler::Http {
    http_t* http = nullptr;
};

CupsSpooler::CupsSpooler(CupsConfig config)
    : m_config(std::move(config)), m_http(new Http) { }

CupsSpooler::~CupsSpooler()
{
    if (m_http->http)
        httpClose(m_http->http);
    delete m_http;
}

void CupsSpooler::setError(int error, std::string text)
{
    m_lastError = error;
    m_lastErrorText = std::move(text);
}

// Only ENOENT is translated, to the code the chain's callers know for a missing file; other errno
// values are stored as they are.
void CupsSpooler::setErrno(int error)
{
    setError(error == ENOENT ? kErrorFileNotFound : error, std::strerror(error));
}

// Sends one IPP operation about a printer, with the file ppd after it unless that is null. Adding
// a printer also reads m_port, m_ppdComment and m_opPolicy, so addPrinter() must set these first.
// A success does not reset the last error, so it means something only after false.
bool CupsSpooler::request(int operation, const std::string& printer, const char* ppd)
{
    // The connection is opened by the first request and kept until the destructor. A failed
    // attempt leaves it null, so the next request tries again.
    if (!m_http->http) {
        // libcups keeps the first server it found for the whole process: forget
        // it, so the server named now (CUPS_SERVER, client.conf) is the one used.
        if (m_config.server.empty())
            cupsSetServer(nullptr);
        std::string host = m_config.server.empty() ? cupsServer() : m_config.server;
        int port = m_config.port ? m_config.port : ippPort();
        m_http->http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                                    nullptr);
        if (!m_http->http) {
            setError(1722, "Unable to connect to the print server " + host + ": " + cupsLastErrorString());
            return false;
        }
    }
    ipp_t* req = ippNewRequest(static_cast<ipp_op_t>(operation));
    char uri[HTTP_MAX_URI];
    // The URI coding escapes the printer's name: "My Printer" becomes /printers/My%20Printer.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     printer.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    const std::string user = m_config.user.empty() ? cupsUser() : m_config.user;
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
    if (operation == IPP_OP_GET_PRINTER_ATTRIBUTES)
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
    if (operation == IPP_OP_CUPS_ADD_MODIFY_PRINTER) {
        ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUriOf(m_port).c_str());
        ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, m_ppdComment.c_str());
        ippAddBoolean(req, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
        ippAddInteger(req, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
        // A job the backend refuses is deleted; the queue goes on with the next.
        ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-error-policy", nullptr, "abort-job");
        if (!m_opPolicy.empty())
            ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-op-policy", nullptr, m_opPolicy.c_str());
    }
    // Looking a printer up goes to "/", while operations that change something go to "/admin/",
    // the resource for which a CUPS server demands administration rights.
    const char* resource = operation == IPP_OP_GET_PRINTER_ATTRIBUTES ? "/" : "/admin/";
    // Both calls free req themselves, so only the response is deleted here; it may be null, which
    // ippDelete() accepts.
    ipp_t* response = ppd ? cupsDoFileRequest(m_http->http, req, resource, ppd) : cupsDoRequest(m_http->http, req, resource);
    ippDelete(response);
    ipp_status_t status = cupsLastError();
    // The statuses up to this one are successes, including those where the server ignored or
    // replaced an attribute. An unknown printer gets the spooler's own code, because
    // printerPresence() tells a missing printer from a failed query by it.
    if (status > IPP_STATUS_OK_CONFLICTING) {
        setError(status == IPP_STATUS_ERROR_NOT_FOUND ? kErrorInvalidPrinterName : static_cast<int>(status),
                 cupsLastErrorString());
        return false;
    }
    return true;
}

// Opening is only a query for the printer's state; nothing stays open on the server. The name is
// kept for purgePrinter() and deletePrinter(), and a failed query leaves the earlier name
// unchanged.
bool CupsSpooler::openPrinter(const std::string& name)
{
    if (!request(IPP_OP_GET_PRINTER_ATTRIBUTES, name, nullptr))
        return false;
    m_openPrinter = name;
    return true;
}

bool CupsSpooler::purgePrinter()
{
    return request(IPP_OP_PURGE_JOBS, m_openPrinter, nullptr);
}

bool CupsSpooler::deletePrinter()
{
    if (m_config.notes)
        std::fprintf(m_config.notes, "delete printer %s\n", m_openPrinter.c_str());
    return request(IPP_OP_CUPS_DELETE_PRINTER, m_openPrinter, nullptr);
}

// Forgets the name only; the connection to the server stays for later requests.
bool CupsSpooler::closePrinter()
{
    m_openPrinter.clear();
    return true;
}

bool CupsSpooler::deletePrinterDriver(const std::string&, const std::string&)
{
    // CUPS keeps a printer's PPD with the printer and removes it with it.
    return true;
}

bool CupsSpooler::deletePort(const std::string&)
{
    // The port is the device URI of the printer: it went with the printer.
    return true;
}

bool CupsSpooler::deleteMonitor(const std::string&, const std::string&)
{
    // The backend file stays in place, as a monitor's library does.
    return true;
}

// Registers nothing, since CUPS finds a backend by its file name in the backend folder. It checks
// the file that KESTPORT.DLL stands for, so that file must be in place before this call.
bool CupsSpooler::addMonitor(const std::string&, const std::string&, const std::string& library)
{
    std::optional<std::string> system = systemDirectory();
    const std::string backend = linuxPath(*system + "/" + library);
    struct stat st;
    if (backend.empty() || stat(backend.c_str(), &st) != 0) {
        setError(126, "The backend " + backend + " is missing");
        return false;
    }
    // Write permission for group or others is refused: 0775 fails, while 0755 and the 0700 that
    // copyOne() gives the backend pass.
    if ((st.st_mode & 0022) != 0) {
        setError(5, "The backend " + backend + " is writable by others: CUPS refuses it");
        return false;
    }
    return true;
}

// The port needs no step of its own: addPrinter() sends it as the device URI.
bool CupsSpooler::addPort(const std::string&)
{
    return true;
}

std::optional<std::string> CupsSpooler::printerDriverDirectory(const std::string&)
{
    if (!makeFolders(m_config.driverDir)) {
        setErrno(errno);
        return std::nullopt;
    }
    return m_config.driverDir;
}

// Always holds a value, which addMonitor() relies on when it dereferences the result unchecked.
std::optional<std::string> CupsSpooler::systemDirectory()
{
    return m_config.serverBin + "/backend";
}

bool CupsSpooler::addPrinterDriver(const DriverInfo& driver)
{
    for (const std::string* file : {&driver.driverPath, &driver.configFile}) {
        const std::string path = linuxPath(*file);
        if (path.empty() || access(path.c_str(), R_OK) != 0) {
            setError(kErrorFileNotFound, "The driver file " + (path.empty() ? *file : path) + " is missing");
            return false;
        }
    }
    m_ppd = linuxPath(driver.configFile);
    return true;
}

bool CupsSpooler::addPrinter(const PrinterInfo& printer)
{
    if (m_ppd.empty())
        m_ppd = m_config.driverDir + "/Orvalis.ppd";
    m_port = printer.port;
    m_ppdComment = printer.comment;
    // CUPS's default policy lets any local user print under any name, and
    // the backend takes only a user the server authenticated: the printer
    // gets the server's policy that authenticates whoever creates a job.
    m_opPolicy = kAuthenticatedPolicy;
    if (m_config.notes)
        std::fprintf(m_config.notes, "add printer %s with device %s and the description %s\n", printer.name.c_str(),
                     deviceUriOf(m_port).c_str(), m_ppd.c_str());
    bool ok = request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, printer.name, m_ppd.c_str());
    // Only this status leads to a second try; a refusal for lack of rights, for example, is
    // returned at once with its error.
    if (!ok && m_lastError == IPP_STATUS_ERROR_NOT_POSSIBLE) {
        // A server without that policy refuses it: install anyway and say
        // what it means.
        m_opPolicy.clear();
        ok = request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, printer.name, m_ppd.c_str());
        if (ok && m_config.notes) {
            std::fprintf(m_config.notes,
                         "warning: the CUPS server has no policy \"%s\" and does not authenticate local users: the "
                         "printer %s refuses every job until such a policy is added to cupsd.conf and the printer "
                         "installed again\n",
                         kAuthenticatedPolicy, printer.name.c_str());
        }
    } else if (ok && m_config.notes) {
        std::fprintf(m_config.notes,
                     "the printer %s takes jobs only from users the CUPS server authenticates (policy \"%s\"), so "
                     "each capture belongs to the user who printed it\n",
                     printer.name.c_str(), kAuthenticatedPolicy);
    }
    // A new printer counts as opened, so it can be purged or deleted without openPrinter(). After
    // a failure no name is left to act on.
    m_openPrinter = ok ? printer.name : std::string();
    return ok;
}

// The base name decides, in upper or lower case, and other names pass unchanged. An empty result
// means the file has no counterpart on Linux: fileExists() then says no, and copyFile() and
// addMonitor() fail.
std::string CupsSpooler::linuxPath(const std::string& path) const
{
    const std::string dir = dirOf(path);
    const std::string base = baseOf(path);
    auto is = [&base](const char* name) { return strcasecmp(base.c_str(), name) == 0; };
    if (is("kestport.dll"))
        return dir + "/kst";
    if (is("plr32nt.dll"))
        return dir + "/plr32nt.so";
    // The same name means two places. In the driver folder it is the installed filter, by default
    // /usr/lib/cups/filter/rastertoorvalis; in any other folder, such as the source, the filter
    // lies beside the other files. The folders are compared as plain text.
    if (is("rasdd.dll"))
        return dir == m_config.driverDir ? m_config.serverBin + "/filter/" + kRasterFilter : dir + "/" + kRasterFilter;
    if (is("rasddui.dll"))
        return dir + "/Orvalis.ppd";
    if (is("rasddui.gid") || is("rasddui.hlp") || is("plr32mon.dll"))
        return {};
    return path;
}

bool CupsSpooler::fileExists(const std::string& path)
{
    const std::string real = linuxPath(path);
    struct stat st;
    return !real.empty() && stat(real.c_str(), &st) == 0;
}

bool CupsSpooler::copyFile(const std::string& from, const std::string& to)
{
    const std::string source = linuxPath(from);
    const std::string target = linuxPath(to);
    if (source.empty() || target.empty()) {
        setError(kErrorFileNotFound, "No such file: " + from);
        return false;
    }
    if (!copyOne(source, target))
        return false;
    // The raster filter comes with the PDF filter the PPD names beside it.
    if (baseOf(target) == kRasterFilter)
        return copyOne(dirOf(source) + "/" + kPdfFilter, dirOf(target) + "/" + kPdfFilter);
    return true;
}

// Writes a temporary file beside the target and renames it over the target, so the target's name
// shows either the old file or the whole new one. A backend or filter running at that moment keeps
// its old file.
bool CupsSpooler::copyOne(const std::string& source, const std::string& target)
{
    // Programs CUPS runs: the backend as root (0700), the filters as lp (0755).
    const std::string name = baseOf(target);
    const bool filter = name == kRasterFilter || name == kPdfFilter;
    const mode_t mode = name == "kst" ? 0700 : filter ? 0755
                                                      : 0644;
    if (!makeFolders(dirOf(target))) {
        setErrno(errno);
        return false;
    }
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        setErrno(errno);
        return false;
    }
    const std::string temp = target + ".part";
    // A leftover of an interrupted copy would make the O_EXCL open below fail.
    unlink(temp.c_str());
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        setErrno(errno);
        close(in);
        return false;
    }
    char buf[65536];
    ssize_t n = 0;
    bool ok = true;
    while (ok && (n = read(in, buf, sizeof buf)) > 0)
        ok = write(out, buf, static_cast<size_t>(n)) == n;
    // n is 0 only at the end of the file, so a read error fails here. fchmod() sets the exact mode
    // because the umask may have cut the one given to open(), and fsync() puts the data on disk
    // before the rename makes it visible.
    ok = ok && n == 0 && fchmod(out, mode) == 0 && fsync(out) == 0;
    // Saved now, since the close() calls below may change errno.
    int error = errno;
    close(in);
    if (close(out) != 0)
        ok = false;
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
        setErrno(ok ? errno : error);
        unlink(temp.c_str());
        return false;
    }
    if (m_config.notes) {
        const char* what = name == "kst" ? "backend " : filter ? "filter "
                                                               : "";
        std::fprintf(m_config.notes, "install %s%s into %s\n", what, name.c_str(), dirOf(target).c_str());
    }
    return true;
}

} // namespace orvalis::install
