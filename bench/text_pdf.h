// Programs run by the benchmarks (argument vectors, no shell unless asked)
// and the text PDFs they measure on, made by Ghostscript from PostScript:
// 50 lines of Courier on each A4 page; the private folder of a run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace orvalis::bench {

// Runs argv and waits; true when it exited 0.
inline bool runProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool runShell(const std::string& command)
{
    return runProgram({"/bin/sh", "-c", command});
}

// dir/textN.pdf with N pages; empty when Ghostscript failed.
inline std::string makeTextPdf(const std::string& dir, int pages)
{
    const std::string pdf = dir + "/text" + std::to_string(pages) + ".pdf";
    const std::string ps = dir + "/text.ps";
    std::ofstream(ps) << "/Courier findfont 10 scalefont setfont\n"
                         "1 1 "
                      << pages
                      << " { /p exch def\n"
                         "  0 1 49 { /l exch def 40 800 l 15 mul sub moveto\n"
                         "    (The quick brown fox jumps over the lazy dog, 0123456789, page ) show p 4 string cvs show } for\n"
                         "  showpage } for\n";
    if (!runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
                     "-sOutputFile=" + pdf, ps}))
        return {};
    return pdf;
}

// Ghostscript's own fax device on pdf at the fine resolution, into out.
inline bool ghostscriptTiffG3(const std::string& pdf, const std::string& out)
{
    return runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sPAPERSIZE=a4", "-r204x196", "-sDEVICE=tiffg3",
                       "-sOutputFile=" + out, pdf});
}

// A new private folder /tmp/NAME-XXXXXX; empty (the reason printed) on failure.
inline std::string makeRunFolder(const std::string& name)
{
    std::string folder = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return {};
    }
    return folder;
}

// Removes the folder of a run and all it holds; true on success.
inline bool removeRunFolder(const std::string& folder)
{
    return runShell("rm -rf '" + folder + "'");
}

} // namespace orvalis::bench
