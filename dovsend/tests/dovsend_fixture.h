// The fixture of Dovsend's window tests: a memory registry with the branding,
// a scripted message sink, a recording launcher, faxsim on loopback, and
// small documents made on the spot.
#pragma once

#include "orvalis/dovsend/dovsend.h"
#include "orvalis/dovsend/quick_document.h"

#include "orvalis/base/scripted_messages.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/faxsim/server.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

namespace orvalis::dovsend::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// account() writes its values below this key, and the tests read back from it what the windows
// saved.
constexpr const char* kSettingsKey = "Software\\Tessaly\\Orvalis";

// Stored passwords marked "P:" (a stand-in for the desktop's protection).
class MarkedProtection final : public PasswordProtection {
public:
    // "secret" is stored as "P:secret". unprotect drops the first two characters without looking
    // at them, so it expects a value for which isProtected is true.
    std::optional<std::string> protect(std::string_view plain) override { return "P:" + std::string(plain); }
    bool isProtected(std::string_view stored) const override { return stored.substr(0, 2) == "P:"; }
    std::optional<std::string> unprotect(std::string_view stored) override { return std::string(stored.substr(2)); }
};

// Starts no process: it keeps each command line for the test to compare and answers with result.
class RecordingLauncher final : public pelodesk::Launcher {
public:
    bool spawn(const std::vector<std::string>& argv) override
    {
        started.push_back(argv);
        // Set on every call, but it matters when result is false: the test of a failed start
        // expects the system's "No such file" text.
        errno = ENOENT;
        return result;
    }
    std::vector<std::vector<std::string>> started;
    bool result = true;
};

// Waits for a condition with a deadline, running the event loop.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tried before the deadline, so one that already holds succeeds without
    // running any events.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // qWait handles events while it waits. A plain sleep would hold back the worker's queued
        // calls, and the condition could not come true.
        QTest::qWait(5);
    }
    return true;
}

// Calls seen() before each event of one type reaches a watched object.
class EventSpy final : public QObject {
public:
    // The spy keeps a reference to the watched object and takes its filter off in the destructor,
    // so the object must outlive the spy.
    EventSpy(QObject& watched, QEvent::Type type, std::function<void()> seen)
        : m_watched(watched), m_type(type), m_seen(std::move(seen))
    {
        m_watched.installEventFilter(this);
    }
    ~EventSpy() override { m_watched.removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            m_seen();
        // False lets the event go on to the object, so watching changes nothing in its behaviour.
        return false;
    }

private:
    QObject& m_watched;
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

// A complete capture: one page per entry of rows (fine when fine), row r black from byte 8 on.
inline std::string writeCapture(const fs::path& path, bool fine, int blackRows, bool withEnd = true)
{
    // The literals are split after \x1b because a hex escape takes in every hex digit that
    // follows: "\x1bBD" would be read as one number.
    std::string data = "\x1b"
                       "BD~\x1b"
                       "OP~\x1b"
                       "BP~";
    data += fine ? "\x1bSR1~" : "\x1bSR0~";
    for (int r = 0; r < blackRows; ++r) {
        // Each row command is followed by exactly 100 bytes of data, the count it names.
        data += "\x1bSB100~";
        data += std::string(100, '\xff');
    }
    data += "\x1b"
            "EP~";
    // These four bytes are what loadQuickDocument looks for at the end of a capture; leaving them
    // out makes a cut-off job.
    if (withEnd)
        data += "\x1b"
                "ED~";
    // The temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(path, std::ios::binary) << data;
    return path.string();
}

// A ".plr" file of a portrait fine page with a black band and a landscape page.
inline std::string writePlr(const fs::path& path)
{
    FaxDocument document;
    auto portrait = createBlankPage(kPortrait, kFine);
    // Zero bits are black: the band is 40 rows high and 100 bytes, or 800 pixels, wide from the
    // left edge.
    for (int r = 100; r < 140; ++r)
        std::fill(portrait->row(r), portrait->row(r) + 100, uint8_t{0});
    document.appendPage(std::move(portrait));
    auto landscape = createBlankPage(kLandscape, kFine);
    for (int r = 10; r < 20; ++r)
        std::fill(landscape->row(r), landscape->row(r) + 50, uint8_t{0});
    document.appendPage(std::move(landscape));
    EXPECT_EQ(writeDocument(path.string(), document, nullptr, nullptr), 1);
    return path.string();
}

// Each test gets its own folder, registry and services. A test calls account() and server() only
// if it needs them, then loads a document and opens a window on it.
class DovsendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders; a leftover of the same name is removed first.
        m_dir = fs::temp_directory_path() /
            ("dovsend-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "program");
        services.programFolder = (m_dir / "program").string();
        services.journalPath = (m_dir / "journal.sqlite").string();
        EXPECT_TRUE(registry.writeValues(Hive::ClassesRoot, kBrandingKey,
                                         {{"AppName", std::string("Orvalis")}, {"EntrepriseName", std::string("Tessaly")}}));
    }
    void TearDown() override
    {
        // The server stops before its client's folder is removed.
        if (m_server)
            m_server->stop();
        fs::remove_all(m_dir);
    }

