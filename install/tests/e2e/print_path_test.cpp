// The print path end to end: a private CUPS server on 127.0.0.1 and a private
// domain socket, the printer installed with libinstall.so, real PDF pages
// printed with lp through pdftopdf, pdftoorvalis and kst, and
// the captured jobs imported as fax pages. With Lumwatch's core, its folder
// watcher takes each capture and starts a recording program for it before the
// import. Runs as root only; nothing of the system's own CUPS is touched.
#include "orvalis/doc/document.h"
#include "orvalis/doc/prn_import.h"
#include "orvalis/platform/toml_registry.h"
#ifdef ORVALIS_TEST_RECORD_PROGRAM
#include "orvalis/kestport/kst_backend.h"
#include "orvalis/lumwatch/profile.h"
#include "orvalis/lumwatch/system.h"
#include "orvalis/lumwatch/watcher.h"
#include "orvalis/base/registry.h"
#include "wait_until.h"
#endif

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <functional>
#include <map>
#include <regex>
#include <netinet/in.h>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to each spawned program, so the variables set in SetUpTestSuite reach lp, lpadmin and the
// others.
extern char** environ;

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A rectangle of the test page in PDF points (origin bottom left).
struct Rect {
    // The corner x, y is the lower left one, so the top edge lies at y + h.
    double x, y, w, h;
};

struct TestPage {
    std::vector<Rect> rects;
    std::vector<std::pair<double, double>> texts; // baseline positions
};

// Two A4 pages: black rectangles at known places and lines of Helvetica text
// well away from them.
const std::vector<TestPage> kPages = {
    {{{72, 650, 144, 72}, {360, 200, 100, 200}}, {{72, 780}, {72, 120}}},
    {{{200, 400, 200, 100}}, {{300, 760}}},
};

