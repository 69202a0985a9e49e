// faxsim: the local fax service simulator as a program. Serves until SIGINT or SIGTERM.
#include "orvalis/base/fault_trap.h"
#include "orvalis/faxsim/options.h"
#include "orvalis/faxsim/server.h"

#include <csignal>
#include <cstdio>

namespace {

// Returns the exit status: 2 for bad options, 1 when the server cannot start, 0 for help or after
// a signal.
int run(int argc, char** argv)
{
    faxsim::ProgramOptions options;
    std::string error;
    if (!faxsim::parseProgramOptions(std::vector<std::string>(argv + 1, argv + argc), options, &error)) {
        std::fprintf(stderr, "faxsim: %s\n%s", error.c_str(), faxsim::usageText());
        return 2;
    }
    if (options.help) {
        std::fputs(faxsim::usageText(), stdout);
        return 0;
    }
    // One account from the command line or a file is enough to keep this one out.
    if (options.config.accounts.empty()) {
        options.config.accounts.push_back({"demo", "demo", "demo", 10000});
    }
    // Signals are taken by sigwait below, not by handlers.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before server.start, because new threads inherit the mask: a signal reaching a
    // thread that does not block it would end the process by default, before stop could run.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Each accepted job is announced with its UniqueId and where its copies are.
    options.config.onJobAccepted = [](const faxsim::ReceivedJob& job) {
        std::printf("job %s pages %zu recipients %zu\n", job.uniqueId.c_str(), job.pages.size(), job.recipients.size());
        for (const auto& r : job.recipients) {
            std::printf("  %s final %d tiff %s\n", r.number.c_str(), r.finalCode,
                        r.tiffPath.empty() ? "(none)" : r.tiffPath.c_str());
        }
        // Output to a pipe or file is buffered in blocks, so without the flush a program reading
        // it would see the job late.
        std::fflush(stdout);
    };
    faxsim::Server server(options.config);
    if (!server.start(&error)) {
        std::fprintf(stderr, "faxsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    if (server.httpPort() != 0) {
        std::printf("http %u http://127.0.0.1:%u/cgi-bin/solde.cgi\n", static_cast<unsigned>(server.httpPort()),
                    static_cast<unsigned>(server.httpPort()));
    }
    std::printf("data: %s\n", options.config.dataDir.empty() ? "(memory)" : options.config.dataDir.c_str());
    std::fflush(stdout);
    int received = 0;
    // A signal that came while the server was starting is still pending and is taken here at once.
    sigwait(&signals, &received);
    server.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // What failed goes to standard error as "faxsim: ...", and the program fails.
    return orvalis::trapFaults("faxsim", 1, [&] { return run(argc, argv); });
}
