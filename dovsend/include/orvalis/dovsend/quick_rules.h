// Dovsend's pure rules: the number typed by the user, the country code field,
// the phone book file, the account texts and the magnifier's source area.
// No Qt, no files: the windows call these and the tests check them alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalis::dovsend {

// The number as typed, rewritten: every character but the decimal digits
// removed (a "+" in the first position stays); then, above 4 characters and
// without "+": a leading "00" becomes "+", else a leading "0" becomes "+"
// followed by countryCode ("33" when empty).
std::string rewriteNumber(std::string_view typed, std::string_view countryCode);
// More than 4 characters, a "+" then a digit 1 to 9; "+33" numbers exactly 12 characters.
[[nodiscard]] bool numberValid(std::string_view number);
// The country code field: digits only, at most 5 (a "+" would give "++33").
std::string countryCodeDigits(std::string_view typed);
// An account text with every space, tab, CR, LF and ; & ~ # ( ) [ ] { } ^ ? * removed.
std::string cleanAccountText(std::string_view text);

struct PhoneBookEntry {
    std::string name;
    std::string number;
};
// Width of one shown phone book entry: the name left, the number ending at the last position.
inline constexpr size_t kPhoneBookEntryWidth = 199;
// The entries of "annuaire.txt": lines of a "+" number, a tab and a name, each
// ended by a line feed, read until the first line that does not begin with
// "+"; a number or name of 200 characters or more, a line without a tab and a
// last line without its line feed are skipped. Sorted by name.
std::vector<PhoneBookEntry> parsePhoneBook(std::string_view text);
// The entry as shown (kPhoneBookEntryWidth characters).
std::string phoneBookLine(const PhoneBookEntry& entry);
// The number of a shown entry: from its last "+" to the end.
std::string numberOfLine(std::string_view line);

struct SourceRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const SourceRect&) const = default;
};
// The page area the banner shows while the mouse is at (x, y) of a preview of
// previewWidth x previewHeight: as wide as the banner, as high as the banner
// on a fine page and half as high on a normal one (then doubled), centred on
// the point scaled to page pixels and kept inside the page.
SourceRect magnifierSource(int x, int y, int previewWidth, int previewHeight, int pageWidth, int pageRows,
                           bool fine, int bannerWidth, int bannerHeight);

} // namespace orvalis::dovsend
