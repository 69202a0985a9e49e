// Reading client lines: commands, login responses, recipient lines, glyph
// payloads, placeholders, and the program's options.
#include "orvalis/faxsim/options.h"
#include "orvalis/faxsim/protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace faxsim {
namespace {

// Feeds text and byte payloads straight to the parsing functions, with no server or socket
// involved. Command lines and numeric options run as tables, one row per case, and the rest are
// single tests. Parsers that can fail return false and fill an error string, or carry the verdict
// in their result as an error code or an ok flag. The option tests reuse one ProgramOptions for
// several calls, and the file tests write a small file, parse it, then overwrite it with a bad
// line.
struct CommandRow {
    const char* name;
    const char* line;
    CommandKind kind;
    int errorCode;
};

class CommandTest : public ::testing::TestWithParam<CommandRow> { };

TEST_P(CommandTest, Parses)
{
    const Command cmd = parseCommand(GetParam().line);
    // The kind is expected even on a faulty line: "CONNECT user" is still Connect, with 504 beside
    // it. Unknown goes with 500.
    EXPECT_EQ(cmd.kind, GetParam().kind);
    EXPECT_EQ(cmd.errorCode, GetParam().errorCode);
}

// The codes split by cause: 504 for a wrong number of arguments, 501 for an argument with a bad
// value, 500 for an unknown keyword. In VTEXT the fifth number is the glyph payload's size, which
// cannot be below the cache alone: 52 + 256 * 32 = 8244 bytes, so 8243 is refused. The sixth is
// the text's length, where 4096 is already too long.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandTest,
    ::testing::Values(
        CommandRow{"connect", "CONNECT user group", CommandKind::Connect, 0},
        CommandRow{"connect_without_group", "CONNECT user", CommandKind::Connect, 504},
        CommandRow{"connect_three_words", "CONNECT a b c", CommandKind::Connect, 504},
        CommandRow{"option_vr", "OPTION VR 1", CommandKind::Option, 0},
        CommandRow{"option_vr_two", "OPTION VR 2", CommandKind::Option, 501},
        CommandRow{"option_vr_text", "OPTION VR fine", CommandKind::Option, 501},
        CommandRow{"option_without_value", "OPTION PRIORITY", CommandKind::Option, 504},
        CommandRow{"option_scheduled_priority", "OPTION PRIORITY 21", CommandKind::Option, 0},
        CommandRow{"option_comment_with_spaces", "OPTION COMMENT a comment, with spaces", CommandKind::Option, 0},
        CommandRow{"option_unknown", "OPTION COLOUR 1", CommandKind::Option, 501},
        CommandRow{"startdoc", "STARTDOC", CommandKind::StartDoc, 0},
        CommandRow{"startdoc_with_argument", "STARTDOC now", CommandKind::StartDoc, 504},
        CommandRow{"vtext", "VTEXT 100 100 600 160 9000 12", CommandKind::VText, 0},
        CommandRow{"vtext_five_numbers", "VTEXT 100 100 600 160 9000", CommandKind::VText, 504},
        CommandRow{"vtext_glyphs_below_cache", "VTEXT 1 1 2 2 8243 0", CommandKind::VText, 501},
        CommandRow{"vtext_huge_glyphs", "VTEXT 1 1 2 2 999999999999 0", CommandKind::VText, 501},
        CommandRow{"vtext_text_too_long", "VTEXT 1 1 2 2 8244 4096", CommandKind::VText, 501},
        CommandRow{"vtext_not_a_number", "VTEXT 1 1 2 x 8244 0", CommandKind::VText, 501},
        CommandRow{"page", "PAGE", CommandKind::Page, 0},
        CommandRow{"endpages", "ENDPAGES", CommandKind::EndPages, 0},
        CommandRow{"sendmailing", "SENDMAILING", CommandKind::SendMailing, 0},
        CommandRow{"sendto", "SENDTO +33123456789 NAME=\"Dupont\"", CommandKind::SendTo, 0},
        CommandRow{"sendto_empty", "SENDTO", CommandKind::SendTo, 504},
        CommandRow{"log", "LOG", CommandKind::Log, 0},
        CommandRow{"end", "END", CommandKind::End, 0},
        CommandRow{"page_with_argument", "PAGE 2", CommandKind::Page, 504},
        CommandRow{"endpages_with_argument", "ENDPAGES now", CommandKind::EndPages, 504},
        CommandRow{"sendmailing_with_argument", "SENDMAILING 40", CommandKind::SendMailing, 504},
        CommandRow{"log_with_argument", "LOG all", CommandKind::Log, 504},
        CommandRow{"end_with_argument", "END 1", CommandKind::End, 504},
        CommandRow{"end_trailing_space_only", "END ", CommandKind::End, 0},
        CommandRow{"longer_keyword_is_unknown", "ENDING", CommandKind::Unknown, 500},
        CommandRow{"lower_case_is_unknown", "connect user group", CommandKind::Unknown, 500},
        CommandRow{"empty_line", "", CommandKind::Unknown, 500}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Command, KeepsOptionTextAndConnectWords)
{
    const Command comment = parseCommand("OPTION COMMENT  two  spaces");
    EXPECT_EQ(comment.name, "COMMENT");
    // The run of spaces before the value is dropped, but those inside it are kept.
    EXPECT_EQ(comment.value, "two  spaces");
    // CONNECT differs from OPTION COMMENT here: it is split into words, so a run of spaces counts
    // as one separator.
    const Command connect = parseCommand("CONNECT  alice   team");
    EXPECT_EQ(connect.name, "alice");
    EXPECT_EQ(connect.value, "team");
    const Command vtext = parseCommand("VTEXT 100 100 600 160 9000 12");
    EXPECT_EQ(vtext.numbers, (std::array<long long, 6>{100, 100, 600, 160, 9000, 12}));
}

TEST(LoginResponse, ChallengeSixUsesLettersTwoThreeZeroOne)
{
    // KWTZ: low nibbles K=0xB, W=0x7, T=0x4, Z=0xA. Challenge 6 gives letters 2,3,0,1,2.
    const std::string r = computeLoginResponse("aaaaa", 6, "KWTZ");
    ASSERT_EQ(r.size(), 5u);
    // Position i uses letter (challenge + i) mod 4, and the character is XORed with that letter's
    // low nibble: 'a' is 0x61, so 0x61 ^ 0x4 = 0x65, and the whole answer reads "ekjfe".
    EXPECT_EQ(r[0], 'a' ^ 0x4);
    EXPECT_EQ(r[1], 'a' ^ 0xA);
    EXPECT_EQ(r[2], 'a' ^ 0xB);
    EXPECT_EQ(r[3], 'a' ^ 0x7);
    EXPECT_EQ(r[4], 'a' ^ 0x4);
}

TEST(LoginResponse, NegativeChallengeWrapsAsUnsigned)
{
    // -1 + 1 = 0 modulo 2^32: position 1 takes letter 0.
    const std::string r = computeLoginResponse("pp", -1, "KWTZ");
    // 'p' is 0x70, so this gives 0x7B, and position 0 gives 0x7A. A signed remainder of -1 would
    // be no valid letter index, hence the unsigned sum.
    EXPECT_EQ(r[1], 'p' ^ 0xB);
    EXPECT_EQ(r[0], 'p' ^ 0xA); // 0xFFFFFFFF mod 4 = 3
}

TEST(LoginResponse, EmptyAndLongPasswords)
{
    EXPECT_EQ(computeLoginResponse("", 12345, "KWTZ"), "");
    // The answer is cut to 16 characters, whatever the password's length beyond that.
    EXPECT_EQ(computeLoginResponse("abcdefghijklmnopqrstuvwxyz", 0, "KWTZ").size(), 16u);
}

TEST(LoginResponse, PrintableStaysPrintable)
{
    std::string all;
    // The bound stays below 0x7F, so c never passes the top of a signed char.
    for (char c = 0x20; c < 0x7F; ++c) {
        all.push_back(c);
    }
    // The letter index is taken modulo 4, so challenges 0 to 3 pair every position with every
    // letter.
    for (int challenge = 0; challenge < 4; ++challenge) {
        // Steps of 16, as a longer password would be cut. XOR with a nibble leaves the upper four
        // bits alone, so a character from 0x20 up cannot drop into the control range, where CR or
        // LF would break the answer line.
        for (std::size_t at = 0; at + 16 <= all.size(); at += 16) {
            for (const char c : computeLoginResponse(all.substr(at, 16), challenge, "KWTZ")) {
                EXPECT_GE(c, 0x20);
                EXPECT_NE(c, '\r');
                EXPECT_NE(c, '\n');
            }
        }
    }
}

TEST(RecipientLine, NumberAndFields)
{
    const RecipientLine r = parseRecipientLine("+33123456789 NAME=\"Jean Dupont\" CITY=\"Paris\"");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.number, "+33123456789");
    ASSERT_EQ(r.fields.size(), 2u);
    // Fields keep the order of the line, as name and value without the quotes.
    EXPECT_EQ(r.fields[0], (std::pair<std::string, std::string>{"NAME", "Jean Dupont"}));
    EXPECT_EQ(r.fields[1], (std::pair<std::string, std::string>{"CITY", "Paris"}));
}

