// End to end: the real pelodesk program started unattended on a captured job
// with "AutoMailingFile" set sends a three-recipient personalized mailing to
// the fax service simulator. The personalization field comes from the user's
// document template (made with the Perso tool), the values from the
// recipients file; each recipient's TIFF holds its own values.
#include "orvalis/faxsim/server.h"
#include "orvalis/pelodesk/captured_job.h"
#include "orvalis/pelodesk/document_template.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/platform/toml_registry.h"
#include "perso_field.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QDeadlineTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; runProgram copies the list for the
// child.
extern char** environ;

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The environment variable wins over the path compiled in, so the same test binary can be pointed
// at another stage.
std::string stageDir()
{
    const char* stage = std::getenv("ORVALIS_STAGE_DIR");
    return stage ? stage : PELODESK_STAGE_DIR;
}

// The pages of a stored TIFF, 216 bytes a row, 1 = black.
std::vector<std::vector<uint8_t>> tiffPages(const std::string& path)
{
    // A file that cannot be opened gives an empty list, which the caller must check before
    // indexing.
    std::vector<std::vector<uint8_t>> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return pages;
    // TIFFOpen already stands on the first page, so a page is read before moving on to the next.
    do {
        uint32_t rows = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
        std::vector<uint8_t> page;
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
        // Stops at the first row that cannot be read, which leaves that page shorter. A row must
        // have at least 216 bytes, enough for 1728 pixels.
        for (uint32_t r = 0; r < rows && TIFFReadScanline(tif, line.data(), r, 0) >= 0; ++r)
            page.insert(page.end(), line.begin(), line.begin() + 216);
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Starts program with args and the environment plus env; waits for it with
// a deadline and stops it (by its pid) when the deadline passes.
int runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv, std::chrono::seconds limit, bool* timedOut)
{
    // Returns the child's exit code, or -1 if it could not be started, was ended by a signal or
    // ran out of time; timedOut singles out the last case. It is not written when the start fails,
    // so the caller sets it beforehand.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The spawn call wants arrays of pointers ended by a null. They point into the strings of env,
    // which is complete by now and must not grow again, or they would dangle.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0)
        return -1;
    QDeadlineTimer deadline(limit);
    int status = 0;
    *timedOut = false;
    // With WNOHANG the call returns 0 as long as the child runs, and its pid once it has ended.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            *timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The killed child has been waited for by now, so no zombie is left.
            return -1;
        }
        ::usleep(20000); // polling the child's end, bounded by the deadline
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the fax service simulator inside the test process, on a data folder of its own under
// m_root. The program under test is a separate process: it learns of the server through the
// registry files and is judged by its exit code, by what the server received and by the settings
// it leaves behind.
class UnattendedMailing : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        // The process id and a random number keep parallel runs out of each other's folder.
        m_root = fs::temp_directory_path() / ("pelodesk-mailing-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(m_root / "captures");
        faxsim::Config config;
        config.dataDir = m_root / "faxsim";
        // The same account is written to the registry below as "pseudo", "gfa" and "passwd"; the
        // two must agree or the program cannot log in.
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        config.statusIntervalMs = 1;
        m_server = std::make_unique<faxsim::Server>(config);
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no server yet. It is stopped
        // before the folder holding its data is removed.
        if (m_server)
            m_server->stop();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    fs::path m_root;
    std::unique_ptr<faxsim::Server> m_server;
};

TEST_F(UnattendedMailing, a_captured_job_goes_to_three_recipients_each_with_its_own_values)
{
    // The same root goes to the child as ORVALIS_ROOT, so both processes work on the same registry
    // files.
    TomlRegistry registry(HivePaths::underRoot(m_root.string()));
    const std::string settingsKey = "Software\\Tessaly\\Orvalis";
    EXPECT_TRUE(registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "AppName", "Orvalis"));
    EXPECT_TRUE(registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "EntrepriseName", "Tessaly"));
    EXPECT_TRUE(registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", stageDir()));
    EXPECT_TRUE(registry.writeString(Hive::CurrentUser, kWatcherProfileKey, kWatcherOutputValue, (m_root / "captures").string()));

    // The recipients file, written in UTF-8 with a name that Windows-1252 holds.
    const fs::path list = m_root / "list.txt";
    // The first row names the keys, and NAME and CODE match those in the field's text. The last
    // name has its accented letter as the two bytes C3 A9.
    std::ofstream(list, std::ios::binary) << "NAME;CODE;FAX\r\n"
                                             "Ada;4711;01 40 00 00 01\r\n"
                                             "Bob;0815;01 40 00 00 02\r\n"
                                             "Chlo\xC3\xA9;42;01 40 00 00 03\r\n";
    registry.writeValues(Hive::CurrentUser, settingsKey,
                         {{"pseudo", std::string("jdupont")},
                          {"gfa", std::string("acme")},
                          {"passwd", std::string("secret")},
                          {"server", "127.0.0.1:" + std::to_string(m_server->port())},
                          {"AutoSend", uint32_t{1}},
                          {"AutoMailingFile", list.string()},
                          {"expert", uint32_t{1}}});

    // The user's template: one Perso field on page 1.
    {
        ToolHost host;
        ASSERT_GT(host.loadTools(stageDir(), nullptr, nullptr), 1);
        ToolModule* perso = host.findModule(ORV_TYPE_PERSO);
        ASSERT_NE(perso, nullptr);
        FaxDocument document;
        document.setToolHost(&host);
        FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
        Cadre* field = host.createObject(page, *perso, CadreRect{}, PageRect{120, 1600, 1500, 1700});
        ASSERT_NE(field, nullptr);
        // The test reaches into the tool's own data type, so it must be built with the same
        // perso_field.h as the loaded tool. UpdateData follows, to let the tool take up the new
        // text.
        auto* data = static_cast<perso::PersoField*>(field->toolData);
        data->setText("Dear $NAME, your code is $CODE");
        perso->UpdateData(field->toolData, field);
        ASSERT_EQ(writeTemplate(registry, settingsKey, document, host).stored, 1);
        // Cleared while the host is alive, because the field's data belongs to its tool.
        document.clearPages();
    }

    // The captured job, as the watcher hands it over.
    const fs::path job = m_root / "captures" / "job.tmp";
    // A copy, so the run cannot use up or change the sample.
    fs::copy_file(fs::path(ORVALIS_SAMPLES_DIR) / "orvalis-sample.prn", job);

    bool timedOut = false;
    // The offscreen platform lets Qt run without a display.
    const int code = runProgram(stageDir() + "/pelodesk", {job.string()},
                                {"ORVALIS_ROOT=" + m_root.string(), "QT_QPA_PLATFORM=offscreen"}, 90s, &timedOut);
    ASSERT_FALSE(timedOut) << "an unattended run never waits";
    EXPECT_EQ(code, 0);

    ASSERT_TRUE(m_server->waitForSessions(1, 20s));
    const auto jobs = m_server->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].recipients.size(), 3u);
    ASSERT_FALSE(jobs[0].pages.empty());
    ASSERT_EQ(jobs[0].pages[0].fields.size(), 1u) << "the template's field went with page 1";
    // The text arrives with its placeholders; the values travel separately, with each recipient.
    EXPECT_EQ(jobs[0].pages[0].fields[0].text, "Dear $NAME, your code is $CODE");
    // The accented letter is now the single byte E9, its Windows-1252 form.
    const char* const names[] = {"Ada", "Bob", "Chlo\xE9"};
    const char* const codes[] = {"4711", "0815", "42"};
    std::vector<std::vector<uint8_t>> firstPages;
    for (size_t r = 0; r < 3; ++r) {
        const faxsim::ReceivedRecipient& recipient = jobs[0].recipients[r];
        // The number is turned into international form: "01 40 00 00 01" loses its spaces and
        // leading 0 and gains +33, giving +33140000001.
        EXPECT_EQ(recipient.number, "+3314000000" + std::to_string(r + 1));
        // FAX is not among the fields, since that column supplies the number.
        EXPECT_EQ(recipient.fields,
                  (std::vector<std::pair<std::string, std::string>>{{"NAME", names[r]}, {"CODE", codes[r]}}));
        const auto pages = tiffPages(recipient.tiffPath.string());
        ASSERT_FALSE(pages.empty());
        firstPages.push_back(pages[0]);
    }
    // The three pages share one background, so two equal images would mean that the values were
    // not drawn.
    EXPECT_NE(firstPages[0], firstPages[1]) << "each recipient's page holds its own values";
    EXPECT_NE(firstPages[1], firstPages[2]);
    EXPECT_NE(firstPages[0], firstPages[2]);

    // The run's result, written with the settings at exit.
    TomlRegistry after(HivePaths::underRoot(m_root.string()));
    EXPECT_EQ(after.readDword(Hive::CurrentUser, settingsKey, "AutoSendReturn"), std::optional<uint32_t>(0));
    EXPECT_EQ(after.readString(Hive::CurrentUser, settingsKey, "LastUnique", 256), jobs[0].uniqueId);
}

} // namespace
