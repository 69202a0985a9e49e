/*
 * Pure text and geometry rules without shared state: fax number rewriting and checking, account
 * text cleaning, phone book parsing and the magnifier's source rectangle. A typed number goes
 * through rewriteNumber to gain its international form, which numberValid then expects. Phone book
 * entries become padded lines, and numberOfLine takes the number back out of such a line.
 */
#include "orvalis/dovsend/quick_rules.h"

#include <algorithm>

namespace orvalis::dovsend {

// With no country code, "01 40 00 00 01" is reduced to its digits and becomes "+33140000001",
// while "0044207946000" becomes "+44207946000". Results of four characters or fewer keep no added
// prefix.
std::string rewriteNumber(std::string_view typed, std::string_view countryCode)
{
    std::string number;
    for (size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if ((c >= '0' && c <= '9') || (c == '+' && i == 0))
            number += c;
    }
    if (number.size() > 4 && number[0] != '+') {
        // The double zero is tested first, as the single zero test would match it too.
        if (number.compare(0, 2, "00") == 0)
            number = "+" + number.substr(2);
        else if (number[0] == '0')
            number = "+" + std::string(countryCode.empty() ? std::string_view("33") : countryCode) + number.substr(1);
    }
    return number;
}

bool numberValid(std::string_view number)
{
    if (number.size() <= 4 || number[0] != '+' || number[1] < '1' || number[1] > '9')
        return false;
    // Twelve characters are the prefix and nine digits, as in "+33140000001".
    if (number.substr(0, 3) == "+33")
        return number.size() == 12;
    return true;
}

std::string countryCodeDigits(std::string_view typed)
{
    std::string digits;
    for (char c : typed)
        if (c >= '0' && c <= '9' && digits.size() < 5)
            digits += c;
    return digits;
}

std::string cleanAccountText(std::string_view text)
{
    constexpr std::string_view removed = " \t\r\n;&~#()[]{}^?*";
    std::string clean;
    for (char c : text)
        if (removed.find(c) == std::string_view::npos)
            clean += c;
    return clean;
}

std::vector<PhoneBookEntry> parsePhoneBook(std::string_view text)
{
    // Entries longer than the shown width would push the number out of it.
    constexpr size_t kLongest = 200;
    std::vector<PhoneBookEntry> entries;
    size_t pos = 0;
    // Reading stops at the first line that does not start with a plus, a blank line included.
    while (pos < text.size() && text[pos] == '+') {
        const size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            break; // a last line without its line feed is not offered
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        std::string_view name = line.substr(tab + 1);
        if (!name.empty() && name.back() == '\r')
            name.remove_suffix(1);
        if (tab >= kLongest || name.size() >= kLongest)
            continue;
        entries.push_back({std::string(name), std::string(line.substr(0, tab))});
    }
    // Stable, so entries with equal names keep their order in the file.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PhoneBookEntry& a, const PhoneBookEntry& b) { return a.name < b.name; });
    return entries;
}

std::string phoneBookLine(const PhoneBookEntry& entry)
{
    std::string line = entry.name;
    const size_t used = line.size() + entry.number.size();
    if (used < kPhoneBookEntryWidth)
        line.append(kPhoneBookEntryWidth - used, ' ');
    return line + entry.number;
}

std::string numberOfLine(std::string_view line)
{
    const size_t plus = line.rfind('+');
    return plus == std::string_view::npos ? std::string() : std::string(line.substr(plus));
}

// Centres the rectangle on the mouse, then pushes it back inside the page. With a preview 216
// wide, a page 1728 wide and a banner 520 wide, x = 100 maps to 800 and left is 540; x = 0 would
// give -260 and is clamped to 0.
SourceRect magnifierSource(int x, int y, int previewWidth, int previewHeight, int pageWidth, int pageRows,
                           bool fine, int bannerWidth, int bannerHeight)
{
    SourceRect r;
    if (previewWidth <= 0 || previewHeight <= 0 || pageWidth <= 0 || pageRows <= 0)
        return r;
    const long long px = static_cast<long long>(x) * pageWidth / previewWidth;
    const long long py = static_cast<long long>(y) * pageRows / previewHeight;
    r.width = std::min(bannerWidth, pageWidth);
    r.height = std::min(fine ? bannerHeight : bannerHeight / 2, pageRows);
    r.left = static_cast<int>(std::clamp<long long>(px - r.width / 2, 0, pageWidth - r.width));
    r.top = static_cast<int>(std::clamp<long long>(py - r.height / 2, 0, pageRows - r.height));
    return r;
}

} // namespace orvalis::dovsend
