#include "orvalis/faxsend/faxsend.h"

#include "orvalis/base/scripted_messages.h"

#include <gtest/gtest.h>

#include <sstream>

namespace faxsend {
namespace {

using orvalis::Messages;
using orvalis::RecipientList;
using orvalis::SilentMessageSink;

TEST(Options, send_to_one_with_follow_up)
{
    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--server", "127.0.0.1:9100", "--to", "0140000001", "--follow-up", "--normal-forced",
                              "--comment", "hello", "doc.plr"},
                             o, &error))
        << error;
    EXPECT_EQ(o.document, "doc.plr");
    EXPECT_EQ(*o.server, "127.0.0.1:9100");
    EXPECT_EQ(*o.to, "0140000001");
    EXPECT_TRUE(o.followUp);
    EXPECT_TRUE(o.normalForced);
    EXPECT_EQ(*o.comment, "hello");
}

struct BadArgs {
    const char* name;
    std::vector<std::string> args;
};

class OptionErrors : public ::testing::TestWithParam<BadArgs> { };

TEST_P(OptionErrors, are_refused_with_a_reason)
{
    Options o;
    std::string error;
    EXPECT_FALSE(parseOptions(GetParam().args, o, &error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionErrors,
    ::testing::Values(BadArgs{"no_document", {"--to", "+33140000001"}},
                      BadArgs{"no_destination", {"doc.plr"}},
                      BadArgs{"both_destinations", {"--to", "+331", "--recipients", "r.txt", "doc.plr"}},
                      BadArgs{"follow_up_of_a_mailing", {"--recipients", "r.txt", "--follow-up", "doc.plr"}},
                      BadArgs{"unknown_option", {"--bogus", "doc.plr"}},
                      BadArgs{"missing_value", {"doc.plr", "--to"}},
                      BadArgs{"two_documents", {"--to", "+331", "a.plr", "b.plr"}}),
    [](const auto& row) { return std::string(row.param.name); });

struct ValueOption {
    const char* name;
    const char* option;
    std::optional<std::string> Options::*field;
};

class ValueOptions : public ::testing::TestWithParam<ValueOption> { };

TEST_P(ValueOptions, set_their_field_and_need_a_value)
{
    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({GetParam().option, "v a l", "--to", "+33140000001", "doc.plr"}, o, &error)) << error;
    ASSERT_TRUE((o.*GetParam().field).has_value());
    EXPECT_EQ(*(o.*GetParam().field), std::string(GetParam().option) == "--to" ? "+33140000001" : "v a l");
    Options missing;
    EXPECT_FALSE(parseOptions({"doc.plr", GetParam().option}, missing, &error));
    EXPECT_NE(error.find(GetParam().option), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Options, ValueOptions,
                         ::testing::Values(ValueOption{"server", "--server", &Options::server},
                                           ValueOption{"user", "--user", &Options::user},
                                           ValueOption{"group", "--group", &Options::group},
                                           ValueOption{"password_file", "--password-file", &Options::passwordFile},
                                           ValueOption{"to", "--to", &Options::to},
                                           ValueOption{"comment", "--comment", &Options::comment},
                                           ValueOption{"flid", "--flid", &Options::faxLabelId},
                                           ValueOption{"burnt", "--burnt", &Options::burntFile},
                                           ValueOption{"country_code", "--country-code", &Options::countryCode}),
                         [](const auto& row) { return std::string(row.param.name); });

struct FlagOption {
    const char* name;
    std::vector<std::string> args;
    bool Options::*field;
    bool value;
};

class FlagOptions : public ::testing::TestWithParam<FlagOption> { };

TEST_P(FlagOptions, set_their_switch)
{
    Options o;
    std::string error;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--to", "+33140000001", "doc.plr"});
    ASSERT_TRUE(parseOptions(args, o, &error)) << error;
    EXPECT_EQ(o.*GetParam().field, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Options, FlagOptions,
    ::testing::Values(FlagOption{"help", {"--help"}, &Options::help, true},
                      FlagOption{"help_short", {"-h"}, &Options::help, true},
                      FlagOption{"follow_up", {"--follow-up"}, &Options::followUp, true},
                      FlagOption{"fine_after_normal_forced", {"--normal-forced", "--fine"}, &Options::normalForced, false},
                      FlagOption{"normal_forced", {"--normal-forced"}, &Options::normalForced, true},
                      FlagOption{"economic", {"--economic"}, &Options::economic, true},
                      FlagOption{"allow_duplicates", {"--allow-duplicates"}, &Options::allowDuplicates, true},
                      FlagOption{"verbose", {"--verbose"}, &Options::verbose, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Options, stream_switches_both_ways_and_defaults_to_the_settings)
{
    std::string error;
    Options settings;
    ASSERT_TRUE(parseOptions({"--recipients", "r.txt", "doc.plr"}, settings, &error)) << error;
    EXPECT_FALSE(settings.stream.has_value());
    Options stream;
    ASSERT_TRUE(parseOptions({"--recipients", "r.txt", "--stream", "doc.plr"}, stream, &error)) << error;
    EXPECT_EQ(stream.stream, std::optional<bool>(true));
    Options noStream;
    ASSERT_TRUE(parseOptions({"--recipients", "r.txt", "--no-stream", "doc.plr"}, noStream, &error)) << error;
    EXPECT_EQ(noStream.stream, std::optional<bool>(false));
}

TEST(Options, recipients_file_sets_its_field)
{
    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--recipients", "list.txt", "doc.plr"}, o, &error)) << error;
    EXPECT_EQ(o.recipients, std::optional<std::string>("list.txt"));
    EXPECT_FALSE(o.to.has_value());
}

TEST(Options, server_text_splits_into_host_and_port)
{
    std::string host;
    uint16_t port = 0;
    EXPECT_TRUE(splitServer("fax.example.net", host, port));
    EXPECT_EQ(host, "fax.example.net");
    EXPECT_EQ(port, 9001);
    EXPECT_TRUE(splitServer("127.0.0.1:4000", host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 4000);
    EXPECT_FALSE(splitServer("host:", host, port));
    EXPECT_FALSE(splitServer("host:99999", host, port));
    EXPECT_FALSE(splitServer("host:12ab", host, port));
    EXPECT_FALSE(splitServer(":80", host, port));
}

TEST(Comment, send_to_one_comment_is_cleaned)
{
    EXPECT_EQ(cleanComment(""), "no_comment");
    EXPECT_EQ(cleanComment("Prix 2024\tété"), "Prix_2024___t__"); // two bytes per é
    EXPECT_EQ(cleanComment(std::string(50, 'x')).size(), 39u);
}

} // namespace
} // namespace faxsend