TEST(RecipientLine, QuoteInsideAValueAndEmptyValue)
{
    // Quotes inside a value need no escape: the one that closes NOTE is the one followed by the
    // space before EMPTY, while those around hi belong to the value.
    const RecipientLine r = parseRecipientLine("+4930123456 NOTE=\"say \"hi\"\" EMPTY=\"\"");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.fields.size(), 2u);
    EXPECT_EQ(r.fields[0].second, "say \"hi\"");
    EXPECT_EQ(r.fields[1].second, "");
}

TEST(RecipientLine, Refusals)
{
    // In turn: no number at all, a character that is no digit, a value without quotes, a value
    // never closed, and 41 digits, which is too long. The last line shows that the leading plus is
    // optional.
    EXPECT_FALSE(parseRecipientLine("").ok);
    EXPECT_FALSE(parseRecipientLine("+33-1234").ok);
    EXPECT_FALSE(parseRecipientLine("+33123 NAME=unquoted").ok);
    EXPECT_FALSE(parseRecipientLine("+33123 NAME=\"open").ok);
    EXPECT_FALSE(parseRecipientLine(std::string(41, '1')).ok);
    EXPECT_TRUE(parseRecipientLine("0123456789").ok);
}

TEST(Placeholders, FilledFromTheRecipient)
{
    const std::vector<std::pair<std::string, std::string>> fields{{"NAME", "Dupont"}, {"B", "bee"}};
    // A name ends at the first character that cannot belong to it, here the comma, which stays in
    // the text.
    EXPECT_EQ(fillPlaceholders("Dear $NAME,", fields), "Dear Dupont,");
    // A doubled dollar stands for one, and a dollar with no name after it is left as it is.
    EXPECT_EQ(fillPlaceholders("Price: 5$$", fields), "Price: 5$");
    EXPECT_EQ(fillPlaceholders("Total $ due", fields), "Total $ due");
    // An unknown name is replaced by nothing, and the next dollar starts a new placeholder: $A
    // vanishes and $B gives "bee".
    EXPECT_EQ(fillPlaceholders("$A$B", fields), "bee");
    EXPECT_EQ(fillPlaceholders("Hi $MISSING.", fields), "Hi .");
    EXPECT_EQ(fillPlaceholders("$NAME\r\n$NAME", fields), "Dupont\r\nDupont");
}

