// The faxsend program end to end: a ".plr" document with a fine and a normal
// page goes to faxsim; the TIFF the service stores decodes to the pages sent.
#include "faxsend_program.h"
#include "test_documents.h"
#include "wait_until.h"
#include "orvalis/convert/convert.h"
#include "sample_files.h"

#include "orvalis/faxsim/server.h"
#include "orvalis/doc/plr_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

using namespace std::chrono_literals;

namespace faxsend {
namespace {

using namespace orvalis::faxsend_testkit;

// Pages of a stored TIFF as fine rows, 1 = white; every page a full fax row wide.
std::vector<std::vector<uint8_t>> readTiffPages(const std::filesystem::path& path)
{
    // tiffPages returns fixed rows of 216 bytes whatever the width tag says, so the width is
    // checked apart: 216 bytes of 8 pixels make 1728. A file that cannot be opened gives no pages,
    // which the callers' size checks catch.
    std::vector<uint32_t> widths;
    std::vector<std::vector<uint8_t>> pages = tiffPages(path, &widths);
    for (const uint32_t width : widths)
        EXPECT_EQ(width, 1728u);
    return pages;
}

// Keeps everything of one test in a temporary folder, which is also the root given to the program
// for its settings and output. The server is not started in SetUp, because tests choose its
// configuration first or run without it.
class FaxsendProgram : public ::testing::Test {
protected:
    // Must run before server() and sendToArgs(), which use m_server. An ASSERT that fails here
    // leaves only this helper, not the test that called it.
    void startServer(faxsim::Config config)
    {
        // The stored TIFFs land in the test's folder, so they can be read back until the fixture
        // is destroyed.
        config.dataDir = m_folder.path() / "faxsim";
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        config.statusIntervalMs = 1;
        m_server = std::make_unique<faxsim::Server>(config);
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
    }
    // Keeps the document in m_document, so that a test can compare the pages the server stored
    // with the ones sent.
    std::string writeDocument()
    {
        m_document = test::twoPageDocument();
        const std::string path = (m_folder.path() / "two-pages.plr").string();
        // The qualifier is needed: the plain name would find this member function instead. The
        // result 1 means success.
        EXPECT_EQ(orvalis::writeDocument(path, *m_document, nullptr, nullptr), 1);
        return path;
    }
    // The file ends with a newline, which must not count as part of the password, or the login as
    // "secret" would be refused. Each call overwrites the same file.
    std::string passwordFile(const std::string& password)
    {
        const std::filesystem::path path = m_folder.path() / "password";
        std::ofstream(path) << password << '\n';
        return path.string();
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(m_server->port()); }
    // The arguments of a send of doc to one number, the account given on the
    // command line and its password in a file.
    std::vector<std::string> sendToArgs(const std::string& password, const std::string& number, const std::string& doc,
                                        bool followUp = false)
    {
        // The server's address stays at index 1: the host name test replaces args[1].
        std::vector<std::string> args = {"--server", server(), "--user", "jdupont", "--group", "acme",
                                         "--password-file", passwordFile(password), "--to", number};
        if (followUp)
            args.push_back("--follow-up");
        args.push_back(doc);
        return args;
    }

