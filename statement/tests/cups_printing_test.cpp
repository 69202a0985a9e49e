// Printing the statement on a private CUPS server: a queue that receives it,
// the printer list without the suite's own queue and "Fax" names, and a
// server that never answers, whose time-out holds.
#include "orvalis/statement/cups_printing.h"
#include "orvalis/statement/statement.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that the started programs inherit this process's environment; POSIX
// leaves its declaration to the program.
extern char** environ;

using namespace std::chrono_literals;

namespace orvalis::statement {
namespace {

namespace fs = std::filesystem;

// One row of the printer choice. name becomes the end of the test's name, so it may hold only
// letters, digits and underscores.
struct OfferCase {
    const char* name;
    const char* printer;
    const char* uri;
    bool offered;
};

class StatementPrinterChoice : public ::testing::TestWithParam<OfferCase> { };

TEST_P(StatementPrinterChoice, offered)
{
    EXPECT_EQ(offeredForStatements(GetParam().printer, GetParam().uri), GetParam().offered);
}

// The two kst:/ rows have names without "Fax", so only the URI can rule them out; "OfficeFax" has
// an ordinary URI, so only its name can. "myfax" pins down that the name check is case-sensitive.
INSTANTIATE_TEST_SUITE_P(CupsPrinting, StatementPrinterChoice,
                         ::testing::Values(OfferCase{"plain_printer", "Office", "ipp://10.0.0.2/ipp", true},
                                           OfferCase{"suite_queue_under_any_name", "Orvalis", "kst:/", false},
                                           OfferCase{"suite_queue_renamed", "Laser2", "kst:/", false},
                                           OfferCase{"name_with_Fax", "OfficeFax", "socket://10.0.0.3", false},
                                           OfferCase{"lower_case_fax_stays", "myfax", "socket://10.0.0.3", true}),
                         [](const ::testing::TestParamInfo<OfferCase>& row) { return std::string(row.param.name); });

// Runs a program to its end and returns its exit code, or -1 if it could not be started or was
// ended by a signal. args must not be empty, and args[0] must be a path, because posix_spawn does
// not search PATH. The argument pointers refer into args, which stays alive throughout.
int runProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binds to port 0, which lets the kernel pick an unused port, and reads the choice back with
// getsockname. The socket is closed before returning so that cupsd can bind the port itself.
int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Shows only that something listens on the port, not that it answers requests.
bool canConnect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Waits up to deadline for done(), running the Qt event loop meanwhile.
template <typename F>
bool waitUntil(F done, std::chrono::milliseconds deadline)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // deadline of zero.
    while (!done()) {
        if (clock.elapsed() > deadline.count())
            return false;
        // The print job's answer arrives as a queued call or a timer event, and neither would run
        // if this loop only slept.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A private CUPS server with the queues of the tests: "Statements" (a
// backend that keeps each job), "OfficeFax", "myfax" and the suite's own
// queue on kst:/ under the name "Laser2".
class PrivateCups : public ::testing::Test {
public:
    // Prepares the server once for all tests of the fixture. Problems are noted in s_skip (the
    // machine lacks something) or s_failure (a step went wrong) and the function returns early;
    // SetUp then turns the note into a skip or a failure of each test. The order matters: the
    // backends must be in place before the queues use them, and cupsd must listen before lpadmin
    // can add any.
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            s_skip = "a private CUPS server needs root";
            return;
        }
        const char* templates = std::getenv("ORVALIS_CUPS_TEMPLATES");
        if (!templates || access("/usr/sbin/cupsd", X_OK) != 0 || access("/usr/sbin/lpadmin", X_OK) != 0) {
            s_skip = "cupsd, lpadmin or the templates are missing";
            return;
        }
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/orvalis-statement-XXXXXX";
        s_root = mkdtemp(pattern);
        // mkdtemp creates the directory for its owner alone. CUPS runs a backend that others may
        // execute under an unprivileged user, who must be able to pass through here and, with the
        // wider rights below, write into the jobs directory.
        fs::permissions(s_root, fs::perms(0755));
        s_jobs = s_root / "jobs";
        fs::create_directories(s_jobs);
        fs::permissions(s_jobs, fs::perms::all);
        s_port = freePort();
        const fs::path cups = s_root / "cups";
        if (runProgram({std::string(templates) + "/private-cupsd.sh", cups.string(), std::to_string(s_port),
                        (s_root / "orvalis").string()}) != 0) {
            s_failure = "private-cupsd.sh failed";
            return;
        }
        // The backends: one keeps each job, a stand-in answers for kst:/.
        const fs::path backends = cups / "serverbin/backend";
        // CUPS starts a backend without arguments to ask for its devices, and the script answers
        // with one line. For a job, $1 is the job's number and $6, if given, the file to print;
        // otherwise the data comes on standard input. Job 7 ends up in job-7.pdf.
        std::ofstream(backends / "keep") << "#!/bin/sh\n[ $# -eq 0 ] && { echo 'direct keep \"Unknown\" \"keep\"'; exit 0; }\n"
                                         << "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi > " << s_jobs.string() << "/job-$1.pdf\n";
        std::ofstream(backends / "kst") << "#!/bin/sh\nexit 0\n";
        for (const char* b : {"keep", "kst"})
            fs::permissions(backends / b, fs::perms(0755));
        const std::string conf = (cups / "etc/cupsd.conf").string();
        const std::string files = (cups / "etc/cups-files.conf").string();
        // With -f cupsd stays in the foreground, so s_cupsd is the process id of the server itself
        // and TearDownTestSuite can stop it and wait for it.
        const char* argv[] = {"/usr/sbin/cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
        if (posix_spawn(&s_cupsd, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            s_failure = "cannot start cupsd";
            return;
        }
        // posix_spawn returns before cupsd has opened its port, and lpadmin would fail if it ran
        // too early.
        if (!waitUntil([] { return canConnect(s_port); }, 10s)) {
            s_failure = "cupsd does not answer";
            return;
        }
        const std::string host = "127.0.0.1:" + std::to_string(s_port);
        for (const auto& [name, uri] : std::vector<std::pair<std::string, std::string>>{
                 {"Statements", "keep:/"}, {"OfficeFax", "keep:/"}, {"myfax", "keep:/"}, {"Laser2", "kst:/"}}) {
            // After -p, the option -E enables the queue and lets it accept jobs; placed before -p
            // it would ask for encryption instead.
            if (runProgram({"/usr/sbin/lpadmin", "-h", host, "-p", name, "-E", "-v", uri}) != 0) {
                s_failure = "lpadmin could not add " + name;
                return;
            }
        }
    }

    // Also runs after a setup that stopped early, so each part checks that there is something to
    // undo.
    static void TearDownTestSuite()
    {
        // kill with process id 0 would signal the test's own process group. Waiting for the
        // server's end keeps it from writing into the directory while that is being removed.
        if (s_cupsd > 0) {
            kill(s_cupsd, SIGTERM);
            int status = 0;
            waitpid(s_cupsd, &status, 0);
            s_cupsd = 0;
        }
        if (!s_root.empty() && !std::getenv("STATEMENT_TEST_KEEP_CUPS"))
            fs::remove_all(s_root);
    }

protected:
    // Skips or fails the test according to what the shared setup noted; a skip is checked first.
    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ASSERT_TRUE(s_failure.empty()) << s_failure;
    }

    static CupsServer server() { return {"127.0.0.1", s_port}; }

    static inline std::string s_skip;
    static inline std::string s_failure;
    static inline fs::path s_root;
    static inline fs::path s_jobs;
    static inline int s_port = 0;
    static inline pid_t s_cupsd = 0;
};

const QByteArray kPdf = QByteArray("%PDF-1.4\n% statement stand-in\n%%EOF\n");

// Follows a real statement from rendering to the backend and compares it byte for byte. The 15 s
// allowed for the signal exceed the job's own limit of 10 s plus 500 ms, so a slow server shows up
// as a failed job with its message and not as a missing signal.
TEST_F(PrivateCups, statement_reaches_the_queue)
{
    StatementValues values;
    values.recipient = "+33140000001";
    values.when = QDateTime::currentDateTime();
    values.pages = 1;
    const QByteArray pdf = renderStatementPdf(mainProgramTexts(), values);
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    StatementPrintJob job(server(), "Statements", pdf, "Fax acknowledgement", 10s);
    bool done = false, ok = false;
    QString error;
    QObject::connect(&job, &StatementPrintJob::finished, [&](bool success, const QString& text) {
        done = true;
        ok = success;
        error = text;
    });
    job.start();
    ASSERT_TRUE(waitUntil([&] { return done; }, 15s));
    ASSERT_TRUE(ok) << error.toStdString();
    // The backend keeps the job as it came (a queue without driver).
    ASSERT_TRUE(waitUntil([&] { return !fs::is_empty(s_jobs); }, 15s));
    // Relies on one file in the directory: no other test of this fixture gets a job as far as the
    // "keep" backend. Another printing test would need to tell its file apart.
    const fs::path kept = fs::directory_iterator(s_jobs)->path();
    // The shell creates the file before any data is in it, so its presence does not mean it is
    // complete; the size does.
    ASSERT_TRUE(waitUntil([&] { return fs::file_size(kept) == static_cast<uintmax_t>(pdf.size()); }, 15s));
    std::ifstream in(kept, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, pdf.toStdString()) << "the queue got the statement as written";
}

TEST_F(PrivateCups, printer_list_leaves_out_the_suite_queue_and_fax_names)
{
    std::string error;
    auto names = statementPrinters(server(), 5s, &error);
    // Makes the comparison independent of the server's order. Capitals sort before small letters,
    // so "Statements" comes ahead of "myfax".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Statements", "myfax"})) << error;
}

// The server itself is reachable here, so this covers a refusal by the server and not a time-out.
TEST_F(PrivateCups, unknown_queue_fails_with_a_reason)
{
    const PrintOutcome out = printPdf(server(), "NoSuchQueue", kPdf, "Fax acknowledgement", 5s);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.error.empty());
}

// A server that accepts connections and never answers.
class SilentServer {
public:
    SilentServer()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The kernel completes connections to a listening socket without accept being called.
        // Clients therefore connect at once and get stuck waiting for the reply, which is the wait
        // under test.
        listen(m_socket, 16);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { close(m_socket); }
    int port = 0;

private:
    int m_socket = -1;
};

TEST(CupsPrinting, silent_server_holds_the_time_out_and_the_caller_keeps_running)
{
    SilentServer silent;
    StatementPrintJob job({"127.0.0.1", silent.port}, "Statements", kPdf, "Fax acknowledgement", 1500ms);
    // ok starts as true so that the check for false proves the signal delivered a failure.
    bool done = false, ok = true;
    QString error;
    QObject::connect(&job, &StatementPrintJob::finished, [&](bool success, const QString& text) {
        done = true;
        ok = success;
        error = text;
    });
    // Counts timer events on the calling thread, which would stop if the printing blocked it.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QElapsedTimer clock;
    clock.start();
    job.start();
    // The connection and the wait for a reply happen on the other thread; a blocking start() would
    // take about 1500 ms.
    EXPECT_LT(clock.elapsed(), 100) << "start() does not wait for the server";
    ASSERT_TRUE(waitUntil([&] { return done; }, 5s));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    // The job's fallback timer fires at 1500 + 500 = 2000 ms, which leaves 500 ms of slack for a
    // busy machine.
    EXPECT_LT(clock.elapsed(), 2500) << "the answer came by the time-out";
    // A tick every 50 ms gives about 30 in 1500 ms, so 10 leaves room for delays.
    EXPECT_GE(ticks, 10) << "the event loop kept running";
}

// statementPrinters blocks its caller, so no event loop is needed. The limit of 3000 ms is
// generous beside the 1 s time-out: the test is about the call returning at all, with an error set
// that tells this empty list from a server without printers.
TEST(CupsPrinting, silent_server_gives_an_empty_printer_list_in_time)
{
    SilentServer silent;
    QElapsedTimer clock;
    clock.start();
    std::string error;
    EXPECT_TRUE(statementPrinters({"127.0.0.1", silent.port}, 1s, &error).empty());
    EXPECT_FALSE(error.empty());
    EXPECT_LT(clock.elapsed(), 3000);
}

} // namespace
} // namespace orvalis::statement