// A glyph cache with one 8x2 glyph for 'A' (8 bytes: two rows padded to 32 bits).
std::vector<uint8_t> oneGlyphCache(int32_t size, int32_t width, int32_t height)
{
    std::vector<uint8_t> cache(kGlyphCacheBytes, 0);
    // memcpy writes the value in the machine's byte order and needs no alignment.
    const auto put32 = [&](std::size_t at, int32_t v) { std::memcpy(&cache[at], &v, 4); };
    put32(32, 10);
    // The entries follow a 52-byte header, 32 bytes for each character code: 'A' is 65, so its
    // entry starts at 52 + 65 * 32 = 2132.
    uint8_t* e = &cache[52 + 'A' * 32];
    std::memcpy(e, &size, 4);
    const int32_t one = 1;
    std::memcpy(e + 8, &one, 4);
    std::memcpy(e + 12, &width, 4);
    std::memcpy(e + 16, &height, 4);
    return cache;
}

TEST(GlyphCache, SizesMustMatchThePayload)
{
    GlyphCache cache;
    std::string error;
    // The temporary vector lives until the whole expression ends, so the pointer from data() is
    // valid during the call. A row of 8 pixels is padded to 4 bytes, and two rows make the 8 bytes
    // both declared and given.
    EXPECT_TRUE(parseGlyphCache(oneGlyphCache(8, 8, 2).data(), 8, cache, &error)) << error;
    EXPECT_EQ(cache.glyphs['A'].size, 8);
    EXPECT_EQ(cache.lineHeight, 10);
    // The payload's length must equal the sum of the entries' sizes: with one glyph of 8 bytes,
    // both 9 and 4 are refused.
    EXPECT_FALSE(parseGlyphCache(oneGlyphCache(8, 8, 2).data(), 9, cache, &error));
    EXPECT_FALSE(parseGlyphCache(oneGlyphCache(8, 8, 2).data(), 4, cache, &error));
    // A bitmap smaller than its box would make the renderer read past it.
    EXPECT_FALSE(parseGlyphCache(oneGlyphCache(8, 40, 2).data(), 8, cache, &error));
    // A negative size is refused on its own account, before it could lower a sum or turn into a
    // huge unsigned length.
    EXPECT_FALSE(parseGlyphCache(oneGlyphCache(-8, 8, 2).data(), 0, cache, &error));
}

