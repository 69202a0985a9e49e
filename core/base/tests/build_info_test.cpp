// The build's own facts agree with what the programs show.
#include "orvalis/base/build_info.h"
#include "orvalis/base/messages.h"
#include "orvalis/base/string_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BuildInfo, the_version_text_of_the_captions_is_the_builds_version)
{
    const char* shown = orvalis::stringTableText(orvalis::kStrVersion);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(std::string(shown).rfind(std::string(orvalis::suiteVersion()) + " ", 0), 0u) << shown;
}

TEST(BuildInfo, the_build_date_is_an_iso_day)
{
    std::string date = orvalis::buildDate();
    // Stops the test on a wrong length, as the fixed positions below rely on it.
    ASSERT_EQ(date.size(), 10u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
    // Comparing as text orders four-digit years correctly.
    EXPECT_GE(date.substr(0, 4), "2024");
    int month = std::stoi(date.substr(5, 2));
    int day = std::stoi(date.substr(8, 2));
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(day >= 1 && day <= 31);
}

} // namespace
