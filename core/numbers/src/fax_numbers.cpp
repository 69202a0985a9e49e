// The normalization rule, the recipient line and the burnt-numbers file.
#include "orvalis/fax_numbers.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>

namespace orvalis {

bool PromptInvalidNumbers = false;

namespace {

// The prompt shows the number as the caller passed it, cut to this length.
constexpr size_t kPromptCopyLength = 127;
// Digits kept after the country code when the code is put in front.
constexpr size_t kNationalDigits = 63;
// The settings value is at most this long.
constexpr size_t kCountryCodeLength = 15;
// The reading buffer of the burnt-numbers file: a line is read up to 255
// characters, so a damaged file of one endless line costs no more memory.
constexpr std::streamsize kBurntLineBuffer = 256;
// Message 11 reports the progress every this many lines.
constexpr long kBurntProgressStep = 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string digitsOf(std::string_view text)
{
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (isDigit(c))
            digits += c;
    return digits;
}

// The digits of the settings value; "33" when it has none, as a missing or
// empty value reads.
std::string countryCodeOf(std::string_view code)
{
    std::string digits = digitsOf(code.substr(0, kCountryCodeLength));
    if (digits.empty())
        digits = "33";
    return digits;
}

} // namespace

int NormalizeFaxNumber(Messages& messages, std::string_view defaultCountryCode, std::string& number,
                       int emptyAllowed)
{
    if (messages.unattended())
        PromptInvalidNumbers = false;
    if (number.empty())
        return emptyAllowed;
    const std::string asPassed = number.substr(0, kPromptCopyLength);

    // Keep the digits, a leading "+" or "(", and ")" after a leading "(".
    std::string kept;
    kept.reserve(number.size());
    for (char c : number) {
        if (isDigit(c))
            kept += c;
        else if ((c == '+' || c == '(') && kept.empty())
            kept += c;
        else if (c == ')' && !kept.empty() && kept[0] == '(')
            kept += c;
    }

    // "(0" is a trunk zero in parentheses: the number is national.
    if (kept.size() >= 2 && kept[0] == '(' && kept[1] == '0')
        kept = digitsOf(kept);

    // "+" or "(" opens an international number: its digits follow.
    if (!kept.empty() && (kept[0] == '+' || kept[0] == '(')) {
        number = "+" + digitsOf(std::string_view(kept).substr(1));
        return 1;
    }

    const std::string digits = digitsOf(kept);
    const std::string code = countryCodeOf(defaultCountryCode);
    if (digits.size() >= 2 && digits[0] == '0' && digits[1] == '0') {
        number = "+" + digits.substr(2);
        return 1;
    }
    if (!digits.empty() && digits[0] == '0') {
        number = "+" + code + digits.substr(1, kNationalDigits);
        return 1;
    }
    if (digits.size() == 9 && code == "33") {
        number = "+33" + digits;
        return 1;
    }
    if (code != "33") {
        number = "+" + code + digits.substr(0, kNationalDigits);
        return 1;
    }

    if (PromptInvalidNumbers &&
        messages.show(kMbYesNo | kMbIconStop, 61, asPassed.c_str()) == kIdYes)
        PromptInvalidNumbers = false;
    return 0;
}

std::string recipientLine(const Recipient& recipient)
{
    return recipient.number + recipient.personalization;
}

long readBurntNumbers(Messages& messages, std::string_view defaultCountryCode, std::istream& in,
                      NumberTable* table)
{
    char buffer[kBurntLineBuffer];
    long lines = 0;
    for (;;) {
        in.getline(buffer, kBurntLineBuffer);
        const std::streamsize got = in.gcount();
        if (got == 0 && in.fail())
            break;
        // gcount counts the line end when it was taken; a cut line sets failbit
        // without eof, and the rest of that line is skipped.
        const bool cut = in.fail() && !in.eof();
        const bool tookNewline = !in.fail() && !in.eof();
        std::string line(buffer, static_cast<size_t>(tookNewline ? got - 1 : got));
        if (cut) {
            in.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        ++lines;
        if (lines % kBurntProgressStep == 0)
            messages.status(2, 11, static_cast<int>(lines));
        if (NormalizeFaxNumber(messages, defaultCountryCode, line, 0) == 1)
            AddTelDoublons(messages, table, line);
        if (in.eof())
            break;
    }
    return lines;
}

NumberTable* LoadBurntNumbers(Messages& messages, std::string_view defaultCountryCode, const std::string& path)
{
    messages.status(1, 9);
    NumberTable* table = CreateNumberTable(messages, kNumberTableBuckets, kNumberTableInitialCapacity);
    if (!table)
        return nullptr;
    if (path.empty())
        return table;

    // A folder opens as a stream on this platform but is no file to read.
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(path, ec))
        in.open(path);
    if (!in.is_open()) {
        DestroyNumberTable(table);
        messages.status(2, 10);
        return nullptr;
    }
    readBurntNumbers(messages, defaultCountryCode, in, table);
    return table;
}

} // namespace orvalis
