/*
 * Checks the pure text functions of faxsend without a server or a file: parsing of the arguments,
 * splitting of the server text, and the wording of follow-up tokens, failures and comments. Most
 * checks are tables: a row struct, a fixture over it, one test body, and an instantiation whose
 * last argument turns the row's name into the test's name. A new case is therefore usually one
 * more row, with a name made of letters, digits and underscores that is unique in its table.
 */
#include "orvalis/faxsend/faxsend.h"

#include "../src/console_report.h"
#include "orvalis/base/scripted_messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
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
    // The document is the one argument that belongs to no option. Options with a value and plain
    // switches are mixed on purpose, so that a switch which swallowed its neighbour would show up
    // in the fields below.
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
    const char* says = ""; // a part of the error: the option and what it expects
};

class OptionErrors : public ::testing::TestWithParam<BadArgs> { };

TEST_P(OptionErrors, are_refused_with_a_reason)
{
    Options o;
    std::string error;
    EXPECT_FALSE(parseOptions(GetParam().args, o, &error));
    EXPECT_FALSE(error.empty());
    // The error is compared by a part of its text, so a row can pin down the option and what it
    // expects without fixing the whole sentence.
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

// In the missing-value rows the option stands last, because anything after it would be taken as
// its value: "--to doc.plr" would read the document's name as a number. The "soon" and "0" rows
// differ: the first is no number at all, the second is a number below the allowed 1 to 86400.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionErrors,
    ::testing::Values(BadArgs{"no_document", {"--to", "+33140000001"}},
                      BadArgs{"no_destination", {"doc.plr"}},
                      BadArgs{"both_destinations", {"--to", "+331", "--recipients", "r.txt", "doc.plr"}},
                      BadArgs{"follow_up_of_a_mailing", {"--recipients", "r.txt", "--follow-up", "doc.plr"}},
                      BadArgs{"unknown_option", {"--bogus", "doc.plr"}, "unknown option --bogus"},
                      BadArgs{"missing_value", {"doc.plr", "--to"}, "--to expects a fax number"},
                      BadArgs{"server_missing_value", {"doc.plr", "--server"}, "--server expects a server: HOST[:PORT]"},
                      BadArgs{"timeout_not_a_number", {"--to", "+331", "--timeout", "soon", "doc.plr"}, "--timeout expects a number of seconds from 1 to 86400, not \"soon\""},
                      BadArgs{"timeout_zero", {"--to", "+331", "--timeout", "0", "doc.plr"}, "--timeout expects"},
                      BadArgs{"timeout_missing_value", {"doc.plr", "--timeout"}, "--timeout expects a number"},
                      BadArgs{"two_documents", {"--to", "+331", "a.plr", "b.plr"}, "\"a.plr\" and \"b.plr\""}),
    [](const auto& row) { return std::string(row.param.name); });

struct ValueOption {
    const char* name;
    const char* option;
    // A pointer to member lets the one test body read whichever field the row's option should
    // fill.
    std::optional<std::string> Options::*field;
};

class ValueOptions : public ::testing::TestWithParam<ValueOption> { };

TEST_P(ValueOptions, set_their_field_and_need_a_value)
{
    Options o;
    std::string error;
    // The spaces in "v a l" show that a value is stored as it came, not split or trimmed. In the
    // --to row the option appears twice, and the later value wins, which is why that row expects
    // the number.
    ASSERT_TRUE(parseOptions({GetParam().option, "v a l", "--to", "+33140000001", "doc.plr"}, o, &error)) << error;
    ASSERT_TRUE((o.*GetParam().field).has_value());
    EXPECT_EQ(*(o.*GetParam().field), std::string(GetParam().option) == "--to" ? "+33140000001" : "v a l");
    Options missing;
    // With the option at the end nothing is left to be its value, so parsing has to fail and name
    // the option.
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
    // Here the pointed-to field is a plain bool, unlike the optional strings of ValueOption.
    bool Options::*field;
    bool value;
};

class FlagOptions : public ::testing::TestWithParam<FlagOption> { };

TEST_P(FlagOptions, set_their_switch)
{
    Options o;
    std::string error;
    std::vector<std::string> args = GetParam().args;
    // The destination and the document are added after the row's switches to make the command line
    // complete, so a failure to parse can only come from the switch under test.
    args.insert(args.end(), {"--to", "+33140000001", "doc.plr"});
    ASSERT_TRUE(parseOptions(args, o, &error)) << error;
    EXPECT_EQ(o.*GetParam().field, GetParam().value);
}

// Both help spellings set the same field. In "fine_after_normal_forced" the two switches
// contradict each other and the later one wins: --fine puts normalForced back to false.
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

// The field has three states. No value means that neither switch was given and the choice is left
// to the settings; false is an explicit --no-stream and must not be confused with it.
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
    // --to and --recipients exclude each other, so the single number stays unset.
    EXPECT_FALSE(o.to.has_value());
}