    // The password unprotects to "secret", which the account in server() expects. The number is
    // stored in national form, so tests can see it rewritten as "+33140000001".
    void account()
    {
        EXPECT_TRUE(registry.writeValues(Hive::CurrentUser, kSettingsKey,
                                         {{"pseudo", std::string("jdupont")},
                                          {"gfa", std::string("acme")},
                                          {"passwd", std::string("P:secret")},
                                          {"server", std::string("127.0.0.1")},
                                          {"LastFax", std::string("0140000001")}}));
    }

    // Starts the simulator with the one account that account() stores. Call it before sending,
    // since the client learns the port from services; a second call replaces the server and ends
    // the first reference.
    faxsim::Server& server(std::vector<faxsim::Fault> faults = {}, std::optional<int> finalCode = {},
                           int statusIntervalMs = 1, fs::path dataDir = {})
    {
        faxsim::Config config;
        config.dataDir = std::move(dataDir);
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        config.faults = std::move(faults);
        config.finalCode = finalCode;
        config.statusIntervalMs = statusIntervalMs;
        m_server = std::make_unique<faxsim::Server>(config);
        std::string error;
        EXPECT_TRUE(m_server->start(&error)) << error;
        services.port = m_server->port();
        return *m_server;
    }

    // ASSERT leaves only this helper when it fails; the test itself goes on.
    void load(const std::string& path) { ASSERT_EQ(loadQuickDocument(path, document, nullptr), LoadOutcome::Loaded); }

    template <typename T>
    static T* control(QWidget& window, const char* id)
    {
        // The windows carry their control ids as object names. A wrong id or type is noted as a
        // failure and gives null.
        T* found = window.findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    // Sends from the main window and waits until the progress dialog is done.
    ProgressDialog& sendAndWait(MainWindow& window)
    {
        control<QPushButton>(window, "1")->click();
        ProgressDialog* progress = window.progressDialog();
        EXPECT_NE(progress, nullptr);
        // Button "1" of the progress dialog is enabled again only when the sending is over.
        EXPECT_TRUE(waitFor([&] { return control<QPushButton>(*progress, "1")->isEnabled(); }));
        return *progress;
    }

    static QStringList logOf(QWidget& dialog)
    {
        QStringList lines;
        auto* list = control<QListWidget>(dialog, "1030");
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }

    fs::path m_dir;
    MemoryRegistry registry;
    MarkedProtection protection;
    // The handler turns what the sink reports into a test failure, so a test announces each
    // message with expect() beforehand.
    ScriptedMessageSink sink{[](const std::string& m) { ADD_FAILURE() << m; }};
    RecordingLauncher launcher;
    // Built from the four members above, which must stay declared before it. SetUp fills in the
    // folder and the journal path, server() the port; the 10 ms times keep the waits short.
    DovsendServices services{registry, protection, sink, launcher, ".", "", kServerPort, 10ms, 10ms, {}};
    FaxDocument document;
    std::unique_ptr<faxsim::Server> m_server;
};

// The staged program folder, with the real tool plug-ins.
inline std::string stageFolder()
{
    const char* stage = std::getenv("ORVALIS_STAGE_DIR");
    return stage ? stage : ".";
}

// Rows from..to (excluded) of a received page that hold ink.
inline int inkRows(const faxsim::Raster& raster, int from, int to)
{
    int rows = 0;
    // The range is cut to the rows the page has, so a caller may ask beyond its end.
    for (int r = std::max(0, from); r < std::min(to, raster.rows); ++r) {
        const auto* row = raster.bits.data() + static_cast<size_t>(r) * static_cast<size_t>(raster.bytesPerRow);
        // White is 0xFF, so a single black pixel makes the row count.
        if (std::any_of(row, row + raster.bytesPerRow, [](uint8_t b) { return b != 0xFF; }))
            ++rows;
    }
    return rows;
}

} // namespace orvalis::dovsend::test
