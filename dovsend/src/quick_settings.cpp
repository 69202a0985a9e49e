/*
 * Loads the quick sender's settings from the registry and writes back what changed. The branding
 * is read first because it yields the key under which the user's values are kept;
 * readQuickSettings hands that key to the caller, who passes it to writeChangedSettings with the
 * settings before and after editing. Passwords pass through PasswordProtection in both directions,
 * so QuickSettings holds them in plain form.
 */
#include "orvalis/dovsend/quick_settings.h"

#include <vector>

namespace orvalis::dovsend {
namespace {

// Sizes of the main program's settings (bytes with the terminating zero):
// a longer value reads as missing there, so it is read as missing here too.
constexpr size_t kIdSize = 17;
constexpr size_t kServerSize = 81;
constexpr size_t kLabelSize = 41;
constexpr size_t kEmailSize = 80;
constexpr size_t kPrinterSize = 256;
constexpr size_t kCountrySize = 16;
constexpr size_t kLastFaxSize = 32;
constexpr size_t kBrandingSize = 260;

// A value for which readString gives no result becomes the fallback, which is empty unless the
// caller passes one.
std::string text(Registry& r, const std::string& key, const char* name, size_t size, std::string fallback = {})
{
    return r.readString(Hive::CurrentUser, key, name, size).value_or(std::move(fallback));
}

} // namespace

// Without branding it returns false before touching the settings or the key.
bool readQuickSettings(Registry& registry, PasswordProtection& protection, QuickSettings& s, std::string* settingsKey)
{
    Branding branding;
    if (!readBranding(registry, branding))
        return false;
    s.recharge = registry.readString(Hive::ClassesRoot, kBrandingKey, "Recharge", kBrandingSize).value_or("");
    const std::string& key = branding.settingsKey;
    *settingsKey = key;
    s.pseudo = text(registry, key, "pseudo", kIdSize);
    s.gfa = text(registry, key, "gfa", kIdSize);
    s.passwd = readStoredPassword(text(registry, key, "passwd", 256), protection, kPasswordSize);
    s.server = text(registry, key, "server", kServerSize);
    s.flid = text(registry, key, "flid", kLabelSize);
    s.emailAck = text(registry, key, "EmailAck", kEmailSize);
    // The two flags differ in their defaults: a missing EmailAckFlag is off and only 1 turns it
    // on, while a missing BusyAgain is on and only 0 turns it off.
    s.emailAckFlag = registry.readDword(Hive::CurrentUser, key, "EmailAckFlag").value_or(0) == 1;
    s.busyAgain = registry.readDword(Hive::CurrentUser, key, "BusyAgain").value_or(1) != 0;
    s.printer = text(registry, key, "AckPrinterName", kPrinterSize);
    s.defaultCountryCode = text(registry, key, "DefaultCountryCode", kCountrySize);
    if (s.defaultCountryCode.empty())
        s.defaultCountryCode = "33";
    s.lastFax = text(registry, key, "LastFax", kLastFaxSize);
    // Bounded so a stray value cannot make a job resend for ever or wait for days.
    s.busyResendMax = static_cast<int>(std::min<uint32_t>(registry.readDword(Hive::CurrentUser, key, "BusyResendMax").value_or(5), 100));
    // The limit is applied while the value is still unsigned, so 4294967295 becomes 3600 and not a
    // negative int.
    s.busyCountdown = static_cast<int>(std::min<uint32_t>(registry.readDword(Hive::CurrentUser, key, "BusyResendDelay").value_or(179), 3600));
    return true;
}

// Collects the differences into one batch; with none it succeeds without a write. The recharge
// text and the two resend limits are read but not written back here.
bool writeChangedSettings(Registry& registry, PasswordProtection& protection, const std::string& key,
                          const QuickSettings& before, const QuickSettings& now)
{
    std::vector<RegistryValue> values;
    auto str = [&](const char* name, const std::string& a, const std::string& b) {
        if (a != b)
            values.push_back({name, b});
    };
    auto flag = [&](const char* name, bool a, bool b) {
        if (a != b)
            values.push_back({name, static_cast<uint32_t>(b ? 1 : 0)});
    };
    str("pseudo", before.pseudo, now.pseudo);
    str("gfa", before.gfa, now.gfa);
    // The plain passwords are compared, and the protected form is made just for a changed one.
    if (before.passwd != now.passwd)
        values.push_back({"passwd", storedPassword(now.passwd, protection)});
    str("server", before.server, now.server);
    str("flid", before.flid, now.flid);
    str("EmailAck", before.emailAck, now.emailAck);
    flag("EmailAckFlag", before.emailAckFlag, now.emailAckFlag);
    flag("BusyAgain", before.busyAgain, now.busyAgain);
    str("AckPrinterName", before.printer, now.printer);
    str("DefaultCountryCode", before.defaultCountryCode, now.defaultCountryCode);
    str("LastFax", before.lastFax, now.lastFax);
    if (values.empty())
        return true;
    return registry.writeValues(Hive::CurrentUser, key, values);
}

} // namespace orvalis::dovsend