// Writes a small PDF by hand. Objects 1 to 3 are the catalog, the page tree and the font; page i
// then takes two, the page at 4 + 2i and its content at 5 + 2i. The order of the push_back calls
// must match these numbers, because the references are plain text.
std::string pdfOf(const std::vector<TestPage>& pages)
{
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // With two pages the page objects are 4 and 6 and their contents 5 and 7.
    const size_t firstPage = 4; // 3 is the font
    for (size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(firstPage + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        std::ostringstream content;
        // Sets the fill colour to black, which applies to the rectangles and the text.
        content << "0 0 0 rg\n";
        for (const Rect& r : pages[i].rects)
            content << r.x << ' ' << r.y << ' ' << r.w << ' ' << r.h << " re f\n";
        for (const auto& [x, y] : pages[i].texts)
            content << "BT /F1 18 Tf " << x << ' ' << y << " Td (Orvalis test page, line of text) Tj ET\n";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                          std::to_string(firstPage + 2 * i + 1) + " 0 R >>");
        // The length counts the content with its last newline, but not the word endstream.
        objects.push_back("<< /Length " + std::to_string(content.str().size()) + " >>\nstream\n" + content.str() +
                          "endstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number, as the
        // cross-reference table requires.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // One more than the objects, for the free entry 0 that heads the table: seven objects give "0
    // 8".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter, a space and the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The printable area's top-left corner in points (the PPD's ImageableArea).
constexpr double kAreaLeft = 15.18;
// PDF counts upwards and fax rows count downwards, so a row is (kAreaTop - y) * ydpi / 72. For y =
// 722 at 196 dpi that is row 307.6.
constexpr double kAreaTop = 834.98;

// A file that cannot be opened gives an empty string, which lets the polling loops read a log or
// an output file before it exists.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits again when a signal interrupts the call. A program ended by a signal gives 128, so it
// cannot pass for a success.
int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Runs a program (no shell) and waits for it; its output goes to log.
int runProgram(const std::vector<std::string>& args, const std::string& log = "/dev/null")
{
    // The pointers lead into args, which outlives the spawn; the cast is needed because the call
    // takes non-const strings.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appends, so that the programs sharing s_log do not wipe each other's output.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open, since it sends the error output to wherever descriptor 1 then points.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // 127 stands for a program that could not be started, as in a shell.
    return rc == 0 ? waitFor(pid) : 127;
}

bool programExists(const char* path)
{
    return access(path, X_OK) == 0;
}

// Binds to port 0, so the kernel picks a free one, and getsockname reads which. The socket is
// closed to leave the port to cupsd.
int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

// True once something listens on the loopback port; it shows when cupsd is ready.
bool canConnect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The fax service simulator as a program on a free loopback port, its data
// in folder; stopped (SIGTERM, then waited for) when the object goes.
class FaxsimProgram {
public:
    explicit FaxsimProgram(fs::path folder)
        : m_folder(std::move(folder)), m_out(m_folder / "stdout.txt")
    {
    }
    ~FaxsimProgram()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitFor(m_pid);
        }
    }
    FaxsimProgram(const FaxsimProgram&) = delete;
    FaxsimProgram& operator=(const FaxsimProgram&) = delete;

    // Starts it with the account e2e:e2e:secret; its session port, or 0.
    int start()
    {
        fs::create_directories(m_folder / "data");
        std::vector<std::string> args = {ORVALIS_TEST_FAXSIM, "--port", "0", "--http-port", "-1", "--data",
                                         (m_folder / "data").string(), "--accounts", "e2e:e2e:secret:100000"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = 0;
            return 0;
        }
        // Its first line is the port, then "data: ..." once it listens.
        const std::string started = waitForOutput("data: ");
        return started.find("data: ") == std::string::npos ? 0 : std::atoi(started.c_str());
    }
    // The received TIFF of the first recipient filed, once faxsim says it; "" when none came.
    std::string waitForTiff()
    {
        const std::string out = waitForOutput(".tif");
        std::smatch m;
        return std::regex_search(out, m, std::regex(R"(tiff (\S+\.tiff?))")) ? std::string(m[1]) : std::string();
    }
    std::string output() const { return readAll(m_out); }

private:
    std::string waitForOutput(const std::string& what) const
    {
        std::string out;
        orvalis::testkit::waitUntil([&] { return (out = readAll(m_out)).find(what) != std::string::npos; }, 60s);
        return out;
    }

    fs::path m_folder;
    fs::path m_out;
    pid_t m_pid = 0;
};

// The user a second job is printed as; created when missing.
constexpr const char* kSecondUser = "orvalis-e2e";

// One private CUPS server with the printer installed, for every test of this
// process (ctest runs each test in a process of its own).
class PrintPath : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            s_skip = "the print path test runs as root: cupsd must run its own server";
            return;
        }
        for (const char* p : {"/usr/sbin/cupsd", "/usr/bin/lp", "/usr/bin/gs", "/usr/lib/cups/filter/gstoraster",
                              "/usr/lib/cups/filter/pdftopdf", "/usr/lib/cups/daemon/cups-exec"}) {
            if (!programExists(p)) {
                s_skip = std::string(p) + " is missing (packages cups-daemon, cups-client, cups-filters, ghostscript)";
                return;
            }
        }
        char tmpl[] = "/tmp/orvalis-print-XXXXXX";
        if (!mkdtemp(tmpl)) {
            s_skip = "no temporary folder";
            return;
        }
        s_root = tmpl;
        fs::permissions(s_root, fs::perms(0755));
        s_cups = s_root / "cups";
        s_orvalis = s_root / "orvalis";
        s_spool = s_root / "spool";
        fs::create_directories(s_orvalis);
        fs::create_directories(s_spool);
        fs::permissions(s_orvalis, fs::perms(0755));
        fs::permissions(s_spool, fs::perms(0755));
        s_log = (s_root / "test.log").string();

        const int port = freePort();
        if (runProgram({std::string(ORVALIS_TEST_CUPS_TEMPLATES) + "/private-cupsd.sh", s_cups.string(),
                        std::to_string(port), s_orvalis.string()},
                       s_log) != 0) {
            s_failure = "private-cupsd.sh failed: " + readAll(s_log);
            return;
        }
        // The capture backend's values, as the setup writes them.
        TomlRegistry registry(HivePaths::underRoot(s_orvalis.string()));
        registry.writeValues(Hive::LocalMachine, "SOFTWARE\\Tessaly\\kestport",
                             {{"path", s_spool.string()}, {"ext", ".prn"}});

        const std::string conf = (s_cups / "etc/cupsd.conf").string();
        const std::string files = (s_cups / "etc/cups-files.conf").string();
        const char* argv[] = {"/usr/sbin/cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
        if (posix_spawn(&s_cupsd, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            s_failure = "cannot start cupsd";
            return;
        }
        // Start to ready takes about 0.1 s, more on a loaded machine.
        if (!orvalis::testkit::waitUntil([&] { return canConnect(port); }, 60s)) {
            s_failure = "cupsd does not answer on 127.0.0.1:" + std::to_string(port);
            return;
        }
        s_socket = (s_cups / "run/cups.sock").string();
        setenv("CUPS_SERVER", s_socket.c_str(), 1);
        setenv("ORVALIS_CUPS_SERVERBIN", (s_cups / "serverbin").c_str(), 1);
        setenv("ORVALIS_CUPS_DRIVERDIR", (s_cups / "drivers").c_str(), 1);
        setenv("ORVALIS_HEADLESS", "1", 1);

        s_library = dlopen(ORVALIS_TEST_LIBINSTALL, RTLD_NOW | RTLD_LOCAL);
        if (!s_library) {
            s_failure = std::string("dlopen: ") + dlerror();
            return;
        }
        auto install = reinterpret_cast<int (*)(void*, void*, const char*)>(dlsym(s_library, "Install"));
        if (!install || install(nullptr, nullptr, ORVALIS_TEST_PRINTER_DIR) != 1) {
            s_failure = "Install did not install the printer";
            return;
        }
        std::ofstream(s_root / "test.pdf", std::ios::binary) << pdfOf(kPages);
        fs::permissions(s_root / "test.pdf", fs::perms(0644));
    }

    static void TearDownTestSuite()
    {
        // s_cupsd is 0 when no server was started, and kill with pid 0 would signal the test's own
        // process group.
        if (s_cupsd > 0) {
            kill(s_cupsd, SIGTERM);
            // Waits for the server to end, so that it no longer writes into the folder removed
            // below.
            waitFor(s_cupsd);
            s_cupsd = 0;
        }
        // libinstall.so stays loaded: libcups keeps per-thread state that an
        // unloaded library could no longer reach (the leak check counts it).
        if (!s_root.empty())
            fs::remove_all(s_root);
    }

protected:
    void SetUp() override
    {
        // The skip comes first: without root or the packages the server was never tried, so there
        // is nothing to judge.
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ASSERT_TRUE(s_failure.empty()) << s_failure << "\n"
                                       << cupsLog();
    }

    // Reduces the server's log to what helps in a failure message: errors and the lines that
    // mention the backend.
    static std::string cupsLog()
    {
        std::string log = readAll(s_cups / "log/error_log");
        std::string tail;
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            // rfind with position 0 tests for a prefix; CUPS starts its error lines with "E ".
            if (line.rfind("E ", 0) == 0 || line.find("kst") != std::string::npos || line.find("ERROR") != std::string::npos)
                tail += line + "\n";
        }
        // Keeps the last 6000 characters, where the latest job is.
        return tail.size() > 6000 ? tail.substr(tail.size() - 6000) : tail;
    }

    // The file printed is the two-page test.pdf, so a caller expects kPages.size() pages in each
    // capture.
    static std::vector<std::string> lpArgs(const std::string& resolution)
    {
        return {"lp", "-d", "Orvalis", "-o", "Resolution=" + resolution, (s_root / "test.pdf").string()};
    }

    // Starts lp with args without waiting for it (its output discarded): its pid, or 0.
    static pid_t startLp(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        // args is a copy, so data() gives writable strings that live until the spawn has returned.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // A failed start gives 0, which callers must not hand to waitpid: there it would mean any
        // child of the process group.
        if (posix_spawnp(&pid, "lp", &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Moves the captures earlier tests of this process left in a user's
    // folder out of the watcher's way.
    static void setAsideCaptures(const std::string& user)
    {
        // Lies under s_root like the spool folder, so a rename is enough and TearDownTestSuite
        // removes it as well.
        const fs::path aside = s_root / "earlier";
        fs::create_directories(aside);
        for (const std::string& n : captures(user))
            fs::rename(s_spool / user / n, aside / n);
    }

#ifdef ORVALIS_TEST_RECORD_PROGRAM
    // A Lumwatch profile watching in for ".prn" captures, moving them to out
    // and starting program with each moved path.
    static bool writeWatcherProfile(Registry& registry, const fs::path& in, const fs::path& out,
                                    const std::string& program)
    {
        lumwatch::Profile profile;
        profile.pathIn = in.string();
        profile.extent = ".prn";
        profile.pathOut = out.string();
        profile.exec = program;
        return lumwatch::writeProfile(registry, profile);
    }

    // Ticks a folder watcher over the capture's folder until it moves the
    // capture, with the recording program as "exec"; checks the move and the
    // start, and gives the moved file.
    static void takeWithWatcher(const fs::path& capture, fs::path& moved)
    {
        const std::string tag = capture.stem().string();
        const fs::path out = s_root / ("out-" + tag);
        const fs::path record = s_root / ("record-" + tag);
        fs::create_directories(out);
        MemoryRegistry registry;
        ASSERT_TRUE(writeWatcherProfile(registry, capture.parent_path(), out, ORVALIS_TEST_RECORD_PROGRAM));
        setenv("LUMWATCH_RECORD", record.c_str(), 1);

        lumwatch::SystemClock clock;
        lumwatch::PosixLauncher launcher;
        std::string log;
        lumwatch::FolderWatcher watcher(registry, clock, launcher, [&log](const std::string& text) { log += text; });
        const std::time_t from = clock.now();
        lumwatch::TickResult taken;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (taken.moved == 0 && std::chrono::steady_clock::now() < end) {
            taken = watcher.tick();
            if (taken.moved == 0)
                std::this_thread::sleep_for(50ms); // the watcher's pace
        }
        const std::time_t to = clock.now();
        const int failed = launcher.waitAll();
        unsetenv("LUMWATCH_RECORD");
        ASSERT_EQ(taken.moved, 1) << log;
        EXPECT_EQ(taken.started, 1) << log;
        EXPECT_EQ(failed, 0) << "the recording program failed\n"
                             << log;
        EXPECT_FALSE(fs::exists(capture)) << capture << " is still in the capture folder";

        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(out))
            files.push_back(e.path());
        ASSERT_EQ(files.size(), 1u) << log;
        moved = files[0];
        // Named after the capture with the time of the move.
        bool stamped = false;
        for (std::time_t t = from; t <= to; ++t)
            stamped = stamped || moved.string() == lumwatch::movedName(out.string(), capture.filename().string(), t);
        EXPECT_TRUE(stamped) << moved << " is not the time-stamped name of " << capture.filename();
        EXPECT_NE(log.find("EXECUTE " ORVALIS_TEST_RECORD_PROGRAM " " + moved.string() + " OK\r\n"), std::string::npos)
            << log;
        // The program ran in the output folder with the moved path as its one argument.
        EXPECT_EQ(readAll(record), "cwd=" + out.string() + "\nargc=2\narg=" + moved.string() + "\n");
    }
#endif

    // The complete captures (with the extension) of a user's folder.
    static std::set<std::string> captures(const std::string& user)
    {
        std::set<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty set instead of an exception; a
        // user's folder need not exist before the first job.
        for (const auto& e : fs::directory_iterator(s_spool / user, ec)) {
            // A job still being written has no such extension and is left out.
            if (e.path().extension() == ".prn")
                names.insert(e.path().filename().string());
        }
        return names;
    }

    static std::set<std::string> waitForCaptures(const std::string& user, size_t count,
                                                 std::chrono::seconds limit = 60s)
    {
        std::set<std::string> names;
        orvalis::testkit::waitUntil([&] { return (names = captures(user)).size() >= count; }, limit);
        return names;
    }

    // When this and s_failure are both empty, the server runs and the printer is installed.
    static inline std::string s_skip;
    static inline std::string s_failure;
    static inline fs::path s_root, s_cups, s_orvalis, s_spool;
    static inline std::string s_log, s_socket;
    // 0 means that no server has to be stopped.
    static inline pid_t s_cupsd = 0;
    static inline void* s_library = nullptr;
};

// In a fax page a 0 bit is black and the leftmost pixel is the highest bit: x = 10 is byte 1, mask
// 0x20.
bool blackAt(const FaxPage& page, int x, int y)
{
    return (page.row(y)[x >> 3] & (0x80 >> (x & 7))) == 0;
}

// Imports a capture; ASSERTs on the introducer.
void importCapture(const fs::path& file, FaxDocument& document)
{
    std::string data = readAll(file);
    // Keeps size() - 4 below from wrapping around on a short file.
    ASSERT_GE(data.size(), 4u);
    ASSERT_TRUE(isPrinterOutput(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    // The pages start after the four bytes of the introducer checked above.
    ByteReader reader(reinterpret_cast<const uint8_t*>(data.data()) + 4, data.size() - 4);
    importPrinterPages(reader, document);
}

// The option is the value given to lp and the name in test reports; the two numbers must say the
// same, since the expected edges are computed from them.
struct Dpi {
    const char* option;
    int xdpi;
    int ydpi;
};

// The row as ctest's name shows it ("204x98dpi", not the bytes of the row).
void PrintTo(const Dpi& dpi, std::ostream* os)
{
    *os << dpi.option;
}

class PrintResolution : public PrintPath, public testing::WithParamInterface<Dpi> { };

// Prints the test page at one resolution, finds the one new capture, imports it and compares the
// black areas with the rectangles written into the PDF. A shift, a wrong scale or a lost row on
// the way changes an edge or leaves a white dot.
TEST_P(PrintResolution, CaptureLandsAndImportsWithTheRectanglesWhereThePdfPutThem)
{
    const Dpi dpi = GetParam();
#ifdef ORVALIS_TEST_RECORD_PROGRAM
    // The watcher takes any ".prn" file in the folder and the helper expects to get exactly one,
    // so older captures must be gone before the count below.
    setAsideCaptures("root");
#endif
    const std::set<std::string> before = captures("root");
    ASSERT_EQ(runProgram(lpArgs(dpi.option), s_log), 0) << readAll(s_log);
    std::set<std::string> after = waitForCaptures("root", before.size() + 1);
    std::vector<std::string> added;
    for (const std::string& n : after) {
        if (!before.count(n))
            added.push_back(n);
    }
    // Exactly one: none means the job got lost, two that it was written twice.
    ASSERT_EQ(added.size(), 1u) << cupsLog();
    const fs::path file = s_spool / "root" / added[0];
    std::smatch m;
    std::string name = added[0];
    // The form is number, "-job-", number and extension, such as "12-job-3.prn".
    EXPECT_TRUE(std::regex_match(name, m, std::regex(R"(\d+-job-\d+\.prn)"))) << name;

#ifdef ORVALIS_TEST_RECORD_PROGRAM
    // Lumwatch takes the capture; the moved file is the one imported.
    fs::path imported;
    takeWithWatcher(file, imported);
    // Stops here when the helper gave up, since its own ASSERT does not end this test.
    ASSERT_FALSE(imported.empty());
#else
    const fs::path imported = file;
#endif
    FaxDocument document;
    importCapture(imported, document);
    ASSERT_EQ(document.pageCount(), static_cast<int>(kPages.size()));
    const int across = dpi.xdpi == 102 ? 2 : 1; // dots doubled across on import at 102 dpi
    for (int p = 0; p < document.pageCount(); ++p) {
        const FaxPage& page = *document.pageAt(p);
        EXPECT_EQ(page.header.width, 1728);
        // Half the vertical resolution gives half the rows for the same sheet.
        EXPECT_EQ(page.header.rows, dpi.ydpi == 196 ? 2256 : 1128);
        EXPECT_EQ(page.header.resolution, dpi.ydpi == 196 ? 1 : 0);
        for (const Rect& r : kPages[static_cast<size_t>(p)].rects) {
            // Expected edges in dots of the printed resolution (right and bottom exclusive).
            const double left = (r.x - kAreaLeft) * dpi.xdpi / 72, right = (r.x + r.w - kAreaLeft) * dpi.xdpi / 72;
            // The first rectangle at 204 x 196 should span dots 161.0 to 569.0 across and rows
            // 307.6 to 503.6.
            const double top = (kAreaTop - r.y - r.h) * dpi.ydpi / 72, bottom = (kAreaTop - r.y) * dpi.ydpi / 72;
            // The black bounding box found in a window around it.
            int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
            // The window reaches 8 dots past each side, so a rectangle that came out too large or
            // shifted is seen as such and not cut to fit.
            for (int y = std::max(0, int(top) - 8); y < std::min(page.header.rows, int(bottom) + 8); ++y) {
                for (int d = std::max(0, int(left) - 8); d < int(right) + 8; ++d) {
                    // d counts dots as printed and x pixels as imported, after the 64 white ones
                    // on the left. At 102 dpi dot 80 is pixel 224, at 204 dpi pixel 144.
                    const int x = 64 + d * across;
                    if (x < 1728 && blackAt(page, x, y)) {
                        minX = std::min(minX, d);
                        maxX = std::max(maxX, d);
                        minY = std::min(minY, y);
                        maxY = std::max(maxY, y);
                    }
                }
            }
            SCOPED_TRACE(testing::Message() << dpi.option << " page " << p + 1 << " rect at " << r.x << "," << r.y);
            // maxX is still -1 when no black dot was found, and the edge comparisons would then
            // mean nothing.
            ASSERT_GE(maxX, 0) << "no black where the rectangle is";
            EXPECT_LE(std::fabs(minX - left), 1.0);
            // maxX is the last black dot while right is exclusive, hence the 1 added.
            EXPECT_LE(std::fabs(maxX + 1 - right), 1.0);
            EXPECT_LE(std::fabs(minY - top), 1.0);
            EXPECT_LE(std::fabs(maxY + 1 - bottom), 1.0);
            // Solid inside: no row lost on the way.
            for (int y = minY + 1; y < maxY; ++y) {
                // Every row is tested, but only each seventh dot: a lost row shows at any dot.
                for (int d = minX + 1; d < maxX; d += 7)
                    ASSERT_TRUE(blackAt(page, 64 + d * across, y)) << "white dot at " << d << "," << y;
            }
        }
        for (const auto& [tx, ty] : kPages[static_cast<size_t>(p)].texts) {
            // Some ink along each text line, none far above it.
            int ink = 0;
            // Text at y = 780 has its baseline at row 149 for 196 dpi; the band of 14 points above
            // it starts at row 111.
            const int baseline = int((kAreaTop - ty) * dpi.ydpi / 72);
            for (int y = baseline - int(14.0 * dpi.ydpi / 72); y <= baseline; ++y) {
                // Looks at the first 150 points of the line. The count of black dots shows that
                // text was drawn, not which letters.
                for (int d = int((tx - kAreaLeft) * dpi.xdpi / 72); d < int((tx + 150 - kAreaLeft) * dpi.xdpi / 72); ++d)
                    ink += blackAt(page, 64 + d * across, y) ? 1 : 0;
            }
            EXPECT_GT(ink, 50) << "text line at " << tx << "," << ty;
        }
        // The 64 white pixels on the left and the end of each row stay white.
        for (int y = 0; y < page.header.rows; y += 37) {
            for (int x = 0; x < 64; ++x)
                ASSERT_FALSE(blackAt(page, x, y));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, PrintResolution,
                         testing::Values(Dpi{"204x196dpi", 204, 196}, Dpi{"204x98dpi", 204, 98}, Dpi{"102x98dpi", 102, 98}),
                         [](const testing::TestParamInfo<Dpi>& row) {
                             // gtest allows letters, digits and underscores in these names, so the
                             // result is for example "204x98".
                             return std::to_string(row.param.xdpi) + "x" + std::to_string(row.param.ydpi);
                         });

// The filters CUPS started for a job, in the order of the server's log
// ("[Job N] Started filter /path/name (PID ...)"), by file name.
std::vector<std::string> filtersOfJob(const std::string& log, int job)
{
    std::vector<std::string> names;
    const std::regex started("\\[Job " + std::to_string(job) + "\\] Started filter [^ ]*/([^/ ]+) \\(PID");
    std::istringstream lines(log);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, started))
            names.push_back(m[1]);
    }
    return names;
}

// A PDF job goes from pdftopdf straight to the PDF filter, without
// Ghostscript; copies and page ranges are the server's business as before.
TEST_F(PrintPath, PdfJobsTakeThePdfFilterAndKeepTheJobsOptions)
{
    struct Job {
        std::vector<std::string> options;
        size_t pages;
    };
    const Job jobs[] = {
        {{}, kPages.size()},
        {{"-n", "2"}, kPages.size()}, // one copy reaches the capture, as through the raster filter
        {{"-P", "2"}, 1},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(testing::Message() << "lp options: " << testing::PrintToString(job.options));
#ifdef ORVALIS_TEST_RECORD_PROGRAM
        setAsideCaptures("root");
#endif
        const std::set<std::string> before = captures("root");
        const std::string lpLog = (s_root / "lp-request.log").string();
        fs::remove(lpLog);
        std::vector<std::string> args = {"lp", "-d", "Orvalis"};
        args.insert(args.end(), job.options.begin(), job.options.end());
        args.push_back((s_root / "test.pdf").string());
        ASSERT_EQ(runProgram(args, lpLog), 0) << readAll(lpLog);
        std::smatch m;
        const std::string request = readAll(lpLog);
        ASSERT_TRUE(std::regex_search(request, m, std::regex("Orvalis-([0-9]+)"))) << request;
        const int id = std::stoi(m[1]);
        const std::set<std::string> after = waitForCaptures("root", before.size() + 1);
        std::vector<std::string> added;
        for (const std::string& n : after) {
            if (!before.count(n))
                added.push_back(n);
        }
        ASSERT_EQ(added.size(), 1u) << cupsLog();
        FaxDocument document;
        importCapture(s_spool / "root" / added[0], document);
        EXPECT_EQ(document.pageCount(), static_cast<int>(job.pages));
        const std::vector<std::string> filters = filtersOfJob(readAll(s_cups / "log/error_log"), id);
        EXPECT_EQ(filters, (std::vector<std::string>{"pdftopdf", "pdftoorvalis"}));
    }
}

// A 100 mm rule across and one down, printed at 204 x 196 and sent to the
// fax service simulator: on the TIFF it stores (stated 204 x 196 dots per
// inch) both measure 100 mm, and the sheet sits in the middle of the row.
TEST_F(PrintPath, HundredMillimetreRuleArrivesAtTrueSizeOnTheReceivedFax)
{
    constexpr double kMm = 72 / 25.4; // points per millimetre
    const Rect across{100, 500, 100 * kMm, 1 * kMm};
    const Rect down{100, 150, 1 * kMm, 100 * kMm};
    const fs::path pdf = s_root / "rule.pdf";
    std::ofstream(pdf, std::ios::binary) << pdfOf({TestPage{{across, down}, {}}});
    fs::permissions(pdf, fs::perms(0644));
#ifdef ORVALIS_TEST_RECORD_PROGRAM
    setAsideCaptures("root");
#endif
    const std::set<std::string> before = captures("root");
    ASSERT_EQ(runProgram({"lp", "-d", "Orvalis", "-o", "Resolution=204x196dpi", pdf.string()}, s_log), 0)
        << readAll(s_log);
    std::set<std::string> after = waitForCaptures("root", before.size() + 1);
    std::vector<std::string> added;
    for (const std::string& n : after) {
        if (!before.count(n))
            added.push_back(n);
    }
    ASSERT_EQ(added.size(), 1u) << cupsLog();
    const fs::path capture = s_spool / "root" / added[0];

    // The simulator as a program, on a free loopback port, its files here.
    FaxsimProgram sim(s_root / "faxsim");
    const int port = sim.start();
    ASSERT_GT(port, 0) << sim.output();

    // faxsend with a settings store of its own.
    const fs::path home = s_root / "faxsend";
    fs::create_directories(home);
    std::ofstream(home / "password") << "secret\n";
    const char* oldRoot = std::getenv("ORVALIS_ROOT");
    const std::string savedRoot = oldRoot ? oldRoot : "";
    setenv("ORVALIS_ROOT", home.c_str(), 1);
    const int sent = runProgram({ORVALIS_TEST_FAXSEND, "--server", "127.0.0.1:" + std::to_string(port), "--user",
                                 "e2e", "--group", "e2e", "--password-file", (home / "password").string(), "--to",
                                 "+33140000001", capture.string()},
                                (home / "faxsend.log").string());
    if (oldRoot)
        setenv("ORVALIS_ROOT", savedRoot.c_str(), 1);
    else
        unsetenv("ORVALIS_ROOT");
    ASSERT_EQ(sent, 0) << readAll(home / "faxsend.log");

    const std::string tiffPath = sim.waitForTiff();
    ASSERT_FALSE(tiffPath.empty()) << sim.output();

    // The received page, 1 = black, at the resolution the TIFF states.
    TIFF* tif = TIFFOpen(tiffPath.c_str(), "r");
    ASSERT_NE(tif, nullptr) << tiffPath;
    uint32_t width = 0, rows = 0;
    float xres = 0, yres = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<std::vector<bool>> black(rows, std::vector<bool>(width));
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < rows; ++y) {
        ASSERT_GE(TIFFReadScanline(tif, line.data(), y, 0), 0);
        for (uint32_t x = 0; x < width; ++x) {
            const bool set = (line[x >> 3] & (0x80 >> (x & 7))) != 0;
            black[y][x] = photometric == PHOTOMETRIC_MINISWHITE ? set : !set;
        }
    }
    TIFFClose(tif);
    ASSERT_EQ(width, 1728u);
    ASSERT_EQ(rows, 2256u);
    ASSERT_FLOAT_EQ(xres, 204.0f);
    ASSERT_FLOAT_EQ(yres, 196.0f);

    // The longest black run of a row (across) and of a column (down).
    auto longestRow = [&](int y, int* start) {
        int best = 0, run = 0;
        for (int x = 0; x < static_cast<int>(width); ++x) {
            run = black[static_cast<size_t>(y)][static_cast<size_t>(x)] ? run + 1 : 0;
            if (run > best) {
                best = run;
                *start = x - run + 1;
            }
        }
        return best;
    };
    auto longestColumn = [&](int x) {
        int best = 0, run = 0;
        for (size_t y = 0; y < rows; ++y) {
            run = black[y][static_cast<size_t>(x)] ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    };
    int acrossDots = 0, acrossStart = 0;
    for (int y = 0; y < static_cast<int>(rows); ++y) {
        int start = 0;
        const int run = longestRow(y, &start);
        if (run > acrossDots) {
            acrossDots = run;
            acrossStart = start;
        }
    }
    int downDots = 0;
    for (int x = 0; x < static_cast<int>(width); ++x)
        downDots = std::max(downDots, longestColumn(x));
    const double acrossMm = acrossDots * 25.4 / xres, downMm = downDots * 25.4 / yres;
    EXPECT_NEAR(acrossMm, 100.0, 0.5) << acrossDots << " dots across";
    EXPECT_NEAR(downMm, 100.0, 0.5) << downDots << " rows down";
    // The rule starts 100 points from the sheet's left edge, and the A4
    // sheet (210 mm) is centred in the 215 mm row.
    const double sheetLeft = (1728 - 210 / 25.4 * 204) / 2;
    EXPECT_NEAR(acrossStart, sheetLeft + 100.0 / 72 * 204, 2.0);
}

// Sends all jobs before waiting for one, so that they overlap in the server. Names must not
// collide, and no capture may carry its final name before its last byte is written.
TEST_F(PrintPath, TwentyJobsAtOnceAllLandCompleteWithDistinctNames)
{
    constexpr size_t kJobs = 20;
    const std::set<std::string> before = captures("root");
    std::vector<pid_t> clients;
    for (size_t i = 0; i < kJobs; ++i) {
        const pid_t pid = startLp(lpArgs("204x98dpi"));
        ASSERT_GT(pid, 0);
        clients.push_back(pid);
    }
    // lp returns once its job is queued, so this does not mean that the captures exist.
    for (pid_t pid : clients)
        EXPECT_EQ(waitFor(pid), 0);

    // A name with the extension must only ever show a complete job: watch
    // every capture the moment it appears, as a watcher would take it.
    std::map<std::string, uintmax_t> seen;
    auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& n : captures("root")) {
            if (before.count(n) || seen.count(n))
                continue;
            // Read the moment it is first seen; a wait here would hide a name given too early.
            std::string data = readAll(s_spool / "root" / n);
            EXPECT_GE(data.size(), 8u) << n;
            // The end sequence of the printer data must be the last four bytes, or the backend was
            // still writing.
            EXPECT_EQ(data.substr(data.size() - 4), "\033ED~") << n << " was visible before its job ended";
            seen[n] = data.size();
        }
        // Leaves as soon as all are seen; the time limit matters when some are missing.
        if (seen.size() >= kJobs)
            break;
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(seen.size(), kJobs) << cupsLog();
    std::set<std::string> jobIds;
    for (const auto& [n, size] : seen) {
        EXPECT_EQ(fs::file_size(s_spool / "root" / n), size) << n << " changed after it was complete";
        // The part from "-job-" on, without the number in front of it. Two captures of one job
        // would have different names but the same id.
        jobIds.insert(n.substr(n.find("-job-")));
        FaxDocument document;
        importCapture(s_spool / "root" / n, document);
        EXPECT_EQ(document.pageCount(), static_cast<int>(kPages.size())) << n;
    }
    EXPECT_EQ(jobIds.size(), kJobs) << "each job keeps its own job id";
}

#ifdef ORVALIS_TEST_RECORD_PROGRAM
// Starts each program with the real launcher and keeps the paths it was given.
class CountingLauncher final : public lumwatch::Launcher {
public:
    lumwatch::LaunchResult launch(const std::string& program, const std::string& argument,
                                  const std::string& workingFolder) override
    {
        // Noted before the start, so that an attempt that fails is counted too.
        arguments.push_back(argument);
        return real.launch(program, argument, workingFolder);
    }
    void reap() override { real.reap(); }

    // Public so that the test can wait for the started programs, which the launcher interface used
    // here does not offer.
    lumwatch::PosixLauncher real;
    std::vector<std::string> arguments;
};

// The children of process parent whose command name is name.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string id = e.path().filename().string();
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        std::string line;
        std::getline(std::ifstream(e.path() / "stat"), line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        if (line.substr(open + 1, close - open - 1) == name && rest >> state >> ppid && ppid == parent)
            found.push_back(static_cast<pid_t>(std::stol(id)));
    }
    return found;
}