    // Declared first and so destroyed last: the server, which keeps its data in this folder, goes
    // before it.
    test::TempFolder m_folder;
    std::unique_ptr<faxsim::Server> m_server;
    std::unique_ptr<orvalis::FaxDocument> m_document;
};

TEST_F(FaxsendProgram, fine_and_normal_page_arrive_as_sent_with_follow_up)
{
    startServer({});
    const std::string doc = writeDocument();
    const ProgramRun run = runProgram(sendToArgs("secret", "+33140000001", doc, true), m_folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("step: Protocole : CONNECT (connecting)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("follow-up: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("outcome: +33140000001: The recipient's fax has received your document"), std::string::npos)
        << run.out;
    // Pages count from 1 and the follow-up's tokens say what they mean.
    EXPECT_NE(run.out.find("step: sending page 1 of 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("step: sending page 2 of 2\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("page 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("follow-up: price: 0.30 EUR\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("follow-up: dialling the recipient\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Help..."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("secret"), std::string::npos) << "the password must never be printed";

    // The program may exit before the server has closed its side of the session, so the jobs are
    // read only after this wait.
    ASSERT_TRUE(m_server->waitForSessions(1, 5s));
    const auto jobs = m_server->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].recipients.size(), 1u);
    const auto pages = readTiffPages(jobs[0].recipients[0].tiffPath);
    ASSERT_EQ(pages.size(), 2u);
    // Both pages are compared as fine rows, the normal one too, because the stored TIFF is read in
    // that form.
    EXPECT_EQ(pages[0], test::expectedFineRows(*m_document->pageAt(0)));
    EXPECT_EQ(pages[1], test::expectedFineRows(*m_document->pageAt(1)));
}

TEST_F(FaxsendProgram, a_pdf_is_converted_and_arrives_as_its_converted_pages)
{
    namespace ct = orvalis::convert::testing;
    ct::PdfPage first, second;
    first.content = ct::textContent({"Quarterly report", "Sales rose in every region."}) + ct::ruleContent(50, 140);
    second.content = ct::textContent({"Second page"}) + ct::photoContent(100, 300, 400, 300);
    const std::string pdf = (m_folder.path() / "report.pdf").string();
    ct::writeFile(pdf, ct::makePdf({first, second}));
    startServer({});
    const ProgramRun run = runProgram(sendToArgs("secret", "+33140000001", pdf), m_folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("step: converting the PDF: page 1 of 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("step: converting the PDF: page 2 of 2\n"), std::string::npos) << run.out;

    // The reference pages come from the same converter, run in the test process on the same file.
    // The comparison therefore checks that conversion inside faxsend and the transmission change
    // nothing, not that the converter draws the PDF correctly.
    const orvalis::convert::ConvertResult converted = orvalis::convert::convertFile(pdf, {});
    ASSERT_TRUE(converted.ok()) << converted.message;
    ASSERT_TRUE(m_server->waitForSessions(1, 5s));
    const auto jobs = m_server->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].recipients.size(), 1u);
    const auto pages = readTiffPages(jobs[0].recipients[0].tiffPath);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], test::expectedFineRows(*converted.pages[0]));
    EXPECT_EQ(pages[1], test::expectedFineRows(*converted.pages[1]));
}

TEST_F(FaxsendProgram, a_damaged_pdf_is_one_line_naming_the_file_and_nothing_is_sent)
{
    const std::string pdf = (m_folder.path() / "broken.pdf").string();
    // The text stops inside the first object, so the header looks like a PDF but there is no page
    // to convert.
    orvalis::convert::testing::writeFile(pdf, "%PDF-1.4\n1 0 obj << /Type /Cat");
    startServer({});
    const ProgramRun run = runProgram(sendToArgs("secret", "+33140000001", pdf), m_folder.path());
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    // Compared as a whole, so a second line on stderr would fail the test. The message gives the
    // bare file name, without its folder.
    EXPECT_EQ(run.err, "faxsend: broken.pdf: the PDF is damaged and cannot be read\n");
    EXPECT_TRUE(m_server->jobs().empty());
}

TEST_F(FaxsendProgram, busy_number_with_follow_up_exits_1)
{
    startServer({});
    const std::string doc = writeDocument();
    // With --follow-up the program waits for the fate of the fax, so a busy number becomes exit
    // code 1 with the reason on stderr.
    const ProgramRun run = runProgram(sendToArgs("secret", "+33140000013", doc, true), m_folder.path());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("The recipient's fax is busy"), std::string::npos) << run.err;
}

TEST_F(FaxsendProgram, refused_login_exits_1_with_the_reason)
{
    startServer({});
    const std::string doc = writeDocument();
    // The account's password is "secret", so the server refuses this one at the login.
    const ProgramRun run = runProgram(sendToArgs("wrong", "+33140000001", doc), m_folder.path());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    // The expected text joins the server's address, the step that failed and the reason; the whole
    // of stderr has to equal it.
    const std::string expected = "faxsend: " + server() +
        " refused the document at the login step: Unavailable account\n";
    EXPECT_EQ(run.err, expected);
}

TEST_F(FaxsendProgram, mailing_from_a_recipients_file_with_the_account_of_the_settings_store)
{
    faxsim::Config config;
    config.keyLetters = "QRST"; // the key letters come from the "LoginKey" setting
    startServer(config);
    const std::string doc = writeDocument();
    std::ofstream(m_folder.path() / "classes.toml") << "[\"Orvalis\\\\var\"]\nAppName = \"Orvalis\"\n"
                                                       "EntrepriseName = \"Tessaly\"\n";
    // The command line below gives no server, user or password, so they have to come from here and
    // match the account of startServer. Written after the server has started, because its port is
    // known only then.
    std::ofstream(m_folder.path() / "user.toml")
        << "[\"Software\\\\Tessaly\\\\Orvalis\"]\npseudo = \"jdupont\"\ngfa = \"acme\"\npasswd = \"secret\"\n"
        << "server = \"" << server() << "\"\nLoginKey = \"QRST\"\nSpeederFlag = 1\n";
    std::ofstream(m_folder.path() / "list.txt") << "0140000001\tNAME=Ada\n"
                                                   "0140000002\tNAME=Bob\n"
                                                   "0140000001\tNAME=Ada again\n"
                                                   "not a number\n";
    const ProgramRun run = runProgram({"--recipients", (m_folder.path() / "list.txt").string(), "--comment", "Q4", doc},
                                      m_folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("recipients: 2 kept of 4 lines (1 invalid, 1 duplicates, 0 burnt)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("accepted: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("left out: line 3 \"0140000001\": duplicate\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("left out: line 4 \"not a number\": invalid number\n"), std::string::npos) << run.out;
    ASSERT_TRUE(m_server->waitForSessions(1, 5s));
    const auto jobs = m_server->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].streamMode);
    ASSERT_EQ(jobs[0].recipients.size(), 2u);
    // The number and the field are both rewritten on the way: "0140000001", a tab and NAME=Ada
    // arrive as +33140000001 NAME="Ada".
    EXPECT_EQ(jobs[0].recipients[0].line, "+33140000001 NAME=\"Ada\"");
    EXPECT_EQ(jobs[0].recipients[1].line, "+33140000002 NAME=\"Bob\"");
}

