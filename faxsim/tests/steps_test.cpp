// Step names (as the fault options and the session log spell them) and the
// service's reply texts.
#include "../src/steps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace faxsim {
namespace {

// Checks the lookups among step numbers, step names, option names and reply texts by calling each
// function directly, with no state shared between tests. The first test walks the whole step range
// and expects both a step's name and its number in digits to lead back to that step.
TEST(StepNames, EveryStepIsFoundByItsNameAndByItsNumber)
{
    std::set<std::string> names;
    for (int n = static_cast<int>(Step::Connect); n <= static_cast<int>(Step::VText); ++n) {
        const auto step = static_cast<Step>(n);
        const std::string name = stepName(step);
        EXPECT_NE(name, "unknown") << n;
        // A name already in the set makes insert report false, so a duplicate fails here.
        EXPECT_TRUE(names.insert(name).second) << name << " names two steps";
        EXPECT_EQ(stepFromName(name), step) << name;
        EXPECT_EQ(stepFromName(std::to_string(n)), step) << n;
    }
    EXPECT_EQ(stepFromName("LISTEND"), std::nullopt); // names are lower case
    EXPECT_EQ(stepFromName("21"), std::nullopt);
    EXPECT_EQ(stepFromName(""), std::nullopt);
}

TEST(ReplyTexts, EveryCodeTheClientsCheckHasItsOwnText)
{
    for (const int code : {201, 210, 212, 213, 214, 215, 216, 430, 451, 455, 500, 501, 504, 505, 506, 507}) {
        EXPECT_STRNE(usualText(code), "Error") << code;
    }
    // This fallback is what the loop above would get for a code without a text.
    EXPECT_STREQ(usualText(999), "Error");
}

TEST(OptionSteps, EachOptionNameHasItsStep)
{
    EXPECT_EQ(optionStep("VR"), Step::OptionVr);
    EXPECT_EQ(optionStep("EMAILACK"), Step::OptionEmailAck);
    EXPECT_EQ(optionStep("BLACK"), Step::OptionBlack);
    EXPECT_EQ(optionStep("GOOD"), Step::OptionGood);
}

} // namespace
} // namespace faxsim