// The state letter of a process ('T' stopped), 0 when it is gone.
char processState(pid_t pid)
{
    std::string line;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Holds the capture backend's job counter of a folder: while held, the next
// job's backend waits before it creates its capture file.
class CounterHold {
public:
    explicit CounterHold(const fs::path& folder)
        : m_fd(::open((folder / kst::kCounterFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        held = m_fd >= 0 && flock(m_fd, LOCK_EX) == 0;
    }
    ~CounterHold() { release(); }
    CounterHold(const CounterHold&) = delete;
    CounterHold& operator=(const CounterHold&) = delete;
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool held = false;

private:
    int m_fd;
};

// The captures of a folder still being written: a job's name without the extension.
std::vector<std::string> unfinishedCaptures(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        if (n.find("-job-") != std::string::npos && e.path().extension() != ".prn")
            names.push_back(n);
    }
    return names;
}

// The overlap is made, not hoped for: the first job is held while its
// capture is half written (its filter stopped, its backend waiting for the
// rest), and the job after it waits for the backend's counter, so one tick
// sees a job being written and the jobs are taken over more than one tick.
TEST_F(PrintPath, TwentyJobsAtOnceAreEachTakenOnceByTheWatcherOnlyWhenComplete)
{
    constexpr size_t kJobs = 20;
    ASSERT_TRUE(programExists("/bin/true"));
    setAsideCaptures("root");
    const fs::path in = s_spool / "root";
    const fs::path out = s_root / "out-twenty";
    fs::create_directories(out);
    if (!fs::exists(in)) {
        fs::create_directory(in);
        fs::permissions(in, fs::perms::owner_all);
    }
    MemoryRegistry registry;
    ASSERT_TRUE(writeWatcherProfile(registry, in, out, "/bin/true"));
    lumwatch::SystemClock clock;
    CountingLauncher launcher;
    std::string log;
    lumwatch::FolderWatcher watcher(registry, clock, launcher, [&log](const std::string& text) { log += text; });

    // The first job: two black pages, far more than a pipe holds, so its
    // filter cannot end while its backend waits for the counter.
    const fs::path black = s_root / "black.pdf";
    const Rect sheet{0, 0, 595, 842};
    std::ofstream(black, std::ios::binary) << pdfOf({TestPage{{sheet}, {}}, TestPage{{sheet}, {}}});
    fs::permissions(black, fs::perms(0644));
    auto counter = std::make_unique<CounterHold>(in);
    ASSERT_TRUE(counter->held) << std::strerror(errno);
    ASSERT_EQ(runProgram({"lp", "-d", "Orvalis", "-o", "Resolution=204x98dpi", black.string()}, s_log), 0)
        << readAll(s_log);
    std::vector<pid_t> clients;
    for (size_t i = 1; i < kJobs; ++i) {
        const pid_t pid = startLp(lpArgs("204x98dpi"));
        EXPECT_GT(pid, 0);
        if (pid > 0)
            clients.push_back(pid);
    }
    std::vector<pid_t> filter;
    ASSERT_TRUE(testkit::waitUntil([&] { return !(filter = childrenNamed(s_cupsd, "pdftoorvalis")).empty(); }, 60s))
        << cupsLog();
    for (pid_t pid : filter)
        kill(pid, SIGSTOP);
    ASSERT_TRUE(testkit::waitUntil([&] {
        return std::all_of(filter.begin(), filter.end(), [](pid_t pid) { return processState(pid) == 'T'; });
    }));
    counter->release();
    std::vector<std::string> unfinished;
    ASSERT_TRUE(testkit::waitUntil([&] { return !(unfinished = unfinishedCaptures(in)).empty(); }, 60s))
        << cupsLog();
    ASSERT_EQ(unfinished.size(), 1u);
    // Its backend took its number: the next job's waits for it.
    counter = std::make_unique<CounterHold>(in);
    ASSERT_TRUE(counter->held);

    // A tick beside the job being written leaves it where it is.
    const lumwatch::TickResult beside = watcher.tick();
    int ticksThatMoved = beside.moved > 0 ? 1 : 0;
    EXPECT_EQ(beside.moved, 0) << log;
    EXPECT_TRUE(fs::exists(in / unfinished[0])) << log;
    EXPECT_TRUE(fs::is_empty(out)) << log;

    // The first job ends alone; the ticks take it (a rename within the
    // file system's clock step is taken at the second tick that sees it).
    for (pid_t pid : filter)
        kill(pid, SIGCONT);
    ASSERT_TRUE(testkit::waitUntil([&] { return !captures("root").empty(); }, 60s)) << cupsLog();
    int firstMoved = 0;
    EXPECT_TRUE(testkit::waitUntil([&] { return (firstMoved += watcher.tick().moved) > 0; })) << log;
    EXPECT_EQ(firstMoved, 1) << log;
    ticksThatMoved += firstMoved > 0 ? 1 : 0;
    counter.reset();

    // The watcher ticks while the other jobs print; each file it moved is
    // read at once: it must already be the whole job.
    std::map<fs::path, uintmax_t> moved; // moved file -> its size when taken
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        for (auto it = clients.begin(); it != clients.end();) {
            int status = 0;
            if (waitpid(*it, &status, WNOHANG) == *it) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lp failed";
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& e : fs::directory_iterator(out)) {
            if (moved.count(e.path()))
                continue;
            const std::string data = readAll(e.path());
            EXPECT_GE(data.size(), 8u) << e.path();
            if (data.size() >= 4) {
                EXPECT_EQ(data.substr(data.size() - 4), "\033ED~") << e.path() << " was taken before its job ended";
            }
            moved[e.path()] = data.size();
        }
        if (moved.size() >= kJobs && clients.empty())
            break;
        const lumwatch::TickResult r = watcher.tick();
        if (r.moved > 0)
            ++ticksThatMoved;
        std::this_thread::sleep_for(50ms); // the watcher's pace
    }
    for (pid_t pid : clients) { // only after the time limit
        kill(pid, SIGKILL);
        waitFor(pid);
    }
    EXPECT_TRUE(clients.empty()) << "lp did not return";
    EXPECT_EQ(launcher.real.waitAll(), 0);
    ASSERT_EQ(moved.size(), kJobs) << log << cupsLog();
    EXPECT_GT(ticksThatMoved, 1) << "the jobs were taken while others were still printing";

    // Each job moved once, under its time-stamped name, its program started once with that path.
    std::map<std::string, int> starts;
    for (const std::string& a : launcher.arguments)
        ++starts[a];
    EXPECT_EQ(launcher.arguments.size(), kJobs);
    std::set<std::string> jobIds;
    for (const auto& [file, size] : moved) {
        const std::string n = file.filename().string();
        EXPECT_TRUE(std::regex_match(n, std::regex(R"(\d{14}-\d+-job-\d+\.prn)"))) << n;
        EXPECT_EQ(starts[file.string()], 1) << n;
        EXPECT_EQ(fs::file_size(file), size) << n << " changed after it was taken";
        jobIds.insert(n.substr(n.find("-job-")));
        FaxDocument document;
        importCapture(file, document);
        EXPECT_EQ(document.pageCount(), static_cast<int>(kPages.size())) << n;
    }
    EXPECT_EQ(jobIds.size(), kJobs) << "each job keeps its own job id";

    // Nothing without the extension was ever found, and no job file stays behind.
    size_t found = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("FOUND : ", 0) != 0)
            continue;
        ++found;
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(/\d+-job-\d+\.prn\r$)"))) << line;
    }
    EXPECT_EQ(found, kJobs) << "a file was found twice or a move failed\n"
                            << log;
    for (const auto& e : fs::directory_iterator(in)) {
        if (e.path().filename().string().find("-job-") != std::string::npos)
            ADD_FAILURE() << e.path() << " stayed in the capture folder";
    }
}
#endif

