// faxsend: parse the arguments, build the services, send, map the status.
#include "orvalis/faxsend/faxsend.h"
#include "orvalis/base/fault_trap.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>

namespace {

// Messages of the suite go to stderr; questions count as Cancel and No.
class ConsoleMessageSink final : public orvalis::MessageSink {
public:
    int messageBox(int, std::string_view text, std::string_view caption, unsigned) override
    {
        std::cerr << caption << ": " << text << '\n';
        return orvalis::kIdNone;
    }
    void statusText(int, std::string_view) override { }
};

} // namespace

int main(int argc, char** argv)
{
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        faxsend::Options options;
        std::string error;
        if (!faxsend::parseOptions(args, options, &error)) {
            std::cerr << "faxsend: " << error << '\n'
                      << faxsend::usageText();
            return faxsend::kExitUsage;
        }
        if (options.help) {
            std::cout << faxsend::usageText();
            return 0;
        }

        // Ctrl-C and SIGTERM stop the transmission: a thread of its own waits
        // for them and stops the connection; SIGUSR1 ends that thread.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        orvalis::ConnectionSlot slot;
        std::thread stopper([&] {
            int received = 0;
            if (sigwait(&signals, &received) == 0 && received != SIGUSR1)
                slot.stop();
        });

        ConsoleMessageSink sink;
        orvalis::Messages messages(sink, "Orvalis");
        faxsend::Account account = faxsend::accountFromSettings(messages);
        const int code = faxsend::runFaxSend(options, account, messages, std::cout, std::cerr, slot);

        pthread_kill(stopper.native_handle(), SIGUSR1);
        stopper.join();
        return code;
    } catch (...) {
        orvalis::logCurrentFault("faxsend");
        return faxsend::kExitFailed;
    }
}