TEST(Options, ProgramDefaultsAndValues)
{
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(parseProgramOptions({}, o, &error)) << error;
    EXPECT_EQ(o.config.port, 9001);
    EXPECT_EQ(o.config.keyLetters, "KWTZ");
    ASSERT_TRUE(parseProgramOptions({"--port", "0", "--data", "/tmp/x", "--accounts", "u:g:p:w:d", "v:h:q:250",
                                     "--http-port", "0", "--rule", "99=213", "--final-code", "214", "--reply-delay", "5"},
                                    o, &error))
        << error;
    EXPECT_EQ(o.config.port, 0);
    EXPECT_EQ(o.config.dataDir, "/tmp/x");
    ASSERT_EQ(o.config.accounts.size(), 2u);
    // The password may contain colons. A last part that is a number is the balance in cents, so
    // "q:250" splits, while the "d" of "p:w:d" stays in the password.
    EXPECT_EQ(o.config.accounts[0].password, "p:w:d");
    EXPECT_EQ(o.config.accounts[1].password, "q");
    EXPECT_EQ(o.config.accounts[1].balanceCents, 250);
    // One --rule gives two entries: the rule from the command line comes first, ahead of one that
    // was not given there.
    ASSERT_EQ(o.config.outcomeRules.size(), 2u);
    EXPECT_EQ(o.config.outcomeRules[0].finalCode, 213);
    EXPECT_EQ(o.config.finalCode, 214);
    EXPECT_EQ(o.config.replyDelayMs, 5);
    EXPECT_FALSE(parseProgramOptions({"--port", "70000"}, o, &error));
    EXPECT_FALSE(parseProgramOptions({"--accounts"}, o, &error));
    EXPECT_FALSE(parseProgramOptions({"--bogus"}, o, &error));
}

