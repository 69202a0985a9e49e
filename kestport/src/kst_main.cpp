// kst: the CUPS backend of the virtual printer "Orvalis" (device URI kst:/).
// Usage (by CUPS): kst job user title copies options [file]; without
// arguments it prints its device line.
#include "machine_registry.h"
#include "orvalis/kestport/kst_backend.h"
#include "orvalis/base/fault_trap.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_cancelled{false};

void onTerm(int)
{
    g_cancelled = true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace orvalis::kst;
    if (argc == 1) {
        std::printf("%s\n", deviceLine().c_str());
        return 0;
    }
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return 1;
    }
    try {
        // SIGTERM (a cancelled job) interrupts the blocked read.
        struct sigaction term = {};
        term.sa_handler = onTerm;
        sigemptyset(&term.sa_mask);
        sigaction(SIGTERM, &term, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
        openlog("kst", LOG_PID, LOG_LPR);

        // The job's file is opened while still root: the user may not read the spool.
        int input = 0;
        if (argc == 7 && (input = open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
            std::fprintf(stderr, "ERROR: %s: unable to open the print file\n", kStartDocCaption);
            return kBackendCancel;
        }
        BackendMessageSink messages;
        JobIdentity identity;
        identity.userName = argv[2];
        identity.authUid = std::getenv("AUTH_UID");
        identity.authUserName = std::getenv("AUTH_USERNAME");
        identity.authInfoRequired = std::getenv("AUTH_INFO_REQUIRED");
        std::string why;
        std::optional<JobOwner> owner = resolveOwner(identity, &why);
        if (!owner) {
            char buf[65536];
            while (read(input, buf, sizeof buf) > 0) {
            }
            messages.messageBox(-1, why, kStartDocCaption, 0);
            messages.flush(2);
            return kBackendCancel;
        }
        JobOptions options;
        options.jobId = std::atoi(argv[1]);
        options.owner = *owner;
        options.becomeOwner = geteuid() == 0;
        std::unique_ptr<orvalis::Registry> registry = openMachineRegistry();
        int status = runJob(*registry, messages, options, input, &g_cancelled);
        messages.flush(2);
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERROR: %s: %s\n", kStartDocCaption, e.what());
        return kBackendCancel;
    } catch (...) {
        orvalis::logCurrentFault("ERROR: kst");
        return kBackendCancel;
    }
}