// Runs argv as user (its groups, gid and uid), waiting for it; no shell.
int runAs(const struct passwd& user, const std::function<int()>& body)
{
    // body runs in the child, so its return value is all that comes back; changes to captured
    // variables are lost.
    pid_t pid = fork();
    if (pid == 0) {
        // The groups and the gid are set before the uid, because after setuid the process may no
        // longer change them. 126 tells a failed switch from the results of body.
        if (initgroups(user.pw_name, user.pw_gid) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0)
            _exit(126);
        // _exit leaves out the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written twice.
        _exit(body());
    }
    return pid > 0 ? waitFor(pid) : -1;
}

// Prints as the second user, then checks owner and mode of folder and file and finally tries to
// read the job as its owner and as nobody.
TEST_F(PrintPath, JobOfAnotherUserIsReadableByThatUserOnly)
{
    if (!getpwnam(kSecondUser)) {
        ASSERT_EQ(runProgram({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kSecondUser}, s_log), 0)
            << readAll(s_log);
    }
    // getpwnam may reuse its storage at the next call, so the entry is copied. The copy's pw_name
    // still points into that storage and gets a string of its own; runAs needs the name for
    // initgroups.
    struct passwd second = *getpwnam(kSecondUser);
    std::string secondName = second.pw_name;
    second.pw_name = secondName.data();
    struct passwd* nobodyEntry = getpwnam("nobody");
    ASSERT_NE(nobodyEntry, nullptr);
    struct passwd nobody = *nobodyEntry;
    std::string nobodyName = nobody.pw_name;
    nobody.pw_name = nobodyName.data();

    const std::string pdf = (s_root / "test.pdf").string();
    EXPECT_EQ(runAs(second, [&] {
                  int null = open("/dev/null", O_WRONLY);
                  dup2(null, 1);
                  const char* argv[] = {"lp", "-d", "Orvalis", pdf.c_str(), nullptr};
                  execvp("lp", const_cast<char**>(argv));
                  // Reached only when execvp fails; on success lp has replaced the child.
                  return 127;
              }),
              0);
    std::set<std::string> landed = waitForCaptures(kSecondUser, 1);
    ASSERT_EQ(landed.size(), 1u) << cupsLog();
    const fs::path folder = s_spool / kSecondUser;
    const fs::path file = folder / *landed.begin();

    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, second.pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, second.pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string path = file.string();
    // Returns 0 for a byte read, 3 for a refused open, 4 for another open error and 5 when nothing
    // could be read. Nobody must get exactly 3, so a missing file cannot pass for a refusal.
    auto tryRead = [&path] {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return errno == EACCES ? 3 : 4;
        char c;
        int rc = read(fd, &c, 1) == 1 ? 0 : 5;
        close(fd);
        return rc;
    };
    EXPECT_EQ(runAs(second, tryRead), 0) << "the owner reads the job";
    EXPECT_EQ(runAs(nobody, tryRead), 3) << "another user is refused";
}

