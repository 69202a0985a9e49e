// The normalization rule, the recipient line and the burnt-numbers file.
#include "orvalis/numbers/fax_numbers.h"

#include <algorithm>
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

// The digits of the settings value; "33" when it has none, as a missing or
// empty value reads.
std::string countryCodeOf(std::string_view code)
{
    std::string digits;
    for (char c : code.substr(0, kCountryCodeLength))
        if (isDigit(c))
            digits += c;
    if (digits.empty())
        digits = "33";
    return digits;
}

// "+" followed by the given parts.
std::string universal(std::string_view first, std::string_view second = {})
{
    std::string number;
    number.reserve(1 + first.size() + second.size());
    number.push_back('+');
    number.append(first);
    number.append(second);
    return number;
}

} // namespace

int NormalizeFaxNumber(Messages& messages, std::string_view defaultCountryCode, std::string& number,
                       int emptyAllowed)
{
    if (messages.unattended())
        PromptInvalidNumbers = false;
    if (number.empty())
        return emptyAllowed;

    // Keep the digits, a leading "+" or "(", and ")" after a leading "(". The
    // caller's text stays as passed until the result is known.
    std::string kept;
    kept.reserve(number.size() + 1 + kCountryCodeLength);
    for (char c : number) {
        if (isDigit(c))
            kept += c;
        else if ((c == '+' || c == '(') && kept.empty())
            kept += c;
        else if (c == ')' && !kept.empty() && kept[0] == '(')
            kept += c;
    }
    const auto keepDigitsFrom = [&kept](size_t from) {
        kept.erase(std::remove_if(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end(),
                                  [](char c) { return !isDigit(c); }),
                   kept.end());
    };

    // "(0" is a trunk zero in parentheses: the number is national.
    if (kept.size() >= 2 && kept[0] == '(' && kept[1] == '0')
        keepDigitsFrom(0);

    // "+" or "(" opens an international number: its digits follow.
    if (!kept.empty() && (kept[0] == '+' || kept[0] == '(')) {
        kept[0] = '+';
        keepDigitsFrom(1);
        number.swap(kept);
        return 1;
    }

    keepDigitsFrom(0);
    const std::string code = countryCodeOf(defaultCountryCode);
    if (kept.size() >= 2 && kept[0] == '0' && kept[1] == '0') {
        kept.replace(0, 2, 1, '+');
        number.swap(kept);
        return 1;
    }
    if (!kept.empty() && kept[0] == '0') {
        if (kept.size() > 1 + kNationalDigits)
            kept.resize(1 + kNationalDigits);
        kept.replace(0, 1, universal(code));
        number.swap(kept);
        return 1;
    }
    if (kept.size() == 9 && code == "33") {
        kept.insert(0, "+33");
        number.swap(kept);
        return 1;
    }
    if (code != "33") {
        if (kept.size() > kNationalDigits)
            kept.resize(kNationalDigits);
        kept.insert(0, universal(code));
        number.swap(kept);
        return 1;
    }

    if (PromptInvalidNumbers) {
        const std::string asPassed = number.substr(0, kPromptCopyLength);
        if (messages.show(kMbYesNo | kMbIconStop, kStrInvalidNumberSkipped, asPassed.c_str()) == kIdYes)
            PromptInvalidNumbers = false;
    }
    return 0;
}

std::string recipientLine(const Recipient& recipient)
{
    std::string line;
    line.reserve(recipient.number.size() + recipient.personalization.size());
    line.append(recipient.number);
    line.append(recipient.personalization);
    return line;
}

bool appendPersonalization(Recipient& recipient, std::string_view name, std::string_view value)
{
    size_t kept = 0;
    for (const char c : value)
        if (c != '"' && c != '\r' && c != '\n')
            ++kept;
    // A space, the name, '=', and the value between its two quotes.
    if (recipient.personalization.size() + name.size() + kept + 4 > kPersonalizationMax)
        return false;
    std::string& text = recipient.personalization;
    text += ' ';
    text += name;
    text += "=\"";
    for (const char c : value)
        if (c != '"' && c != '\r' && c != '\n')
            text += c;
    text += '"';
    return true;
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
            messages.status(2, kStrLoadingBurntNumbersCount, static_cast<int>(lines));
        // A number listed twice is no fault; a failed add has shown its message.
        if (NormalizeFaxNumber(messages, defaultCountryCode, line, 0) == 1)
            (void)AddTelDoublons(messages, table, line);
        if (in.eof())
            break;
    }
    return lines;
}

NumberTable* LoadBurntNumbers(Messages& messages, std::string_view defaultCountryCode, const std::string& path)
{
    messages.status(1, kStrLoadingBurntNumbers);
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
        messages.status(2, kStrBurntNumbersOpenError);
        return nullptr;
    }
    readBurntNumbers(messages, defaultCountryCode, in, table);
    return table;
}

} // namespace orvalis
