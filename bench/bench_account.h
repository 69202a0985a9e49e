// The account the sending benchmarks use on a faxsim started for them, and a
// send job on that account.
#pragma once

#include "orvalis/faxsim/server.h"
#include "orvalis/net/session.h"

namespace orvalis::bench {

// faxsim's configuration holding the benchmark account, with credit for any run.
inline faxsim::Config benchServerConfig()
{
    faxsim::Config config;
    config.accounts.push_back({"bench", "bench", "secret", 1000000000});
    return config;
}

// A send on the benchmark account to the service on 127.0.0.1, to the
// recipients of list.
inline SendJob benchJob(RecipientList& list, int priority, bool streamMode)
{
    SendJob job;
    job.userId = "bench";
    job.group = "bench";
    job.password = "secret";
    job.server = "127.0.0.1";
    job.priority = priority;
    job.streamMode = streamMode;
    job.recipients = &list;
    return job;
}

} // namespace orvalis::bench