// Another account prints in root's name (lp -U root): CUPS refuses the job
// under the printer's policy, and even a printer set back to the open policy
// gets no capture into root's folder: the backend takes only an
// authenticated sender.
TEST_F(PrintPath, NobodyPrintsIntoAnotherUsersFolderWithLpU)
{
    if (!getpwnam(kSecondUser)) {
        ASSERT_EQ(runProgram({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kSecondUser}, s_log), 0)
            << readAll(s_log);
    }
    struct passwd second = *getpwnam(kSecondUser);
    std::string secondName = second.pw_name;
    second.pw_name = secondName.data();
    const std::string pdf = (s_root / "test.pdf").string();
    auto printAsRoot = [&] {
        return runAs(second, [&] {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const char* argv[] = {"lp", "-U", "root", "-d", "Orvalis", pdf.c_str(), nullptr};
            execvp("lp", const_cast<char**>(argv));
            return 127;
        });
    };
    const std::set<std::string> before = captures("root");

    EXPECT_NE(printAsRoot(), 0) << "CUPS took a job in another user's name";

    // The open policy: CUPS takes the job, the backend refuses it.
    ASSERT_EQ(runProgram({"lpadmin", "-p", "Orvalis", "-o", "printer-op-policy=default"}, s_log), 0) << readAll(s_log);
    const int printed = printAsRoot();
    ASSERT_EQ(runProgram({"lpadmin", "-p", "Orvalis", "-o", "printer-op-policy=authenticated"}, s_log), 0)
        << readAll(s_log);
    ASSERT_EQ(printed, 0);
    orvalis::testkit::waitUntil(
        [] {
            return readAll(s_cups / "log/error_log").find("was not authenticated by the print server") !=
                std::string::npos;
        },
        60s);
    EXPECT_NE(readAll(s_cups / "log/error_log").find("user \\\"root\\\" was not authenticated by the print server"),
              std::string::npos)
        << cupsLog();
    EXPECT_EQ(captures("root"), before);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s_spool / "root", ec)) {
        if (e.path().filename().string().find("-job-") != std::string::npos && !before.count(e.path().filename().string()))
            ADD_FAILURE() << e.path() << " landed in root's folder";
    }

    // The printer's own user still prints.
    ASSERT_EQ(runProgram(lpArgs("204x98dpi"), s_log), 0);
    EXPECT_EQ(waitForCaptures("root", before.size() + 1).size(), before.size() + 1) << cupsLog();
}