TEST_F(FaxsendProgram, interrupt_stops_a_send_blocked_on_a_silent_server)
{
    faxsim::Config config;
    faxsim::Fault silent;
    silent.step = faxsim::Step::StartDoc;
    // The server stops answering at the start of the document, so the program is held in a wait
    // that only its own timeout or a signal can end.
    silent.action = faxsim::FaultAction::Silent;
    config.faults.push_back(silent);
    startServer(config);
    const std::string doc = writeDocument();
    // Started without waiting for its end, because the signal has to reach it while it runs.
    const pid_t pid = startProgram(sendToArgs("secret", "+33140000001", doc), m_folder.path());
    // Must stop the test on failure: startProgram returns -1 then, and kill with pid -1 signals
    // every process the user may signal.
    ASSERT_GT(pid, 0);
    // Wait until the program is blocked on the silent reply (its main thread
    // runs the session).
    EXPECT_TRUE(orvalis::testkit::waitUntil([&] {
        // The text alone could be seen before the program blocks, so the wait on descriptors is
        // checked too. On Linux the main thread's id equals the process id, hence pid twice.
        return readAll(programOut(m_folder.path())).find("Starting to send the document") != std::string::npos &&
            orvalis::testkit::waitsOnDescriptors(pid, pid);
    }));
    // The wait above is an EXPECT, so even when it fails the child still gets its signal and is
    // reaped.
    const auto stopAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGINT), 0); // the pid this test started
    const ProgramRun run = finishProgram(pid, m_folder.path());
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s);
    // Exit code 1 shows that the program handled the signal and returned from main; a process
    // ended by SIGINT itself would give -1 here.
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("faxsend: stopped"), std::string::npos) << run.err;
}

