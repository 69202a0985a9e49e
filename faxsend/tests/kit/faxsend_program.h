// The faxsend program as its tests run it: started with argv (no shell), its
// settings store under a test's root folder and its output in files there;
// and the pages of a TIFF the fax service stored.
#pragma once

#include <tiffio.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace orvalis::faxsend_testkit {

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The folder the build stages the programs, libraries and tools in.
inline std::string stageDir()
{
    const char* stage = std::getenv("ORVALIS_STAGE_DIR");
    return stage ? stage : FAXSEND_TESTKIT_STAGE_DIR;
}

inline std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where a program started under root writes its standard output and error.
inline std::filesystem::path programOut(const std::filesystem::path& root)
{
    return root / "stdout.txt";
}
inline std::filesystem::path programErr(const std::filesystem::path& root)
{
    return root / "stderr.txt";
}

// The machine-wide part of the settings store under root, naming folder as the
// program's folder (where faxsend finds the tool plug-ins).
inline void writeProgramFolder(const std::filesystem::path& root, const std::string& folder)
{
    std::ofstream(root / "classes.toml") << "[\"Orvalis\\\\var\"]\nAppName = \"Orvalis\"\n"
                                            "EntrepriseName = \"Tessaly\"\n"
                                            "[\"Orvalis\\\\shell\\\\open\\\\command\"]\npath = \""
                                         << folder << "\"\n";
}

// Starts faxsend with args, its settings store under root; the pid, or -1.
inline pid_t startProgram(const std::vector<std::string>& args, const std::filesystem::path& root)
{
    const std::filesystem::path outPath = programOut(root);
    const std::filesystem::path errPath = programErr(root);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ORVALIS_ROOT=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("ORVALIS_ROOT=" + root.string());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {FAXSEND_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, FAXSEND_PROGRAM, &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a program startProgram started under root; its exit code (-1 when
// it did not start or did not exit) and output.
inline ProgramRun finishProgram(pid_t pid, const std::filesystem::path& root)
{
    ProgramRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.out = readAll(programOut(root));
    run.err = readAll(programErr(root));
    return run;
}

inline ProgramRun runProgram(const std::vector<std::string>& args, const std::filesystem::path& root)
{
    return finishProgram(startProgram(args, root), root);
}

// The pages of a stored TIFF as fine rows of 216 bytes, 1 = white; each page's
// width in widths when given.
inline std::vector<std::vector<uint8_t>> tiffPages(const std::filesystem::path& path,
                                                   std::vector<uint32_t>* widths = nullptr)
{
    std::vector<std::vector<uint8_t>> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return pages;
    do {
        uint32_t width = 0, rows = 0;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        if (widths)
            widths->push_back(width);
        std::vector<uint8_t> page;
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint32_t r = 0; r < rows && TIFFReadScanline(tif, line.data(), r, 0) >= 0; ++r)
            for (size_t b = 0; b < 216; ++b)
                page.push_back(photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(~line[b]) : line[b]);
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

} // namespace orvalis::faxsend_testkit