TEST_F(PrintPath, EmptyExtDeletesTheJobWithItsMessageAndTheQueueGoesOn)
{
    TomlRegistry registry(HivePaths::underRoot(s_orvalis.string()));
    const char* key = "SOFTWARE\\Tessaly\\kestport";
    ASSERT_TRUE(registry.writeString(Hive::LocalMachine, key, "ext", ""));
    const std::set<std::string> before = captures("root");
    ASSERT_EQ(runProgram(lpArgs("204x196dpi"), s_log), 0);

    // The file stays without extension; the job ends with the backend's message.
    auto unfinished = [] {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(s_spool / "root", ec)) {
            const std::string n = e.path().filename().string();
            if (n.find("-job-") != std::string::npos && e.path().extension() != ".prn")
                names.insert(n);
        }
        return names;
    };
    orvalis::testkit::waitUntil(
        [] { return readAll(s_cups / "log/error_log").find("registre ext vide") != std::string::npos; }, 60s);
    const std::string log = readAll(s_cups / "log/error_log");
    EXPECT_NE(log.find("KST Monitor (EndDoc): RegQueryValueExW registre ext vide !"), std::string::npos) << cupsLog();
    EXPECT_EQ(unfinished().size(), 1u);
    EXPECT_EQ(captures("root"), before);

    // The next job lands: the failure deleted one job and left the queue running.
    ASSERT_TRUE(registry.writeString(Hive::LocalMachine, key, "ext", ".prn"));
    ASSERT_EQ(runProgram(lpArgs("204x98dpi"), s_log), 0);
    EXPECT_EQ(waitForCaptures("root", before.size() + 1).size(), before.size() + 1) << cupsLog();
    for (const std::string& n : unfinished())
        fs::remove(s_spool / "root" / n);
}

