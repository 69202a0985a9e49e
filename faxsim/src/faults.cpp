/*
 * Finds which scripted fault a session's step meets and builds the junk sent before the reply.
 * reach counts a step and looks up the new count. peek and nextRefuses look one count ahead and
 * change nothing, so they describe the coming occurrence only when asked before reach.
 */
#include "faults.h"

#include "steps.h"

namespace faxsim {

const Fault* FaultScript::find(Step step, int occurrence) const
{
    for (const Fault& fault : m_faults) {
        // Where two faults share step and occurrence, the earlier in the list wins.
        if (fault.step == step && fault.occurrence == occurrence) {
            return &fault;
        }
    }
    return nullptr;
}

const Fault* FaultScript::reach(Step step)
{
    return find(step, ++m_counts[step]);
}

const Fault* FaultScript::peek(Step step) const
{
    const auto it = m_counts.find(step);
    return find(step, (it == m_counts.end() ? 0 : it->second) + 1);
}

bool FaultScript::nextRefuses(Step step) const
{
    const Fault* fault = peek(step);
    // CloseAfterReply is not among these: the step's work still goes ahead.
    return fault &&
        ((fault->action == FaultAction::ReplyCode && !accepted(fault->code)) ||
         fault->action == FaultAction::CloseBeforeReply || fault->action == FaultAction::Silent);
}

std::string faultPreamble(const Fault& fault)
{
    // Lines a real service might send around its replies: a banner, a bare
    // code, an empty line, a continuation line, digits without a code.
    static const char* const kJunk[] = {"Welcome to the fax service", "200", "", "250-continued", "12 34", "abc def"};
    std::string out;
    for (int i = 0; i < fault.junkLines; ++i) {
        // The list repeats: of 7 junk lines, the last has index 6 % 6 = 0, the banner again.
        out += kJunk[static_cast<std::size_t>(i) % (sizeof kJunk / sizeof kJunk[0])];
        out += "\r\n";
    }
    if (fault.longLineLength > 0) {
        out += std::string(static_cast<std::size_t>(fault.longLineLength), 'Z');
        out += "\r\n";
    }
    return out;
}

} // namespace faxsim
