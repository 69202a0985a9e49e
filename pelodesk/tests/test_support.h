// Shared helpers of the Pelodesk tests: temporary folders, program folders
// with chosen plug-ins, scripted messages that fail the test.
#pragma once

#include "orvalis/base/scripted_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace pelodesk_test {

namespace fs = std::filesystem;

inline std::string stageDir()
{
    const char* stage = std::getenv("ORVALIS_STAGE_DIR");
    return stage ? stage : PELODESK_STAGE_DIR;
}

inline std::string testPluginDir()
{
    const char* dir = std::getenv("PELODESK_TEST_PLUGINS");
    return dir ? dir : PELODESK_TEST_PLUGIN_DIR;
}

// A fresh folder removed with the object.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "pelodesk-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        m_path = made ? made : "";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A program folder: DLLS/Unknown.so (unless withUnknown is false), the user
// guide, and the named test plug-ins in Tools/.
inline void makeProgramFolder(const std::string& folder, std::initializer_list<std::string> tools,
                              bool withUnknown = true)
{
    fs::create_directories(folder + "/DLLS");
    fs::create_directories(folder + "/Tools");
    if (withUnknown)
        fs::create_symlink(stageDir() + "/DLLS/Unknown.so", folder + "/DLLS/Unknown.so");
    if (fs::exists(stageDir() + "/DLLS/PLRPaint.so"))
        fs::create_symlink(stageDir() + "/DLLS/PLRPaint.so", folder + "/DLLS/PLRPaint.so");
    if (fs::exists(stageDir() + "/help"))
        fs::create_directory_symlink(stageDir() + "/help", folder + "/help");
    for (const std::string& tool : tools)
        fs::create_symlink(testPluginDir() + "/" + tool + ".so", folder + "/Tools/" + tool + ".so");
}

inline orvalis::ScriptedMessageSink scriptedSink()
{
    return orvalis::ScriptedMessageSink([](const std::string& problem) { ADD_FAILURE() << problem; });
}

} // namespace pelodesk_test