TEST_F(PrintPath, UninstallRemovesThePrinter)
{
    auto uninstall = reinterpret_cast<int (*)(void*, void*, const char*)>(dlsym(s_library, "UninstInitialize"));
    ASSERT_NE(uninstall, nullptr);
    ASSERT_EQ(runProgram({"lpstat", "-p", "Orvalis"}, s_log), 0);
    EXPECT_EQ(uninstall(nullptr, nullptr, nullptr), 1);
    EXPECT_NE(runProgram({"lpstat", "-p", "Orvalis"}, s_log), 0) << "the printer is still there";
    // A second removal finds no printer and still succeeds.
    EXPECT_EQ(uninstall(nullptr, nullptr, nullptr), 1);
}

#if defined(ORVALIS_TEST_DOVSEND_DRIVE) && defined(ORVALIS_TEST_RECORD_PROGRAM)
// The pages of a received fax TIFF in the suite's convention (bit 1 = white,
// 216 bytes a row), with their vertical resolution.
struct TiffPage {
    uint32_t width = 0, rows = 0;
    float yres = 0;
    std::vector<uint8_t> bits;
};

std::vector<TiffPage> readFaxTiff(const std::string& path)
{
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return pages;
    do {
        TiffPage page;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.rows);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yres);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < page.rows; ++y) {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                break;
            for (size_t b = 0; b < 216 && b < line.size(); ++b)
                page.bits.push_back(photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(~line[b]) : line[b]);
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Sets an environment variable for the scope, the old value back after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value)
        : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// A PDF printed to "Orvalis" reaches the quick sender: Lumwatch, configured
