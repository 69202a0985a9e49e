/*
 * Translates between steps, their names and reply codes by searching small constant tables.
 * stepName and stepFromName read the same table in opposite directions, so one entry serves both,
 * while optionStep searches a second table keyed by option name. A lookup without a match gives a
 * fallback or an empty optional, not an error.
 */
#include "steps.h"

namespace faxsim {
namespace {

struct StepNameEntry {
    Step step;
    const char* name;
};

// A step missing here reads as "unknown" from stepName and cannot be reached through stepFromName,
// not even by number.
constexpr StepNameEntry kStepNames[] = {
    {Step::Connect, "connect"},
    {Step::Login, "login"},
    {Step::OptionVr, "vr"},
    {Step::OptionPriority, "priority"},
    {Step::OptionFlid, "flid"},
    {Step::OptionComment, "comment"},
    {Step::OptionEmailAck, "emailack"},
    {Step::OptionBurn, "burn"},
    {Step::OptionSafran, "safran"},
    {Step::OptionBlack, "black"},
    {Step::OptionGood, "good"},
    {Step::StartDoc, "startdoc"},
    {Step::PageData, "pagedata"},
    {Step::EndPages, "endpages"},
    {Step::SendMailing, "sendmailing"},
    {Step::SendTo, "sendto"},
    {Step::ListEnd, "listend"},
    {Step::End, "end"},
    {Step::FollowUp, "followup"},
    {Step::VText, "vtext"},
};

struct OptionStepEntry {
    const char* name;
    Step step;
};

// GOOD has no entry because optionStep falls back to it; so does "vr", as the match is
// case-sensitive.
constexpr OptionStepEntry kOptionSteps[] = {
    {"VR", Step::OptionVr},
    {"PRIORITY", Step::OptionPriority},
    {"FLID", Step::OptionFlid},
    {"COMMENT", Step::OptionComment},
    {"EMAILACK", Step::OptionEmailAck},
    {"BURN", Step::OptionBurn},
    {"SAFRAN", Step::OptionSafran},
    {"BLACK", Step::OptionBlack},
};

} // namespace

const char* stepName(Step step)
{
    for (const auto& entry : kStepNames) {
        if (entry.step == step) {
            return entry.name;
        }
    }
    return "unknown";
}

// Takes the exact name or the enumerator's decimal value, so changing a value in Step changes
// which step a number selects.
std::optional<Step> stepFromName(std::string_view name)
{
    for (const auto& entry : kStepNames) {
        if (name == entry.name || name == std::to_string(static_cast<int>(entry.step))) {
            return entry.step;
        }
    }
    return std::nullopt;
}

const char* usualText(int code)
{
    switch (code) {
    case 200: return "OK";
    case 201: return "Threshold of prepayment reached";
    case 210: return "Fax received";
    case 211: return "Fax received";
    case 212: return "Fax not arrived";
    case 213: return "Line busy";
    case 214: return "Fax partially received";
    case 215: return "Internal server error";
    case 216: return "Number refused";
    case 430: return "Bad setup";
    case 451: return "Account unavailable";
    case 455: return "No page to transmit";
    case 500: return "Protocol error";
    case 501: return "Bad argument";
    case 504: return "Wrong number of parameters";
    case 505: return "Time out";
    case 506: return "Prepayment threshold exceeded";
    case 507: return "Group threshold exceeded";
    default: return "Error";
    }
}

Step optionStep(const std::string& name)
{
    for (const auto& entry : kOptionSteps) {
        if (name == entry.name) {
            return entry.step;
        }
    }
    return Step::OptionGood;
}

// The first five codes end in the digits of their text: "12" goes with 212, which usualText words
// as "Fax not arrived".
std::vector<OutcomeRule> defaultOutcomeRules()
{
    return {{"12", 212, 200}, {"13", 213, 200}, {"14", 214, 200}, {"15", 215, 200}, {"16", 216, 200}, {"", 210, 200}};
}

} // namespace faxsim