TEST(Options, server_text_splits_into_host_and_port)
{
    std::string host;
    uint16_t port = 0;
    EXPECT_TRUE(splitServer("fax.example.net", host, port));
    EXPECT_EQ(host, "fax.example.net");
    // No port in the text gives the default, 9001.
    EXPECT_EQ(port, 9001);
    EXPECT_TRUE(splitServer("127.0.0.1:4000", host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 4000);
    // The four refusals are an empty port, a port above 65535, digits followed by other
    // characters, and an empty host.
    EXPECT_FALSE(splitServer("host:", host, port));
    EXPECT_FALSE(splitServer("host:99999", host, port));
    EXPECT_FALSE(splitServer("host:12ab", host, port));
    EXPECT_FALSE(splitServer(":80", host, port));
}

// The host and port are compared only when ok is true; in refused rows they are placeholders.
struct ServerTextRow {
    const char* name;
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
};

class ServerTexts : public ::testing::TestWithParam<ServerTextRow> { };

TEST_P(ServerTexts, split_as_written)
{
    std::string host;
    uint16_t port = 0;
    ASSERT_EQ(splitServer(GetParam().text, host, port), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(host, GetParam().host);
        EXPECT_EQ(port, GetParam().port);
    }
}

// An IPv6 address holds colons itself, so a port can only follow it after brackets: "[::1]:9100"
// gives "::1" and 9100. Without brackets the whole text is the host, so "2001:db8::7" keeps its 7
// and gets port 9001. After the closing bracket only the end or a colon with a valid port is
// accepted.
INSTANTIATE_TEST_SUITE_P(Options, ServerTexts,
                         ::testing::Values(ServerTextRow{"ipv6_in_brackets_with_port", "[::1]:9100", true, "::1", 9100},
                                           ServerTextRow{"ipv6_in_brackets", "[fe80::1]", true, "fe80::1", 9001},
                                           ServerTextRow{"bare_ipv6", "2001:db8::7", true, "2001:db8::7", 9001},
                                           ServerTextRow{"host_name_with_port", "fax.example.net:80", true,
                                                         "fax.example.net", 80},
                                           ServerTextRow{"unclosed_bracket", "[::1:9100", false, "", 0},
                                           ServerTextRow{"empty_brackets", "[]:9100", false, "", 0},
                                           ServerTextRow{"junk_after_bracket", "[::1]9100", false, "", 0},
                                           ServerTextRow{"ipv6_port_too_big", "[::1]:70000", false, "", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FollowUpTokens, are_printed_with_their_meaning)
{
    // The token's first word picks the wording and the rest is carried over, with a unit added
    // where needed: "DUREE 35" becomes "duration: 35 s".
    EXPECT_EQ(followUpMeaning("PRIX 0.30 EUR"), "price: 0.30 EUR");
    EXPECT_EQ(followUpMeaning("DUREE 35"), "duration: 35 s");
    EXPECT_EQ(followUpMeaning("SPEED 14400"), "speed: 14400 bauds");
    EXPECT_EQ(followUpMeaning("NUMEROT"), "dialling the recipient");
    // The same word has three readings: PAGE alone, PAGE with a number, and PAGE END.
    EXPECT_EQ(followUpMeaning("PAGE"), "sending the pages");
    EXPECT_EQ(followUpMeaning("PAGE 2"), "sending page 2");
    EXPECT_EQ(followUpMeaning("PAGE END"), "all pages sent");
    // An unknown token is passed through unchanged, so new server texts still reach the user.
    EXPECT_EQ(followUpMeaning("something new"), "something new");
}

struct FailureRow {
    const char* name;
    std::string step;
    uint32_t socketError;
    std::string errorText;
    std::string line;
};

class FailureLines : public ::testing::TestWithParam<FailureRow> { };

TEST_P(FailureLines, name_the_server_and_the_cause)
{
    orvalis::SessionResults results;
    results.failedStep = GetParam().step;
    results.lastSocketError = GetParam().socketError;
    results.lastErrorText = GetParam().errorText;
    // The 60 s are the reply timeout. They show up only in the row that timed out; the other rows
    // must not mention them.
    EXPECT_EQ(failureLine(results, "127.0.0.1:9100", std::chrono::seconds(60)), GetParam().line);
}

// The socket error decides the sentence before the text does: the ECONNRESET row carries the text
// "x", which appears nowhere in its line. With error 0 the text itself is the cause, as a failed
// connection at the connect step and as a refusal at the options step. EAI_NONAME is negative (-2
// in the row's text), so it is cast to fit the unsigned field and must be recognised in that form.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureLines,
    ::testing::Values(
        FailureRow{"refused_connection", "connect", ECONNREFUSED, "ERROR : 111\n\nConnection refused",
                   "cannot connect to 127.0.0.1:9100: connection refused"},
        FailureRow{"unknown_host", "connect", static_cast<uint32_t>(EAI_NONAME), "ERROR : -2\n\nName or service not known",
                   "cannot connect to 127.0.0.1:9100: name or service not known"},
        FailureRow{"bad_address", "connect", 0, "Bad address conversion (255.x.x.x)",
                   "cannot connect to 127.0.0.1:9100: Bad address conversion (255.x.x.x)"},
        FailureRow{"silent_at_login", "login", ETIMEDOUT, "ERROR : 110\n\nConnection timed out",
                   "the server did not answer for 60 s at the login step"},
        FailureRow{"closed_during_a_page", "page 2", ECONNRESET, "x",
                   "127.0.0.1:9100 closed the connection at page 2"},
        FailureRow{"refused_option", "options", 0, "Unavailable account",
                   "127.0.0.1:9100 refused the document at the options step: Unavailable account"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Comment, send_to_one_comment_is_cleaned)
{
    EXPECT_EQ(cleanComment(""), "no_comment");
    // The space, the tab and each of the two bytes of an é become one underscore each. After
    // "2024" that makes one for the tab and two for the first é, hence three in a row before the
    // "t".
    EXPECT_EQ(cleanComment("Prix 2024\tété"), "Prix_2024___t__"); // two bytes per é
    // A long comment is cut: 50 characters come back as 39.
    EXPECT_EQ(cleanComment(std::string(50, 'x')).size(), 39u);
}

} // namespace
} // namespace faxsend
