/*
 * Builds the addresses of the account and help pages and starts the programs that show them.
 * Account values are percent-encoded into the query, while server names and base addresses are
 * used as they stand. Everything is started through a Launcher. The help functions take the
 * viewer's command line from the registry, split it into words and add the address as the last
 * one.
 */
#include "orvalis/pelodesk/web_pages.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

// POSIX leaves the declaration of this variable to the program. It hands the child this process's
// environment.
extern char** environ;

#include <unistd.h>

namespace orvalis::pelodesk {

bool SpawnLauncher::spawn(const std::vector<std::string>& argv)
{
    // Started programs are not waited for, so those that have ended are collected at the next
    // start, or they would remain as zombies. The -1 takes any child of this process, and WNOHANG
    // keeps the call from blocking.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (argv.empty() || argv[0].empty())
        return false;
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call. The cast only suits the C signature.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // No shell reads the words, so spaces in an address need no quoting. True means that the start
    // worked, not that the program succeeded.
    return posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0;
}

// Works byte by byte, so a space becomes "%20" and a UTF-8 "é" becomes "%C3%A9".
std::string percentEncode(std::string_view value)
{
    std::string out;
    for (char raw : value) {
        // Where char is signed, a byte above 127 would otherwise reach the format as a negative
        // number and print as eight digits.
        const auto c = static_cast<unsigned char>(raw);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string balanceAddress(const Settings& s)
{
    return "http://" + s.server + "/cgi-bin/solde.cgi?PSEUDO=" + percentEncode(s.pseudo) +
        "&GFA=" + percentEncode(s.gfa);
}

std::string acknowledgementAddress(const Settings& s)
{
    return "http://" + s.server + "/cgi-bin/stat.cgi?PSEUDO=" + percentEncode(s.pseudo) +
        "&GFA=" + percentEncode(s.gfa) + "&UNIQUE=2";
}

// The query starts here, so postMailingUrl must come without one.
std::string afterMailingAddress(const Settings& s, std::string_view uniqueId)
{
    return s.postMailingUrl + "?PSEUDO=" + percentEncode(s.pseudo) + "&GFA=" + percentEncode(s.gfa) +
        "&UNIQUE=" + percentEncode(uniqueId);
}

void OpenWebPage(Launcher& launcher, const std::string& address)
{
    launcher.spawn({"xdg-open", address});
}

// Splits at spaces, and a quote counts only at the start of a word: "/opt/my viewer/v" in quotes
// followed by -n gives two words. An unclosed quote takes the rest. Words after the fourteenth are
// dropped.
std::vector<std::string> splitCommand(std::string_view command)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size() && words.size() < 14) {
        while (i < command.size() && command[i] == ' ')
            ++i;
        if (i >= command.size())
            break;
        size_t end;
        if (command[i] == '"') {
            end = command.find('"', i + 1);
            if (end == std::string_view::npos)
                end = command.size();
            words.emplace_back(command.substr(i + 1, end - i - 1));
            // After an unclosed quote this is one past the size, which the loop conditions allow
            // for.
            i = end + 1;
        } else {
            end = command.find(' ', i);
            if (end == std::string_view::npos)
                end = command.size();
            words.emplace_back(command.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

// Without a usable registered command nothing is opened, whereas OpenUserGuide falls back to
// xdg-open.
void OpenHelp(Launcher& launcher, Registry& registry, const std::string& address)
{
    std::optional<std::string> command = registry.readString(Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", 260);
    if (!command)
        return;
    std::vector<std::string> words = splitCommand(*command);
    if (words.empty())
        return;
    words.push_back(address);
    launcher.spawn(words);
}

std::string userGuidePath(const std::string& programFolder)
{
    return programFolder + "/help/index.html";
}

// A readable guide in the program folder wins over helpAddress. The result is false when neither
// gives an address or the viewer cannot be started.
bool OpenUserGuide(Launcher& launcher, Registry& registry, const std::string& programFolder,
                   const std::string& helpAddress)
{
    std::string address;
    const std::string guide = userGuidePath(programFolder);
    if (::access(guide.c_str(), R_OK) == 0)
        address = "file://" + guide;
    else
        address = helpAddress;
    if (address.empty())
        return false;
    std::optional<std::string> command = registry.readString(Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", 260);
    std::vector<std::string> words = command ? splitCommand(*command) : std::vector<std::string>();
    if (words.empty())
        words.push_back("xdg-open");
    words.push_back(address);
    return launcher.spawn(words);
}

// The order decides: a web address in rechargeMailing, then one in info, then rechargeMailing as
// plain text, then a built-in text. So a rechargeMailing of "Ask the desk" is shown only if info
// holds no web address. The leading true or false tells an address to open from a text to show.
CreditAction creditAccountAction(const Branding& branding)
{
    auto isWeb = [](const std::string& s) { return s.compare(0, 7, "http://") == 0 || s.compare(0, 8, "https://") == 0; };
    if (isWeb(branding.rechargeMailing))
        return {true, branding.rechargeMailing, {}};
    if (isWeb(branding.info))
        return {true, branding.info, {}};
    if (!branding.rechargeMailing.empty())
        return {false, {}, branding.rechargeMailing};
    // Nothing set up: say what the command is for and whom to ask.
    std::string text = "Credit account adds credit to your fax account for further sendings. ";
    text += branding.supportEmail.empty()
        ? std::string("This installation names no page for it: ask your provider how to credit your account.")
        : "This installation names no page for it: ask " + branding.supportEmail + " how to credit your account.";
    return {false, {}, text};
}

} // namespace orvalis::pelodesk