// A server that accepts the connection and then sends one junk byte at a
// time, or nothing at all, until the test ends.
class SlowServer {
public:
    // Binds and listens before the thread starts, so the port is known and a client can connect as
    // soon as the constructor returns.
    explicit SlowServer(std::chrono::milliseconds byteEvery)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which makes the kernel pick a free one;
        // getsockname reads it back below.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(m_listen, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, byteEvery] {
            pollfd p{m_listen, POLLIN, 0};
            // Polls in steps of 20 ms instead of blocking in accept, so the destructor can end the
            // thread even if no client ever connects.
            while (!m_quit.load() && ::poll(&p, 1, 20) == 0) {
            }
            const int fd = m_quit.load() ? -1 : ::accept(m_listen, nullptr, nullptr);
            while (fd >= 0 && !m_quit.load()) {
                // MSG_NOSIGNAL matters because the client hangs up at its timeout: without it, a
                // send to the closed connection would raise SIGPIPE and end the test process.
                if (byteEvery.count() > 0)
                    ::send(fd, "x", 1, MSG_NOSIGNAL);
                // A silent server still sleeps 20 ms a round, since sleeping for 0 ms would keep a
                // core busy. The sleep also bounds how long the destructor waits for the thread.
                std::this_thread::sleep_for(byteEvery.count() > 0 ? byteEvery : 20ms);
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~SlowServer()
    {
        // The order matters: the flag ends the thread's loops, join waits for that, and only then
        // is the listening socket closed, so the thread never polls a closed descriptor.
        m_quit.store(true);
        m_thread.join();
        ::close(m_listen);
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

struct SlowServerRow {
    const char* name;
    std::chrono::milliseconds byteEvery; // 0: silent
};

class FaxsendSlowServer : public FaxsendProgram, public ::testing::WithParamInterface<SlowServerRow> { };

TEST_P(FaxsendSlowServer, gives_up_at_the_timeout_of_one_reply)
{
    // Takes the place of the simulator. m_server stays null, so the arguments are written out
    // below instead of coming from sendToArgs.
    SlowServer slow(GetParam().byteEvery);
    const std::string doc = writeDocument();
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = runProgram({"--server", slow.server(), "--user", "jdupont", "--group", "acme",
                                       "--password-file", passwordFile("secret"), "--to", "+33140000001",
                                       "--timeout", "1", doc},
                                      m_folder.path());
    // At one byte every 100 ms, about 10 bytes arrive within the 1 s timeout. If each byte
    // restarted the clock, the program would never give up; the 20 s limit leaves room for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "one reply's wait went on past its timeout";
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "faxsend: the server did not answer for 1 s at the connect step\n");
}

// The row's name becomes part of the test's name, where gtest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(FaxsendProgram, FaxsendSlowServer,
                         ::testing::Values(SlowServerRow{"trickling_one_junk_byte_at_a_time", 100ms},
                                           SlowServerRow{"silent", 0ms}),
                         [](const auto& row) { return std::string(row.param.name); });

// A timeout of 11 s passes the 10 s mark once and ends before 20 s, so one waiting line is due.
// The test therefore takes at least 11 s.
TEST_F(FaxsendProgram, a_long_wait_on_the_server_is_reported_every_10_s)
{
    SlowServer silent(0ms);
    const std::string doc = writeDocument();
    const ProgramRun run = runProgram({"--server", silent.server(), "--user", "jdupont", "--group", "acme",
                                       "--password-file", passwordFile("secret"), "--to", "+33140000001",
                                       "--timeout", "11", doc},
                                      m_folder.path());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("waiting for the server\u2026 (10 s)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "faxsend: the server did not answer for 11 s at the connect step\n");
}

TEST_F(FaxsendProgram, each_failure_is_one_line_naming_the_server_and_the_cause)
{
    // No server on the port: the connection is refused.
    const int closedPort = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT, because ASSERT cannot be used in a lambda that returns a value.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd); // bound, never listening, now free: nothing answers there
        return ntohs(a.sin_port);
    }();
    const std::string doc = writeDocument();
    const std::string address = "127.0.0.1:" + std::to_string(closedPort);
    ProgramRun run = runProgram({"--server", address, "--user", "u", "--group", "g", "--password-file",
                                 passwordFile("p"), "--to", "+33140000001", doc},
                                m_folder.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "faxsend: cannot connect to " + address + ": connection refused\n");

    // A file that is no document of any type faxsend takes (plain text is one now).
    const std::string text = (m_folder.path() / "notes.bin").string();
    // The literal is split because E is a hex digit and would be read as part of \x7F. The length
    // 10 is given because the last three bytes are zero and a plain C string would stop at the
    // first: 1 + 3 + 3 + 3 = 10.
    std::ofstream(text, std::ios::binary) << std::string("\x7F"
                                                         "ELF\x02\x01\x01\0\0\0",
                                                         10);
    // Nothing listens at this address, yet the error is about the file: the document is checked
    // before any connection is tried.
    run = runProgram({"--server", address, "--to", "+33140000001", text}, m_folder.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "faxsend: " + text + ": not a fax document or a captured print job\n");
    run = runProgram({"--server", address, "--to", "+33140000001", text + ".missing"}, m_folder.path());
    EXPECT_EQ(run.err, "faxsend: " + text + ".missing: no such file\n");
}

TEST_F(FaxsendProgram, server_given_by_host_name)
{
    startServer({});
    const std::string doc = writeDocument();
    std::vector<std::string> args = sendToArgs("secret", "+33140000001", doc);
    // Replaces the numeric address that sendToArgs put there, so the program has to resolve the
    // name before it connects.
    args[1] = "localhost:" + std::to_string(m_server->port());
    const ProgramRun run = runProgram(args, m_folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

TEST_F(FaxsendProgram, help_exits_0)
{
    // Needs no server: main prints the help and returns before it reads the settings. Help goes to
    // stdout, while the usage text after an error goes to stderr.
    const ProgramRun run = runProgram({"--help"}, m_folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("--timeout SECONDS"), std::string::npos);
}

TEST_F(FaxsendProgram, bad_usage_exits_2)
{
    // A recipient without a document is refused while the arguments are parsed, so no server is
    // needed here either.
    const ProgramRun run = runProgram({"--to", "+33140000001"}, m_folder.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage: faxsend"), std::string::npos);
}

} // namespace
} // namespace faxsend
