// faxsend and the journal of sent faxes: a send recorded, the list, a resend
// to the failed and busy recipients only, and a kill -9 in the middle of a
// send that leaves its entry "interrupted" in an intact database.
#include "test_documents.h"
#include "wait_until.h"

#include "orvalis/faxsend/faxsend.h"
#include "orvalis/faxsim/server.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/journal/journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Sends faxes to a simulated server and then reads the journal database to see what each send left
// there. Most tests call faxsend's code in this process: the fixture makes a temporary folder with
// a document, a password file and a journal path, and its send helper adds the account and journal
// options to whatever a test asks. The kill test starts the real program instead, since SIGKILL on
// an in-process send would end the test run. Every test gets a new folder, so no entries carry
// over from one to the next.
extern char** environ;

using namespace std::chrono_literals;

namespace faxsend {
namespace {

namespace fs = std::filesystem;
using namespace orvalis;

class JournalSends : public ::testing::Test {
protected:
    // Copies the faults member into the server's configuration, so a derived fixture must fill
    // faults before it calls this.
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so it needs the writable buffer of a std::string,
        // not a literal.
        std::string pattern = (fs::temp_directory_path() / "faxsend-journal-XXXXXX").string();
        m_dir = mkdtemp(pattern.data());
        faxsim::Config config;
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        config.statusIntervalMs = 1;
        config.faults = faults;
        server = std::make_unique<faxsim::Server>(config);
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        document = (m_dir / "offer.plr").string();
        auto doc = test::twoPageDocument();
        ASSERT_EQ(writeDocument(document, *doc, nullptr, nullptr), 1);
        std::ofstream(m_dir / "password") << "secret\n";
        journal = (m_dir / "sent-faxes.sqlite").string();
    }
    void TearDown() override
    {
        // gtest runs TearDown even when an ASSERT in SetUp fails; the server object is created
        // before the first ASSERT, so the pointer is set by then.
        server->stop();
        fs::remove_all(m_dir);
    }

    // Runs faxsend in this process with args; returns the exit code.
    int send(std::vector<std::string> args)
    {
        // Appended after the caller's arguments, so a document comes before these options and the
        // parser has to take both orders. The user, group and password match the account set up in
        // SetUp.
        args.insert(args.end(), {"--server", "127.0.0.1:" + std::to_string(server->port()), "--user", "jdupont", "--group", "acme", "--password-file", (m_dir / "password").string(), "--journal-file", journal});
        Options options;
        std::string error;
        EXPECT_TRUE(parseOptions(args, options, &error)) << error;
        SilentMessageSink sink;
        Messages messages(sink, "Orvalis");
        ConnectionSlot slot;
        // Emptied before each run, so a test that sends twice checks only the output of the latest
        // run.
        out.str({});
        err.str({});
        return runFaxSend(options, Account{}, messages, out, err, slot);
    }

    // Uses EXPECT because ASSERT cannot return from a function with a result. On failure the
    // pointer is null, and the tests use it without checking.
    std::unique_ptr<Journal> open()
    {
        std::string error;
        auto j = Journal::open(journal, &error);
        EXPECT_TRUE(j) << error;
        return j;
    }

