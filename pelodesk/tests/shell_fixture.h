// The main window started as the program starts it, offscreen, with the
// settings hive in a temporary folder and the staged plug-ins: the fixture of
// the shell's tests.
#pragma once

#include "orvalis/pelodesk/app.h"
#include "orvalis/pelodesk/captured_job.h"
#include "test_support.h"

#include "orvalis/doc/plr_format.h"
#include "orvalis/platform/sodium_password.h"
#include "orvalis/platform/toml_registry.h"

#include <QApplication>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pelodesk_test {

using namespace orvalis;
using namespace orvalis::pelodesk;

class NoLauncher final : public Launcher {
public:
    std::vector<std::vector<std::string>> started;
    bool spawn(const std::vector<std::string>& argv) override
    {
        started.push_back(argv);
        return true;
    }
};

class ShellTest : public ::testing::Test {
protected:
    ShellTest()
        : m_registry(HivePaths::underRoot(m_root.path())), m_protection(m_root.file("key")), m_sink(scriptedSink())
    {
        m_program = m_root.file("program");
        makeProgramFolder(m_program, {"data_tool"});
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "AppName", "Orvalis"));
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "EntrepriseName", "Tessaly"));
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", m_program));
        // The folder watcher hands its captures over from the test's folder.
        EXPECT_TRUE(m_registry.writeString(Hive::CurrentUser, kWatcherProfileKey, kWatcherOutputValue, m_root.path()));
    }

    void writeDocumentFile(const std::string& path, int pages, Resolution resolution = kFine)
    {
        ToolHost host;
        EXPECT_GT(host.loadTools(m_program, nullptr, nullptr), 0);
        FaxDocument d;
        d.setToolHost(&host);
        for (int i = 0; i < pages; ++i) {
            FaxPage& p = d.appendPage(createBlankPage(kPortrait, resolution));
            // A black band on each page, so the gray image shows ink.
            for (int y = 100; y < 300; ++y)
                std::memset(p.row(y) + 20, 0x00, 100);
        }
        ASSERT_EQ(writeDocument(path, d, &host, nullptr), 1);
    }

    std::unique_ptr<Pelodesk> start(const std::string& commandLine)
    {
        auto app = std::make_unique<Pelodesk>(m_registry, m_protection, m_folders, m_sink, m_launcher);
        EXPECT_EQ(app->start(commandLine), 1);
        if (app->window()) {
            app->window()->resize(1000, 800);
            QApplication::processEvents();
        }
        return app;
    }

    TempFolder m_root;
    std::string m_program;
    TomlRegistry m_registry;
    SodiumPasswordProtection m_protection;
    SystemFolders m_folders;
    ScriptedMessageSink m_sink;
    NoLauncher m_launcher;
};

} // namespace pelodesk_test
