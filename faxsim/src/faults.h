// The scripted faults of one session: which fault the n-th time a step is
// reached meets, and the junk a fault sends before its reply line.
#pragma once

#include "orvalis/faxsim/server.h"

#include <map>
#include <string>
#include <vector>

namespace faxsim {

class FaultScript {
public:
    explicit FaultScript(const std::vector<Fault>& faults)
        : m_faults(faults) { }

    // Counts the step as reached once more; the fault scripted for this
    // occurrence, or nullptr.
    const Fault* reach(Step step);
    // The fault the next reach(step) will meet, without counting the step.
    const Fault* peek(Step step) const;
    // Whether the next reply of step is refused, closed or held silent by a
    // fault (the step's normal work is then left undone).
    bool nextRefuses(Step step) const;

private:
    const Fault* find(Step step, int occurrence) const;

    const std::vector<Fault>& m_faults;
    std::map<Step, int> m_counts;
};

// What a fault sends before its reply line: its junk lines (lines without a
// code) and its over-long line, each ended with CR LF.
std::string faultPreamble(const Fault& fault);

} // namespace faxsim