// One row for each numeric option: a limit that must be taken and a value that must be refused.
struct NumberOption {
    const char* name;
    const char* option;
    const char* highest; // the largest value taken (the lowest for a negative limit)
    const char* outOfRange;
    // Widens each field to long long so that one comparison serves them all. A lambda without
    // captures converts to this pointer type.
    long long (*read)(const Config&);
};

class NumberOptionTest : public ::testing::TestWithParam<NumberOption> { };

TEST_P(NumberOptionTest, TakesItsLimitAndRefusesBeyond)
{
    const NumberOption& row = GetParam();
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(parseProgramOptions({row.option, row.highest}, o, &error)) << error;
    EXPECT_EQ(row.read(o.config), std::stoll(row.highest));
    EXPECT_FALSE(parseProgramOptions({row.option, row.outOfRange}, o, &error));
    EXPECT_EQ(error, std::string("bad ") + row.option);
    // An option at the end of the line with no value gives the same message as a value out of
    // range.
    EXPECT_FALSE(parseProgramOptions({row.option}, o, &error));
    EXPECT_EQ(error, std::string("bad ") + row.option);
}

// A row tests one limit, and the refused value may lie at the other end: the page price takes
// 1000000 and refuses -1. For the optional fields, value_or falls back to a number that differs
// from the row's limit, so an option that was never stored fails the comparison.
INSTANTIATE_TEST_SUITE_P(
    Options, NumberOptionTest,
    ::testing::Values(
        NumberOption{"port", "--port", "65535", "65536", [](const Config& c) -> long long { return c.port; }},
        NumberOption{"http_port", "--http-port", "-1", "-2", [](const Config& c) -> long long { return c.httpPort; }},
        NumberOption{"challenge", "--challenge", "-2147483648", "2147483648",
                     [](const Config& c) -> long long { return c.challenge.value_or(0); }},
        NumberOption{"final_code", "--final-code", "999", "1000",
                     [](const Config& c) -> long long { return c.finalCode.value_or(-1); }},
        NumberOption{"status_interval", "--status-interval", "60000", "60001",
                     [](const Config& c) -> long long { return c.statusIntervalMs; }},
        NumberOption{"price_per_page", "--price-per-page", "1000000", "-1",
                     [](const Config& c) -> long long { return c.pricePerPageCents; }},
        NumberOption{"reply_delay", "--reply-delay", "3600000", "3600001",
                     [](const Config& c) -> long long { return c.replyDelayMs; }},
        NumberOption{"idle_timeout", "--idle-timeout", "86400000", "86400001",
                     [](const Config& c) -> long long { return c.idleTimeoutMs; }},
        NumberOption{"step_timeout", "--step-timeout", "86400000", "-1",
                     [](const Config& c) -> long long { return c.stepTimeoutMs; }},
        NumberOption{"max_sessions", "--max-sessions", "100000", "0",
                     [](const Config& c) -> long long { return static_cast<long long>(c.maxSessions); }},
        NumberOption{"max_sessions_per_address", "--max-sessions-per-address", "100000", "100001",
                     [](const Config& c) -> long long { return static_cast<long long>(c.maxSessionsPerAddress); }},
        NumberOption{"max_pages", "--max-pages", "100000", "0",
                     [](const Config& c) -> long long { return static_cast<long long>(c.maxPages); }},
        NumberOption{"max_fields", "--max-fields", "100000", "-1",
                     [](const Config& c) -> long long { return static_cast<long long>(c.maxFields); }},
        NumberOption{"max_field_bytes", "--max-field-bytes", "16777216", "16777217",
                     [](const Config& c) -> long long { return static_cast<long long>(c.maxFieldBytes); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Options, UnreadableFilesAreNamed)
{
    ProgramOptions o;
    std::string error;
    const std::string missing = ::testing::TempDir() + "faxsim-no-such-file.txt";
    EXPECT_FALSE(parseProgramOptions({"--rules", missing}, o, &error));
    EXPECT_EQ(error, "cannot read rules file " + missing);
    EXPECT_FALSE(parseProgramOptions({"--accounts-file", missing}, o, &error));
    EXPECT_EQ(error, "cannot read accounts file " + missing);
}

TEST(Options, RulesFile)
{
    const std::string file = ::testing::TempDir() + "faxsim-rules.txt";
    {
        std::ofstream out(file);
        // The inner block closes the stream, so the text is on disk before the parser opens the
        // file.
        out << "# busy numbers\n13 213\n\n666 210 216   # refused at SENDTO\n* 211\n";
    }
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(parseProgramOptions({"--rules", file}, o, &error)) << error;
    // Comments, blank lines and the remark after a rule are skipped. Three rules are read in file
    // order, and a fourth that is not in the file follows them.
    ASSERT_EQ(o.config.outcomeRules.size(), 4u);
    EXPECT_EQ(o.config.outcomeRules[0].suffix, "13");
    EXPECT_EQ(o.config.outcomeRules[0].finalCode, 213);
    // The third column is the code for the SENDTO reply; the second is the final code.
    EXPECT_EQ(o.config.outcomeRules[1].sendToCode, 216);
    EXPECT_EQ(o.config.outcomeRules[2].suffix, "");
    EXPECT_EQ(o.config.outcomeRules[2].finalCode, 211);
    {
        std::ofstream out(file);
        out << "13 busy\n";
    }
    EXPECT_FALSE(parseProgramOptions({"--rules", file}, o, &error));
    EXPECT_NE(error.find(":1:"), std::string::npos);
    std::remove(file.c_str());
}

TEST(Options, AccountsFile)
{
    const std::string file = ::testing::TempDir() + "faxsim-accounts.txt";
    {
        std::ofstream out(file);
        // The first account ends in CR LF: the CR must not become part of the password. The second
        // has both a colon in its password and a balance.
        out << "# accounts\nalice:team:s3cret\r\nbob:other:pa:ss:250\n";
    }
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(parseProgramOptions({"--accounts-file", file}, o, &error)) << error;
    ASSERT_EQ(o.config.accounts.size(), 2u);
    EXPECT_EQ(o.config.accounts[0].password, "s3cret");
    EXPECT_EQ(o.config.accounts[1].password, "pa:ss");
    EXPECT_EQ(o.config.accounts[1].balanceCents, 250);
    {
        std::ofstream out(file);
        out << "nogroup\n";
    }
    EXPECT_FALSE(parseProgramOptions({"--accounts-file", file}, o, &error));
    std::remove(file.c_str());
}

TEST(Options, Faults)
{
    Fault f;
    std::string error;
    ASSERT_TRUE(parseFault("pagedata#2:close", f, &error)) << error;
    EXPECT_EQ(f.step, Step::PageData);
    // The number after # picks which occurrence of the step the fault applies to.
    EXPECT_EQ(f.occurrence, 2);
    EXPECT_EQ(f.action, FaultAction::CloseBeforeReply);
    // text comes last because it takes the rest of the string, commas included.
    ASSERT_TRUE(parseFault("login:code=451,junk=3,long=600,delay=20,text=no, really", f, &error)) << error;
    EXPECT_EQ(f.step, Step::Login);
    EXPECT_EQ(f.code, 451);
    EXPECT_EQ(f.junkLines, 3);
    EXPECT_EQ(f.longLineLength, 600);
    EXPECT_EQ(f.delayMs, 20);
    EXPECT_EQ(f.text, "no, really");
    // A step may be given by number instead of by name.
    ASSERT_TRUE(parseFault("17:silent", f, &error)) << error;
    EXPECT_EQ(f.step, Step::ListEnd);
    EXPECT_EQ(f.action, FaultAction::Silent);
    EXPECT_FALSE(parseFault("nostep:close", f, &error));
    EXPECT_FALSE(parseFault("login", f, &error));
    // Junk lines alone make no fault, though they are accepted beside a code as in the login
    // example above.
    EXPECT_FALSE(parseFault("login:junk=2", f, &error));
    EXPECT_FALSE(parseFault("login:code=abc", f, &error));
}

} // namespace
} // namespace faxsim