    std::vector<faxsim::Fault> faults;
    std::unique_ptr<faxsim::Server> server;
    std::string document;
    std::string journal;
    std::ostringstream out;
    std::ostringstream err;
    fs::path m_dir;
};

TEST_F(JournalSends, busy_send_is_listed_and_sent_again_to_the_busy_number_only)
{
    // Numbers ending in 13 are busy at the simulator.
    EXPECT_EQ(send({"--to", "+33140000013", "--follow-up", document}), kExitFailed) << err.str();
    auto j = open();
    auto entries = j->list();
    ASSERT_EQ(entries.size(), 1u);
    // A copy, not a reference: entries is assigned again after the resend, and first.id is still
    // needed then.
    const JournalEntry first = entries[0];
    EXPECT_EQ(first.state, JournalState::NotDelivered);
    EXPECT_EQ(first.program, "faxsend");
    ASSERT_EQ(first.recipients.size(), 1u);
    EXPECT_EQ(first.recipients[0].outcome, 2);
    EXPECT_TRUE(first.hasPages);
    EXPECT_NE(out.str().find("journal: entry " + std::to_string(first.id)), std::string::npos) << out.str();

    // Listing exits with kExitAccepted although the entry it shows was not delivered: the code
    // tells about the listing, not about the fax.
    EXPECT_EQ(send({"--journal", "13"}), kExitAccepted);
    EXPECT_NE(out.str().find("+33140000013: busy"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("not delivered"), std::string::npos) << out.str();

    // No document is named, so the pages have to come from the journal entry. The number is still
    // busy, hence the failure code again.
    EXPECT_EQ(send({"--resend", std::to_string(first.id), "--failed-only"}), kExitFailed) << err.str();
    entries = j->list();
    ASSERT_EQ(entries.size(), 2u);
    // The list starts with the newest entry: index 0 was the first send before, and is the resend
    // now.
    EXPECT_EQ(entries[0].resentFrom, first.id);
    EXPECT_EQ(entries[0].document, document);
    EXPECT_EQ(server->jobs().size(), 2u) << "the copy went to the server again";
    EXPECT_EQ(server->jobs()[1].pages.size(), 2u);
}

TEST_F(JournalSends, mailing_resend_failed_only_sends_to_the_failed_lines)
{
    // A mailing whose follow-up said (as a journal would after one): received, busy.
    int64_t id = 0;
    {
        // The inner block closes this journal handle before send opens the same file.
        auto j = open();
        JournalEntry e;
        e.program = "pelodesk";
        e.document = "offer.plr";
        e.pages = 2;
        e.priority = 1;
        e.server = "127.0.0.1:" + std::to_string(server->port());
        e.recipients = {{"+33140000001 NOM=\"Ann\"", 0}, {"+33140000002 NOM=\"Bob\"", 2}};
        std::ifstream in(document, std::ios::binary);
        std::vector<uint8_t> plr((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Stores the document's bytes with the entry, which is what lets the resend below run
        // without a document argument.
        id = j->begin(e, plr);
        JournalResult r;
        r.state = JournalState::NotDelivered;
        // Outcomes follow the order of the recipients: 0 belongs to the first line and 2 to the
        // second, so only the second is left for --failed-only.
        r.outcomes = {0, 2};
        ASSERT_TRUE(j->finish(id, r));
    }
    EXPECT_EQ(send({"--resend", std::to_string(id), "--failed-only"}), kExitAccepted) << err.str();
    ASSERT_EQ(server->jobs().size(), 1u);
    ASSERT_EQ(server->jobs()[0].recipients.size(), 1u);
    EXPECT_EQ(server->jobs()[0].recipients[0].number, "+33140000002");
    auto entries = open()->list();
    EXPECT_EQ(entries[0].state, JournalState::Accepted);
    EXPECT_EQ(entries[0].recipients.at(0).line, "+33140000002 NOM=\"Bob\"");
}

TEST_F(JournalSends, resend_of_an_unknown_entry_is_a_usage_error)
{
    EXPECT_EQ(send({"--resend", "999"}), kExitUsage);
    EXPECT_NE(err.str().find("no entry 999"), std::string::npos) << err.str();
}

TEST(JournalOptions, resend_takes_no_document_and_failed_only_needs_resend)
{
    // Each parse gets its own Options, so values set by a rejected command line cannot affect the
    // next check.
    Options options;
    std::string error;
    EXPECT_FALSE(parseOptions({"--resend", "3", "doc.plr"}, options, &error));
    Options other;
    EXPECT_FALSE(parseOptions({"--failed-only", "--to", "+33140000001", "doc.plr"}, other, &error));
    Options bad;
    EXPECT_FALSE(parseOptions({"--resend", "x"}, bad, &error));
    Options list;
    ASSERT_TRUE(parseOptions({"--journal", "dupont"}, list, &error)) << error;
    EXPECT_TRUE(list.listJournal);
    EXPECT_EQ(list.journalSearch, "dupont");
}

class KilledSend : public JournalSends {
protected:
    void SetUp() override
    {
        faxsim::Fault silent;
        silent.step = faxsim::Step::FollowUp;
        silent.action = faxsim::FaultAction::Silent;
        // Has to come before the base SetUp, which starts the server with the faults it finds. The
        // silence at the follow-up keeps faxsend waiting, so the kill lands while the send is
        // still open.
        faults = {silent};
        JournalSends::SetUp();
    }
};

TEST_F(KilledSend, kill_9_in_the_middle_leaves_the_entry_interrupted_and_the_database_intact)
{
    std::vector<std::string> args = {FAXSEND_PROGRAM, "--server", "127.0.0.1:" + std::to_string(server->port()), "--user",
                                     "jdupont", "--group", "acme", "--password-file", (m_dir / "password").string(),
                                     "--journal-file", journal, "--to", "+33140000001", "--follow-up", document};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // has returned.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait until the entry is written and the follow-up waits on the silent server.
    const bool running = orvalis::testkit::waitUntil([&] {
        // A job at the server shows that the document arrived; the journal is opened only once its
        // file exists.
        if (server->jobs().size() != 1 || !fs::exists(journal))
            return false;
        std::string error;
        auto j = Journal::open(journal, &error);
        return j && !j->list().empty() && j->list()[0].state == JournalState::Running;
    });
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked only after the kill and waitpid, so a wait that timed out leaves no child running.
    ASSERT_TRUE(running) << "faxsend never reached the follow-up";
    ASSERT_TRUE(WIFSIGNALED(status));

    auto j = open();
    EXPECT_TRUE(j->integrityOk());
    const auto entries = j->list();
    ASSERT_EQ(entries.size(), 1u);
    // A process cannot catch SIGKILL, so faxsend wrote no final state itself. The entry read as
    // Running while it lived must read as Interrupted once it is gone.
    EXPECT_EQ(entries[0].state, JournalState::Interrupted);
    EXPECT_TRUE(entries[0].hasPages);
}

} // namespace
} // namespace faxsend