// in the user's settings with Dovsend as its program, takes the capture and
// starts Dovsend with it; a driver acts as the user in Dovsend's real window
// (types the number, presses Send, then OK after the follow-up), and faxsim
// files a fax whose pages are the capture's, dot for dot.
TEST_F(PrintPath, PrintedPdfIsSentByTheQuickSenderThatLumwatchStarts)
{
    setAsideCaptures("root");
    const std::set<std::string> before = captures("root");
    ASSERT_EQ(runProgram(lpArgs("204x196dpi"), s_log), 0) << readAll(s_log);
    std::set<std::string> after = waitForCaptures("root", before.size() + 1);
    std::vector<std::string> added;
    for (const std::string& n : after)
        if (!before.count(n))
            added.push_back(n);
    ASSERT_EQ(added.size(), 1u) << cupsLog();
    const fs::path capture = s_spool / "root" / added[0];
    FaxDocument printed;
    importCapture(capture, printed);
    ASSERT_EQ(printed.pageCount(), static_cast<int>(kPages.size()));

    FaxsimProgram sim(s_root / "quick-faxsim");
    const int port = sim.start();
    ASSERT_GT(port, 0) << sim.output();

    // The user's settings: the account (the main program's key), and
    // Lumwatch moving ".prn" captures to out and starting Dovsend.
    const fs::path user = s_root / "quick-user";
    const fs::path out = s_root / "quick-out";
    fs::create_directories(user);
    fs::create_directories(out);
    TomlRegistry registry(HivePaths::underRoot(user.string()));
    ASSERT_TRUE(registry.writeValues(Hive::ClassesRoot, "Orvalis\\var",
                                     {{"AppName", std::string("Orvalis")}, {"EntrepriseName", std::string("Tessaly")}}));
    ASSERT_TRUE(registry.writeValues(Hive::CurrentUser, "Software\\Tessaly\\Orvalis",
                                     {{"pseudo", std::string("e2e")},
                                      {"gfa", std::string("e2e")},
                                      {"passwd", std::string("secret")},
                                      {"server", "127.0.0.1:" + std::to_string(port)}}));
    ASSERT_TRUE(writeWatcherProfile(registry, capture.parent_path(), out, ORVALIS_TEST_DOVSEND_DRIVE));

    // What Dovsend runs in: the settings above, no desktop bus, the staged program folder.
    const fs::path report = s_root / "quick-report.txt";
    ScopedEnv root("ORVALIS_ROOT", user.string());
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (s_root / "no-bus").string());
    ScopedEnv folder("DOVSEND_DRIVE_PROGRAM_FOLDER", ORVALIS_TEST_STAGE_DIR);
    ScopedEnv number("DOVSEND_DRIVE_NUMBER", "+33140000001");
    ScopedEnv reportTo("DOVSEND_DRIVE_REPORT", report.string());

    lumwatch::SystemClock clock;
    lumwatch::PosixLauncher launcher;
    std::string log;
    lumwatch::FolderWatcher watcher(registry, clock, launcher, [&log](const std::string& text) { log += text; });
    lumwatch::TickResult taken;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (taken.moved == 0 && std::chrono::steady_clock::now() < end) {
        taken = watcher.tick();
        if (taken.moved == 0)
            std::this_thread::sleep_for(50ms); // the watcher's pace
    }
    ASSERT_EQ(taken.moved, 1) << log;
    ASSERT_EQ(taken.started, 1) << log;
    // Dovsend ends by itself once the driver pressed OK (the driver gives up after 150 s).
    const int failed = launcher.waitAll();
    EXPECT_EQ(failed, 0) << "Dovsend did not report a received fax\n"
                         << readAll(report) << log;
    EXPECT_NE(log.find("EXECUTE " ORVALIS_TEST_DOVSEND_DRIVE " "), std::string::npos) << log;
    const std::string driven = readAll(report);
    EXPECT_NE(driven.find("outcome 0\n"), std::string::npos) << driven;
    EXPECT_NE(driven.find("log: The document arrived well to the recipient\n"), std::string::npos) << driven;
    EXPECT_NE(driven.find("exit 0\n"), std::string::npos) << driven;

    // The fax faxsim filed is the capture, page for page and dot for dot.
    const std::string tiffPath = sim.waitForTiff();
    ASSERT_FALSE(tiffPath.empty()) << sim.output();
    EXPECT_NE(sim.output().find("+33140000001 final 210"), std::string::npos) << sim.output();
    const std::vector<TiffPage> received = readFaxTiff(tiffPath);
    ASSERT_EQ(received.size(), kPages.size()) << tiffPath;
    for (size_t p = 0; p < received.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "page " << p + 1);
        const FaxPage& page = *printed.pageAt(static_cast<int>(p));
        ASSERT_EQ(received[p].width, 1728u);
        ASSERT_EQ(received[p].rows, static_cast<uint32_t>(page.header.rows));
        EXPECT_FLOAT_EQ(received[p].yres, 196.0f);
        ASSERT_EQ(received[p].bits.size(), static_cast<size_t>(page.header.rows) * 216);
        long differing = 0;
        for (int y = 0; y < page.header.rows; ++y)
            for (int b = 0; b < 216; ++b)
                differing += __builtin_popcount(static_cast<unsigned>(
                    page.row(y)[b] ^ received[p].bits[static_cast<size_t>(y) * 216 + static_cast<size_t>(b)]));
        EXPECT_EQ(differing, 0) << "dots that differ from the capture";
    }
}
#endif

} // namespace
} // namespace orvalis
