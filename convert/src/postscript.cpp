// PostScript through Ghostscript, run as a separate process (argument vector,
// no shell, -dSAFER) that writes a PDF into a private folder; the PDF then
// takes the PDF path. A run that outlives the time-out is killed.
#include "convert_internal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; the child gets the same environment as the parent.
extern char** environ;

namespace orvalis::convert::detail {

namespace {

// A private folder removed with everything in it when the run ends.
struct TempFolder {
    // Empty when the folder could not be made; the destructor then removes nothing.
    std::filesystem::path path;
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvalis-convert-XXXXXX";
        // mkdtemp writes the final name over the X's in place, so the path is taken from the
        // pattern after the call.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempFolder()
    {
        // The error code keeps remove_all from throwing out of a destructor.
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

} // namespace

// Runs copy, interpreter and PDF conversion in turn. The folder is declared first, so it outlives
// the streams on its files and goes on every return.
Failure convertPostScript(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages)
{
    TempFolder folder;
    if (folder.path.empty())
        return {ConvertStatus::Failed, "no temporary folder for the PostScript conversion"};
    const std::string input = (folder.path / "input.ps").string();
    const std::string output = (folder.path / "output.pdf").string();
    {
        // The inner block closes the stream, which writes out its buffer before Ghostscript opens
        // the file.
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            return {ConvertStatus::Failed, "the PostScript could not be copied to a temporary file"};
    }

    std::vector<std::string> args = {options.ghostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                     "-dNOINTERPOLATE", "-sPAPERSIZE=a4", "-sDEVICE=pdfwrite",
                                     "-sOutputFile=" + output, "-f", input};
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    // The null at the end marks the end of the vector.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps the interpreter from waiting for typed input; its output is
    // discarded.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Returns an error number instead of setting errno. A program name without a slash is looked
    // up in PATH.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {ConvertStatus::Failed, "Ghostscript (" + options.ghostscript + ") cannot be started"};

    // Wait for the interpreter, checking the deadline and the cancel request.
    const auto deadline = std::chrono::steady_clock::now() + options.postScriptTimeout;
    int status = 0;
    for (;;) {
        // With WNOHANG the result is 0 while the child still runs, and the loop goes on to the
        // checks below.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return {ConvertStatus::Failed, "Ghostscript could not be waited for"};
        const bool late = std::chrono::steady_clock::now() >= deadline;
        // The page count is not known yet, hence 0 of 0. Once the deadline has passed the callback
        // is not asked, so the time-out wins over a cancel.
        const bool cancelled = !late && !reportProgress(options, 0, 0);
        if (late || cancelled) {
            kill(pid, SIGKILL);
            // The killed child is still collected; otherwise it would stay as a zombie, and the
            // folder could be removed while it was ending.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            if (cancelled)
                return {ConvertStatus::Cancelled, "the conversion was cancelled"};
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.postScriptTimeout).count();
            return {ConvertStatus::TimedOut, "the PostScript did not finish within " + std::to_string(seconds) + " s (it may loop); Ghostscript was stopped"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Covers both a non-zero exit code and an end by signal.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {ConvertStatus::Damaged, "the PostScript is damaged: Ghostscript stopped with an error"};

    std::ifstream in(output, std::ios::binary);
    const std::vector<uint8_t> pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An output file that is absent or cannot be opened also reads as empty and ends here.
    if (pdf.empty())
        return {ConvertStatus::Damaged, "the PostScript made no page"};
    Failure f = convertPdf(pdf.data(), pdf.size(), options, pages);
    // The user gave PostScript, so a cause that speaks of a PDF is wrapped. Failed and Cancelled
    // pass through unchanged.
    if (f.status == ConvertStatus::Damaged || f.status == ConvertStatus::Encrypted)
        f.cause = "the PostScript could not be converted (" + f.cause + ")";
    return f;
}

} // namespace orvalis::convert::detail
